// The orientation and position kernels: worked examples with known answers,
// and properties on random inputs (results are symmetric copies or lattice
// points, and the index functions name the kernels' choices).
#include "objects/referencemesh/objectfeatures/remesh/FieldKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace
{

using Pair = std::pair<Vector3f, Vector3f>;
using OrientationKernel = std::function<Pair(const Vector3f&, const Vector3f&, const Vector3f&,
                                             const Vector3f&)>;
using OrientationIndex = std::function<std::pair<int, int>(const Vector3f&, const Vector3f&,
                                                           const Vector3f&, const Vector3f&)>;

const Vector3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);

::testing::AssertionResult near(const Vector3f& a, const Vector3f& b, float tol = 1e-5f)
{
    if ((a - b).norm() <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.transpose() << ") vs (" << b.transpose()
                                         << ")";
}

struct Random
{
    std::mt19937 rng{12345};
    std::uniform_real_distribution<float> u{-1.0f, 1.0f};

    Vector3f unit()
    {
        for (;;)
        {
            const Vector3f v(u(rng), u(rng), u(rng));
            if (v.norm() > 0.1f && v.norm() < 1.0f)
                return v.normalized();
        }
    }
    Vector3f tangent(const Vector3f& n)
    {
        for (;;)
        {
            const Vector3f v = unit();
            const Vector3f t = v - n * n.dot(v);
            if (t.norm() > 0.1f)
                return t.normalized();
        }
    }
    // A normal within about 60 degrees of n.
    Vector3f near_normal(const Vector3f& n) { return (n + 0.8f * unit()).normalized(); }
    Vector3f point(float extent) { return extent * Vector3f(u(rng), u(rng), u(rng)); }
};

TEST(OrientationKernels, WorkedExamples)
{
    // Extrinsic 4-fold, q_j a quarter turn from q_i: (0, 1) is the first pair
    // scoring 1, and b = n x q_j = -X flipped by the negative dot product.
    const Pair p = align_orientation_extrinsic_4(X, Z, Y, Z);
    EXPECT_TRUE(near(p.first, X));
    EXPECT_TRUE(near(p.second, X));
    EXPECT_EQ(orientation_index_extrinsic_4(X, Z, Y, Z), std::make_pair(0, 3));

    // A dot product of exactly 0: the extrinsic 2-fold index keeps the copy,
    // the intrinsic one flips it.
    EXPECT_EQ(orientation_index_extrinsic_2(X, Z, Y, Z), std::make_pair(0, 0));
    EXPECT_EQ(orientation_index_intrinsic_2(X, Z, Y, Z), std::make_pair(0, 1));

    // Intrinsic 4-fold with |d1| = |d2| takes the turned vector.
    const Vector3f diagonal = Vector3f(1, 1, 0).normalized();
    EXPECT_TRUE(near(align_orientation_intrinsic_4(diagonal, Z, X, Z).second, Y));
    EXPECT_EQ(orientation_index_intrinsic_4(diagonal, Z, X, Z), std::make_pair(0, 1));
    EXPECT_EQ(orientation_index_intrinsic_4(-diagonal, Z, X, Z), std::make_pair(0, 3));

    // Rotations.
    EXPECT_TRUE(near(rotate90(X, Z, 4), -X));
    EXPECT_TRUE(near(rotate90(X, Z, 1), Y));
    EXPECT_TRUE(near(rotate180(X, Z, 3), -X));
    for (int k : {6, -1, 100})
    {
        try
        {
            rotate60(X, Z, k);
            ADD_FAILURE() << "rotate60 accepted " << k;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "rotate60: invalid argument");
        }
    }
    const Vector3f q = Vector3f(0.6f, -0.8f, 0);
    for (int k = 0; k < 6; ++k)
    {
        const float angle = float(k) * float(M_PI) / 3.0f;
        const Vector3f expected(std::cos(angle) * q.x() - std::sin(angle) * q.y(),
                                std::sin(angle) * q.x() + std::cos(angle) * q.y(), 0);
        EXPECT_TRUE(near(rotate60(q, Z, k), expected)) << k;
    }
}

