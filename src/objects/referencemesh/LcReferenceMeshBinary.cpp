/*
 * Stores a reference mesh as one binary file and loads it back. The layout is a header of eight
 * 32-bit values, one block per group, then vertex positions, normals, optional mask, colours and
 * texture coordinates, packed triangle records and triangle normals; writer and reader depend on
 * the same order, so a change to one needs the same change in the other. Loading has two stages:
 * readBinary checks the header and walks the groups through the stream, then readBlocks fetches
 * the large arrays by file offset from several threads and checks the indices. Both stages share
 * the open file and the half-filled mesh, and a failure in either closes the file and clears the
 * mesh.
 */
#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcFileBytes.h"
#include "common/LcParallel.h"
#include "common/LcRecordBlocks.h"

#include <QSet>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

// The 37-byte triangle record of the file: the group byte first.
constexpr size_t kTriangleRecord = 37;

// Copies field by field rather than the whole struct, so padding in memory does not reach the
// file. The offsets are 0 for the group, then 1, 13 and 25 for three blocks of 12 bytes, which
// ends at 37. They are unaligned, hence memcpy. Numbers keep the byte order of the machine.
void packTriangle(const LcReferenceMeshTriangle& t, uint8_t* out)
{
    out[0] = t.group;
    std::memcpy(out + 1, t.cornerVertices, 12);
    std::memcpy(out + 13, t.cornerNormals, 12);
    std::memcpy(out + 25, t.cornerTexCoords, 12);
}

// The inverse of packTriangle, with the same offsets. It takes the values as they come; readBlocks
// checks them against the counts right after the call.
void unpackTriangle(const uint8_t* in, LcReferenceMeshTriangle& t)
{
    t.group = in[0];
    std::memcpy(t.cornerVertices, in + 1, 12);
    std::memcpy(t.cornerNormals, in + 13, 12);
    std::memcpy(t.cornerTexCoords, in + 25, 12);
}

// Gives one byte per UTF-16 unit, so the length written in front of the name equals name.size(). A
// unit of 256 or more becomes 0, where the reader ends the name: "A", a euro sign and "B" are
// stored as three bytes and read back as "A".
QByteArray latin1Name(const QString& name)
{
    QByteArray bytes(name.size(), '\0');
    for (int i = 0; i < name.size(); ++i)
    {
        const ushort unit = name.at(i).unicode();
        bytes[i] = char(unit < 256 ? unit : 0);
    }
    return bytes;
}

} // namespace

