#include "objects/referencemesh/objectfeatures/retopologize/kernels/MixedIntegerSolver.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{
LcSparseMatrix sparse(const Eigen::MatrixXd& M) { return M.sparseView(); }

double energy(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, const Eigen::VectorXd& x)
{
    return (A * x - b).squaredNorm();
}

// Optimum of |A·x − b|² with the listed variables held at given values.
double bestWithFixed(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, const std::vector<int>& fixedVars,
                     const Eigen::VectorXd& fixedValues)
{
    const int n = int(A.cols());
    std::vector<char> isFixed(size_t(n), 0);
    for (int i : fixedVars)
        isFixed[size_t(i)] = 1;
    std::vector<int> freeVars;
    for (int i = 0; i < n; ++i)
        if (!isFixed[size_t(i)])
            freeVars.push_back(i);
    Eigen::VectorXd rhs = b;
    for (size_t k = 0; k < fixedVars.size(); ++k)
        rhs -= A.col(fixedVars[k]) * fixedValues(Eigen::Index(k));
    Eigen::MatrixXd Af(A.rows(), Eigen::Index(freeVars.size()));
    for (size_t k = 0; k < freeVars.size(); ++k)
        Af.col(Eigen::Index(k)) = A.col(freeVars[k]);
    const Eigen::VectorXd xf = Af.colPivHouseholderQr().solve(rhs);
    return (Af * xf - rhs).squaredNorm();
}

// The differences of a k × k grid of values along its rows and columns,
// each asked to equal mean + spread · N(0, 1) (seeded): a gradient system of
// the map's kind. Variable (i, j) is j · k + i.
void gradientGrid(int k, unsigned seed, double mean, double spread, LcSparseMatrix& A, Eigen::VectorXd& b)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<Eigen::Triplet<double>> rows;
    std::vector<double> values;
    auto id = [k](int i, int j) { return j * k + i; };
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            for (int d = 0; d < 2; ++d)
            {
                const int i2 = i + (d == 0), j2 = j + (d == 1);
                if (i2 >= k || j2 >= k)
                    continue;
                const int r = int(values.size());
                rows.emplace_back(r, id(i2, j2), 1.0);
                rows.emplace_back(r, id(i, j), -1.0);
                values.push_back(mean + spread * normal(random));
            }
    A.resize(Eigen::Index(values.size()), k * k);
    A.setFromTriplets(rows.begin(), rows.end());
    b = Eigen::Map<const Eigen::VectorXd>(values.data(), Eigen::Index(values.size()));
}

}  // namespace

TEST(MixedIntegerSolver, EliminatedConstraintsHoldExactlyAndTheOptimumIsTheConstrainedOne)
{
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    for (int trial = 0; trial < 10; ++trial)
    {
        const int n = 12, rows = 30, constraints = 5;
        Eigen::MatrixXd A(rows, n), C = Eigen::MatrixXd::Zero(constraints, n);
        Eigen::VectorXd b(rows), d(constraints);
        for (int i = 0; i < rows; ++i)
        {
            b(i) = normal(random);
            for (int j = 0; j < n; ++j)
                A(i, j) = normal(random);
        }
        // Sparse rows with small integer coefficients, as the seams give,
        // one of them the sum of two others (redundant).
        for (int r = 0; r < constraints - 1; ++r)
        {
            C(r, (3 * r) % n) = 1;
            C(r, (3 * r + 1) % n) = -1;
            C(r, (5 * r + 7) % n) = r % 2 ? 1 : -1;
            d(r) = normal(random);
        }
        C.row(constraints - 1) = C.row(0) + C.row(1);
        d(constraints - 1) = d(0) + d(1);

        Eigen::VectorXd x;
        LcMixedIntegerReport report;
        ASSERT_EQ(lcSolveMixedInteger(sparse(A), b, sparse(C), d, {}, LcMixedIntegerSettings(), x, &report),
                  LcSolveStatus::Done);
        EXPECT_LT((C * x - d).cwiseAbs().maxCoeff(), 1e-9);
        EXPECT_EQ(report.redundantConstraints, 1);
        // The KKT system gives the same optimum.
        Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + constraints - 1, n + constraints - 1);
        K.topLeftCorner(n, n) = A.transpose() * A;
        K.topRightCorner(n, constraints - 1) = C.topRows(constraints - 1).transpose();
        K.bottomLeftCorner(constraints - 1, n) = C.topRows(constraints - 1);
        Eigen::VectorXd rhs(n + constraints - 1);
        rhs << A.transpose() * b, d.head(constraints - 1);
        const Eigen::VectorXd kkt = K.fullPivLu().solve(rhs);
        EXPECT_LT((x - kkt.head(n)).cwiseAbs().maxCoeff(), 1e-8);
    }
}

