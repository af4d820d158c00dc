#include "RetopoSteps.h"

#include "kernels/Parametrization.h"
#include "kernels/QuadExtractor.h"
#include "common/LcUnionFind.h"
#include "spatial/MeshBVH.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

LcParametrizationInput parametrizationInput(const RetopoState& s)
{
    LcParametrizationInput in;
    in.V = s.workVertices;
    in.F = s.workFaces;
    in.fieldDir1 = s.fieldDir1;
    in.fieldDir2 = s.fieldDir2;
    for (int i = 0; i < 3; ++i)
        in.boxExtents[i] = s.workStats.boxExtent[i];
    in.area = s.workStats.totalArea;
    in.targetFaceCount = s.targetFaceCount;
    in.targetEdgeLength = s.targetEdgeLength;
    if (s.qualityIndex >= 0 && size_t(s.qualityIndex) < s.qualityLevels.size())
    {
        const RetopoQualityLevel& q = s.qualityLevels[size_t(s.qualityIndex)];
        in.quality = {q.maxLocalIterations, q.maxCgIterations, q.maxLocalError, q.maxCgError, q.roundingThreshold,
                      q.level};
    }
    in.useHardFeatures = s.useHardFeatures;
    for (const auto& e : s.featureEdges)
        if (e.size() == 2)
            in.featureEdges.push_back({e[0], e[1]});
    for (const auto& e : s.hardEdgeCorners)
        if (e.size() == 2)
            in.hardEdgeCorners.push_back({e[0], e[1]});
    return in;
}

RetopoStatus parametrize(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("PM...");
    auto done = [&s](RetopoStatus status) {
        if (s.sink)
            s.sink->logStepTime();
        return status;
    };
    if (s.workFaces.rows() == 0)
        return done(RetopoStatus::Empty);
    LcParametrizationInput in = parametrizationInput(s);
    in.cancel = s.sink ? s.sink->cancelFlag() : nullptr;
    s.log(lcParametrizationSettingsLine(in.quality));

    LcParametrizationResult r;
    const LcSolveStatus status = lcParametrize(in, r);
    if (status == LcSolveStatus::Cancelled || s.cancelled())
        return done(RetopoStatus::Cancelled);
    if (status != LcSolveStatus::Done)
    {
        s.log(std::string("Error: Parametrisation failed: ") + lcSolveStatusText(status));
        return done(RetopoStatus::Failed);
    }
    s.uv = std::move(r.uv);
    s.uvFaces = std::move(r.uvFaces);
    s.seams = std::move(r.seams);
    s.fieldDir1 = std::move(r.fieldDir1);
    s.fieldDir2 = std::move(r.fieldDir2);
    s.targetEdgeLength = r.targetEdgeLength;
    return done(RetopoStatus::Ok);
}

std::vector<int> keptQuads(const Eigen::MatrixXi& quads, int vertexCount)
{
    std::vector<int> kept;
    if (quads.cols() < 4)
        return kept;
    kept.reserve(size_t(quads.rows()));
    for (Eigen::Index q = 0; q < quads.rows(); ++q)
    {
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k)
        {
            const int v = quads(q, k);
            ok = v >= 0 && v < vertexCount;
            for (int l = 0; l < k && ok; ++l)
                ok = quads(q, l) != v;
        }
        if (ok)
            kept.push_back(int(q));
    }
    return kept;
}

void fillQuadMesh(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& quads, LcEigenMesh& result)
{
    result.clear();
    result.resizeVertices(uint32_t(vertices.rows()), false);
    for (uint32_t i = 0; i < uint32_t(vertices.rows()); ++i)
        result.setVertex(i, float(vertices(i, 0)), float(vertices(i, 1)), float(vertices(i, 2)));
    result.resizeFaces(uint32_t(quads.rows()), 4, false);
    for (uint32_t k = 0; k < uint32_t(quads.rows()); ++k)
    {
        result.setFaceCornerCount(k, 4);
        for (uint32_t c = 0; c < 4; ++c)
            result.setFaceVertex(k, c, quads(k, c));
    }
}

RetopoStatus extractQuads(RetopoState& s, LcEigenMesh& result, int* nonQuadCells)
{
    if (s.sink)
        s.sink->startStepTimer("EX...");
    const Eigen::Index n = s.workVertices.rows(), m = s.workFaces.rows();
    {
        std::ostringstream line;
        line << "Tri mesh " << n << ' ' << m;
        s.log(line.str());
    }
    // The rest positions carry the size variation that the deformation
    // encoded in the map.
    const Eigen::MatrixXd& rest = s.restVertices.rows() == n ? s.restVertices : s.workVertices;
    LcQuadMeshResult quads;
    LcQuadExtractionReport report;
    const LcQuadExtractionStatus status =
        lcExtractQuadMesh(rest, s.workFaces, s.uv, s.uvFaces, quads, &report, s.sink ? s.sink->cancelFlag() : nullptr);
    if (nonQuadCells)
        *nonQuadCells = report.nonQuadCells;
    if (status == LcQuadExtractionStatus::Cancelled || s.cancelled())
    {
        if (s.sink)
            s.sink->logStepTime();
        return RetopoStatus::Cancelled;
    }
    if (status != LcQuadExtractionStatus::Done && status != LcQuadExtractionStatus::EmptyInput)
    {
        s.log(std::string("Error: Quad extraction failed: ") + lcQuadExtractionStatusText(status));
        if (s.sink)
            s.sink->logStepTime();
        return RetopoStatus::Failed;
    }
    const Eigen::Index q = quads.quads.rows();
    s.log(retopoLine("Quad mesh face count", double(q)));

    const uint32_t vertexCount = uint32_t(quads.vertices.rows());
    s.log(retopoLine("Transfer quads", double(q)));
    const std::vector<int> kept = keptQuads(quads.quads, int(vertexCount));
    Eigen::MatrixXi faces(Eigen::Index(kept.size()), 4);
    for (size_t k = 0; k < kept.size(); ++k)
        faces.row(Eigen::Index(k)) = quads.quads.row(kept[k]);
    uint32_t firstMadeVertex = vertexCount - uint32_t(report.madeVertices);
    int straightBorderCells = 0;
    if (s.useHardFeatures)
    {
        // Two quads on one cycle of corners, facing apart, cover nothing:
        // the map closed its grid lines round a thin part in two sides.
        dropClosedPillows(quads.vertices, faces, firstMadeVertex);
        // Three-sided cells whose fourth corner is only a point on the
        // border: counted with the cells that are not quads.
        straightBorderCells = dropStraightBorderCorners(quads.vertices, faces, firstMadeVertex);
        report.nonQuadCells += straightBorderCells;
        if (nonQuadCells)
            *nonQuadCells = report.nonQuadCells;
    }
    if (s.useHardFeatures)
    {
        dropFoldedFlaps(quads.vertices, faces, firstMadeVertex);
        collapseInvertedQuads(s, quads.vertices, faces, firstMadeVertex);
    }
    s.log(retopoLine("Final quad count", double(faces.rows())));
    if (report.nonQuadCells > 0)
        s.warn("Cells that are not quads left out: " + std::to_string(report.nonQuadCells));
    fillQuadMesh(quads.vertices, faces, result);
    result.visible = true;

    if (s.useHardFeatures)
    {
        // No smoothing: the positions stay as extracted, but for the quads
        // a fold of the map left folded or flat, which are opened off the
        // feature lines.
        if (openFoldedQuads(s, result, true, firstMadeVertex) == RetopoStatus::Cancelled)
        {
            if (s.sink)
                s.sink->logStepTime();
            return RetopoStatus::Cancelled;
        }
        result.computeNormals();
        result.visible = true;
        if (s.sink)
            s.sink->logStepTime();
        return RetopoStatus::Ok;
    }
    // The smoothing takes timer 0 for its own label: the extraction's time
    // is logged first.
    if (s.sink)
        s.sink->logStepTime();
    return smoothQuadMesh(s, result);
}