// Derives what is missing first, then writes the blocks in file order, since the header needs the
// final counts. Returns true only when the commit succeeded. Exits taken after the file is open
// and before the commit discard the output.
bool LcReferenceMeshData::writeBinary(const QString& path, bool showProgress)
{
    LcAtomicFileWriter out;
    if (!out.open(path))
    {
        logLine(lcLogText("Error:", "Couldn't open file for writing binary mesh:", path));
        return false;
    }
    // The callback is optional, so it is tested before each call. Each exit below sets the
    // suppression back to false; a new early return has to do so as well.
    if (log.setProgressSuppressed)
        log.setProgressSuppressed(!showProgress);
    // The flag is worked out from the bytes, so a mask that is zero throughout counts as no mask:
    // the header says 0 and the block is left out. This also updates the member.
    hasMask = mask && std::any_of(mask.get(), mask.get() + vertexCount,
                                  [](uint8_t m) { return m != 0; });
    logLine(lcLogText("Saving binary mesh to", path));
    restartTaskTimer();
    const QString text = "Saving binary mesh...";
    progress(text, 1);

    const uint32_t V = vertexCount, T = triangleCount;
    const uint32_t U = hasTexCoords && texCoords ? texCoordCount : 0;
    // The file must read back: every corner names a stored normal and the
    // triangle normals are computed. Straight after a reader neither holds
    // (the normals step has not run yet), so the writer derives both the way
    // that step would, into arrays of its own; the mesh stays as it is.
    std::unique_ptr<float[]> derivedTriangleNormals, derivedNormals;
    const float* faceNormals = triangleNormals.get();
    // An array that is still pending counts as missing, even though it is allocated. Without
    // triangles nothing is derived and the pointer may stay null, which the last write allows for.
    if (T && (!faceNormals || triangleNormalsPending))
    {
        derivedTriangleNormals = lcTryAllocate<float>(uint64_t(3) * T);
        if (!derivedTriangleNormals)
        {
            alertOutOfMemory();
            out.discard();
            if (log.setProgressSuppressed)
                log.setProgressSuppressed(false);
            endProgress();
            return false;
        }
        computeTriangleNormals(derivedTriangleNormals.get());
        faceNormals = derivedTriangleNormals.get();
    }
    // With no normals N is 0, so the first corner of any triangle fails n < N and the normals are
    // derived. The loop ends at the first triangle that is not covered.
    uint32_t N = normals ? normalCount : 0;
    bool normalsCovered = true;
    for (uint32_t t = 0; t < T && normalsCovered; ++t)
        for (uint32_t n : triangles[t].cornerNormals)
            normalsCovered = normalsCovered && n < N;
    const float* vertexNormals = normals.get();
    if (!normalsCovered)
    {
        derivedNormals = lcTryAllocate<float>(uint64_t(3) * V);
        if (!derivedNormals || !computeVertexNormals(faceNormals, derivedNormals.get()))
        {
            alertOutOfMemory();
            out.discard();
            if (log.setProgressSuppressed)
                log.setProgressSuppressed(false);
            endProgress();
            return false;
        }
        // Derived normals come one per vertex, so the count becomes V and a corner's normal index
        // is its vertex index. The triangle records below are patched to match.
        vertexNormals = derivedNormals.get();
        N = V;
    }
    // The colour block is exactly 3 * V bytes, so a colour array shorter than the vertex count is
    // left out rather than read past its end.
    const bool withColors = hasVertexColors && colors && colorCount >= V;
    logLine("Write header...");
    // Built only now because N may just have changed to V. The reader takes these by position:
    // version, vertices, normals, texture coordinates, triangles, colour flag, mask flag, groups.
    const uint32_t header[8] = {1, V, N, U, T, withColors ? 1u : 0u, hasMask ? 1u : 0u,
                                uint32_t(groups.size())};
    out.write(header, sizeof(header));
    logLine("Write groups...");
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const LcReferenceMeshGroup* group = groups[g];
        const uint32_t n = group->triangleCount;
        logLine(lcLogText(group->name, "(", uint64_t(n) * 4 / 1024, "KB )"));
        const QByteArray name = latin1Name(group->name);
        // Group 0 stands for the mesh's own colour, so it is taken from referenceColor();
        // readBinary passes it back through setReferenceColor.
        const QColor color = g == 0 ? referenceColor() : group->color;
        const uint32_t length = uint32_t(name.size());
        const int32_t rgb[3] = {color.red(), color.green(), color.blue()};
        out.write(&length, 4);
        out.write(name.constData(), name.size());
        out.write(&n, 4);
        out.write(rgb, sizeof(rgb));
        out.write(group->triangles.data(), size_t(std::min<size_t>(n, group->triangles.size())) * 4);
    }
    progress(text, 30);
    logLine(lcLogText("Write vertices (", V, uint64_t(12) * V / 1024, "KB )"));
    out.write(positions.get(), size_t(12) * V);
    logLine(lcLogText("Write vertex normals (", N, uint64_t(12) * N / 1024, "KB )"));
    out.write(vertexNormals, size_t(12) * N);
    if (hasMask)
    {
        logLine(lcLogText("Write mask (", uint64_t(V) / 1024, "KB )"));
        out.write(mask.get(), V);
    }
    if (withColors)
    {
        logLine(lcLogText("Write vertex colors (", colorCount, uint64_t(3) * V / 1024, "KB )"));
        out.write(colors.get(), size_t(3) * V);
    }
    progress(text, 60);
    if (U)
    {
        logLine(lcLogText("Write texture coordinates (", uint64_t(8) * U / 1024, "KB )"));
        out.write(texCoords.get(), size_t(8) * U);
    }
    progress(text, 80);
    logLine(lcLogText("Write triangles (", uint64_t(40) * T / 1024, "KB )"));
    {
        // Records are packed into a buffer of 4096 and written together, instead of one write per
        // triangle. 10000 triangles go out as 4096, 4096 and 1808.
        std::vector<uint8_t> block(kTriangleRecord * 4096);
        for (uint32_t t = 0; t < T;)
        {
            const uint32_t n = std::min<uint32_t>(4096, T - t);
            for (uint32_t i = 0; i < n; ++i)
            {
                uint8_t* record = block.data() + kTriangleRecord * i;
                packTriangle(triangles[t + i], record);
                // Overwrites the three normal indices at byte 13 with the vertex indices, because
                // the normals written above are the derived ones, one per vertex. Only the record
                // changes, not the triangle in memory.
                if (derivedNormals)
                    std::memcpy(record + 13, triangles[t + i].cornerVertices, 12);
            }
            out.write(block.data(), kTriangleRecord * n);
            t += n;
        }
    }
    logLine(lcLogText("Write triangle normals (", uint64_t(12) * T / 1024, "KB )"));
    if (T)
        out.write(faceNormals, size_t(12) * T);
    progress(text, 100);
    endProgress();
    const bool written = out.commit();
    if (log.setProgressSuppressed)
        log.setProgressSuppressed(false);
    if (!written)
        logLine(lcLogText("Error:", "Couldn't write binary mesh:", path));
    logTaskTime();
    return written;
}