// A system of a map's size and shape (a gradient least-squares problem on a
// 70 × 70 grid, one value pinned, a few integer variables) is factorised
// with the nested-dissection ordering: the relaxed and the final solution
// are the ones Eigen's own simplicial LDLᵀ gives the same normal equations.
TEST(MixedIntegerSolver, MeshSizedSystemSolvesLikeAPlainFactorisation)
{
    const int k = 70, n = k * k;
    auto id = [k](int i, int j) { return j * k + i; };
    LcSparseMatrix A;
    Eigen::VectorXd b;
    gradientGrid(k, 11, 1.0, 0.3, A, b);
    LcSparseMatrix C(1, n);
    C.insert(0, 0) = 1.0;
    const Eigen::VectorXd d = Eigen::VectorXd::Constant(1, 0.25);
    const std::vector<int> integers = {id(k / 3, k / 3), id(2 * k / 3, k / 2), id(k / 2, 2 * k / 3)};

    // The reference: variable 0 at 0.25, the integers at the values the
    // solver chose, the rest by Eigen's factorisation.
    auto reference = [&](const std::vector<int>& held, const Eigen::VectorXd& at) {
        std::vector<int> column(size_t(n), -1);
        int free = 0;
        for (int v = 0; v < n; ++v)
            if (std::find(held.begin(), held.end(), v) == held.end())
                column[size_t(v)] = free++;
        LcSparseMatrix P(n, free);
        std::vector<Eigen::Triplet<double>> p;
        Eigen::VectorXd x0 = Eigen::VectorXd::Zero(n);
        for (int v = 0; v < n; ++v)
            if (column[size_t(v)] >= 0)
                p.emplace_back(v, column[size_t(v)], 1.0);
        for (size_t h = 0; h < held.size(); ++h)
            x0(held[h]) = at(Eigen::Index(h));
        P.setFromTriplets(p.begin(), p.end());
        const LcSparseMatrix AP = A * P;
        const LcSparseMatrix H = AP.transpose() * AP;
        Eigen::SimplicialLDLT<LcSparseMatrix> ldlt(H);
        EXPECT_EQ(ldlt.info(), Eigen::Success);
        const Eigen::VectorXd y = ldlt.solve(AP.transpose() * (b - A * x0));
        return Eigen::VectorXd(P * y + x0);
    };

    Eigen::VectorXd relaxed, rounded;
    ASSERT_EQ(lcSolveMixedInteger(A, b, C, d, {}, LcMixedIntegerSettings(), relaxed), LcSolveStatus::Done);
    EXPECT_LT((relaxed - reference({0}, d)).cwiseAbs().maxCoeff(), 1e-9);
    ASSERT_EQ(lcSolveMixedInteger(A, b, C, d, integers, LcMixedIntegerSettings(), rounded), LcSolveStatus::Done);
    Eigen::VectorXd held(4);
    held << 0.25, rounded(integers[0]), rounded(integers[1]), rounded(integers[2]);
    for (int v : integers)
        EXPECT_EQ(rounded(v), std::round(rounded(v)));
    EXPECT_LT((rounded - reference({0, integers[0], integers[1], integers[2]}, held)).cwiseAbs().maxCoeff(), 1e-9);
}