RetopoRun runRetopology(RetopoState& s, LcEigenMesh& result, const std::function<void(int)>& progress)
{
    RetopoRun run;
    auto failed = [&run](RetopoStatus status, const char* message) {
        run.status = status;
        if (status != RetopoStatus::Cancelled)
            run.failure = message;
        return run;
    };
    auto report = [&progress](int value) {
        if (progress)
            progress(value);
    };
    RetopoStatus status = prepareFields(s);
    if (status == RetopoStatus::Ok && s.workFaces.rows() == 0)
        status = RetopoStatus::Empty;
    if (status != RetopoStatus::Ok)
        return failed(status, status == RetopoStatus::Empty ? "Retopology failed: no visible triangles to work on."
                                                            : "Retopology failed: the work mesh could not be prepared.");
    report(20);
    if (s.cancelled())
        return failed(RetopoStatus::Cancelled, "");
    if ((status = computeDirectionField(s)) != RetopoStatus::Ok)
        return failed(status, "Retopology failed: the direction field could not be solved.");
    report(35);
    if (s.cancelled())
        return failed(RetopoStatus::Cancelled, "");
    if ((status = parametrize(s)) != RetopoStatus::Ok)
        return failed(status, "Retopology failed: the parametrisation could not be solved.");
    report(75);
    if (s.cancelled())
        return failed(RetopoStatus::Cancelled, "");
    restoreFieldAndVertices(s);
    report(90);
    run.extractionStarted = true;
    if ((status = extractQuads(s, result, &run.nonQuadCells)) != RetopoStatus::Ok)
        return failed(status, "Retopology produced no quads.");
    if (result.numFaces == 0)
        return failed(RetopoStatus::Empty, "Retopology produced no quads.");
    return run;
}

namespace
{
// The unit normal of the work mesh's triangle `face`.
Eigen::Vector3f faceNormal(const MeshBVH& bvh, uint32_t face)
{
    const Eigen::Vector3f a = bvh.vertices.col(bvh.faces(0, face)), b = bvh.vertices.col(bvh.faces(1, face)),
                          c = bvh.vertices.col(bvh.faces(2, face));
    const Eigen::Vector3f n = (b - a).cross(c - a).normalized();
    return n.allFinite() ? n : Eigen::Vector3f::Zero();
}

// The way the work surface faces under every vertex of the result (zero
// where none is within `reach`).
std::vector<Eigen::Vector3f> surfaceUnder(const RetopoState& s, const LcEigenMesh& result, float reach)
{
    std::vector<Eigen::Vector3f> normals(result.numVertices, Eigen::Vector3f::Zero());
    const MeshBVH* bvh = s.workBVH.get();
    if (!bvh || !bvh->bvh)
        return normals;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, result.numVertices, 256),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                          for (uint32_t v = range.begin(); v != range.end(); ++v)
                          {
                              const Eigen::Vector3f p = result.V.row(v).cast<float>().transpose();
                              Eigen::Vector3f closest;
                              uint32_t face = 0;
                              if (p.allFinite() && bvh->bvh->find_nearest(p, closest, face, reach))
                                  normals[v] = faceNormal(*bvh, face);
                          }
                      });
    return normals;
}

// One relaxation sweep over `members`: towards the ring's mean by f, then
// onto the work surface within `reach`. Every member reads the positions
// from before the sweep and all are written at its end, so the members are
// independent and run in parallel; the warnings of the vertices that found
// no surface are logged afterwards in member order. The buffers live as
// long as the smoothing.
//
// On a part thinner than the quads (a fin, an ear's rim) the ring's mean
// can lie nearer the part's other side than its own, and its nearest point
// would pull the vertex through the part, folding its quads against their
// neighbours (on Wuson's fins at 10k quads, corners of -0.64). `under`
// holds the way the surface faces where each vertex lies; where it faces
// against that at the nearest point (the far side of a thin part, not a
// bend the vertex slides round step by step), the half, quarter and eighth
// of the step are tried, and failing those the vertex keeps its place.
// Elsewhere the sweep is the plain relaxation.
void relaxationSweep(RetopoState& s, LcEigenMesh& result, const std::vector<std::vector<int32_t>>& rings,
                     const std::vector<int>& members, float f, float reach, std::vector<Eigen::Vector3f>& under,
                     std::vector<Eigen::Vector3f>& moved, std::vector<char>& unprojected)
{
    moved.resize(members.size());
    unprojected.assign(members.size(), 0);
    const MeshBVH* bvh = s.workBVH.get();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, members.size(), 64), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t k = range.begin(); k != range.end(); ++k)
        {
            const int i = members[k];
            const auto& ring = rings[size_t(i)];
            Eigen::Vector3f c = Eigen::Vector3f::Zero();
            for (int j : ring)
                c += result.V.row(j).cast<float>().transpose();
            c /= float(ring.size());
            const Eigen::Vector3f p = result.V.row(i).cast<float>().transpose();
            const Eigen::Vector3f q = f * c + (1.0f - f) * p;
            Eigen::Vector3f closest;
            uint32_t face = 0;
            if (bvh && bvh->bvh && q.allFinite() && bvh->bvh->find_nearest(q, closest, face, reach))
            {
                Eigen::Vector3f there = faceNormal(*bvh, face);
                Eigen::Vector3f& here = under[size_t(i)];
                for (int halve = 1; halve <= 3 && here.dot(there) < 0.0f; ++halve)
                {
                    const float g = std::ldexp(f, -halve);
                    if (!bvh->bvh->find_nearest(g * c + (1.0f - g) * p, closest, face, reach))
                        break;
                    there = faceNormal(*bvh, face);
                }
                if (here.dot(there) < 0.0f)
                    moved[k] = p;
                else
                {
                    moved[k] = closest;
                    here = there;
                }
            }
            else
            {
                moved[k] = q;
                unprojected[k] = 1;
            }
        }
    });
    for (size_t k = 0; k < members.size(); ++k)
    {
        if (unprojected[k])
            s.log(retopoLine("Warning: Couldn't project vertex", members[k]));
        result.V.row(members[k]) = moved[k].cast<double>().transpose();
    }
}
}

namespace
{
// Smallest scaled Jacobian over the four corners of quad q, against the
// quad's own normal (the cross product of its diagonals): 1 for a square,
// 0 for a corner folded flat, negative for a folded corner.
float quadCornerQuality(const LcEigenMesh& mesh, uint32_t q)
{
    Eigen::Vector3f p[4];
    for (uint32_t k = 0; k < 4; ++k)
        p[k] = mesh.V.row(mesh.F(q, k)).cast<float>().transpose();
    const Eigen::Vector3f n = (p[2] - p[0]).cross(p[3] - p[1]);
    if (!(n.norm() > 0))
        return -1.0f;
    float lowest = 1.0f;
    for (int k = 0; k < 4; ++k)
    {
        const Eigen::Vector3f a = p[(k + 1) % 4] - p[k], b = p[(k + 3) % 4] - p[k];
        const float length = a.norm() * b.norm() * n.norm();
        lowest = std::min(lowest, length > 0 ? a.cross(b).dot(n) / length : -1.0f);
    }
    return lowest;
}

// Vertices of the quads with a corner below `floor`, not fixed.
std::vector<int> verticesOfPoorQuads(const LcEigenMesh& mesh, const std::vector<char>& fixed, float floor)
{
    std::vector<char> member(mesh.numVertices, 0);
    for (uint32_t q = 0; q < mesh.numFaces; ++q)
        if (mesh.F.cols() == 4 && !(quadCornerQuality(mesh, q) >= floor))
            for (uint32_t k = 0; k < 4; ++k)
                member[size_t(mesh.F(q, k))] = 1;
    std::vector<int> members;
    for (uint32_t v = 0; v < mesh.numVertices; ++v)
        if (member[v] && !fixed[v])
            members.push_back(int(v));
    return members;
}
}

