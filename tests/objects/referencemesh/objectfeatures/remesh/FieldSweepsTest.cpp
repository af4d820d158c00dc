// The level sweeps on hand-made levels (weights, constraints, fixed codes,
// degenerate values), the link codes, and real meshes: the smoothness falls,
// and the result is the same on any thread count.
#include "FieldFixtures.h"

#include "objects/referencemesh/objectfeatures/remesh/FieldSweeps.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace remeshtest;

namespace
{

const Vector3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);

const auto kOrient4 = [](const Vector3f& a, const Vector3f& b, const Vector3f& c,
                         const Vector3f& d) { return align_orientation_extrinsic_4(a, b, c, d); };
const auto kRotate90 = [](const Vector3f& q, const Vector3f& n, int k) { return rotate90(q, n, k); };
const auto kPosition4 = [](const Vector3f& a, const Vector3f& b, const Vector3f& c,
                           const Vector3f& d, const Vector3f& e, const Vector3f& f,
                           const Vector3f& g, const Vector3f& h, float s, float i) {
    return align_position_extrinsic_4(a, b, c, d, e, f, g, h, s, i);
};
const auto kRound4 = [](const Vector3f& o, const Vector3f& q, const Vector3f& n,
                        const Vector3f& p, float s, float i) {
    return position_round_4(o, q, n, p, s, i);
};
const auto kIgnore = [](uint32_t) {};

Vector3f unitAt(float degrees)
{
    const float a = degrees * float(M_PI) / 180.0f;
    return Vector3f(std::cos(a), std::sin(a), 0);
}

// Vertex 0 in the plane z = 0 linked to three neighbours with the given
// weights; the neighbours have no links of their own.
HandLevel star(const std::vector<float>& weights)
{
    HandLevel l;
    l.v = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(-1, 0, 0)};
    l.n = {Z, Z, Z, Z};
    l.q = {unitAt(40), unitAt(10), unitAt(100), unitAt(-80)};
    l.o = {Vector3f(0.3f, 0.2f, 0), Vector3f(1.1f, 0.1f, 0), Vector3f(0.1f, 1.2f, 0),
           Vector3f(-0.9f, -0.1f, 0)};
    l.links = {{{1, weights[0]}, {2, weights[1]}, {3, weights[2]}}, {}, {}, {}};
    return l;
}

void sweepBoth(MultiResolutionHierarchy& h)
{
    optimize_orientations_level(h, 0, kOrient4, kRotate90, kIgnore);
    optimize_positions_level(h, 0, kPosition4, kRound4, kIgnore);
}

TEST(FieldSweeps, VerticesWithoutWeightKeepTheirValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> weights;
        bool constrained;
        bool fixedCodes;
    };
    const Case cases[] = {
        {"all zero", {0, 0, 0}, false, false},
        {"all zero, constrained", {0, 0, 0}, true, false},
        {"all zero, fixed codes", {0, 0, 0}, false, true},
        {"negative zero", {-0.0f, 0, -0.0f}, true, false},
        {"NaN weight", {1, nan, 1}, false, false},
    };
    for (const Case& c : cases)
    {
        auto h = handHierarchy({star(c.weights)});
        if (c.constrained)
        {
            h->orientation_weights[0][0] = h->position_weights[0][0] = 1.0f;
            h->orientation_constraints[0].col(0) = Y;
            h->position_constraints[0].col(0) = Vector3f(0.5f, 0.5f, 0);
        }
        h->frozen_orientations = h->frozen_positions = c.fixedCodes;
        const Eigen::MatrixXf Q = h->orientation_field[0], O = h->position_field[0];
        sweepBoth(*h);
        EXPECT_TRUE(sameBits(h->orientation_field[0], Q)) << c.name;
        EXPECT_TRUE(sameBits(h->position_field[0], O)) << c.name;
    }
}