TEST(OrientationKernels, TransportTangent)
{
    // Nearly equal normals leave q as it is; opposite normals too (no axis).
    const Vector3f q(0.3f, 0.4f, 0.5f);
    const Vector3f close = Vector3f(0.001f, 0, 1).normalized();
    EXPECT_EQ(transport_tangent(q, Z, close), q);
    EXPECT_EQ(transport_tangent(q, Z, -Z), q);
    EXPECT_TRUE(transport_tangent(X, Z, -Z).allFinite());

    // A quarter turn about X carries Z onto -Y and Y onto Z.
    EXPECT_TRUE(near(transport_tangent(Y, Z, -Y), Z));
    // Random: tangent stays unit and tangent to the target plane.
    Random r;
    for (int i = 0; i < 200; ++i)
    {
        const Vector3f a = r.unit(), b = r.near_normal(a), t = r.tangent(a);
        const Vector3f carried = transport_tangent(t, a, b);
        EXPECT_NEAR(carried.norm(), 1.0f, 1e-4f);
        EXPECT_NEAR(carried.dot(b), 0.0f, 1e-4f);
    }
}

// For every kernel on random inputs: a is q_i turned by the index's first
// count, b is q_j (extrinsic) or its copy carried into i's plane (intrinsic)
// turned by the second count, and no other copy pair agrees better.
TEST(OrientationKernels, IndexFunctionsNameTheKernelsChoices)
{
    struct Case
    {
        const char* name;
        int symmetry;
        bool intrinsic;
        OrientationKernel kernel;
        OrientationIndex index;
    };
    const Case cases[] = {
        {"extrinsic 2", 2, false, align_orientation_extrinsic_2, orientation_index_extrinsic_2},
        {"extrinsic 4", 4, false, align_orientation_extrinsic_4, orientation_index_extrinsic_4},
        {"extrinsic 6", 6, false, align_orientation_extrinsic_6, orientation_index_extrinsic_6},
        {"intrinsic 2", 2, true, align_orientation_intrinsic_2, orientation_index_intrinsic_2},
        {"intrinsic 4", 4, true, align_orientation_intrinsic_4, orientation_index_intrinsic_4},
        {"intrinsic 6", 6, true, align_orientation_intrinsic_6, orientation_index_intrinsic_6},
    };
    auto turn = [](int symmetry, const Vector3f& q, const Vector3f& n, int k) {
        return symmetry == 2 ? rotate180(q, n, k)
                             : symmetry == 4 ? rotate90(q, n, k) : rotate60(q, n, k);
    };
    Random r;
    for (const Case& c : cases)
        for (int trial = 0; trial < 500; ++trial)
        {
            const Vector3f ni = r.unit(), nj = r.near_normal(ni);
            const Vector3f qi = r.tangent(ni), qj = r.tangent(nj);
            const Pair p = c.kernel(qi, ni, qj, nj);
            const std::pair<int, int> k = c.index(qi, ni, qj, nj);
            const Vector3f source = c.intrinsic ? transport_tangent(qj, nj, ni) : qj;
            const Vector3f axis = c.intrinsic ? ni : nj;
            if (c.symmetry == 6 && !c.intrinsic)
            {
                // Candidates -60, 0, +60 are numbered 0, 1, 2; +3 negates.
                const int ka = (k.first + 5) % 6;
                const int kb = (k.second % 3 + 5 + (k.second >= 3 ? 3 : 0)) % 6;
                EXPECT_TRUE(near(p.first, rotate60(qi, ni, ka))) << c.name;
                EXPECT_TRUE(near(p.second, rotate60(qj, nj, kb))) << c.name;
                // Only the difference modulo 6 is a turn count.
                EXPECT_EQ(((k.second - k.first) % 6 + 6) % 6, ((kb - ka) % 6 + 6) % 6);
            }
            else
            {
                EXPECT_TRUE(near(p.first, turn(c.symmetry, qi, ni, k.first))) << c.name;
                EXPECT_TRUE(near(p.second, turn(c.symmetry, source, axis, k.second))) << c.name;
            }
            // b is the copy that agrees best with a (up to float rounding).
            const float chosen = std::abs(p.first.dot(p.second));
            EXPECT_GE(p.first.dot(p.second), -1e-6f) << c.name;
            for (int m = 0; m < c.symmetry; ++m)
                EXPECT_LE(std::abs(p.first.dot(turn(c.symmetry, source, axis, m))),
                          chosen + 1e-5f)
                    << c.name;
        }
}

