#include "FieldSingularities.h"

#include "common/LcMeshMatrixOps.h"

#include <Eigen/Geometry>

#include <cmath>

namespace
{

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

Eigen::RowVector3d normalised(const Eigen::RowVector3d& v)
{
    const double length = v.norm();
    return length > 0.0 ? Eigen::RowVector3d(v / length) : v;
}

// Nearest integer, halves away from zero.
double roundHalfAway(double x)
{
    return std::round(x);
}

} // namespace

void FieldSingularities::check(bool condition, const char* expected, int line) const
{
    if (!condition && reportInterface)
        reportInterface(expected, __FILE__, line);
}

double FieldSingularities::angleInFaceFrame(int face, const Eigen::RowVector3d& direction) const
{
    const auto& frame = faceFrames[size_t(face)];
    return std::atan2(direction.dot(frame.row(1)), direction.dot(frame.row(0)));
}

bool FieldSingularities::run()
{
    singularList.clear();
    const int n = int(meshVertices.rows());
    const int m = int(meshFaces.rows());
    LcTriangleTopology topology;
    if (!lcBuildTriangleTopology(meshFaces, n, topology))
        return false;
    edgeVertices = topology.edgeVertices;
    faceEdges = topology.faceEdges;
    edgeFaces = topology.edgeFaces;
    const int edgeCount = int(edgeVertices.rows());
    borderEdges.assign(size_t(edgeCount), 0);
    for (int e = 0; e < edgeCount; ++e)
        borderEdges[size_t(e)] = edgeFaces(e, 0) < 0 || edgeFaces(e, 1) < 0;

    lcPerFaceNormals(meshVertices, meshFaces, faceNormals);
    faceFrames.assign(size_t(m), Eigen::Matrix<double, 2, 3>::Zero());
    for (int f = 0; f < m; ++f)
    {
        const Eigen::RowVector3d x = normalised(meshVertices.row(meshFaces(f, 1)) - meshVertices.row(meshFaces(f, 0)));
        const Eigen::RowVector3d normal = faceNormals.row(f);
        faceFrames[size_t(f)].row(0) = x;
        faceFrames[size_t(f)].row(1) = normalised(normal.cross(x));
    }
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

        const Eigen::RowVector3d P = meshVertices.row(meshFaces(f0, a));
        const Eigen::RowVector3d Q = meshVertices.row(meshFaces(f0, (a + 1) % 3));
        const Eigen::RowVector3d x = normalised(Q - P);
        const Eigen::RowVector3d N0 = faceNormals.row(f0);
        const Eigen::RowVector3d y = N0.cross(x);
        auto coordinates = [&](int face) {
            Eigen::Matrix3d A;
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::RowVector3d d = meshVertices.row(meshFaces(face, k)) - P;
                A.row(k) << d.dot(x), d.dot(y), d.dot(N0);
            }
            return A;
        };
        const Eigen::Matrix3d A0 = coordinates(f0);
        check(A0(0, 2) < 1e-9, "V0(0,2) < 10e-10", __LINE__);
        check(A0(1, 2) < 1e-9, "V0(1,2) < 10e-10", __LINE__);
        check(A0(2, 2) < 1e-9, "V0(2,2) < 10e-10", __LINE__);
        Eigen::Matrix3d A1 = coordinates(f1);
        check(A1(c1, 2) < 1e-9, "V1(fid1_vc,2) < 10e-10", __LINE__);
        check(A1((c1 + 1) % 3, 2) < 1e-9, "V1((fid1_vc+1)%3,2) < 10e-10", __LINE__);

        // Unfold f1 about the shared edge into the plane of f0, its far
        // corner on the side opposite f0's far corner, as a flat development
        // of the two triangles has it. (Folding it onto f0's side instead
        // mirrors f1's frame, and a flat grid then shows singular vertices
        // everywhere.)
        const int c = (c1 + 2) % 3;
        const double theta = std::atan2(A1(c, 2), -A1(c, 1));
        const double cs = std::cos(theta), sn = std::sin(theta);
        for (int k = 0; k < 3; ++k)
        {
            const double yy = A1(k, 1), zz = A1(k, 2);
            A1(k, 1) = yy * cs - zz * sn;
            A1(k, 2) = yy * sn + zz * cs;
        }
        const Eigen::RowVector3d g0 = normalised(A0.row(1) - A0.row(0));
        const Eigen::RowVector3d g1 = normalised(A1.row(1) - A1.row(0));
        // The angle that takes a direction given in f0's frame into f1's frame.
        transportAngles(e) = std::atan2(g0(1), g0(0)) - std::atan2(g1(1), g1(0));
    }
}

void FieldSingularities::computeEdgeMismatch()
{
    const int edgeCount = int(edgeVertices.rows());
    for (int e = 0; e < edgeCount; ++e)
    {
        const int f0 = edgeFaces(e, 0), f1 = edgeFaces(e, 1);
        if (f0 < 0 || f1 < 0)
            continue;
        const double theta0 = angleInFaceFrame(f0, fieldDirections.row(f0));
        const double theta1 = angleInFaceFrame(f1, fieldDirections.row(f1));
        const double turns = roundHalfAway((theta1 - (theta0 + transportAngles(e))) / kHalfPi);
        edgeMismatch(e) = std::isfinite(turns) ? int(turns) : 0;
    }
}

Eigen::VectorXd FieldSingularities::computeAngleSums() const
{
    Eigen::VectorXd sums = Eigen::VectorXd::Constant(meshVertices.rows(), -kTwoPi);
    for (Eigen::Index f = 0; f < meshFaces.rows(); ++f)
        for (int i = 0; i < 3; ++i)
        {
            const Eigen::RowVector3d p = meshVertices.row(meshFaces(f, i));
            const Eigen::RowVector3d a = normalised(meshVertices.row(meshFaces(f, (i + 1) % 3)) - p);
            const Eigen::RowVector3d b = normalised(meshVertices.row(meshFaces(f, (i + 2) % 3)) - p);
            sums(meshFaces(f, i)) += std::acos(std::max(-1.0, std::min(1.0, a.dot(b))));
        }
    return sums;
}

void FieldSingularities::computeVertexIndices()
{
    const int n = int(meshVertices.rows());
    const int edgeCount = int(edgeVertices.rows());
    Eigen::VectorXd s = Eigen::VectorXd::Zero(n);
    for (int e = 0; e < edgeCount; ++e)
    {
        if (borderEdges[size_t(e)])
            continue;
        s(edgeVertices(e, 0)) -= transportAngles(e);
        s(edgeVertices(e, 1)) += transportAngles(e);
    }
    s += computeAngleSums();
    s /= kTwoPi;
    for (int v = 0; v < n; ++v)
        s(v) = roundHalfAway(s(v));
    Eigen::VectorXd index = s;
    for (int e = 0; e < edgeCount; ++e)
    {
        if (borderEdges[size_t(e)])
            continue;
        index(edgeVertices(e, 0)) -= 0.25 * edgeMismatch(e);
        index(edgeVertices(e, 1)) += 0.25 * edgeMismatch(e);
    }
    for (int e = 0; e < edgeCount; ++e)
        if (borderEdges[size_t(e)])
        {
            index(edgeVertices(e, 0)) = 0.0;
            index(edgeVertices(e, 1)) = 0.0;
        }
    // The sums above turn clockwise-positive with counter-clockwise
    // triangles; an index counts a field that turns with its loop positive
    // (a cube's corner +1/4, the indices sum to the Euler characteristic).
    vertexIndex = -index;
}
