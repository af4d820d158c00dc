/*
 * Turns polygon lists into numbered triangle records for the cache and, where asked, into the
 * mesh's own triangle arrays. FaceTriangles splits the faces, and the faces go through in blocks
 * so that threads can share the work. The numbered ways first count each block's triangles per
 * group, turn the counts into starting numbers and then make the records, so counting and making
 * must agree. lcWritePolygonTriangles does this in one call; lcPlanPolygonTriangles keeps the
 * numbers in a plan, from which lcFillPolygonTriangles sets the arrays and
 * lcWritePlannedTriangleRecords writes the file.
 */
#include "objects/referencemesh/LcReferenceMeshPolygons.h"
#include "objects/referencemesh/LcFileIO.h"

#include "common/LcMeshFiles.h"
#include "common/LcParallel.h"
#include "common/LcPolygonSplit.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace
{
// Faces per block, and blocks made at once between two progress ticks and
// before they are written (about 16 MB of records in flight).
constexpr size_t kBlockFaces = 16384;
// A wave covers 16 * 16384 = 262144 faces, so a mesh of that size or less is written without a
// single progress tick.
constexpr size_t kBlocksAtOnce = 16;

// The triangles of the faces, in file order, as records with everything
// but their running numbers: both ways of writing make them here.
struct FaceTriangles
{
    // The lists and the group table are held by reference and must outlive this object.
    const LcPolygonLists& lists;
    bool groupsAndTexCoords;
    bool byGroup;
    // The mesh's group of each of the lists' groups, and of faces without one.
    const std::vector<uint32_t>& groups;
    uint32_t world;

    // A face's group number counts in the lists' own groups; the table turns it into the mesh's
    // number, which can differ when the mesh already had groups.
    uint32_t groupOf(size_t f) const { return byGroup ? groups[lists.faceGroups[f]] : world; }

    // The corner triples of face f (indices into its corners) in `split`.
    void split(size_t f, std::vector<uint32_t>& out) const
    {
        const uint32_t n = lists.faceSize(f);
        out.clear();
        if (n < 3)
            return;
        // A triangle or quad is fanned from its first corner without a look at the positions: a
        // quad gives 0,1,2 and 0,2,3. Larger faces need the positions to be split.
        if (n <= 4)
            for (uint32_t k = 1; k + 1 < n; ++k)
                out.insert(out.end(), {0, k, k + 1});
        else
            lcSplitPolygon(lists.positions.data(), &lists.corners[lists.faceStarts[f]], n, out);
    }

    // Triangles of face f, without making them.
    size_t count(size_t f, std::vector<uint32_t>& scratch) const
    {
        const uint32_t n = lists.faceSize(f);
        if (n < 3)
            return 0;
        if (n <= 4)
            return n - 2;
        // The result for a larger face is taken from the split itself, not assumed to be n - 2:
        // the blocks' starting numbers and buffer sizes rest on this count, so it has to match
        // what make() emits.
        split(f, scratch);
        return scratch.size() / 3;
    }

    // Hands the triangles of faces begin to end - 1 to emit one by one in file order. The record
    // is passed as a changeable object, so a caller can put the running numbers in before it
    // copies the record.
    template <typename Emit>
    void make(size_t begin, size_t end, std::vector<uint32_t>& scratch, Emit&& emit) const
    {
        // Triangles and quads, nearly every face of a scan, skip the list.
        static const uint32_t fans[6] = {0, 1, 2, 0, 2, 3};
        for (size_t f = begin; f < end; ++f)
        {
            const uint32_t n = lists.faceSize(f);
            if (n < 3)
                continue;
            // The fixed fan serves both small sizes: a triangle uses its first triple only (n - 2
            // = 1), a quad uses both.
            const uint32_t* triples = fans;
            size_t tripleCount = n - 2;
            if (n > 4)
            {
                split(f, scratch);
                triples = scratch.data();
                tripleCount = scratch.size() / 3;
            }
            const uint32_t first = lists.faceStarts[f];
            const int32_t* corners = &lists.corners[first];
            const uint32_t group = groupOf(f);
            const bool withTex = groupsAndTexCoords && lists.faceHasTexCoords(f);
            // Texture indices lie in step with the corners, so the face's start and the same
            // triples pick from both lists.
            const int32_t* tex = withTex ? &lists.cornerTexCoords[first] : nullptr;
            for (size_t t = 0; t < 3 * tripleCount; t += 3)
            {
                // Starting from zeros leaves the running numbers and the fields not set here at 0
                // until emit fills in its own.
                LcCacheTriangle record{};
                for (int k = 0; k < 3; ++k)
                {
                    record.vertices[k] = uint32_t(corners[triples[t + size_t(k)]]);
                    record.texCoords[k] = withTex ? uint32_t(tex[triples[t + size_t(k)]]) : 0;
                }
                record.group = group;
                record.hasTexCoords = withTex ? 1 : 0;
                emit(record);
            }
        }
    }
};

// NotNumbered means that there was nothing to number and that nothing was changed, so the caller
// may still take the streamed way. After Failed it must not, as some blocks may already be
// written.
enum class Outcome
{
    Written,
    Failed,
    NotNumbered
};

// Counts each block's triangles per group, numbers the blocks from the
// counts, makes each wave of blocks with their final numbers on every
// thread, and writes the wave's blocks in file order with one write each.
// Plain writes into the page cache: filling a shared mapping of the file
// instead costs a page-fault and a file-system call per page written. (A
// thread writing one wave while the next is made was no faster on a busy
// machine.)
// Seconds of the cache writes, when the caller asks for them.
class WriteClock
{
public:
    explicit WriteClock(double* total) : sum(total) {}
    template <typename Write>
    bool operator()(Write&& write)
    {
        // Without a total to add to, the write runs without reading the clock; its result is
        // passed on either way.
        if (!sum)
            return write();
        const auto start = std::chrono::steady_clock::now();
        const bool written = write();
        *sum += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return written;
    }

private:
    double* sum;
};

// The numbering goes on from the triangles that the mesh and its groups already hold. On a stop or
// a failed write the mesh's counts are set back to the blocks written before it, so they never
// include records that were not written.
Outcome writeNumbered(LcReferenceMeshData& mesh, const FaceTriangles& faces, size_t faceCount,
                      const std::function<bool(double)>& tick, bool& tooMany, LcTriangleArraysFill* fill,
                      WriteClock& timed)
{
    // Rounds up, so that a last, partly filled block counts too: 16385 faces make 2 blocks.
    const size_t blockCount = (faceCount + kBlockFaces - 1) / kBlockFaces;
    const size_t groupCount = mesh.groups.size();
    if (blockCount == 0 || groupCount == 0)
        return Outcome::NotNumbered;
    // Per block and group: the count, then the group's running number at
    // the block's first triangle.
    std::vector<uint64_t> numbers(blockCount * groupCount, 0);
    // Each block adds to its own row only, so the threads need no lock.
    lcparallel::forEach(
        blockCount,
        [&](size_t b) {
            std::vector<uint32_t> scratch;
            uint64_t* row = &numbers[b * groupCount];
            const size_t end = std::min(faceCount, (b + 1) * kBlockFaces);
            for (size_t f = b * kBlockFaces; f < end; ++f)
                row[faces.groupOf(f)] += faces.count(f, scratch);
        },
        1);
    std::vector<uint64_t> groupRunning(groupCount);
    for (size_t g = 0; g < groupCount; ++g)
        groupRunning[g] = mesh.groups[g]->triangleCount;
    std::vector<uint64_t> blockFirst(blockCount + 1);
    uint64_t meshRunning = mesh.triangleCount;
    // Counts become starting numbers in place. With two groups, no earlier triangles and block
    // counts {3, 2} and {1, 4}, the rows turn into {0, 0} and {3, 2}, and blockFirst becomes 0, 5,
    // 10.
    for (size_t b = 0; b < blockCount; ++b)
    {
        blockFirst[b] = meshRunning;
        for (size_t g = 0; g < groupCount; ++g)
        {
            const uint64_t count = numbers[b * groupCount + g];
            numbers[b * groupCount + g] = groupRunning[g];
            groupRunning[g] += count;
            meshRunning += count;
        }
    }
    blockFirst[blockCount] = meshRunning;
    // Checked before any count is stored in the mesh, because the counts and the records' numbers
    // are narrowed to 32 bits from here on.
    if (meshRunning > UINT32_MAX)
    {
        tooMany = true;
        return Outcome::Failed;
    }
    // The counts as they stand after the blocks before `block`.
    auto setCounts = [&](size_t block) {
        mesh.triangleCount = uint32_t(blockFirst[block]);
        for (size_t g = 0; g < groupCount; ++g)
            mesh.groups[g]->triangleCount =
                uint32_t(block < blockCount ? numbers[block * groupCount + g] : groupRunning[g]);
    };
    if (fill)
    {
        // The final counts stand in the mesh while the arrays are allocated; then the starting
        // counts come back, since no record has been written yet.
        setCounts(blockCount);
        const bool allocated = fill->allocate();
        setCounts(0);
        if (!allocated)
        {
            fill->allocationFailed = true;
            return Outcome::Failed;
        }
        fill->done = true;
    }
    // Stays null when no arrays are wanted, and the making below then produces cache records only.
    LcReferenceMeshTriangle* triangles = fill ? mesh.triangles.get() : nullptr;
    const bool yUp = mesh.yUp;
    // Every record is set in full before it is written: the blocks are left
    // unset when they grow (zeroing them first would cost a pass over them).
    struct Block
    {
        std::unique_ptr<LcCacheTriangle[]> records;
        size_t size = 0, capacity = 0;
        // Growing drops the old contents, which is fine because a block is filled anew in each
        // wave. A buffer that is large enough is used again.
        LcCacheTriangle* resize(size_t count)
        {
            if (count > capacity)
            {
                records.reset(new LcCacheTriangle[count]);
                capacity = count;
            }
            size = count;
            return records.get();
        }
    };
    std::vector<Block> made(kBlocksAtOnce);
    for (size_t firstBlock = 0; firstBlock < blockCount; firstBlock += kBlocksAtOnce)
    {
        // The tick gets the share of faces finished, such as 262144 / 1048576 = 0.25 after the
        // first wave of four. If it returns false, the work stops between waves, with the counts
        // matching the blocks written.
        if (firstBlock > 0 && tick && !tick(double(firstBlock * kBlockFaces) / double(faceCount)))
        {
            setCounts(firstBlock);
            return Outcome::Failed;
        }
        const size_t wave = std::min(kBlocksAtOnce, blockCount - firstBlock);
        lcparallel::forEach(
            wave,
            [&](size_t w) {
                const size_t b = firstBlock + w;
                // The block counts on in a copy of its row: setCounts still needs the starting
                // numbers in `numbers` if a later write fails.
                std::vector<uint64_t> inGroup(numbers.begin() + std::ptrdiff_t(b * groupCount),
                                              numbers.begin() + std::ptrdiff_t((b + 1) * groupCount));
                uint64_t inMesh = blockFirst[b];
                LcCacheTriangle* out = made[w].resize(size_t(blockFirst[b + 1] - inMesh));
                size_t at = 0;
                std::vector<uint32_t> scratch;
                faces.make(b * kBlockFaces, std::min(faceCount, (b + 1) * kBlockFaces), scratch,
                           [&](LcCacheTriangle& record) {
                               record.inGroupIndex = uint32_t(inGroup[record.group]++);
                               record.inMeshIndex = uint32_t(inMesh++);
                               out[at++] = record;
                               if (triangles)
                               {
                                   // The number ranges of different blocks do not overlap, so
                                   // threads can set the mesh's and the groups' entries at the
                                   // same time.
                                   lcTriangleFromRecord(record, yUp, triangles[record.inMeshIndex]);
                                   mesh.groups[record.group]->triangles[record.inGroupIndex] = record.inMeshIndex;
                               }
                           });
            },
            1);
        // One thread writes the wave in block order, whatever order the blocks were made in; this
        // keeps the records in the file in the order of their in-mesh numbers.
        for (size_t w = 0; w < wave; ++w)
            if (!timed([&] { return mesh.writeCacheTriangles(made[w].records.get(), made[w].size); }))
            {
                setCounts(firstBlock + w);
                return Outcome::Failed;
            }
    }
    setCounts(blockCount);
    return Outcome::Written;
}

// Blocks of records made in parallel with everything but their running
// numbers, then numbered in file order and written one block per write.
bool writeStreamed(LcReferenceMeshData& mesh, const FaceTriangles& faces, size_t faceCount,
                   const std::function<bool(double)>& tick, WriteClock& timed)
{
    // The vectors are kept from wave to wave, as clear() leaves their memory in place for the next
    // blocks.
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
                std::vector<uint32_t> scratch;
                const size_t begin = (firstBlock + b) * kBlockFaces;
                faces.make(begin, std::min(faceCount, begin + kBlockFaces), scratch,
                           [&](const LcCacheTriangle& record) { records.push_back(record); });
            },
            1);
        for (size_t b = 0; b < wave; ++b)
        {
            std::vector<LcCacheTriangle>& records = blocks[b];
            // Numbers are given out here, on one thread and in file order, straight from the
            // mesh's counts. No counting pass is needed, but the counts already include a block
            // whose write then fails.
            for (LcCacheTriangle& record : records)
            {
                record.inGroupIndex = mesh.groups[record.group]->triangleCount++;
                record.inMeshIndex = mesh.triangleCount++;
            }
            if (!timed([&] { return mesh.writeCacheTriangles(records.data(), records.size()); }))
                return false;
        }
    }
    return true;
}

} // namespace

