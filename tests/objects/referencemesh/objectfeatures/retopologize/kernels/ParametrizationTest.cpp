#include "RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/ConeMetricScale.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldDesign.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldTools.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
bool validMap(const LcParametrizationResult& r, Eigen::Index triangles)
{
    return r.uv.allFinite() && r.uvFaces.rows() == triangles && r.uvFaces.minCoeff() >= 0 &&
           r.uvFaces.maxCoeff() < r.uv.rows();
}

RetopoTestMesh twoPieces(const RetopoTestMesh& a, const RetopoTestMesh& b, Eigen::RowVector3d shift)
{
    RetopoTestMesh out = a;
    const Eigen::Index nv = a.V.rows(), nf = a.F.rows();
    out.V.conservativeResize(nv + b.V.rows(), 3);
    out.V.bottomRows(b.V.rows()) = b.V.rowwise() + shift;
    out.F.conservativeResize(nf + b.F.rows(), 3);
    out.F.bottomRows(b.F.rows()) = b.F.array() + int(nv);
    out.dir1.conservativeResize(nf + b.F.rows(), 3);
    out.dir1.bottomRows(b.F.rows()) = b.dir1;
    out.dir2.conservativeResize(nf + b.F.rows(), 3);
    out.dir2.bottomRows(b.F.rows()) = b.dir2;
    return out;
}
}  // namespace

