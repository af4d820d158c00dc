// Quad-patch throughput, since the patch tool rebuilds patches as the user
// steps divisions and patterns.
//
//   patch_bench [--loops N] [--polygons M] [--steps]
//     --steps: only the division step: its rebuild beside the bare
//              createPolygon, its undo record beside a whole copy
//
// Inputs, made here: for n = 2..6 sides, N loops (default 1000) with seeded
// per-side edge counts of 1..40 and even totals, plus the loop n x 40.
// Per n it prints:
//   selections/s   solvePatchPattern on lp_solve, and the same 20 programs
//                  solved by COIN-OR Cbc in the same run (ratio lp/Cbc;
//                  pattern and variant must agree on every loop)
//   patches/s      selection, topology and Laplace placement on flat loops
//   stages         the split of a patch's time: selection, topology, geometry
//   quads/patch    mean patch size
//   polygons/s     full polygons (network, createPolygon with projection and
//                  10 relax rounds) on a 1M-triangle sphere through LcBVH
// and the targets: worst loop (6 x 40) <= 30 ms on one core, loops up to
// 4 x 10 at >= 200 patches/s, lp_solve selection >= 1.0 x Cbc.
#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcRay.h"
#include "scene/LcReferenceSurface.h"
#include "scene/LcScene.h"
#include "sketch/LcPatchPattern.h"
#include "sketch/LcSketch.h"
#include "sketch/Patch.h"
#include "spatial/LcBVH.h"
#include "support/BenchMeshes.h"

#include <CbcModel.hpp>
#include <CoinMessageHandler.hpp>
#include <CoinPackedMatrix.hpp>
#include <OsiClpSolverInterface.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using V = std::vector<int32_t>;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The generator is seeded from both seed and n, so a given n gets the same loops on each run.
// Totals must be even because every quad has four edges and each inner edge is shared by two
// quads, so a quad patch always has an even number of border edges.
std::vector<V> makeLoops(int n, int count, int maxEdges, unsigned seed, bool withWorst)
{
    std::mt19937 rng(seed + unsigned(n) * 7919u);
    std::uniform_int_distribution<int> edges(1, maxEdges);
    std::vector<V> loops;
    for (int i = 0; i < count; ++i)
    {
        V l(static_cast<size_t>(n), 0);
        int sum = 0;
        for (auto& x : l)
            sum += (x = edges(rng));
        // One edge on the first side repairs an odd total without leaving the range: {40, 3, 4}
        // sums to 47 and becomes {39, 3, 4}, while {5, 3, 3} becomes {6, 3, 3}.
        if (sum % 2)
            l[0] += l[0] < maxEdges ? 1 : -1;
        loops.push_back(l);
    }
    // This loop skips the parity step, so maxEdges must make n * maxEdges even for every n; the
    // callers' 40 and 10 do.
    if (withWorst)
        loops.push_back(V(static_cast<size_t>(n), maxEdges));
    return loops;
}

// ---- The same programs on Cbc -------------------------------------------

struct Row
{
    // One constraint, lo <= coefficients * x <= hi, with one coefficient per variable. Equal
    // bounds make it an equation, and -COIN_DBL_MAX as lo leaves it open below.
    std::vector<double> coefficients;
    double lo, hi;
};

