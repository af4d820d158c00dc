// The render copy of a reference mesh (one normal and one texture
// coordinate per vertex) and the cutting of its groups into 16-bit batches.
// Pure CPU work: the scene object uploads what the planning hands it.

#include "objects/referencemesh/LcReferenceMeshData.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace {

// Gives each vertex one index for position, normal and texture coordinate, then cuts the groups'
// triangles into pieces that 16-bit indices can address. optimize() splits vertices whose corners
// disagree, applyVertexSplits() gathers the arrays for the longer vertex list, and
// removeOrphanVertices() closes the gaps. The ancestors map leads each resulting vertex back to
// its index before these steps. planBatches() works on the triangles as they then stand and can
// note in renderVertexRefs where each vertex landed; collectVertexRefs() hands those notes to the
// earlier vertices.
template <typename T>
std::unique_ptr<T[]> allocate(uint64_t count)
{
    // The trailing parentheses zero the elements, which the claim tables and use counts rely on. A
    // count of 0 still allocates one element, so a null pointer can only mean failure.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]());
}

// Ranges of up to this many items are not divided further among threads in applyVertexSplits().
constexpr size_t kGrain = 1024;

} // namespace

// Rewrites the mesh's arrays and triangles in place. A false return can come after corners were
// already renumbered, so the mesh may then be only partly converted.
bool LcReferenceMeshData::optimize()
{
    logLine("Optimize mesh...");
    logLine(logCounts());
    restartTaskTimer();
    const uint32_t T = triangleCount;
    // Vertex indices reach V + splits - 1 and a pass splits at most 3T
    // corners: V + 3T entries hold every index, whatever the vertices
    // that no triangle uses.
    const uint64_t mapSize = uint64_t(vertexCount) + uint64_t(3) * T + 1;
    // Vertex indices are 32 bits wide, so a larger map could not be addressed. With 1,000,000
    // vertices and 2,000,000 triangles the map has 7,000,001 entries.
    if (mapSize > 0xFFFFFFFFull)
        return false;
    // knownRenderCopy carries an answer found earlier: 1 for yes, 0 for no, negative for not
    // known, which makes the full check run. It is used once and reset, because the arrays may
    // change below.
    const bool same = knownRenderCopy >= 0 ? knownRenderCopy == 1 : arraysAreRenderCopy();
    knownRenderCopy = -1;
    if (same)
    {
        // The passes would split nothing and the orphan removal keep every
        // vertex in place: the copy is the arrays as they are (a scan's
        // usual case, where the copies cost most). The log tells the same.
        logLine("Optimize step...");
        logLine("0 splits");
        logLine(logCounts());
        logLine("Clear orphan vertices...");
        logLine("Initial num vertices: " + QString::number(vertexCount));
        logLine("New num vertices: " + QString::number(vertexCount));
        logLine(logCounts());
        logTaskTime();
        // No ancestors map is made on this path; collectVertexRefs() takes a missing map to mean
        // that each vertex is its own ancestor.
        return true;
    }
    ancestors = allocate<uint32_t>(mapSize);
    if (!ancestors)
        return false;
    // Each vertex starts as its own ancestor. A split copies the entry, so a vertex split from a
    // split one would still lead to the first.
    for (uint32_t i = 0; i < vertexCount; ++i)
        ancestors[i] = i;

    // A pass with splits is followed by another that checks the result. By then
    // applyVertexSplits() has set each corner's normal and texture index to its vertex index, so
    // that pass splits nothing and ends the loop. The test on pass caps the loop at six rounds.
    for (int pass = 0;; ++pass)
    {
        logLine("Optimize step...");
        const uint32_t V = vertexCount;
        // claimed[v] == v marks a vertex whose normal and texture index are settled for this pass.
        // The tables start zeroed, so vertex 0 counts as claimed from the outset with normal 0 and
        // texture index 0: a corner with vertex 0 and normal 5 is split off even when it comes
        // first.
        auto claimed = allocate<uint32_t>(mapSize);
        auto claimedNormal = allocate<uint32_t>(mapSize);
        auto sourceVertex = allocate<uint32_t>(mapSize);
        auto sourceNormal = allocate<uint32_t>(mapSize);
        auto passAncestor = allocate<uint32_t>(mapSize);
        std::unique_ptr<uint32_t[]> claimedTexCoord, sourceTexCoord;
        if (hasTexCoords)
        {
            claimedTexCoord = allocate<uint32_t>(mapSize);
            sourceTexCoord = allocate<uint32_t>(mapSize);
        }
        if (!claimed || !claimedNormal || !sourceVertex || !sourceNormal || !passAncestor ||
            (hasTexCoords && (!claimedTexCoord || !sourceTexCoord)))
            return false;

        // New vertices are numbered from V up, so no existing index shifts during the pass.
        uint32_t next = V;
        uint32_t splits = 0;
        // Set when a corner's normal or texture index differs from its
        // vertex index: the arrays must then be rebuilt even without splits.
        bool reindex = false;
        for (uint32_t t = 0; t < T; ++t)
        {
            LcReferenceMeshTriangle& tri = triangles[t];
            bool moved[3] = {false, false, false};
            for (int c = 0; c < 3; ++c)
            {
                // This corner already took the new vertex of an earlier corner of the same
                // triangle. Its indices now name that vertex, which has no claim entry.
                if (moved[c])
                    continue;
                const uint32_t v = tri.cornerVertices[c];
                const uint32_t n = tri.cornerNormals[c];
                const uint32_t tc = hasTexCoords ? tri.cornerTexCoords[c] : 0;
                const bool isClaimed = claimed[v] == v;
                bool split = false;
                // The first corner to reach a vertex settles its normal and texture index, and
                // later corners must match them. With vertex 7 claimed by normal 2, another corner
                // with 7 and 2 shares it, while a corner with 7 and 9 is split.
                if (isClaimed && claimedNormal[v] != n)
                    split = true;
                else if (hasTexCoords && isClaimed && claimedTexCoord[v] != tc)
                    split = true;
                if (!split)
                {
                    if (!isClaimed)
                    {
                        claimed[v] = v;
                        claimedNormal[v] = n;
                        sourceVertex[v] = v;
                        sourceNormal[v] = n;
                        passAncestor[v] = ancestors[v];
                        if (hasTexCoords)
                        {
                            claimedTexCoord[v] = tc;
                            sourceTexCoord[v] = tc;
                        }
                    }
                    if (n != v || (hasTexCoords && tc != v))
                        reindex = true;
                    continue;
                }
                // A new vertex is shared only within its triangle: the same vertex and normal in
                // another triangle get a further new vertex. In the worst case each corner is
                // split, which is the 3T in the map size.
                const uint32_t k = next++;
                ++splits;
                sourceVertex[k] = v;
                sourceNormal[k] = n;
                passAncestor[k] = ancestors[v];
                if (hasTexCoords)
                    sourceTexCoord[k] = tc;
                // Only corners that show exactly the same normal and texture
                // coordinate share the new vertex: a degenerate triangle may
                // name the vertex twice with different ones.
                for (int o = c; o < 3; ++o)
                {
                    // The comparison needs the copies v, n and tc, because the first turn of this
                    // loop overwrites corner c itself.
                    const bool same = tri.cornerVertices[o] == v && tri.cornerNormals[o] == n &&
                                      (!hasTexCoords || tri.cornerTexCoords[o] == tc);
                    if (!same || moved[o])
                        continue;
                    tri.cornerVertices[o] = k;
                    tri.cornerNormals[o] = k;
                    if (hasTexCoords)
                        tri.cornerTexCoords[o] = k;
                    moved[o] = true;
                }
            }
        }
        bool ok = true;
        // The corners already name the new vertices, so the arrays must grow to next entries
        // before they are used again. With no splits but reindex set, next is still V and the call
        // brings the normals and texture coordinates into vertex order.
        if (splits > 0 || reindex)
            ok = applyVertexSplits(sourceVertex.get(), sourceNormal.get(), sourceTexCoord.get(),
                                   passAncestor.get(), next);
        logLine(QString::number(splits) + " splits");
        if (!ok)
            return false;
        if (splits == 0 || pass > 4)
            break;
    }

    logLine(logCounts());
    // This runs even when nothing was split, since the mesh may have come with vertices that no
    // triangle uses.
    const bool ok = removeOrphanVertices();
    logLine(logCounts());
    logTaskTime();
    return ok;
}

