#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"

#include "DecimateTestMeshes.h"
#include "support/MatrixMeshChecks.h"
#include "support/MatrixMeshDistance.h"

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using decimatetest::Mesh;

// Records what a run reports; cancels at the given takeCancel call (0-based).
struct FakeReporter
{
    std::vector<std::pair<std::string, int>> progress;
    std::vector<std::string> lines;
    int cancelAt = -1;
    int polls = 0;
    DecimationReporter callbacks;
    FakeReporter()
    {
        callbacks.progress = [this](const std::string& t, int v) { progress.emplace_back(t, v); };
        callbacks.log = [this](const std::string& l) { lines.push_back(l); };
        callbacks.takeCancel = [this] { return polls++ == cancelAt; };
    }
};

void fill(QuadricDecimator& d, const Mesh& m, float mask = 0.0f)
{
    d.reserve(int32_t(m.vertexCount()), int32_t(m.triangleCount()));
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
        d.addVertex(m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2], mask);
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
        d.addTriangle(int32_t(m.faces[3 * t]), int32_t(m.faces[3 * t + 1]), int32_t(m.faces[3 * t + 2]));
}

Mesh result(const QuadricDecimator& d)
{
    Mesh m;
    for (int32_t v = 0; v < d.vertexCount; ++v)
        m.positions.insert(m.positions.end(), {float(d.vertices[size_t(v)].x),
                                               float(d.vertices[size_t(v)].y),
                                               float(d.vertices[size_t(v)].z)});
    for (int32_t t = 0; t < d.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            m.faces.push_back(uint32_t(d.triangles[size_t(t)].v[k]));
    return m;
}

meshcheck::Topology topology(const Mesh& m)
{
    return meshcheck::analyseFlat(m.faces, 3, long(m.vertexCount()));
}

Mesh readJoined(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices);
    Mesh m;
    if (!scene)
        return m;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
    {
        const aiMesh* mesh = scene->mMeshes[i];
        const uint32_t base = m.vertexCount();
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            m.positions.insert(m.positions.end(),
                               {mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z});
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            if (mesh->mFaces[f].mNumIndices == 3)
                for (int k = 0; k < 3; ++k)
                    m.faces.push_back(base + mesh->mFaces[f].mIndices[k]);
    }
    return m;
}

// Assimp's STL reader keeps one vertex per corner; join equal positions.
Mesh weld(const Mesh& in)
{
    Mesh out;
    std::map<std::array<float, 3>, uint32_t> ids;
    std::vector<uint32_t> remap(in.vertexCount());
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
    {
        const std::array<float, 3> p{in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2]};
        auto it = ids.find(p);
        if (it == ids.end())
        {
            it = ids.emplace(p, out.vertexCount()).first;
            out.positions.insert(out.positions.end(), p.begin(), p.end());
        }
        remap[v] = it->second;
    }
    for (uint32_t c : in.faces)
        out.faces.push_back(remap[c]);
    return out;
}

struct Case
{
    const char* name;
    Mesh mesh;
    double fraction;
    bool uniform;
    bool manifold = true;   // also at its vertices: χ and boundary loops are kept
};

} // namespace

// Every mesh keeps its topology, reaches the target and stays a clean
// manifold with valid, all-used vertices, in quadric and in uniform mode.
TEST(QuadricDecimator, MeshesReachTheTargetAndKeepTheirTopology)
{
    Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    const Mesh bunny1 = bench::subdivide(bunny, false);
    const Mesh sphereWithHole = weld(readJoined("/usr/share/assimp/models/STL/sphereWithHole.stl"));
    ASSERT_GT(sphereWithHole.triangleCount(), 100u);

    const std::vector<Case> cases = {
        {"bunny x4 to 10%", bunny1, 0.10, false},
        {"bunny x4 to 2%", bunny1, 0.02, false},
        {"torus", decimatetest::torus(60, 30), 0.2, false},
        {"torus uniform", decimatetest::torus(60, 30), 0.2, true},
        {"open grid", decimatetest::grid(40), 0.1, false},
        {"open grid uniform", decimatetest::grid(40), 0.1, true},
        // Its three small holes meet in two pinched vertices; a collapse may
        // close one of them.
        {"sphereWithHole.stl", sphereWithHole, 0.5, false, false},
        {"cube", decimatetest::cube(12), 0.25, false},
        // Every vertex on the border, the rungs inside.
        {"strip", decimatetest::strip(40), 0.5, false},
        {"strip uniform", decimatetest::strip(40), 0.5, true},
        {"tilted plane 80k to 8k", decimatetest::tiltedPlane(200), 0.1, false},
        {"noisy sphere", decimatetest::noisySphere(60, 80, 0.01f, 7), 0.1, false},
        {"noisy sphere uniform", decimatetest::noisySphere(60, 80, 0.01f, 7), 0.1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const meshcheck::Topology before = topology(c.mesh);
        QuadricDecimator d;
        fill(d, c.mesh);
        d.uniformMode = c.uniform;
        const int32_t target = int32_t(c.mesh.triangleCount() * c.fraction);
        ASSERT_TRUE(d.decimate(target));
        EXPECT_LE(d.triangleCount, target);
        EXPECT_GE(d.triangleCount, target - 2);
        const Mesh out = result(d);
        const meshcheck::Topology after = topology(out);
        EXPECT_EQ(after.badIndices, 0);
        EXPECT_EQ(after.unusedVertices, 0);
        EXPECT_EQ(after.degenerateFaces, 0);
        EXPECT_EQ(after.nonManifoldEdges, 0);
        EXPECT_EQ(after.repeatedDirectedEdges, 0);
        if (c.manifold)
        {
            EXPECT_EQ(after.euler(), before.euler());
            EXPECT_EQ(after.boundaryLoops, before.boundaryLoops);
        }
        for (float x : out.positions)
            ASSERT_TRUE(std::isfinite(x));
    }
}

// At 10% of a smooth sphere the result stays within 0.5% of the diagonal and
// no face turns against the input surface.
TEST(QuadricDecimator, SmoothSphereStaysCloseAndKeepsItsOrientation)
{
    const Mesh sphere = bench::uvSphere(100, 160);
    QuadricDecimator d;
    fill(d, sphere);
    ASSERT_TRUE(d.decimate(int32_t(sphere.triangleCount() / 10)));
    const Mesh out = result(d);
    const meshcheck::SurfaceDistance input(sphere.positions, sphere.faces);
    const float h = meshcheck::sampledHausdorff(sphere.positions, sphere.faces, out.positions, out.faces);
    EXPECT_LE(h, 0.005f * input.diagonal());
    const meshcheck::SurfaceDistance output(out.positions, out.faces);
    for (uint32_t t = 0; t < out.triangleCount(); ++t)
    {
        const Eigen::Vector3f centre = (output.V.col(out.faces[3 * t]) + output.V.col(out.faces[3 * t + 1]) +
                                        output.V.col(out.faces[3 * t + 2])) / 3.0f;
        uint32_t face = 0;
        input.distance(centre, &face);
        ASSERT_GT(output.faceNormal(t).dot(input.faceNormal(face)), 0.0f) << "face " << t;
    }
}

// Triangles with index out of range: "Error:", false, nothing changed.
TEST(QuadricDecimator, BadIndicesAreRefusedBeforeAnyChange)
{
    const Mesh m = decimatetest::grid(4);
    for (int32_t bad : {-1, int32_t(m.vertexCount()), 1 << 30})
    {
        QuadricDecimator d;
        fill(d, m);
        d.triangles[5].v[2] = bad;
        const auto before = d.triangles;
        FakeReporter r;
        d.reporter = &r.callbacks;
        EXPECT_FALSE(d.decimate(4));
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0].rfind("Error:", 0), 0u);
        EXPECT_EQ(d.triangleCount, int32_t(m.triangleCount()));
        EXPECT_EQ(0, std::memcmp(before.data(), d.triangles.data(), before.size() * sizeof(before[0])));
    }
}