// Solves one integer program over m variables, all of them integers >= 0. It returns a value only
// when Cbc proves the optimum, so an infeasible program and a search that ended early both come
// back as nullopt.
std::optional<std::vector<int>> cbcSolve(int m, const std::vector<Row>& rows, const std::vector<double>& objective,
                                         bool maximise)
{
    CoinPackedMatrix matrix(false, 0, 0);
    // The column count is fixed before any row is added, so a variable with a zero coefficient in
    // every row still has its column and the bound and objective arrays of length m fit.
    matrix.setDimensions(0, m);
    std::vector<double> rowLo, rowHi;
    for (const Row& r : rows)
    {
        CoinPackedVector v;
        for (int j = 0; j < m; ++j)
            if (r.coefficients[size_t(j)] != 0.0)
                v.insert(j, r.coefficients[size_t(j)]);
        matrix.appendRow(v);
        rowLo.push_back(r.lo);
        rowHi.push_back(r.hi);
    }
    std::vector<double> colLo(size_t(m), 0.0), colHi(size_t(m), COIN_DBL_MAX);
    OsiClpSolverInterface solver;
    solver.messageHandler()->setLogLevel(0);
    solver.loadProblem(matrix, colLo.data(), colHi.data(), objective.data(), rowLo.data(), rowHi.data());
    // Integrality and the objective sense have to be set before the model is made, since CbcModel
    // works on its own clone of the solver.
    for (int j = 0; j < m; ++j)
        solver.setInteger(j);
    solver.setObjSense(maximise ? -1.0 : 1.0);
    CbcModel model(solver);
    model.setLogLevel(0);
    model.messageHandler()->setLogLevel(0);
    model.branchAndBound();
    if (!model.isProvenOptimal() || !model.bestSolution())
        return std::nullopt;
    std::vector<int> t(static_cast<size_t>(m), 0);
    // Cbc returns doubles, so a value such as 2.9999999 must be rounded to 3; a plain cast would
    // give 2.
    for (int j = 0; j < m; ++j)
        t[size_t(j)] = int(std::lround(model.bestSolution()[j]));
    return t;
}

// Builds and solves the program of pattern k for n sides whose counts r are already rotated to the
// variant under test. False means no such program or no solution, and solution is then left as it
// was.
bool cbcProgram(int n, int k, const V& r, V& solution)
{
    const auto& eq = patchpattern::sideEquations(n, k);
    const auto* info = patchpattern::programInfo(n, k);
    if (!info || eq.c.empty() || r.size() != size_t(n))
        return false;
    const int m = int(eq.A[0].size());
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i)
    {
        std::vector<double> c(eq.A[size_t(i)].begin(), eq.A[size_t(i)].end());
        // Each side gives one equation, A[i] * x + c[i] = r[i], with the constant moved to the
        // right: a count of 7 with c = 3 leaves 4 for the variables.
        const double rhs = double(r[size_t(i)] - eq.c[size_t(i)]);
        rows.push_back({c, rhs, rhs});
    }
    // Each pair (a, b) becomes x[a] - x[b] <= 0, that is x[a] <= x[b]. The rows are appended where
    // the lambda is called, so a solve made before the call does not see them.
    auto extra = [&] {
        for (const auto& [a, b] : info->extraRows)
        {
            std::vector<double> c(size_t(m), 0.0);
            c[size_t(a)] = 1.0;
            c[size_t(b)] = -1.0;
            rows.push_back({c, -COIN_DBL_MAX, 0.0});
        }
    };
    std::optional<std::vector<int>> t;
    // The shape picks the objective: here the sum of all variables is maximised under the side
    // equations alone.
    if (info->shape == 0)
        t = cbcSolve(m, rows, std::vector<double>(size_t(m), 1.0), true);
    else if (info->shape == 1)
    {
        // This shape adds the ordering rows and maximises only the first two variables.
        extra();
        std::vector<double> objective(size_t(m), 0.0);
        objective[0] = objective[1] = 1.0;
        t = cbcSolve(m, rows, objective, true);
    }
    else
    {
        // The remaining shapes take three solves. The first two find the least and greatest value
        // of the centred variable under the side equations alone; the last one keeps it near the
        // middle and maximises the first n variables.
        std::vector<double> only(size_t(m), 0.0);
        only[size_t(info->centred)] = 1.0;
        const auto lo = cbcSolve(m, rows, only, false);
        if (!lo)
            return false;
        const auto hi = cbcSolve(m, rows, only, true);
        if (!hi)
            return false;
        const int mid = ((*lo)[size_t(info->centred)] + (*hi)[size_t(info->centred)]) / 2;
        // Integer division rounds the middle down, and one step either way is allowed: a range of
        // 2 to 9 gives mid = 5 and the window 4 to 6. The ordering rows come only after this, so
        // they do not narrow the measured range.
        rows.push_back({only, double(mid) - 1.0, double(mid) + 1.0});
        extra();
        std::vector<double> paddings(size_t(m), 0.0);
        for (int j = 0; j < n; ++j)
            paddings[size_t(j)] = 1.0;
        t = cbcSolve(m, rows, paddings, true);
    }
    if (!t)
        return false;
    solution.assign(t->begin(), t->end());
    return true;
}