namespace
{
// Squared distance from p to the segment ab.
double segmentDistance2(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
    const Eigen::Vector3d d = b - a;
    const double length2 = d.squaredNorm();
    const double t = length2 > 0.0 ? std::clamp((p - a).dot(d) / length2, 0.0, 1.0) : 0.0;
    return (a + t * d - p).squaredNorm();
}

// The fixed vertices of a quad mesh: those on a side used by one quad only.
std::vector<char> borderVertices(const LcEigenMesh& result)
{
    std::vector<char> fixed(result.numVertices, 0);
    // Each side as its two corners, lower first, in one sortable key.
    std::vector<uint64_t> sides;
    sides.reserve(size_t(result.numFaces) * 4);
    for (uint32_t q = 0; q < result.numFaces; ++q)
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t a = uint32_t(result.F(q, k)), b = uint32_t(result.F(q, (k + 1) % 4));
            sides.push_back(uint64_t(std::min(a, b)) << 32 | std::max(a, b));
        }
    std::sort(sides.begin(), sides.end());
    for (size_t i = 0; i < sides.size();)
    {
        size_t j = i + 1;
        while (j < sides.size() && sides[j] == sides[i])
            ++j;
        if (j - i == 1)
            fixed[size_t(sides[i] >> 32)] = fixed[size_t(sides[i] & 0xFFFFFFFFu)] = 1;
        i = j;
    }
    return fixed;
}

// Does p lie within a hair of one of the work mesh's hard edges?
bool onHardEdge(const RetopoState& s, const Eigen::Vector3d& p)
{
    const double tolerance = 1e-4 * s.targetEdgeLength;
    const Eigen::MatrixXd& rest = s.restVertices.rows() == s.workVertices.rows() ? s.restVertices : s.workVertices;
    for (int e : s.hardEdges)
    {
        if (e < 0 || e >= s.edgeVertices.rows())
            continue;
        const int a = s.edgeVertices(e, 0), b = s.edgeVertices(e, 1);
        if (a < 0 || b < 0 || a >= rest.rows() || b >= rest.rows())
            continue;
        if (segmentDistance2(p, rest.row(a).transpose(), rest.row(b).transpose()) <= tolerance * tolerance)
            return true;
    }
    return false;
}

// Quads folded around the points where the map was folded (next to its
// singular points) keep a flat or folded corner: the smoothing sweeps move
// every vertex only a little. The vertices of such quads are relaxed
// halfway to their rings' means, onto the surface, until every such corner
// has opened or the sweeps run out; quads without such a corner are not
// touched. Border vertices stay.
RetopoStatus relaxFoldedQuads(RetopoState& s, LcEigenMesh& result, const std::vector<std::vector<int32_t>>& rings,
                              std::vector<Eigen::Vector3f>& under)
{
    constexpr float kPoorCorner = 0.2f;
    if (result.F.cols() != 4 || result.numFaces == 0)
        return RetopoStatus::Ok;
    const std::vector<char> fixed = borderVertices(result);
    const float reach = float(10.0 * s.targetEdgeLength);
    std::vector<Eigen::Vector3f> moved;
    std::vector<char> unprojected;
    for (int sweep = 0; sweep < 20; ++sweep)
    {
        if (s.cancelled())
            return RetopoStatus::Cancelled;
        const std::vector<int> poor = verticesOfPoorQuads(result, fixed, kPoorCorner);
        if (poor.empty())
            break;
        relaxationSweep(s, result, rings, poor, 0.5f, reach, under, moved, unprojected);
    }
    return RetopoStatus::Ok;
}