// Degenerate, empty and non-finite inputs end cleanly; finite stays finite.
TEST(QuadricDecimator, DegenerateAndNonFiniteInputsEndCleanly)
{
    {
        QuadricDecimator empty;
        empty.reserve(0, 0);
        EXPECT_TRUE(empty.decimate(0));
        EXPECT_EQ(empty.triangleCount, 0);
    }
    {
        // Every triangle repeats a corner.
        QuadricDecimator d;
        d.reserve(3, 30);
        for (int v = 0; v < 3; ++v)
            d.addVertex(v, 0, 0, 0.0f);
        for (int t = 0; t < 30; ++t)
            d.addTriangle(t % 3, t % 3, (t + 1) % 3);
        FakeReporter r;
        d.reporter = &r.callbacks;
        EXPECT_TRUE(d.decimate(3));
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Found 30 invalid edges"), r.lines.end());
    }
    {
        // A grid with some NaN and infinite corners, down to a tenth.
        Mesh m = decimatetest::grid(30);
        m.positions[3 * 100] = std::nanf("");
        m.positions[3 * 400 + 1] = std::numeric_limits<float>::infinity();
        QuadricDecimator d;
        fill(d, m);
        EXPECT_TRUE(d.decimate(int32_t(m.triangleCount() / 10)));
        const Mesh out = result(d);
        int nonFinite = 0;
        for (size_t v = 0; v < out.positions.size(); v += 3)
            if (!std::isfinite(out.positions[v]) || !std::isfinite(out.positions[v + 1]) ||
                !std::isfinite(out.positions[v + 2]))
                ++nonFinite;
        EXPECT_LE(nonFinite, 2);  // only the two given ones
        EXPECT_EQ(topology(out).badIndices, 0);
    }
}

// Targets at or above the count: true, arrays as filled, unused vertex kept.
TEST(QuadricDecimator, TargetAtOrAboveTheCountLeavesTheMeshAsFilled)
{
    Mesh m = decimatetest::grid(5);
    m.positions.insert(m.positions.end(), {9, 9, 9});  // unused
    for (int32_t target : {int32_t(m.triangleCount()), int32_t(m.triangleCount()) + 100})
    {
        QuadricDecimator d;
        fill(d, m);
        EXPECT_TRUE(d.decimate(target));
        EXPECT_EQ(d.vertexCount, int32_t(m.vertexCount()));
        const Mesh out = result(d);
        EXPECT_EQ(out.positions, m.positions);
        EXPECT_EQ(out.faces, m.faces);
    }
}