TEST(FieldSweeps, OrientationRulesWithWeightsAndConstraint)
{
    // One neighbour at 10 degrees: the running value becomes the copy of it
    // nearest to 40 degrees, i.e. 10 degrees itself.
    auto h = handHierarchy({star({1, 0, 0})});
    optimize_orientations_level(*h, 0, kOrient4, kRotate90, kIgnore);
    EXPECT_TRUE(h->orientation_field[0].col(0).isApprox(unitAt(10), 1e-5f));

    // Constraint weight 1 at 100 degrees: the copy of the constraint nearest
    // to the averaged 10 degrees, that is 10 degrees, whatever the average.
    h = handHierarchy({star({1, 0, 0})});
    h->orientation_weights[0][0] = 1.0f;
    h->orientation_constraints[0].col(0) = unitAt(190);
    h->orientation_field[0].col(1) = unitAt(25);
    optimize_orientations_level(*h, 0, kOrient4, kRotate90, kIgnore);
    EXPECT_TRUE(h->orientation_field[0].col(0).isApprox(unitAt(10), 1e-5f))
        << h->orientation_field[0].col(0).transpose();

    // Fixed codes all 0: the normalised, projected weighted sum of the
    // neighbours' stored orientations, not their symmetric copies.
    h = handHierarchy({star({1, 2, 0.5f})});
    for (const HandLevel& l : {star({1, 2, 0.5f})})
    {
        h->frozen_orientations = true;
        h->orientation_weights[0][0] = 1.0f;  // plays no part
        h->orientation_constraints[0].col(0) = X;
        h->normals[0].col(0) = Vector3f(0, 0.6f, 0.8f);
        optimize_orientations_level(*h, 0, kOrient4, kRotate90, kIgnore);
        const Vector3f n = h->normals[0].col(0);
        Vector3f expected = 1.0f * l.q[1] + 2.0f * l.q[2] + 0.5f * l.q[3];
        expected -= n * n.dot(expected);
        expected.normalize();
        EXPECT_TRUE(h->orientation_field[0].col(0).isApprox(expected, 1e-5f));
    }

    // Fixed codes with quarter turns: a neighbour's turn (code 1) and the
    // vertex's own turn back (code 0) cancel.
    h = handHierarchy({star({1, 0, 0})});
    h->frozen_orientations = true;
    Link& link = *h->adjacency[0].begin(0);
    link.frozen_vars[0] = 1;
    link.frozen_vars[1] = 2;  // turns of 10 degrees by 180 = 190, back 90 = 100
    optimize_orientations_level(*h, 0, kOrient4, kRotate90, kIgnore);
    EXPECT_TRUE(h->orientation_field[0].col(0).isApprox(unitAt(100), 1e-5f));
}

TEST(FieldSweeps, PositionRulesWithConstraintAndFixedCodes)
{
    // Constraint weight 1: the origin handed to the rounding is the
    // constrained position, except along the orientation constraint
    // direction, where it keeps the averaged value.
    auto h = handHierarchy({star({1, 0, 0})});
    h->position_weights[0][0] = 1.0f;
    h->position_constraints[0].col(0) = Vector3f(0.4f, -0.3f, 0);
    h->orientation_constraints[0].col(0) = X;
    Vector3f rounded(0, 0, 0), kernelB(0, 0, 0);
    {
        const Vector3f vi = h->vertices[0].col(0), ni = Z;
        const Vector3f qi = h->orientation_field[0].col(0), oi = h->position_field[0].col(0);
        kernelB = align_position_extrinsic_4(vi, ni, qi, oi, h->vertices[0].col(1), Z,
                                             h->orientation_field[0].col(1),
                                             h->position_field[0].col(1), 1, 1)
                      .second;
    }
    const auto recordRound = [&](const Vector3f& o, const Vector3f& q, const Vector3f& n,
                                 const Vector3f& p, float s, float i) {
        rounded = o;
        return position_round_4(o, q, n, p, s, i);
    };
    optimize_positions_level(*h, 0, kPosition4, recordRound, kIgnore);
    EXPECT_TRUE(rounded.isApprox(Vector3f(kernelB.x(), -0.3f, 0), 1e-5f))
        << rounded.transpose() << " / " << kernelB.transpose();
    // The stored origin is a lattice point within one cell of the vertex.
    const Vector3f stored = h->position_field[0].col(0), q = h->orientation_field[0].col(0);
    const Vector3f d = stored - rounded;
    EXPECT_NEAR(d.dot(q) - std::round(d.dot(q)), 0.0f, 1e-5f);
    EXPECT_LE(std::abs(stored.dot(q)), 0.5f + 1e-5f);

    // Fixed codes: o_i = o_j + s (k1 . e_j - k0 . e_i), averaged by weight,
    // not rounded; zero codes average the neighbours' origins.
    h = handHierarchy({star({1, 3, 0})}, {}, 0.5f);
    h->frozen_positions = true;
    Link* links = h->adjacency[0].begin(0);
    links[0].frozen_vars[1] = code_with_offset(2, Vector2i(1, 0));  // turns kept apart
    links[1].frozen_vars[0] = code_with_offset(0, Vector2i(0, -2));
    optimize_positions_level(*h, 0, kPosition4, kRound4, kIgnore);
    const HandLevel l = star({1, 3, 0});
    const Vector3f e1 = l.q[1], t1 = Z.cross(l.q[1]), ti = Z.cross(l.q[0]);
    const Vector3f p1 = l.o[1] + 0.5f * e1;
    const Vector3f p2 = l.o[2] + 0.5f * (2.0f * ti);
    EXPECT_TRUE(h->position_field[0].col(0).isApprox((p1 + 3.0f * p2) / 4.0f, 1e-5f))
        << h->position_field[0].col(0).transpose();
    (void)t1;
}

