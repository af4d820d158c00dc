#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcMeshFiles.h"
#include "common/LcParallel.h"
#include "common/LcPolygonSplit.h"
#include "objects/referencemesh/LcReferenceMeshData.h"

#include <algorithm>

namespace
{
// Faces per block, and blocks made at once before they are numbered and
// written: about 16 MB of records in flight.
constexpr size_t kBlockFaces = 16384;
constexpr size_t kBlocksAtOnce = 16;
} // namespace

bool lcWritePolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists, bool groupsAndTexCoords,
                             const std::function<bool(double)>& tick, bool& tooMany)
{
    tooMany = false;
    const size_t faceCount = lists.faceCount();
    uint64_t total = mesh.triangleCount;
    for (size_t f = 0; f < faceCount; ++f)
        total += lists.faceSize(f) > 2 ? lists.faceSize(f) - 2 : 0;
    if (total > UINT32_MAX)
    {
        tooMany = true;
        return false;
    }
    // The groups in order of first appearance, as the file named them.
    std::vector<LcReferenceMeshGroup*> groups;
    if (groupsAndTexCoords)
        for (const std::string& name : lists.groupNames)
            groups.push_back(&mesh.findOrAddGroup(QString::fromStdString(name)));
    LcReferenceMeshGroup* world = &mesh.findOrAddGroup("world");
    const bool byGroup = !groups.empty() && !lists.faceGroups.empty();

    // The records of a block of faces are made in parallel with everything
    // but their running numbers; the blocks are then numbered in file order
    // and written to the cache one block per write.
    std::vector<std::vector<LcCacheTriangle>> blocks(kBlocksAtOnce);
    const size_t blockCount = (faceCount + kBlockFaces - 1) / kBlockFaces;
    for (size_t firstBlock = 0; firstBlock < blockCount; firstBlock += kBlocksAtOnce)
    {
        if (firstBlock > 0 && tick && !tick(double(firstBlock * kBlockFaces) / double(faceCount)))
            return false;
        const size_t wave = std::min(kBlocksAtOnce, blockCount - firstBlock);
        lcparallel::forEach(
            wave,
            [&](size_t b) {
                std::vector<LcCacheTriangle>& records = blocks[b];
                records.clear();
                std::vector<uint32_t> split;
                const size_t begin = (firstBlock + b) * kBlockFaces;
                const size_t end = std::min(faceCount, begin + kBlockFaces);
                for (size_t f = begin; f < end; ++f)
                {
                    const uint32_t n = lists.faceSize(f);
                    if (n < 3)
                        continue;
                    const uint32_t first = lists.faceStarts[f];
                    const int32_t* corners = &lists.corners[first];
                    split.clear();
                    if (n <= 4)
                        for (uint32_t k = 1; k + 1 < n; ++k)
                            split.insert(split.end(), {0, k, k + 1});
                    else
                        lcSplitPolygon(lists.positions.data(), corners, n, split);
                    const LcReferenceMeshGroup* group = byGroup ? groups[lists.faceGroups[f]] : world;
                    const bool withTex = groupsAndTexCoords && lists.faceHasTexCoords(f);
                    const int32_t* tex = withTex ? &lists.cornerTexCoords[first] : nullptr;
                    for (size_t t = 0; t < split.size(); t += 3)
                    {
                        LcCacheTriangle record{};
                        for (int k = 0; k < 3; ++k)
                        {
                            record.vertices[k] = uint32_t(corners[split[t + size_t(k)]]);
                            record.texCoords[k] = withTex ? uint32_t(tex[split[t + size_t(k)]]) : 0;
                        }
                        record.group = group->index;
                        record.hasTexCoords = withTex ? 1 : 0;
                        records.push_back(record);
                    }
                }
            },
            1);
        for (size_t b = 0; b < wave; ++b)
        {
            std::vector<LcCacheTriangle>& records = blocks[b];
            for (LcCacheTriangle& record : records)
            {
                LcReferenceMeshGroup* group = byGroup ? mesh.groups[record.group] : world;
                record.inGroupIndex = group->triangleCount++;
                record.inMeshIndex = mesh.triangleCount++;
            }
            if (!mesh.writeCacheTriangles(records.data(), records.size()))
                return false;
        }
    }
    return true;
}
