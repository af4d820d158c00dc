/*
 * Answers ray, nearest-point and plane queries on a mesh by handing its matrices to the lcbvh
 * kernels. access() makes a light view of faces, vertices and normals, which the queries pass on
 * together with the shared tree. A mesh without faces gets a tree over its vertices, treated as
 * disks when there are enough normals. The ray queries and intersect_plane report no hit until
 * build has filled the tree.
 */
#include "spatial/BVH.h"

#include "spatial/LcBVHCore.h"

#include <cstdio>
#include <cstring>

// Holds counts and borrowed pointers, so a view must not outlive a resize of the matrices. A
// triangleCount of 0 selects the vertex tree, and normals is null when there is not one per
// vertex.
struct BVH::Access
{
    uint32_t triangleCount;
    uint32_t vertexCount;
    const uint32_t* faces;
    const float* positions;
    const float* normals;

    // The offset is computed in size_t because it can exceed 32 bits: v = 2000000000 gives
    // 6000000000.
    const float* vertex(uint32_t v) const { return positions + size_t(3) * v; }
    const float* normal(uint32_t v) const { return normals + size_t(3) * v; }
    void corners(uint32_t t, uint32_t c[3]) const
    {
        const uint32_t* src = faces + size_t(3) * t;
        c[0] = src[0];
        c[1] = src[1];
        c[2] = src[2];
    }
    bool passes(uint32_t) const { return true; }
};

BVH::Access BVH::access() const
{
    // A face matrix with rows but no columns (or the reverse) holds no faces.
    const uint32_t faces = F.rows() == 3 ? uint32_t(F.cols()) : 0;
    const uint32_t vertices = V.rows() == 3 ? uint32_t(V.cols()) : 0;
    // The disks of a vertex tree need one normal per vertex; fewer normals
    // than vertices leave the vertices as points instead of reading past N.
    const bool normals = N.rows() == 3 && N.cols() >= V.cols();
    return Access{faces, vertices, F.data(), V.data(), normals ? N.data() : nullptr};
}

BVH::BVH(const MatrixXu& F, const Eigen::MatrixXf& V, const Eigen::MatrixXf& N,
         const MeshStats& stats)
    : F(F), V(V), N(N)
{
    // Axis i spans rootBounds[i] to rootBounds[i + 3], so slots 0 to 2 hold the minimum and 3 to 5
    // the maximum.
    for (int i = 0; i < 3; ++i)
    {
        tree.rootBounds[i] = stats.bounding_box.min()[i];
        tree.rootBounds[i + 3] = stats.bounding_box.max()[i];
    }
}

BVH::~BVH() = default;

// Clears the old tree first, so a mesh without faces and vertices ends with a cleared tree. The
// callback is stored in the tree for the run and dropped at the end, so it is not kept after the
// build.
void BVH::build(const ProgressCallback& progress)
{
    tree.clear();
    const Access mesh = access();
    if (mesh.triangleCount == 0 && mesh.vertexCount == 0)
        return;
    tree.progress = progress;
    lcbvh::Builder<Access>(tree, mesh).run();
    if (tree.skippedPrimitives)
        std::fprintf(stderr, "Warning: %u %s with non-finite coordinates left out of the hierarchy\n",
                     tree.skippedPrimitives, mesh.triangleCount ? "triangles" : "vertices");
    if (mesh.triangleCount == 0)
    {
        // Stored before the refit from the root, which receives the same tree.
        tree.diskRadius = lcbvh::diskRadius(tree, mesh);
        // Without normals the disks have no orientation: the vertices stay points.
        if (mesh.normals)
            lcbvh::refit(tree, mesh, 0);
    }
    tree.progress = nullptr;
}

// Does nothing for a vertex tree without normals, matching build, which skips the refit in that
// case.
void BVH::refit(uint32_t node)
{
    const Access mesh = access();
    if (mesh.triangleCount == 0 && !mesh.normals)
        return;
    lcbvh::refit(tree, mesh, node);
}

bool BVH::ray_intersect(Ray& ray, uint32_t& face, float& t, float& u, float& v,
                        bool frontFacesOnly, bool bothDirections) const
{
    // Set before the early exit, so t reads as infinite when there is no tree or the vertices are
    // bare points.
    t = lcbvh::kInf;
    const Access mesh = access();
    if (!tree.built() || (mesh.triangleCount == 0 && !mesh.normals))
        return false;
    return lcbvh::intersectRay(tree, mesh, ray.o.data(), ray.d.data(), ray.mint, ray.maxt, face,
                               t, u, v, frontFacesOnly, bothDirections, true);
}

