#include "RetopoSteps.h"

#include "kernels/TriangleTopology.h"

#include "common/LcMeshCleanup.h"
#include "common/LcMeshMatrixOps.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "objects/referencemesh/objectfeatures/remesh/DirectedEdges.h"
#include "objects/referencemesh/objectfeatures/remesh/Subdivide.h"
#include "spatial/MeshBVH.h"

#include <QBuffer>

#include <tbb/parallel_for.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace
{

// Runs the mesh clean-up and hands its statements to the log, line by line.
void sanitizeLogged(RetopoState& s, Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    sanitizeMesh(V, F, &buffer);
    std::istringstream lines(buffer.data().toStdString());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            s.log(line);
}

double physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? double(pages) * double(size) : 0.0;
}

// Merges vertices at exactly the same position; a triangle that loses a
// corner to the merge is dropped.
bool mergeDuplicateVertices(Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    Eigen::MatrixXd unique;
    std::vector<int32_t> map;
    lcMergeExactDuplicates(V, unique, map);
    if (unique.rows() == V.rows())
        return false;
    Eigen::MatrixXi kept(F.rows(), 3);
    Eigen::Index count = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        const int a = map[size_t(F(f, 0))], b = map[size_t(F(f, 1))], c = map[size_t(F(f, 2))];
        if (a == b || b == c || a == c)
            continue;
        kept.row(count++) << a, b, c;
    }
    V = unique;
    F = kept.topRows(count);
    return true;
}

} // namespace

int workFaceCount(int targetFaceCount, int multiplier)
{
    const long long w = (long long)targetFaceCount * (long long)multiplier;
    return int(std::min<long long>(60000, std::max<long long>(20000, w)));
}

LcMeshStatistics computeMeshStatistics(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
{
    LcMeshStatistics st;
    const float inf = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k)
    {
        st.boxMin[k] = inf;
        st.boxMax[k] = -inf;
    }
    if (V.rows() == 0 || F.rows() == 0)
        return st;
    const Eigen::Index m = F.rows();
    st.minArea = inf;
    st.minPerimeter = inf;
    st.minEdgeLength = inf;
    float edgeSum = 0.0f, perimeterSum = 0.0f;
    for (Eigen::Index f = 0; f < m; ++f)
    {
        Eigen::Vector3f p[3];
        for (int k = 0; k < 3; ++k)
        {
            p[k] = V.row(F(f, k)).transpose().cast<float>();
            for (int a = 0; a < 3; ++a)
            {
                st.boxMin[a] = std::min(st.boxMin[a], p[k][a]);
                st.boxMax[a] = std::max(st.boxMax[a], p[k][a]);
            }
        }
        const float area = 0.5f * (p[1] - p[0]).cross(p[2] - p[0]).norm();
        st.totalArea += area;
        st.minArea = std::min(st.minArea, area);
        st.maxArea = std::max(st.maxArea, area);
        float perimeter = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            const float e = (p[(k + 1) % 3] - p[k]).norm();
            perimeter += e;
            st.minEdgeLength = std::min(st.minEdgeLength, e);
            st.maxEdgeLength = std::max(st.maxEdgeLength, e);
        }
        edgeSum += perimeter;
        perimeterSum += perimeter;
        st.minPerimeter = std::min(st.minPerimeter, perimeter);
        st.maxPerimeter = std::max(st.maxPerimeter, perimeter);
    }
    st.averageArea = st.totalArea / float(m);
    st.averagePerimeter = perimeterSum / float(m);
    st.averageEdgeLength = edgeSum / float(3 * m);
    Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
    for (Eigen::Index v = 0; v < V.rows(); ++v)
        centroid += V.row(v).transpose().cast<float>();
    centroid /= float(V.rows());
    for (int a = 0; a < 3; ++a)
    {
        st.centroid[a] = centroid[a];
        st.boxExtent[a] = st.boxMax[a] - st.boxMin[a];
        st.size[a] = st.boxExtent[a];
        st.boxCenter[a] = 0.5f * (st.boxMin[a] + st.boxMax[a]);
    }
    return st;
}

