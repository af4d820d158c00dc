#include "tools/bridge/LcBridgeOnVertex.h"

#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Vec
{
    double x = 0.0, y = 0.0, z = 0.0;
};

Vec toVec(const Point3& p)
{
    return {double(p.x), double(p.y), double(p.z)};
}

Vec operator-(const Vec& a, const Vec& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const Vec& a, const Vec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The four side planes of the view pyramid through the window square of
// half size `half` around (x, y), each as a point and an inward normal.
// Window lines are planes through the eye (parallel to the view axis in an
// orthographic view), so a point whose projection lies inside the square
// lies on the inner side of all four. False when the view gives no usable
// rays (no camera, degenerate planes).
bool pyramidPlanes(LcScene* scene, int x, int y, int half, Vec points[4], Vec normals[4])
{
    const int corners[4][2] = {{x - half, y - half}, {x + half, y - half}, {x + half, y + half}, {x - half, y + half}};
    Vec origins[4], directions[4];
    for (int i = 0; i < 4; ++i) {
        Point3 origin, direction;
        scene->unprojectScreenPoint(corners[i][0], corners[i][1], origin, direction);
        origins[i] = toVec(origin);
        directions[i] = toVec(direction);
        if (dot(directions[i], directions[i]) == 0.0)
            return false;
    }
    Point3 centreOrigin, centreDirection;
    scene->unprojectScreenPoint(x, y, centreOrigin, centreDirection);
    const Vec inside = toVec(centreOrigin);
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        // The plane holds ray i and the origin of ray j, so ray j too: both
        // rays meet at the eye, or are parallel.
        Vec n = cross(directions[i], origins[j] - origins[i]);
        const double side = dot(n, inside - origins[i]);
        if (!std::isfinite(side) || side == 0.0)
            return false;
        if (side < 0.0)
            n = {-n.x, -n.y, -n.z};
        points[i] = origins[i];
        normals[i] = n;
    }
    return true;
}

}  // namespace

bool lcVertexNearWindowPoint(LcMesh& mesh, LcScene* scene, int x, int y, float squaredLimit)
{
    const int n = int(mesh.vertices.size());
    if (n == 0 || !(squaredLimit > 0.0f))
        return false;
    // Two pixels beyond the limit: the pyramid's planes come from rays in
    // single precision, and a vertex near the limit must never be left out.
    const int half = int(std::ceil(std::sqrt(double(squaredLimit)))) + 2;
    Vec points[4], normals[4];
    std::vector<int32_t> candidates;
    if (scene && pyramidPlanes(scene, x, y, half, points, normals)) {
        const size_t grain = 8192;
        const size_t chunks = (size_t(n) + grain - 1) / grain;
        std::vector<std::vector<int32_t>> found(chunks);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t c = r.begin(); c != r.end(); ++c) {
                const size_t end = std::min(size_t(n), (c + 1) * grain);
                for (size_t v = c * grain; v < end; ++v) {
                    const Vec p = toVec(mesh.vertices[v].position);
                    bool in = true;
                    for (int k = 0; k < 4 && in; ++k)
                        in = dot(normals[k], p - points[k]) >= 0.0;
                    if (in)
                        found[c].push_back(int32_t(v));
                }
            }
        });
        for (const auto& part : found)
            candidates.insert(candidates.end(), part.begin(), part.end());
    } else {
        candidates.resize(size_t(n));
        for (int v = 0; v < n; ++v)
            candidates[size_t(v)] = v;
    }
    if (candidates.empty())
        return false;
    if (scene)
        scene->makeViewportCurrent();
    // The distance exactly as pickVertex measures it.
    for (int32_t v : candidates) {
        const Point3 w = mesh.projectVertexToScreen(v, false, false);
        if (w.z < 0.0f)
            continue;
        const float dx = w.x - float(x);
        const float dy = w.y - float(y);
        if (dx * dx + dy * dy < squaredLimit)
            return true;
    }
    return false;
}
