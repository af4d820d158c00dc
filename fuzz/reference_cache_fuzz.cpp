// The read-back of the import cache files. The input gives the counts (two
// bytes each: vertices, texture coordinates, colours, triangles), how the
// triangles split into two groups (one byte), then the bytes of the four
// cache files in turn.
#include "ReferenceMeshFuzz.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    auto count = [&](int i) { return uint32_t(data[2 * i]) | uint32_t(data[2 * i + 1]) << 8; };
    const QString folder = fuzzFolder();
    if (folder.isEmpty())
        return 0;
    LcReferenceMeshData mesh("cache", folder + "cache.obj");
    mesh.cacheFolder = folder;
    mesh.vertexCount = count(0);
    mesh.texCoordCount = count(1);
    mesh.colorCount = count(2);
    mesh.hasVertexColors = mesh.colorCount != 0;
    mesh.triangleCount = count(3);
    mesh.yUp = (data[8] & 0x80) == 0;
    LcReferenceMeshGroup& world = mesh.findOrAddGroup("world");
    LcReferenceMeshGroup& other = mesh.findOrAddGroup("other");
    other.triangleCount = std::min<uint32_t>(data[8] & 0x7f, mesh.triangleCount);
    world.triangleCount = mesh.triangleCount - other.triangleCount;
    const uint8_t* rest = data + 9;
    size_t left = size - 9;
    const char* const suffixes[4] = {"_positions", "_texCoords", "_colors", "_triangles"};
    const size_t sizes[4] = {size_t(12) * mesh.vertexCount, size_t(8) * mesh.texCoordCount,
                             size_t(3) * mesh.colorCount, left};
    for (int i = 0; i < 4; ++i)
    {
        const size_t n = std::min(sizes[i], left);
        fuzzWrite(mesh.cacheFilePath(suffixes[i]), rest, n);
        rest += n;
        left -= n;
    }
    if (mesh.readCacheFiles())
        mesh.processAfterRead();
    return 0;
}