// True when each corner uses its vertex index for the normal and texture coordinate too, and each
// vertex has a corner. Triangles 0,1,2 and 0,2,3 over four vertices can pass; the first triangle
// alone fails because vertex 3 is unused. An empty mesh or a failed allocation gives false, which
// makes optimize() take the full passes.
bool LcReferenceMeshData::arraysAreRenderCopy() const
{
    const uint32_t V = vertexCount;
    const uint32_t T = triangleCount;
    if (V == 0 || T == 0 || !positions || !triangles || !normals || normalCount != V)
        return false;
    // Three texture coordinates or fewer are replaced by the first one.
    const bool tex = hasTexCoords;
    if (tex && (!texCoords || texCoordCount != V || texCoordCount <= 3))
        return false;
    std::unique_ptr<std::atomic<uint8_t>[]> used(new (std::nothrow) std::atomic<uint8_t>[V]);
    if (!used)
        return false;
    // Depending on the language version, array new may leave atomics without a value, so they are
    // cleared explicitly.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, V, 16384),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          for (uint32_t v = r.begin(); v != r.end(); ++v)
                              used[v].store(0, std::memory_order_relaxed);
                      });
    std::atomic<bool> agree{true};
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, T, 16384),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          bool ok = true;
                          for (uint32_t t = r.begin(); t != r.end() && ok; ++t)
                          {
                              const LcReferenceMeshTriangle& tri = triangles[t];
                              for (int c = 0; c < 3; ++c)
                              {
                                  const uint32_t v = tri.cornerVertices[c];
                                  // The range test comes before the others, so an index beyond the
                                  // vertices turns ok false and never reaches used[v].
                                  ok = ok && v < V && tri.cornerNormals[c] == v &&
                                       (!tex || tri.cornerTexCoords[c] == v);
                                  // Several threads may flag the same vertex, hence the atomics.
                                  // Relaxed order is enough because the flags are read only after
                                  // parallel_for has returned.
                                  if (ok)
                                      used[v].store(1, std::memory_order_relaxed);
                              }
                          }
                          if (!ok)
                              agree.store(false, std::memory_order_relaxed);
                      });
    if (!agree.load())
        return false;
    return tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, V, 16384), true,
        [&](const tbb::blocked_range<uint32_t>& r, bool all) {
            for (uint32_t v = r.begin(); v != r.end() && all; ++v)
                all = used[v].load(std::memory_order_relaxed) != 0;
            return all;
        },
        [](bool a, bool b) { return a && b; });
}