// With hard features nothing smooths the quads, and the relaxation above
// does harm there: next to a crease a ring's mean lies inside the solid and
// its nearest surface point can be on the crease's other side, and on a
// part about as thin as a quad it drags the quads around the rim, folding
// quads that were sound (on the bunny at 9k quads the extraction's worst
// corner, -0.04, became -0.82 that way). Here a quad with a poor corner is
// opened by moving its free corners one at a time, each only to places on
// the surface that make the quads around it better: first towards its
// ring's mean, then, failing that, by a search over the tangent plane in
// eight directions whose step halves when none is better. Places are
// compared first by how far the quads around the vertex turn against the
// surface (which, unlike a scaled Jacobian stuck at -1, keeps falling as a
// tangle opens), then by their qualities worst first, each capped at
// kGoodEnough so that quads already sound do not hold a move back. A
// quad's quality is its smallest scaled Jacobian against its own normal,
// and a quad whose normal faces against the surface under its centre
// ranks below every quad that does not. No vertex leaves the disc of two
// target edges around its extracted place, nor goes where the surface
// turns a right angle or more from the way it faced there. Border vertices
// stay, and so do vertices on a hard edge, which carry the feature lines
// exactly; vertices the extraction made to close holes only happen to lie
// on one and move like any other. Hole fills still poor after that are
// placed again as a whole (below). Vertices are visited in index order, so
// the result is the same on any number of threads. Without hard features
// the same moves end the smoothing, on the quads its relaxation left poor
// (there without hard edges, and without the hole fills told apart), with
// `keepWorst`.
//
// On a part thinner than the quads (the crest of Wuson's fins), or where
// the scan has two sheets on one another, the surface under a quad's
// centre can face either way, and turning a quad to face it can make a
// poor quad better by folding a sound one (on Wuson with hard features at
// 5.4k quads a corner moved 1.1 sides onto another, a quad of 0.71 ending
// with a side of length 0; at 11k a corner ended within a hair of
// another). So the opening is checked by the quads' own scaled Jacobian
// (against their own normals) and by how near their corners come: a group
// of moved vertices joined by quads stands only when every quad it
// touches ends sound (0.2 or more) and none of its vertices came within
// 3 % of a target edge of another corner of its quads (or nearer than it
// started, where it started that near); a group that fails goes back
// where it started. The moves then run again, keeping the corners that
// clear, and where a group still fails, once more with every move held on
// its own: it may not leave the quads around the vertex worse than the
// worst of them before. A tangle that cannot open that way stays as it
// is. Turning over a quad that faces the wrong way takes moves that lower
// its corners on the way; judged as a group, those still open. With
// `keepWorst` (the smoothing's way) every move is held on its own from the
// start, without the clearance.
RetopoStatus untangleQuadsOnSurface(RetopoState& s, LcEigenMesh& result, uint32_t firstMadeVertex,
                                    bool keepWorst = false)
{
    // Quads below kPoor are worked on: a margin over the 0.2 that counts as
    // sound, so that the result keeps clear of it.
    constexpr float kPoor = 0.3f, kGoodEnough = 0.5f, kSound = 0.2f;
    constexpr int kRounds = 20;
    // The nearest a moved corner may come to another, in target edges.
    constexpr double kClearance = 0.03;
    if (result.F.cols() != 4 || result.numFaces == 0)
        return RetopoStatus::Ok;
    const MeshBVH* bvh = s.workBVH.get();
    if (!bvh || !bvh->bvh || !(s.targetEdgeLength > 0.0))
        return RetopoStatus::Ok;
    const uint32_t n = result.numVertices;
    // 0: free, 1: fixed, 2: not yet looked at (the hard-edge test is only
    // made for the few vertices of poor quads).
    std::vector<char> state = borderVertices(result);
    for (uint32_t v = 0; v < n; ++v)
        if (!state[v] && v < firstMadeVertex && !s.hardEdges.empty())
            state[v] = 2;
    std::vector<std::vector<uint32_t>> quadsAt(n);
    for (uint32_t q = 0; q < result.numFaces; ++q)
        for (uint32_t k = 0; k < 4; ++k)
            quadsAt[size_t(result.F(q, k))].push_back(q);
    std::vector<std::vector<int32_t>> rings;
    result.getVertexNeighbours(rings);

    const double radius = 2.0 * s.targetEdgeLength;
    const float reach = float(2.0 * s.targetEdgeLength);
    auto project = [&](const Eigen::Vector3d& p, Eigen::Vector3d& on, Eigen::Vector3d& normal) {
        Eigen::Vector3f closest;
        uint32_t face = 0;
        if (!p.allFinite() || !bvh->bvh->find_nearest(p.cast<float>(), closest, face, reach))
            return false;
        on = closest.cast<double>();
        const Eigen::Vector3f a = bvh->vertices.col(bvh->faces(0, face)), b = bvh->vertices.col(bvh->faces(1, face)),
                              c = bvh->vertices.col(bvh->faces(2, face));
        normal = (b - a).cross(c - a).normalized().cast<double>();
        return normal.allFinite();
    };
    // The surface's normal under every vertex (zero where none is near).
    std::vector<Eigen::Vector3d> surfaceNormal(n);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 256), [&](const tbb::blocked_range<uint32_t>& range) {
        for (uint32_t v = range.begin(); v != range.end(); ++v)
        {
            Eigen::Vector3d on;
            if (!project(result.V.row(v).transpose(), on, surfaceNormal[v]))
                surfaceNormal[v].setZero();
        }
    });
    // The way the surface faces under a quad: its normal at the point
    // nearest the quad's centre. The sum of the normals under the corners
    // will not do: a corner on a crease has the normal of whichever side of
    // it happened to be nearest, so a sound quad in the angle between
    // feature lines could seem turned over and be "opened" into a real
    // fold. But on a part thinner than the quads the centre, off the
    // surface, can be nearer the other side: where the surface under the
    // centre faces against that under every corner, or where none is near
    // the centre, the corners' sum it is.
    std::vector<Eigen::Vector3d> quadNormal(result.numFaces);
    auto faceOf = [&](uint32_t q) {
        Eigen::Vector3d centre = Eigen::Vector3d::Zero(), sum = Eigen::Vector3d::Zero();
        for (uint32_t k = 0; k < 4; ++k)
            centre += 0.25 * result.V.row(result.F(q, k)).transpose();
        Eigen::Vector3d on, normal;
        const bool underCentre = project(centre, on, normal);
        bool agrees = false;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const Eigen::Vector3d& corner = surfaceNormal[size_t(result.F(q, k))];
            sum += corner;
            agrees = agrees || (underCentre && corner.dot(normal) > 0.0);
        }
        quadNormal[q] = agrees ? normal : sum;
    };
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, result.numFaces, 256),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                          for (uint32_t q = range.begin(); q != range.end(); ++q)
                              faceOf(q);
                      });
    // A quad's corners, and the way the surface faces under it.
    auto cornersOf = [&](uint32_t q, Eigen::Vector3d (&p)[4], Eigen::Vector3d& m) {
        for (uint32_t k = 0; k < 4; ++k)
            p[k] = result.V.row(result.F(q, k)).transpose();
        m = quadNormal[q];
    };
    // Puts v at p, on the surface facing `normal` there.
    auto place = [&](uint32_t v, const Eigen::Vector3d& p, const Eigen::Vector3d& normal) {
        result.V.row(v) = p.transpose();
        surfaceNormal[v] = normal;
        for (uint32_t q : quadsAt[v])
            faceOf(q);
    };
    // v where it stood, as it was: the way the surface faces under its
    // quads is kept rather than looked up again (a closest-point query per
    // quad), and comes back the same.
    struct Standing
    {
        Eigen::Vector3d place, normal;
        std::vector<Eigen::Vector3d> quadNormals;
    };
    auto standing = [&](uint32_t v, Standing& keep) {
        keep.place = result.V.row(v).transpose();
        keep.normal = surfaceNormal[v];
        keep.quadNormals.clear();
        for (uint32_t q : quadsAt[v])
            keep.quadNormals.push_back(quadNormal[q]);
    };
    auto putBack = [&](uint32_t v, const Standing& keep) {
        result.V.row(v) = keep.place.transpose();
        surfaceNormal[v] = keep.normal;
        for (size_t i = 0; i < quadsAt[v].size(); ++i)
            quadNormal[quadsAt[v][i]] = keep.quadNormals[i];
    };
    auto quality = [&](uint32_t q) {
        Eigen::Vector3d p[4], m;
        cornersOf(q, p, m);
        const Eigen::Vector3d normal = (p[2] - p[0]).cross(p[3] - p[1]);
        if (!(normal.norm() > 0.0) || !(m.norm() > 0.0))
            return -1.0f;
        const Eigen::Vector3d own = normal.normalized();
        const double facing = own.dot(m.normalized());
        double lowest = 1.0;
        for (int k = 0; k < 4; ++k)
        {
            const Eigen::Vector3d a = p[(k + 1) % 4] - p[k], b = p[(k + 3) % 4] - p[k];
            const double length = a.norm() * b.norm();
            if (!(length > 0.0))
                return -1.0f;
            lowest = std::min(lowest, a.cross(b).dot(own) / length);
        }
        // The more turned over, the lower.
        return facing > 0.0 ? float(lowest) : float(std::min(lowest, 0.0) - 1.0 + facing);
    };
    // How far a quad's corners turn against the surface under it, in
    // squared target edges.
    const double unitArea = s.targetEdgeLength * s.targetEdgeLength;
    auto tangle = [&](uint32_t q) {
        Eigen::Vector3d p[4], m;
        cornersOf(q, p, m);
        if (!(m.norm() > 0.0))
            return 0.0;
        m.normalize();
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
            sum += std::max(0.0, -(p[(k + 1) % 4] - p[k]).cross(p[(k + 3) % 4] - p[k]).dot(m));
        return sum / unitArea;
    };
    // A place for v is scored by the tangle of the quads around it, then
    // by their qualities worst first.
    auto star = [&](uint32_t v) {
        std::vector<float> score(1, 0.0f);
        score.reserve(quadsAt[v].size() + 1);
        double tangled = 0.0;
        for (uint32_t q : quadsAt[v])
        {
            tangled += tangle(q);
            score.push_back(std::min(kGoodEnough, quality(q)));
        }
        score[0] = -float(tangled);
        std::sort(score.begin() + 1, score.end());
        return score;
    };
    auto better = [](const std::vector<float>& a, const std::vector<float>& b) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        {
            if (a[i] > b[i] + 1e-6f)
                return true;
            if (a[i] < b[i] - 1e-6f)
                return false;
        }
        return false;
    };
    const Eigen::MatrixXd origin = result.V;
    const std::vector<Eigen::Vector3d> originNormal = surfaceNormal;
    // The surface point nearest `target`, when v may go there: within the
    // radius of where it started and, unless `anySide`, where the surface
    // faces the way it did there (not the other side of a thin part or of
    // a crease).
    auto reachable = [&](uint32_t v, const Eigen::Vector3d& target, bool anySide, Eigen::Vector3d& on,
                     Eigen::Vector3d& normal) {
        return project(target, on, normal) && !((on - origin.row(v).transpose()).norm() > radius) &&
               (anySide || normal.dot(originNormal[v]) > 0.0);
    };
    auto ringMean = [&](uint32_t v) {
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (int j : rings[v])
            mean += result.V.row(j).transpose();
        return Eigen::Vector3d(mean / double(rings[v].size()));
    };
    // Whether v may move: not on the border, nor on a hard edge (looked up
    // the first time it is asked).
    auto isFree = [&](uint32_t v) {
        if (state[v] == 2)
            state[v] = onHardEdge(s, result.V.row(v).transpose()) ? 1 : 0;
        return state[v] == 0;
    };
    // The smallest scaled Jacobian of `quads` against their own normals.
    auto ownWorstOf = [&](const std::vector<uint32_t>& quads) {
        float worst = 1.0f;
        for (uint32_t q : quads)
            worst = std::min(worst, quadCornerQuality(result, q));
        return worst;
    };
    auto ownWorst = [&](uint32_t v) { return ownWorstOf(quadsAt[v]); };
    // The distance from v to the nearest other corner of its quads.
    auto nearestCorner = [&](uint32_t v) {
        double nearest = std::numeric_limits<double>::infinity();
        for (uint32_t q : quadsAt[v])
            for (uint32_t k = 0; k < 4; ++k)
                if (uint32_t(result.F(q, k)) != v)
                    nearest = std::min(nearest, (result.V.row(result.F(q, k)) - result.V.row(v)).norm());
        return nearest;
    };
    // The clearance v must keep from the other corners of its quads, from
    // where it stands now: kClearance, or less where it already stands
    // nearer.
    auto clearanceOf = [&](uint32_t v) { return std::min(kClearance * s.targetEdgeLength, nearestCorner(v)); };
    // Puts v at the surface point nearest `target` when that makes the
    // quads around it better than `best` (or, unless `strict`, no worse)
    // and `reachable` allows it on the side v started on; `best` then gets
    // their new score.
    std::vector<char> soundBefore;
    Standing beforeTry, beforeStep;
    // Whether each move is held to the worst corner around it, and whether
    // it keeps the corners' clearance.
    bool guarded = keepWorst, clearing = false;
    auto tryPlace = [&](uint32_t v, const Eigen::Vector3d& target, std::vector<float>& best, bool strict) {
        Eigen::Vector3d on, normal;
        if (!reachable(v, target, false, on, normal))
            return false;
        standing(v, beforeTry);
        soundBefore.clear();
        for (uint32_t q : quadsAt[v])
            soundBefore.push_back(quality(q) >= kPoor);
        // Each rule's measure is taken only while the rule holds.
        const float worstBefore = guarded ? ownWorst(v) : 0.0f;
        const double clearance = clearing ? clearanceOf(v) : 0.0;
        place(v, on, normal);
        // Opening one quad must not spoil a sound one: that only moves the
        // trouble on, and each round would spread it further.
        bool keepsSound =
            (!guarded || !(ownWorst(v) < worstBefore)) && !(clearing && nearestCorner(v) < clearance);
        for (size_t i = 0; i < quadsAt[v].size() && keepsSound; ++i)
            keepsSound = !soundBefore[i] || quality(quadsAt[v][i]) >= kPoor;
        std::vector<float> score = star(v);
        if (keepsSound && (better(score, best) || (!strict && !better(best, score))))
        {
            best = std::move(score);
            return true;
        }
        putBack(v, beforeTry);
        return false;
    };
    // Returns whether v moved.
    auto improve = [&](uint32_t v) {
        const Eigen::Vector3d start = result.V.row(v).transpose();
        if (!(surfaceNormal[v].norm() > 0.0) || rings[v].empty())
            return false;
        double edge = 0.0;
        int sides = 0;
        for (uint32_t q : quadsAt[v])
            for (uint32_t k = 0; k < 4; ++k)
                if (uint32_t(result.F(q, k)) == v)
                {
                    edge += (result.V.row(result.F(q, (k + 1) % 4)) - result.V.row(v)).norm();
                    edge += (result.V.row(result.F(q, (k + 3) % 4)) - result.V.row(v)).norm();
                    sides += 2;
                }
        if (sides == 0 || !(edge > 0.0))
            return false;
        edge /= sides;
        std::vector<float> best = star(v);
        const std::vector<float> first = best;
        const Eigen::Vector3d mean = ringMean(v);
        for (double t : {0.5, 0.25, 0.125})
            if (tryPlace(v, start + t * (mean - start), best, false))
                break;
        // A bounded number of steps: gains can be arbitrarily small.
        double step = 0.25 * edge;
        if (!better(best, first))
            for (int tries = 0; tries < 32 && step > 0.01 * edge; ++tries)
            {
                const Eigen::Vector3d p = result.V.row(v).transpose(), normal = surfaceNormal[v];
                standing(v, beforeStep);
                const Eigen::Vector3d u = normal.unitOrthogonal(), w = normal.cross(u);
                Eigen::Vector3d bestPlace = p, bestNormal = normal;
                std::vector<float> bestHere = best;
                for (int d = 0; d < 8; ++d)
                {
                    const double angle = M_PI / 4.0 * d;
                    std::vector<float> score = best;
                    if (!tryPlace(v, p + step * (std::cos(angle) * u + std::sin(angle) * w), score, true))
                        continue;
                    if (better(score, bestHere))
                    {
                        bestHere = std::move(score);
                        bestPlace = result.V.row(v).transpose();
                        bestNormal = surfaceNormal[v];
                    }
                    putBack(v, beforeStep);
                }
                if (better(bestHere, best))
                {
                    best = std::move(bestHere);
                    place(v, bestPlace, bestNormal);
                }
                else
                    step *= 0.5;
            }
        return result.V.row(v).transpose() != start;
    };
    std::vector<char> poorQuad(result.numFaces, 0);
    // A vertex's moves depend only on where it and its ring stand (and on
    // the rules of this run of the moves): one that found no move stays put
    // until one of them moves. Later rounds mostly ask the same stuck
    // vertices of a thin part again, and are skipped for them; the result
    // is the same as asking.
    constexpr uint64_t kNever = UINT64_MAX;
    std::vector<uint64_t> changedAt(n, 0), stuckAt(n, kNever);
    uint64_t clock = 0;
    auto stillStuck = [&](uint32_t v) {
        if (stuckAt[v] == kNever || changedAt[v] > stuckAt[v])
            return false;
        for (int j : rings[v])
            if (changedAt[size_t(j)] > stuckAt[v])
                return false;
        return true;
    };
    auto tryToImprove = [&](uint32_t v) {
        if (stillStuck(v))
            return false;
        const Eigen::Vector3d wasNormal = surfaceNormal[v];
        const bool moved = improve(v);
        if (moved || surfaceNormal[v] != wasNormal)
        {
            changedAt[v] = ++clock;
            stuckAt[v] = kNever;
        }
        else
            stuckAt[v] = clock;
        return moved;
    };
    // Returns false when cancelled.
    auto runMoves = [&]() {
        // The rules (guarded, clearing) may have changed since the last run.
        std::fill(stuckAt.begin(), stuckAt.end(), kNever);
        for (int round = 0; round < kRounds; ++round)
        {
            if (s.cancelled())
                return false;
            tbb::parallel_for(tbb::blocked_range<uint32_t>(0, result.numFaces, 1024),
                              [&](const tbb::blocked_range<uint32_t>& range) {
                                  for (uint32_t q = range.begin(); q != range.end(); ++q)
                                      poorQuad[q] = !(quality(q) >= kPoor);
                              });
            std::vector<uint32_t> poor;
            for (uint32_t q = 0; q < result.numFaces; ++q)
                if (poorQuad[q])
                    for (uint32_t k = 0; k < 4; ++k)
                        poor.push_back(uint32_t(result.F(q, k)));
            std::sort(poor.begin(), poor.end());
            poor.erase(std::unique(poor.begin(), poor.end()), poor.end());
            bool moved = false;
            for (uint32_t v : poor)
                if (isFree(v))
                    moved = tryToImprove(v) || moved;
            if (!moved)
                break;
        }
        return true;
    };

    // A hole the extraction closed where the map folded (between cones of
    // opposite sign close together, often across a feature line) can start
    // tangled beyond what the moves above repair: each must make the quads
    // around one vertex better at once and keep to the side of the surface
    // the vertex started on, so a centre laid on the wrong side of a crease
    // never crosses it, and the hole's ring gets pulled about instead (on
    // Wuson at 20k quads, two of a ring's points by 0.8 edges, into a quad
    // of scaled Jacobian -0.2). Around each made vertex that still has a
    // poor quad, its free quad corners (the vertex and its ring) are placed
    // again, one at a time in index order, each at the candidate where the
    // worst quad around it is best: the surface points nearest its ring's
    // mean and nearest the quarter, half and three-quarter points between
    // any two of its ring, also taken halfway to the mean. A made vertex
    // may go where the surface faces otherwise than where it was laid (only
    // the quads' own facing rules it); the others keep to their side. The
    // new places stand only when the worst quad touching them ends better.
    auto worstOf = [&](const std::vector<uint32_t>& quads) {
        float worst = 1.0f;
        for (uint32_t q : quads)
            worst = std::min(worst, quality(q));
        return worst;
    };
    std::vector<Eigen::Vector3d> candidates;
    auto placeBest = [&](uint32_t v) {
        const std::vector<int32_t>& ring = rings[v];
        if (ring.empty())
            return false;
        const Eigen::Vector3d start = result.V.row(v).transpose(), startNormal = surfaceNormal[v];
        const Eigen::Vector3d mean = ringMean(v);
        candidates.assign(1, mean);
        for (size_t i = 0; i < ring.size(); ++i)
            for (size_t j = i + 1; j < ring.size(); ++j)
                for (double t : {0.25, 0.5, 0.75})
                {
                    const Eigen::Vector3d p =
                        (1.0 - t) * result.V.row(ring[i]).transpose() + t * result.V.row(ring[j]).transpose();
                    candidates.push_back(p);
                    candidates.push_back(0.5 * (p + mean));
                }
        const bool made = v >= firstMadeVertex;
        float best = worstOf(quadsAt[v]);
        const double clearance = clearing ? clearanceOf(v) : 0.0;
        Eigen::Vector3d bestPlace = start, bestNormal = startNormal;
        for (const Eigen::Vector3d& target : candidates)
        {
            Eigen::Vector3d on, normal;
            if (!reachable(v, target, made, on, normal))
                continue;
            place(v, on, normal);
            if (clearing && nearestCorner(v) < clearance)
                continue;
            const float worst = worstOf(quadsAt[v]);
            if (worst > best + 1e-6f)
            {
                best = worst;
                bestPlace = on;
                bestNormal = normal;
            }
        }
        place(v, bestPlace, bestNormal);
        return bestPlace != start;
    };
    constexpr int kFillRounds = 10;
    std::vector<uint32_t> cluster, around;
    std::vector<Eigen::Vector3d> keptPlace, keptNormal;
    // Returns false when cancelled.
    auto runFills = [&]() {
        for (uint32_t c = firstMadeVertex; c < n; ++c)
        {
            if (s.cancelled())
                return false;
            if (!(worstOf(quadsAt[c]) < kPoor))
                continue;
            cluster.clear();
            for (uint32_t q : quadsAt[c])
                for (uint32_t k = 0; k < 4; ++k)
                {
                    const uint32_t v = uint32_t(result.F(q, k));
                    if (isFree(v))
                        cluster.push_back(v);
                }
            std::sort(cluster.begin(), cluster.end());
            cluster.erase(std::unique(cluster.begin(), cluster.end()), cluster.end());
            around.clear();
            keptPlace.clear();
            keptNormal.clear();
            for (uint32_t v : cluster)
            {
                around.insert(around.end(), quadsAt[v].begin(), quadsAt[v].end());
                keptPlace.push_back(result.V.row(v).transpose());
                keptNormal.push_back(surfaceNormal[v]);
            }
            std::sort(around.begin(), around.end());
            around.erase(std::unique(around.begin(), around.end()), around.end());
            const float before = worstOf(around), ownBefore = ownWorstOf(around);
            for (int round = 0; round < kFillRounds; ++round)
            {
                bool moved = false;
                for (uint32_t v : cluster)
                    moved = placeBest(v) || moved;
                if (!moved)
                    break;
            }
            if (worstOf(around) > before + 1e-6f && (!guarded || !(ownWorstOf(around) < ownBefore)))
                continue;
            for (size_t i = 0; i < cluster.size(); ++i)
                place(cluster[i], keptPlace[i], keptNormal[i]);
        }
        return true;
    };

    // The groups of moved vertices, joined where they share a quad. A
    // group stands when every quad it touches ends sound and none of its
    // vertices came nearer another corner than its clearance where it
    // started; otherwise it goes back there. Returns whether one went back.
    auto undoSpoiledGroups = [&]() {
        LcUnionFind<uint32_t> groups(n);
        std::vector<char> moved(n, 0);
        for (uint32_t v = 0; v < n; ++v)
            moved[v] = result.V.row(v) != origin.row(v);
        for (uint32_t q = 0; q < result.numFaces; ++q)
        {
            uint32_t first = UINT32_MAX;
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t v = uint32_t(result.F(q, k));
                if (!moved[v])
                    continue;
                if (first == UINT32_MAX)
                {
                    first = v;
                    continue;
                }
                groups.join(first, v);
            }
        }
        std::vector<std::vector<uint32_t>> members(n);
        for (uint32_t v = 0; v < n; ++v)
            if (moved[v])
                members[groups.find(v)].push_back(v);
        bool undone = false;
        std::vector<Eigen::Vector3d> nowPlace, nowNormal;
        std::vector<double> nowNearest;
        for (const std::vector<uint32_t>& vertices : members)
        {
            bool spoiled = false;
            for (size_t i = 0; i < vertices.size() && !spoiled; ++i)
                spoiled = ownWorst(vertices[i]) < kSound;
            nowPlace.clear();
            nowNormal.clear();
            nowNearest.clear();
            for (uint32_t v : vertices)
            {
                nowPlace.push_back(result.V.row(v).transpose());
                nowNormal.push_back(surfaceNormal[v]);
                nowNearest.push_back(nearestCorner(v));
            }
            for (uint32_t v : vertices)
                place(v, origin.row(v).transpose(), originNormal[v]);
            for (size_t i = 0; i < vertices.size() && !spoiled; ++i)
                spoiled = nowNearest[i] < clearanceOf(vertices[i]);
            if (spoiled)
            {
                undone = true;
                continue;
            }
            for (size_t i = 0; i < vertices.size(); ++i)
                place(vertices[i], nowPlace[i], nowNormal[i]);
        }
        return undone;
    };

    if (!runMoves() || !runFills())
        return RetopoStatus::Cancelled;
    // Where groups went back: the moves again keeping the corners clear of
    // one another, then, where groups still fail, each move held on its own.
    for (int pass = 0; !guarded && pass < 2 && undoSpoiledGroups(); ++pass)
    {
        clearing = true;
        guarded = pass == 1;
        if (!runMoves() || !runFills())
            return RetopoStatus::Cancelled;
    }
    return RetopoStatus::Ok;
}
}

