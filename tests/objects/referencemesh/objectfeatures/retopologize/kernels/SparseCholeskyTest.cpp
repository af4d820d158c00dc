#include "objects/referencemesh/objectfeatures/retopologize/kernels/SparseCholesky.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <random>
#include <vector>

namespace
{
// Graph Laplacian of a k × k grid with random positive edge weights, plus a
// small diagonal so it is definite: the shape of the parametrisation's systems.
Eigen::SparseMatrix<double> gridSystem(int k)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    std::vector<Eigen::Triplet<double>> t;
    auto id = [k](int i, int j) { return j * k + i; };
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
        {
            t.emplace_back(id(i, j), id(i, j), 1e-3);
            for (int d = 0; d < 2; ++d)
            {
                const int i2 = i + (d == 0), j2 = j + (d == 1);
                if (i2 >= k || j2 >= k)
                    continue;
                const double w = weight(random);
                const int a = id(i, j), b = id(i2, j2);
                t.emplace_back(a, a, w);
                t.emplace_back(b, b, w);
                t.emplace_back(a, b, -w);
                t.emplace_back(b, a, -w);
            }
        }
    Eigen::SparseMatrix<double> M(k * k, k * k);
    M.setFromTriplets(t.begin(), t.end());
    return M;
}
}  // namespace

// A small grid factorises simplicially, a large one supernodally (CHOLMOD's
// choice by the factor's density): both must solve to rounding.
TEST(SparseCholesky, SmallAndLargeSystemsSolveToRounding)
{
    for (int k : {5, 150})
    {
        SCOPED_TRACE(k);
        const Eigen::SparseMatrix<double> M = gridSystem(k);
        std::mt19937 random(k);
        std::normal_distribution<double> normal;
        Eigen::VectorXd b(M.rows());
        for (Eigen::Index i = 0; i < b.size(); ++i)
            b(i) = normal(random);
        LcSparseCholesky factor;
        ASSERT_TRUE(factor.compute(M));
        Eigen::VectorXd x;
        ASSERT_TRUE(factor.solve(b, x));
        EXPECT_LT((M * x - b).norm() / b.norm(), 1e-10);
        // A second solve with the same factor (the rounding's final solves).
        Eigen::VectorXd x2;
        ASSERT_TRUE(factor.solve(2.0 * b, x2));
        EXPECT_LT((x2 - 2.0 * x).norm() / x.norm(), 1e-12);
    }
}

TEST(SparseCholesky, IndefiniteSystemIsRefused)
{
    Eigen::SparseMatrix<double> M = gridSystem(4);
    M.coeffRef(5, 5) = -1.0;
    LcSparseCholesky factor;
    EXPECT_FALSE(factor.compute(M));
}

// The factorisation holds OpenMP to the calling thread while it runs; the
// caller's own setting must come back afterwards.
TEST(SparseCholesky, CallersOpenMpSettingIsLeftAsItWas)
{
    using Get = int (*)();
    using Set = void (*)(int);
    const auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
    const auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (!get || !set)
        GTEST_SKIP() << "CHOLMOD runs without OpenMP here";
    const int before = get();
    set(3);
    LcSparseCholesky factor;
    ASSERT_TRUE(factor.compute(gridSystem(150)));
    Eigen::VectorXd x;
    ASSERT_TRUE(factor.solve(Eigen::VectorXd::Ones(150 * 150), x));
    EXPECT_EQ(get(), 3);
    set(before);
}
