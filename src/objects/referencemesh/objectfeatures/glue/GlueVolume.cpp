#include "objects/referencemesh/objectfeatures/glue/GlueVolume.h"

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

// The surface is handed over as flat arrays over the library's own vectors.
static_assert(sizeof(openvdb::Vec3s) == 3 * sizeof(float), "Vec3s must be three packed floats");
static_assert(sizeof(openvdb::Vec3I) == 3 * sizeof(uint32_t), "Vec3I must be three packed indices");
static_assert(sizeof(openvdb::Vec4I) == 4 * sizeof(uint32_t), "Vec4I must be four packed indices");

void glueVolumeInitialize()
{
    static std::once_flag once;
    std::call_once(once, []() { openvdb::initialize(); });
}

int glueVolumeHalfWidth()
{
    return int(openvdb::LEVEL_SET_HALF_WIDTH);
}

namespace
{

// Hands the allocator's free pages back to the system when the block just
// freed is worth it: a trim walks every thread's free lists and costs
// tenths of a second on a busy heap, while a small block gains the peak
// nothing the memory of the result would not take back at once.
void returnFreedMemory(double freedBytes, double worthBytes)
{
#ifdef __GLIBC__
    if (freedBytes >= worthBytes)
        malloc_trim(0);
#else
    (void)freedBytes;
    (void)worthBytes;
#endif
}

}  // namespace

void glueVolumeConvert(std::vector<std::array<float, 3>>& points, std::vector<std::array<uint32_t, 3>>& triangles,
                       float voxelSize, const std::function<void(const GlueVolumeSurface&)>& take,
                       GlueVolumeTimes* times)
{
    glueVolumeInitialize();
    if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize))
        throw std::invalid_argument("voxel size must be a positive number");
    using Clock = std::chrono::steady_clock;

    const Clock::time_point start = Clock::now();
    openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform(double(voxelSize));
    // The points go straight into the grid's index space (as the library's
    // own conversion does with its copy), the triangles into its index
    // triples; each input is released once copied.
    const size_t pointCount = points.size();
    std::unique_ptr<openvdb::Vec3s[]> indexPoints(new openvdb::Vec3s[pointCount > 0 ? pointCount : 1]);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pointCount, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
        {
            const openvdb::Vec3d p = transform->worldToIndex(
                openvdb::Vec3d(double(points[i][0]), double(points[i][1]), double(points[i][2])));
            indexPoints[i] = openvdb::Vec3s(float(p[0]), float(p[1]), float(p[2]));
        }
    });
    points = std::vector<std::array<float, 3>>();
    std::vector<openvdb::Vec3I> vdbTriangles;
    vdbTriangles.reserve(triangles.size());
    for (const auto& t : triangles)
        if (t[0] < pointCount && t[1] < pointCount && t[2] < pointCount)
            vdbTriangles.emplace_back(t[0], t[1], t[2]);
    triangles = std::vector<std::array<uint32_t, 3>>();
    // The caller's gathered geometry and lists are gone too: their pages go
    // back to the system before the volume, the run's peak, is built (a
    // few milliseconds: the heap holds little else yet).
    returnFreedMemory(1.0, 0.0);

    openvdb::FloatGrid::Ptr grid;
    if (pointCount == 0 || vdbTriangles.empty())
        grid = openvdb::FloatGrid::create(float(openvdb::LEVEL_SET_HALF_WIDTH));
    else
    {
        const openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec3I> mesh(
            indexPoints.get(), pointCount, vdbTriangles.data(), vdbTriangles.size());
        // The half width counts voxels: the library's standard narrow band.
        const float halfWidth = float(openvdb::LEVEL_SET_HALF_WIDTH);
        grid = openvdb::tools::meshToVolume<openvdb::FloatGrid>(mesh, *transform, halfWidth, halfWidth, 0);
    }
    indexPoints.reset();
    vdbTriangles = std::vector<openvdb::Vec3I>();
    const Clock::time_point middle = Clock::now();

    std::vector<openvdb::Vec3s> meshPoints;
    std::vector<openvdb::Vec3I> meshTriangles;
    std::vector<openvdb::Vec4I> meshQuads;
    openvdb::tools::volumeToMesh(*grid, meshPoints, meshTriangles, meshQuads, 0.0, 0.0);
    // Each leaf holds its node and its block of values.
    using Leaf = openvdb::FloatGrid::TreeType::LeafNodeType;
    const double volumeBytes =
        double(grid->tree().leafCount()) * double(sizeof(Leaf) + Leaf::SIZE * sizeof(float));
    grid.reset();
    // The volume is gone, but the allocator keeps its pages (allocated from
    // every worker thread) in its free lists: kept, the result the caller
    // builds from the lists below and its normals come on top of them, and
    // the run's peak memory rises well above the volume's own. They go
    // back to the system here when the volume was large; a small one's
    // pages are taken back by the result anyway.
    returnFreedMemory(volumeBytes, 32.0 * 1024.0 * 1024.0);
    const Clock::time_point end = Clock::now();
    if (times)
    {
        times->meshToVolume = std::chrono::duration<double>(middle - start).count();
        times->volumeToMesh = std::chrono::duration<double>(end - middle).count();
    }

    GlueVolumeSurface surface;
    surface.points = meshPoints.empty() ? nullptr : meshPoints.front().asPointer();
    surface.pointCount = meshPoints.size();
    surface.triangles = meshTriangles.empty() ? nullptr : meshTriangles.front().asPointer();
    surface.triangleCount = meshTriangles.size();
    surface.quads = meshQuads.empty() ? nullptr : meshQuads.front().asPointer();
    surface.quadCount = meshQuads.size();
    if (take)
        take(surface);
}
