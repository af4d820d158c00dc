#include "RetopoSteps.h"

#include "common/LcMeshMatrixOps.h"
#include "spatial/MeshBVH.h"

#include <Eigen/Geometry>

#include <cmath>

namespace
{

constexpr int kBandRings = 5;
// Edges whose two triangles' normals are more than 180° minus this apart
// fold the surface back on itself (see transferSketchDirections).
constexpr float kFoldAngle = 30.0f;

Eigen::RowVector3d normalisedOrKept(const Eigen::RowVector3d& v)
{
    const double length = v.norm();
    return length > 0.0 ? Eigen::RowVector3d(v / length) : v;
}

// Degrees between two vectors: 0 when the cosine reaches 1, 180 at −1.
double angleBetween(const Eigen::RowVector3d& a, const Eigen::RowVector3d& b)
{
    const double la = a.norm(), lb = b.norm();
    if (!(la > 0.0) || !(lb > 0.0))
        return 0.0;
    const double c = a.dot(b) / (la * lb);
    if (c >= 1.0)
        return 0.0;
    if (c <= -1.0)
        return 180.0;
    return std::acos(c) * 180.0 / M_PI;
}

// A triangle side crosses (or touches) the plane: its ends are on opposite
// sides, or one lies on the plane and the other does not. Vertices that the
// work-mesh cut placed on the plane count, so the triangles along the cut
// are found.
bool triangleMeetsPlane(const Eigen::RowVector3d p[3], const Eigen::Vector3d& point, const Eigen::Vector3d& normal,
                        const Eigen::RowVector3d& faceNormal)
{
    if (!(1.0 - std::abs(faceNormal.dot(normal.transpose())) > 1e-10))
        return false;
    double d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = (p[k] - point.transpose()).dot(normal.transpose());
    for (int k = 0; k < 3; ++k)
    {
        const double a = d[k], b = d[(k + 1) % 3];
        if ((a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0) || ((a == 0.0) != (b == 0.0)))
            return true;
    }
    return false;
}

int countTag(const std::vector<int>& tags, int tag)
{
    int count = 0;
    for (int t : tags)
        count += t == tag;
    return count;
}

} // namespace

RetopoStatus computeEdgeAngles(RetopoState& s)
{
    const Eigen::Index edges = s.edgeFaces.rows();
    s.edgeAngles.assign(size_t(edges), 180.0f);
    for (Eigen::Index e = 0; e < edges; ++e)
    {
        const int f0 = s.edgeFaces(e, 0), f1 = s.edgeFaces(e, 1);
        if (f0 < 0 || f1 < 0)
            continue;
        s.edgeAngles[size_t(e)] = float(180.0 - angleBetween(s.faceNormals.row(f0), s.faceNormals.row(f1)));
    }
    return RetopoStatus::Ok;
}

bool borderDirection(const RetopoState& s, int t, Eigen::RowVector3d& direction)
{
    Eigen::RowVector3d sum = Eigen::RowVector3d::Zero();
    int sides = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (s.faceAdjacency(t, i) != -1)
            continue;
        sum += normalisedOrKept(s.workVertices.row(s.workFaces(t, (i + 1) % 3)) - s.workVertices.row(s.workFaces(t, i)));
        ++sides;
    }
    if (sides == 0)
        return false;
    direction = normalisedOrKept(sum / double(sides));
    return true;
}

Eigen::Vector3d sketchSampleDirection(const std::vector<Eigen::Vector3d>& samples, size_t k)
{
    const size_t count = samples.size();
    if (count == 2)
        return samples[1] - samples[0];
    if (k + 2 < count)
        return samples[k + 1] - samples[k];
    return samples[k - 1] - samples[k];
}