// The default, patternId -1, stands for a loop that no pattern solves; main maps an invalid
// LcPatchPattern to the same value before comparing.
struct Choice
{
    int patternId = -1;
    int variant = 0;
};

// Returns the first pattern and variant whose program has a solution, not the best of several, so
// the order of the search is part of the result.
Choice cbcSelect(const V& lengths)
{
    // Indexed by the number of sides, with empty entries for 0 and 1. The table ends at 6, so the
    // range check below has to come before the lookup.
    static const std::vector<int> tried[7] = {{}, {}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, {0, 1, 2, 3}};
    const int n = int(lengths.size());
    if (n < 2 || n > 6)
        return {};
    V t;
    // All 2n variants of one pattern are tried before the next pattern. A three-sided loop that
    // nothing solves therefore costs 3 * 6 = 18 programs. The values in t are dropped, since only
    // feasibility decides.
    for (int k : tried[n])
        for (int v = 0; v < 2 * n; ++v)
            if (cbcProgram(n, k, patchpattern::rotatedCounts(lengths, v), t))
                return {k, v};
    return {};
}

// ---- Patches ------------------------------------------------------------

std::vector<LcPatchSide> circleSides(const V& lengths)
{
    // The total fixes the angle per edge, which makes all border edges equally long whatever the
    // side they belong to.
    int total = 0;
    for (int l : lengths)
        total += l;
    std::vector<LcPatchSide> sides;
    int at = 0;
    for (int l : lengths)
    {
        LcPatchSide side;
        // A side of l edges has l + 1 points, because both corners are included and neighbouring
        // sides repeat their common one. For {1, 3, 2} the second side starts at 1 and takes
        // points 1 to 4 of 6, from 60 to 240 degrees.
        for (int i = 0; i <= l; ++i)
        {
            const double a = 2.0 * M_PI * double(at + i) / double(total);
            side.points.emplace_back(float(std::cos(a)), float(std::sin(a)), 0.0f);
        }
        at += l;
        sides.push_back(side);
    }
    return sides;
}

// A reference surface on a hierarchy, for the full polygon figures.
class BvhSurface : public LcReferenceSurface
{
public:
    // Copies the mesh and builds the hierarchy at once, so construction is the slow part and
    // callers keep it outside their timings.
    explicit BvhSurface(const bench::Mesh& m) : mesh(m)
    {
        for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
        {
            LcReferenceMeshTriangle tri;
            for (int k = 0; k < 3; ++k)
                tri.cornerVertices[k] = mesh.faces[3 * t + k];
            triangles.push_back(tri);
        }
        normals = mesh.positions;  // a unit sphere
        // The box starts inside out, so the first vertex replaces all six values. The minima are
        // in entries 0 to 2 and the maxima in 3 to 5.
        float box[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        for (uint32_t v = 0; v < mesh.vertexCount(); ++v)
            for (int i = 0; i < 3; ++i)
            {
                box[i] = std::min(box[i], mesh.positions[3 * v + i]);
                box[i + 3] = std::max(box[i + 3], mesh.positions[3 * v + i]);
            }
        // The hierarchy is handed raw pointers into this object's arrays, so triangles, normals
        // and the box have to be complete before this line.
        bvh = std::make_unique<LcBVH>(LcBVHLog(), uint32_t(triangles.size()), mesh.vertexCount(), triangles.data(),
                                      mesh.positions.data(), normals.data(), std::vector<LcReferenceMeshGroup*>(),
                                      box);
        bvh->build();
    }
    bool isVisible() const override { return true; }
    bool hasTree() const override { return true; }
    // Every triangle reports group 0, so there is nothing to filter.
    void setGroupFilter(int) override {}
    bool intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly, TriangleHit& hit) override
    {
        LcRay r = ray;
        // The two flags go to the hierarchy in the opposite order from this method's own
        // parameters. Both are bool, so a mix-up would compile silently.
        return bvh->intersectRay(r, hit.triangle, hit.t, hit.u, hit.v, frontFacesOnly, bothDirections);
    }
    void intersectRayAll(const LcRay&, bool, bool, std::vector<TriangleHit>&) override {}
    // The hierarchy reports a signed index; triangle is written only after a hit, so on false the
    // caller's value stays.
    bool closestPoint(const Point3& point, float maxDistance, Point3& closest, uint32_t& triangle) override
    {
        int32_t t = -1;
        if (!bvh->closestPoint(point, closest, t, maxDistance))
            return false;
        triangle = uint32_t(t);
        return true;
    }
    uint32_t getTriangleCount() const override { return mesh.triangleCount(); }
    // The normal is computed on each call from the winding, as (b - a) x (c - a), and so is the
    // flat face normal rather than the vertex normals given to the hierarchy.
    Point3 getTriangleNormal(uint32_t t) const override
    {
        const float* a = &mesh.positions[3 * size_t(mesh.faces[3 * t])];
        const float* b = &mesh.positions[3 * size_t(mesh.faces[3 * t + 1])];
        const float* c = &mesh.positions[3 * size_t(mesh.faces[3 * t + 2])];
        Point3 n = (Point3(b[0], b[1], b[2]) - Point3(a[0], a[1], a[2]))
                       .cross(Point3(c[0], c[1], c[2]) - Point3(a[0], a[1], a[2]));
        n.normalize();
        return n;
    }
    int32_t getTriangleGroup(uint32_t) const override { return 0; }

