#pragma once

// The software heart of the bake: every texel a bake triangle covers is
// sampled by rays from the cage into the reference meshes, and the texel
// buffers of the state are filled. Headless; the reference meshes are
// reached only through LcBakeRays, so the feature binds the scene's meshes
// and the tests bind plain trees.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Which list of reference meshes a ray goes into: the sources give
// normals, distances and colours (main and transmission rays); the
// occluders are the sources plus the meshes that only shade (occlusion).
enum class LcBakeRayTarget
{
    Sources,
    Occluders,
};

// The nearest hit of a main ray: the source's position in the source list,
// the triangle in that mesh, the signed distance and the barycentrics of
// corners 1 and 2.
struct LcBakeRayHit
{
    int source = -1;
    uint32_t triangle = 0;
    float t = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

// What a source mesh carries besides positions and normals.
struct LcBakeSourceInfo
{
    bool hasColors = false;
    bool hasMask = false;
    bool hasTexCoords = false;
};

// The reference meshes as the bake casts rays into them. Only visible
// meshes and triangles of visible groups (and group 0) are ever hit; both
// sides of a triangle count unless a query asks for front faces only. Every
// query is called from many worker threads at once and must not allocate.
class LcBakeRays
{
public:
    virtual ~LcBakeRays() = default;

    // Number of source meshes; hits name them by 0 .. count - 1.
    virtual int sourceCount() const = 0;

    // The main ray into the sources, direction of unit length. bothWays:
    // hits on either side of the origin with |t| ≤ maxDistance, t keeps its
    // sign; otherwise only 0 < t ≤ maxDistance. The smallest |t| wins; on
    // equal |t| the source that comes first in the list.
    virtual bool nearestHit(const Point3& origin, const Point3& direction, float maxDistance, bool bothWays,
                            LcBakeRayHit& hit) const = 0;

    // True when anything of the target list lies in front of the origin at
    // tMin ≤ t ≤ tMax (tMax may be +infinity). frontFacesOnly counts a
    // triangle only when the ray runs against its normal. Stops at the first
    // hit found.
    virtual bool anyHit(LcBakeRayTarget target, const Point3& origin, const Point3& direction, float tMin,
                        float tMax, bool frontFacesOnly) const = 0;
    // anyHit for a bundle of n directions from one origin: hits[i] answers
    // for directions[i]. The occlusion and transmission samples of a texel
    // are cast this way, so that an implementation can walk them together.
    virtual void anyHitBundle(LcBakeRayTarget target, const Point3& origin, const Point3* directions, size_t n,
                              float tMin, float tMax, bool frontFacesOnly, bool* hits) const
    {
        for (size_t i = 0; i < n; ++i)
            hits[i] = anyHit(target, origin, directions[i], tMin, tMax, frontFacesOnly);
    }

    virtual LcBakeSourceInfo sourceInfo(int source) const = 0;

    // Copies a source triangle for the hit evaluation: positions and
    // normals always; colours (0..255), mask values and texture coordinates
    // only when the source has them (the other fields keep what they held).
    virtual void fetchTriangle(int source, uint32_t triangle, LcBakeTriangle& out) const = 0;

    // The red, green and blue (0..255) of the colour of the triangle's group.
    virtual void groupColor(int source, uint32_t triangle, float rgb[3]) const = 0;
};

// Shared with the caller while a bake runs: set `cancelled` to stop (each
// triangle polls it before it starts and each texel before it is written),
// read `finishedTriangles` for a progress bar (out of state.triangles).
struct LcBakeCancel
{
    std::atomic<bool> cancelled{false};
    std::atomic<size_t> finishedTriangles{0};
};

// Prepares the sample offsets (options.sampleCount is the sampling option:
// an n × n grid with n = sampling + 1, a negative value counting as 0), the
// occlusion and transmission direction sets of the kinds switched on, then
// bakes every triangle of state.triangles into the buffers in parallel.
//
// Before the call the caller allocates the buffers of the map kinds that are
// on (empty markers as the driver fills them, coverage mask zeroed), loads
// state.referenceImages for the texture colour type (one per source) and,
// for the curvature map, builds the curvature work mesh
// (bakeInitCurvatureMesh). A kind whose buffer is missing is not written.
// Every texel is written by exactly one triangle, and the maps do not
// depend on the number of threads.
//
// False when the bake was cancelled (the buffers then hold a partial bake
// and should not be written out) or when nothing could be baked (no
// triangles, no coverage mask).
bool bakeTexels(LcBakeState& state, const LcBakeRays& rays, const LcBakeReport& report, LcBakeCancel& cancel);