// On false, tooMany tells a mesh beyond 32-bit triangle numbers from a stop by the tick, a failed
// allocation or a failed write. The arrays in `fill` are served by the numbered way only; the
// streamed way leaves them alone.
bool lcWritePolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists, bool groupsAndTexCoords,
                             const std::function<bool(double)>& tick, bool& tooMany, bool streamed,
                             LcTriangleArraysFill* fill, double* writeSeconds)
{
    WriteClock timed(writeSeconds);
    // The records' in-mesh numbers are their places in the file only when
    // the mesh and the file start without triangles.
    if (fill && (mesh.triangleCount != 0 || mesh.importBuffers.triangles.fill != 0))
        fill = nullptr;
    tooMany = false;
    const size_t faceCount = lists.faceCount();
    uint64_t total = mesh.triangleCount;
    // A first estimate of n - 2 triangles per face, so 3 for a pentagon, turns away a mesh that is
    // too large before any group is added or record written.
    for (size_t f = 0; f < faceCount; ++f)
        total += lists.faceSize(f) > 2 ? lists.faceSize(f) - 2 : 0;
    if (total > UINT32_MAX)
    {
        tooMany = true;
        return false;
    }
    // The groups in order of first appearance, as the file named them.
    std::vector<uint32_t> groups;
    // One entry is pushed per name, even if two names lead to the same group, so that the faces'
    // group numbers still index this table.
    if (groupsAndTexCoords)
        for (const std::string& name : lists.groupNames)
            groups.push_back(mesh.findOrAddGroup(QString::fromStdString(name)).index);
    const uint32_t world = mesh.findOrAddGroup("world").index;
    // Faces go by group only when there are both group names and a group per face; otherwise they
    // all land in "world".
    const FaceTriangles faces{lists, groupsAndTexCoords, !groups.empty() && !lists.faceGroups.empty(), groups,
                              world};
    if (!streamed)
    {
        // A list without faces comes back as NotNumbered and falls through to the streamed way,
        // which has no block to write and returns true.
        const Outcome outcome = writeNumbered(mesh, faces, faceCount, tick, tooMany, fill, timed);
        if (outcome != Outcome::NotNumbered)
            return outcome == Outcome::Written;
    }
    return writeStreamed(mesh, faces, faceCount, tick, timed);
}

