// One bake triangle from bytes (texture coordinates, positions, normals and
// frames of any bits: NaN, huge, degenerate, outside the map) baked into a
// map of an odd size with a fake ray caster that hits everything. Every
// buffer is checked by the sanitizers; the walk must stay inside the map
// and no written value may be NaN.
#include "FuzzBytes.h"

#include "objects/mesh/objectfeatures/bake/LcBakeTexelBake.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelWalk.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
// Holds no state: every answer depends on the arguments alone, so the same input bakes the same
// way on each run.
class FakeRays : public LcBakeRays
{
public:
    int sourceCount() const override { return 1; }
    bool nearestHit(const Point3& origin, const Point3&, float maxDistance, bool, LcBakeRayHit& hit) const override
    {
        hit.source = 0;
        hit.triangle = 0;
        // The fractional part of |x| picks a distance inside the search range: x = -2.25 with
        // maxDistance 4 gives 0.25 * 4 = 1. A NaN or infinite x makes fmod return NaN, which the
        // return below turns into a miss, as it does any other non-finite distance.
        hit.t = std::fmod(std::fabs(origin.x), 1.0f) * maxDistance;
        hit.u = 0.25f;
        hit.v = 0.25f;
        return std::isfinite(hit.t);
    }
    bool anyHit(LcBakeRayTarget, const Point3& origin, const Point3& direction, float, float, bool) const override
    {
        // Gives a mix of blocked and open rays from one origin. A NaN in either vector makes the
        // comparison false, so the ray counts as open.
        return origin.dot(direction) > 0.0f;
    }
    LcBakeSourceInfo sourceInfo(int) const override { return {true, true, true}; }
    void fetchTriangle(int, uint32_t, LcBakeTriangle& out) const override
    {
        // The corners are (0,1,2), (1,2,3) and (2,3,4), which lie on one line, so the source
        // triangle has no area; its normals are still unit length along z.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
            {
                out.position[c][k] = float(c + k);
                out.normal[c][k] = k == 2 ? 1.0f : 0.0f;
                out.color[c][k] = 100.0f;
            }
        for (int c = 0; c < 3; ++c)
        {
            out.mask[c] = 0.5f;
            out.texCoord[c][0] = float(c) * 0.3f;
            out.texCoord[c][1] = 0.2f;
        }
    }
    void groupColor(int, uint32_t, float rgb[3]) const override { rgb[0] = rgb[1] = rgb[2] = 9.0f; }
};

// Only NaN aborts; an infinite value passes.
void checkFinite(const LcBakeBuffer& buffer)
{
    for (size_t i = 0; i < buffer.size(); ++i)
        if (std::isnan(buffer.data[i]))
            std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    static const int sizes[][2] = {{1, 1}, {32, 16384}, {64, 64}, {7, 3}, {2, 5}};
    // One byte drives several options. For 0xA9 (169): 169 % 5 = 4 picks the 2 by 5 map, 21 % 4
    // gives colorType 1, 5 % 3 gives searchMethod 2, and the set top bit turns normalTangentSpace
    // on.
    const uint8_t mode = in.get<uint8_t>();
    const int W = sizes[mode % 5][0], H = sizes[mode % 5][1];
    LcBakeState state;
    LcBakeOptions& o = state.options;
    o.mapWidth = W;
    o.mapHeight = H;
    o.bakeNormal = o.bakeDisplacement = o.bakeColor = o.bakeCavity = o.bakeHao = o.bakeSao = o.bakeTransmission =
        true;
    o.colorType = (mode >> 3) % 4;
    o.normalTangentSpace = (mode & 0x80) != 0;
    o.searchMethod = (mode >> 5) % 3;
    o.searchDistance = in.get<float>();
    o.cageDistance = in.get<float>();
    o.saoSamples = 4;
    o.transmissionSamples = 4;
    o.transmissionSearchDistance = 1.0f;
    LcBakeTriangle t{};
    // Each corner takes 14 floats, interleaved by axis. Changing this order changes what every
    // saved input means.
    for (int c = 0; c < 3; ++c)
    {
        t.texCoord[c][0] = in.get<float>();
        t.texCoord[c][1] = in.get<float>();
        for (int k = 0; k < 3; ++k)
        {
            t.position[c][k] = in.get<float>();
            t.normal[c][k] = in.get<float>();
            t.tangent[c][k] = in.get<float>();
            t.bitangent[c][k] = in.get<float>();
        }
    }
    state.triangles.push_back(t);
    // The argument ranges from -1 to 2.
    bakeSampleOffsets(state, int(in.get<uint8_t>() % 4) - 1);
    const size_t texels = state.texelCount();
    state.coverageMask.allocate(texels);
    state.normalMap.allocate(texels, 3, kBakeEmpty);
    state.displacementMap.allocate(texels, 1, kBakeEmpty);
    state.colorMap.allocate(texels, 3, kBakeEmpty);
    state.cavityBuffer.allocate(texels, 1, 0.0f);
    state.haoPositions.allocate(texels, 4, 0.0f);
    state.haoNormals.allocate(texels, 4, 0.0f);
    state.saoMap.allocate(texels, 1, kBakeEmpty);
    state.transmissionMap.allocate(texels, 1, kBakeEmpty);
    // A fixed seed keeps the sample directions identical between runs, so a failing input can be
    // replayed.
    std::mt19937 random(1);
    state.saoDirections.resize(2);
    state.saoWeights.resize(2);
    state.transmissionDirections.resize(1);
    state.transmissionWeights.resize(1);
    for (int k = 0; k < 2; ++k)
        bakeConeDirections(4, 90.0f, state.saoDirections[size_t(k)], state.saoWeights[size_t(k)], random);
    bakeConeDirections(4, 45.0f, state.transmissionDirections[0], state.transmissionWeights[0], random);

    // Checks the walk on its own before the bake relies on it. Both ends of a span are inclusive,
    // and a row without texels must not be reported, since first > last aborts.
    if (bakeWalkableTriangle(t.texCoord, W, H))
        bakeWalkTexelRows(t.texCoord, W, H, [&](int y, int first, int last) {
            if (y < 0 || y >= H || first < 0 || last >= W || first > last)
                std::abort();
        });

    FakeRays rays;
    LcBakeCancel cancel;
    // Array new may leave the atomics without a value, so each is set to 0 before the job gets
    // them.
    std::unique_ptr<std::atomic<uint8_t>[]> claims(new std::atomic<uint8_t>[texels]);
    for (size_t i = 0; i < texels; ++i)
        claims[i].store(0);
    LcBakeTexelJob job;
    // The options and buffers are valid for any input, so a refusal here counts as a failure.
    if (!bakePrepareJob(state, rays, cancel, claims.get(), job))
        std::abort();
    bakeTriangle(job, 0);
    // Texels the triangle never reached still hold their fill value, so no fill may be NaN.
    for (const LcBakeBuffer* b : {&state.normalMap, &state.displacementMap, &state.colorMap, &state.cavityBuffer,
                                  &state.haoPositions, &state.haoNormals, &state.saoMap, &state.transmissionMap})
        checkFinite(*b);
    return 0;
}
