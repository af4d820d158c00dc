/*
 * Builds quad patches from side points and pattern blocks and checks that each is a disk whose
 * boundary matches the sides. Most tests run the side equations forwards: lengthsFor and blockFor
 * start from chosen variables, so the lengths are sure to fit, and circleSides turns these into
 * points. generatePatchFromPattern then uses the block as given when its last argument is false,
 * or solves for one from the sides and writes it back when it is true. checkPatch holds the
 * conditions shared by the tests.
 */
#include "sketch/Patch.h"

#include "support/MatrixMeshChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

namespace
{

using V = std::vector<int32_t>;

// Sides along a circle of radius 1 (or a flat square-ish loop), each side
// holding lengths[j] + 1 points, consecutive sides sharing their corners.
std::vector<LcPatchSide> circleSides(const V& lengths, float z = 0.0f)
{
    // The angle step depends on the sum of all lengths, so it is needed before the first point is
    // placed.
    int total = 0;
    for (int l : lengths)
        total += l;
    std::vector<LcPatchSide> sides;
    int at = 0;
    for (int l : lengths)
    {
        LcPatchSide side;
        // The end point is included, so a corner is stored twice, as the last point of one side
        // and the first of the next. A length of 0 gives a side of one point, which the rejection
        // test uses.
        for (int i = 0; i <= l; ++i)
        {
            // The lower bound of 1 avoids dividing by zero when all lengths are 0.
            const double a = 2.0 * M_PI * double(at + i) / double(std::max(total, 1));
            side.points.emplace_back(float(std::cos(a)), float(std::sin(a)), z);
        }
        at += l;
        sides.push_back(side);
    }
    return sides;
}

meshcheck::Topology topologyOf(const Patch& patch)
{
    std::vector<std::vector<long>> faces;
    for (const LcPatchQuad& q : patch.outputQuads)
        faces.push_back({q.vertices[0], q.vertices[1], q.vertices[2], q.vertices[3]});
    return meshcheck::analyse(faces, long(patch.outputVertices.size()));
}

// Polygon side lengths that make the given pattern variables fit at the
// variant: r = c + A t, then placed on the polygon's sides.
V lengthsFor(int n, int patternId, int variant, const V& t)
{
    const auto& eq = patchpattern::sideEquations(n, patternId);
    V lengths(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k)
    {
        int r = eq.c[size_t(k)];
        for (size_t j = 0; j < t.size(); ++j)
            r += eq.A[size_t(k)][j] * t[j];
        // The equations give r in pattern order, while callers need polygon order. For 4_0 with t
        // = (4, 2) the loop yields r = 3, 5, 3, 5 before the placement.
        lengths[size_t(patchpattern::polygonSideOf(n, variant, k))] = r;
    }
    return lengths;
}

LcPatchPattern blockFor(int n, int patternId, int variant, const V& t)
{
    LcPatchPattern p;
    p.numSides = n;
    p.variant = variant;
    p.sideLengths = lengthsFor(n, patternId, variant, t);
    // Both lists get their full size and -1 first, so that entries for which the pattern has no
    // variable stay unset after assignVariables.
    p.padding.assign(size_t(n), -1);
    p.sideParams.assign(size_t(n), -1);
    p.isValid = patchpattern::assignVariables(p, patternId, t);
    return p;
}

// Checks every property a built patch must have for its sides.
void checkPatch(const Patch& patch, const std::vector<LcPatchSide>& sides)
{
    // A failing ASSERT in this helper leaves only the helper; the calling test carries on.
    const meshcheck::Topology topo = topologyOf(patch);
    EXPECT_TRUE(meshcheck::isDisk(topo)) << "euler " << topo.euler() << " loops " << topo.boundaryLoops;
    size_t boundaryPoints = 0;
    std::vector<int> perSide(sides.size(), 0);
    for (const LcPatchSide& s : sides)
        boundaryPoints += s.points.size() - 1;
    size_t boundaryVertices = 0;
    for (const LcPatchVertex& v : patch.outputVertices)
    {
        ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z));
        if (!v.boundaryFlag)
        {
            EXPECT_FALSE(v.fixedFlag);
            EXPECT_EQ(v.sideIndex, -1);
            EXPECT_EQ(v.sidePosition, -1);
            continue;
        }
        ++boundaryVertices;
        EXPECT_TRUE(v.fixedFlag);
        ASSERT_GE(v.sideIndex, 0);
        ASSERT_LT(size_t(v.sideIndex), sides.size());
        ASSERT_GE(v.sidePosition, 0);
        // A corner belongs to the side that starts there, so the last point of a side is not a
        // legal position, hence the + 1.
        ASSERT_LT(size_t(v.sidePosition) + 1, sides[size_t(v.sideIndex)].points.size());
        // Exact equality is intended: boundary vertices must keep the given points, and only
        // interior ones are placed by averaging.
        EXPECT_EQ(v.position, sides[size_t(v.sideIndex)].points[size_t(v.sidePosition)]);
        ++perSide[size_t(v.sideIndex)];
    }
    EXPECT_EQ(boundaryVertices, boundaryPoints);
    // Each side carries exactly its own number of edges.
    for (size_t j = 0; j < sides.size(); ++j)
        EXPECT_EQ(perSide[j], int(sides[j].points.size()) - 1) << "side " << j;
    for (const LcPatchQuad& q : patch.outputQuads)
        for (int c : q.vertices)
            EXPECT_GE(c, 0) << "every face is a quad";
    // The pattern's corners land on the polygon's corners: this is what
    // ties the side equations to the layouts, edge loops and padding.
    int corners = 0;
    for (auto vh : patch.vertices())
    {
        const auto& d = patch.data(vh);
        // Vertices that are not corners carry the tag -1. A tag of 2 must sit on the first point
        // of side 2, and the count below makes sure that no corner is lost or doubled.
        if (d.cornerTag == -1)
            continue;
        ++corners;
        EXPECT_EQ(d.sideIndex, d.cornerTag) << "corner " << d.cornerTag;
        EXPECT_EQ(d.sidePosition, 0) << "corner " << d.cornerTag;
    }
    EXPECT_EQ(corners, int(sides.size()));
}