    bench::Mesh mesh;
    std::vector<float> normals;
    std::vector<LcReferenceMeshTriangle> triangles;
    // Declared last and therefore destroyed first, while the arrays whose addresses it was given
    // still exist.
    std::unique_ptr<LcBVH> bvh;
};

// The polar angle is measured from +z and the azimuth about z from +x, so polar 0 is the north
// pole (0, 0, 1).
Point3 onSphere(double polar, double azimuth)
{
    return Point3(float(std::sin(polar) * std::cos(azimuth)), float(std::sin(polar) * std::sin(azimuth)),
                  float(std::cos(polar)));
}

// An n-gon around the north pole of the unit sphere, one line per side with
// the given divisions; true when the network made one polygon with a patch.
bool buildSpherePolygon(LcScene& scene, const V& lengths, size_t& quads)
{
    // A new sketch for every loop keeps earlier polygons out of the count checked at the end.
    LcSketch sketch(nullptr, nullptr);
    sketch.scene = &scene;
    const int n = int(lengths.size());
    for (int j = 0; j < n; ++j)
    {
        LcSketchLine* line = sketch.createLine(0, false, 0);
        // Side j covers one n-th of the turn: with n = 4, side 1 runs from 90 to 180 degrees and
        // ends where side 2 begins, which lets the lines join into a loop.
        const double a0 = 2.0 * M_PI * j / n, a1 = 2.0 * M_PI * (j + 1) / n;
        for (int i = 0; i <= 24; ++i)
        {
            const double f = double(i) / 24.0;
            // Two-sided loops bulge apart so that their sides differ.
            const double polar = 0.5 + (n == 2 ? 0.15 * std::sin(M_PI * f) * (j == 0 ? 1 : -1) : 0.0);
            // With two sides each line takes a half turn. The bulge is sin(pi * f), zero at both
            // ends, so the lines still meet at polar 0.5 while their middles lie at 0.65 and 0.35.
            const Point3 p = onSphere(polar, n == 2 ? (j == 0 ? M_PI * f : M_PI * (1 + f)) : a0 + (a1 - a0) * f);
            line->addPoint(p, p, true);
        }
        line->setNumDivisions(lengths[size_t(j)]);
    }
    sketch.rebuildNetwork(nullptr);
    // Anything but exactly one polygon with a patch counts as a failure, and quads is then not
    // written.
    if (sketch.polygons.size() != 1 || !sketch.polygons[0].hasPatch)
        return false;
    quads = sketch.polygons[0].patchQuads.size();
    return true;
}

