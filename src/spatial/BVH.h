#pragma once

#include "spatial/LcBVHNode.h"
#include "spatial/LcLaserLine.h"
#include "spatial/MeshStats.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <vector>

// A ray of the matrix-mesh hierarchy. The nearest-hit queries lower maxt.
struct Ray
{
    Eigen::Vector3f o = Eigen::Vector3f::Zero();
    Eigen::Vector3f d = Eigen::Vector3f::UnitZ();
    float mint = 0.0f;
    float maxt = std::numeric_limits<float>::infinity();

    Ray() = default;
    Ray(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction, float mint = 0.0f,
        float maxt = std::numeric_limits<float>::infinity())
        : o(origin), d(direction), mint(mint), maxt(maxt)
    {
    }
};

// The bounding volume hierarchy over a mesh held as matrices (one column per
// element): faces F (vertex indices), positions V and normals N. With faces it
// is a triangle tree; with vertices only, a tree of disks around the vertices.
// The matrices must outlive the tree and stay unchanged. The queries only
// read the tree, so one tree serves several threads, each with its own ray.
class BVH
{
public:
    static constexpr uint32_t noIndex = 0xFFFFFFFFu;

    // The statistics' bounding box is the root's box for the build.
    BVH(const MatrixXu& F, const Eigen::MatrixXf& V, const Eigen::MatrixXf& N,
        const MeshStats& stats);
    ~BVH();

    BVH(const BVH&) = delete;
    BVH& operator=(const BVH&) = delete;

    void build(const ProgressCallback& progress = ProgressCallback());
    void refit(uint32_t node);

    // Nearest hit, as the reference-mesh hierarchy's ray query.
    bool ray_intersect(Ray& ray, uint32_t& face, float& t, float& u, float& v,
                       bool frontFacesOnly = false, bool bothDirections = false) const;
    // Nearest two-sided hit in [mint, maxt] (behind the origin too when mint
    // is negative); uv receives the barycentric pair when given.
    bool ray_intersect_two_sided(Ray& ray, uint32_t& face, float& t,
                                 Eigen::Vector2f* uv = nullptr) const;
    // Closest surface point strictly within maxDistance (negative: unlimited).
    // A vertex tree has no surface: false.
    bool find_nearest(const Eigen::Vector3f& p, Eigen::Vector3f& closest, uint32_t& face,
                      float maxDistance = -1.0f) const;
    // Nearest triangle centroid or vertex within distance; distance receives
    // the distance found, or its own absolute value when nothing was found.
    uint32_t find_nearest_primitive(const Eigen::Vector3f& p, float& distance,
                                    bool allowZero) const;
    // Appends one record (mesh index 0) per triangle that the plane cuts.
    bool intersect_plane(const Eigen::Vector3f& planePoint, const Eigen::Vector3f& planeNormal,
                         std::vector<LcLaserLine>& lines) const;
    // The plane tests of one triangle (edges 0→1, 1→2, 2→0) and one edge.
    bool triangle_plane(uint32_t face, const Eigen::Vector3f& planePoint,
                        const Eigen::Vector3f& planeNormal, std::vector<LcLaserLine>& lines) const;
    static bool segment_plane(const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                              const Eigen::Vector3f& planePoint,
                              const Eigen::Vector3f& planeNormal, Eigen::Vector3f& point);

    bool isVertexTree() const { return F.cols() == 0; }
    float diskRadius() const { return tree.diskRadius; }
    // Primitives the last build left out for a non-finite coordinate.
    uint32_t skippedPrimitives() const { return tree.skippedPrimitives; }
    // The flattened binary nodes and the primitive order their leaves refer
    // to; a triangle tree makes these on the first call after a build (for
    // tests and benchmarks: they cost memory).
    const LcBVHNodeArray& nodes() const;
    const LcBVHIndexArray& primitiveIndices() const;
    uint32_t depth() const;

private:
    struct Access;
    Access access() const;

    LcBVHTreeData tree;
    const MatrixXu& F;
    const Eigen::MatrixXf& V;
    const Eigen::MatrixXf& N;
};