TEST(FieldSweeps, DegenerateValuesStayFinite)
{
    // A zero orientation keeps the vertex's origin and its neighbours skip
    // it; zero normals and zero orientations never give NaN.
    HandLevel l = star({1, 1, 1});
    l.links = {{{1, 1}, {2, 1}, {3, 1}}, {{0, 1}, {2, 1}}, {{0, 1}, {1, 1}}, {{0, 1}}};
    l.q[2] = Vector3f::Zero();
    l.n[3] = Vector3f::Zero();
    auto h = handHierarchy({l});
    const Eigen::MatrixXf O = h->position_field[0];
    optimize_positions_level(*h, 0, kPosition4, kRound4, kIgnore);
    EXPECT_EQ(Vector3f(h->position_field[0].col(2)), Vector3f(O.col(2)));
    // Vertex 3's only link leads to vertex 0; vertex 1 skips vertex 2 and
    // follows vertex 0 alone.
    EXPECT_NE(Vector3f(h->position_field[0].col(1)), Vector3f(O.col(1)));
    for (int sweep = 0; sweep < 3; ++sweep)
        sweepBoth(*h);
    EXPECT_TRUE(h->orientation_field[0].allFinite());
    EXPECT_TRUE(h->position_field[0].allFinite());

    h = handHierarchy({l});
    h->frozen_orientations = h->frozen_positions = true;
    for (int sweep = 0; sweep < 3; ++sweep)
        sweepBoth(*h);
    EXPECT_TRUE(h->orientation_field[0].allFinite());
    EXPECT_TRUE(h->position_field[0].allFinite());

    // A level whose arrays do not fit is refused, not read out of range.
    h = handHierarchy({l});
    h->orientation_field[0].resize(3, 2);
    EXPECT_THROW(optimize_orientations_level(*h, 0, kOrient4, kRotate90, kIgnore),
                 std::runtime_error);
    EXPECT_THROW(optimize_orientations_level(*h, 1, kOrient4, kRotate90, kIgnore),
                 std::runtime_error);
}

TEST(FieldSweeps, ProgressPerPhaseEvenWhenEmpty)
{
    HandLevel l = star({1, 1, 1});
    l.phases = {{0}, {}, {1, 2, 3}};
    auto h = handHierarchy({l});
    std::vector<uint32_t> counts;
    const auto record = [&](uint32_t n) { counts.push_back(n); };
    optimize_orientations_level(*h, 0, kOrient4, kRotate90, record);
    optimize_positions_level(*h, 0, kPosition4, kRound4, record);
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 0, 3, 1, 0, 3}));
}