// ---------------------------------------------------------------------------

TEST(PositionKernels, WorkedExamples)
{
    const Vector3f o(0, 0, 0);
    EXPECT_TRUE(near(position_round_4(o, X, Z, Vector3f(1.6f, -0.4f, 0), 1, 1), Vector3f(2, 0, 0)));
    EXPECT_TRUE(near(position_round_4(o, X, Z, Vector3f(0.5f, -0.5f, 0), 1, 1), Vector3f(1, -1, 0)));
    EXPECT_EQ(position_round_index_4(o, X, Z, Vector3f(0.5f, -0.5f, 0), 1, 1), Vector2i(1, -1));
    EXPECT_EQ(position_round_index_4(o, X, Z, Vector3f(1.6f, -0.4f, 0), 1, 1), Vector2i(2, 0));
    EXPECT_EQ(position_floor_index_4(o, X, Z, Vector3f(1.6f, -0.4f, 0), 1, 1), Vector2i(1, -1));

    // Triangular: (0, 0) and (1, 0) tie at 0.34, the corner (0, 1) at about
    // 0.3204 wins.
    const Vector3f p(0.5f, 0.3f, 0);
    EXPECT_EQ(position_floor_index_3(o, X, Z, p, 1, 1), Vector2i(0, 0));
    const Vector3f corner = position_round_3(o, X, Z, p, 1, 1);
    EXPECT_TRUE(near(corner, Vector3f(0.5f, 0.8660254f, 0)));
    EXPECT_NEAR((corner - p).squaredNorm(), 0.3204f, 1e-4f);

    // Scale and origin: lattice spacing 2 around (1, 1, 0).
    EXPECT_TRUE(near(position_round_4(Vector3f(1, 1, 0), X, Z, Vector3f(4.2f, -0.1f, 0), 2, 0.5f),
                     Vector3f(5, -1, 0)));

    // Equal normals, positions in one plane normal to them: the midpoint.
    EXPECT_TRUE(near(middle_point(Vector3f(0, 0, 1), Z, Vector3f(2, 4, 1), Z), Vector3f(1, 2, 1)));
}

TEST(PositionKernels, IdenticalLatticesAgreeWithZeroError)
{
    const Vector3f v0(0.1f, 0.2f, 0), v1(1.3f, 0.4f, 0), o(0.05f, -0.1f, 0);
    const Vector3f q = Vector3f(1, 1, 0).normalized();
    for (int lattice : {3, 4})
    {
        const Pair p = lattice == 3 ? align_position_extrinsic_3(v0, Z, q, o, v1, Z, q, o, 0.5f, 2)
                                    : align_position_extrinsic_4(v0, Z, q, o, v1, Z, q, o, 0.5f, 2);
        EXPECT_EQ(p.first, p.second) << lattice;
        float error = -1;
        const auto k = lattice == 3
                           ? position_index_extrinsic_3(v0, Z, q, o, v1, Z, q, o, 0.5f, 2, &error)
                           : position_index_extrinsic_4(v0, Z, q, o, v1, Z, q, o, 0.5f, 2, &error);
        EXPECT_EQ(k.first, k.second) << lattice;
        EXPECT_EQ(error, 0.0f) << lattice;
    }
    float error = -1;
    const auto k = position_index_intrinsic_4(v0, Z, q, o, v1, Z, q, o, 0.5f, 2, &error);
    EXPECT_EQ(k.first, Vector2i(0, 0));
    EXPECT_EQ(k.second, Vector2i(0, 0));
    EXPECT_NEAR(error, 0.0f, 1e-10f);
}

