/*
 * Wraps an lp_solve model whose variables are all integers. The constructor creates the model with
 * a default objective, constraints are then added row by row, solve() runs it and getSolution()
 * reads the values back as int32_t. The class owns the model pointer, and its methods check for
 * null before they use it. The hasSolution flag ties the two last steps together, so values are
 * read only after a solve that succeeded.
 */
#include "sketch/LcIntegerProgram.h"

#include <lpsolve/lp_lib.h>

#include <algorithm>
#include <cmath>
#include <limits>

LcIntegerProgram::LcIntegerProgram(int n) : columnCount(std::max(0, n))
{
    model = make_lp(0, columnCount);
    if (!model)
        return;
    set_verbose(model, SEVERE);
    // lp_solve numbers its columns from 1, so the loop includes columnCount.
    for (int column = 1; column <= columnCount; ++column)
        set_int(model, column, TRUE);
    // Until a caller sets another objective, the sum of all the variables is maximised.
    setObjective(std::vector<double>(size_t(columnCount), 1.0), true);
}

LcIntegerProgram::~LcIntegerProgram()
{
    if (model)
        delete_lp(model);
}

void LcIntegerProgram::addRow(const double* coefficients, int count, int kind, double rhs)
{
    if (!model)
        return;
    // lp_solve reads a dense row from position 1; position 0 is unused.
    std::vector<double> row(size_t(columnCount) + 1, 0.0);
    // Missing coefficients stay zero and surplus ones are dropped: with 3 columns, {2, 5} becomes
    // 2, 5, 0.
    for (int k = 0; k < std::min(count, columnCount); ++k)
        row[size_t(k) + 1] = coefficients[k];
    // The null column list tells lp_solve that the row is dense, with a value for each column.
    add_constraintex(model, 0, row.data(), nullptr, kind, rhs);
}

void LcIntegerProgram::addConstraint(const std::vector<double>& coefficients, int kind, double rhs)
{
    addRow(coefficients.data(), int(coefficients.size()), kind, rhs);
}

void LcIntegerProgram::addConstraintRows(const Eigen::MatrixXd& matrix, int kind, const std::vector<double>& rhs)
{
    std::vector<double> row(size_t(matrix.cols()));
    for (Eigen::Index i = 0; i < matrix.rows(); ++i)
    {
        // Eigen stores this matrix by column, so a row is not contiguous and has to be copied out
        // first.
        for (Eigen::Index k = 0; k < matrix.cols(); ++k)
            row[size_t(k)] = matrix(i, k);
        // A matrix row with no matching entry in rhs gets a right-hand side of 0.
        addRow(row.data(), int(row.size()), kind, size_t(i) < rhs.size() ? rhs[size_t(i)] : 0.0);
    }
}

void LcIntegerProgram::setObjective(const std::vector<double>& coefficients, bool maximise)
{
    if (!model)
        return;
    std::vector<double> row(size_t(columnCount) + 1, 0.0);
    for (size_t k = 0; k < std::min(coefficients.size(), size_t(columnCount)); ++k)
        row[k + 1] = coefficients[k];
    set_obj_fn(model, row.data());
    if (maximise)
        set_maxim(model);
    else
        set_minim(model);
}

int LcIntegerProgram::solve()
{
    if (!model)
        return NoModel;
    // The leading :: selects lp_solve's function; without it the name would mean this member.
    const int result = ::solve(model);
    hasSolution = succeeded(result);
    return result;
}

void LcIntegerProgram::setTimeLimit(long seconds)
{
    timeLimitSeconds = std::max(0L, seconds);
    if (model)
        set_timeout(model, timeLimitSeconds);
}

long LcIntegerProgram::timeLimit() const
{
    return model ? get_timeout(model) : 0;
}

// Replaces the model with a copy of itself. Clearing the flag makes getSolution() return zeros
// until the next solve, and the time limit is set again on the copy. If copying fails, the model
// is null and later calls take their null paths.
void LcIntegerProgram::renewModel()
{
    if (!model)
        return;
    hasSolution = false;
    lprec* copy = copy_lp(model);
    delete_lp(model);
    model = copy;
    if (model)
        set_timeout(model, timeLimitSeconds);
}

// The result has columnCount entries in any case; without a solution they are all 0, which can
// look like a real answer.
std::vector<int32_t> LcIntegerProgram::getSolution() const
{
    std::vector<double> values(size_t(columnCount), 0.0);
    if (model && hasSolution && columnCount > 0)
        get_variables(model, values.data());
    std::vector<int32_t> result(values.size(), 0);
    for (size_t k = 0; k < values.size(); ++k)
        result[k] = toInteger(values[k]);
    return result;
}

int32_t LcIntegerProgram::toInteger(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double top = double(std::numeric_limits<int32_t>::max());
    // Rounding matters because the solver works in doubles: 2.9999999 becomes 3, where a plain
    // cast would give 2. Clamping first keeps the value within what int32_t can hold.
    return int32_t(std::llround(std::clamp(value, -top, top)));
}
