#pragma once

#include <cstdint>
#include <vector>

// The small mixed-integer program that makes the division total around
// every polygon even with as few added divisions as possible. Variables:
// x_k, the divisions added to each free line (0 .. 30 − its count), and p_m,
// half the new total around each constrained polygon (0 .. ∞); one equality
// row per polygon: Σ x_k − 2 p_m = −(sum of its lines' counts); Σ x_k is
// minimised. Solved with Cbc over Clp; the solver headers stay in the .cpp.
namespace LcPatchQuadProgram {

struct Line
{
    int32_t count = 0;      // current division count
    bool fixed = false;     // a geometry line: keeps its count, no variable
};

struct Polygon
{
    std::vector<int32_t> lines;  // indices into the line list
};

enum class Status
{
    Optimal,       // `added` holds the divisions to add, one per line
    NothingToDo,   // no polygon has a free line: no program was built
    NotOptimal     // infeasible, or not proven optimal within the time limit
};

struct Result
{
    Status status = Status::NotOptimal;
    std::vector<int32_t> added;  // one per line; 0 for fixed lines
    int variableCount = 0;       // x and p variables
    int lineVariableCount = 0;
    int constraintCount = 0;
};

// Lines with a count outside 1..30 are taken as they are; indices outside
// the line list are ignored. The solve stops after timeLimitSeconds and then
// reports NotOptimal. It solves the program in the reduced form described in
// the .cpp (binary additions, independent parts, each an exact matching or
// a Cbc model), which has the same optimum as the whole program.
Result solve(const std::vector<Line>& lines, const std::vector<Polygon>& polygons,
             double timeLimitSeconds = 5.0);

// The whole program as written above, handed to Cbc as one model without
// reductions: slow on large networks, kept as the reference the reduced
// solve is checked and measured against.
Result solveWholeProgram(const std::vector<Line>& lines, const std::vector<Polygon>& polygons,
                         double timeLimitSeconds = 5.0);

}  // namespace LcPatchQuadProgram
