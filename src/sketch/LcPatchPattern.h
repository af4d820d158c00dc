#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class Patch;

// The pattern block of one polygon: which of the 20 quad-patch patterns
// fills it, how the pattern sits on the polygon (variant) and the pattern's
// integer parameters. padding, sideParams and the scalar parameters are in
// the pattern's own side numbering, sideLengths in the polygon's.
struct LcPatchPattern
{
    int32_t patternId = -1;
    std::vector<int32_t> sideLengths;
    int32_t numSides = 0;
    int32_t variant = 0;
    std::vector<int32_t> padding;
    std::vector<int32_t> sideParams;
    int32_t paramX = -1;
    int32_t paramY = -1;
    int32_t paramZ = -1;
    int32_t paramW = -1;
    bool isValid = false;

    // The topology stage for this block's pattern (base layout, edge loops,
    // padding, corner relabelling, mirroring). False when the block does not
    // name a pattern.
    bool buildTopology(Patch& patch) const;

    bool operator==(const LcPatchPattern& o) const;
    bool operator!=(const LcPatchPattern& o) const { return !(*this == o); }
};

namespace patchpattern
{

// Number of patterns for n sides (0 outside 2..6).
int patternCount(int n);

// Polygon side carrying pattern side k for a variant (mirrored when
// variant >= n).
int polygonSideOf(int n, int variant, int k);

// Edge counts as the pattern sees them for a variant.
std::vector<int32_t> rotatedCounts(const std::vector<int32_t>& sideLengths, int variant);

// The side equations of a pattern: r = c + A t. Empty for an unknown pattern.
struct SideEquations
{
    std::vector<int> c;
    std::vector<std::vector<int>> A;  // n rows, m columns
};
const SideEquations& sideEquations(int n, int patternId);

// How a pattern's program runs, for peers that solve the same programs with
// another solver: shape 0 single solve, 1 balanced, 2 centred; extra rows
// (a, b) mean ta - tb <= 0; centred is the centred column (-1 none).
struct ProgramInfo
{
    int shape = 0;
    std::vector<std::pair<int, int>> extraRows;
    int centred = -1;
};
const ProgramInfo* programInfo(int n, int patternId);

// The pattern's variables t0..t(m-1) read back from a block (unset counts as
// 0), in the order of the columns of A.
std::vector<int32_t> variablesOf(const LcPatchPattern& pattern);

// Writes patternId and the variables t0..t(m-1) of pattern (numSides,
// patternId) into the block, as a successful program would; false for an
// unknown pattern or a wrong count.
bool assignVariables(LcPatchPattern& pattern, int patternId, const std::vector<int32_t>& t);

} // namespace patchpattern

// Chooses the first pattern and variant whose program finds parameters for
// the edge counts; the empty block when nothing fits.
LcPatchPattern solvePatchPattern(const std::vector<int32_t>& sideLengths);

// One program per pattern, on rotated edge counts r. On success writes
// patternId and the pattern's variables into the block; on failure writes
// nothing.
bool solvePattern2_0(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern2_1(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern3_0(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern3_1(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern3_2(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern3_3(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern4_0(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern4_1(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern4_2(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern4_3(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern4_4(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern5_0(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern5_1(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern5_2(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern5_3(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern5_4(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern6_0(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern6_1(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern6_2(const std::vector<int32_t>& r, LcPatchPattern& pattern);
bool solvePattern6_3(const std::vector<int32_t>& r, LcPatchPattern& pattern);

// Any pattern by number of sides and id (the program table); false for an
// unknown pattern.
bool solvePatternById(int n, int patternId, const std::vector<int32_t>& r, LcPatchPattern& pattern);

// Pattern 0 of 3, 4 or 5 sides over all variants; sets numSides and variant.
bool solveFirstPattern3(const std::vector<int32_t>& sideLengths, LcPatchPattern& pattern);
bool solveFirstPattern4(const std::vector<int32_t>& sideLengths, LcPatchPattern& pattern);
bool solveFirstPattern5(const std::vector<int32_t>& sideLengths, LcPatchPattern& pattern);
