#include "MixedIntegerSolver.h"

#include "SparseCholesky.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>

const char* lcSolveStatusText(LcSolveStatus status)
{
    switch (status)
    {
    case LcSolveStatus::Done: return "done";
    case LcSolveStatus::EmptyInput: return "empty input";
    case LcSolveStatus::NonFiniteInput: return "non-finite input";
    case LcSolveStatus::SolveFailed: return "solve failed";
    case LcSolveStatus::Cancelled: return "cancelled";
    case LcSolveStatus::OutOfRange: return "integers out of range";
    }
    return "";
}

namespace
{
using Clock = std::chrono::steady_clock;
using Term = std::pair<int, double>;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool cancelled(const LcMixedIntegerSettings& s) { return s.cancel && s.cancel->load(std::memory_order_relaxed); }

template <typename Matrix>
bool allFinite(const Matrix& M)
{
    for (Eigen::Index i = 0; i < M.nonZeros(); ++i)
        if (!std::isfinite(M.valuePtr()[i]))
            return false;
    return true;
}

// Variables solved for by the constraints: x_p = Σ coef·x_k + constant over
// variables that are still free.
struct Elimination
{
    std::vector<char> eliminated;
    std::vector<std::vector<Term>> expression;
    std::vector<double> constant;
    std::vector<std::vector<int>> usedBy;  // for a free variable, the eliminated ones whose expression names it
};

void addScaled(std::map<int, double>& row, double& rowConstant, const Elimination& el, int var, double coef)
{
    if (!el.eliminated[size_t(var)])
    {
        row[var] += coef;
        return;
    }
    for (const Term& t : el.expression[size_t(var)])
        row[t.first] += coef * t.second;
    rowConstant += coef * el.constant[size_t(var)];
}

void eliminate(const LcSparseMatrix& C, const Eigen::VectorXd& d, const std::vector<char>& isInteger, Elimination& el,
               LcMixedIntegerReport& report)
{
    const int n = int(C.cols());
    el.eliminated.assign(size_t(n), 0);
    el.expression.assign(size_t(n), {});
    el.constant.assign(size_t(n), 0.0);
    el.usedBy.assign(size_t(n), {});
    Eigen::SparseMatrix<double, Eigen::RowMajor> rows = C;
    for (Eigen::Index r = 0; r < rows.rows(); ++r)
    {
        std::map<int, double> row;
        double rowConstant = -d(r);  // row: Σ coef·x + constant = 0
        double scale = 0;
        for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(rows, r); it; ++it)
        {
            addScaled(row, rowConstant, el, int(it.col()), it.value());
            scale = std::max(scale, std::abs(it.value()));
        }
        const double tolerance = 1e-12 * std::max(scale, 1.0);
        int pivot = -1;
        double pivotSize = 0;
        for (auto it = row.begin(); it != row.end();)
        {
            if (std::abs(it->second) <= tolerance)
            {
                it = row.erase(it);
                continue;
            }
            if (!isInteger[size_t(it->first)] && std::abs(it->second) > pivotSize * (1 + 1e-12))
            {
                pivot = it->first;
                pivotSize = std::abs(it->second);
            }
            ++it;
        }
        if (row.empty())
        {
            if (std::abs(rowConstant) > tolerance)
                ++report.conflictingConstraints;
            else
                ++report.redundantConstraints;
            continue;
        }
        if (pivot < 0)
        {
            // Only integer variables: a unit coefficient keeps the solved one
            // an integer combination of the others.
            for (const auto& t : row)
                if (std::abs(std::abs(t.second) - 1.0) <= tolerance)
                {
                    pivot = t.first;
                    break;
                }
            if (pivot < 0)
            {
                for (const auto& t : row)
                    if (std::abs(t.second) > pivotSize)
                    {
                        pivot = t.first;
                        pivotSize = std::abs(t.second);
                    }
                ++report.integersLostByElimination;
            }
        }
        const double p = row[pivot];
        std::vector<Term> expr;
        expr.reserve(row.size() - 1);
        for (const auto& t : row)
            if (t.first != pivot)
                expr.emplace_back(t.first, -t.second / p);
        const double exprConstant = -rowConstant / p;

        // Earlier expressions that name the pivot now name its expression.
        std::vector<int> users;
        users.swap(el.usedBy[size_t(pivot)]);
        std::sort(users.begin(), users.end());
        users.erase(std::unique(users.begin(), users.end()), users.end());
        for (int q : users)
        {
            std::vector<Term>& qe = el.expression[size_t(q)];
            auto at = std::find_if(qe.begin(), qe.end(), [pivot](const Term& t) { return t.first == pivot; });
            if (at == qe.end())
                continue;
            const double a = at->second;
            qe.erase(at);
            std::map<int, double> merged(qe.begin(), qe.end());
            for (const Term& t : expr)
                merged[t.first] += a * t.second;
            el.constant[size_t(q)] += a * exprConstant;
            qe.clear();
            for (const auto& t : merged)
                if (std::abs(t.second) > 1e-14)
                {
                    qe.emplace_back(t.first, t.second);
                    el.usedBy[size_t(t.first)].push_back(q);
                }
        }
        for (const Term& t : expr)
            el.usedBy[size_t(t.first)].push_back(pivot);
        el.expression[size_t(pivot)] = std::move(expr);
        el.constant[size_t(pivot)] = exprConstant;
        el.eliminated[size_t(pivot)] = 1;
    }
}