namespace
{
// Removes the quads flagged in `dropped` and the vertices that `into` sends
// elsewhere (to another vertex, or to -1 when no quad is left to use
// them); the others keep their order, and `firstMadeVertex` follows.
void removeQuadsAndVertices(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, const std::vector<int>& into,
                            const std::vector<char>& dropped, uint32_t& firstMadeVertex)
{
    const Eigen::Index n = vertices.rows(), m = quads.rows();
    std::vector<int> index(size_t(n), -1);
    int next = 0;
    uint32_t tracedGone = 0;   // removed before the made vertices
    for (Eigen::Index v = 0; v < n; ++v)
        if (into[size_t(v)] == int(v))
            index[size_t(v)] = next++;
        else if (uint32_t(v) < firstMadeVertex)
            ++tracedGone;
    Eigen::MatrixXd keptVertices(next, 3);
    for (Eigen::Index v = 0; v < n; ++v)
        if (index[size_t(v)] >= 0)
            keptVertices.row(index[size_t(v)]) = vertices.row(v);
    Eigen::Index rows = 0;
    for (Eigen::Index q = 0; q < m; ++q)
        rows += !dropped[size_t(q)];
    Eigen::MatrixXi kept(rows, 4);
    Eigen::Index row = 0;
    for (Eigen::Index q = 0; q < m; ++q)
        if (!dropped[size_t(q)])
        {
            for (int k = 0; k < 4; ++k)
                kept(row, k) = index[size_t(into[size_t(quads(q, k))])];
            ++row;
        }
    vertices = std::move(keptVertices);
    quads = std::move(kept);
    if (firstMadeVertex != UINT32_MAX)
        firstMadeVertex -= std::min(firstMadeVertex, tracedGone);
}

// Smallest scaled Jacobian over the corners of quad q, against the normal
// of its diagonals, and the corner where it is.
double lowestCorner(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& quads, Eigen::Index q, int* at = nullptr)
{
    Eigen::Vector3d p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = vertices.row(quads(q, k)).transpose();
    const Eigen::Vector3d normal = (p[2] - p[0]).cross(p[3] - p[1]);
    double lowest = 1.0;
    for (int k = 0; k < 4; ++k)
    {
        const Eigen::Vector3d a = p[(k + 1) % 4] - p[k], b = p[(k + 3) % 4] - p[k];
        const double length = a.norm() * b.norm() * normal.norm();
        const double corner = length > 0.0 ? a.cross(b).dot(normal) / length : -1.0;
        if (corner < lowest)
        {
            lowest = corner;
            if (at)
                *at = k;
        }
    }
    return lowest;
}

// What the two clean-ups work with: the quads at each vertex, which
// vertices lie on the border (on a side not shared by exactly two quads),
// marks of the vertices a change touched and of the quads dropped, and
// where each vertex goes (itself, a vertex it is joined to, or -1).
struct QuadCleanup
{
    std::vector<std::vector<int>> quadsAt;
    // Quads on each side (lower corner first); a side used other than
    // twice marks both its corners as border.
    std::map<std::pair<int, int>, int> sideUses;
    std::vector<char> border, touched, dropped;
    std::vector<int> into;
};

// False, with nothing to do, for no quads or a corner index out of range.
bool beginCleanup(const Eigen::MatrixXi& quads, Eigen::Index n, QuadCleanup& c)
{
    if (quads.cols() != 4 || quads.rows() == 0)
        return false;
    c.quadsAt.assign(size_t(n), {});
    c.sideUses.clear();
    for (Eigen::Index q = 0; q < quads.rows(); ++q)
        for (int k = 0; k < 4; ++k)
        {
            const int a = quads(q, k), b = quads(q, (k + 1) % 4);
            if (a < 0 || a >= n)
                return false;
            c.quadsAt[size_t(a)].push_back(int(q));
            ++c.sideUses[{std::min(a, b), std::max(a, b)}];
        }
    c.border.assign(size_t(n), 0);
    for (const auto& side : c.sideUses)
        if (side.second != 2)
            c.border[size_t(side.first.first)] = c.border[size_t(side.first.second)] = 1;
    c.touched.assign(size_t(n), 0);
    c.dropped.assign(size_t(quads.rows()), 0);
    c.into.resize(size_t(n));
    for (Eigen::Index v = 0; v < n; ++v)
        c.into[size_t(v)] = int(v);
    return true;
}
}

