#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <algorithm>
#include <limits>
#include <new>

bool LcBakeBuffer::allocate(size_t texelCount, int channelCount, float fill)
{
    release();
    if (channelCount <= 0 || texelCount > std::numeric_limits<size_t>::max() / sizeof(float) / size_t(channelCount))
        return false;
    const size_t count = texelCount * size_t(channelCount);
    data.reset(new (std::nothrow) float[count]);
    if (!data)
        return false;
    std::fill(data.get(), data.get() + count, fill);
    texels = texelCount;
    channels = channelCount;
    return true;
}

bool LcBakeMask::allocate(size_t texelCount)
{
    release();
    data.reset(new (std::nothrow) uint8_t[texelCount]());
    if (!data)
        return false;
    texels = texelCount;
    return true;
}

void LcBakeState::releaseGeometry()
{
    cageReady = false;
    uvVertices.clear();
    triangles.clear();
    vertices.clear();
    texCoords.clear();
    faces.clear();
    vertexNormals.clear();
    texCoordVertex.clear();
    freeBuffers();
}

void LcBakeState::freeBuffers()
{
    report.line("Free buffers...");
    curvatureVertices.clear();
    curvatureFaces.clear();
    curvatureBvh.reset();
    referenceImages.clear();
    sampleOffsets.clear();
    for (LcBakeBuffer* buffer : {&normalMap, &cavityBuffer, &curvatureMap, &transmissionMap, &displacementMap,
                                 &colorMap, &haoPositions, &haoNormals, &saoMap, &cavityMap})
        buffer->release();
    coverageMask.release();
    report.line("Done");
}