// Symmetric positive system with some variables held at given values.
struct Reduced
{
    LcSparseMatrix H;  // full symmetric, column-major
    Eigen::VectorXd g;
    std::vector<char> fixed;
};

using Factor = LcSparseCholesky;

// `keep`, when given, receives the factor for later solves.
bool factoriseAndSolve(const Reduced& R, Eigen::VectorXd& y, std::unique_ptr<Factor>* keep = nullptr)
{
    // Fixed variables become identity rows; their couplings move to the
    // right-hand side.
    const Eigen::Index n = R.H.rows();
    Eigen::VectorXd rhs = R.g;
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(size_t(R.H.nonZeros()));
    for (Eigen::Index j = 0; j < n; ++j)
    {
        if (R.fixed[size_t(j)])
        {
            triplets.emplace_back(j, j, 1.0);
            rhs(j) = y(j);
            continue;
        }
        for (LcSparseMatrix::InnerIterator it(R.H, j); it; ++it)
        {
            const Eigen::Index i = it.row();
            if (R.fixed[size_t(i)])
                rhs(j) -= it.value() * y(i);
            else if (i >= j)  // the factorisation reads the lower triangle only
                triplets.emplace_back(i, j, it.value());
        }
    }
    LcSparseMatrix M(n, n);
    M.setFromTriplets(triplets.begin(), triplets.end());
    // The factor is the largest allocation of the call: the triplets go first.
    std::vector<Eigen::Triplet<double>>().swap(triplets);
    auto owned = std::make_unique<Factor>();
    Eigen::VectorXd solution;
    if (!owned->compute(M))
        return false;
    if (!owned->solve(rhs, solution))
        return false;
    y = solution;
    if (keep)
        *keep = std::move(owned);
    return true;
}