TEST(PositionKernels, IntrinsicKeepsLatticeForParallelNormals)
{
    // n_i . n_j >= 0.9999: j's lattice is compared unchanged in i's plane.
    const Vector3f nj = Vector3f(0.005f, 0, 1).normalized();
    const Vector3f vi(0, 0, 0), vj(1, 0, 0), oi(0.2f, 0.1f, 0), oj(0.9f, 0.45f, 0.01f);
    const Vector3f qj = Vector3f(1, 0.3f, 0).normalized();
    EXPECT_EQ(align_position_intrinsic_4(vi, Z, X, oi, vj, nj, qj, oj, 0.5f, 2).second,
              position_round_4(oj, qj, Z, oi, 0.5f, 2));
    EXPECT_EQ(align_position_intrinsic_3(vi, Z, X, oi, vj, nj, qj, oj, 0.5f, 2).second,
              position_round_3(oj, qj, Z, oi, 0.5f, 2));
}

// Offsets of a point on a lattice (origin o, axes e1, e2, spacing s) and how
// far the point is from the nearest lattice point.
float offLattice(const Vector3f& point, const Vector3f& o, const Vector3f& e1, const Vector3f& e2,
                 float s)
{
    // Solve point - o = s (a e1 + b e2) in the plane of e1, e2.
    const Vector3f d = (point - o) / s;
    const float g11 = e1.dot(e1), g12 = e1.dot(e2), g22 = e2.dot(e2);
    const float r1 = e1.dot(d), r2 = e2.dot(d), det = g11 * g22 - g12 * g12;
    const float a = (g22 * r1 - g12 * r2) / det, b = (g11 * r2 - g12 * r1) / det;
    const Vector3f back = o + s * (std::round(a) * e1 + std::round(b) * e2);
    return (back - point).norm();
}

TEST(PositionKernels, RandomPairsLandOnLatticesAndIndicesMatch)
{
    Random r;
    const float s = 0.3f, inv = 1.0f / s;
    for (int trial = 0; trial < 500; ++trial)
    {
        const Vector3f ni = r.unit(), nj = r.near_normal(ni);
        const Vector3f vi = r.point(1), vj = vi + 0.3f * r.tangent(ni);
        const Vector3f qi = r.tangent(ni), qj = r.tangent(nj);
        Vector3f oi = vi + r.point(0.2f), oj = vj + r.point(0.2f);
        oi -= ni * ni.dot(oi - vi);
        oj -= nj * nj.dot(oj - vj);
        for (int lattice : {3, 4})
        {
            const Vector3f ei = lattice == 3 ? rotate60_step(qi, ni) : Vector3f(ni.cross(qi));
            const Vector3f ej = lattice == 3 ? rotate60_step(qj, nj) : Vector3f(nj.cross(qj));
            const Pair p = lattice == 3
                               ? align_position_extrinsic_3(vi, ni, qi, oi, vj, nj, qj, oj, s, inv)
                               : align_position_extrinsic_4(vi, ni, qi, oi, vj, nj, qj, oj, s, inv);
            EXPECT_LT(offLattice(p.first, oi, qi, ei, s), 1e-4f);
            EXPECT_LT(offLattice(p.second, oj, qj, ej, s), 1e-4f);

            float error = -1;
            const auto k =
                lattice == 3
                    ? position_index_extrinsic_3(vi, ni, qi, oi, vj, nj, qj, oj, s, inv, &error)
                    : position_index_extrinsic_4(vi, ni, qi, oi, vj, nj, qj, oj, s, inv, &error);
            const Vector3f a = oi + s * (float(k.first.x()) * qi + float(k.first.y()) * ei);
            const Vector3f b = oj + s * (float(k.second.x()) * qj + float(k.second.y()) * ej);
            EXPECT_TRUE(near(a, p.first, 1e-4f)) << lattice;
            EXPECT_TRUE(near(b, p.second, 1e-4f)) << lattice;
            EXPECT_NEAR(error, (p.first - p.second).squaredNorm(), 1e-4f);

            // The rounding functions give the nearest lattice point.
            const Vector3f target = vi + r.point(1.0f);
            const Vector3f rounded = lattice == 3 ? position_round_3(oi, qi, ni, target, s, inv)
                                                  : position_round_4(oi, qi, ni, target, s, inv);
            EXPECT_LT(offLattice(rounded, oi, qi, ei, s), 1e-4f);
            const Vector3f inPlane = target - ni * ni.dot(target - oi);
            const float best = (rounded - inPlane).norm();
            for (int da = -1; da <= 1; ++da)
                for (int db = -1; db <= 1; ++db)
                    EXPECT_LE(best, (rounded + s * (float(da) * qi + float(db) * ei) - inPlane).norm() +
                                        1e-5f);
        }
        // Intrinsic: a is o_i itself; b lies on j's lattice carried into
        // i's plane, and the index names it with the kernel's error.
        const Pair p = align_position_intrinsic_4(vi, ni, qi, oi, vj, nj, qj, oj, s, inv);
        EXPECT_EQ(p.first, oi);
        float error = -1;
        const auto k = position_index_intrinsic_4(vi, ni, qi, oi, vj, nj, qj, oj, s, inv, &error);
        EXPECT_EQ(k.first, Vector2i(0, 0));
        EXPECT_NEAR(error, (p.second - oi).squaredNorm(), 1e-6f);
        EXPECT_LE(error, s * s * 0.5f + 1e-5f);  // within half a cell diagonal
        const Pair p3 = align_position_intrinsic_3(vi, ni, qi, oi, vj, nj, qj, oj, s, inv);
        EXPECT_EQ(p3.first, oi);
        EXPECT_LE((p3.second - oi).squaredNorm(), s * s / 3.0f + 1e-5f);
    }
}

