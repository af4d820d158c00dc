#pragma once

// The glue feature's volume step on plain arrays: a closed triangle soup
// turned into a narrow-band signed distance volume and its zero surface
// extracted again as quads and triangles. All of the program's OpenVDB code
// lives in GlueVolume.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct GlueVolumeTimes
{
    double meshToVolume = 0.0;
    double volumeToMesh = 0.0;
};

// The extracted surface as the library left it: xyz triples, corner
// triples and corner quadruples, valid only during the call that hands
// them over (no copy is made of them).
struct GlueVolumeSurface
{
    const float* points = nullptr;
    size_t pointCount = 0;
    const uint32_t* triangles = nullptr;
    size_t triangleCount = 0;
    const uint32_t* quads = nullptr;
    size_t quadCount = 0;
};

// The library's own set-up; call once before the first conversion (safe to
// call again).
void glueVolumeInitialize();

// The band half width in voxels on each side of the surface.
int glueVolumeHalfWidth();

// Level set of the triangles at the voxel size, then its zero surface
// (isovalue 0, adaptivity 0), handed to `take` once the volume is gone.
// Triangle corners outside the points are dropped before the conversion.
// The inputs are used up: both vectors are emptied (their memory given back)
// as soon as the library holds its own copy, so a big scan is never held
// twice beside the volume. Throws std::exception (the library's errors and
// std::bad_alloc) on failure.
void glueVolumeConvert(std::vector<std::array<float, 3>>& points, std::vector<std::array<uint32_t, 3>>& triangles,
                       float voxelSize, const std::function<void(const GlueVolumeSurface&)>& take,
                       GlueVolumeTimes* times = nullptr);