// The final solve after rounding: the optimum with the rounded variables
// `held` (free in the relaxed system) at their values in y. With the
// relaxed factor of H, y = y₀ − H⁻¹E·λ, where y₀ is the relaxed solution,
// E the unit columns of the held variables and (EᵀH⁻¹E)·λ = Eᵀy₀ − values:
// k + 1 solves with the factor, one vector at a time, in place of a second
// factorisation of the whole system. False when there are too many held
// variables for that to pay, or the small system is singular; y is then
// unchanged. A cancel seen between the solves sets `stop`.
bool solveWithHeld(const Factor& factor, const Eigen::VectorXd& relaxed, const std::vector<int>& held,
                   const LcMixedIntegerSettings& s, Eigen::VectorXd& y, bool& stop)
{
    constexpr size_t kMostHeld = 64;
    const Eigen::Index n = relaxed.size(), k = Eigen::Index(held.size());
    if (held.empty() || held.size() > kMostHeld)
        return false;
    Eigen::MatrixXd S(k, k);
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(n), column(n);
    for (Eigen::Index c = 0; c < k; ++c)
    {
        if (cancelled(s))
        {
            stop = true;
            return false;
        }
        unit(held[size_t(c)]) = 1.0;
        const bool solved = factor.solve(unit, column);
        unit(held[size_t(c)]) = 0.0;
        if (!solved)
            return false;
        for (Eigen::Index r = 0; r < k; ++r)
            S(r, c) = column(held[size_t(r)]);
    }
    Eigen::VectorXd gap(k);
    for (Eigen::Index r = 0; r < k; ++r)
        gap(r) = relaxed(held[size_t(r)]) - y(held[size_t(r)]);
    const Eigen::LDLT<Eigen::MatrixXd> small(0.5 * (S + S.transpose()));
    if (small.info() != Eigen::Success || !(small.rcond() > 1e-12))
        return false;
    const Eigen::VectorXd lambda = small.solve(gap);
    for (Eigen::Index c = 0; c < k; ++c)
        unit(held[size_t(c)]) = lambda(c);
    if (!factor.solve(unit, column))
        return false;
    Eigen::VectorXd solution = relaxed - column;
    if (!solution.allFinite())
        return false;
    // The held values exactly, as the factorisation's identity rows give them.
    for (int j : held)
        solution(j) = y(j);
    y = std::move(solution);
    return true;
}

// The exact optimum after each rounding pass, read where the next pass
// looks: at the integer variables. With G the integer rows and columns of
// H⁻¹ and the rounded variables h held at values v, the optimum is
// y = y₀ − H⁻¹E_h·λ with G_hh·λ = y₀_h − v, so at the integer variables it
// is y₀ − G_·h·λ: a small dense system in place of a sparse solve. G costs
// one sparse forward solve per integer variable with the relaxed factor;
// G_hh is factorised by a Cholesky factor that grows by a row per rounded
// variable. After the last pass one solve with the relaxed factor gives the
// continuous variables.
class HeldIntegers
{
public:
    // False when the factor cannot be read or there are too many integer
    // variables; a cancel seen between the columns sets `stop`.
    bool prepare(const Factor& factor, const std::vector<int>& integers, const LcMixedIntegerSettings& s, bool& stop)
    {
        const Eigen::Index k = Eigen::Index(integers.size());
        if (integers.empty() || k > s.mostExactIntegers)
            return false;
        // H = Pᵀ·L·Lᵀ·P, so G_rs = w_rᵀ·w_s with w_r = L⁻¹·P·e_r, each
        // nonzero on a few hundred rows of tens of thousands.
        std::vector<std::vector<int>> pathRows;
        std::vector<std::vector<double>> pathValues;
        if (!factor.unitForwardSolves(integers, pathRows, pathValues, s.cancel))
        {
            stop = cancelled(s);
            return false;
        }
        m_G.resize(k, k);
        // Paths rise in index, so two meet by a merge; each entry is summed
        // by one thread in the paths' order.
        tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, k, 4), [&](const tbb::blocked_range<Eigen::Index>& range) {
            for (Eigen::Index r = range.begin(); r < range.end(); ++r)
                for (Eigen::Index c = r; c < k; ++c)
                {
                    const std::vector<int>&a = pathRows[size_t(r)], &b = pathRows[size_t(c)];
                    const std::vector<double>&av = pathValues[size_t(r)], &bv = pathValues[size_t(c)];
                    double sum = 0;
                    for (size_t i = 0, j = 0; i < a.size() && j < b.size();)
                    {
                        if (a[i] < b[j])
                            ++i;
                        else if (b[j] < a[i])
                            ++j;
                        else
                            sum += av[i++] * bv[j++];
                    }
                    m_G(r, c) = sum;
                    m_G(c, r) = sum;
                }
        });
        m_integers = integers;
        m_position.clear();
        for (Eigen::Index p = 0; p < k; ++p)
            m_position[integers[size_t(p)]] = p;
        m_L.setZero(k, k);
        m_held.clear();
        return true;
    }

    // Adds variable j (an index of the free variables) to the held ones;
    // false when it is (near) determined by those already held.
    bool hold(int j)
    {
        const Eigen::Index p = m_position.at(j), h = Eigen::Index(m_held.size());
        Eigen::VectorXd l(h);
        for (Eigen::Index c = 0; c < h; ++c)
            l(c) = m_G(m_held[size_t(c)], p);
        if (h > 0)
            m_L.topLeftCorner(h, h).triangularView<Eigen::Lower>().solveInPlace(l);
        const double pivot = m_G(p, p) - l.squaredNorm();
        if (!(pivot > 1e-10 * m_G(p, p)))
            return false;
        m_L.row(h).head(h) = l.transpose();
        m_L(h, h) = std::sqrt(pivot);
        m_held.push_back(p);
        return true;
    }

    // λ for the held variables at their values in y; the integer variables
    // of y get their exact values for them.
    Eigen::VectorXd update(const Eigen::VectorXd& relaxed, Eigen::VectorXd& y) const
    {
        const Eigen::Index h = Eigen::Index(m_held.size()), k = Eigen::Index(m_integers.size());
        Eigen::VectorXd lambda(h);
        for (Eigen::Index c = 0; c < h; ++c)
        {
            const int j = m_integers[size_t(m_held[size_t(c)])];
            lambda(c) = relaxed(j) - y(j);
        }
        const auto L = m_L.topLeftCorner(h, h).triangularView<Eigen::Lower>();
        L.solveInPlace(lambda);
        L.transpose().solveInPlace(lambda);
        std::vector<char> isHeld(size_t(k), 0);
        for (Eigen::Index p : m_held)
            isHeld[size_t(p)] = 1;
        // k·h per pass; each value summed by one thread in the held order.
        tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, k, 64), [&](const tbb::blocked_range<Eigen::Index>& range) {
            for (Eigen::Index p = range.begin(); p < range.end(); ++p)
            {
                if (isHeld[size_t(p)])
                    continue;
                double shift = 0;
                for (Eigen::Index c = 0; c < h; ++c)
                    shift += m_G(m_held[size_t(c)], p) * lambda(c);
                const int j = m_integers[size_t(p)];
                y(j) = relaxed(j) - shift;
            }
        });
        return lambda;
    }

    // All of y for the held variables at their values: one solve.
    bool solveAll(const Factor& factor, const Eigen::VectorXd& relaxed, Eigen::VectorXd& y) const
    {
        const Eigen::VectorXd lambda = update(relaxed, y);
        Eigen::VectorXd load = Eigen::VectorXd::Zero(relaxed.size()), column;
        for (size_t c = 0; c < m_held.size(); ++c)
            load(m_integers[size_t(m_held[c])]) = lambda(Eigen::Index(c));
        if (!factor.solve(load, column))
            return false;
        Eigen::VectorXd solution = relaxed - column;
        for (Eigen::Index p : m_held)
            solution(m_integers[size_t(p)]) = y(m_integers[size_t(p)]);
        if (!solution.allFinite())
            return false;
        y = std::move(solution);
        return true;
    }