// --- triangles numbered once, set in memory and written beside the load ---

bool lcPlanPolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists, bool groupsAndTexCoords,
                            LcPolygonTrianglePlan& plan, bool& tooMany)
{
    // Returning false with tooMany unset means that the mesh already held triangles and no plan
    // can be used: the plan's numbers start at zero.
    tooMany = false;
    if (mesh.triangleCount != 0 || mesh.importBuffers.triangles.fill != 0)
        return false;
    plan = LcPolygonTrianglePlan();
    plan.groupsAndTexCoords = groupsAndTexCoords;
    plan.faceCount = lists.faceCount();
    if (groupsAndTexCoords)
        for (const std::string& name : lists.groupNames)
            plan.groups.push_back(mesh.findOrAddGroup(QString::fromStdString(name)).index);
    plan.world = mesh.findOrAddGroup("world").index;
    plan.byGroup = !plan.groups.empty() && !lists.faceGroups.empty();
    for (const LcReferenceMeshGroup* group : mesh.groups)
        if (group->triangleCount != 0)
            return false;
    plan.groupCount = mesh.groups.size();
    const FaceTriangles faces{lists, groupsAndTexCoords, plan.byGroup, plan.groups, plan.world};
    const size_t blockCount = (plan.faceCount + kBlockFaces - 1) / kBlockFaces;
    const size_t groupCount = plan.groupCount;
    plan.numbers.assign(blockCount * groupCount, 0);
    lcparallel::forEach(
        blockCount,
        [&](size_t b) {
            std::vector<uint32_t> scratch;
            uint64_t* row = &plan.numbers[b * groupCount];
            const size_t end = std::min(plan.faceCount, (b + 1) * kBlockFaces);
            for (size_t f = b * kBlockFaces; f < end; ++f)
                row[faces.groupOf(f)] += faces.count(f, scratch);
        },
        1);
    std::vector<uint64_t> groupRunning(groupCount, 0);
    plan.blockFirst.assign(blockCount + 1, 0);
    uint64_t meshRunning = 0;
    for (size_t b = 0; b < blockCount; ++b)
    {
        plan.blockFirst[b] = meshRunning;
        for (size_t g = 0; g < groupCount; ++g)
        {
            const uint64_t count = plan.numbers[b * groupCount + g];
            plan.numbers[b * groupCount + g] = groupRunning[g];
            groupRunning[g] += count;
            meshRunning += count;
        }
    }
    // The extra entry at the end gives the last block a size too: block b holds blockFirst[b + 1]
    // - blockFirst[b] triangles.
    plan.blockFirst[blockCount] = meshRunning;
    if (meshRunning > UINT32_MAX)
    {
        tooMany = true;
        return false;
    }
    // The counts are set here but no array is made: the caller allocates the mesh's and the
    // groups' triangle lists to these sizes before lcFillPolygonTriangles.
    mesh.triangleCount = uint32_t(meshRunning);
    for (size_t g = 0; g < groupCount; ++g)
        mesh.groups[g]->triangleCount = uint32_t(groupRunning[g]);
    return true;
}