RetopoStatus transferSketchDirections(RetopoState& s)
{
    s.log("Transfer dirs...");
    const Eigen::Index m = s.workFaces.rows();
    s.faceTags.assign(size_t(m), 0);
    s.faceCrossDirections.setZero(m, 3);
    s.faceDirections.setZero(m, 3);
    s.faceCurv1.assign(size_t(m), 0.0);
    s.faceCurv2.assign(size_t(m), 0.0);
    const bool haveCurvature = s.principalDir1.rows() == s.workVertices.rows() &&
                               s.principalCurv1.size() == size_t(s.workVertices.rows());
    for (Eigen::Index t = 0; t < m; ++t)
    {
        const int a = s.workFaces(t, 0), b = s.workFaces(t, 1), c = s.workFaces(t, 2);
        const Eigen::RowVector3d N = s.faceNormals.row(t);
        if (haveCurvature)
        {
            const Eigen::RowVector3d P =
                normalisedOrKept((s.principalDir1.row(a) + s.principalDir1.row(b) + s.principalDir1.row(c)) / 3.0);
            const Eigen::RowVector3d D = normalisedOrKept(P - P.dot(N) * N);
            s.faceCrossDirections.row(t) = normalisedOrKept(D.cross(N));
            s.faceDirections.row(t) = D;
            s.faceCurv1[size_t(t)] = (s.principalCurv1[size_t(a)] + s.principalCurv1[size_t(b)] + s.principalCurv1[size_t(c)]) / 3.0;
            s.faceCurv2[size_t(t)] = (s.principalCurv2[size_t(a)] + s.principalCurv2[size_t(b)] + s.principalCurv2[size_t(c)]) / 3.0;
        }
        if (!s.useGuides && size_t(std::max({a, b, c})) < s.curvatureKeep.size())
            s.faceTags[size_t(t)] =
                s.curvatureKeep[size_t(a)] && s.curvatureKeep[size_t(b)] && s.curvatureKeep[size_t(c)] ? 1 : 0;
    }

    if (s.useGuides)
    {
        const double reach = 5.0 * double(s.averageEdgeLength);
        if (s.input && s.workBVH && s.workBVH->bvh)
            for (const auto& line : s.input->sketchLines)
            {
                if (line.size() < 2)
                    continue;
                for (size_t k = 0; k + 1 < line.size(); ++k)
                {
                    const Eigen::Vector3d d = sketchSampleDirection(line, k);
                    const double length = d.norm();
                    // A zero-length direction (repeated samples) tags nothing.
                    if (!(length > 0.0) || !std::isfinite(length) || !line[k].allFinite())
                        continue;
                    Eigen::Vector3f closest;
                    uint32_t face = 0;
                    if (!s.workBVH->bvh->find_nearest(line[k].cast<float>(), closest, face, float(reach)))
                        continue;
                    if (face >= uint32_t(m))
                        continue;
                    s.faceDirections.row(face) = (d / length).transpose();
                    s.faceTags[face] = 4;
                }
            }
        const int count = countTag(s.faceTags, 4);
        s.log(retopoLine("Constr", count));
        if (count == 0)
        {
            s.warn("No sketch direction constraints!");
            if (s.sink)
                s.sink->alert("No valid sketch line!");
            return RetopoStatus::Ok;
        }
    }

    if (s.input && s.input->symmetryOn && s.input->symmetryNormal.norm() > 0.0)
    {
        s.log("Lock S D...");
        const Eigen::Vector3d normal = s.input->symmetryNormal.normalized();
        int count = 0;
        for (Eigen::Index t = 0; t < m; ++t)
        {
            const Eigen::RowVector3d p[3] = {s.workVertices.row(s.workFaces(t, 0)), s.workVertices.row(s.workFaces(t, 1)),
                                             s.workVertices.row(s.workFaces(t, 2))};
            if (!triangleMeetsPlane(p, s.input->symmetryPoint, normal, s.faceNormals.row(t)))
                continue;
            s.faceDirections.row(t) = normal.transpose();
            s.faceTags[size_t(t)] = 2;
            ++count;
        }
        s.log(retopoLine("S constraints", count));
        s.log(retopoLine("S tags eats", clearFaceTagsAround(2, 0, s.workFaces, s.faceTags, kBandRings)));
    }

    s.log("Lock B dirs...");
    int borderCount = 0;
    for (Eigen::Index t = 0; t < m; ++t)
    {
        Eigen::RowVector3d d;
        // A degenerate border side gives no direction and tags nothing.
        if (!borderDirection(s, int(t), d) || d.isZero())
            continue;
        s.faceDirections.row(t) = d;
        s.faceTags[size_t(t)] = 3;
        ++borderCount;
    }
    s.log(retopoLine("B constraints", borderCount));
    s.log(retopoLine("B tags eats", clearFaceTagsAround(3, 0, s.workFaces, s.faceTags, kBandRings)));

    // Both triangles of every edge that folds more sharply than `angle`
    // get its direction with tag 5, and the edge becomes a feature line.
    s.hardEdges.clear();
    auto lockEdgesBelow = [&s](float angle) {
        int count = 0;
        for (Eigen::Index e = 0; e < s.edgeFaces.rows() && size_t(e) < s.edgeAngles.size(); ++e)
        {
            const int f0 = s.edgeFaces(e, 0), f1 = s.edgeFaces(e, 1);
            if (!(s.edgeAngles[size_t(e)] < angle) || f0 < 0 || f1 < 0)
                continue;
            const Eigen::RowVector3d d =
                s.workVertices.row(s.edgeVertices(e, 1)) - s.workVertices.row(s.edgeVertices(e, 0));
            // A zero-length edge gives no direction and tags nothing.
            if (!(d.norm() > 0.0))
                continue;
            for (int f : {f0, f1})
            {
                s.faceDirections.row(f) = d.normalized();
                s.faceTags[size_t(f)] = 5;
            }
            s.hardEdges.push_back(int(e));
            count += 2;
        }
        return count;
    };
    if (s.useHardFeatures)
    {
        s.log("Lock H dirs...");
        for (int& tag : s.faceTags)
            if (tag == 4 || tag == 1)
                tag = 0;
        s.log(retopoLine("H constraints", lockEdgesBelow(s.hardFeatureAngle)));
        s.log(retopoLine("H tags eats", clearFaceTagsAround(5, 0, s.workFaces, s.faceTags, kBandRings)));
    }
    else
    {
        // Where the surface folds back onto itself (a flap of no thickness,
        // two sheets joined along a rim), a quad lying across the fold is
        // folded in half, and no placement on the surface opens it: only
        // grid lines along the fold give sound quads there. Such an edge is
        // no crease a user chose to keep but one the quads cannot cross, so
        // it is locked as a hard edge would be even with hard features off.
        // Scans without such folds are not touched.
        const int count = lockEdgesBelow(kFoldAngle);
        if (count > 0)
        {
            s.log(retopoLine("Fold constraints", count));
            s.log(retopoLine("Fold tags eats", clearFaceTagsAround(5, 0, s.workFaces, s.faceTags, kBandRings)));
        }
    }
    s.log("Done");
    return RetopoStatus::Ok;
}

RetopoStatus collectFeatureEdges(RetopoState& s)
{
    s.featureEdges.clear();
    s.hardEdgeCorners.clear();
    for (Eigen::Index t = 0; t < s.faceAdjacency.rows(); ++t)
        for (int i = 0; i < 3; ++i)
            if (s.faceAdjacency(t, i) == -1)
                s.featureEdges.push_back({int(t), i});
    for (int e : s.hardEdges)
        for (int j = 0; j < 2; ++j)
        {
            const int f = s.edgeFaces(e, j);
            if (f < 0)
                continue;
            for (int i = 0; i < 3; ++i)
                if (s.faceEdges(f, i) == e)
                {
                    s.featureEdges.push_back({f, i});
                    s.hardEdgeCorners.push_back({f, i});
                }
        }
    s.log(retopoLine("H", double(s.featureEdges.size())));
    return RetopoStatus::Ok;
}