RetopoStatus smoothWorkMesh(RetopoState& s)
{
    s.log(retopoLine("Smooth steps", s.smoothSteps));
    s.restVertices = s.workVertices;
    const Eigen::Index n = s.workVertices.rows();
    for (int step = 0; step < s.smoothSteps; ++step)
    {
        Eigen::MatrixXd next = s.workVertices;
        for (Eigen::Index v = 0; v < n; ++v)
        {
            if (size_t(v) >= s.vertexNeighbours.size() || s.vertexNeighbours[size_t(v)].empty() ||
                (size_t(v) < s.borderVertices.size() && s.borderVertices[size_t(v)]))
                continue;
            Eigen::Vector3f sum = Eigen::Vector3f::Zero();
            for (int u : s.vertexNeighbours[size_t(v)])
                sum += s.workVertices.row(u).transpose().cast<float>();
            next.row(v) = (sum / float(s.vertexNeighbours[size_t(v)].size())).cast<double>().transpose();
        }
        s.workVertices = next;
    }
    if (s.sink)
        s.sink->workMeshChanged();
    return RetopoStatus::Ok;
}

RetopoStatus initMesh(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("Init Mesh...");
    auto endStep = [&s](RetopoStatus status) {
        if (s.sink)
            s.sink->logStepTime();
        return status;
    };
    const RetopoInput empty;
    const RetopoInput& in = s.input ? *s.input : empty;
    s.targetFaceCount = std::max(1, s.targetFaceCount);
    const int w = workFaceCount(s.targetFaceCount, s.numFacesMultiplier);
    s.log(retopoLine("Face count", s.targetFaceCount));
    s.log(retopoLine("Work mesh face count", w));

    // Triangles to decimate: the selected group, else every visible group
    // (a mesh without groups counts as one visible group). Triangles with a
    // missing or non-finite corner are left out, and so are collapsed ones
    // that name a vertex twice: (a, b, a) covers nothing, yet its sides a-b
    // and b-a give the real edge beside it a third and fourth triangle. Both
    // ends then count as non-manifold and the subdivision leaves every edge
    // at them whole; once the clean-up has dropped the collapsed triangles,
    // the smoothing pulls such a corner (a cone's tip where an exporter
    // welded the pole) far down its long edges.
    const int ownerVertices = int(in.vertices.rows());
    std::vector<int> chosen;
    long long collapsed = 0;
    auto take = [&](int t) {
        if (t < 0 || t >= in.triangles.rows())
            return;
        for (int k = 0; k < 3; ++k)
        {
            const int v = in.triangles(t, k);
            if (v < 0 || v >= ownerVertices || !in.vertices.row(v).allFinite())
                return;
        }
        const int a = in.triangles(t, 0), b = in.triangles(t, 1), c = in.triangles(t, 2);
        if (a == b || b == c || c == a)
        {
            ++collapsed;
            return;
        }
        chosen.push_back(t);
    };
    if (in.groups.empty())
        for (int t = 0; t < in.triangles.rows(); ++t)
            take(t);
    else if (in.selectedGroup > 0 && in.selectedGroup < int(in.groups.size()))
        for (int t : in.groups[size_t(in.selectedGroup)].triangles)
            take(t);
    else
        for (const RetopoGroup& g : in.groups)
            if (g.visible)
                for (int t : g.triangles)
                    take(t);
    if (collapsed > 0)
        s.log("Left out " + std::to_string(collapsed) + " collapsed triangles (a vertex named twice)");
    if (chosen.empty())
    {
        s.warn("No visible triangles to retopologize");
        return endStep(RetopoStatus::Empty);
    }

    QuadricDecimator decimator;
    decimator.reserve(ownerVertices, int(chosen.size()));
    for (int v = 0; v < ownerVertices; ++v)
    {
        const double mask = size_t(v) < in.maskValues.size() ? in.maskValues[size_t(v)] : 0.0;
        const Eigen::RowVector3d p = in.vertices.row(v).allFinite() ? Eigen::RowVector3d(in.vertices.row(v))
                                                                    : Eigen::RowVector3d::Zero();
        decimator.addVertex(p.x(), p.y(), p.z(), float(mask));
    }
    for (int t : chosen)
        decimator.addTriangle(in.triangles(t, 0), in.triangles(t, 1), in.triangles(t, 2));
    decimator.uniformMode = true;
    decimator.edgeLengthLimitOn = false;
    decimator.maskWeightingOn = false;
    decimator.maskMultiplier = 1.0;
    decimator.edgeFactorOn = false;
    decimator.edgeFactor = 1.0;
    decimator.iterations = 200;
    decimator.updatePeriod = 5;
    DecimationReporter reporter;
    reporter.takeCancel = [&s] { return s.cancelled(); };
    // A pass over a dense scan can take seconds: the request is also looked
    // at within the set-up and every few thousand triangles of a pass (the
    // result does not depend on it).
    reporter.turn = reporter.takeCancel;
    decimator.reporter = &reporter;
    if (!decimator.decimate(w))
        return endStep(s.cancelled() ? RetopoStatus::Cancelled : RetopoStatus::Failed);

    // Live triangles and their vertices (unused vertices dropped).
    Eigen::MatrixXd V(decimator.vertexCount, 3);
    for (int v = 0; v < decimator.vertexCount; ++v)
    {
        const auto& r = decimator.vertices[size_t(v)];
        V.row(v) << double(float(r.x)), double(float(r.y)), double(float(r.z));
    }
    Eigen::MatrixXi F(decimator.triangleCount, 3);
    Eigen::Index live = 0;
    for (int t = 0; t < decimator.triangleCount; ++t)
    {
        const auto& r = decimator.triangles[size_t(t)];
        if (r.deleted)
            continue;
        F.row(live++) << r.v[0], r.v[1], r.v[2];
    }
    F.conservativeResize(live, 3);
    lcRemoveUnreferenced(V, F);

    s.workStats = computeMeshStatistics(V, F);
    // The statistics are single precision: a mesh whose area or extent
    // overflows them cannot be sized or cut.
    if (!std::isfinite(s.workStats.totalArea) || !std::isfinite(s.workStats.boxExtent[0]) ||
        !std::isfinite(s.workStats.boxExtent[1]) || !std::isfinite(s.workStats.boxExtent[2]))
    {
        s.log("Error: The mesh is too large to retopologize");
        return endStep(RetopoStatus::Failed);
    }
    {
        const double dx = s.workStats.boxExtent[0], dy = s.workStats.boxExtent[1], dz = s.workStats.boxExtent[2];
        s.targetEdgeLength = std::sqrt(2.0 * (dx * dy + dx * dz + dy * dz) / double(s.targetFaceCount));
    }
    // The subdivision compares squared lengths in single precision: where
    // the target length's square is no normal number (a mesh some 1e-17
    // across), every edge would be split until its own square vanished,
    // millions of triangles from a handful, and nothing after could size
    // the mesh either.
    if (s.targetEdgeLength > 0.0 && std::isfinite(s.targetEdgeLength) &&
        !(float(s.targetEdgeLength) * float(s.targetEdgeLength) >= std::numeric_limits<float>::min()))
    {
        s.log("Error: The mesh is too small to retopologize");
        return endStep(RetopoStatus::Failed);
    }

    // Duplicated triangles go before the subdivision as well as in the
    // clean-up after it: a side shared by more than two triangles marks its
    // corners non-manifold, and the subdivision leaves every edge at such a
    // corner whole. A part drawn twice over (a scan's claws or fangs can be)
    // kept its long triangles, and the quads laid over them folded.
    if (s.sanityCheck)
    {
        Eigen::MatrixXi kept;
        std::vector<int32_t> keptRows;
        lcResolveDuplicatedFaces(F, kept, keptRows);
        if (kept.rows() != F.rows())
        {
            s.warn(retopoLine("Duplicated triangles removed before subdivision:", double(F.rows() - kept.rows())));
            F.swap(kept);
            lcRemoveUnreferenced(V, F);
        }
    }
    // Subdivide to the target edge length, unless that is no length at all
    // or the estimate (4 · area / l² triangles) would not fit in half the memory.
    if (s.targetEdgeLength > 0.0 && std::isfinite(s.targetEdgeLength))
    {
        // Every side is also cut into pieces of at most that length whatever
        // area its triangles have: a sliver of no area (a stray vertex far
        // off) adds at least two triangles per piece, which the area misses.
        const double estimate = 4.0 * double(s.workStats.totalArea) / (s.targetEdgeLength * s.targetEdgeLength) +
                                double(s.workStats.averagePerimeter) * double(F.rows()) / s.targetEdgeLength;
        // The triangles that fit in half the memory.
        const double bytesPerTriangle = 160.0;
        const double memory = physicalMemoryBytes();
        const double faceBound = memory > 0.0 ? 0.5 * memory / bytesPerTriangle : INFINITY;
        if (estimate > faceBound)
        {
            s.log(retopoLine("Error: Subdivision would need too many triangles:", estimate));
            return endStep(RetopoStatus::Failed);
        }
        MatrixXu Fu(3, F.rows());
        Eigen::MatrixXf Vf(3, V.rows());
        for (Eigen::Index f = 0; f < F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                Fu(k, f) = uint32_t(F(f, k));
        Vf = V.transpose().cast<float>();
        VectorXu V2E, E2E;
        VectorXb boundary, nonmanifold;
        build_directed_edges(Fu, Vf, V2E, E2E, boundary, nonmanifold);
        // A sliver's splits crowd onto its line, far more of them than its
        // length over l: the splitting itself stops at the same bound, and
        // on Escape.
        uint32_t facesReached = 0;
        bool cancelled = false;
        const bool finished = subdivide(Fu, Vf, V2E, E2E, boundary, nonmanifold, float(s.targetEdgeLength), true,
                                        ProgressCallback(), [&](uint32_t faces) {
                                            facesReached = faces;
                                            cancelled = s.cancelled();
                                            return cancelled || double(faces) > faceBound;
                                        });
        if (cancelled)
            return endStep(RetopoStatus::Cancelled);
        if (!finished)
        {
            s.log(retopoLine("Error: Subdivision would need too many triangles:", double(facesReached)));
            return endStep(RetopoStatus::Failed);
        }
        V = Vf.transpose().cast<double>();
        F.resize(Fu.cols(), 3);
        for (Eigen::Index f = 0; f < F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
                F(f, k) = int(Fu(k, f));
    }
    else
        s.warn("No subdivision: the target edge length is not positive");

    if (!V.allFinite())
    {
        s.log("Error: The mesh is too large to retopologize");
        return endStep(RetopoStatus::Failed);
    }
    if (in.symmetryOn && in.symmetryNormal.norm() > 0.0)
    {
        splitEdgesAtPlane(V, F, in.symmetryPoint, in.symmetryNormal.normalized());
        s.log("Done");
    }
    if (s.sanityCheck)
        sanitizeLogged(s, V, F);
    if (mergeDuplicateVertices(V, F) && s.sanityCheck)
        sanitizeLogged(s, V, F);
    return endStep(adoptWorkMesh(s, V, F));
}


RetopoStatus adoptWorkMesh(RetopoState& s, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
{
    const RetopoInput empty;
    const RetopoInput& in = s.input ? *s.input : empty;
    s.workVertices = V;
    s.workFaces = F;
    if (F.rows() == 0)
    {
        s.warn("The work mesh has no triangles");
        return RetopoStatus::Empty;
    }
    lcPerFaceNormals(s.workVertices, s.workFaces, s.faceNormals);
    lcPerVertexNormals(s.workVertices, s.workFaces, s.faceNormals, s.vertexNormals);

    const Eigen::Index n = s.workVertices.rows(), m = s.workFaces.rows();
    if (s.useMask)
    {
        s.maskValues.assign(size_t(n), 0.0);
        std::vector<double>& mask = s.maskValues;
        // Every vertex casts its own ray and writes only its own value: the
        // rays run in parallel.
        if (in.intersect)
            tbb::parallel_for(Eigen::Index(0), n, [&](Eigen::Index v) {
                int t = -1;
                double u = 0.0, w2 = 0.0;
                if (!in.intersect(s.workVertices.row(v).transpose(), s.vertexNormals.row(v).transpose(), t, u, w2))
                    return;
                if (t < 0 || t >= in.triangles.rows())
                    return;
                auto value = [&](int k) {
                    const int o = in.triangles(t, k);
                    return o >= 0 && size_t(o) < in.maskValues.size() ? in.maskValues[size_t(o)] : 0.0;
                };
                mask[size_t(v)] = (1.0 - u - w2) * value(0) + u * value(1) + w2 * value(2);
            });
        for (int step = 0; step < s.densitySmoothSteps; ++step)
        {
            std::vector<double> sum(size_t(n), 0.0), count(size_t(n), 0.0);
            for (Eigen::Index f = 0; f < m; ++f)
                for (int k = 0; k < 3; ++k)
                {
                    const int v = s.workFaces(f, k);
                    sum[size_t(v)] += mask[size_t(s.workFaces(f, (k + 1) % 3))] + mask[size_t(s.workFaces(f, (k + 2) % 3))];
                    count[size_t(v)] += 2.0;
                }
            for (Eigen::Index v = 0; v < n; ++v)
                if (count[size_t(v)] > 0.0)
                    mask[size_t(v)] = sum[size_t(v)] / count[size_t(v)];
        }
    }

    // An edge of three or more triangles joins the first two (lowest
    // triangles first); the other triangles' sides there are border. The
    // cross field and its singularities see the same neighbours.
    LcTriangleTopology topology;
    lcBuildTriangleTopology(s.workFaces, int(n), topology, LcNonManifoldEdges::PairFirstTwo);
    if (topology.nonManifoldEdges > 0)
        s.warn(retopoLine("Non-manifold edges, each joining its first two triangles, the others bordering it:",
                          topology.nonManifoldEdges));
    if (topology.misorientedEdges > 0)
        s.warn(retopoLine("Inconsistently oriented edges treated as border:", topology.misorientedEdges));
    s.faceAdjacency = topology.faceAdjacency;
    s.edgeVertices = topology.edgeVertices;
    s.faceEdges = topology.faceEdges;
    s.edgeFaces = topology.edgeFaces;
    s.borderVertices.assign(size_t(n), false);
    for (Eigen::Index v = 0; v < n; ++v)
        s.borderVertices[size_t(v)] = topology.borderVertices[size_t(v)] != 0;
    s.vertexNeighbours.assign(size_t(n), {});
    for (Eigen::Index f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int a = s.workFaces(f, k), b = s.workFaces(f, (k + 1) % 3);
            s.vertexNeighbours[size_t(a)].push_back(b);
            s.vertexNeighbours[size_t(b)].push_back(a);
        }
    for (auto& list : s.vertexNeighbours)
    {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    s.workBVH.reset(new MeshBVH);
    buildMeshBVH(s.workBVH.get(), s.workVertices, s.workFaces);

    if (!s.useHardFeatures)
        smoothWorkMesh(s);
    s.workStats = computeMeshStatistics(s.workVertices, s.workFaces);

    double edgeSum = 0.0;
    for (Eigen::Index e = 0; e < s.edgeVertices.rows(); ++e)
        edgeSum += (s.workVertices.row(s.edgeVertices(e, 0)) - s.workVertices.row(s.edgeVertices(e, 1))).norm();
    s.averageEdgeLength = s.edgeVertices.rows() > 0 ? float(edgeSum / double(s.edgeVertices.rows())) : 0.0f;

    updateWorkGeometry(s);
    s.restVertices = s.workVertices;
    if (s.sink)
        s.sink->workMeshChanged();
    return RetopoStatus::Ok;
}
