// Cutting faces with repeated vertices into the loops they walk.

#include "common/LcMeshFiles.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <unordered_map>

namespace
{
bool hasRepeat(const int32_t* c, uint32_t n, std::vector<int32_t>& scratch)
{
    if (n <= 16)
    {
        for (uint32_t k = 1; k < n; ++k)
            for (uint32_t j = 0; j < k; ++j)
                if (c[j] == c[k])
                    return true;
        return false;
    }
    scratch.assign(c, c + n);
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}
} // namespace

LcRepeatedCornerCounts lcSplitRepeatedCorners(LcPolygonLists& mesh)
{
    LcRepeatedCornerCounts counts;
    const size_t faceCount = mesh.faceCount();
    std::vector<uint8_t> repeated(faceCount, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, faceCount, 8192), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<int32_t> scratch;
        for (size_t f = r.begin(); f != r.end(); ++f)
            // A face with no corners may start at the end of the corner
            // list (or the list may be empty): no element to take a
            // reference to there.
            repeated[f] = hasRepeat(mesh.corners.data() + mesh.faceStarts[f], mesh.faceSize(f), scratch);
    });
    for (uint8_t r : repeated)
        counts.mended += r;
    if (counts.mended == 0)
        return counts;

    const bool withTex = !mesh.cornerTexCoords.empty();
    const bool withNormals = !mesh.cornerNormals.empty();
    const bool withGroups = !mesh.faceGroups.empty();
    std::vector<uint32_t> faceStarts{0};
    std::vector<int32_t> corners, cornerTexCoords, cornerNormals;
    std::vector<uint32_t> faceGroups;
    faceStarts.reserve(mesh.faceStarts.size());
    corners.reserve(mesh.corners.size());
    if (withTex)
        cornerTexCoords.reserve(mesh.corners.size());
    if (withNormals)
        cornerNormals.reserve(mesh.corners.size());
    if (withGroups)
        faceGroups.reserve(faceCount);

    auto addCorner = [&](uint32_t at) {
        corners.push_back(mesh.corners[at]);
        if (withTex)
            cornerTexCoords.push_back(mesh.cornerTexCoords[at]);
        if (withNormals)
            cornerNormals.push_back(mesh.cornerNormals[at]);
    };
    auto closeFace = [&](size_t f) {
        faceStarts.push_back(uint32_t(corners.size()));
        if (withGroups)
            faceGroups.push_back(mesh.faceGroups[f]);
    };

    // The walk keeps the corners since the last return to a vertex on a
    // stack; meeting a vertex already on it closes the loop from its first
    // visit, which leaves the stack. Linear in the face's corners.
    std::vector<uint32_t> stack;
    std::unordered_map<int32_t, uint32_t> onStack;  // vertex -> stack slot, for large faces
    for (size_t f = 0; f < faceCount; ++f)
    {
        const uint32_t begin = mesh.faceStarts[f], n = mesh.faceSize(f);
        if (!repeated[f])
        {
            for (uint32_t k = 0; k < n; ++k)
                addCorner(begin + k);
            closeFace(f);
            continue;
        }
        const bool large = n > 32;
        stack.clear();
        onStack.clear();
        size_t loops = 0;
        auto emit = [&](size_t from) {
            if (stack.size() - from >= 3)
            {
                for (size_t s = from; s < stack.size(); ++s)
                    addCorner(stack[s]);
                closeFace(f);
                ++loops;
            }
        };
        for (uint32_t k = 0; k < n; ++k)
        {
            const int32_t v = mesh.corners[begin + k];
            size_t slot = stack.size();
            if (large)
            {
                const auto it = onStack.find(v);
                if (it != onStack.end())
                    slot = it->second;
            }
            else
            {
                for (size_t s = 0; s < stack.size(); ++s)
                    if (mesh.corners[stack[s]] == v)
                    {
                        slot = s;
                        break;
                    }
            }
            if (slot == stack.size())
            {
                if (large)
                    onStack.emplace(v, uint32_t(stack.size()));
                stack.push_back(begin + k);
                continue;
            }
            // Back at v: the corners from its first visit on form a loop.
            emit(slot);
            if (large)
                for (size_t s = slot + 1; s < stack.size(); ++s)
                    onStack.erase(mesh.corners[stack[s]]);
            stack.resize(slot + 1);
        }
        emit(0);
        counts.skipped += loops == 0;
    }
    mesh.faceStarts.swap(faceStarts);
    mesh.corners.swap(corners);
    mesh.cornerTexCoords.swap(cornerTexCoords);
    mesh.cornerNormals.swap(cornerNormals);
    mesh.faceGroups.swap(faceGroups);
    return counts;
}