TEST(LinkCodes, RoundTripAndFixingKeepsTheOtherBits)
{
    for (int x = -64; x <= 63; ++x)
        for (int y = -64; y <= 63; ++y)
            for (int turns = 0; turns < 4; ++turns)
            {
                const uint16_t code = code_with_offset(uint16_t(turns), Vector2i(x, y));
                ASSERT_EQ(code_offset(code), Vector2i(x, y));
                ASSERT_EQ(code_turns(code), turns);
                ASSERT_EQ(code_offset(code_with_turns(code, 3 - turns)), Vector2i(x, y));
            }
    // Offsets outside the range keep their low 7 bits.
    EXPECT_EQ(code_offset(code_with_offset(0, Vector2i(64, -65))), Vector2i(-64, 63));

    // Fixing turns keeps offsets and fixing offsets keeps turns.
    const MatrixMesh mesh = icosphere(1);
    ChainResult r = chain(mesh);
    MultiResolutionHierarchy& h = *r.h;
    std::mt19937 rng(7);
    AdjacencyMatrix& adj = h.adjacency[0];
    const uint64_t count = adj.link_count();
    std::vector<uint16_t> before(2 * count);
    for (uint64_t k = 0; k < count; ++k)
        for (int side = 0; side < 2; ++side)
            before[2 * k + side] = adj.links[k].frozen_vars[side] = uint16_t(rng());
    fix_orientation_codes(h, 0, [](auto&&... a) { return orientation_index_extrinsic_4(a...); });
    EXPECT_TRUE(h.frozen_orientations);
    for (uint64_t k = 0; k < count; ++k)
        for (int side = 0; side < 2; ++side)
            ASSERT_EQ(adj.links[k].frozen_vars[side] & ~3, before[2 * k + side] & ~3);
    for (uint64_t k = 0; k < count; ++k)
        for (int side = 0; side < 2; ++side)
            before[2 * k + side] = adj.links[k].frozen_vars[side];
    fix_position_codes(h, 0, [](auto&&... a) { return position_index_extrinsic_4(a...); });
    EXPECT_TRUE(h.frozen_positions);
    for (uint64_t k = 0; k < count; ++k)
        for (int side = 0; side < 2; ++side)
            ASSERT_EQ(adj.links[k].frozen_vars[side] & 3, before[2 * k + side] & 3);
}

TEST(FieldSweeps, SmoothnessFallsOnTheSphere)
{
    ChainResult r = chain(icosphere(4), ChainOptions{true, false, false, 0});
    MultiResolutionHierarchy& h = *r.h;
    const double start = orientationEnergy(h, 0);
    for (int sweep = 0; sweep < 20; ++sweep)
        optimize_orientations_level(h, 0, kOrient4, kRotate90, kIgnore);
    const double end = orientationEnergy(h, 0);
    EXPECT_LT(end, 0.15 * start) << start << " -> " << end;
    for (Eigen::Index i = 0; i < h.orientation_field[0].cols(); ++i)
    {
        const Vector3f q = h.orientation_field[0].col(i), n = h.normals[0].col(i);
        ASSERT_NEAR(q.norm(), 1.0f, 1e-4f);
        ASSERT_NEAR(q.dot(n), 0.0f, 1e-4f);
    }
}

// Sweeps, code fixing and fixed-code sweeps on every kernel pair give the
// same bits on 1, 2 and 8 threads.
TEST(FieldSweeps, SameFieldsOnAnyThreadCount)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build is too slow for the bunny; 10k vertices still make
    // phases of several chunks.
    const MatrixMesh mesh = icosphere(5);
    const int sweeps = 1;
    const std::vector<int> threadCounts = {8};
#else
    const MatrixMesh mesh = bunny(0);
    const int sweeps = 2;
    const std::vector<int> threadCounts = {2, 8};