private:
    std::vector<int> m_integers;             // free-variable index per position
    std::map<int, Eigen::Index> m_position;  // and back
    Eigen::MatrixXd m_G, m_L;
    std::vector<Eigen::Index> m_held;        // positions, in the order held
};

double updateOne(const Reduced& R, const Eigen::VectorXd& y, Eigen::Index j)
{
    double sum = R.g(j), diagonal = 0;
    for (LcSparseMatrix::InnerIterator it(R.H, j); it; ++it)
    {
        if (it.row() == j)
            diagonal = it.value();
        else
            sum -= it.value() * y(it.row());
    }
    return sum / diagonal;
}

// Gauss–Seidel from the given variables outwards; false when the limit of
// updates is reached first.
bool localUpdate(const Reduced& R, Eigen::VectorXd& y, const std::vector<int>& seeds,
                 const LcMixedIntegerSettings& s, long long& updates, bool& stop)
{
    std::deque<int> queue;
    std::vector<char> queued(size_t(R.H.rows()), 0);
    auto pushNeighbours = [&](int j) {
        for (LcSparseMatrix::InnerIterator it(R.H, j); it; ++it)
        {
            const int i = int(it.row());
            if (!R.fixed[size_t(i)] && !queued[size_t(i)])
            {
                queued[size_t(i)] = 1;
                queue.push_back(i);
            }
        }
    };
    for (int j : seeds)
        pushNeighbours(j);
    long long count = 0;
    while (!queue.empty())
    {
        if (count >= s.maxLocalIterations)
        {
            updates += count;
            return false;
        }
        if ((count & 1023) == 0 && cancelled(s))
        {
            stop = true;
            updates += count;
            return false;
        }
        const int j = queue.front();
        queue.pop_front();
        queued[size_t(j)] = 0;
        const double value = updateOne(R, y, j);
        const double change = std::abs(value - y(j));
        y(j) = value;
        ++count;
        if (change > s.maxLocalError)
            pushNeighbours(j);
    }
    updates += count;
    return true;
}