// A division step's own work beside what it records for its undo: a 10 x 5
// grid of four-sided polygons on the sphere at 9 and 10 divisions, the
// middle vertical line stepped between them. Per step: the rebuild of the
// line's two polygons beside the bare createPolygon of the same two; the
// record of what the rebuild changed (before and after) beside a whole copy
// of the network, which is what a step recorded before.
void stepCopies(LcScene& scene, int steps, int samples)
{
    LcSketch sketch(nullptr, nullptr);
    sketch.scene = &scene;
    const int nx = 10, ny = 5;
    // Maps grid coordinates to the sphere: j spreads over polar 0.45 to 0.95 and i over azimuth 0
    // to 1.3. The piece from (5, 2) to (5, 3) runs from polar 0.65 to 0.75 at azimuth 0.65.
    auto piece = [&](double i0, double j0, double i1, double j1) {
        LcSketchLine* line = sketch.createLine(0, false, 0);
        for (int k = 0; k <= samples; ++k) {
            const double f = double(k) / samples;
            const Point3 p = onSphere(0.45 + 0.5 * (j0 + (j1 - j0) * f) / ny, 1.3 * (i0 + (i1 - i0) * f) / nx);
            line->addPoint(p, p, true);
        }
        line->setNumDivisions(9);
        line->updateDivisions();
        return line;
    };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i < nx; ++i)
            piece(i, j, i + 1, j);
    // The line is remembered by id and looked up again in each step, so no pointer is kept across
    // the rebuilds.
    uint32_t middle = 0;
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j < ny; ++j) {
            LcSketchLine* line = piece(i, j, i, j + 1);
            // Column 5, row 2 lies inside the grid, so this line has a cell on either side; a line
            // on the rim would bound only one.
            if (i == nx / 2 && j == ny / 2)
                middle = line->id;
        }
    sketch.rebuildNetwork(nullptr);
    std::vector<double> copies, records, rebuilds, bare;
    for (int k = 0; k < steps; ++k) {
        LcSketchLine* line = sketch.findLineById(middle);
        if (!line)
            break;
        // Made anew in each step and before the clock starts, so every copy goes into an empty
        // sketch and its construction is not timed.
        LcSketch state(nullptr, nullptr);
        auto t0 = Clock::now();
        sketch.copyTo(&state);
        copies.push_back(seconds(t0, Clock::now()) * 1e3);
        LcSketch::LineRebuild record;
        t0 = Clock::now();
        // Has to run before the division count changes, or the record would hold the new state as
        // the old one. Its time is kept and added to that of the second half below.
        sketch.recordLineRebuildBefore(record, line);
        double recordMs = seconds(t0, Clock::now()) * 1e3;
        // The count alternates, starting from 9, so of 41 steps 21 go up to 10 and 20 go back to
        // 9. The division update falls between the timed sections and counts towards neither.
        line->setNumDivisions(line->getNumDivisions() == 10 ? 9 : 10);
        line->updateDivisions();
        t0 = Clock::now();
        sketch.rebuildNetwork(line);
        rebuilds.push_back(seconds(t0, Clock::now()) * 1e3);
        t0 = Clock::now();
        sketch.recordLineRebuildAfter(record);
        records.push_back(recordMs + seconds(t0, Clock::now()) * 1e3);
        // The same polygons made bare, then taken out again (untimed).
        std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> cycles;
        // The ids are copied out first because createPolygon and removePolygon change the list
        // this loop walks.
        for (const LcSketchPolygon& p : sketch.polygons)
            if (std::find(p.lineIds.begin(), p.lineIds.end(), int32_t(middle)) != p.lineIds.end())
                cycles.emplace_back(p.vertexIds, p.lineIds);
        std::vector<uint32_t> made;
        t0 = Clock::now();
        for (const auto& c : cycles)
            made.push_back(sketch.createPolygon(c.first, c.second));
        bare.push_back(seconds(t0, Clock::now()) * 1e3);
        // Taking the extra polygons out again leaves the next step with the same network. An id of
        // 0 means that none was made.
        for (uint32_t id : made)
            if (id)
                sketch.removePolygon(id);
    }
    // Takes its vector by value because nth_element reorders it. The middle is index size / 2, so
    // 41 values give the 21st smallest and an even count gives the upper of the two middle ones.
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::printf("Division step in a network of %zu four-sided polygons (9 <-> 10), %d steps: the line's polygons "
                "rebuilt %.3f ms, bare createPolygon of them %.3f ms (%.2fx); the step's record %.3f ms, a whole "
                "copy of the network %.3f ms (%.1fx the record)\n",
                sketch.polygons.size(), steps, median(rebuilds), median(bare),
                median(rebuilds) / std::max(1e-9, median(bare)), median(records), median(copies),
                median(copies) / std::max(1e-9, median(records)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int loopCount = 1000;
    int polygonCount = 100;
    bool onlySteps = false;
    int samples = 100;
    // Flags are looked for in every argument, while the loop below stops one short because its
    // options need a value after them; a trailing --loops is ignored.
    for (int i = 1; i < argc; ++i)
        onlySteps = onlySteps || !std::strcmp(argv[i], "--steps");
    for (int i = 1; i + 1 < argc; ++i)
    {
        // atoi yields 0 for text that is no number, and the lower limit turns that into 1, so
        // later divisions by the loop count stay valid.
        if (!std::strcmp(argv[i], "--loops"))
            loopCount = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--samples"))
            samples = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--polygons"))
            polygonCount = std::max(1, std::atoi(argv[i + 1]));
    }

    if (onlySteps) {
        const bench::Mesh sphere = bench::uvSphere(500, 1000);
        BvhSurface surface(sphere);
        LcScene scene(nullptr, nullptr);
        scene.referenceMeshes.append(&surface);
        stepCopies(scene, 41, samples);
        // The scene's list holds a pointer to surface, which lives on the stack, so it is emptied
        // before the scene is destroyed.
        scene.referenceMeshes.clear();
        return 0;
    }

    std::printf("Patch patterns: %d loops per n (edges 1..40 per side, even totals) + n x 40\n", loopCount);
    std::printf("%2s %12s %12s %8s %10s %10s %22s %10s\n", "n", "lp sel/s", "Cbc sel/s", "lp/Cbc", "disagree",
                "patches/s", "stages sel/top/geo %", "quads");
    double worstMs = 0.0;
    bool allAgree = true;
    double minRatio = 1e9;
    for (int n = 2; n <= 6; ++n)
    {
        const std::vector<V> loops = makeLoops(n, loopCount, 40, 2026u, true);
        std::vector<LcPatchPattern> chosen;
        // Reserving up front keeps the vector's growth out of the lp_solve timing.
        chosen.reserve(loops.size());
        auto t0 = Clock::now();
        for (const V& l : loops)
            chosen.push_back(solvePatchPattern(l));
        const double lpTime = seconds(t0, Clock::now());

        int disagree = 0;
        t0 = Clock::now();
        for (size_t i = 0; i < loops.size(); ++i)
        {
            const Choice c = cbcSelect(loops[i]);
            // A loop unsolved on both sides counts as agreement, since both ids are -1; variants
            // are compared only when a pattern was found.
            const int id = chosen[i].isValid ? chosen[i].patternId : -1;
            if (c.patternId != id || (id >= 0 && c.variant != chosen[i].variant))
                ++disagree;
        }
        const double cbcTime = seconds(t0, Clock::now());
        allAgree = allAgree && disagree == 0;

        // Stages on the solved blocks, then whole generations.
        double topology = 0.0, geometry = 0.0;
        size_t quads = 0, patches = 0;
        for (size_t i = 0; i < loops.size(); ++i)
        {
            if (!chosen[i].isValid)
                continue;
            // The outline is made before the clock starts, so the two stage times hold only
            // topology and placement.
            const auto sides = circleSides(loops[i]);
            Patch patch;
            auto a = Clock::now();
            chosen[i].buildTopology(patch);
            auto b = Clock::now();
            placePatchInteriorVertices(patch, sides, chosen[i]);
            auto c = Clock::now();
            topology += seconds(a, b);
            geometry += seconds(b, c);
            quads += patch.outputQuads.size();
            ++patches;
        }
        // Here each loop goes through the whole path again, selection and outline included, so
        // this rate is not simply the sum of the stages above.
        t0 = Clock::now();
        size_t built = 0;
        for (const V& l : loops)
        {
            Patch patch;
            LcPatchPattern p;
            built += generatePatchFromPattern(patch, circleSides(l), p, true) ? 1 : 0;
        }
        const double patchTime = seconds(t0, Clock::now());

        // The worst loop n x 40, best of five.
        double best = 1e9;
        // The fastest of five runs is the least disturbed by other load. worstMs then keeps the
        // slowest n.
        for (int r = 0; r < 5; ++r)
        {
            const auto sides = circleSides(V(static_cast<size_t>(n), 40));
            auto a = Clock::now();
            Patch patch;
            LcPatchPattern p;
            generatePatchFromPattern(patch, sides, p, true);
            best = std::min(best, seconds(a, Clock::now()) * 1e3);
        }
        worstMs = std::max(worstMs, best);

        const double total = lpTime + topology + geometry;
        // Both times cover the same loops, so their quotient is the ratio of the rates: 2 s for
        // Cbc against 1 s for lp_solve gives 2.0, meaning lp_solve is twice as fast.
        const double ratio = cbcTime / lpTime;
        minRatio = std::min(minRatio, ratio);
        std::printf("%2d %12.0f %12.0f %8.2f %10d %10.0f %8.0f/%4.0f/%4.0f %10.1f   (%zu built, %.2f ms for %dx40)\n",
                    n, loops.size() / lpTime, loops.size() / cbcTime, ratio, disagree, loops.size() / patchTime,
                    100 * lpTime / total, 100 * topology / total, 100 * geometry / total,
                    patches ? double(quads) / patches : 0.0, built, best, n);
    }

    // Small loops: up to 4 sides of 1..10 edges.
    double smallRate = 1e9;
    // The loop n x 10 is included, so 4 x 10 is part of the run; the target is judged by the
    // slowest of the three rates.
    for (int n = 2; n <= 4; ++n)
    {
        const std::vector<V> loops = makeLoops(n, loopCount, 10, 77u, true);
        auto t0 = Clock::now();
        for (const V& l : loops)
        {
            Patch patch;
            LcPatchPattern p;
            generatePatchFromPattern(patch, circleSides(l), p, true);
        }
        const double rate = loops.size() / seconds(t0, Clock::now());
        smallRate = std::min(smallRate, rate);
        std::printf("small loops n = %d (edges 1..10): %.0f patches/s\n", n, rate);
    }

    // Full polygons on a 1M-triangle sphere.
    const bench::Mesh sphere = bench::uvSphere(500, 1000);
    BvhSurface surface(sphere);
    LcScene scene(nullptr, nullptr);
    scene.referenceMeshes.append(&surface);
    std::printf("Full polygons on a %u-triangle sphere, %d per n (edges 1..40, 10 relax rounds):\n",
                sphere.triangleCount(), polygonCount);
    for (int n = 2; n <= 6; ++n)
    {
        const std::vector<V> loops = makeLoops(n, polygonCount, 40, 9u, false);
        size_t made = 0, quads = 0;
        // The clock covers the making of the sketch and its lines as well, and the rate counts all
        // loops, including those that gave no patch.
        auto t0 = Clock::now();
        for (const V& l : loops)
        {
            size_t q = 0;
            if (buildSpherePolygon(scene, l, q))
            {
                ++made;
                quads += q;
            }
        }
        const double time = seconds(t0, Clock::now());
        std::printf("  n = %d: %.0f polygons/s (%zu of %zu with a patch, %.1f quads each)\n", n, loops.size() / time,
                    made, loops.size(), made ? double(quads) / made : 0.0);
    }
    stepCopies(scene, 41, samples);
    scene.referenceMeshes.clear();

    std::printf("Targets: worst loop %.2f ms (<= 30: %s); small loops %.0f patches/s (>= 200: %s); "
                "lp_solve/Cbc selection ratio min %.2f (>= 1.0: %s); patterns and variants agree: %s\n",
                worstMs, worstMs <= 30 ? "yes" : "no", smallRate, smallRate >= 200 ? "yes" : "no", minRatio,
                minRatio >= 1.0 ? "yes" : "no", allAgree ? "yes" : "no");
    // The exit code is 0 even when a target is missed or the solvers disagree; only the printed
    // line tells.
    return 0;
}