bool BVH::ray_intersect_two_sided(Ray& ray, uint32_t& face, float& t, Eigen::Vector2f* uv) const
{
    t = lcbvh::kInf;
    const Access mesh = access();
    if (!tree.built() || (mesh.triangleCount == 0 && !mesh.normals))
        return false;
    float u = 0.0f, v = 0.0f;
    const bool hit = lcbvh::intersectRay(tree, mesh, ray.o.data(), ray.d.data(), ray.mint,
                                         ray.maxt, face, t, u, v, false, false, false);
    // On a triangle mesh a miss leaves *uv untouched. On a vertex tree that was searched, u and v
    // are written even after a miss.
    if (uv && (hit || mesh.triangleCount == 0))
        *uv = Eigen::Vector2f(u, v);
    return hit;
}

bool BVH::find_nearest(const Eigen::Vector3f& p, Eigen::Vector3f& closest, uint32_t& face,
                       float maxDistance) const
{
    // The kernel takes a squared distance: 2 becomes 4, and a negative value means no limit. On
    // failure closest keeps its old value and face becomes noIndex.
    float bound = maxDistance < 0.0f ? lcbvh::kInf : maxDistance * maxDistance;
    float q[3];
    int64_t found = -1;
    if (!lcbvh::closestPoint(tree, access(), p.data(), bound, q, found))
    {
        face = noIndex;
        return false;
    }
    closest = Eigen::Vector3f(q[0], q[1], q[2]);
    face = uint32_t(found);
    return true;
}

// distance is both input and output: the search radius goes in, and the root of the bound left by
// the kernel comes out. A negative value does not mean unlimited here, since -2 squares to 4 just
// as 2 does.
uint32_t BVH::find_nearest_primitive(const Eigen::Vector3f& p, float& distance,
                                     bool allowZero) const
{
    float bound = distance * distance;
    const int64_t found = lcbvh::closestPrimitive(tree, access(), p.data(), bound, allowZero);
    distance = std::sqrt(bound);
    return found < 0 ? noIndex : uint32_t(found);
}

// Needs a built tree over triangles; a vertex tree returns false without a message.
bool BVH::intersect_plane(const Eigen::Vector3f& planePoint, const Eigen::Vector3f& planeNormal,
                          std::vector<LcLaserLine>& lines) const
{
    const Access mesh = access();
    if (!tree.built())
    {
        std::puts("No nodes!");
        return false;
    }
    if (mesh.triangleCount == 0)
        return false;
    return lcbvh::intersectPlane(tree, mesh, planePoint.data(), planeNormal.data(), 0, lines);
}

// Cuts a single triangle directly, so it works without a built tree. The range check also rejects
// each index on a mesh without faces.
bool BVH::triangle_plane(uint32_t face, const Eigen::Vector3f& planePoint,
                         const Eigen::Vector3f& planeNormal,
                         std::vector<LcLaserLine>& lines) const
{
    const Access mesh = access();
    if (face >= mesh.triangleCount)
        return false;
    return lcbvh::cutTriangle(mesh, face, planePoint.data(), planeNormal.data(), 0, lines);
}

// Uses neither mesh nor tree, and leaves point unchanged when the kernel finds no intersection.
bool BVH::segment_plane(const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                        const Eigen::Vector3f& planePoint, const Eigen::Vector3f& planeNormal,
                        Eigen::Vector3f& point)
{
    float q[3];
    if (!lcbvh::segmentPlane(a.data(), b.data(), planePoint.data(), planeNormal.data(), q))
        return false;
    point = Eigen::Vector3f(q[0], q[1], q[2]);
    return true;
}

const LcBVHNodeArray& BVH::nodes() const
{
    return lcbvh::binaryViewNodes(tree);
}

const LcBVHIndexArray& BVH::primitiveIndices() const
{
    return lcbvh::binaryViewPrimitives(tree);
}

// Measured on the binary view that nodes() returns, not on the internal tree itself.
uint32_t BVH::depth() const
{
    return treeDepth(nodes());
}
