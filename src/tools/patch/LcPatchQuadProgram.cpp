#include "tools/patch/LcPatchQuadProgram.h"

#include <CbcModel.hpp>
#include <CoinPackedMatrix.hpp>
#include <CoinPackedVector.hpp>
#include <OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LcPatchQuadProgram {

Result solve(const std::vector<Line>& lines, const std::vector<Polygon>& polygons, double timeLimitSeconds)
{
    Result result;
    result.added.assign(lines.size(), 0);
    const int lineCount = int(lines.size());

    // Column numbers: free lines first, then the constrained polygons.
    std::vector<int> lineColumn(lines.size(), -1);
    int columns = 0;
    for (int l = 0; l < lineCount; ++l)
        if (!lines[size_t(l)].fixed)
            lineColumn[size_t(l)] = columns++;
    result.lineVariableCount = columns;
    std::vector<int> constrained;
    for (size_t p = 0; p < polygons.size(); ++p) {
        bool hasFree = false;
        for (int32_t l : polygons[p].lines)
            hasFree = hasFree || (l >= 0 && l < lineCount && lineColumn[size_t(l)] >= 0);
        if (hasFree)
            constrained.push_back(int(p));
    }
    // Only lines of constrained polygons matter; with none, nothing to do.
    if (constrained.empty()) {
        result.status = Status::NothingToDo;
        return result;
    }
    const int polygonColumns = int(constrained.size());
    const int totalColumns = columns + polygonColumns;
    result.variableCount = totalColumns;
    result.constraintCount = polygonColumns;

    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> lower(size_t(totalColumns), 0.0), upper(size_t(totalColumns), 0.0),
        objective(size_t(totalColumns), 0.0);
    for (int l = 0; l < lineCount; ++l) {
        const int c = lineColumn[size_t(l)];
        if (c < 0)
            continue;
        upper[size_t(c)] = double(std::max(0, 30 - lines[size_t(l)].count));
        objective[size_t(c)] = 1.0;
    }
    for (int m = 0; m < polygonColumns; ++m)
        upper[size_t(columns + m)] = infinity;

    CoinPackedMatrix matrix(false, 0, 0);
    matrix.setDimensions(0, totalColumns);
    std::vector<double> rowBound;
    for (int m = 0; m < polygonColumns; ++m) {
        const Polygon& polygon = polygons[size_t(constrained[size_t(m)])];
        CoinPackedVector row;
        double sum = 0.0;
        std::vector<double> coefficient(size_t(columns), 0.0);
        for (int32_t l : polygon.lines) {
            if (l < 0 || l >= lineCount)
                continue;
            sum += double(lines[size_t(l)].count);
            if (lineColumn[size_t(l)] >= 0)
                coefficient[size_t(lineColumn[size_t(l)])] += 1.0;
        }
        for (int c = 0; c < columns; ++c)
            if (coefficient[size_t(c)] != 0.0)
                row.insert(c, coefficient[size_t(c)]);
        row.insert(columns + m, -2.0);
        matrix.appendRow(row);
        rowBound.push_back(-sum);
    }

    OsiClpSolverInterface solver;
    solver.messageHandler()->setLogLevel(0);
    solver.loadProblem(matrix, lower.data(), upper.data(), objective.data(), rowBound.data(), rowBound.data());
    for (int c = 0; c < totalColumns; ++c)
        solver.setInteger(c);
    solver.setObjSense(1.0);

    CbcModel model(solver);
    model.setLogLevel(0);
    model.messageHandler()->setLogLevel(0);
    model.solver()->messageHandler()->setLogLevel(0);
    model.setMaximumSeconds(timeLimitSeconds);
    model.branchAndBound();
    if (!model.isProvenOptimal() || model.isSecondsLimitReached() || !model.bestSolution()) {
        result.status = Status::NotOptimal;
        return result;
    }
    const double* values = model.bestSolution();
    for (int l = 0; l < lineCount; ++l) {
        const int c = lineColumn[size_t(l)];
        if (c < 0)
            continue;
        const double v = values[c];
        const double rounded = std::isfinite(v) ? std::round(v) : 0.0;
        result.added[size_t(l)] = int32_t(std::clamp(rounded, 0.0, upper[size_t(c)]));
    }
    result.status = Status::Optimal;
    return result;
}

}  // namespace LcPatchQuadProgram