TEST(PositionKernels, DegenerateInputStaysDefined)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector3f bad(nan, nan, nan);
    // All distances NaN: offsets (1, 1) on both sides, no out-of-range
    // conversion.
    const auto k = position_index_extrinsic_4(bad, Z, X, bad, bad, Z, X, bad, 1, 1);
    EXPECT_EQ(k.first, Vector2i(1, 1));
    EXPECT_EQ(k.second, Vector2i(1, 1));
    const auto far = position_floor_index_4(Vector3f(0, 0, 0), X, Z, Vector3f(1e30f, -1e30f, 0), 1, 1);
    EXPECT_GT(far.x(), 0);
    EXPECT_LT(far.y(), 0);
    // Zero orientations give zero axes: finite, the origin itself.
    EXPECT_EQ(position_round_4(Vector3f(1, 2, 3), Vector3f::Zero(), Z, X, 1, 1), Vector3f(1, 2, 3));
    EXPECT_TRUE(align_position_intrinsic_4(X, Z, X, X, Y, -Z, Y, Y, 1, 1).second.allFinite());
}

// The kernels pick their candidate pair by selects instead of branches; the
// pick must stay the first strict extreme in candidate order, with NaN never
// winning, or sweeps would land on other symmetry copies than before.
TEST(KernelSelection, FirstStrictExtremeInOrderNaNNeverWins)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::array<float, 4> d;
        int minimum, maximum;
    };
    const Case cases[] = {
        {{3, 1, 2, 1}, 1, 0},           // ties keep the earlier entry
        {{2, 2, 2, 2}, 0, 0},           // all equal: the first
        {{nan, 5, nan, -1}, 3, 1},      // NaN skipped on both sides
        {{nan, nan, nan, nan}, -1, 0},  // nothing wins: the fallbacks
        {{inf, inf, 7, inf}, 2, 0},     // +inf is no minimum; the first +inf is the maximum
        {{-0.0f, 0.0f, 1, -inf}, 3, 2}, // -0 and +0 tie
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(remesh_detail::first_minimum<4>(c.d.data(), -1), c.minimum) << c.d[0] << " " << c.d[1];
        EXPECT_EQ(remesh_detail::first_maximum<4>(c.d.data()), c.maximum) << c.d[0] << " " << c.d[1];
    }
    // Against the plain branching search on random values with many ties.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 5);
    for (int round = 0; round < 1000; ++round)
    {
        float d[16];
        for (float& x : d)
            x = value(rng) == 5 ? nan : float(value(rng));
        int low = 15, high = 0;
        float lowest = inf, highest = -inf;
        for (int k = 0; k < 16; ++k)
        {
            if (d[k] < lowest)
            {
                lowest = d[k];
                low = k;
            }
            if (d[k] > highest)
            {
                highest = d[k];
                high = k;
            }
        }
        ASSERT_EQ(remesh_detail::first_minimum<16>(d, 15), low);
        ASSERT_EQ(remesh_detail::first_maximum<16>(d), high);
    }
}

