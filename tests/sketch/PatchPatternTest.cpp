/*
 * Runs the pattern solver on lists of side lengths and checks its answers against the side
 * equations, where each pattern side has c + A t edges. A solved block goes through patternSides,
 * which puts its variables back into the equations, and the result must equal rotatedCounts of the
 * input for the block's variant. Further tests check the equation table, fixed solutions, inputs
 * with no solution and the programs for single patterns.
 */
#include "sketch/LcPatchPattern.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using V = std::vector<int32_t>;

// c + A t for the block's pattern, in pattern side order.
V patternSides(const LcPatchPattern& p)
{
    const auto& eq = patchpattern::sideEquations(p.numSides, p.patternId);
    const V t = patchpattern::variablesOf(p);
    V sides;
    for (size_t i = 0; i < eq.c.size(); ++i)
    {
        int32_t s = eq.c[i];
        for (size_t j = 0; j < t.size(); ++j)
            s += eq.A[i][j] * t[j];
        sides.push_back(s);
    }
    return sides;
}

} // namespace

TEST(PatchPattern, EdgeTableHasTwentyPatternsWithPaddingColumns)
{
    int total = 0;
    for (int n = 2; n <= 6; ++n)
        for (int k = 0; k < patchpattern::patternCount(n); ++k)
        {
            const auto& eq = patchpattern::sideEquations(n, k);
            ASSERT_EQ(eq.c.size(), size_t(n)) << n << "_" << k;
            ASSERT_EQ(eq.A.size(), size_t(n));
            // Padding side j adds one edge to both its neighbours. In a four-sided pattern sides 0
            // and 2 share the neighbours 1 and 3, so their columns would be equal, and 4_0 keeps
            // just two.
            const size_t paddings = (n == 4 && k == 0) ? 2 : size_t(n);
            for (size_t j = 0; j < paddings; ++j)
                for (int i = 0; i < n; ++i)
                {
                    // For n = 5 and j = 0 the neighbours are rows 1 and 4. For n = 2 both formulas
                    // give the same row, so that row counts twice.
                    const bool neighbour = i == (int(j) + 1) % n || i == (int(j) + n - 1) % n;
                    const int expected = neighbour ? (n == 2 ? 2 : 1) : 0;
                    EXPECT_EQ(eq.A[size_t(i)][j], expected) << n << "_" << k << " row " << i << " col " << j;
                }
            ++total;
        }
    EXPECT_EQ(total, 20);
    EXPECT_TRUE(patchpattern::sideEquations(7, 0).c.empty());
    // 3_3 shares 3_1's matrix.
    EXPECT_EQ(patchpattern::sideEquations(3, 3).A, patchpattern::sideEquations(3, 1).A);
}

TEST(PatchPattern, SelectionCases)
{
    struct Case
    {
        V lengths;
        int patternId;
        int variant;
        V padding;
        V sideParams;
        int x, y;
    };
    // The first row traces as c = 1 on all sides: padding 4 on side 0 makes sides 1 and 3 equal 1
    // + 4 = 5, padding 2 on side 1 makes sides 0 and 2 equal 3. A -1 stands for a variable the
    // pattern does not have, 0 for one solved to zero.
    const Case cases[] = {
        {{3, 5, 3, 5}, 0, 0, {4, 2, -1, -1}, {-1, -1, -1, -1}, -1, -1},
        {{3, 1}, 0, 0, {0, 0}, {-1, -1}, -1, 0},
        {{1, 3}, 0, 1, {0, 0}, {-1, -1}, -1, 0},
        {{2, 2}, 1, 0, {0, 0}, {-1, -1}, 0, 0},
        {{2, 1, 1}, 0, 0, {0, 0, 0}, {-1, -1, -1}, -1, -1},
        {{6, 2, 2}, 1, 0, {1, 0, 0}, {-1, 0, 0}, 1, -1},
        {{2, 2, 2, 2, 2}, 0, 0, {0, 0, 1, 1, 0}, {-1, -1, -1, -1, -1}, -1, -1},
        {{3, 5, 3, 7}, 2, 3, {1, 2, 1, 2}, {-1, -1, -1, -1}, 0, 0},
        {{1, 1, 2, 6}, 4, 4, {0, 0, 0, 0}, {-1, 0, -1, -1}, 1, 0},
        {{1, 1, 1, 2, 3}, 1, 5, {0, 0, 0, 0, 0}, {-1, -1, -1, -1, 0}, 1, -1},
        {{1, 1, 1, 1, 1, 1}, 0, 0, {0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1}, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.lengths));
        const LcPatchPattern p = solvePatchPattern(c.lengths);
        ASSERT_TRUE(p.isValid);
        EXPECT_EQ(p.numSides, int(c.lengths.size()));
        EXPECT_EQ(p.sideLengths, c.lengths);
        EXPECT_EQ(p.patternId, c.patternId);
        EXPECT_EQ(p.variant, c.variant);
        EXPECT_EQ(p.padding, c.padding);
        EXPECT_EQ(p.sideParams, c.sideParams);
        EXPECT_EQ(p.paramX, c.x);
        EXPECT_EQ(p.paramY, c.y);
        EXPECT_EQ(p.paramZ, -1);
        EXPECT_EQ(p.paramW, -1);
    }
}

