#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcMeshFiles.h"
#include "common/LcPolygonSplit.h"
#include "objects/referencemesh/LcReferenceMeshData.h"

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
    std::vector<uint32_t> split;
    LcCacheTriangle& record = mesh.stagingTriangle;
    for (size_t f = 0; f < faceCount; ++f)
    {
        if ((f & 8191) == 0 && f > 0 && tick && !tick(double(f) / double(faceCount)))
            return false;
        const uint32_t n = lists.faceSize(f);
        if (n < 3)
            continue;
        const uint32_t begin = lists.faceStarts[f];
        const int32_t* corners = &lists.corners[begin];
        split.clear();
        if (n <= 4)
            for (uint32_t k = 1; k + 1 < n; ++k)
                split.insert(split.end(), {0, k, k + 1});
        else
            lcSplitPolygon(lists.positions.data(), corners, n, split);
        LcReferenceMeshGroup* group =
            groups.empty() || lists.faceGroups.empty() ? world : groups[lists.faceGroups[f]];
        const bool withTex = groupsAndTexCoords && lists.faceHasTexCoords(f);
        const int32_t* tex = withTex ? &lists.cornerTexCoords[begin] : nullptr;
        for (size_t t = 0; t < split.size(); t += 3)
        {
            record = LcCacheTriangle{};
            for (int k = 0; k < 3; ++k)
            {
                record.vertices[k] = uint32_t(corners[split[t + size_t(k)]]);
                record.texCoords[k] = withTex ? uint32_t(tex[split[t + size_t(k)]]) : 0;
            }
            record.group = group->index;
            record.inGroupIndex = group->triangleCount++;
            record.inMeshIndex = mesh.triangleCount++;
            record.hasTexCoords = withTex ? 1 : 0;
            if (!mesh.writeCacheTriangle(false))
                return false;
        }
    }
    return true;
}