// Edge neighbours of every output vertex.
std::vector<std::set<int>> neighbours(const Patch& patch)
{
    // Sets are used because an interior edge is met from both of its quads; a neighbour listed
    // twice would pull the mean towards it.
    std::vector<std::set<int>> around(patch.outputVertices.size());
    for (const LcPatchQuad& q : patch.outputQuads)
        for (int i = 0; i < 4; ++i)
        {
            around[size_t(q.vertices[i])].insert(q.vertices[(i + 1) % 4]);
            around[size_t(q.vertices[(i + 1) % 4])].insert(q.vertices[i]);
        }
    return around;
}

// Cyclic equality of a quad with the reverse of another.
bool reversedQuad(const LcPatchQuad& a, const LcPatchQuad& b)
{
    for (int shift = 0; shift < 4; ++shift)
    {
        bool same = true;
        // Vertices of a are read forwards and those of b backwards from shift. For a = 5 6 7 8 and
        // b = 8 7 6 5 the match comes at shift 3. The + 8 keeps the index from going negative, as
        // shift - i can be -3.
        for (int i = 0; i < 4; ++i)
            same = same && a.vertices[i] == b.vertices[(shift - i + 8) % 4];
        if (same)
            return true;
    }
    return false;
}

} // namespace

TEST(Patch, AllPatternsWithRandomParametersBuildMatchingDisks)
{
    std::mt19937 rng(77);
    for (int n = 2; n <= 6; ++n)
        for (int k = 0; k < patchpattern::patternCount(n); ++k)
            for (int trial = 0; trial < 6; ++trial)
            {
                // Each row of A has one entry per variable, so the first row's size is the length
                // t must have.
                const int m = int(patchpattern::sideEquations(n, k).A[0].size());
                V t(static_cast<size_t>(m), 0);
                // Trial 0 leaves all variables at zero, which tests the smallest patch of each
                // pattern; later trials use values from 0 to 3.
                if (trial > 0)
                    for (auto& x : t)
                        x = int(rng() % 4);
                // Variants below n are the rotations, and those from n to 2n - 1 are the same
                // rotations mirrored.
                const int variant = int(rng() % unsigned(2 * n));
                LcPatchPattern p = blockFor(n, k, variant, t);
                ASSERT_TRUE(p.isValid);
                SCOPED_TRACE(std::to_string(n) + "_" + std::to_string(k) + " variant " + std::to_string(variant) +
                             " t " + ::testing::PrintToString(t));
                const auto sides = circleSides(p.sideLengths);
                Patch patch;
                ASSERT_TRUE(generatePatchFromPattern(patch, sides, p, false));
                EXPECT_EQ(patch.numSides, n);
                checkPatch(patch, sides);

                // Interior vertices sit on the mean of their neighbours
                // (unit weights); with all neighbours fixed that is the mean
                // of fixed points.
                const auto around = neighbours(patch);
                for (size_t v = 0; v < around.size(); ++v)
                {
                    if (patch.outputVertices[v].fixedFlag)
                        continue;
                    Point3 mean;
                    for (int u : around[v])
                        mean += patch.outputVertices[size_t(u)].position;
                    mean /= float(around[v].size());
                    const Point3 d = mean - patch.outputVertices[v].position;
                    EXPECT_LT(std::abs(d.x) + std::abs(d.y) + std::abs(d.z), 1e-4f);
                }

                // The same block builds the same patch again.
                Patch again;
                LcPatchPattern same = p;
                ASSERT_TRUE(generatePatchFromPattern(again, sides, same, false));
                // The sizes must agree before the loops below index both patches with the same
                // counter.
                ASSERT_EQ(again.outputVertices.size(), patch.outputVertices.size());
                ASSERT_EQ(again.outputQuads.size(), patch.outputQuads.size());
                for (size_t i = 0; i < patch.outputVertices.size(); ++i)
                    EXPECT_EQ(again.outputVertices[i].position, patch.outputVertices[i].position);
                for (size_t i = 0; i < patch.outputQuads.size(); ++i)
                    for (int c = 0; c < 4; ++c)
                        EXPECT_EQ(again.outputQuads[i].vertices[c], patch.outputQuads[i].vertices[c]);
            }
}