// Blocks of the conjugate gradients' passes. Sums over the blocks are taken
// in a fixed tree that depends only on the size, never on the threads that
// ran them: the same iterates on one thread or many.
constexpr Eigen::Index kCgBlock = 2048;

template <typename Body>
double blockSum(Eigen::Index n, const Body& body)
{
    return tbb::parallel_deterministic_reduce(
        tbb::blocked_range<Eigen::Index>(0, n, kCgBlock), 0.0,
        [&body](const tbb::blocked_range<Eigen::Index>& range, double sum) {
            for (Eigen::Index j = range.begin(); j < range.end(); ++j)
                sum += body(j);
            return sum;
        },
        std::plus<double>());
}

template <typename Body>
void blockEach(Eigen::Index n, const Body& body)
{
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, n, kCgBlock),
                      [&body](const tbb::blocked_range<Eigen::Index>& range) {
                          for (Eigen::Index j = range.begin(); j < range.end(); ++j)
                              body(j);
                      });
}

// Jacobi-preconditioned conjugate gradients over the free variables; returns
// the iterations used. The fallback runs on the whole system, so its passes
// are data-parallel; H is symmetric, so (H·p)_j is column j times p, summed
// by one thread in the column's order.
int conjugateGradients(const Reduced& R, Eigen::VectorXd& y, const LcMixedIntegerSettings& s, bool& stop)
{
    const Eigen::Index n = R.H.rows();
    Eigen::VectorXd mask(n), inverseDiagonal(n);
    for (Eigen::Index j = 0; j < n; ++j)
    {
        mask(j) = R.fixed[size_t(j)] ? 0.0 : 1.0;
        const double dj = R.H.coeff(j, j);
        inverseDiagonal(j) = dj > 0 ? 1.0 / dj : 0.0;
    }
    auto columnTimes = [&R](Eigen::Index j, const Eigen::VectorXd& v) {
        double sum = 0;
        for (LcSparseMatrix::InnerIterator it(R.H, j); it; ++it)
            sum += it.value() * v(it.row());
        return sum;
    };
    Eigen::VectorXd r(n), z(n), p(n), Hp(n);
    blockEach(n, [&](Eigen::Index j) {
        r(j) = (R.g(j) - columnTimes(j, y)) * mask(j);
        z(j) = r(j) * inverseDiagonal(j);
        p(j) = z(j);
    });
    const double rhsNorm =
        std::max(std::sqrt(blockSum(n, [&](Eigen::Index j) { return R.g(j) * R.g(j) * mask(j); })), 1e-300);
    double rz = blockSum(n, [&](Eigen::Index j) { return r(j) * z(j); });
    double rr = blockSum(n, [&](Eigen::Index j) { return r(j) * r(j); });
    int it = 0;
    for (; it < s.maxCgIterations; ++it)
    {
        if (std::sqrt(rr) <= s.maxCgError * rhsNorm)
            break;
        if (cancelled(s))
        {
            stop = true;
            break;
        }
        const double pHp = blockSum(n, [&](Eigen::Index j) {
            Hp(j) = columnTimes(j, p) * mask(j);
            return p(j) * Hp(j);
        });
        if (!(pHp > 0))
            break;
        const double alpha = rz / pHp;
        double rzNext = 0;
        rr = 0;
        {
            struct Sums
            {
                double rz = 0, rr = 0;
            };
            const Sums sums = tbb::parallel_deterministic_reduce(
                tbb::blocked_range<Eigen::Index>(0, n, kCgBlock), Sums(),
                [&](const tbb::blocked_range<Eigen::Index>& range, Sums sum) {
                    for (Eigen::Index j = range.begin(); j < range.end(); ++j)
                    {
                        y(j) += alpha * p(j);
                        r(j) -= alpha * Hp(j);
                        z(j) = r(j) * inverseDiagonal(j);
                        sum.rz += r(j) * z(j);
                        sum.rr += r(j) * r(j);
                    }
                    return sum;
                },
                [](Sums a, const Sums& b) {
                    a.rz += b.rz;
                    a.rr += b.rr;
                    return a;
                });
            rzNext = sums.rz;
            rr = sums.rr;
        }
        const double beta = rzNext / rz;
        blockEach(n, [&](Eigen::Index j) { p(j) = z(j) + beta * p(j); });
        rz = rzNext;
    }
    return it;
}
}  // namespace