// Six integer variables and two continuous ones: greedy rounding stays within
// twice the exhaustive optimum's excess over the relaxed solution (searched
// over ±2 around it) up to the "Medium" threshold, and equals it at every
// threshold when the relaxed solution is integral.
TEST(MixedIntegerSolver, GreedyRoundingAgainstExhaustiveSearch)
{
    std::mt19937 random(11);
    std::normal_distribution<double> normal;
    const std::vector<int> integers{0, 1, 2, 3, 4, 5};
    for (double threshold : {0.5, 1.0, 2.0, 3.0})
        for (int trial = 0; trial < 12; ++trial)
        {
            SCOPED_TRACE(testing::Message() << "threshold " << threshold << " trial " << trial);
            const int n = 8, rows = 16;
            Eigen::MatrixXd A(rows, n);
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < n; ++j)
                    A(i, j) = normal(random);
            const bool integral = trial % 3 == 0;
            Eigen::VectorXd truth(n);
            for (int j = 0; j < n; ++j)
                truth(j) = integral && j < 6 ? std::round(3 * normal(random)) : 3 * normal(random);
            Eigen::VectorXd b = A * truth;
            if (!integral)
                for (int i = 0; i < rows; ++i)
                    b(i) += 0.5 * normal(random);

            LcMixedIntegerSettings settings;
            settings.roundingThreshold = threshold;
            Eigen::VectorXd x;
            LcMixedIntegerReport report;
            ASSERT_EQ(lcSolveMixedInteger(sparse(A), b, LcSparseMatrix(0, n), Eigen::VectorXd(), integers, settings,
                                          x, &report),
                      LcSolveStatus::Done);
            for (int j : integers)
                EXPECT_EQ(x(j), std::round(x(j)));
            const Eigen::VectorXd relaxed = A.colPivHouseholderQr().solve(b);
            const double relaxedEnergy = energy(A, b, relaxed);
            double best = std::numeric_limits<double>::infinity();
            Eigen::VectorXd values(6);
            for (int code = 0; code < 15625; ++code)
            {
                int c = code;
                for (int j = 0; j < 6; ++j, c /= 5)
                    values(j) = std::round(relaxed(j)) + (c % 5) - 2;
                best = std::min(best, bestWithFixed(A, b, integers, values));
            }
            const double greedy = energy(A, b, x);
            if (integral)
            {
                EXPECT_NEAR(greedy, best, 1e-8);
            }
            else if (threshold <= 2.0)
            {
                // Not at "Low", which rounds most variables in one pass.
                EXPECT_LE(greedy - relaxedEnergy, 2 * (best - relaxedEnergy) + 1e-9);
            }
            EXPECT_EQ(report.integerVariables, 6);
            if (threshold == 0.5 && !integral)
            {
                EXPECT_EQ(report.roundingPasses, 6);
            }
        }
}