// Fills entry k of the new arrays with the position and colour of sourceVertex[k], the normal of
// sourceNormal[k] and the texture coordinate of sourceTexCoord[k]. The triangles must already name
// the new vertices. sourceTexCoord may be null for a mesh without texture coordinates, as it is
// then not read.
bool LcReferenceMeshData::applyVertexSplits(const uint32_t* sourceVertex,
                                            const uint32_t* sourceNormal,
                                            const uint32_t* sourceTexCoord,
                                            const uint32_t* passAncestor, uint32_t newCount)
{
    const uint32_t M = newCount;
    auto newAncestors = allocate<uint32_t>(M);
    auto newPositions = allocate<float>(uint64_t(3) * M);
    auto newNormals = allocate<float>(uint64_t(3) * M);
    std::unique_ptr<uint8_t[]> newColors;
    std::unique_ptr<float[]> newTexCoords;
    // Colours can follow the vertices only when there is exactly one per vertex; with any other
    // count they stay as they are.
    const bool withColors = hasVertexColors && colors && colorCount == vertexCount;
    const bool withTexCoords = hasTexCoords && texCoords && texCoordCount > 0;
    if (withColors)
        newColors = allocate<uint8_t>(uint64_t(3) * M);
    if (withTexCoords)
        newTexCoords = allocate<float>(uint64_t(2) * M);
    // The allocations are checked before a member is replaced, so a failure leaves the vertex
    // arrays and their counts as they were.
    if (!newAncestors || !newPositions || !newNormals || (withColors && !newColors) ||
        (withTexCoords && !newTexCoords))
        return false;

    const uint32_t oldV = vertexCount;
    const uint32_t oldN = normalCount;
    const uint32_t oldU = texCoordCount;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, M, kGrain),
                      [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t k = r.begin(); k != r.end(); ++k)
        {
            // A vertex no corner claimed keeps zeros and takes vertex 0's
            // values; the orphan removal drops it. Indices from the file
            // are in range (the readers check them), but stay defensive.
            const uint32_t s = sourceVertex[k] < oldV ? sourceVertex[k] : 0;
            const uint32_t n = sourceNormal[k] < oldN ? sourceNormal[k] : 0;
            newAncestors[k] = passAncestor[k];
            for (int a = 0; a < 3; ++a)
            {
                // The index is widened before multiplying, because 3 * k no longer fits 32 bits
                // from about 1.43 billion vertices on.
                newPositions[3 * uint64_t(k) + a] = oldV ? positions[3 * uint64_t(s) + a] : 0.0f;
                newNormals[3 * uint64_t(k) + a] = oldN ? normals[3 * uint64_t(n) + a] : 0.0f;
                if (withColors)
                    newColors[3 * uint64_t(k) + a] = colors[3 * uint64_t(s) + a];
            }
            if (withTexCoords)
            {
                const uint32_t t = sourceTexCoord[k] < oldU ? sourceTexCoord[k] : 0;
                newTexCoords[2 * uint64_t(k)] = texCoords[2 * uint64_t(t)];
                newTexCoords[2 * uint64_t(k) + 1] = texCoords[2 * uint64_t(t) + 1];
            }
        }
    });
    // Entries past M of the old ancestor map are never read again.
    std::copy(newAncestors.get(), newAncestors.get() + M, ancestors.get());
    positions = std::move(newPositions);
    normals = std::move(newNormals);
    vertexCount = M;
    normalCount = M;
    if (withColors)
    {
        // The colours follow the vertices (restore puts the read count back).
        colors = std::move(newColors);
        colorCount = M;
    }
    if (withTexCoords)
    {
        texCoords = std::move(newTexCoords);
        texCoordCount = M;
    }
    const bool tex = hasTexCoords;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, triangleCount, kGrain),
                      [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t t = r.begin(); t != r.end(); ++t)
        {
            LcReferenceMeshTriangle& tri = triangles[t];
            for (int c = 0; c < 3; ++c)
            {
                // Entry k of the new arrays belongs to vertex k, while the old normal and texture
                // indices referred to the arrays just replaced.
                tri.cornerNormals[c] = tri.cornerVertices[c];
                if (tex)
                    tri.cornerTexCoords[c] = tri.cornerVertices[c];
            }
        }
    });
    return true;
}