// Progress runs 1, then 10..99 rising with the deletions, then ends (100);
// the log lines of the set-up; a cancel at iteration k returns false with
// nothing compacted. Iterations 0 and 1 collapse nothing.
TEST(QuadricDecimator, ProgressLogAndCancel)
{
    const Mesh m = decimatetest::noisySphere(30, 40, 0.02f, 3);
    {
        QuadricDecimator d;
        fill(d, m);
        FakeReporter r;
        d.reporter = &r.callbacks;
        ASSERT_TRUE(d.decimate(int32_t(m.triangleCount() / 5)));
        ASSERT_GE(r.progress.size(), 3u);
        EXPECT_EQ(r.progress.front(), std::make_pair(std::string("Decimating mesh..."), 1));
        EXPECT_EQ(r.progress.back().second, 100);
        int previous = 10;
        bool moved = false;
        for (size_t i = 1; i + 1 < r.progress.size(); ++i)
        {
            EXPECT_EQ(r.progress[i].first, "Decimating mesh...");
            EXPECT_GE(r.progress[i].second, previous);
            EXPECT_LE(r.progress[i].second, 99);
            moved |= r.progress[i].second > 10;
            previous = r.progress[i].second;
        }
        EXPECT_TRUE(moved);
        ASSERT_GE(r.lines.size(), 4u);
        EXPECT_EQ(r.lines[0], "Init mesh");
        EXPECT_EQ(r.lines[1], "Found 0 invalid edges");
        EXPECT_EQ(r.lines[2].rfind("Min error ", 0), 0u);
        EXPECT_EQ(r.lines[3].rfind("Max error ", 0), 0u);
    }
    for (int k : {0, 1, 2, 3, 8})
    {
        SCOPED_TRACE(k);
        QuadricDecimator d;
        fill(d, m);
        FakeReporter r;
        r.cancelAt = k;
        d.reporter = &r.callbacks;
        EXPECT_FALSE(d.decimate(int32_t(m.triangleCount() / 5)));
        EXPECT_EQ(r.progress.back().second, 100);
        EXPECT_EQ(d.vertexCount, int32_t(m.vertexCount()));  // not compacted
        int deleted = 0;
        for (int32_t t = 0; t < d.triangleCount; ++t)
            deleted += d.triangles[size_t(t)].deleted;
        const int removed = int(m.triangleCount()) - d.triangleCount + deleted;
        if (k <= 2)
            EXPECT_EQ(removed, 0);
        else
            EXPECT_GT(removed, 0);
    }
}

// Every pass is reported in order with its threshold: the first two run at
// the smallest error and, as a collapse needs an error strictly below it,
// remove nothing; the count left only falls and ends at the result's.
TEST(QuadricDecimator, PassesAreReportedWithTheirThresholds)
{
    const Mesh m = decimatetest::noisySphere(30, 40, 0.02f, 3);
    QuadricDecimator d;
    fill(d, m);
    struct Pass
    {
        int64_t pass;
        double threshold;
        int64_t collapses;
        int32_t left;
    };
    std::vector<Pass> passes;
    DecimationReporter reporter;
    reporter.passEnded = [&](int64_t pass, double threshold, int64_t collapses, int32_t left) {
        passes.push_back({pass, threshold, collapses, left});
    };
    d.reporter = &reporter;
    ASSERT_TRUE(d.decimate(int32_t(m.triangleCount() / 5)));
    ASSERT_GE(passes.size(), 3u);
    for (size_t i = 0; i < passes.size(); ++i)
    {
        EXPECT_EQ(passes[i].pass, int64_t(i));
        EXPECT_LE(passes[i].left, i ? passes[i - 1].left : int32_t(m.triangleCount()));
    }
    for (size_t i : {0u, 1u})
    {
        EXPECT_EQ(passes[i].collapses, 0);
        EXPECT_EQ(passes[i].left, int32_t(m.triangleCount()));
    }
    EXPECT_EQ(passes[0].threshold, passes[1].threshold);
    EXPECT_GT(passes[2].threshold, passes[1].threshold);
    EXPECT_GT(passes[2].collapses, 0);
    EXPECT_EQ(passes.back().left, d.triangleCount);
}

// The turn hook is asked inside the passes (a few thousand triangles
// apart) without changing the result; true there ends the run like a
// cancel, mid-pass, with nothing compacted.
TEST(QuadricDecimator, TurnsInsideAPassKeepTheResultAndCancel)
{
    const Mesh m = decimatetest::noisySphere(60, 80, 0.01f, 9);  // 9.4k triangles
    auto run = [&](QuadricDecimator& d, const DecimationReporter* reporter, int32_t target) {
        fill(d, m);
        d.reporter = reporter;
        return d.decimate(target);
    };
    const int32_t target = int32_t(m.triangleCount() / 10);
    QuadricDecimator plain;
    ASSERT_TRUE(run(plain, nullptr, target));

    int turns = 0, iterations = 0;
    DecimationReporter counting;
    counting.takeCancel = [&] { return ++iterations < 0; };
    counting.turn = [&] { return ++turns < 0; };
    QuadricDecimator turned;
    ASSERT_TRUE(run(turned, &counting, target));
    EXPECT_GT(turns, 0);
    EXPECT_GT(iterations, 0);
    const Mesh a = result(plain), b = result(turned);
    EXPECT_EQ(a.faces, b.faces);
    ASSERT_EQ(a.positions.size(), b.positions.size());
    EXPECT_EQ(0, std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * 4));

    for (int k : {1, turns / 2, turns})
    {
        SCOPED_TRACE(k);
        int asked = 0;
        DecimationReporter cancelling;
        cancelling.turn = [&] { return ++asked == k; };
        QuadricDecimator d;
        EXPECT_FALSE(run(d, &cancelling, target));
        EXPECT_EQ(asked, k);
        EXPECT_EQ(d.vertexCount, int32_t(m.vertexCount()));  // not compacted
    }
}

// Iterations up to 10 and periods below 1 are raised with a warning.
TEST(QuadricDecimator, ScheduleLimitsAreRaisedWithAWarning)
{
    const Mesh m = decimatetest::torus(20, 12);
    struct Limits
    {
        int iterations, period;
        const char* warning;
    };
    for (const Limits& l : {Limits{10, 5, "Warning: iterations 10 raised to 11"},
                            Limits{0, 5, "Warning: iterations 0 raised to 11"},
                            Limits{100, 0, "Warning: update period 0 raised to 1"},
                            Limits{100, -3, "Warning: update period -3 raised to 1"}})
    {
        QuadricDecimator d;
        fill(d, m);
        d.iterations = l.iterations;
        d.updatePeriod = l.period;
        FakeReporter r;
        d.reporter = &r.callbacks;
        EXPECT_TRUE(d.decimate(int32_t(m.triangleCount() / 2)));
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), l.warning), r.lines.end()) << l.warning;
        EXPECT_EQ(topology(result(d)).repeatedDirectedEdges, 0);
    }
}