// Each pass rounds on the exact optimum for the variables rounded before it:
// the result is greedy rounding with a full re-solve after every pass, done
// here by Eigen's own factorisation, on gradient systems of a map's shape
// (a small one and one large enough for a supernodal factor), at the "Very
// High" and "Medium" thresholds, with the loose local error those levels use.
TEST(MixedIntegerSolver, EveryPassDecidesOnTheExactOptimum)
{
    for (int k : {12, 90})
        for (double threshold : {0.5, 2.0})
        {
            SCOPED_TRACE(testing::Message() << "grid " << k << " threshold " << threshold);
            const int n = k * k;
            auto id = [k](int i, int j) { return j * k + i; };
            LcSparseMatrix A;
            Eigen::VectorXd b;
            gradientGrid(k, unsigned(k), 0.37, 0.4, A, b);
            LcSparseMatrix C(1, n);
            C.insert(0, 0) = 1.0;
            const Eigen::VectorXd d = Eigen::VectorXd::Constant(1, 0.25);
            std::vector<int> integers;
            for (int j = 1; j < k; j += std::max(1, k / 6))
                for (int i = 2; i < k; i += std::max(1, k / 5))
                    integers.push_back(id(i, j));

            // The reference: the optimum with variable 0 and the rounded ones
            // held, by a plain factorisation, then the same greedy choice.
            auto optimum = [&](const std::vector<double>& held) {
                std::vector<int> column(size_t(n), -1);
                int free = 0;
                for (int v = 0; v < n; ++v)
                    if (std::isnan(held[size_t(v)]))
                        column[size_t(v)] = free++;
                std::vector<Eigen::Triplet<double>> p;
                Eigen::VectorXd x0 = Eigen::VectorXd::Zero(n);
                for (int v = 0; v < n; ++v)
                    if (column[size_t(v)] >= 0)
                        p.emplace_back(v, column[size_t(v)], 1.0);
                    else
                        x0(v) = held[size_t(v)];
                LcSparseMatrix P(n, free);
                P.setFromTriplets(p.begin(), p.end());
                const LcSparseMatrix AP = A * P;
                Eigen::SimplicialLDLT<LcSparseMatrix> ldlt(LcSparseMatrix(AP.transpose() * AP));
                EXPECT_EQ(ldlt.info(), Eigen::Success);
                const Eigen::VectorXd y = ldlt.solve(AP.transpose() * (b - A * x0));
                return Eigen::VectorXd(P * y + x0);
            };
            std::vector<double> held(size_t(n), std::nan(""));
            held[0] = 0.25;
            std::vector<int> open = integers;
            Eigen::VectorXd expected = optimum(held);
            int passes = 0;
            while (!open.empty())
            {
                auto distance = [&](int v) { return std::abs(expected(v) - std::round(expected(v))); };
                double nearest = 1.0;
                for (int v : open)
                    nearest = std::min(nearest, distance(v));
                // The nearest one, and every other within the threshold.
                const int first = *std::find_if(open.begin(), open.end(),
                                                [&](int v) { return distance(v) == nearest; });
                std::vector<int> rest;
                for (int v : open)
                    if (v == first || distance(v) <= threshold * nearest)
                        held[size_t(v)] = std::round(expected(v));
                    else
                        rest.push_back(v);
                open.swap(rest);
                expected = optimum(held);
                ++passes;
            }

            LcMixedIntegerSettings settings;
            settings.roundingThreshold = threshold;
            settings.maxLocalError = 0.01;
            Eigen::VectorXd x;
            LcMixedIntegerReport report;
            ASSERT_EQ(lcSolveMixedInteger(A, b, C, d, integers, settings, x, &report), LcSolveStatus::Done);
            EXPECT_EQ(report.roundingPasses, passes);
            EXPECT_EQ(report.localUpdates, 0);
            EXPECT_EQ(report.cgRuns, 0);
            for (int v : integers)
                EXPECT_EQ(x(v), held[size_t(v)]) << "variable " << v;
            EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-8);
        }
}

// An integer variable solved for by a constraint among integers stays integer.
TEST(MixedIntegerSolver, IntegerConstraintsKeepIntegers)
{
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(3, 3);
    Eigen::VectorXd b(3);
    b << 0.3, 1.6, 2.2;
    Eigen::MatrixXd C(1, 3);
    C << 1, -1, 1;  // x0 − x1 + x2 = 0
    Eigen::VectorXd x;
    LcMixedIntegerReport report;
    ASSERT_EQ(lcSolveMixedInteger(sparse(A), b, sparse(C), Eigen::VectorXd::Zero(1), {0, 1, 2},
                                  LcMixedIntegerSettings(), x, &report),
              LcSolveStatus::Done);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(x(j), std::round(x(j)));
    EXPECT_EQ(x(0) - x(1) + x(2), 0);
    EXPECT_EQ(report.integersLostByElimination, 0);
}