// Counts the corners that use each vertex and moves the used vertices together in their old order.
// Corner vertices must be below vertexCount, as they index the counts unchecked. A failed
// allocation returns before the mesh's arrays are touched.
bool LcReferenceMeshData::removeOrphanVertices()
{
    const uint32_t V = vertexCount;
    vertexUseCounts = allocate<int32_t>(V);
    if (!vertexUseCounts)
        return false;
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            ++vertexUseCounts[triangles[t].cornerVertices[c]];
    uint32_t K = 0;
    for (uint32_t i = 0; i < V; ++i)
        K += vertexUseCounts[i] > 0 ? 1 : 0;
    logLine("Clear orphan vertices...");
    logLine("Initial num vertices: " + QString::number(V));
    logLine("New num vertices: " + QString::number(K));

    const bool withColors = hasVertexColors && colors && colorCount == V;
    const bool withTexCoords = hasTexCoords && texCoords && texCoordCount > 0;
    auto newPositions = allocate<float>(uint64_t(3) * K);
    auto newAncestors = allocate<uint32_t>(K);
    auto newNormals = allocate<float>(uint64_t(3) * K);
    auto newIndex = allocate<uint32_t>(V);
    std::unique_ptr<uint8_t[]> newColors;
    std::unique_ptr<float[]> newTexCoords;
    if (withColors)
        newColors = allocate<uint8_t>(uint64_t(3) * K);
    if (withTexCoords)
        newTexCoords = allocate<float>(uint64_t(2) * K);
    if (!newPositions || !newAncestors || !newNormals || !newIndex ||
        (withColors && !newColors) || (withTexCoords && !newTexCoords))
    {
        vertexUseCounts.reset();
        return false;
    }
    logLine("Build indices");
    uint32_t used = 0;
    for (uint32_t i = 0; i < V; ++i)
    {
        // Holds the number of used vertices before i. Use counts 2, 0, 1 give 0, 1, 1: vertex 2
        // moves to place 1, and the entry of the unused vertex 1 is not looked up by a corner.
        newIndex[i] = used;
        used += vertexUseCounts[i] > 0 ? 1 : 0;
    }
    logLine("Apply indices");
    // Taken before texCoordCount is replaced by K. With three coordinates or fewer at this point,
    // each vertex receives coordinate 0.
    const bool firstTexCoordOnly = texCoordCount <= 3;
    for (uint32_t i = 0; i < V; ++i)
    {
        if (vertexUseCounts[i] <= 0)
            continue;
        const uint64_t j = newIndex[i];
        newAncestors[j] = ancestors ? ancestors[i] : i;
        for (int a = 0; a < 3; ++a)
        {
            newPositions[3 * j + a] = positions[3 * uint64_t(i) + a];
            // After the split passes every used vertex has its own normal;
            // the guard only protects against a mesh without normals.
            newNormals[3 * j + a] = i < normalCount ? normals[3 * uint64_t(i) + a] : 0.0f;
            if (withColors)
                newColors[3 * j + a] = colors[3 * uint64_t(i) + a];
        }
        if (withTexCoords)
        {
            const uint64_t t = firstTexCoordOnly || i >= texCoordCount ? 0 : i;
            newTexCoords[2 * j] = texCoords[2 * t];
            newTexCoords[2 * j + 1] = texCoords[2 * t + 1];
        }
    }
    logLine("Replace data");
    positions = std::move(newPositions);
    normals = std::move(newNormals);
    // K is at most V, so the shortened map fits the existing buffer; its entries from K on are
    // stale.
    if (ancestors)
        std::copy(newAncestors.get(), newAncestors.get() + K, ancestors.get());
    vertexCount = K;
    normalCount = K;
    if (withColors)
    {
        colors = std::move(newColors);
        colorCount = K;
    }
    if (withTexCoords)
    {
        texCoords = std::move(newTexCoords);
        texCoordCount = K;
    }
    logLine("Update triangles");
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        LcReferenceMeshTriangle& tri = triangles[t];
        for (int c = 0; c < 3; ++c)
        {
            // The vertex must be renumbered first, since the normal and texture indices copy its
            // new number.
            tri.cornerVertices[c] = newIndex[tri.cornerVertices[c]];
            tri.cornerNormals[c] = tri.cornerVertices[c];
            if (hasTexCoords)
                tri.cornerTexCoords[c] = tri.cornerVertices[c];
        }
    }
    vertexUseCounts.reset();
    return true;
}

