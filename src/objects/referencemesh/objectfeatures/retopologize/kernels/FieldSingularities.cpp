/*
 * Turns a per-triangle direction field into an index per vertex and lists the vertices where that
 * index is not zero. The run method builds the edge topology and a 2D frame per triangle, then
 * calls three steps that must stay in order: the first fills sideTransport, the second reads it
 * and fills sideResidual, and the third derives vertexIndex from that. The numeric work is done
 * per triangle side by the lc functions, and the values of interior edges are copied into per-edge
 * arrays as seen from the edge's first triangle.
 */
#include "FieldSingularities.h"

#include "CrossFieldTools.h"

#include <Eigen/Geometry>

#include <cmath>

void FieldSingularities::check(bool condition, const char* expected, int line) const
{
    if (!condition && reportInterface)
        reportInterface(expected, __FILE__, line);
}

// Only the part of the direction in the triangle's plane counts, and its length does not matter: a
// direction along the frame's second row gives π/2.
double FieldSingularities::angleInFaceFrame(int face, const Eigen::RowVector3d& direction) const
{
    const auto& frame = faceFrames[size_t(face)];
    return std::atan2(direction.dot(frame.row(1)), direction.dot(frame.row(0)));
}

// Searches only the edge's first triangle, so the result may index per-side arrays at edgeFaces(e,
// 0) and no other row; -1 must be tested before use.
int FieldSingularities::sideOf(int e) const
{
    const int f = edgeFaces(e, 0);
    for (int k = 0; k < 3; ++k)
        if (faceEdges(f, k) == e)
            return k;
    return -1;
}

bool FieldSingularities::run()
{
    // Cleared before the topology is built, so a failed run leaves no singular vertices, while the
    // other result arrays keep their previous contents.
    singularList.clear();
    const int n = int(meshVertices.rows());
    const int m = int(meshFaces.rows());
    topology = LcTriangleTopology();
    if (!lcBuildTriangleTopology(meshFaces, n, topology, LcNonManifoldEdges::PairFirstTwo))
        return false;
    edgeVertices = topology.edgeVertices;
    faceEdges = topology.faceEdges;
    edgeFaces = topology.edgeFaces;
    const int edgeCount = int(edgeVertices.rows());
    borderEdges.assign(size_t(edgeCount), 0);
    for (int e = 0; e < edgeCount; ++e)
        borderEdges[size_t(e)] = topology.isBorderEdge(e);

    // The frame of every face: X along its first side, Y = N × X.
    Eigen::MatrixXd B1, B2;
    lcLocalBasis(meshVertices, meshFaces, B1, B2, faceNormals);
    faceFrames.assign(size_t(m), Eigen::Matrix<double, 2, 3>::Zero());
    for (int f = 0; f < m; ++f)
    {
        faceFrames[size_t(f)].row(0) = B1.row(f);
        faceFrames[size_t(f)].row(1) = B2.row(f);
    }
    // The steps below skip border edges, so these zeros are the final values there.
    transportAngles.setZero(edgeCount);
    edgeMismatch.setZero(edgeCount);
    vertexIndex.setZero(n);

    computeFaceMismatch();
    computeEdgeMismatch();
    computeVertexIndices();
    for (int v = 0; v < n; ++v)
        if (std::abs(vertexIndex(v)) > 1e-4)
            singularList.push_back(v);
    return true;
}

void FieldSingularities::computeFaceMismatch()
{
    // The axes are taken back from faceFrames so that the transport refers to the same frames in
    // which angleInFaceFrame measures the field.
    Eigen::MatrixXd B1(faceFrames.size(), 3), B2(faceFrames.size(), 3);
    for (size_t f = 0; f < faceFrames.size(); ++f)
    {
        B1.row(Eigen::Index(f)) = faceFrames[f].row(0);
        B2.row(Eigen::Index(f)) = faceFrames[f].row(1);
    }
    lcTransportAngles(meshVertices, topology, B1, B2, sideTransport);

    const int edgeCount = int(edgeVertices.rows());
    for (int e = 0; e < edgeCount; ++e)
    {
        if (borderEdges[size_t(e)])
            continue;
        const int f0 = edgeFaces(e, 0), f1 = edgeFaces(e, 1);
        const int t = edgeVertices(e, 0), u = edgeVertices(e, 1);
        int a = -1, c1 = -1;
        for (int k = 2; k >= 0 && a < 0; --k)
            if (meshFaces(f0, k) == t)
                a = k;
        for (int k = 2; k >= 0 && c1 < 0; --k)
            if (meshFaces(f1, k) == u)
                c1 = k;
        if (a < 0 || c1 < 0)
            continue;

        // The shared edge's end points must lie in f0's plane (normal N0)
        // for the unfolding about it to mean anything: a degenerate or
        // non-finite triangle is reported here.
        const Eigen::RowVector3d P = meshVertices.row(meshFaces(f0, a));
        const Eigen::RowVector3d N0 = faceNormals.row(f0);
        auto height = [&](int face, int k) { return (meshVertices.row(meshFaces(face, k)) - P).dot(N0); };
        // 10e-10 in the text equals the 1e-9 tested. A NaN height compares false and is therefore
        // reported too.
        check(height(f0, 0) < 1e-9, "V0(0,2) < 10e-10", __LINE__);
        check(height(f0, 1) < 1e-9, "V0(1,2) < 10e-10", __LINE__);
        check(height(f0, 2) < 1e-9, "V0(2,2) < 10e-10", __LINE__);
        check(height(f1, c1) < 1e-9, "V1(fid1_vc,2) < 10e-10", __LINE__);
        check(height(f1, (c1 + 1) % 3) < 1e-9, "V1((fid1_vc+1)%3,2) < 10e-10", __LINE__);

        // The angle that takes a direction given in f0's frame into f1's.
        const int k = sideOf(e);
        transportAngles(e) = k < 0 ? 0.0 : sideTransport(f0, k);
    }
}

void FieldSingularities::computeEdgeMismatch()
{
    const Eigen::Index m = meshFaces.rows();
    std::vector<double> angles(size_t(m), 0.0);
    for (Eigen::Index f = 0; f < m; ++f)
    {
        const double a = angleInFaceFrame(int(f), fieldDirections.row(f));
        // A non-finite direction counts as angle 0, which keeps NaN out of the mismatch and the
        // residuals.
        angles[size_t(f)] = std::isfinite(a) ? a : 0.0;
    }
    lcCrossFieldMismatch(topology, sideTransport, angles, sideMismatch, sideResidual);
    const int edgeCount = int(edgeVertices.rows());
    for (int e = 0; e < edgeCount; ++e)
    {
        if (borderEdges[size_t(e)])
            continue;
        const int k = sideOf(e);
        if (k < 0)
            continue;
        // Quarter turns 0..3 as the signed turn nearest zero: 3 is -1.
        const int r = sideMismatch(edgeFaces(e, 0), k);
        edgeMismatch(e) = r == 3 ? -1 : r;
    }
}

void FieldSingularities::computeVertexIndices()
{
    std::vector<int> quarterIndex;
    std::vector<char> singular;
    lcCrossFieldSingularities(meshVertices, meshFaces, topology, sideResidual, quarterIndex, singular);
    // The index is counted in quarter turns, so 1 becomes 0.25 and -2 becomes -0.5.
    for (size_t v = 0; v < quarterIndex.size(); ++v)
        vertexIndex(Eigen::Index(v)) = 0.25 * quarterIndex[v];
}