namespace
{
// The records of block b with their final numbers, in file order.
template <typename Emit>
void makePlannedBlock(const LcPolygonLists& lists, const LcPolygonTrianglePlan& plan, size_t b,
                      std::vector<uint32_t>& scratch, Emit&& emit)
{
    // The lists must be the ones the plan was made from, unchanged since: the faces are split
    // again here, and another result would no longer fit the planned numbers.
    const FaceTriangles faces{lists, plan.groupsAndTexCoords, plan.byGroup, plan.groups, plan.world};
    const size_t groupCount = plan.groupCount;
    uint64_t inGroup[256];
    for (size_t g = 0; g < groupCount && g < 256; ++g)
        inGroup[g] = plan.numbers[b * groupCount + g];
    uint64_t inMesh = plan.blockFirst[b];
    faces.make(b * kBlockFaces, std::min(plan.faceCount, (b + 1) * kBlockFaces), scratch,
               [&](LcCacheTriangle& record) {
                   record.inGroupIndex = uint32_t(inGroup[record.group]++);
                   record.inMeshIndex = uint32_t(inMesh++);
                   emit(record);
               });
}
} // namespace

void lcFillPolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists,
                            const LcPolygonTrianglePlan& plan)
{
    // A plan that was never filled in has an empty blockFirst and counts as no blocks, rather than
    // wrapping below zero.
    const size_t blockCount = plan.blockFirst.empty() ? 0 : plan.blockFirst.size() - 1;
    LcReferenceMeshTriangle* triangles = mesh.triangles.get();
    // The lists' addresses are taken once before the threads start, so no group's list may be
    // resized until the filling ends.
    std::vector<uint32_t*> groupLists;
    for (LcReferenceMeshGroup* group : mesh.groups)
        groupLists.push_back(group->triangles.data());
    const bool yUp = mesh.yUp;
    lcparallel::forEach(
        blockCount,
        [&](size_t b) {
            std::vector<uint32_t> scratch;
            makePlannedBlock(lists, plan, b, scratch, [&](const LcCacheTriangle& record) {
                lcTriangleFromRecord(record, yUp, triangles[record.inMeshIndex]);
                groupLists[record.group][record.inGroupIndex] = record.inMeshIndex;
            });
        },
        1);
}