// Returns false without touching the mesh when the file cannot be opened; later failures clear it.
// The counts in the file are compared with the bytes left before they size an allocation.
bool LcReferenceMeshData::readBinary()
{
    uint64_t fileSize = 0;
    FILE* file = lcOpenRegularFile(filePath, &fileSize);
    if (!file)
    {
        logLine(lcLogText("Warning:", "Couldn't read ", filePath));
        return false;
    }
    restartTaskTimer();
    setBusyCursor();
    if (log.setProgressSuppressed)
        log.setProgressSuppressed(false);
    logLine(lcLogText("Read ", filePath));
    progress("Reading reference mesh...", 1);
    logLine("Read header");
    // A bad file leaves nothing half-made: the pipeline sees a cleared mesh.
    auto fail = [&](const QString& message) {
        if (!message.isEmpty())
            logLine(message);
        noteReadProblem(message);
        std::fclose(file);
        clear();
        return false;
    };
    // In header order: the first text goes into the error message, the second into the log.
    static const char* const fields[8][2] = {
        {"version", "Version:"},
        {"numVertices", "Vertices:"},
        {"numVertexNormals", "Vertex normals:"},
        {"numTexCoords", "Texture coordinates:"},
        {"numTriangles", "Triangles:"},
        {"hasVertexColors", "hasVertexColors"},
        {"hasMask", "hasMask:"},
        {"numGroups", "Groups:"}};
    uint32_t header[8];
    for (int i = 0; i < 8; ++i)
    {
        if (!lcReadValue(file, header[i]))
            return fail(lcLogText("Warning:",
                                  QString("Couldn't read data from file! (%1)").arg(fields[i][0])));
        logLine(lcLogText(fields[i][1], header[i]));
        // Checked as soon as it is read, before the other seven values are given a meaning that
        // belongs to version 1.
        if (i == 0 && header[0] != 1)
            return fail(lcLogText("Warning:", "Invalid file version:", header[0], "instead of", 1));
    }
    const uint32_t V = header[1], N = header[2], U = header[3], T = header[4], G = header[7];
    const bool withColors = header[5] == 1, withMask = header[6] == 1;
    // A triangle stores its group in one byte, so indices 0 to 255 are all it can name.
    if (G > 256)
        return fail(lcLogText("Warning:", "Too many groups:", G));
    // Every block below must fit into what is left of the file; checked
    // before anything is allocated, in 64-bit arithmetic.
    const uint64_t blocks = uint64_t(12) * V + uint64_t(12) * N + (withMask ? uint64_t(V) : 0) +
                            (withColors ? uint64_t(3) * V : 0) + uint64_t(8) * U +
                            uint64_t(49) * T;
    // The 49 bytes per triangle are the 37-byte record plus 12 for its normal. With V = 4, N = 4,
    // T = 2 and nothing optional, 48 + 48 + 98 = 194 bytes must remain. Group blocks are not in
    // this sum; the loop below checks them one at a time.
    if (blocks > lcBytesLeft(file, fileSize))
        return fail(lcLogText("Warning:", "Couldn't read data from file! (truncated)"));
    // Set before readBlocks runs, which decides by the mask and colour flags whether those blocks
    // are in the file.
    hasTexCoords = U != 0;
    hasVertexColors = withColors;
    hasMask = withMask;

    QSet<QString> names;
    uint64_t groupTriangles = 0;
    // Each group's list and where it starts in the file.
    std::vector<std::pair<LcReferenceMeshGroup*, uint64_t>> lists;
    for (uint32_t i = 0; i < G; ++i)
    {
        logLine(lcLogText(i, "/", int64_t(G) - 1));
        uint32_t length = 0;
        if (!lcReadValue(file, length) || length > lcBytesLeft(file, fileSize))
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group name)"));
        QByteArray bytes(int(length), '\0');
        if (std::fread(bytes.data(), 1, length, file) != length)
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group name)"));
        // A name ends at its first 0 byte (a character outside Latin-1).
        const int end = bytes.indexOf('\0');
        const QString name = QString::fromLatin1(bytes.constData(), end < 0 ? bytes.size() : end);
        uint32_t n = 0;
        if (!lcReadValue(file, n))
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group", name,
                                  " numTriangles)"));
        logLine(lcLogText("Group", name, "with", n, "triangles."));
        // Groups are looked up by name below, so a repeated name would put two lists into one
        // group and shift the indices that the triangles' group bytes refer to.
        if (names.contains(name))
            return fail(lcLogText("Warning:", "Duplicate group name:", name));
        names.insert(name);
        groupTriangles += n;
        // The sum is 64-bit, so large counts cannot wrap around and slip under T. The 12 bytes are
        // the colour: a group of 1000 triangles needs 4012 bytes still in the file.
        if (groupTriangles > T || uint64_t(12) + uint64_t(4) * n > lcBytesLeft(file, fileSize))
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group", name,
                                  " numTriangles)"));
        LcReferenceMeshGroup& group = findOrAddGroup(name);
        int32_t rgb[3];
        if (std::fread(rgb, 4, 3, file) != 3)
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group color)"));
        group.triangleCount = n;
        try
        {
            // The pages come in from every thread before the fill.
            group.triangles.clear();
            group.triangles.reserve(n);
            lcAdviseLargePages(group.triangles.data(), size_t(n) * 4);
            lcTouchPages(group.triangles.data(), size_t(n) * 4);
            // Gives the vector its size within the reserved capacity, so the pages brought in
            // above are the ones used. The parallel read later writes straight into data() and
            // needs all n elements to exist.
            group.triangles.assign(n, 0);
        }
        catch (const std::bad_alloc&)
        {
            alertOutOfMemory();
            return fail("FAILED");
        }
        group.color = QColor(std::clamp(rgb[0], 0, 255), std::clamp(rgb[1], 0, 255),
                             std::clamp(rgb[2], 0, 255));
        if (i == 0)
            setReferenceColor(group.color);
        // The list is read with the other large blocks below.
        const off_t at = ::ftello(file);
        // The offset is noted before the list is skipped. Seeking past the end of a file succeeds
        // too, so it is the size check above, not this call, that shows the list is there.
        if (at < 0 || (n && ::fseeko(file, off_t(4) * n, SEEK_CUR) != 0))
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group", name,
                                  " triangles)"));
        lists.push_back({&group, uint64_t(at)});
    }
    // The loop only kept the sum from exceeding T; here it must be equal. The partition check in
    // readBlocks builds on this.
    if (groupTriangles != T)
        return fail(lcLogText("Warning:", "The groups don't hold every triangle"));
    // The same sum as before, but the stream now stands behind the groups. The first check still
    // counted the group bytes as available; this one compares only what is left for the blocks.
    if (blocks > lcBytesLeft(file, fileSize))
        return fail(lcLogText("Warning:", "Couldn't read data from file! (truncated)"));

    // Every large block is read from all threads at once.
    const int fd = ::fileno(file);
    for (const auto& list : lists)
        if (!lcParallelReadAt(fd, list.first->triangles.data(), size_t(list.first->triangleCount) * 4,
                              list.second))
            return fail(lcLogText("Warning:", "Couldn't read data from file! (group", list.first->name,
                                  " triangles)"));
    const off_t at = ::ftello(file);
    if (at < 0)
        return fail(lcLogText("Warning:", "Couldn't read data from file! (vertices)"));
    // Hands over the open file: readBlocks closes it, so it must not be used here afterwards.
    return readBlocks(fd, uint64_t(at), file, V, N, U, T, G);
}