LcSolveStatus lcSolveMixedInteger(const LcSparseMatrix& A, const Eigen::VectorXd& b, const LcSparseMatrix& C,
                                  const Eigen::VectorXd& d, const std::vector<int>& integers,
                                  const LcMixedIntegerSettings& s, Eigen::VectorXd& x, LcMixedIntegerReport* reportOut)
{
    LcMixedIntegerReport report;
    const int n = int(A.cols());
    if (n == 0 || A.rows() == 0)
        return LcSolveStatus::EmptyInput;
    if (b.size() != A.rows() || (C.rows() > 0 && C.cols() != n) || d.size() != C.rows())
        return LcSolveStatus::EmptyInput;
    if (!allFinite(A) || !b.allFinite() || !allFinite(C) || !d.allFinite())
        return LcSolveStatus::NonFiniteInput;
    std::vector<char> isInteger(size_t(n), 0);
    for (int i : integers)
        if (i >= 0 && i < n)
            isInteger[size_t(i)] = 1;

    const Clock::time_point start = Clock::now();
    Elimination el;
    eliminate(C.rows() > 0 ? C : LcSparseMatrix(0, n), d, isInteger, el, report);
    if (cancelled(s))
        return LcSolveStatus::Cancelled;

    // x = Z·y + z0 over the free variables y.
    std::vector<int> column(size_t(n), -1);
    int freeCount = 0;
    for (int i = 0; i < n; ++i)
        if (!el.eliminated[size_t(i)])
            column[size_t(i)] = freeCount++;
    std::vector<Eigen::Triplet<double>> zt;
    Eigen::VectorXd z0 = Eigen::VectorXd::Zero(n);
    for (int i = 0; i < n; ++i)
    {
        if (!el.eliminated[size_t(i)])
            zt.emplace_back(i, column[size_t(i)], 1.0);
        else
        {
            for (const Term& t : el.expression[size_t(i)])
                zt.emplace_back(i, column[size_t(t.first)], t.second);
            z0(i) = el.constant[size_t(i)];
        }
    }
    LcSparseMatrix Z(n, freeCount);
    Z.setFromTriplets(zt.begin(), zt.end());
    report.freeVariables = freeCount;
    // Z and z0 hold all the elimination says; its lists go back before the
    // normal equations and the factor are built.
    std::vector<Eigen::Triplet<double>>().swap(zt);
    el = Elimination();

    Reduced R;
    {
        const LcSparseMatrix AZ = A * Z;
        R.H = LcSparseMatrix(AZ.transpose() * AZ);
        R.g = AZ.transpose() * (b - A * z0);
    }
    R.fixed.assign(size_t(freeCount), 0);
    Eigen::VectorXd y = Eigen::VectorXd::Zero(freeCount);
    // A variable the energy does not see stays at 0.
    for (Eigen::Index j = 0; j < freeCount; ++j)
        if (!(R.H.coeff(j, j) > 0))
            R.fixed[size_t(j)] = 1;
    if (s.relaxedMatrix)
    {
        *s.relaxedMatrix = R.H;
        for (Eigen::Index j = 0; j < freeCount; ++j)
            if (R.fixed[size_t(j)])
                s.relaxedMatrix->coeffRef(j, j) = 1.0;
    }
    if (s.relaxedRhs)
        *s.relaxedRhs = R.g;
    std::unique_ptr<Factor> relaxedFactor;
    if (!factoriseAndSolve(R, y, &relaxedFactor))
        return LcSolveStatus::SolveFailed;
    const Eigen::VectorXd relaxed = y;
    report.relaxedSeconds = secondsSince(start);
    if (cancelled(s))
        return LcSolveStatus::Cancelled;

    std::vector<int> open;
    for (int i = 0; i < n && s.roundIntegers; ++i)
        if (isInteger[size_t(i)] && column[size_t(i)] >= 0 && !R.fixed[size_t(column[size_t(i)])])
            open.push_back(column[size_t(i)]);
    report.integerVariables = int(open.size());
    const std::vector<int> rounded = open;
    constexpr double kLimit = 2147483647.0;
    for (int j : open)
        if (!(std::abs(y(j)) < kLimit))
            return LcSolveStatus::OutOfRange;

    const Clock::time_point rounding = Clock::now();
    HeldIntegers exact;
    bool useExact = false;
    if (!open.empty())
    {
        bool stop = false;
        useExact = exact.prepare(*relaxedFactor, open, s, stop);
        if (stop)
            return LcSolveStatus::Cancelled;
    }
    while (!open.empty())
    {
        if (cancelled(s))
            return LcSolveStatus::Cancelled;
        double nearest = 1.0;
        for (int j : open)
            nearest = std::min(nearest, std::abs(y(j) - std::round(y(j))));
        const double reach = s.roundingThreshold * nearest;
        std::vector<int> chosen, rest;
        bool first = true;
        for (int j : open)
        {
            const double dist = std::abs(y(j) - std::round(y(j)));
            if (dist <= reach || (first && dist == nearest))
            {
                if (dist == nearest)
                    first = false;
                chosen.push_back(j);
            }
            else
                rest.push_back(j);
        }
        for (int j : chosen)
        {
            y(j) = std::round(y(j));
            R.fixed[size_t(j)] = 1;
        }
        open.swap(rest);
        ++report.roundingPasses;
        if (useExact)
        {
            bool held = true;
            for (int j : chosen)
                held = held && exact.hold(j);
            if (held)
            {
                exact.update(relaxed, y);
                continue;
            }
            // A rounded variable the others already decide: the full
            // solution so far, and the local updates from here on.
            useExact = false;
            std::vector<double> values;
            for (int j : chosen)
                values.push_back(y(j));
            if (!exact.solveAll(*relaxedFactor, relaxed, y))
                return LcSolveStatus::SolveFailed;
            for (size_t c = 0; c < chosen.size(); ++c)
                y(chosen[c]) = values[c];
        }
        bool stop = false;
        long long before = report.localUpdates;
        const bool settled = localUpdate(R, y, chosen, s, report.localUpdates, stop);
        report.largestLocalRun = int(std::max<long long>(report.largestLocalRun, report.localUpdates - before));
        if (stop)
            return LcSolveStatus::Cancelled;
        if (!settled)
        {
            const int iterations = conjugateGradients(R, y, s, stop);
            ++report.cgRuns;
            report.largestCgRun = std::max(report.largestCgRun, iterations);
            if (stop)
                return LcSolveStatus::Cancelled;
        }
        if (!y.allFinite())
            return LcSolveStatus::SolveFailed;
    }
    if (useExact)
    {
        if (!exact.solveAll(*relaxedFactor, relaxed, y))
            return LcSolveStatus::SolveFailed;
    }
    else if (report.integerVariables > 0)
    {
        bool stop = false;
        const bool solved = solveWithHeld(*relaxedFactor, relaxed, rounded, s, y, stop);
        if (stop)
            return LcSolveStatus::Cancelled;
        relaxedFactor.reset();
        if (!solved && !factoriseAndSolve(R, y))
            return LcSolveStatus::SolveFailed;
    }
    report.roundingSeconds = secondsSince(rounding);

    Eigen::VectorXd result = Z * y + z0;
    if (!result.allFinite())
        return LcSolveStatus::SolveFailed;
    x = result;
    if (reportOut)
        *reportOut = report;
    return LcSolveStatus::Done;
}