int dropStraightBorderCorners(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, uint32_t& firstMadeVertex)
{
    const Eigen::Index m = quads.rows();
    QuadCleanup work;
    if (!beginCleanup(quads, vertices.rows(), work))
        return 0;
    int removed = 0;
    for (Eigen::Index q = 0; q < m; ++q)
    {
        int k = 0;
        if (!(lowestCorner(vertices, quads, q, &k) < 0.2))
            continue;
        const int v = quads(q, k), opposite = quads(q, (k + 2) % 4);
        // Only v's own quad uses it, so both its sides are on the border;
        // the corner across must be an inner one, or the border would pass
        // it twice once the quad is gone.
        if (work.quadsAt[size_t(v)].size() != 1 || work.border[size_t(opposite)])
            continue;
        bool near = false;
        for (int j = 0; j < 4; ++j)
            near = near || work.touched[size_t(quads(q, j))];
        if (near)
            continue;
        for (int j = 0; j < 4; ++j)
            work.touched[size_t(quads(q, j))] = 1;
        work.dropped[size_t(q)] = 1;
        work.into[size_t(v)] = -1;
        ++removed;
    }
    if (removed > 0)
        removeQuadsAndVertices(vertices, quads, work.into, work.dropped, firstMadeVertex);
    return removed;
}