TEST(Parametrization, EdgeLengthAndSettingsLine)
{
    const float box[3] = {3.0f, 1.0f, 0.5f};
    // 2000 faces on area 8: √(8 / 2000) whatever the box, up to the
    // single-precision ratio.
    EXPECT_NEAR(lcParametrizationEdgeLength(box, 8.0, 2000, 0.0), std::sqrt(8.0 / 2000), 1e-6);
    EXPECT_NEAR(lcParametrizationEdgeLength(box, 8.0, 2000, 0.0), 0.0632, 5e-5);
    // No face count: the stored length scaled by √A / √B.
    const double B = 2 * (3.0 * 1.0 + 0.5 * 1.0 + 3.0 * 0.5);
    EXPECT_NEAR(lcParametrizationEdgeLength(box, 8.0, 0, 0.25), 0.25 * std::sqrt(8.0) / std::sqrt(B), 1e-6);
    EXPECT_EQ(lcParametrizationEdgeLength(box, 0.0, 2000, 0.0), 0.0);

    struct Row
    {
        LcParametrizationQuality q;
        const char* line;
    } rows[] = {
        {{100000, 150, 0.01, 0.01, 0.5, 3}, "100000 150 0.01 0.01 0.5 3"},
        {{100000, 120, 0.01, 0.01, 1.0, 2}, "100000 120 0.01 0.01 1 2"},
        {{100000, 120, 0.02, 0.015, 3.0, 1}, "100000 120 0.02 0.015 3 1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(lcParametrizationSettingsLine(row.q), row.line);
}

TEST(Parametrization, HardEdgesAreCutAndTheCombedFieldIsReturned)
{
    const RetopoTestMesh mesh = cubeSphere(5);
    LcParametrizationInput in = parametrizationInput(mesh, 300);
    // A ring of sides round the equator-ish band: every side of triangle 7
    // and triangle 40.
    for (int f : {7, 40})
        for (int k = 0; k < 3; ++k)
            in.hardEdgeCorners.push_back({f, k});
    in.useHardFeatures = true;
    LcParametrizationResult r;
    ASSERT_EQ(lcParametrize(in, r), LcSolveStatus::Done);
    ASSERT_TRUE(validMap(r, mesh.F.rows()));
    for (const auto& side : in.hardEdgeCorners)
        EXPECT_EQ(r.seams(side[0], side[1]), 1);
    EXPECT_EQ(r.singularVertices, 8);
    // Each combed row is the input frame relabelled by a quarter turn.
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const double c1 = r.fieldDir1.row(f).dot(mesh.dir1.row(f)), c2 = r.fieldDir1.row(f).dot(mesh.dir2.row(f));
        EXPECT_NEAR(std::abs(c1) + std::abs(c2), 1.0, 1e-9);
        EXPECT_NEAR(r.fieldDir2.row(f).dot(r.fieldDir1.row(f)), 0.0, 1e-9);
    }
    // Off: the hard sides are not forced into the cut.
    in.useHardFeatures = false;
    LcParametrizationResult plain;
    ASSERT_EQ(lcParametrize(in, plain), LcSolveStatus::Done);
    EXPECT_LT(plain.seams.sum(), r.seams.sum());
}

// Two components: each is mapped, with its own fixed vertex and cut.
TEST(Parametrization, EveryComponentIsMapped)
{
    const RetopoTestMesh mesh = twoPieces(cubeSphere(4), flatGrid(6, 2.0), Eigen::RowVector3d(3, 0, 0));
    LcParametrizationInput in = parametrizationInput(mesh, 400);
    LcParametrizationResult r;
    ASSERT_EQ(lcParametrize(in, r), LcSolveStatus::Done);
    ASSERT_TRUE(validMap(r, mesh.F.rows()));
    EXPECT_EQ(r.map.components, 2);
    // Neither piece collapses: each spans several units.
    const Eigen::Index split = cubeSphere(4).F.rows();
    for (auto range : {std::make_pair(Eigen::Index(0), split), std::make_pair(split, mesh.F.rows())})
    {
        Eigen::RowVector2d lo(1e9, 1e9), hi(-1e9, -1e9);
        for (Eigen::Index f = range.first; f < range.second; ++f)
            for (int k = 0; k < 3; ++k)
            {
                lo = lo.cwiseMin(r.uv.row(r.uvFaces(f, k)));
                hi = hi.cwiseMax(r.uv.row(r.uvFaces(f, k)));
            }
        EXPECT_GT((hi - lo).minCoeff(), 2.0);
    }
}

// The map is solved on the deformed mesh but sized for the rest surface: a
// deformation that shrank the area (a piece squeezed to half its width, or
// one of two pieces shrunk while the box stays) still gets about as many
// unit cells as the face count asks.
TEST(Parametrization, DeformedMeshGetsTheCellsOfItsRestArea)
{
    struct Case
    {
        const char* name;
        RetopoTestMesh rest, deformed;
    };
    RetopoTestMesh squeezed = flatGrid(16, 1.0);
    squeezed.V.col(0) *= 0.5;
    RetopoTestMesh shrunk = twoPieces(flatGrid(12, 1.0), flatGrid(12, 1.0), Eigen::RowVector3d(3, 0, 0));
    shrunk.V.topRows(flatGrid(12, 1.0).V.rows()) *= 0.3;
    const Case cases[] = {
        {"squeezed", flatGrid(16, 1.0), squeezed},
        {"one piece shrunk", twoPieces(flatGrid(12, 1.0), flatGrid(12, 1.0), Eigen::RowVector3d(3, 0, 0)), shrunk}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcParametrizationInput in = parametrizationInput(c.rest, 200);
        in.V = c.deformed.V;
        LcParametrizationResult r;
        ASSERT_EQ(lcParametrize(in, r), LcSolveStatus::Done);
        ASSERT_TRUE(validMap(r, c.rest.F.rows()));
        double cells = 0;
        for (Eigen::Index f = 0; f < r.uvFaces.rows(); ++f)
        {
            const Eigen::RowVector2d a = r.uv.row(r.uvFaces(f, 0)), b = r.uv.row(r.uvFaces(f, 1)),
                                     d = r.uv.row(r.uvFaces(f, 2));
            cells += 0.5 * std::abs((b - a).x() * (d - a).y() - (b - a).y() * (d - a).x());
        }
        EXPECT_NEAR(cells, 200.0, 20.0);
    }
}

// Awkward input ends in a valid map, never a NaN; an edge of three triangles
// is cut and counted.
TEST(Parametrization, AwkwardInputGivesAStatusOrAValidMap)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
    RetopoTestMesh noisy = cubeSphere(4);
    for (Eigen::Index f = 0; f < noisy.F.rows(); ++f)
    {
        // Random direction in the triangle's plane: singular almost everywhere.
        const Eigen::RowVector3d d1 = noisy.dir1.row(f), d2 = noisy.dir2.row(f);
        const double a = angle(random);
        noisy.dir1.row(f) = std::cos(a) * d1 + std::sin(a) * d2;
        noisy.dir2.row(f) = -std::sin(a) * d1 + std::cos(a) * d2;
    }
    RetopoTestMesh degenerate = flatGrid(4);
    degenerate.dir1.row(3).setConstant(std::nan(""));
    degenerate.dir2.row(5).setZero();
    degenerate.dir1.row(5).setZero();
    // A zero-area sliver and a third triangle on an edge.
    degenerate.V.conservativeResize(degenerate.V.rows() + 1, 3);
    degenerate.V.row(degenerate.V.rows() - 1) << 0.5, 0.0, 0.0;
    degenerate.V.conservativeResize(degenerate.V.rows() + 1, 3);
    degenerate.V.row(degenerate.V.rows() - 1) << 0.1, 0.1, 0.3;
    degenerate.F.conservativeResize(degenerate.F.rows() + 2, 3);
    degenerate.F.row(degenerate.F.rows() - 2) << 0, 1, int(degenerate.V.rows() - 2);
    degenerate.F.row(degenerate.F.rows() - 1) << 0, 1, int(degenerate.V.rows() - 1);
    degenerate.dir1.conservativeResize(degenerate.F.rows(), 3);
    degenerate.dir2.conservativeResize(degenerate.F.rows(), 3);
    degenerate.dir1.bottomRows(2) << 1, 0, 0, 1, 0, 0;
    degenerate.dir2.bottomRows(2) << 0, 1, 0, 0, 0, 1;

    // Both coordinates pinned round corner 0 of triangle 0 (its two sides
    // there), and a feature side at a singular cube corner.
    const RetopoTestMesh cube = cubeMesh(3);
    RetopoTestMesh single;
    single.V = Eigen::MatrixXd(3, 3);
    single.V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
    single.F = Eigen::MatrixXi(1, 3);
    single.F << 0, 1, 2;
    single.dir1 = Eigen::RowVector3d(1, 0, 0);
    single.dir2 = Eigen::RowVector3d(0, 1, 0);

    struct Case
    {
        const char* name;
        RetopoTestMesh mesh;
        std::vector<std::array<int, 2>> features;
        int faceCount;
        int cutEdgeSides;
    } cases[] = {
        {"singular everywhere", noisy, {}, 200, 0},
        {"degenerate triangles and a fin", degenerate, {{0, 0}, {1, 2}}, 30, 3},
        {"conflicting features", flatGrid(4), {{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, 30, 0},
        {"feature at a singular vertex", cube, {{0, 0}, {0, 1}, {0, 2}}, 60, 0},
        {"one-triangle component", twoPieces(cube, single, Eigen::RowVector3d(5, 0, 0)), {}, 60, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcParametrizationInput in = parametrizationInput(c.mesh, c.faceCount);
        in.featureEdges = c.features;
        in.quality.roundingThreshold = 2.0;
        LcParametrizationResult r;
        const LcSolveStatus status = lcParametrize(in, r);
        // Each of these still has a field to follow somewhere: a map.
        ASSERT_EQ(status, LcSolveStatus::Done) << lcSolveStatusText(status);
        EXPECT_TRUE(validMap(r, c.mesh.F.rows()));
        EXPECT_EQ(r.map.cutEdgeSides, c.cutEdgeSides);
    }
}

// With hard features every fold of a box is a grid line: each hard side
// keeps one coordinate constant and integer, and on each side of a hard edge
// the map turns by the quarter turns the surface does, so a straight hard
// edge stays straight in the map (a quad corner there would be flat) and a
// box corner is one quad corner per face. The box's sides are not whole
// numbers of quads, and the field is shaken a little, so the integer lines
// are the solver's work rather than the input's.
TEST(Parametrization, HardEdgesOfABoxAreStraightGridLines)
{
    RetopoTestMesh box = cubeMesh(8);
    box.V.col(0) *= 1.6;
    box.V.col(2) *= 0.7;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> shake(-0.3, 0.3);
    for (Eigen::Index f = 0; f < box.F.rows(); ++f)
    {
        const Eigen::RowVector3d d1 = box.dir1.row(f), d2 = box.dir2.row(f);
        const double a = shake(random);
        box.dir1.row(f) = std::cos(a) * d1 + std::sin(a) * d2;
        box.dir2.row(f) = -std::sin(a) * d1 + std::cos(a) * d2;
    }
    LcTriangleTopology topology;
    ASSERT_TRUE(lcBuildTriangleTopology(box.F, int(box.V.rows()), topology));
    const Eigen::Index m = box.F.rows();
    auto normal = [&box](Eigen::Index f) {
        const Eigen::RowVector3d p = box.V.row(box.F(f, 0)), a = box.V.row(box.F(f, 1)) - p,
                                 b = box.V.row(box.F(f, 2)) - p;
        return Eigen::RowVector3d(a.cross(b).normalized());
    };
    std::vector<std::array<int, 2>> hardSides;
    std::vector<char> hard(size_t(3 * m), 0);
    for (Eigen::Index f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            if (normal(f).dot(normal(topology.faceAdjacency(f, k))) < 0.5)
            {
                hardSides.push_back({int(f), k});
                hard[size_t(3 * f + k)] = 1;
            }
    ASSERT_EQ(hardSides.size(), size_t(12 * 8 * 2));

    for (const int faceCount : {90, 140, 230})
    {
        SCOPED_TRACE(faceCount);
        LcParametrizationInput in = parametrizationInput(box, faceCount);
        in.useHardFeatures = true;
        in.featureEdges = hardSides;
        in.hardEdgeCorners = hardSides;
        in.quality.roundingThreshold = 2.0;
        LcParametrizationResult r;
        ASSERT_EQ(lcParametrize(in, r), LcSolveStatus::Done);
        ASSERT_TRUE(validMap(r, m));
        auto uvAt = [&r](Eigen::Index f, int k) { return Eigen::Vector2d(r.uv.row(r.uvFaces(f, k)).transpose()); };
        for (const auto& side : hardSides)
        {
            const Eigen::Vector2d a = uvAt(side[0], side[1]), b = uvAt(side[0], (side[1] + 1) % 3);
            const int c = std::abs(a.x() - b.x()) < std::abs(a.y() - b.y()) ? 0 : 1;
            EXPECT_NEAR(a(c), b(c), 1e-6);
            EXPECT_NEAR(a(c), std::round(a(c)), 1e-6);
        }
        // Round every hard-edge vertex, from a hard side that leaves it to the
        // next hard side: the surface's and the map's corner angles.
        int fans = 0;
        for (const auto& side : hardSides)
        {
            const int f0 = side[0], v = box.F(f0, side[1]);
            double surface = 0, map = 0;
            int f = f0, leave = (side[1] + 2) % 3;  // the side of f through v that the walk crosses
            for (int steps = 0; steps < 16; ++steps)
            {
                int k = 0;
                while (box.F(f, k) != v)
                    ++k;
                const Eigen::RowVector3d p = box.V.row(v), e1 = box.V.row(box.F(f, (k + 1) % 3)) - p,
                                         e2 = box.V.row(box.F(f, (k + 2) % 3)) - p;
                surface += std::acos(std::clamp(e1.normalized().dot(e2.normalized()), -1.0, 1.0));
                const Eigen::Vector2d q1 = uvAt(f, (k + 1) % 3) - uvAt(f, k), q2 = uvAt(f, (k + 2) % 3) - uvAt(f, k);
                map += std::atan2(q1.x() * q2.y() - q1.y() * q2.x(), q1.dot(q2));
                if (hard[size_t(3 * f + leave)])
                    break;
                const int g = topology.faceAdjacency(f, leave), entered = topology.faceAdjacencySide(f, leave);
                // Leave g by its other side through v.
                leave = box.F(g, entered) == v ? (entered + 2) % 3 : (entered + 1) % 3;
                f = g;
            }
            ++fans;
            EXPECT_EQ(std::lround(map / (M_PI / 2)), std::lround(surface / (M_PI / 2)))
                << "at vertex " << v << ": the surface turns " << surface * 180 / M_PI << " deg, the map "
                << map * 180 / M_PI;
        }
        EXPECT_EQ(fans, int(hardSides.size()));
        int turned = 0;
        for (Eigen::Index f = 0; f < m; ++f)
        {
            const Eigen::Vector2d q1 = uvAt(f, 1) - uvAt(f, 0), q2 = uvAt(f, 2) - uvAt(f, 0);
            turned += q1.x() * q2.y() - q1.y() * q2.x() <= 0;
        }
        EXPECT_EQ(turned, 0);
    }
}

TEST(Parametrization, RefusalsLeaveTheResultEmpty)
{
    const RetopoTestMesh mesh = flatGrid(4);
    std::atomic<bool> stop{true};
    struct Case
    {
        const char* name;
        LcParametrizationInput in;
        LcSolveStatus expected;
    };
    Case huge{"integers beyond 2^31", parametrizationInput(mesh, 0), LcSolveStatus::OutOfRange};
    huge.in.targetEdgeLength = 1e-12;
    Case cancelled{"cancelled", parametrizationInput(mesh, 20), LcSolveStatus::Cancelled};
    cancelled.in.cancel = &stop;
    Case nan{"non-finite vertex", parametrizationInput(mesh, 20), LcSolveStatus::NonFiniteInput};
    nan.in.V(2, 1) = std::nan("");
    Case badIndex{"corner out of range", parametrizationInput(mesh, 20), LcSolveStatus::EmptyInput};
    badIndex.in.F(3, 2) = 99;
    Case empty{"no triangles", LcParametrizationInput(), LcSolveStatus::EmptyInput};
    for (const Case& c : {huge, cancelled, nan, badIndex, empty})
    {
        SCOPED_TRACE(c.name);
        LcParametrizationResult r;
        EXPECT_EQ(lcParametrize(c.in, r), c.expected);
        EXPECT_EQ(r.uv.size(), 0);
        EXPECT_EQ(r.seams.size(), 0);
    }
}

TEST(Parametrization, SameResultOnAnyNumberOfThreads)
{
    const RetopoTestMesh mesh = cubeSphere(6);
    const LcParametrizationInput in = parametrizationInput(mesh, 500);
    LcParametrizationResult first;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        ASSERT_EQ(lcParametrize(in, first), LcSolveStatus::Done);
    }
    for (int threads : {2, 8, 8})
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        LcParametrizationResult again;
        ASSERT_EQ(lcParametrize(in, again), LcSolveStatus::Done);
        EXPECT_EQ(again.uv, first.uv);
        EXPECT_EQ(again.uvFaces, first.uvFaces);
        EXPECT_EQ(again.seams, first.seams);
    }
}

// The smoothest cross field on a ball has only the eight quarter-turn cones
// it must have; a map whose cells keep one size cannot follow it (it folds
// around the cones). Scaled by the cone metric, the map keeps the
// triangles' orientation and about the asked number of cells.
TEST(Parametrization, FewConeFieldOnABallIsFollowedWithoutFolds)
{
    RetopoTestMesh ball = cubeSphere(20);
    const CrossFieldResult smoothest = lcDesignCrossField(ball.V, ball.F, {}, Eigen::MatrixXd(0, 3));
    ASSERT_TRUE(smoothest.solved);
    ball.dir1 = smoothest.directions;
    for (Eigen::Index f = 0; f < ball.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = ball.V.row(ball.F(f, 0)), e1 = ball.V.row(ball.F(f, 1)) - p0,
                                 e2 = ball.V.row(ball.F(f, 2)) - p0;
        const Eigen::RowVector3d normal = e1.cross(e2).normalized();
        const Eigen::RowVector3d d1 = ball.dir1.row(f);
        ball.dir2.row(f) = normal.cross(d1);
    }
    const int faces = 600;
    LcParametrizationInput in = parametrizationInput(ball, faces);
    in.quality.roundingThreshold = 2.0;
    LcParametrizationResult r;
    ASSERT_EQ(lcParametrize(in, r), LcSolveStatus::Done);
    ASSERT_TRUE(validMap(r, ball.F.rows()));
    EXPECT_EQ(r.singularVertices, 8);
    int flips = 0;
    double uvArea = 0;
    for (Eigen::Index t = 0; t < r.uvFaces.rows(); ++t)
    {
        const Eigen::RowVector2d a = r.uv.row(r.uvFaces(t, 0)), b = r.uv.row(r.uvFaces(t, 1)),
                                 c = r.uv.row(r.uvFaces(t, 2));
        const double twice = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
        flips += twice < 0;
        uvArea += 0.5 * twice;
    }
    EXPECT_EQ(flips, 0);
    EXPECT_NEAR(uvArea, double(faces), 0.15 * faces);
}

// The cone-metric scale: 1 on a flat sheet without cones; on the cube's
// field over a ball, larger at the eight cones than between them, and the
// scaled area equals the area.
TEST(Parametrization, ConeMetricScaleGathersAreaAtTheCones)
{
    {
        const RetopoTestMesh sheet = flatGrid(8);
        LcTriangleTopology t;
        ASSERT_TRUE(lcBuildTriangleTopology(sheet.F, int(sheet.V.rows()), t));
        std::vector<double> scale;
        ASSERT_TRUE(lcConeMetricScale(sheet.V, sheet.F, t, std::vector<int>(size_t(sheet.V.rows()), 0), scale));
        for (double s : scale)
            EXPECT_NEAR(s, 1.0, 1e-9);
    }
    const RetopoTestMesh ball = cubeSphere(12);
    LcTriangleTopology t;
    ASSERT_TRUE(lcBuildTriangleTopology(ball.F, int(ball.V.rows()), t));
    LcCrossFieldCut cut;
    lcCutCrossField(ball.V, ball.F, t, ball.dir1, ball.dir2, cut);
    std::vector<double> scale;
    ASSERT_TRUE(lcConeMetricScale(ball.V, ball.F, t, cut.quarterIndex, scale));
    double area = 0, scaledArea = 0, nearCones = 0, nearCentres = 0;
    for (Eigen::Index f = 0; f < ball.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = ball.V.row(ball.F(f, 0)), e1 = ball.V.row(ball.F(f, 1)) - p0,
                                 e2 = ball.V.row(ball.F(f, 2)) - p0;
        const double a = 0.5 * e1.cross(e2).norm();
        area += a;
        scaledArea += a * scale[size_t(f)] * scale[size_t(f)];
        // Cube corners lie along the diagonals, face centres along the axes.
        const Eigen::RowVector3d c = (3 * p0 + e1 + e2).normalized();
        const double axis = c.cwiseAbs().maxCoeff();
        if (axis < 0.6)
            nearCones = std::max(nearCones, scale[size_t(f)]);
        if (axis > 0.99)
            nearCentres = std::max(nearCentres, scale[size_t(f)]);
    }
    EXPECT_NEAR(scaledArea, area, 1e-9 * area);
    EXPECT_GT(nearCones, 1.2 * nearCentres);
}
