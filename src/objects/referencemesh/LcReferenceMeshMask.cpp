// The per-vertex mask, its GPU copies, and the group and colour edits that
// the scene object and its undo steps make.

#include "objects/referencemesh/LcReferenceMeshData.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>

// Returns the mask as 0..1, so a stored 255 reads as 1.0 and 51 as 0.2. A missing mask or an
// out-of-range vertex reads as unmasked instead of failing.
float LcReferenceMeshData::getMaskValue(uint32_t vertex) const
{
    return mask && vertex < vertexCount ? float(mask[vertex]) / 255.0f : 0.0f;
}

// Writes one vertex, and with toGpu also each GPU place listed for it in vertexRefs, since one
// vertex can be drawn from several places. hasMask is only raised here: writing 0 doesn't tell
// whether other vertices are still masked, so lowering it is left to the upload methods.
void LcReferenceMeshData::setVertexMask(uint32_t vertex, uint8_t value, bool toGpu)
{
    if (!mask || vertex >= vertexCount)
        return;
    if (toGpu && vertex < vertexRefs.size())
        for (const LcReferenceMeshVertexRef& place : vertexRefs[vertex])
            writeMaskByte(place, value);
    mask[vertex] = value;
    if (value != 0)
        hasMask = true;
}

void LcReferenceMeshData::setVertexMaskValue(uint32_t vertex, float value, bool toGpu)
{
    // NaN counts as 0.
    const float clamped = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    // The conversion truncates, so 0.5 gives 127.5 and is stored as 127.
    setVertexMask(vertex, uint8_t(clamped * 255.0f), toGpu);
}

// Stages the bytes of the listed vertices and flushes once at the end, rather than writing each
// place separately as setVertexMask does. hasMask is rebuilt from the listed vertices alone.
void LcReferenceMeshData::uploadVertexMasks(const std::vector<uint32_t>& vertices)
{
    hasMask = false;
    if (!mask)
        return;
    for (uint32_t v : vertices)
    {
        if (v >= vertexCount)
            continue;
        if (mask[v] != 0)
            hasMask = true;
        if (v < vertexRefs.size())
            for (const LcReferenceMeshVertexRef& place : vertexRefs[v])
                stageMaskByte(place, mask[v]);
    }
    flushMaskBytes();
}

void LcReferenceMeshData::uploadAllMasks()
{
    hasMask = false;
    if (!mask)
        return;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        if (mask[v] != 0)
            hasMask = true;
        if (v < vertexRefs.size())
            for (const LcReferenceMeshVertexRef& place : vertexRefs[v])
                stageMaskByte(place, mask[v]);
    }
    flushMaskBytes();
}

// Replaces any earlier backup, which is dropped even when this call then fails. The edits below
// stop before touching the mask if it returns false.
bool LcReferenceMeshData::backupMask()
{
    maskBackup.reset();
    if (!mask && vertexCount != 0)
        return false;
    // An empty mesh still gets one byte, so a non-null maskBackup means that a backup was made.
    maskBackup.reset(new (std::nothrow) uint8_t[vertexCount == 0 ? 1 : vertexCount]);
    if (!maskBackup)
    {
        alertOutOfMemory();
        return false;
    }
    if (vertexCount != 0)
        std::copy(mask.get(), mask.get() + vertexCount, maskBackup.get());
    return true;
}

// Maps each value to 255 minus itself, so 200 becomes 55. The backup stays in place for
// takeMaskChange to pair with the new values.
bool LcReferenceMeshData::invertMask()
{
    if (!backupMask())
        return false;
    for (uint32_t v = 0; v < vertexCount; ++v)
        mask[v] = uint8_t(255 - mask[v]);
    uploadAllMasks();
    return true;
}

bool LcReferenceMeshData::blurMask()
{
    if (!backupMask())
        return false;
    // Without one neighbour list per vertex the values stay as they are, yet the upload still runs
    // and the result is true.
    if (vertexLists.size() == vertexCount)
    {
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            const LcIndexSpan around = vertexLists[v].neighbourVertices;
            float sum = 0.0f;
            // Sums come from the backup, because mask already holds blurred values for
            // lower-numbered vertices. Neighbours of 255, 0 and 0 give 85; a vertex without
            // neighbours becomes 0.
            for (uint32_t n : around)
                sum += float(maskBackup[n]);
            mask[v] = around.empty() ? 0 : uint8_t(sum / float(around.size()));
        }
    }
    uploadAllMasks();
    return true;
}