// If copy vertices 3 and 12 both have ancestor 3, vertexRefs[3] receives both their lists, in that
// order. vertexCount must be back at the count from before optimize(), because the ancestors are
// indices into that range and larger ones are skipped. renderVertexRefs is empty afterwards.
void LcReferenceMeshData::collectVertexRefs()
{
    logLine("Build refs...");
    restartTaskTimer();
    const size_t R = renderVertexRefs.size();
    if (!ancestors && R == vertexCount)
    {
        // Every copy vertex is the vertex of the same index: its list is
        // the vertex's list as it stands.
        vertexRefs.swap(renderVertexRefs);
        logLine("Processed " + QString::number(R) + " refs.");
        logTaskTime();
        // After the swap above this holds the former vertexRefs. Swapping with a temporary gives
        // the memory back, which clear() would keep.
        std::vector<std::vector<LcReferenceMeshVertexRef>>().swap(renderVertexRefs);
        return;
    }
    std::vector<std::vector<LcReferenceMeshVertexRef>>(vertexCount).swap(vertexRefs);
    for (size_t r = 0; r < R; ++r)
    {
        const uint32_t a = ancestors ? ancestors[r] : uint32_t(r);
        if (a >= vertexCount)
            continue;
        for (const LcReferenceMeshVertexRef& ref : renderVertexRefs[r])
            vertexRefs[a].push_back(ref);
    }
    logLine("Processed " + QString::number(R) + " refs.");
    logTaskTime();
    std::vector<std::vector<LcReferenceMeshVertexRef>>().swap(renderVertexRefs);
}