// Works from the lists and the plan alone and never touches the mesh, so it can run beside the
// load; both must stay alive and unchanged until it returns.
bool lcWritePlannedTriangleRecords(const LcPolygonLists& lists, const LcPolygonTrianglePlan& plan, FILE* file)
{
    const size_t blockCount = plan.blockFirst.empty() ? 0 : plan.blockFirst.size() - 1;
    // Without a file the call succeeds only if there is no triangle to write.
    if (!file)
        return blockCount == 0 || plan.blockFirst.back() == 0;
    LcUncachedAppender out(file);
    std::vector<uint32_t> scratch;
    std::unique_ptr<LcCacheTriangle[]> records;
    size_t capacity = 0;
    for (size_t b = 0; b < blockCount; ++b)
    {
        const size_t count = size_t(plan.blockFirst[b + 1] - plan.blockFirst[b]);
        if (count > capacity)
        {
            // The buffer grows to the largest block met so far and is then used again. Running out
            // of memory is reported as false instead of an exception.
            records.reset(new (std::nothrow) LcCacheTriangle[count]);
            capacity = records ? count : 0;
            if (!records)
                return false;
        }
        size_t at = 0;
        makePlannedBlock(lists, plan, b, scratch, [&](const LcCacheTriangle& record) { records[at++] = record; });
        if (count != 0 && !out.append(records.get(), sizeof(LcCacheTriangle) * count))
            return false;
    }
    return out.finish();
}