bool LcReferenceMeshData::clearMask()
{
    if (!backupMask())
        return false;
    std::vector<uint32_t> masked;
    for (uint32_t v = 0; v < vertexCount; ++v)
        if (mask[v] != 0)
        {
            masked.push_back(v);
            mask[v] = 0;
        }
    // Only the vertices that changed are uploaded. Their values are all 0 by now, so hasMask ends
    // up false.
    uploadVertexMasks(masked);
    return true;
}

// Returns (before, after) for each vertex and uses up the backup, so each edit needs a new
// backupMask first.
std::vector<std::pair<uint8_t, uint8_t>> LcReferenceMeshData::takeMaskChange()
{
    // Callers back the mask up before they change it.
    assert(maskBackup || vertexCount == 0);
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    if (!maskBackup || !mask)
        return pairs;
    pairs.resize(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
        pairs[v] = {maskBackup[v], mask[v]};
    maskBackup.reset();
    return pairs;
}

// Plays pairs from takeMaskChange back in either direction: first undoes, second redoes. A list
// whose size differs from vertexCount is refused before anything is written.
bool LcReferenceMeshData::applyMaskChange(const std::vector<std::pair<uint8_t, uint8_t>>& pairs,
                                          bool after)
{
    if (!mask || pairs.size() != vertexCount)
        return false;
    for (uint32_t v = 0; v < vertexCount; ++v)
        setVertexMask(v, after ? pairs[v].second : pairs[v].first, true);
    return true;
}

bool LcReferenceMeshData::setGroupValues(int groupIndex, const QString& groupName,
                                         bool groupVisible, const QColor& groupColor)
{
    // Group 0 can't be edited through this method; negative and too large indices are refused as
    // well.
    if (groupIndex <= 0 || size_t(groupIndex) >= groups.size())
        return false;
    LcReferenceMeshGroup& group = *groups[size_t(groupIndex)];
    group.name = groupName;
    group.visible = groupVisible;
    group.color = groupColor;
    return true;
}

void LcReferenceMeshData::interpolateVertexColor(uint32_t triangle, float u, float v,
                                                 float rgb[3]) const
{
    // White is the answer whenever there are no colours or the triangle is out of range.
    rgb[0] = rgb[1] = rgb[2] = 1.0f;
    if (!hasVertexColors || !colors || triangle >= triangleCount)
        return;
    const LcReferenceMeshTriangle& tri = triangles[triangle];
    // The weights belong to corners 0, 1 and 2 and add up to 1. With u = v = 0.25 they are 0.5,
    // 0.25 and 0.25, so corner reds of 255, 0 and 0 give 0.5.
    const float w[3] = {1.0f - u - v, u, v};
    for (int c = 0; c < 3; ++c)
    {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t vertex = tri.cornerVertices[k];
            // A corner without a stored colour adds nothing, which darkens the result. The 64-bit
            // index keeps 3 * vertex from wrapping for large meshes.
            if (vertex < colorCount)
                sum += w[k] * float(colors[3 * uint64_t(vertex) + c]) / 255.0f;
        }
        rgb[c] = sum;
    }
}

void LcReferenceMeshData::interpolateVertexColorBytes(uint32_t triangle, float u, float v,
                                                      uint8_t rgb[3]) const
{
    float f[3];
    interpolateVertexColor(triangle, u, v, f);
    // Barycentric weights outside the triangle give sums outside 0..1.
    for (int c = 0; c < 3; ++c)
    {
        const float scaled = f[c] * 255.0f;
        // Clamping comes before the cast because converting a float outside the byte's range is
        // undefined. NaN fails the comparison and becomes 0.
        rgb[c] = scaled > 0.0f ? uint8_t(std::min(scaled, 255.0f)) : 0;
    }
}