int dropClosedPillows(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, uint32_t& firstMadeVertex)
{
    const Eigen::Index n = vertices.rows(), m = quads.rows();
    QuadCleanup work;
    if (!beginCleanup(quads, n, work))
        return 0;
    std::map<std::array<int, 4>, std::vector<int>> byCorners;
    for (Eigen::Index q = 0; q < m; ++q)
    {
        std::array<int, 4> key = {quads(q, 0), quads(q, 1), quads(q, 2), quads(q, 3)};
        std::sort(key.begin(), key.end());
        byCorners[key].push_back(int(q));
    }
    int removed = 0;
    for (const auto& entry : byCorners)
    {
        if (entry.second.size() != 2)
            continue;
        const int p = entry.second[0], r = entry.second[1];
        // The same cycle walked the other way round: every side of one is a
        // side of the other, so the pair closes on itself with no area.
        int at = 0;
        while (quads(r, at) != quads(p, 0))
            ++at;
        bool reversed = true;
        for (int k = 1; k < 4 && reversed; ++k)
            reversed = quads(r, (at + 4 - k) % 4) == quads(p, k);
        if (!reversed)
            continue;
        work.dropped[size_t(p)] = work.dropped[size_t(r)] = 1;
        removed += 2;
    }
    if (removed == 0)
        return 0;
    // Corners that only the pillows used go with them.
    for (Eigen::Index v = 0; v < n; ++v)
    {
        const std::vector<int>& around = work.quadsAt[size_t(v)];
        if (!around.empty() &&
            std::all_of(around.begin(), around.end(), [&](int q) { return work.dropped[size_t(q)] != 0; }))
            work.into[size_t(v)] = -1;
    }
    removeQuadsAndVertices(vertices, quads, work.into, work.dropped, firstMadeVertex);
    return removed;
}

int dropFoldedFlaps(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, uint32_t& firstMadeVertex)
{
    const Eigen::Index m = quads.rows();
    QuadCleanup work;
    if (!beginCleanup(quads, vertices.rows(), work))
        return 0;
    int removed = 0;
    for (Eigen::Index q = 0; q < m; ++q)
    {
        if (!(lowestCorner(vertices, quads, q) < 0.0))
            continue;
        for (int k = 0; k < 4; ++k)
        {
            const int a = quads(q, k), b = quads(q, (k + 1) % 4), c = quads(q, (k + 2) % 4),
                      d = quads(q, (k + 3) % 4);
            // a and b belong to this quad alone, so three of its sides are
            // border; it hangs on c-d, shared with exactly one other quad,
            // which then takes that side as border.
            if (work.quadsAt[size_t(a)].size() != 1 || work.quadsAt[size_t(b)].size() != 1 ||
                work.sideUses[{std::min(c, d), std::max(c, d)}] != 2)
                continue;
            if (work.touched[size_t(c)] || work.touched[size_t(d)])
                break;
            for (int v : {a, b, c, d})
                work.touched[size_t(v)] = 1;
            work.dropped[size_t(q)] = 1;
            work.into[size_t(a)] = work.into[size_t(b)] = -1;
            ++removed;
            break;
        }
    }
    if (removed > 0)
        removeQuadsAndVertices(vertices, quads, work.into, work.dropped, firstMadeVertex);
    return removed;
}