// The collapse error and position on small analytic cases.
TEST(QuadricDecimator, CollapseErrorTable)
{
    // Inside a plane every plane is z = 0, so the error is 0 and the block
    // singular; the position is the midpoint (ties prefer it).
    {
        const Mesh plane = decimatetest::grid(3);
        QuadricDecimator d;
        fill(d, plane);
        d.updateMesh(0);
        double p[3];
        EXPECT_DOUBLE_EQ(d.calculateError(5, 6, p), 0.0);  // two inner vertices
        EXPECT_NEAR(p[0], 0.5, 1e-6);
        EXPECT_NEAR(p[1], 1.0 / 3.0, 1e-6);
    }
    // A cube corner: three planes meet, the block is regular, the optimum is
    // the corner itself with error 0, even from the far end of an edge.
    {
        const Mesh c = decimatetest::cube(2);
        QuadricDecimator d;
        fill(d, c);
        d.updateMesh(0);
        int corner = -1, next = -1;
        for (uint32_t v = 0; v < c.vertexCount(); ++v)
        {
            const float* q = &c.positions[3 * v];
            if (q[0] == -1 && q[1] == -1 && q[2] == -1)
                corner = int(v);
            if (q[0] == 0 && q[1] == -1 && q[2] == -1)
                next = int(v);
        }
        ASSERT_GE(corner, 0);
        ASSERT_GE(next, 0);
        double p[3];
        EXPECT_NEAR(d.calculateError(next, corner, p), 0.0, 1e-9);
        EXPECT_NEAR(p[0], -1.0, 1e-6);
        EXPECT_NEAR(p[1], -1.0, 1e-6);
        EXPECT_NEAR(p[2], -1.0, 1e-6);
    }
    // A border edge is never solved: the fallback takes the best of the ends
    // and the midpoint, and the planes of the border edges make the corner
    // the best; in uniform mode it is the midpoint.
    {
        const Mesh g = decimatetest::grid(2);
        for (bool uniform : {false, true})
        {
            QuadricDecimator d;
            fill(d, g);
            d.uniformMode = uniform;
            d.updateMesh(0);
            EXPECT_EQ(d.vertices[0].border, 1);
            EXPECT_EQ(d.vertices[4].border, 0);
            double p[3];
            d.calculateError(0, 1, p);
            EXPECT_DOUBLE_EQ(p[0], uniform ? 0.25 : 0.0);
            EXPECT_DOUBLE_EQ(p[1], 0.0);
        }
    }
    // Mask weighting scales the error by ((m0 + m1) / 2 * multiplier + 1).
    {
        const Mesh t = decimatetest::torus(8, 6);
        QuadricDecimator plain, masked;
        fill(plain, t, 0.5f);
        fill(masked, t, 0.5f);
        masked.maskWeightingOn = true;
        masked.maskMultiplier = 2.0;
        plain.updateMesh(0);
        masked.updateMesh(0);
        double p[3];
        const double e = plain.calculateError(0, 1, p);
        ASSERT_GT(e, 0.0);
        EXPECT_NEAR(masked.calculateError(0, 1, p), e * 2.0, e * 1e-12);
    }
}

// Border vertices never join inner ones: inner vertices stay inside, border
// ones on the square's outline (midpoint collapses may only cut the corners),
// and the area is kept.
TEST(QuadricDecimator, BordersStayOnTheOutline)
{
    for (bool uniform : {false, true})
    {
        SCOPED_TRACE(uniform);
        const Mesh g = decimatetest::grid(30);
        QuadricDecimator d;
        fill(d, g);
        d.uniformMode = uniform;
        ASSERT_TRUE(d.decimate(int32_t(g.triangleCount() / 8)));
        const Mesh out = result(d);
        std::map<std::pair<uint32_t, uint32_t>, int> count;
        double area = 0.0;
        for (uint32_t t = 0; t < out.triangleCount(); ++t)
        {
            const float* a = &out.positions[3 * out.faces[3 * t]];
            const float* b = &out.positions[3 * out.faces[3 * t + 1]];
            const float* c = &out.positions[3 * out.faces[3 * t + 2]];
            area += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
            for (int k = 0; k < 3; ++k)
            {
                uint32_t p = out.faces[3 * t + k], q = out.faces[3 * t + (k + 1) % 3];
                ++count[{std::min(p, q), std::max(p, q)}];
            }
        }
        EXPECT_GT(area, 0.99);
        std::vector<char> border(out.vertexCount(), 0);
        for (const auto& [e, n] : count)
            if (n == 1)
                border[e.first] = border[e.second] = 1;
        for (uint32_t v = 0; v < out.vertexCount(); ++v)
        {
            const float x = out.positions[3 * v], y = out.positions[3 * v + 1];
            const float toOutline = std::min(std::min(x, y), std::min(1.0f - x, 1.0f - y));
            if (border[v])
                EXPECT_LT(toOutline, 0.02f) << "vertex " << v;
            else
                EXPECT_GT(toOutline, 0.0f) << "vertex " << v;
            EXPECT_EQ(out.positions[3 * v + 2], 0.0f);
        }
    }
}

