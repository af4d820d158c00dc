#include "objects/referencemesh/objectfeatures/glue/GlueVolume.h"

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

void glueVolumeInitialize()
{
    static std::once_flag once;
    std::call_once(once, []() { openvdb::initialize(); });
}

int glueVolumeHalfWidth()
{
    return int(openvdb::LEVEL_SET_HALF_WIDTH);
}

void glueVolumeConvert(const std::vector<std::array<float, 3>>& points,
                       const std::vector<std::array<uint32_t, 3>>& triangles, float voxelSize,
                       GlueVolumeMesh& out, GlueVolumeTimes* times)
{
    glueVolumeInitialize();
    out = GlueVolumeMesh();
    if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize))
        throw std::invalid_argument("voxel size must be a positive number");
    using Clock = std::chrono::steady_clock;

    std::vector<openvdb::Vec3s> vdbPoints;
    vdbPoints.reserve(points.size());
    for (const auto& p : points)
        vdbPoints.emplace_back(p[0], p[1], p[2]);
    std::vector<openvdb::Vec3I> vdbTriangles;
    vdbTriangles.reserve(triangles.size());
    for (const auto& t : triangles)
        if (t[0] < points.size() && t[1] < points.size() && t[2] < points.size())
            vdbTriangles.emplace_back(t[0], t[1], t[2]);
    const std::vector<openvdb::Vec4I> noQuads;

    const Clock::time_point start = Clock::now();
    openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform(double(voxelSize));
    // The half width counts voxels: the library's standard narrow band.
    openvdb::FloatGrid::Ptr grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(
        *transform, vdbPoints, vdbTriangles, noQuads, float(openvdb::LEVEL_SET_HALF_WIDTH));
    vdbPoints = std::vector<openvdb::Vec3s>();
    vdbTriangles = std::vector<openvdb::Vec3I>();
    const Clock::time_point middle = Clock::now();

    std::vector<openvdb::Vec3s> meshPoints;
    std::vector<openvdb::Vec3I> meshTriangles;
    std::vector<openvdb::Vec4I> meshQuads;
    openvdb::tools::volumeToMesh(*grid, meshPoints, meshTriangles, meshQuads, 0.0, 0.0);
    grid.reset();
    const Clock::time_point end = Clock::now();

    out.points.resize(meshPoints.size());
    for (size_t i = 0; i < meshPoints.size(); ++i)
        out.points[i] = {meshPoints[i].x(), meshPoints[i].y(), meshPoints[i].z()};
    out.triangles.resize(meshTriangles.size());
    for (size_t i = 0; i < meshTriangles.size(); ++i)
        out.triangles[i] = {meshTriangles[i].x(), meshTriangles[i].y(), meshTriangles[i].z()};
    out.quads.resize(meshQuads.size());
    for (size_t i = 0; i < meshQuads.size(); ++i)
        out.quads[i] = {meshQuads[i].x(), meshQuads[i].y(), meshQuads[i].z(), meshQuads[i].w()};
    if (times)
    {
        times->meshToVolume = std::chrono::duration<double>(middle - start).count();
        times->volumeToMesh = std::chrono::duration<double>(end - middle).count();
    }
}