#endif
    if (mesh.V.cols() == 0)
        GTEST_SKIP() << "glmark2-data's bunny is missing";
    ChainResult r = chain(mesh);
    MultiResolutionHierarchy& h = *r.h;
    const std::vector<Eigen::MatrixXf> startQ = h.orientation_field, startO = h.position_field;
    auto run = [&](int threads) {
        h.orientation_field = startQ;
        h.position_field = startO;
        h.frozen_orientations = h.frozen_positions = false;
        for (uint64_t k = 0; k < h.adjacency[0].link_count(); ++k)
            h.adjacency[0].links[k].frozen_vars[0] = h.adjacency[0].links[k].frozen_vars[1] = 0;
        tbb::task_arena arena(threads);
        arena.execute([&] {
            for (int level : {2, 0})
                for (int sweep = 0; sweep < sweeps; ++sweep)
                {
                    optimize_orientations_level(h, level, kOrient4, kRotate90, kIgnore);
                    optimize_orientations_level(
                        h, level, [](auto&&... a) { return align_orientation_intrinsic_6(a...); },
                        [](const Vector3f& q, const Vector3f& n, int k) { return rotate60(q, n, k); },
                        kIgnore);
                    optimize_positions_level(h, level, kPosition4, kRound4, kIgnore);
                    optimize_positions_level(
                        h, level, [](auto&&... a) { return align_position_intrinsic_3(a...); },
                        [](auto&&... a) { return position_round_3(a...); }, kIgnore);
                }
            fix_orientation_codes(h, 0, [](auto&&... a) { return orientation_index_intrinsic_4(a...); });
            fix_position_codes(h, 0, [](auto&&... a) { return position_index_extrinsic_4(a...); });
            optimize_orientations_level(h, 0, kOrient4, kRotate90, kIgnore);
            optimize_positions_level(h, 0, kPosition4, kRound4, kIgnore);
        });
        std::vector<Eigen::MatrixXf> out{h.orientation_field[0], h.position_field[0],
                                         h.orientation_field[2], h.position_field[2]};
        std::vector<uint16_t> codes;
        for (uint64_t k = 0; k < h.adjacency[0].link_count(); ++k)
            codes.insert(codes.end(), {h.adjacency[0].links[k].frozen_vars[0],
                                       h.adjacency[0].links[k].frozen_vars[1]});
        return std::make_pair(out, codes);
    };
    const auto one = run(1);
    for (int threads : threadCounts)
    {
        const auto many = run(threads);
        for (size_t k = 0; k < one.first.size(); ++k)
            EXPECT_TRUE(sameBits(one.first[k], many.first[k])) << threads << " threads, field " << k;
        EXPECT_EQ(one.second, many.second) << threads << " threads";
    }
    EXPECT_TRUE(one.first[0].allFinite());
    EXPECT_TRUE(one.first[1].allFinite());
}

// Two vertices updated side by side give the bits of one at a time, for
// every orientation kernel, with a constraint on some vertices and weight-0
// links among the others.
TEST(FieldSweeps, PairedOrientationUpdatesEqualSingleOnes)
{
    ChainResult r = chain(icosphere(4), ChainOptions{true, false, false, 0});
    MultiResolutionHierarchy& h = *r.h;
    const Eigen::Index n = h.orientation_field[0].cols();
    h.orientation_weights[0] = Eigen::VectorXf::Zero(n);
    h.orientation_constraints[0] = Eigen::MatrixXf::Zero(3, n);
    for (Eigen::Index i = 0; i < n; i += 7)
    {
        h.orientation_weights[0][i] = 0.5f;
        const Vector3f nrm = h.normals[0].col(i);
        h.orientation_constraints[0].col(i) = nrm.unitOrthogonal();
    }
    for (uint64_t k = 0; k < h.adjacency[0].link_count(); k += 11)
        h.adjacency[0].links[k].weight = 0.0f;
    const Eigen::MatrixXf start = h.orientation_field[0];
    const auto r90 = [](const Vector3f& q, const Vector3f& nrm, int k) { return rotate90(q, nrm, k); };
    const auto both = [&](const char* name, auto kernel) {
        Eigen::MatrixXf out[2];
        for (int paired = 0; paired < 2; ++paired)
        {
            h.orientation_field[0] = start;
            for (int sweep = 0; sweep < 3; ++sweep)
                optimize_orientations_level(h, 0, kernel, r90, kIgnore, paired == 1);
            out[paired] = h.orientation_field[0];
        }
        EXPECT_TRUE(sameBits(out[0], out[1])) << name;
        EXPECT_FALSE(sameBits(out[0], start)) << name;
    };
    both("extrinsic 2", [](auto&&... a) { return align_orientation_extrinsic_2(a...); });
    both("extrinsic 4", [](auto&&... a) { return align_orientation_extrinsic_4(a...); });
    both("intrinsic 4", [](auto&&... a) { return align_orientation_intrinsic_4(a...); });
    both("extrinsic 6", [](auto&&... a) { return align_orientation_extrinsic_6(a...); });
    both("intrinsic 6", [](auto&&... a) { return align_orientation_intrinsic_6(a...); });
}

} // namespace

