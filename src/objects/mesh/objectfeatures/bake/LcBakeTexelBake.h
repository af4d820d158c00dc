#pragma once

// The per-triangle work of the bake, exposed for its tests and its fuzzer;
// the application calls bakeTexels (LcBakeTexels.h).

#include "objects/mesh/objectfeatures/bake/LcBakeDirections.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct MeshBVH;
struct LcTgaImage;

// What every triangle of one run reads, prepared once by bakeTexels: the
// settings after their odd values were mended and the buffers that may be
// written.
struct LcBakeTexelJob
{
    const LcBakeState* state = nullptr;
    LcBakeState* buffers = nullptr;  // the same state: only texels it claims are written
    const LcBakeRays* rays = nullptr;
    LcBakeCancel* cancel = nullptr;
    std::atomic<uint8_t>* claims = nullptr;  // one per texel
    int width = 0, height = 0;
    int sampleCount = 0;  // records in state->sampleOffsets
    float searchDistance = 0.0f;
    bool searchBothWays = false;
    const MeshBVH* curvatureMesh = nullptr;
    // Which buffers are written (switch on and buffer allocated).
    bool writeNormal = false, writeDisplacement = false, writeColor = false, writeCavity = false,
         writeCurvature = false, writeHao = false, writeSao = false, writeTransmission = false;
    int saoSamples = 0, transmissionSamples = 0;
    float saoDistance = 0.0f, transmissionDistance = 0.0f;
    float offset = 0.0f;
};

// Fills job from the state: sizes, buffers and settings. False when no
// texel can be written (no coverage mask of the map's size).
bool bakePrepareJob(LcBakeState& state, const LcBakeRays& rays, LcBakeCancel& cancel,
                    std::atomic<uint8_t>* claims, LcBakeTexelJob& job);

// Bakes one triangle of state->triangles into the buffers.
void bakeTriangle(const LcBakeTexelJob& job, size_t triangleIndex);

// The n × n sub-texel offsets of a sampling value (n = sampling + 1, a
// negative value counting as 0) into state.sampleOffsets.
void bakeSampleOffsets(LcBakeState& state, int sampling);

// Samples a colour-map image at (u, v): coordinates repeat outside [0, 1),
// inner pixels are filtered bilinearly, the first and last rows and columns
// are read unfiltered. Writes one value (0..255) per channel, at most four,
// and returns the channel count; 0 when the image holds no pixels.
float sampleColormapBilinear(const LcTgaImage& image, float u, float v, float* out);

// The occlusion and transmission values of a surface point with its unit
// normal, from set `set` of the state's direction sets.
float bakeOcclusionValue(const LcBakeTexelJob& job, const Point3& point, const Point3& normal, size_t set);
float bakeTransmissionValue(const LcBakeTexelJob& job, const Point3& point, const Point3& normal, size_t set);