// The extrinsic position kernels work on four corners per lane operation;
// this is the plain form, one corner and one pair at a time in 3-vectors.
// Both must give the same bits, infinities and signed zeros included.
template <int Lattice>
std::pair<Vector3f, Vector3f> cornerByCorner(const Vector3f& p0, const Vector3f& n0,
                                             const Vector3f& q0, const Vector3f& o0,
                                             const Vector3f& p1, const Vector3f& n1,
                                             const Vector3f& q1, const Vector3f& o1, float scale,
                                             float inv_scale)
{
    const Vector3f middle = middle_point(p0, n0, p1, n1);
    const Vector3f f0 = Lattice == 3 ? position_floor_3(o0, q0, n0, middle, scale, inv_scale)
                                     : position_floor_4(o0, q0, n0, middle, scale, inv_scale);
    const Vector3f f1 = Lattice == 3 ? position_floor_3(o1, q1, n1, middle, scale, inv_scale)
                                     : position_floor_4(o1, q1, n1, middle, scale, inv_scale);
    const Vector3f e0 = Lattice == 3 ? rotate60_step(q0, n0) : Vector3f(n0.cross(q0));
    const Vector3f e1 = Lattice == 3 ? rotate60_step(q1, n1) : Vector3f(n1.cross(q1));
    Vector3f px[4], py[4];
    for (int k = 0; k < 4; ++k)
    {
        px[k] = f0 + scale * (float(k & 1) * q0 + float((k >> 1) & 1) * e0);
        py[k] = f1 + scale * (float(k & 1) * q1 + float((k >> 1) & 1) * e1);
    }
    float best = std::numeric_limits<float>::infinity();
    int bx = 3, by = 3;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const float d = (px[x] - py[y]).squaredNorm();
            if (d < best)
            {
                best = d;
                bx = x;
                by = y;
            }
        }
    return {px[bx], py[by]};
}

TEST(PositionKernels, ExtrinsicEqualsTheCornerByCornerFormBitForBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, nan, inf, -inf, 1e-30f, 1e30f};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // A NaN's sign and payload come from whichever operand the compiler put
    // first (not even the plain form keeps them from -O0 to -O2): any NaN
    // equals any NaN, everything else must match bit for bit.
    const auto same = [](const Vector3f& a, const Vector3f& b) {
        for (int c = 0; c < 3; ++c)
            if (!(std::isnan(a[c]) && std::isnan(b[c])) &&
                std::memcmp(&a[c], &b[c], sizeof(float)) != 0)
                return false;
        return true;
    };
#if defined(__SANITIZE_ADDRESS__)
    const int cases = 20000;  // the unoptimised sanitizer build is slow
#else
    const int cases = 200000;
#endif
    int mismatches = 0;
    for (int i = 0; i < cases; ++i)
    {
        Vector3f v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = Vector3f(u(random), u(random), u(random)) * (k % 2 ? 1.0f : 0.1f);
        v[1].normalize();
        v[5].normalize();
        if (i % 5 == 0)
            v[random() % 8][random() % 3] = specials[random() % 7];
        if (i % 7 == 0)
            v[4] = v[0];
        const float scale = i % 13 == 0 ? specials[random() % 7] : 0.01f + 0.1f * std::abs(u(random));
        const auto a4 = align_position_extrinsic_4(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                   scale, 1.0f / scale);
        const auto b4 = cornerByCorner<4>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], scale,
                                          1.0f / scale);
        const auto a3 = align_position_extrinsic_3(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                   scale, 1.0f / scale);
        const auto b3 = cornerByCorner<3>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], scale,
                                          1.0f / scale);
        mismatches += !same(a4.first, b4.first) || !same(a4.second, b4.second) ||
                      !same(a3.first, b3.first) || !same(a3.second, b3.second);
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