TEST(PatchPattern, NothingFitsGivesTheEmptyBlock)
{
    // A quad mesh of a disk has an even number of boundary edges, which rules out (1, 1, 1). The
    // seven-sided list sums to 8, so its number of sides is what fails, and (-2, 4) and the zeros
    // have even sums but lengths below 1.
    for (const V& lengths : {V{1, 1, 1}, V{1, 1}, V{}, V{4}, V{1, 1, 1, 1, 1, 1, 2}, V{-2, 4}, V{0, 0, 0, 0}})
    {
        const LcPatchPattern p = solvePatchPattern(lengths);
        EXPECT_EQ(p, LcPatchPattern()) << ::testing::PrintToString(lengths);
    }
}

TEST(PatchPattern, EverySuccessReproducesTheRotatedCounts)
{
    std::mt19937 rng(1234);
    int successes = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        const int n = 2 + int(rng() % 5);
        V lengths(static_cast<size_t>(n), 0);
        int sum = 0;
        for (auto& l : lengths)
            sum += (l = 1 + int(rng() % 9));
        // An odd sum has no solution, so one more edge on the first side keeps the trial useful.
        if (sum % 2)
            ++lengths[0];
        const LcPatchPattern p = solvePatchPattern(lengths);
        if (!p.isValid)
            continue;
        ++successes;
        // The equations count in pattern order and lengths is in polygon order, so the lengths are
        // rotated by the variant before comparing.
        EXPECT_EQ(patternSides(p), patchpattern::rotatedCounts(lengths, p.variant))
            << ::testing::PrintToString(lengths);
    }
    // Failed trials are skipped above, so without this bound a solver that rejects everything
    // would pass.
    EXPECT_GT(successes, 300);

    // The per-pattern programs too, including those reached only by stepping.
    for (int n = 2; n <= 6; ++n)
        for (int k = 0; k < patchpattern::patternCount(n); ++k)
            for (int v = 0; v < 2 * n; ++v)
            {
                V lengths(size_t(n), 4);
                lengths[0] = 8;
                lengths[size_t(n - 1)] = 6;
                LcPatchPattern p;
                // The program receives counts already rotated, and patternSides needs numSides to
                // find the equations, so both fields are filled in here.
                p.numSides = n;
                p.variant = v;
                const V r = patchpattern::rotatedCounts(lengths, v);
                if (solvePatternById(n, k, r, p))
                    EXPECT_EQ(patternSides(p), r) << n << "_" << k << " variant " << v;
                else
                    EXPECT_EQ(p.patternId, -1) << "a failed program wrote the block";
            }
}

TEST(PatchPattern, CentredVariableStaysNearTheMiddleOfItsRange)
{
    // 2_1 on (7, 7): 2 t1 + t2 + t3 = 5, so t2 (paramX) ranges over 0..5 on
    // the side equations alone; maximising the paddings alone would pick 0.
    LcPatchPattern p;
    p.numSides = 2;
    ASSERT_TRUE(solvePattern2_1({7, 7}, p));
    // The value 1 still allows the largest padding: t1 = 2, t2 = 1, t3 = 0 gives 4 + 1 + 0 = 5.
    EXPECT_GE(p.paramX, 1);
    EXPECT_LE(p.paramX, 3);
}

TEST(PatchPattern, FirstPatternHelpersSetVariant)
{
    LcPatchPattern p;
    ASSERT_TRUE(solveFirstPattern4({5, 3, 5, 3}, p));
    EXPECT_EQ(p.numSides, 4);
    EXPECT_EQ(p.variant, 0);
    EXPECT_EQ(p.patternId, 0);
    // Padding 2 on side 0 gives sides 1 and 3 the length 1 + 2 = 3, and padding 4 on side 1 gives
    // the others 5.
    EXPECT_EQ(p.padding, (V{2, 4, -1, -1}));
    LcPatchPattern q;
    EXPECT_FALSE(solveFirstPattern3({1, 1, 1}, q));
    EXPECT_FALSE(solveFirstPattern5({1, 1}, q));
}
