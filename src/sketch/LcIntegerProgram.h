#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

struct _lprec;

// One small pure integer program on an lp_solve model: n non-negative integer
// variables, linear rows and a linear objective. Each pattern program builds
// one, solves it up to three times (renewing the model in between) and drops
// it. The lp_solve header stays inside the .cpp, since its macros clash.
class LcIntegerProgram
{
public:
    // Constraint kinds, as lp_solve numbers them.
    enum Kind
    {
        LessEqual = 1,
        GreaterEqual = 2,
        Equal = 3
    };
    // Result codes of solve(): lp_solve's own; NoModel when lp_solve could
    // not create or copy the model.
    enum Result
    {
        NoModel = -2,
        Optimal = 0,
        SubOptimal = 1,
        Infeasible = 2,
        Unbounded = 3,
        TimedOut = 7
    };

    explicit LcIntegerProgram(int n);
    ~LcIntegerProgram();
    LcIntegerProgram(const LcIntegerProgram&) = delete;
    LcIntegerProgram& operator=(const LcIntegerProgram&) = delete;

    int columns() const { return columnCount; }
    bool hasModel() const { return model != nullptr; }

    // Coefficient vectors hold n entries; missing entries count as 0 and
    // surplus ones are ignored.
    void addConstraint(const std::vector<double>& coefficients, int kind, double rhs);
    void addConstraintRows(const Eigen::MatrixXd& matrix, int kind, const std::vector<double>& rhs);
    void setObjective(const std::vector<double>& coefficients, bool maximise);

    int solve();
    // A limit on the time of each solve, in whole seconds (lp_solve's own
    // unit); 0, the default, is none. A solve that reaches it stops with the
    // best solution found by then (SubOptimal), or TimedOut without one.
    // The pattern programs set none: they are small, and an answer must not
    // depend on the machine's speed. Kept by renewModel.
    void setTimeLimit(long seconds);
    long timeLimit() const;
    static bool succeeded(int result) { return result == Optimal || result == SubOptimal; }

    // Replaces the model by an unsolved copy of itself (rows, objective,
    // sense, integrality and settings kept).
    void renewModel();

    // Values of the last solve, rounded to the nearest integer: lp_solve
    // meets integrality only within its tolerance (2.9999999 is 3). Zeros
    // when there is no solution to read.
    std::vector<int32_t> getSolution() const;

    // The reading of one value: nearest integer, 0 for a value that is not
    // finite, clamped to the 32-bit range.
    static int32_t toInteger(double value);

private:
    void addRow(const double* coefficients, int count, int kind, double rhs);

    int32_t columnCount = 0;
    _lprec* model = nullptr;
    bool hasSolution = false;  // lp_solve complains when asked without one
    long timeLimitSeconds = 0;
};