// A long chain (a 1-D Laplacian) where rounding one end moves everything: on
// the update for maps with many integer variables, the local updates stop at their limit and conjugate gradients take over, within
// theirs; the result is still the exact optimum for the rounded value.
TEST(MixedIntegerSolver, LocalUpdatesAndConjugateGradientsKeepTheirLimits)
{
    const int n = 400;
    std::vector<Eigen::Triplet<double>> t;
    Eigen::VectorXd b = Eigen::VectorXd::Zero(n + 1);
    for (int i = 0; i + 1 < n; ++i)
    {
        t.emplace_back(i, i, -1.0);
        t.emplace_back(i, i + 1, 1.0);
        b(i) = 0.01;
    }
    t.emplace_back(n - 1, 0, 1e-3);  // a weak anchor of the first variable at 0.4
    b(n - 1) = 0.4e-3;
    t.emplace_back(n, n - 1, 1e-3);
    b(n) = 4.4e-3;
    LcSparseMatrix A(n + 1, n);
    A.setFromTriplets(t.begin(), t.end());
    for (int localLimit : {5, 100000})
    {
        LcMixedIntegerSettings settings;
        settings.mostExactIntegers = 0;
        settings.maxLocalIterations = localLimit;
        settings.maxLocalError = 1e-9;
        settings.maxCgIterations = 7;
        Eigen::VectorXd x;
        LcMixedIntegerReport report;
        ASSERT_EQ(lcSolveMixedInteger(A, b, LcSparseMatrix(0, n), Eigen::VectorXd(), {0}, settings, x, &report),
                  LcSolveStatus::Done);
        EXPECT_LE(report.largestLocalRun, localLimit);
        EXPECT_LE(report.largestCgRun, 7);
        if (localLimit == 5)
        {
            EXPECT_EQ(report.cgRuns, 1);
        }
        EXPECT_EQ(x(0), std::round(x(0)));
        // Final exact solve: the rest follows the rounded variable.
        EXPECT_NEAR(x(1) - x(0), 0.01, 1e-3);
    }
}

TEST(MixedIntegerSolver, FailuresAreReportedAndLeaveTheOutputAlone)
{
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(2, 2);
    Eigen::VectorXd b(2);
    b << 1.2, 3e10;
    std::atomic<bool> stop{true};
    LcMixedIntegerSettings cancelSettings;
    cancelSettings.cancel = &stop;
    Eigen::MatrixXd nanA = A;
    nanA(1, 0) = std::nan("");
    struct Case
    {
        const char* name;
        Eigen::MatrixXd A;
        Eigen::VectorXd b;
        std::vector<int> integers;
        LcMixedIntegerSettings settings;
        LcSolveStatus expected;
    } cases[] = {
        {"empty", Eigen::MatrixXd(0, 0), Eigen::VectorXd(), {}, LcMixedIntegerSettings(), LcSolveStatus::EmptyInput},
        {"not a number", nanA, Eigen::VectorXd::Zero(2), {}, LcMixedIntegerSettings(), LcSolveStatus::NonFiniteInput},
        {"beyond 2^31", A, b, {1}, LcMixedIntegerSettings(), LcSolveStatus::OutOfRange},
        {"cancelled", A, Eigen::VectorXd::Zero(2), {0}, cancelSettings, LcSolveStatus::Cancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Eigen::VectorXd x = Eigen::VectorXd::Constant(3, 5.0);
        EXPECT_EQ(lcSolveMixedInteger(sparse(c.A), c.b, LcSparseMatrix(0, c.A.cols()), Eigen::VectorXd(), c.integers,
                                      c.settings, x),
                  c.expected);
        EXPECT_EQ(x, Eigen::VectorXd::Constant(3, 5.0));
    }
    // Beyond 2^31 is fine for a continuous variable.
    Eigen::VectorXd x;
    EXPECT_EQ(lcSolveMixedInteger(sparse(A), b, LcSparseMatrix(0, 2), Eigen::VectorXd(), {0}, LcMixedIntegerSettings(),
                                  x),
              LcSolveStatus::Done);
    EXPECT_EQ(x(0), 1.0);
}