// The edge limit bounds the squared length; the mask protects weighted parts.
TEST(QuadricDecimator, EdgeLimitAndMask)
{
    const Mesh t = decimatetest::noisySphere(30, 40, 0.01f, 11);
    double shortest = 1e9;
    for (uint32_t f = 0; f < t.triangleCount(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const float* a = &t.positions[3 * t.faces[3 * f + k]];
            const float* b = &t.positions[3 * t.faces[3 * f + (k + 1) % 3]];
            const double l2 = double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                              double(a[2] - b[2]) * (a[2] - b[2]);
            shortest = std::min(shortest, l2);
        }
    {
        QuadricDecimator d;
        fill(d, t);
        d.edgeLengthLimitOn = true;
        d.maxSquaredEdgeLength = shortest * 0.5;  // shorter than every edge
        ASSERT_TRUE(d.decimate(int32_t(t.triangleCount() / 4)));
        EXPECT_EQ(d.triangleCount, int32_t(t.triangleCount()));
    }
    {
        QuadricDecimator d;
        fill(d, t);
        d.edgeLengthLimitOn = true;
        d.maxSquaredEdgeLength = 100.0;
        ASSERT_TRUE(d.decimate(int32_t(t.triangleCount() / 4)));
        EXPECT_LE(d.triangleCount, int32_t(t.triangleCount() / 4));
    }
    {
        // Mask 1 on the upper half (z > 0): it keeps more of its triangles.
        QuadricDecimator d;
        d.reserve(int32_t(t.vertexCount()), int32_t(t.triangleCount()));
        for (uint32_t v = 0; v < t.vertexCount(); ++v)
            d.addVertex(t.positions[3 * v], t.positions[3 * v + 1], t.positions[3 * v + 2],
                        t.positions[3 * v + 2] > 0 ? 1.0f : 0.0f);
        for (uint32_t f = 0; f < t.triangleCount(); ++f)
            d.addTriangle(int32_t(t.faces[3 * f]), int32_t(t.faces[3 * f + 1]), int32_t(t.faces[3 * f + 2]));
        d.maskWeightingOn = true;
        d.maskMultiplier = 50.0;
        ASSERT_TRUE(d.decimate(int32_t(t.triangleCount() / 4)));
        const Mesh out = result(d);
        int upper = 0, lower = 0;
        for (uint32_t f = 0; f < out.triangleCount(); ++f)
        {
            const float z = out.positions[3 * out.faces[3 * f] + 2] + out.positions[3 * out.faces[3 * f + 1] + 2] +
                            out.positions[3 * out.faces[3 * f + 2] + 2];
            (z > 0 ? upper : lower)++;
        }
        EXPECT_GT(upper, 2 * lower);
    }
}

// Uniform mode spreads the edge lengths less than the quadric optimum.
TEST(QuadricDecimator, UniformModeEvensEdgeLengths)
{
    const Mesh s = decimatetest::noisySphere(60, 80, 0.005f, 5);
    auto spread = [&](bool uniform) {
        QuadricDecimator d;
        fill(d, s);
        d.uniformMode = uniform;
        EXPECT_TRUE(d.decimate(int32_t(s.triangleCount() / 10)));
        const Mesh out = result(d);
        double sum = 0, sum2 = 0;
        long n = 0;
        for (uint32_t f = 0; f < out.triangleCount(); ++f)
            for (int k = 0; k < 3; ++k)
            {
                const float* a = &out.positions[3 * out.faces[3 * f + k]];
                const float* b = &out.positions[3 * out.faces[3 * f + (k + 1) % 3]];
                const double l = std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) +
                                           double(a[1] - b[1]) * (a[1] - b[1]) +
                                           double(a[2] - b[2]) * (a[2] - b[2]));
                sum += l;
                sum2 += l * l;
                ++n;
            }
        const double mean = sum / n;
        return std::sqrt(sum2 / n - mean * mean) / mean;
    };
    EXPECT_LT(spread(true), spread(false));
}

// Two triangles that would share a directed edge after the collapse refuse
// it at the first such pair, also around a vertex of high valence.
TEST(QuadricDecimator, FoldTestRefusesTheFirstConflict)
{
    for (int fan : {0, 60})
    {
        SCOPED_TRACE(fan);
        // Vertices 0 and 1 both have an edge towards 2 in the same direction:
        // (0, 2, 3) and (1, 2, 4) become (0, 2, 3) and (0, 2, 4).
        QuadricDecimator d;
        d.reserve(6 + fan + 1, 3 + fan);
        const double p[6][3] = {{0, 0, 0}, {0.1, 0, 0}, {0, 1, 0}, {-1, 1, 0}, {1, 1, 0}, {0, -1, 0}};
        for (const auto& q : p)
            d.addVertex(q[0], q[1], q[2], 0.0f);
        for (int k = 0; k <= fan; ++k)
            d.addVertex(std::cos(k * 0.05), -2 - std::sin(k * 0.05), 0.0, 0.0f);
        d.addTriangle(0, 2, 3);
        d.addTriangle(1, 2, 4);
        d.addTriangle(0, 5, 1);
        for (int k = 0; k < fan; ++k)
            d.addTriangle(0, 7 + k, 6 + k);
        d.updateMesh(0);
        std::vector<int32_t> m0(size_t(d.vertices[0].referenceCount), 0),
            m1(size_t(d.vertices[1].referenceCount), 0);
        // The triangle (0, 5, 1) disappears with the edge.
        m0[1] = 1;
        m1[1] = 1;
        EXPECT_TRUE(d.checkCollapse(0, 1, m0, m1));
        // Without the conflicting pair nothing is refused.
        d.triangles[1].v[1] = 4;
        d.triangles[1].v[2] = 2;
        EXPECT_FALSE(d.checkCollapse(0, 1, m0, m1));
    }
}

// The set-up runs in parallel and the result is bit-identical on 1 and 8
// threads and from run to run.
TEST(QuadricDecimator, ThreadCountDoesNotChangeTheResult)
{
    const Mesh s = decimatetest::noisySphere(60, 80, 0.01f, 9);
    auto run = [&](int threads, bool uniform) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        QuadricDecimator d;
        fill(d, s);
        d.uniformMode = uniform;
        EXPECT_TRUE(d.decimate(int32_t(s.triangleCount() / 10)));
        return result(d);
    };
    for (bool uniform : {false, true})
    {
        const Mesh a = run(1, uniform), b = run(8, uniform), c = run(8, uniform);
        EXPECT_EQ(a.faces, b.faces);
        EXPECT_EQ(0, std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * 4));
        EXPECT_EQ(b.faces, c.faces);
    }
}