// Eight vertices updated side by side in vector lanes give the bits of one
// vertex at a time, for the orientation and both position lattices, on the
// finest and coarser levels (lists of mixed lengths, phases that do not
// fill the last lanes), with constraints, weight-0 links, orientations
// without length and zero normals among the vertices.
TEST(FieldSweeps, LaneUpdatesEqualOneVertexAtATime)
{
    if (!remesh_lanes::enabled())
        GTEST_SKIP() << "this processor has no vector lanes for the sweeps";
#if defined(__SANITIZE_ADDRESS__)
    ChainResult r = chain(icosphere(4));  // the unoptimised sanitizer build is slow
#else
    ChainResult r = chain(icosphere(5));
#endif
    MultiResolutionHierarchy& h = *r.h;
    for (uint64_t k = 0; k < h.adjacency[0].link_count(); k += 13)
        h.adjacency[0].links[k].weight = 0.0f;
    for (Eigen::Index i = 5; i < h.orientation_field[0].cols(); i += 97)
        h.orientation_field[0].col(i).setZero();
    for (Eigen::Index i = 11; i < h.normals[0].cols(); i += 101)
        h.normals[0].col(i).setZero();
    const std::vector<Eigen::MatrixXf> startQ = h.orientation_field, startO = h.position_field;
    const auto position3 = [](auto&&... a) { return align_position_extrinsic_3(a...); };
    const auto round3 = [](auto&&... a) { return position_round_3(a...); };
    const auto run = [&](bool lanes) {
        const bool before = remesh_lanes::set_enabled(lanes);
        h.orientation_field = startQ;
        h.position_field = startO;
        std::vector<Eigen::MatrixXf> out;
        for (int level : {2, 1, 0})
        {
            for (int sweep = 0; sweep < 3; ++sweep)
                optimize_orientations_level(h, level, kOrient4, kRotate90, kIgnore, true,
                                            LaneRule::OrientationExtrinsic4);
            out.push_back(h.orientation_field[level]);
            const Eigen::MatrixXf O = h.position_field[level];
            for (int sweep = 0; sweep < 3; ++sweep)
                optimize_positions_level(h, level, kPosition4, kRound4, kIgnore,
                                         LaneRule::PositionExtrinsic4);
            out.push_back(h.position_field[level]);
            h.position_field[level] = O;
            for (int sweep = 0; sweep < 3; ++sweep)
                optimize_positions_level(h, level, position3, round3, kIgnore,
                                         LaneRule::PositionExtrinsic3);
            out.push_back(h.position_field[level]);
        }
        remesh_lanes::set_enabled(before);
        return out;
    };
    const std::vector<Eigen::MatrixXf> single = run(false), lanes = run(true);
    ASSERT_EQ(single.size(), lanes.size());
    for (size_t k = 0; k < single.size(); ++k)
    {
        EXPECT_TRUE(sameBits(single[k], lanes[k])) << "level " << 2 - int(k / 3) << ", field " << k % 3;
        EXPECT_TRUE(single[k].allFinite()) << k;
    }
    EXPECT_FALSE(sameBits(single[6], startQ[0]));
    EXPECT_FALSE(sameBits(single[7], startO[0]));
}
