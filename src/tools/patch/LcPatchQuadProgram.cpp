#include "tools/patch/LcPatchQuadProgram.h"

#include <CbcModel.hpp>
#include <CglGomory.hpp>
#include <CglZeroHalf.hpp>
#include <CoinPackedMatrix.hpp>
#include <CoinPackedVector.hpp>
#include <OsiClpSolverInterface.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <cmath>
#include <limits>

namespace LcPatchQuadProgram {

namespace {

// The program with every column integer, minimised.
void loadIntegerProgram(OsiClpSolverInterface& solver, const CoinPackedMatrix& matrix, const std::vector<double>& lower,
                        const std::vector<double>& upper, const std::vector<double>& objective,
                        const std::vector<double>& rowBound, int columns)
{
    solver.messageHandler()->setLogLevel(0);
    solver.loadProblem(matrix, lower.data(), upper.data(), objective.data(), rowBound.data(), rowBound.data());
    for (int c = 0; c < columns; ++c)
        solver.setInteger(c);
    solver.setObjSense(1.0);
}

// Cbc and Clp print nothing. The limit is the user's wait: wall time, not
// the processor time a loaded machine gives the solve.
void quietWithWallTimeLimit(CbcModel& model, double seconds)
{
    model.setLogLevel(0);
    model.messageHandler()->setLogLevel(0);
    model.solver()->messageHandler()->setLogLevel(0);
    model.setMaximumSeconds(seconds);
    model.setUseElapsedTime(true);
}

// The polygons with at least one free line, in order: only their parity
// constraints can be met by adding divisions. With none there is no
// program to solve.
std::vector<int> constrainedPolygons(const std::vector<Line>& lines, const std::vector<Polygon>& polygons)
{
    const int lineCount = int(lines.size());
    std::vector<int> constrained;
    for (size_t p = 0; p < polygons.size(); ++p) {
        bool hasFree = false;
        for (int32_t l : polygons[p].lines)
            hasFree = hasFree || (l >= 0 && l < lineCount && !lines[size_t(l)].fixed);
        if (hasFree)
            constrained.push_back(int(p));
    }
    return constrained;
}

}  // namespace

Result solveWholeProgram(const std::vector<Line>& lines, const std::vector<Polygon>& polygons, double timeLimitSeconds)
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
    // Only lines of constrained polygons matter; with none, nothing to do.
    const std::vector<int> constrained = constrainedPolygons(lines, polygons);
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
    loadIntegerProgram(solver, matrix, lower, upper, objective, rowBound, totalColumns);
    CbcModel model(solver);
    quietWithWallTimeLimit(model, timeLimitSeconds);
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


// --- The program as it is solved ------------------------------------------------------
//
// The whole program is solved as it stands above only for comparison. What
// the tool runs rests on three facts about it, each keeping its optimum:
//  - adding 2 to a line leaves every parity as it was and costs 2, so an
//    optimal x_k is 0 or 1: x_k is binary (0 where the line is at 30);
//  - a line that is in a polygon an even number of times does not change
//    that polygon's parity, and a line that changes no parity is 0 in every
//    optimum;
//  - polygons joined by no line that changes their parity are independent
//    programs, and a part whose polygons are all even needs nothing.
// Each remaining part is a parity program over binary columns: Σ y − 2 q = b,
// q in [0, (its lines − b) / 2], Σ y minimised. The branch and bound starts
// from a feasible solution (a spanning forest flips the lines that carry an
// odd polygon's parity to its parent) and is given zero-half cuts, which are
// the odd-set inequalities of exactly this kind of program; without them the
// relaxation (q fractional, y = 0) bounds nothing and the search is blind.
namespace {

struct UnionFind
{
    std::vector<int> parent;
    explicit UnionFind(int n) : parent(size_t(n))
    {
        for (int i = 0; i < n; ++i)
            parent[size_t(i)] = i;
    }
    int find(int i)
    {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    }
    void unite(int a, int b) { parent[size_t(find(a))] = find(b); }
};

enum class PartOutcome { Solved, Infeasible, NotProven };

// One independent part: `polygonLines[i]` the lines that flip polygon i's
// parity (global line indices, each once), `parity[i]` its parity, `lines`
// the part's lines. Sets chosen[l] = 1 for the lines that take a division.
PartOutcome solvePart(const std::vector<std::vector<int>>& polygonLines, const std::vector<uint8_t>& parity,
                      const std::vector<int>& lines, std::vector<uint8_t>& chosen, double seconds)
{
    const int P = int(polygonLines.size()), L = int(lines.size());
    std::unordered_map<int, int> column;
    column.reserve(size_t(L));
    for (int j = 0; j < L; ++j)
        column[lines[size_t(j)]] = j;
    // Each line's polygons (local indices) in this part.
    std::vector<std::vector<int>> linePolygons(static_cast<size_t>(L));
    int oddSum = 0;
    for (int i = 0; i < P; ++i) {
        oddSum += parity[size_t(i)];
        if (parity[size_t(i)] && polygonLines[size_t(i)].empty())
            return PartOutcome::Infeasible;
        for (int l : polygonLines[size_t(i)])
            linePolygons[size_t(column[l])].push_back(i);
    }
    // Summing every row: when each line is in an even number of rows the
    // left side is even, so an odd total of parities has no solution.
    bool allEven = true, simple = true;
    for (const auto& owners : linePolygons) {
        allEven = allEven && owners.size() % 2 == 0;
        simple = simple && owners.size() <= 2;
    }
    if (allEven && oddSum % 2 == 1)
        return PartOutcome::Infeasible;

    // A first solution where every line joins at most two polygons (a line
    // of one polygon joins it to "outside", whose parity is free): each odd
    // polygon in turn is paired with the nearest other odd polygon, or
    // outside, by a breadth-first search, and the lines of the path between
    // them flip. Near pairs make a start close to the optimum, which lets
    // the branch and bound cut most of its tree.
    std::vector<double> start;
    double startCost = 0.0;
    if (simple) {
        const int outside = P;
        std::vector<std::vector<std::pair<int, int>>> adjacent(static_cast<size_t>(P + 1));  // (node, line)
        for (int j = 0; j < L; ++j) {
            const auto& owners = linePolygons[size_t(j)];
            const int a = owners[0], b = owners.size() == 2 ? owners[1] : outside;
            adjacent[size_t(a)].push_back({b, j});
            adjacent[size_t(b)].push_back({a, j});
        }
        std::vector<uint8_t> odd(parity.begin(), parity.end());
        odd.push_back(0);
        std::vector<double> y(static_cast<size_t>(L), 0.0);
        std::vector<int> queue, parentLine(static_cast<size_t>(P + 1)), parentNode(static_cast<size_t>(P + 1)),
            seenAt(static_cast<size_t>(P + 1), -1);
        for (int from = 0; from < P; ++from) {
            if (!odd[size_t(from)])
                continue;
            queue.assign(1, from);
            seenAt[size_t(from)] = from;
            int found = -1;
            for (size_t k = 0; k < queue.size() && found < 0; ++k)
                for (const auto& [next, j] : adjacent[size_t(queue[k])]) {
                    if (seenAt[size_t(next)] == from)
                        continue;
                    seenAt[size_t(next)] = from;
                    parentLine[size_t(next)] = j;
                    parentNode[size_t(next)] = queue[k];
                    if (next == outside || odd[size_t(next)]) {
                        found = next;
                        break;
                    }
                    queue.push_back(next);
                }
            if (found < 0)
                return PartOutcome::Infeasible;  // a lone odd polygon with no way out
            for (int v = found; v != from; v = parentNode[size_t(v)])
                y[size_t(parentLine[size_t(v)])] = 1.0 - y[size_t(parentLine[size_t(v)])];
            odd[size_t(from)] = 0;
            if (found != outside)
                odd[size_t(found)] = 0;
        }
        start = y;
        for (int i = 0; i < P; ++i) {
            int flipped = 0;
            for (int l : polygonLines[size_t(i)])
                flipped += int(y[size_t(column[l])]);
            start.push_back(double((flipped - parity[size_t(i)]) / 2));  // q of Σ y − 2 q = b
        }
        for (int j = 0; j < L; ++j)
            startCost += y[size_t(j)];
    }

    const int columns = L + P;
    std::vector<double> lower(size_t(columns), 0.0), upper(size_t(columns), 1.0), objective(size_t(columns), 0.0);
    for (int j = 0; j < L; ++j)
        objective[size_t(j)] = 1.0;
    CoinPackedMatrix matrix(false, 0, 0);
    matrix.setDimensions(0, columns);
    std::vector<double> rowBound(static_cast<size_t>(P));
    for (int i = 0; i < P; ++i) {
        CoinPackedVector row;
        for (int l : polygonLines[size_t(i)])
            row.insert(column[l], 1.0);
        row.insert(L + i, -2.0);
        matrix.appendRow(row);
        rowBound[size_t(i)] = double(parity[size_t(i)]);
        upper[size_t(L + i)] = double((int(polygonLines[size_t(i)].size()) - parity[size_t(i)]) / 2);
    }

    OsiClpSolverInterface solver;
    loadIntegerProgram(solver, matrix, lower, upper, objective, rowBound, columns);
    CbcModel model(solver);
    quietWithWallTimeLimit(model, seconds);
    // Zero-half cuts at every node: they are what bounds this program.
    // Gomory cuts at the root close most of the rest of the gap.
    CglZeroHalf zeroHalf;
    model.addCutGenerator(&zeroHalf, 1, "ZeroHalf");
    CglGomory gomory;
    model.addCutGenerator(&gomory, -1, "Gomory");
    if (!start.empty())
        model.setBestSolution(start.data(), columns, startCost, true);
    model.branchAndBound();
    if (model.isProvenInfeasible())
        return PartOutcome::Infeasible;
    if (!model.isProvenOptimal() || model.isSecondsLimitReached() || !model.bestSolution())
        return PartOutcome::NotProven;
    const double* values = model.bestSolution();
    for (int j = 0; j < L; ++j)
        chosen[size_t(lines[size_t(j)])] = std::isfinite(values[j]) && values[j] > 0.5 ? 1 : 0;
    return PartOutcome::Solved;
}

}  // namespace

Result solve(const std::vector<Line>& lines, const std::vector<Polygon>& polygons, double timeLimitSeconds)
{
    const auto started = std::chrono::steady_clock::now();
    Result result;
    result.added.assign(lines.size(), 0);
    const int lineCount = int(lines.size());
    auto valid = [&](int32_t l) { return l >= 0 && l < lineCount; };

    // The program's size as the whole program has it, for the log.
    for (const Line& line : lines)
        result.lineVariableCount += line.fixed ? 0 : 1;
    const std::vector<int> constrained = constrainedPolygons(lines, polygons);
    if (constrained.empty()) {
        result.status = Status::NothingToDo;
        return result;
    }
    result.constraintCount = int(constrained.size());
    result.variableCount = result.lineVariableCount + result.constraintCount;

    // Each constrained polygon's parity and the lines that flip it.
    const int M = int(constrained.size());
    std::vector<uint8_t> parity(size_t(M), 0);
    std::vector<std::vector<int>> flipping(static_cast<size_t>(M));
    std::vector<int> refs;
    for (int m = 0; m < M; ++m) {
        int64_t sum = 0;
        refs.clear();
        for (int32_t l : polygons[size_t(constrained[size_t(m)])].lines) {
            if (!valid(l))
                continue;
            sum += lines[size_t(l)].count;
            if (!lines[size_t(l)].fixed && lines[size_t(l)].count < 30)
                refs.push_back(l);
        }
        parity[size_t(m)] = uint8_t(((sum % 2) + 2) % 2);
        std::sort(refs.begin(), refs.end());
        for (size_t a = 0; a < refs.size();) {
            size_t b = a;
            while (b < refs.size() && refs[b] == refs[a])
                ++b;
            if ((b - a) % 2 == 1)
                flipping[size_t(m)].push_back(refs[a]);
            a = b;
        }
    }

    // Independent parts: polygons joined by a line that flips both.
    UnionFind parts(M);
    std::vector<int> firstPolygon(lines.size(), -1);
    for (int m = 0; m < M; ++m)
        for (int l : flipping[size_t(m)]) {
            if (firstPolygon[size_t(l)] < 0)
                firstPolygon[size_t(l)] = m;
            else
                parts.unite(m, firstPolygon[size_t(l)]);
        }
    std::unordered_map<int, std::vector<int>> members;
    std::vector<int> rootOrder;
    for (int m = 0; m < M; ++m) {
        const int r = parts.find(m);
        auto& list = members[r];
        if (list.empty())
            rootOrder.push_back(r);
        list.push_back(m);
    }

    std::vector<uint8_t> chosen(lines.size(), 0), inPart(lines.size(), 0);
    for (int r : rootOrder) {
        const std::vector<int>& group = members[r];
        bool anyOdd = false;
        for (int m : group)
            anyOdd = anyOdd || parity[size_t(m)];
        if (!anyOdd)
            continue;  // all even: nothing to add here
        std::vector<std::vector<int>> partLines;
        std::vector<uint8_t> partParity;
        std::vector<int> partColumns;
        for (int m : group) {
            partLines.push_back(flipping[size_t(m)]);
            partParity.push_back(parity[size_t(m)]);
            for (int l : flipping[size_t(m)])
                if (!inPart[size_t(l)]) {
                    inPart[size_t(l)] = 1;
                    partColumns.push_back(l);
                }
        }
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const PartOutcome outcome =
            solvePart(partLines, partParity, partColumns, chosen, std::max(0.01, timeLimitSeconds - spent));
        if (outcome != PartOutcome::Solved) {
            result.status = Status::NotOptimal;
            return result;
        }
    }
    for (int l = 0; l < lineCount; ++l)
        result.added[size_t(l)] = chosen[size_t(l)];
    result.status = Status::Optimal;
    return result;
}

}  // namespace LcPatchQuadProgram