// The collapse order is the decimator's contract with its users (the same
// scan decimates to the same mesh from release to release), and work on the
// loop's speed must keep it: the results below are pinned, positions and
// corners bit for bit. The last case runs past the range of the per-pass
// change stamps.
TEST(QuadricDecimator, PinnedResults)
{
    Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    // Its last collapses come after pass 65535.
    const Mesh cube = decimatetest::cube(6);
    struct Case
    {
        const char* name;
        const Mesh* mesh;
        int32_t target;
        int32_t iterations;
        unsigned long long hash;
    };
    const Case cases[] = {
        {"bunny to 10%", &bunny, 6966, 100, 0x2219dcbf857c680bull},
        {"bunny to 2%", &bunny, 1393, 100, 0x980f29d7fa78a5a6ull},
        {"bunny to 0.5%", &bunny, 348, 100, 0x931d2b5b6603bb0dull},
        // The decimate panel's initial 1600 iterations: many more passes,
        // and updates while few triangles are left beside the vertex array.
        {"bunny to 0.5%, 1600 iterations", &bunny, 348, 1600, 0x7001ca24cf251d6eull},
        {"cube, 70000 passes", &cube, 1, 70000, 0x3ea104ce9ffee52eull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QuadricDecimator d;
        fill(d, *c.mesh);
        d.iterations = c.iterations;
        ASSERT_TRUE(d.decimate(c.target));
        const Mesh out = result(d);
        uint64_t hash = 1469598103934665603ull;
        auto mix = [&](const void* data, size_t bytes) {
            for (size_t i = 0; i < bytes; ++i)
                hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
        };
        mix(out.positions.data(), out.positions.size() * sizeof(float));
        mix(out.faces.data(), out.faces.size() * sizeof(uint32_t));
        EXPECT_EQ((unsigned long long)hash, c.hash) << std::hex << hash << " " << out.triangleCount();
    }
}

// With a turn hook the set-up's passes (border, planes and centroids,
// quadrics) run in slices of a few ten thousand records with turns between
// them: on a mesh of several slices, with and without the uniform mode's
// centroids, the result is the one of the plain passes on one thread.
TEST(QuadricDecimator, SlicedSetUpKeepsTheResult)
{
    const Mesh m = decimatetest::noisySphere(180, 200, 0.01f, 5);  // 72k triangles
    ASSERT_GT(m.triangleCount(), 2u * 32768u);
    for (bool uniform : {false, true})
    {
        SCOPED_TRACE(uniform);
        auto run = [&](int threads, const DecimationReporter* reporter) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
            QuadricDecimator d;
            fill(d, m);
            d.uniformMode = uniform;
            d.reporter = reporter;
            EXPECT_TRUE(d.decimate(int32_t(m.triangleCount() / 20)));
            return result(d);
        };
        int turns = 0;
        DecimationReporter turning;
        turning.turn = [&] { return ++turns < 0; };
        const Mesh plain = run(1, nullptr), sliced = run(8, &turning);
        EXPECT_GT(turns, 0);
        EXPECT_EQ(plain.faces, sliced.faces);
        ASSERT_EQ(plain.positions.size(), sliced.positions.size());
        EXPECT_EQ(0, std::memcmp(plain.positions.data(), sliced.positions.data(), plain.positions.size() * 4));
    }
}

// A collapse keeps the errors of the edges whose ends did not move and
// computes each edge from the kept vertex once: the run must collapse
// exactly as when every error is recomputed, with the options that enter
// the error, on a scan, on open and non-manifold surfaces, and with NaN
// and degenerate corners (where the order of an edge's ends can matter).
TEST(QuadricDecimator, ReusedErrorsGiveTheResultOfRecomputedOnes)
{
    Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    Mesh sheet = decimatetest::grid(30);
    {
        const Mesh front = sheet;
        const uint32_t n = front.vertexCount();
        sheet.positions.insert(sheet.positions.end(), front.positions.begin(), front.positions.end());
        for (uint32_t t = 0; t < front.triangleCount(); ++t)
            sheet.faces.insert(sheet.faces.end(), {front.faces[3 * t] + n, front.faces[3 * t + 2] + n,
                                                   front.faces[3 * t + 1] + n});
    }
    Mesh broken = decimatetest::noisySphere(30, 40, 0.01f, 3);
    broken.positions[3 * 50] = std::numeric_limits<float>::quiet_NaN();
    broken.positions[3 * 90 + 1] = std::numeric_limits<float>::infinity();
    broken.faces[3 * 20 + 1] = broken.faces[3 * 20];   // a repeated corner
    const Mesh sphereWithHole = weld(readJoined("/usr/share/assimp/models/STL/sphereWithHole.stl"));
    ASSERT_GT(sphereWithHole.triangleCount(), 100u);

    struct Options
    {
        const char* name;
        const Mesh* mesh;
        double fraction;
        bool mask, edgeLimit;
    };
    const Options cases[] = {
        {"bunny to 5%", &bunny, 0.05, false, false},
        {"bunny, mask and edge limit", &bunny, 0.1, true, true},
        {"two-sided sheet", &sheet, 0.2, false, false},
        {"NaN, infinite and repeated corners", &broken, 0.1, false, false},
        {"pinched holes", &sphereWithHole, 0.3, false, false},
    };
    for (const Options& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto run = [&](bool reuse) {
            QuadricDecimator d;
            fill(d, *c.mesh);
            for (int32_t v = 0; v < d.vertexCount; ++v)
                d.vertices[size_t(v)].maskWeight = float(v % 7) / 7.0f;
            d.maskWeightingOn = c.mask;
            d.maskMultiplier = 3.0;
            d.edgeLengthLimitOn = c.edgeLimit;
            d.maxSquaredEdgeLength = 1e-4;
            d.reuseUnchangedErrors = reuse;
            FakeReporter reporter;
            d.reporter = &reporter.callbacks;
            EXPECT_TRUE(d.decimate(int32_t(c.mesh->triangleCount() * c.fraction)));
            std::vector<double> positions;
            for (int32_t v = 0; v < d.vertexCount; ++v)
                positions.insert(positions.end(),
                                 {d.vertices[size_t(v)].x, d.vertices[size_t(v)].y, d.vertices[size_t(v)].z});
            return std::make_tuple(result(d).faces, positions, reporter.lines);
        };
        const auto plain = run(false), reused = run(true);
        EXPECT_LT(std::get<0>(reused).size(), c.mesh->faces.size());
        EXPECT_EQ(std::get<0>(plain), std::get<0>(reused));
        ASSERT_EQ(std::get<1>(plain).size(), std::get<1>(reused).size());
        EXPECT_EQ(0, std::memcmp(std::get<1>(plain).data(), std::get<1>(reused).data(),
                                 std::get<1>(plain).size() * sizeof(double)));
        EXPECT_EQ(std::get<2>(plain), std::get<2>(reused));
    }
}