int collapseInvertedQuads(const RetopoState& s, Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads,
                          uint32_t& firstMadeVertex)
{
    const Eigen::Index m = quads.rows();
    QuadCleanup work;
    if (!beginCleanup(quads, vertices.rows(), work))
        return 0;
    auto neighbours = [&](int v) {
        std::vector<int> ring;
        for (int q : work.quadsAt[size_t(v)])
            for (int k = 0; k < 4; ++k)
                if (quads(q, k) != v)
                    ring.push_back(quads(q, k));
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        return ring;
    };
    int collapsed = 0;
    for (Eigen::Index q = 0; q < m; ++q)
    {
        if (!(lowestCorner(vertices, quads, q) < 0.0))
            continue;
        for (int k = 0; k < 2; ++k)
        {
            const int a = quads(q, k), b = quads(q, k + 1), c = quads(q, k + 2), d = quads(q, (k + 3) % 4);
            auto inner3 = [&](int v) { return work.quadsAt[size_t(v)].size() == 3 && !work.border[size_t(v)]; };
            if (!inner3(a) || !inner3(c) || work.quadsAt[size_t(b)].size() < 4 || work.quadsAt[size_t(d)].size() < 4)
                continue;
            if (work.touched[size_t(a)] || work.touched[size_t(b)] || work.touched[size_t(c)] ||
                work.touched[size_t(d)])
                continue;
            // a and c may share no neighbour but b and d, or the joined
            // vertex would fold two quads onto one side; and their rings
            // must be as they are, untouched by another join.
            std::vector<int> common;
            const std::vector<int> ra = neighbours(a), rc = neighbours(c);
            std::set_intersection(ra.begin(), ra.end(), rc.begin(), rc.end(), std::back_inserter(common));
            if (common != std::vector<int>{std::min(b, d), std::max(b, d)})
                continue;
            bool joinedNear = false;
            for (const std::vector<int>* ring : {&ra, &rc})
                for (int v : *ring)
                    joinedNear = joinedNear || work.touched[size_t(v)];
            if (joinedNear)
                continue;
            const Eigen::Vector3d pa = vertices.row(a).transpose(), pc = vertices.row(c).transpose();
            const bool hardA = uint32_t(a) < firstMadeVertex && onHardEdge(s, pa),
                       hardC = uint32_t(c) < firstMadeVertex && onHardEdge(s, pc);
            if (hardA && hardC)
                continue;
            // The joined vertex: where one on a feature line was, else
            // halfway, on the surface.
            const int keep = hardA ? a : hardC ? c : std::min(a, c), gone = keep == a ? c : a;
            Eigen::Vector3d at = 0.5 * (pa + pc);
            if (hardA || hardC)
                at = hardA ? pa : pc;
            else if (s.workBVH && s.workBVH->bvh)
            {
                Eigen::Vector3f closest;
                uint32_t face = 0;
                if (s.workBVH->bvh->find_nearest(at.cast<float>(), closest, face, float(s.targetEdgeLength)))
                    at = closest.cast<double>();
            }
            vertices.row(keep) = at.transpose();
            work.into[size_t(gone)] = keep;
            work.dropped[size_t(q)] = 1;
            for (int v : {a, b, c, d})
                work.touched[size_t(v)] = 1;
            ++collapsed;
            break;
        }
    }
    if (collapsed == 0)
        return 0;
    removeQuadsAndVertices(vertices, quads, work.into, work.dropped, firstMadeVertex);
    return collapsed;
}

RetopoStatus openFoldedQuads(RetopoState& s, LcEigenMesh& result, bool keepHardEdges, uint32_t firstMadeVertex)
{
    if (keepHardEdges)
        return untangleQuadsOnSurface(s, result, firstMadeVertex);
    std::vector<std::vector<int32_t>> rings;
    result.getVertexNeighbours(rings);
    std::vector<Eigen::Vector3f> under = surfaceUnder(s, result, float(10.0 * s.targetEdgeLength));
    return relaxFoldedQuads(s, result, rings, under);
}

RetopoStatus smoothQuadMesh(RetopoState& s, LcEigenMesh& result)
{
    if (s.settings)
    {
        s.finalSmooth = s.settings->flag("retopologize_finalSmooth");
        s.finalSmoothFactor = float(s.settings->number("retopologize_finalSmoothFactor"));
    }
    if (s.sink)
        s.sink->startStepTimer("Smooth quad mesh...");
    s.log(retopoLine("Final smooth", s.finalSmooth ? 1 : 0));
    s.log(retopoLine("Final smooth factor", s.finalSmoothFactor));
    result.visible = false;
    result.renderDataValid = false;
    s.log("Init");
    std::vector<std::vector<int32_t>> rings;
    result.getVertexNeighbours(rings);
    const float reach = float(10.0 * s.targetEdgeLength);
    std::vector<Eigen::Vector3f> under = surfaceUnder(s, result, reach);
    auto ringsOf = [&rings](auto keep) {
        std::vector<int> members;
        for (size_t i = 0; i < rings.size(); ++i)
            if (!rings[i].empty() && keep(rings[i].size()))
                members.push_back(int(i));
        return members;
    };
    const std::vector<int> valence3 = ringsOf([](size_t r) { return r == 6; });
    std::vector<Eigen::Vector3f> moved;
    std::vector<char> unprojected;
    s.log("Pass 1");
    for (int sweep = 0; sweep < 20; ++sweep)
    {
        if (s.cancelled())
            return RetopoStatus::Cancelled;
        relaxationSweep(s, result, rings, valence3, 0.025f, reach, under, moved, unprojected);
    }
    if (s.finalSmooth)
    {
        const std::vector<int> irregular = ringsOf([](size_t r) { return r != 8; });
        const std::vector<int> regular = ringsOf([](size_t r) { return r == 8; });
        s.log("Pass 2");
        for (int sweep = 0; sweep < 20; ++sweep)
        {
            if (s.cancelled())
                return RetopoStatus::Cancelled;
            relaxationSweep(s, result, rings, irregular, s.finalSmoothFactor * 0.5f / 20.0f, reach, under, moved,
                            unprojected);
        }
        s.log("Pass 3");
        for (int sweep = 0; sweep < 20; ++sweep)
        {
            if (s.cancelled())
                return RetopoStatus::Cancelled;
            relaxationSweep(s, result, rings, regular, s.finalSmoothFactor / 20.0f, reach, under, moved,
                            unprojected);
        }
    }
    // What follows repairs the quads the passes left folded or poor; on
    // scans with many parts thinner than a quad it can take longer than the
    // passes, and this line tells the two apart in the log.
    s.log("Open folded quads");
    if (relaxFoldedQuads(s, result, rings, under) == RetopoStatus::Cancelled)
        return RetopoStatus::Cancelled;
    // The relaxation stops once no corner is below 0.2 and drags sound
    // quads along with the poor ones; where it gave up (next to a crease,
    // on a thin part) or left a corner just above that floor, the moves
    // that only take places making the quads around a vertex better finish
    // the work, never lowering the worst corner around a vertex. The
    // vertices the extraction made to close holes are not told apart here:
    // they move like any other.
    if (untangleQuadsOnSurface(s, result, UINT32_MAX, true) == RetopoStatus::Cancelled)
        return RetopoStatus::Cancelled;
    result.computeNormals();
    result.visible = true;
    if (s.sink)
    {
        s.sink->logStepTime();
        s.sink->repaint();
    }
    return RetopoStatus::Ok;
}