// Rebuilds the cache records from finished mesh triangles, for a mesh whose triangles are all in
// group 0 and have no texture coordinates. The corners must stay unchanged while this runs.
bool lcWriteIndexedTriangleRecords(const LcReferenceMeshTriangle* triangles, uint32_t count, bool yUp, FILE* file)
{
    constexpr uint32_t kRecords = 16384;
    std::unique_ptr<LcCacheTriangle[]> records(new (std::nothrow) LcCacheTriangle[kRecords]);
    // With no buffer or no file, only an empty mesh counts as written.
    if (!records || !file)
        return count == 0;
    LcUncachedAppender out(file);
    for (uint32_t first = 0; first < count; first += kRecords)
    {
        const uint32_t n = std::min(kRecords, count - first);
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t t = first + i;
            LcCacheTriangle& r = records[i];
            r = LcCacheTriangle{};
            // Undoes the corner reversal of a mesh that is not y-up: stored corners 7, 8, 9 are
            // written as 9, 8, 7, the order of the source file.
            for (int k = 0; k < 3; ++k)
                r.vertices[k] = triangles[t].cornerVertices[yUp ? k : 2 - k];
            // With a single group, a triangle's number in the group and in the mesh are the same,
            // and the zeroed record already names group 0.
            r.inGroupIndex = r.inMeshIndex = t;
        }
        if (!out.append(records.get(), sizeof(LcCacheTriangle) * n))
            return false;
    }
    return out.finish();
}