// What automatic retopology and baking pass and read.
TEST(QuadricDecimator, RetopologyAndBakeContracts)
{
    Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    for (int32_t target : {20000, 60000, 1000 * 5})
    {
        QuadricDecimator d;
        fill(d, bunny, 1.0f);
        d.uniformMode = true;
        d.iterations = 200;
        d.updatePeriod = 5;
        ASSERT_TRUE(d.decimate(target));
        EXPECT_LE(d.triangleCount, target);
        EXPECT_GE(d.triangleCount, target - 2);
        for (int32_t t = 0; t < d.triangleCount; ++t)
            ASSERT_EQ(d.triangles[size_t(t)].deleted, 0);
        const meshcheck::Topology after = topology(result(d));
        EXPECT_EQ(after.euler(), 2);
        EXPECT_TRUE(after.manifoldEdges());
    }
}

namespace
{

// The grid and a copy of it with every triangle reversed, on the same vertices.
Mesh twoSidedSheet(int n)
{
    Mesh m = decimatetest::grid(n);
    const size_t count = m.faces.size();
    for (size_t c = 0; c < count; c += 3)
        m.faces.insert(m.faces.end(), {m.faces[c], m.faces[c + 2], m.faces[c + 1]});
    return m;
}

// Triangles around one shared edge (0, 1), each with a tip of its own.
Mesh bookFan(int pages)
{
    Mesh m;
    m.positions = {0, 0, 0, 0, 0, 1};
    for (int k = 0; k < pages; ++k)
    {
        const float a = 6.2831853f * float(k) / float(pages);
        m.positions.insert(m.positions.end(), {std::cos(a), std::sin(a), 0.5f});
        m.faces.insert(m.faces.end(), {0u, 1u, uint32_t(2 + k)});
    }
    return m;
}

const std::string* warningLine(const FakeReporter& r)
{
    for (const std::string& l : r.lines)
        if (l.rfind("Warning:", 0) == 0)
            return &l;
    return nullptr;
}

} // namespace

// Inputs that used to stall or leave the mesh as it was: a two-sided sheet,
// a mesh at microscopic scale (the same decimation as at unit scale), and a
// fan of triangles on one edge that must not be emptied. A run that stops
// above its target says so with the count reached.
TEST(QuadricDecimator, AwkwardInputsReachTheTargetOrSaySo)
{
    {
        SCOPED_TRACE("two-sided sheet");
        const Mesh m = twoSidedSheet(60);
        QuadricDecimator d;
        fill(d, m);
        FakeReporter r;
        d.reporter = &r.callbacks;
        const int32_t target = int32_t(m.triangleCount() / 10);
        ASSERT_TRUE(d.decimate(target));
        EXPECT_LE(d.triangleCount, target);
        EXPECT_EQ(warningLine(r), nullptr);
    }
    {
        SCOPED_TRACE("scaled by 1e-8");
        const Mesh unit = decimatetest::noisySphere(30, 40, 0.02f, 5);
        Mesh tiny = unit;
        for (float& x : tiny.positions)
            x *= 1e-8f;
        const int32_t target = int32_t(unit.triangleCount() / 5);
        QuadricDecimator a, b;
        fill(a, unit);
        fill(b, tiny);
        FakeReporter r;
        b.reporter = &r.callbacks;
        ASSERT_TRUE(a.decimate(target));
        ASSERT_TRUE(b.decimate(target));
        EXPECT_LE(b.triangleCount, target);
        EXPECT_EQ(b.triangleCount, a.triangleCount);
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Found 0 invalid edges"), r.lines.end());
        const meshcheck::Topology after = topology(result(b));
        EXPECT_EQ(after.euler(), 2);
        EXPECT_TRUE(after.manifoldEdges());
    }
    {
        // The planes' normals come from squared cross products, the fourth
        // power of the scale: for a model in nanometres (or in millions of
        // kilometres) they leave the range of the single-precision
        // normalisation. Scaled by a power of two, every step is the unit
        // run's scaled exactly, so the results must match bit for bit.
        const Mesh unit = decimatetest::noisySphere(30, 40, 0.02f, 5);
        const int32_t target = int32_t(unit.triangleCount() / 5);
        QuadricDecimator a;
        fill(a, unit);
        ASSERT_TRUE(a.decimate(target));
        const Mesh expected = result(a);
        for (int exponent : {-36, 40})
        {
            SCOPED_TRACE("scaled by 2^" + std::to_string(exponent));
            Mesh scaled = unit;
            for (float& x : scaled.positions)
                x = std::ldexp(x, exponent);
            QuadricDecimator b;
            fill(b, scaled);
            ASSERT_TRUE(b.decimate(target));
            Mesh back = result(b);
            for (float& x : back.positions)
                x = std::ldexp(x, -exponent);
            EXPECT_EQ(back.faces, expected.faces);
            EXPECT_EQ(back.positions, expected.positions);
        }
    }
    for (int32_t target : {1, 3})
    {
        SCOPED_TRACE("fan to " + std::to_string(target));
        const Mesh m = bookFan(8);
        QuadricDecimator d;
        fill(d, m);
        FakeReporter r;
        d.reporter = &r.callbacks;
        ASSERT_TRUE(d.decimate(target));
        EXPECT_GE(d.triangleCount, std::max(1, target - 1));
        if (d.triangleCount > target)
        {
            const std::string* w = warningLine(r);
            ASSERT_NE(w, nullptr);
            EXPECT_NE(w->find(std::to_string(d.triangleCount)), std::string::npos) << *w;
        }
    }
}