// Numbers the vertices of each batch in order of first use and closes the batch once it holds at
// least B of them. A vertex used in two batches appears in both. The pointers given to sink hold
// their contents only during the call, since the buffers are cleared for the next batch. A false
// return can leave some groups planned and renderVertexRefs partly filled.
bool LcReferenceMeshData::planBatches(uint32_t batchSize, const BatchSink& sink)
{
    // The size is tested before a triangle is added, so a batch can reach B + 2 vertices. At 65534
    // that makes 65536 vertices with local indices 0 to 65535, the full range of uint16_t. A
    // batchSize of 0 becomes 1.
    const uint32_t B = std::max<uint32_t>(1, std::min<uint32_t>(batchSize, 65534));
    const uint32_t V = vertexCount;
    // Local index per vertex and whether the vertex is in the open batch;
    // only the closed batch's own vertices are cleared afterwards.
    auto localIndex = allocate<uint16_t>(V);
    auto used = allocate<uint8_t>(V);
    std::vector<uint32_t> batchVertices;
    std::vector<uint16_t> batchIndices;
    if (!localIndex || !used)
        return false;
    try
    {
        batchVertices.reserve(B + 3);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Places are recorded only when renderVertexRefs already has one list per vertex on entry.
    const bool refs = renderVertexRefs.size() == V;
    for (LcReferenceMeshGroup* group : groups)
    {
        group->batchCount = 0;
        group->batchTriangleCounts.clear();
        const uint32_t count = std::min<uint32_t>(group->triangleCount,
                                                  uint32_t(group->triangles.size()));
        uint32_t d = 0;
        batchVertices.clear();
        batchIndices.clear();
        // The extra turn at j == count closes the last batch. It also runs for an empty group,
        // which so gets one batch without vertices or triangles.
        for (uint32_t j = 0; j <= count; ++j)
        {
            if (batchVertices.size() >= B || j == count)
            {
                const uint32_t n = uint32_t(batchVertices.size());
                try
                {
                    // batchCount is still the number of the batch being closed; it goes up only
                    // after the sink has accepted the batch.
                    if (refs)
                        for (uint32_t k = 0; k < n; ++k)
                            renderVertexRefs[batchVertices[k]].push_back(
                                {group, uint32_t(group->batchCount), uint16_t(k)});
                    group->batchTriangleCounts.push_back(int32_t(d));
                }
                catch (const std::bad_alloc&)
                {
                    return false;
                }
                if (sink && !sink(*group, batchVertices.data(), n, batchIndices.data(), d))
                    return false;
                ++group->batchCount;
                for (uint32_t g : batchVertices)
                    used[g] = 0;
                batchVertices.clear();
                batchIndices.clear();
                d = 0;
            }
            if (j == count)
                break;
            const uint32_t t = group->triangles[j];
            // A skipped triangle is not counted in d, so batchIndices holds exactly 3 * d entries
            // when the batch closes.
            if (t >= triangleCount)
                continue;
            for (int c = 0; c < 3; ++c)
            {
                const uint32_t g = triangles[t].cornerVertices[c];
                if (g >= V)
                    return false;
                if (!used[g])
                {
                    used[g] = 1;
                    localIndex[g] = uint16_t(batchVertices.size());
                    batchVertices.push_back(g);
                }
                batchIndices.push_back(localIndex[g]);
            }
            ++d;
        }
    }
    return true;
}
