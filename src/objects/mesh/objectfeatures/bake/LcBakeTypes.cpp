#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include "common/LcLargeBlocks.h"
#include "common/LcParallel.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace
{

// Map-sized buffers are the run's largest fresh memory. On this kind of
// machine a page's first touch costs far more than writing it, and one
// thread filling the buffers before the run kept the window waiting for a
// tenth of a second and more; the blocks ask for large pages and are filled
// by every thread at once, the fill being the first touch (a separate pass
// that touched every page first made the whole step about half as slow
// again). Freed with lcFreeLargeBlock like the other large blocks.
template <typename T>
T* allocateFilled(size_t count, T value)
{
    T* block = static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T)));
    if (!block)
        return nullptr;
    lcAdviseLargePages(block, count * sizeof(T));
    lcparallel::forChunks(count, [&](size_t begin, size_t end) { std::fill(block + begin, block + end, value); },
                          size_t(1) << 16);
    return block;
}

}  // namespace

void LcBakeBlockFree::operator()(void* block) const noexcept
{
    lcFreeLargeBlock(block);
}

bool LcBakeBuffer::allocate(size_t texelCount, int channelCount, float fill)
{
    release();
    if (channelCount <= 0 || texelCount > std::numeric_limits<size_t>::max() / sizeof(float) / size_t(channelCount))
        return false;
    const size_t count = texelCount * size_t(channelCount);
    data.reset(allocateFilled(count, fill));
    if (!data)
        return false;
    texels = texelCount;
    channels = channelCount;
    return true;
}

bool LcBakeMask::allocate(size_t texelCount)
{
    release();
    data.reset(allocateFilled(texelCount, uint8_t(0)));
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