// Reads the blocks in file order from the offset onwards. Expects the sizes to have been checked
// against the file and each group to hold its list already. Takes over the file and closes it on
// every return; when it returns false the mesh is cleared.
bool LcReferenceMeshData::readBlocks(int fd, uint64_t offset, FILE* file, uint32_t V, uint32_t N,
                                     uint32_t U, uint32_t T, uint32_t G)
{
    auto clock = std::chrono::steady_clock::now();
    auto fail = [&](const QString& message) {
        if (!message.isEmpty())
            logLine(message);
        noteReadProblem(message);
        std::fclose(file);
        clear();
        return false;
    };
    auto unread = [&](const char* what) {
        return fail(lcLogText("Warning:", QString("Couldn't read data from file! (%1)").arg(what)));
    };
    // The next `bytes` bytes of the file into `to`.
    auto readNext = [&](void* to, uint64_t bytes) {
        const bool read = lcParallelReadAt(fd, to, size_t(bytes), offset);
        // Moves on even when the read failed, which does no harm because each failed read ends the
        // load.
        offset += bytes;
        return read;
    };
    // 0 when out of memory, -1 when the read failed.
    auto take = [&](auto& array, uint64_t count) {
        using Element = typename std::remove_reference_t<decltype(array)>::element_type;
        array = lcTryAllocate<Element>(count);
        // A null array is an error only when elements were asked for; an empty block passes as
        // read.
        if (!array && count)
            return 0;
        return readNext(array.get(), count * sizeof(Element)) ? 1 : -1;
    };
    // The counts are set before allocateMask, which is given no size.
    vertexCount = V;
    normalCount = N;
    int taken = take(positions, uint64_t(3) * V);
    if (taken < 0)
        return unread("vertices");
    // An allocation that failed (0) skips this step and falls through to the shared out-of-memory
    // branch below, while a failed read (-1) returns at once.
    if (taken > 0)
        taken = take(normals, uint64_t(3) * N);
    if (taken < 0)
        return unread("vertex normals");
    // The mask is allocated even when the file has none; the flag only decides whether its bytes
    // are read from the file.
    if (taken == 0 || !allocateMask())
    {
        alertOutOfMemory();
        return fail("FAILED");
    }
    if (hasMask && !readNext(mask.get(), V))
        return unread("mask");
    if (hasVertexColors)
    {
        colorCount = V;
        taken = take(colors, uint64_t(3) * V);
        if (taken < 0)
            return unread("vertex colors");
        if (taken == 0)
        {
            alertOutOfMemory();
            return fail("FAILED");
        }
    }
    if (U)
    {
        texCoordCount = U;
        taken = take(texCoords, uint64_t(2) * U);
        if (taken < 0)
            return unread("texture coordinates");
        if (taken == 0)
        {
            alertOutOfMemory();
            return fail("FAILED");
        }
    }
    const double vertexSeconds = lcLapSeconds(clock);
    // Each one unpacked in full below, from all threads.
    triangles = lcAllocateUnsetTriangles(T, true);
    if (!triangles && T)
    {
        alertOutOfMemory();
        return fail("FAILED");
    }
    triangleCount = T;
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    // Holds the lowest invalid triangle index found by any thread, so the message does not depend
    // on timing. The start value cannot be a real index, as a 32-bit count ends one below it.
    std::atomic<uint32_t> firstInvalid{kNone};
    auto noteInvalid = [&](uint32_t t) {
        uint32_t seen = firstInvalid.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, and the loop gives up once a lower index is stored. If
        // 900 is noted first and 40 next, 40 stays, and a later 500 changes nothing.
        while (t < seen && !firstInvalid.compare_exchange_weak(seen, t))
        {
        }
    };
    // Blocks of records, each read into its thread's buffer and unpacked
    // while the bytes are still in that core's cache.
    const bool triangleRead = lcReadRecordBlocks(
        fd, offset, kTriangleRecord, T, 2048, [&](uint64_t first, size_t n, const char* records) {
            for (size_t i = 0; i != n; ++i)
            {
                // Each record has its own triangle index, so the threads write to separate
                // elements and need no lock.
                const uint32_t t = uint32_t(first + i);
                LcReferenceMeshTriangle& tri = triangles[t];
                unpackTriangle(reinterpret_cast<const uint8_t*>(records) + kTriangleRecord * i, tri);
                // The corner loop stops at the first bad index. Corners after it may keep
                // unchecked values, which does not matter because one invalid triangle makes the
                // whole load fail.
                bool valid = tri.group < G;
                for (int k = 0; k < 3 && valid; ++k)
                {
                    valid = tri.cornerVertices[k] < V && tri.cornerNormals[k] < N;
                    // Without texture coordinates the indices are unused.
                    if (U)
                        valid = valid && tri.cornerTexCoords[k] < U;
                    else
                        tri.cornerTexCoords[k] = 0;
                }
                if (!valid)
                    noteInvalid(t);
            }
            // A bad index is not reported here but through firstInvalid, so that a false result
            // stands for a failed read alone.
            return true;
        });
    if (!triangleRead)
        return unread("triangles");
    if (firstInvalid.load() != kNone)
        return fail(lcLogText("Warning:", "Invalid index in triangle", firstInvalid.load()));
    // The records did not go through readNext, so the offset is moved past them by hand; the
    // triangle normals start here.
    offset += kTriangleRecord * uint64_t(T);
    const double triangleSeconds = lcLapSeconds(clock);
    // Group lists and group bytes must describe one partition: each list
    // entry names a triangle of that group, and no triangle twice. One bit
    // per triangle marks those seen (a byte each would be eight times the
    // fresh memory to bring in). A run of entries in one word of bits is
    // marked with one atomic operation. With a single group every triangle
    // is in it (its group byte was checked above), so its list alone is
    // checked, without a pass over the triangles.
    {
        // Rounded up to whole words: 100 triangles need 2 words, 64 need 1.
        const size_t words = (size_t(T) + 63) / 64;
        std::unique_ptr<std::atomic<uint64_t>[]> seen(new (std::nothrow) std::atomic<uint64_t>[words]);
        if (!seen && T)
        {
            alertOutOfMemory();
            return fail("FAILED");
        }
        // The marks are only ever added with fetch_or, so the bits must be zero before the first
        // list is checked.
        lcparallel::forEach(words, [&](size_t w) { seen[w].store(0, std::memory_order_relaxed); });
        // The list lengths add up to T, as readBinary checked. If each entry is below T and none
        // occurs twice, T different entries out of T triangles mean that none is missing, so no
        // separate search for gaps is needed.
        for (uint32_t g = 0; g < G; ++g)
        {
            const std::vector<uint32_t>& list = groups[g]->triangles;
            std::atomic<bool> bad{false};
            const bool oneGroup = G == 1;
            tbb::parallel_for(tbb::blocked_range<size_t>(0, list.size(), 4096),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  bool wrong = false;
                                  // SIZE_MAX means that no word has been collected yet, so the
                                  // first flush does nothing.
                                  size_t word = SIZE_MAX;
                                  uint64_t bits = 0;
                                  auto flush = [&] {
                                      // fetch_or returns the word as it was before, so a common
                                      // bit means that another run or an earlier group already had
                                      // that triangle. Relaxed order is enough, since changes to
                                      // one atomic word happen one after the other.
                                      if (word != SIZE_MAX &&
                                          (seen[word].fetch_or(bits, std::memory_order_relaxed) & bits))
                                          wrong = true;
                                  };
                                  for (size_t i = r.begin(); i != r.end() && !wrong; ++i)
                                  {
                                      const uint32_t t = list[i];
                                      if (t >= T || (!oneGroup && triangles[t].group != g))
                                      {
                                          wrong = true;
                                          break;
                                      }
                                      const uint64_t bit = uint64_t(1) << (t % 64);
                                      // Entries 3, 5 and 70 show the runs: 3 and 5 gather in word
                                      // 0, then 70 flushes them and starts word 1 with bit 6. An
                                      // unsorted list flushes more often but gives the same
                                      // answer.
                                      if (t / 64 != word)
                                      {
                                          flush();
                                          word = t / 64;
                                          bits = 0;
                                      }
                                      // A repeat inside one run has to be caught here, because the
                                      // combined bits handed to flush would show the triangle only
                                      // once.
                                      if (bits & bit)
                                          wrong = true;
                                      bits |= bit;
                                  }
                                  // The last run has no change of word after it, so it is flushed
                                  // here, before wrong is looked at.
                                  flush();
                                  if (wrong)
                                      bad.store(true, std::memory_order_relaxed);
                              });
            // parallel_for returns after all its ranges are done, so the flag is final. Checking
            // after each group lets the message name the group.
            if (bad.load())
                return fail(lcLogText("Warning:", "Invalid triangle list of group",
                                      groups[g]->name));
        }
    }
    const double groupSeconds = lcLapSeconds(clock);
    logLine("Alloc triangle normals...");
    triangleNormals = lcTryAllocate<float>(uint64_t(3) * T);
    if (!triangleNormals && T)
    {
        alertOutOfMemory();
        logLine("FAILED");
        clear();
        restoreCursor();
        endProgress();
        logTaskTime();
        std::fclose(file);
        return false;
    }
    logLine("Read triangle normals...");
    if (!readNext(triangleNormals.get(), uint64_t(12) * T))
        return unread("triangle normals");
    std::fclose(file);
    // The normals came from the file, so they count as computed, and writeBinary can use them
    // without deriving its own.
    triangleNormalsPending = false;
    logLine(QStringLiteral("Read time split: vertex blocks %1, triangles %2, group check %3, "
                           "triangle normals %4 seconds")
                .arg(vertexSeconds, 0, 'f', 3)
                .arg(triangleSeconds, 0, 'f', 3)
                .arg(groupSeconds, 0, 'f', 3)
                .arg(lcLapSeconds(clock), 0, 'f', 3));
    logLine(logCounts());
    logTaskTime();
    return true;
}