TEST(Patch, MirroredVariantsReverseEveryQuad)
{
    std::mt19937 rng(5);
    for (int n = 2; n <= 6; ++n)
        for (int k = 0; k < patchpattern::patternCount(n); ++k)
        {
            const int m = int(patchpattern::sideEquations(n, k).A[0].size());
            V t(static_cast<size_t>(m), 0);
            for (auto& x : t)
                x = int(rng() % 3);
            const int v = int(rng() % unsigned(n));
            LcPatchPattern plain = blockFor(n, k, v, t);
            // Same variables and rotation, but mirrored. The lengths can land on other polygon
            // sides, so each block gets its own set of side points.
            LcPatchPattern mirrored = blockFor(n, k, v + n, t);
            const auto plainSides = circleSides(plain.sideLengths);
            const auto mirroredSides = circleSides(mirrored.sideLengths);
            Patch a, b;
            ASSERT_TRUE(generatePatchFromPattern(a, plainSides, plain, false));
            ASSERT_TRUE(generatePatchFromPattern(b, mirroredSides, mirrored, false));
            ASSERT_EQ(a.outputQuads.size(), b.outputQuads.size());
            // Comparing by index also requires that both builds number their vertices and list
            // their quads in the same order; only the winding may differ.
            for (size_t q = 0; q < a.outputQuads.size(); ++q)
                EXPECT_TRUE(reversedQuad(a.outputQuads[q], b.outputQuads[q])) << n << "_" << k << " quad " << q;
            checkPatch(b, mirroredSides);
        }
}

TEST(Patch, FourSingleEdgesGiveOneQuadOnTheCorners)
{
    const auto sides = circleSides({1, 1, 1, 1});
    LcPatchPattern p;
    Patch patch;
    ASSERT_TRUE(generatePatchFromPattern(patch, sides, p, true));
    EXPECT_EQ(p.patternId, 0);
    ASSERT_EQ(patch.outputQuads.size(), 1u);
    ASSERT_EQ(patch.outputVertices.size(), 4u);
    // A set drops repeated indices, so a size of 4 proves that the quad uses four different
    // vertices.
    std::set<int> corners(patch.outputQuads[0].vertices, patch.outputQuads[0].vertices + 4);
    EXPECT_EQ(corners.size(), 4u);
    checkPatch(patch, sides);
}