namespace
{

// OpenMesh's quadric decimater, the independent reference.
Mesh openMeshDecimated(const Mesh& in, uint32_t target)
{
    using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
    OMesh m;
    std::vector<OMesh::VertexHandle> handles(in.vertexCount());
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
        handles[v] = m.add_vertex(OMesh::Point(in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2]));
    for (uint32_t t = 0; t < in.triangleCount(); ++t)
        m.add_face(handles[in.faces[3 * t]], handles[in.faces[3 * t + 1]], handles[in.faces[3 * t + 2]]);
    OpenMesh::Decimater::DecimaterT<OMesh> decimater(m);
    OpenMesh::Decimater::ModQuadricT<OMesh>::Handle quadric;
    decimater.add(quadric);
    decimater.module(quadric).unset_max_err();
    decimater.initialize();
    decimater.decimate_to_faces(0, target);
    m.garbage_collection();
    Mesh out;
    for (const auto& v : m.vertices())
    {
        const auto p = m.point(v);
        out.positions.insert(out.positions.end(), {p[0], p[1], p[2]});
    }
    for (const auto& f : m.faces())
        for (const auto& v : m.fv_range(f))
            out.faces.push_back(uint32_t(v.idx()));
    return out;
}

// The triangles whose centre lies below the middle of the box in x: a scan
// with one long, jagged open border.
Mesh lowerHalf(const Mesh& m)
{
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t v = 0; v < m.positions.size(); v += 3)
    {
        lo = std::min(lo, m.positions[v]);
        hi = std::max(hi, m.positions[v]);
    }
    Mesh out;
    std::vector<uint32_t> remap(m.vertexCount(), ~0u);
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
    {
        const uint32_t* f = &m.faces[3 * t];
        if (m.positions[3 * f[0]] + m.positions[3 * f[1]] + m.positions[3 * f[2]] > 1.5f * (lo + hi))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            if (remap[f[k]] == ~0u)
            {
                remap[f[k]] = out.vertexCount();
                out.positions.insert(out.positions.end(), &m.positions[3 * f[k]], &m.positions[3 * f[k]] + 3);
            }
            out.faces.push_back(remap[f[k]]);
        }
    }
    return out;
}

// The largest distance from a vertex of one open border to the other border,
// both ways.
float borderDrift(const Mesh& a, const Mesh& b)
{
    auto segments = [](const Mesh& m) {
        std::map<std::pair<uint32_t, uint32_t>, int> uses;
        for (uint32_t t = 0; t < m.triangleCount(); ++t)
            for (int k = 0; k < 3; ++k)
            {
                const uint32_t x = m.faces[3 * t + k], y = m.faces[3 * t + (k + 1) % 3];
                ++uses[{std::min(x, y), std::max(x, y)}];
            }
        std::vector<std::array<Eigen::Vector3f, 2>> out;
        for (const auto& [edge, count] : uses)
            if (count == 1)
                out.push_back({Eigen::Vector3f(&m.positions[3 * edge.first]),
                               Eigen::Vector3f(&m.positions[3 * edge.second])});
        return out;
    };
    const auto sa = segments(a), sb = segments(b);
    auto oneSided = [](const auto& from, const auto& to) {
        float worst = 0.0f;
        for (const auto& s : from)
        {
            float best = std::numeric_limits<float>::infinity();
            for (const auto& t : to)
            {
                const Eigen::Vector3f d = t[1] - t[0];
                const float u = std::clamp((s[0] - t[0]).dot(d) / std::max(d.squaredNorm(), 1e-30f), 0.0f, 1.0f);
                best = std::min(best, (t[0] + u * d - s[0]).norm());
            }
            worst = std::max(worst, best);
        }
        return worst;
    };
    return std::max(oneSided(sa, sb), oneSided(sb, sa));
}

} // namespace

// On a real scan, closed and cut open, down to 1%: the surface error stays
// near OpenMesh's quadric decimater at the same count and the open border
// keeps to its place at least twice as well.
TEST(QuadricDecimator, QualityBesideOpenMesh)
{
    Mesh bunny;
    ASSERT_TRUE(bench::readObj(bench::defaultBunnyPath(), bunny));
    const Mesh half = lowerHalf(bunny);
    for (const Mesh* in : {static_cast<const Mesh*>(&bunny), &half})
    {
        SCOPED_TRACE(in == &bunny ? "closed" : "cut open");
        const uint32_t target = in->triangleCount() / 100;
        QuadricDecimator d;
        fill(d, *in);
        ASSERT_TRUE(d.decimate(int32_t(target)));
        const Mesh ours = result(d);
        const Mesh theirs = openMeshDecimated(*in, target);
        const float hOurs = meshcheck::sampledHausdorff(in->positions, in->faces, ours.positions, ours.faces);
        const float hTheirs =
            meshcheck::sampledHausdorff(in->positions, in->faces, theirs.positions, theirs.faces);
        const float bOurs = borderDrift(*in, ours), bTheirs = borderDrift(*in, theirs);
        EXPECT_LE(hOurs, 1.25f * hTheirs);
        EXPECT_LE(bOurs, 0.5f * bTheirs);
    }
}
