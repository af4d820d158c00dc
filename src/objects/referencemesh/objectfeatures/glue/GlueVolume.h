#pragma once

// The glue feature's volume step on plain arrays: a closed triangle soup
// turned into a narrow-band signed distance volume and its zero surface
// extracted again as quads and triangles. All of the program's OpenVDB code
// lives in GlueVolume.cpp.

#include <array>
#include <cstdint>
#include <vector>

struct GlueVolumeMesh
{
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<std::array<uint32_t, 4>> quads;
};

struct GlueVolumeTimes
{
    double meshToVolume = 0.0;
    double volumeToMesh = 0.0;
};

// The library's own set-up; call once before the first conversion (safe to
// call again).
void glueVolumeInitialize();

// The band half width in voxels on each side of the surface.
int glueVolumeHalfWidth();

// Level set of the triangles at the voxel size, then its zero surface
// (isovalue 0, adaptivity 0). Triangle corners outside the points are
// dropped before the conversion. Throws std::exception (the library's
// errors and std::bad_alloc) on failure.
void glueVolumeConvert(const std::vector<std::array<float, 3>>& points,
                       const std::vector<std::array<uint32_t, 3>>& triangles, float voxelSize,
                       GlueVolumeMesh& out, GlueVolumeTimes* times = nullptr);