TEST(Patch, RejectedInputLeavesNoPatch)
{
    struct Case
    {
        const char* what;
        std::vector<LcPatchSide> sides;
    };
    std::vector<LcPatchSide> emptySide = circleSides({2, 2});
    // circleSides gives at least one point for a length of 0, so a side with none has to be made
    // by hand.
    emptySide[1].points.clear();
    // Several rows have an even sum, so parity alone cannot reject them: (1, 1) fits no pattern,
    // (4) has too few sides, and (0, 2, 2) has a side without an edge.
    const Case cases[] = {
        {"two sides of one edge", circleSides({1, 1})},
        {"odd boundary", circleSides({1, 1, 1})},
        {"one side", circleSides({4})},
        {"seven sides", circleSides({1, 1, 1, 1, 1, 1, 2})},
        {"side without points", emptySide},
        {"side of one point", circleSides({0, 2, 2})},
        {"no sides", {}},
    };
    for (const Case& c : cases)
    {
        LcPatchPattern p;
        Patch patch;
        EXPECT_FALSE(generatePatchFromPattern(patch, c.sides, p, true)) << c.what;
        // The call was allowed to write the block, so on failure the block must still equal a
        // default one.
        EXPECT_EQ(p, LcPatchPattern()) << c.what;
        EXPECT_EQ(patch.n_vertices(), 0u) << c.what;
    }
    // (1, 3) passes the checks.
    LcPatchPattern p;
    Patch patch;
    EXPECT_TRUE(generatePatchFromPattern(patch, circleSides({1, 3}), p, true));
}

TEST(Patch, RebuildRejectsBlocksThatDoNotDescribeTheSides)
{
    const auto sides = circleSides({3, 5, 3, 5});
    LcPatchPattern good = solvePatchPattern({3, 5, 3, 5});
    ASSERT_TRUE(good.isValid);

    LcPatchPattern empty;
    // This block is valid for its own lengths, but they are not those of the sides passed in.
    LcPatchPattern otherLengths = solvePatchPattern({3, 3, 3, 3});
    LcPatchPattern badVariant = good;
    // Four sides have variants 0 to 7, so 8 is the first value out of range.
    badVariant.variant = 8;
    LcPatchPattern badId = good;
    badId.patternId = 5;
    LcPatchPattern badParams = good;
    // The solved padding here is 4. With 7 the equations give side 1 a length of 1 + 7 = 8 instead
    // of 5.
    badParams.padding[0] = 7;
    for (LcPatchPattern* p : {&empty, &otherLengths, &badVariant, &badId, &badParams})
    {
        Patch patch;
        EXPECT_FALSE(generatePatchFromPattern(patch, sides, *p, false));
    }
    Patch patch;
    // The unchanged block is accepted, which shows that the rejections above come from the edits
    // and not from the sides.
    EXPECT_TRUE(generatePatchFromPattern(patch, sides, good, false));
    checkPatch(patch, sides);
}

TEST(Patch, UnsetBatchCountInsertsNoLoop)
{
    // 2_1 with paramX and paramY unset (-1) and 0 build the same base quad.
    LcPatchPattern unset = blockFor(2, 1, 0, {0, 0, 0, 0});
    unset.paramX = unset.paramY = -1;
    Patch patch;
    // buildTopology is called directly because only the connectivity matters here; no side points
    // are needed.
    ASSERT_TRUE(unset.buildTopology(patch));
    EXPECT_EQ(patch.n_faces(), 1u);
    EXPECT_EQ(patch.n_vertices(), 4u);
}

TEST(Patch, RandomPolygonsGiveFalseOrAValidDisk)
{
    std::mt19937 rng(2024);
    int built = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        const int n = 2 + int(rng() % 5);
        V lengths(static_cast<size_t>(n), 0);
        for (auto& l : lengths)
            l = 1 + int(rng() % 12);
        // Each trial lies in its own plane, and checkPatch compares positions exactly, so z must
        // carry over as well.
        auto sides = circleSides(lengths, float(trial));
        LcPatchPattern p;
        Patch patch;
        // Lengths are not adjusted to an even sum here, so many trials are expected to fail, and a
        // plain false is a correct answer.
        if (!generatePatchFromPattern(patch, sides, p, true))
            continue;
        ++built;
        SCOPED_TRACE(::testing::PrintToString(lengths));
        checkPatch(patch, sides);
    }
    // About half of the 300 trials have an even sum, so the bound asks for most of those to be
    // built.
    EXPECT_GT(built, 100);
}
