/*
 * Carries an imported mesh through four temporary cache files into the arrays of
 * LcReferenceMeshData. writeCacheFiles opens the files, the append and write methods fill them
 * through fixed-size buffers, closeCacheFiles renames them into place, and readCacheFiles
 * allocates the arrays and fills them, either from parser lists still in memory or from the files.
 * The counts and groups must be final before reading, because they size the arrays and bound each
 * index. Buffered entries have to be flushed before closing, which does not do it. A failed write
 * doesn't stop the import: it stays in cacheWriteFailed until the next writeCacheFiles. Files
 * handed to the background thread belong to it until it is joined.
 */
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"
#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcMeshFiles.h"
#include "common/LcParallel.h"

#include "spatial/LcBVH.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The position in this table is also the slot in cacheFiles, cacheWritePaths and the message
// tables. The append and write methods use the slot numbers as literals, so a new order here needs
// the same change there.
const char* const kCacheSuffixes[4] = {"_positions", "_texCoords", "_colors", "_triangles"};
// Stands for an unfilled slot in a group's list and for "no invalid triangle seen". No triangle
// can have this index: with a 32-bit count the highest index is one below it.
constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();
// Blocks from this size on are read through mappings. (They are written
// with plain writes: filling a shared mapping of a new file costs a page
// fault and a file-system call per page, several times the write.)
constexpr size_t kMappedReadBytes = size_t(4) << 20;

// Reads `bytes` bytes at the file's position into `to`: large ones mapped and
// copied by every thread, smaller ones (or where the file cannot be mapped)
// with one read. The number of bytes read, as fread gives it.
size_t readBlock(void* to, size_t bytes, FILE* file)
{
    // The limit is 4194304 bytes. Positions take 12 bytes per vertex, so they are mapped from
    // 349526 vertices on.
    if (bytes >= kMappedReadBytes)
    {
        // The mapping starts at the stream's position but does not move it. The seek after the
        // copy does, so that the next read continues behind this block just as it would after
        // fread. If the seek fails, the plain read below fetches the same bytes again.
        LcMappedRange mapped(file, bytes);
        if (mapped.data() && mapped.available() >= bytes)
        {
            lcParallelCopy(to, mapped.data(), bytes);
            if (::fseeko(file, off_t(bytes), SEEK_CUR) == 0)
                return bytes;
        }
    }
    return std::fread(to, 1, bytes, file);
}

// Writes the buffered entries and empties the buffer in either case: fill is reset before the
// write, so the append that called this has room even after a failure. An empty buffer succeeds
// without a file, while entries without a file count as a failure.
template <typename Entry>
bool flushBuffer(LcImportBuffer<Entry>& buffer, FILE* file)
{
    const uint32_t count = buffer.fill;
    buffer.fill = 0;
    if (count == 0)
        return true;
    return file && std::fwrite(buffer.entries.get(), sizeof(Entry), count, file) == count;
}

// Allocates the buffer on first use and keeps it for later imports. The append methods index
// entries without a check, so writeCacheFiles has to run before them. A failed allocation throws,
// and writeCacheFiles catches it.
template <typename Entry>
void ensureBuffer(LcImportBuffer<Entry>& buffer)
{
    if (!buffer.entries)
        buffer.entries.reset(new Entry[LcImportBuffer<Entry>::capacity]);
}

} // namespace

// Maps up to `bytes` bytes of the file, read-only, from its current position. Each obstacle leads
// to an early return without a mapping. availableBytes is set before mapping is tried, which lets
// readTriangleCache tell a file that is too short from one that merely can't be mapped.
LcMappedRange::LcMappedRange(FILE* file, uint64_t bytes)
{
    if (!file || bytes == 0)
        return;
    struct stat st;
    const off_t position = ::ftello(file);
    // A stream without a position, such as a pipe, is turned away here. So is a position behind
    // the end of the file, for which the subtraction below would wrap to a huge unsigned value.
    if (position < 0 || ::fstat(::fileno(file), &st) != 0 || st.st_size < position)
        return;
    availableBytes = uint64_t(st.st_size - position);
    const uint64_t wanted = std::min<uint64_t>(bytes, availableBytes);
    // mmap takes only offsets that are multiples of the page size, so the mapping begins at the
    // page holding the position and start skips the surplus. With pages of 4096 bytes and position
    // 5000, base is 4096, the size is 904 plus the wanted bytes, and start lies 904 bytes into the
    // mapping. With no known page size the mapping begins at offset 0.
    const long page = ::sysconf(_SC_PAGESIZE);
    const off_t base = page > 0 ? position - position % page : 0;
    const uint64_t size = uint64_t(position - base) + wanted;
    // mmap refuses a length of zero, and where size_t has 32 bits a larger size would be cut off
    // by the cast below.
    if (wanted == 0 || size > SIZE_MAX)
        return;
    // Not populated here: that would map every page from this one thread,
    // while the readers' parallel loops fault their own pages in.
    void* map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, ::fileno(file), base);
    if (map == MAP_FAILED)
        return;
    mapping = map;
    mappingSize = size_t(size);
    start = static_cast<const uint8_t*>(map) + (position - base);
}

// Unmaps with the page-aligned address and full size, not with start. Pointers into the range end
// with this object, so a copy or parallel loop using them must finish first.
LcMappedRange::~LcMappedRange()
{
    if (mapping)
        ::munmap(mapping, mappingSize);
}

// Turns backslashes into slashes first, so that Windows paths split correctly on other systems
// too. "C:\Scans\Head.OBJ" gives "obj". The dot is looked for in the file name alone, so
// "v1.2/mesh" gives an empty string, as does a name ending in a dot.
QString lcLowerSuffix(const QString& path)
{
    const QString fileName = QFileInfo(QString(path).replace('\\', '/')).fileName();
    const int dot = fileName.lastIndexOf('.');
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// --- log helpers ---------------------------------------------------------

void LcReferenceMeshData::progress(const QString& text, int percent) const
{
    // The log callbacks are optional. Without one the call does nothing, so loading code can
    // report progress without knowing whether anyone listens.
    if (log.progress)
        log.progress(text, percent);
}

void LcReferenceMeshData::endProgress() const
{
    if (log.endProgress)
        log.endProgress();
}

// A cancel that arrives during a read is also kept in readCancelled. It is only set here and not
// cleared, so a later call returning false does not undo it.
bool LcReferenceMeshData::takeCancelRequest() const
{
    const bool cancelled = log.takeCancelRequest && log.takeCancelRequest();
    if (cancelled && reading)
        readCancelled = true;
    return cancelled;
}

// During a read the text is stored instead of shown, and the first one wins. That keeps the cause:
// when memory runs out in readCacheFiles, alertOutOfMemory has filled readProblem before failLoad
// offers its general message, which is then dropped.
void LcReferenceMeshData::alert(const QString& text) const
{
    if (reading)
    {
        if (readProblem.isEmpty())
            readProblem = text;
        return;
    }
    if (log.alert)
        log.alert(text);
}

// Keeps a log line as the reason for a failed read, without its tag: " Warning: Invalid index"
// becomes "Invalid index". A bare "FAILED" says nothing about the cause, so it must not take the
// place of a more useful line that follows. As in alert, the first reason stays.
void LcReferenceMeshData::noteReadProblem(const QString& logText) const
{
    QString reason = logText.trimmed();
    for (const QString& tag : {QStringLiteral("Warning:"), QStringLiteral("Error:")})
        if (reason.startsWith(tag))
            reason = reason.mid(tag.size()).trimmed();
    if (!reading || reason.isEmpty() || reason == QLatin1String("FAILED") || !readProblem.isEmpty())
        return;
    readProblem = reason;
}

// Logs the shortage in either case. During a read it then follows alert's rule, storing the text
// only if no earlier reason is there; otherwise the callback is called.
void LcReferenceMeshData::alertOutOfMemory() const
{
    logLine("Couldn't allocate enough memory!");
    if (reading)
    {
        if (readProblem.isEmpty())
            readProblem = "Couldn't allocate enough memory!";
        return;
    }
    if (log.alertOutOfMemory)
        log.alertOutOfMemory();
}

void LcReferenceMeshData::setBusyCursor() const
{
    if (log.setBusyCursor)
        log.setBusyCursor();
}

void LcReferenceMeshData::restoreCursor() const
{
    if (log.restoreCursor)
        log.restoreCursor();
}

QColor LcReferenceMeshData::referenceColor() const
{
    // Without groups there is no colour to take, so white is the fallback.
    return groups.empty() ? QColor(255, 255, 255) : groups[0]->color;
}

// --- groups, mask, load state -------------------------------------------

LcReferenceMeshGroup& LcReferenceMeshData::findOrAddGroup(const QString& groupName)
{
    // A group's index is stored in one byte, 0 to 255, so a 257th group could not be numbered.
    // From 256 groups on, the first one is handed out instead.
    if (groups.size() >= 256)
    {
        logLine("Warning: Maximum number of groups reached! Using group World!");
        return *groups[0];
    }
    // The search compares initialName, the name given at creation, so a later change of name does
    // not make an import add the group a second time.
    for (LcReferenceMeshGroup* group : groups)
        if (group->initialName == groupName)
            return *group;
    logLine(lcLogText("Adding group", groupName));
    // The list holds pointers, so the returned reference stays valid when later groups make the
    // list grow.
    auto* group = new LcReferenceMeshGroup;
    group->initialName = group->name = groupName;
    group->index = uint8_t(groups.size());
    // A random hue at full saturation and value gives a strong colour. defaultColor keeps a copy,
    // so the first colour is still known after color changes.
    group->color = QColor::fromHsv(int(QRandomGenerator::global()->bounded(360)), 255, 255);
    group->defaultColor = group->color;
    groups.push_back(group);
    logLine("Done");
    return *group;
}

// Allocates one zeroed byte per vertex, so vertexCount must be set before. It returns false
// without a message; readCacheFiles reports the shortage.
bool LcReferenceMeshData::allocateMask()
{
    mask = lcTryAllocate<uint8_t>(vertexCount);
    if (!mask)
        return false;
    lcParallelFill(mask.get(), 0, vertexCount);
    return true;
}

void LcReferenceMeshData::resetLoadState()
{
    // A background write still uses the open files, so it has to finish before the load state is
    // reset. closeCacheFiles waits for it.
    if (cacheWriteThread.joinable())
        closeCacheFiles();
    useVertexColors = true;
    // Setting fill to 0 discards entries not yet written but keeps the buffers' memory for the
    // next import.
    importBuffers.positions.fill = 0;
    importBuffers.normals.fill = 0;
    importBuffers.colors.fill = 0;
    importBuffers.texCoords.fill = 0;
    importBuffers.triangles.fill = 0;
    vertexCount = colorCount = normalCount = texCoordCount = triangleCount = 0;
    hasVertexColors = hasTexCoords = hasMask = showGroupColors = false;
    positions.reset();
    mask.reset();
    maskBackup.reset();
    colors.reset();
    normals.reset();
    triangleNormals.reset();
    triangleNormalsPending = false;
    texCoords.reset();
    triangles.reset();
    ancestors.reset();
    vertexUseCounts.reset();
    bvh.reset();
}

// --- cache files -----------------------------------------------------------

QString LcReferenceMeshData::cacheFilePath(const char* suffix) const
{
    // No separator is added between the parts, so cacheFolder has to end with one.
    return cacheFolder + cacheBaseName + QString::fromLatin1(suffix);
}

// Begins a new cache: clears what the last import left, opens four temporary files and makes sure
// the buffers exist. Before returning false it closes the files, restores the cursor and ends the
// progress display, so the caller need not.
bool LcReferenceMeshData::writeCacheFiles()
{
    static const char* const messages[4] = {
        "Warning: Couldn't write vertex positions cache file! (",
        "Couldn't write texture coordinates cache file! (",
        "Couldn't write vertex colors cache file! (", "Couldn't write triangles cache file! ("};
    // Closing comes before the flag is cleared, because a late write or rename failure of the
    // previous cache would otherwise count against this one. The parsed lists must go as well:
    // readCacheFiles prefers them to the files and would load the previous mesh.
    closeCacheFiles();
    cacheWriteFailed = false;
    parsedLists.reset();
    parsedPlan.reset();
    importBuffers.positions.fill = importBuffers.normals.fill = importBuffers.colors.fill = 0;
    importBuffers.texCoords.fill = importBuffers.triangles.fill = 0;
    for (int i = 0; i < 4; ++i)
    {
        const QString path = cacheFilePath(kCacheSuffixes[i]);
        // Never outside the program's own temporary folder (an empty folder
        // would write into the working directory).
        // Written under a name of this process's own and renamed over the
        // cache file when closed, so that a reader never sees a file that
        // another writer is still filling.
        const QString temporary =
            path + QStringLiteral(".%1.part").arg(qint64(::getpid()));
        // An empty folder leaves the slot null, which is then treated like a failed open. The "e"
        // in the mode sets close-on-exec, so that child processes don't inherit the handle.
        if (!cacheFolder.isEmpty())
            cacheFiles[i] = std::fopen(QFile::encodeName(temporary).constData(), "wbe");
        // A path is kept only for a file opened for writing. closeCacheFiles uses it to tell these
        // files, which it renames, from files opened for reading, which it merely closes.
        if (cacheFiles[i])
            cacheWritePaths[i] = temporary;
        if (!cacheFiles[i])
        {
            logLine(lcLogText(messages[i], path, ")"));
            closeCacheFiles();
            restoreCursor();
            endProgress();
            return false;
        }
    }
    try
    {
        // The normals buffer is left out, as none of the four cache files takes normals.
        ensureBuffer(importBuffers.positions);
        ensureBuffer(importBuffers.colors);
        ensureBuffer(importBuffers.texCoords);
        ensureBuffer(importBuffers.triangles);
    }
    catch (const std::bad_alloc&)
    {
        alertOutOfMemory();
        closeCacheFiles();
        restoreCursor();
        endProgress();
        return false;
    }
    return true;
}

namespace
{
// Waits for a read's background cache writes, if any, and keeps their
// failure as the read's own (also when they ran in place for want of a
// thread).
void joinCacheWrites(LcReferenceMeshData& data)
{
    // The flag is looked at only after the join, when the thread's last write to it is sure to be
    // visible. The thread has a flag of its own because the loading thread may set
    // cacheWriteFailed while the writes are running.
    if (data.cacheWriteThread.joinable())
        data.cacheWriteThread.join();
    if (data.backgroundWriteFailed)
        data.cacheWriteFailed = true;
    data.backgroundWriteFailed = false;
}
} // namespace

// Closes files opened for writing or reading, and moves the written ones to their final names.
// Slots and paths are cleared on the way, so a second call does nothing more. Entries still in the
// import buffers are not written here: flushImportBuffers must have run before.
void LcReferenceMeshData::closeCacheFiles()
{
    // The background writes own the files until they are done.
    joinCacheWrites(*this);
    for (int i = 0; i < 4; ++i)
    {
        if (cacheFiles[i])
        {
            std::fclose(cacheFiles[i]);
            cacheFiles[i] = nullptr;
        }
        if (!cacheWritePaths[i].isEmpty())
        {
            const QByteArray from = QFile::encodeName(cacheWritePaths[i]);
            const QByteArray to = QFile::encodeName(cacheFilePath(kCacheSuffixes[i]));
            // rename replaces an existing cache file in one step. If it fails, the temporary file
            // is deleted so that it doesn't stay behind, and the failure is kept for
            // finishCacheWrites to report.
            if (std::rename(from.constData(), to.constData()) != 0)
            {
                std::remove(from.constData());
                cacheWriteFailed = true;
            }
            cacheWritePaths[i].clear();
        }
    }
}

// Runs `write` on a thread of its own, with copies of the four handles. This object must outlive
// the thread, which sets a flag in it, and the handles must stay open until the join. The join at
// the start is also required by std::thread: assigning to one that is still joinable ends the
// program.
void LcReferenceMeshData::writeCacheInBackground(std::function<bool(FILE* const*)> write)
{
    joinCacheWrites(*this);
    const std::array<FILE*, 4> files{cacheFiles[0], cacheFiles[1], cacheFiles[2], cacheFiles[3]};
    auto run = [this, files, write] {
        // In the loop below the flush stands before `written` in the condition, so the remaining
        // files are still flushed after a failure. A null handle counts as a failed write.
        bool written = write(files.data());
        // Everything must have reached the files before they are closed
        // and renamed (a full disk shows here at the latest).
        for (FILE* file : files)
            written = file && std::fflush(file) == 0 && written;
        if (!written)
            backgroundWriteFailed = true;
    };
    try
    {
        cacheWriteThread = std::thread(run);
    }
    catch (const std::system_error&)
    {
        run(); // no thread to be had: written here and now
    }
}

// Only here is the outcome of the cache complete, since background and rename failures come to
// light in closeCacheFiles. A result taken earlier can still turn into a failure.
bool LcReferenceMeshData::finishCacheWrites()
{
    closeCacheFiles();
    if (cacheWriteFailed)
        logLine("Warning: Couldn't write the cache files");
    return !cacheWriteFailed;
}

// Stores the position as given; the swap of y and z for meshes that are not y-up happens when
// reading. A full buffer is written out before the new entry goes in, so the last entries stay in
// memory until flushImportBuffers or writeCacheBlock writes them.
void LcReferenceMeshData::appendPosition(float x, float y, float z)
{
    auto& b = importBuffers.positions;
    if (b.fill == b.capacity && !flushBuffer(b, cacheFiles[0]))
        cacheWriteFailed = true;
    b.entries[b.fill++] = {{x, y, z}};
}

// Entries are written as they lie in memory, and readCacheFiles reads them back as plain floats,
// two per texture coordinate. The entry type must therefore have no padding.
void LcReferenceMeshData::appendTexCoord(float u, float v)
{
    auto& b = importBuffers.texCoords;
    if (b.fill == b.capacity && !flushBuffer(b, cacheFiles[1]))
        cacheWriteFailed = true;
    b.entries[b.fill++] = {{u, v}};
}

// The read-back expects exactly three bytes per colour, so this entry type must be packed too.
void LcReferenceMeshData::appendColor(uint8_t r, uint8_t g, uint8_t b)
{
    auto& buffer = importBuffers.colors;
    if (buffer.fill == buffer.capacity && !flushBuffer(buffer, cacheFiles[2]))
        cacheWriteFailed = true;
    buffer.entries[buffer.fill++] = {{r, g, b}};
}

// With `flush` set, writes out the buffered records and ignores stagingTriangle; without it,
// appends a copy of stagingTriangle. The result speaks for the whole cache, not for this record:
// after one failure it stays false until writeCacheFiles starts anew.
bool LcReferenceMeshData::writeCacheTriangle(bool flush)
{
    auto& b = importBuffers.triangles;
    if (flush)
    {
        if (!flushBuffer(b, cacheFiles[3]))
            cacheWriteFailed = true;
        return !cacheWriteFailed;
    }
    if (b.fill == b.capacity && !flushBuffer(b, cacheFiles[3]))
        cacheWriteFailed = true;
    b.entries[b.fill++] = stagingTriangle;
    return !cacheWriteFailed;
}

// Writes finished records past the buffer. Buffered records go out first, because a record's place
// in the file becomes its triangle index on reading. A count of 0 just flushes.
bool LcReferenceMeshData::writeCacheTriangles(const LcCacheTriangle* records, size_t count)
{
    if (!flushBuffer(importBuffers.triangles, cacheFiles[3]) ||
        (count != 0 && (!cacheFiles[3] || std::fwrite(records, sizeof(LcCacheTriangle), count, cacheFiles[3]) != count)))
        cacheWriteFailed = true;
    return !cacheWriteFailed;
}

// Writes raw bytes to the positions (0), texture coordinates (1) or colours (2), after the entries
// appended earlier so that the order is kept. Other numbers count as a failure, the triangles' 3
// included, whose records go through writeCacheTriangles.
bool LcReferenceMeshData::writeCacheBlock(int file, const void* bytes, size_t size)
{
    bool flushed = true;
    if (file == 0)
        flushed = flushBuffer(importBuffers.positions, cacheFiles[0]);
    else if (file == 1)
        flushed = flushBuffer(importBuffers.texCoords, cacheFiles[1]);
    else if (file == 2)
        flushed = flushBuffer(importBuffers.colors, cacheFiles[2]);
    else
        flushed = false;
    if (!flushed)
        cacheWriteFailed = true;
    // The flag is tested first: an invalid file number has just set it, so cacheFiles is not
    // indexed with that number. It also keeps further blocks from being written after an earlier
    // failure.
    if (!cacheWriteFailed && size != 0 && (!cacheFiles[file] || std::fwrite(bytes, 1, size, cacheFiles[file]) != size))
        cacheWriteFailed = true;
    return !cacheWriteFailed;
}

// Each flush stands to the left of `&& good`, so the other buffers are still written after one
// fails. The final fflush passes the data on to the system, where a full disk can show up as an
// error.
bool LcReferenceMeshData::flushImportBuffers()
{
    bool good = flushBuffer(importBuffers.positions, cacheFiles[0]);
    good = flushBuffer(importBuffers.colors, cacheFiles[2]) && good;
    good = flushBuffer(importBuffers.texCoords, cacheFiles[1]) && good;
    good = flushBuffer(importBuffers.triangles, cacheFiles[3]) && good;
    importBuffers.normals.fill = 0;
    for (FILE* file : cacheFiles)
        if (file && std::fflush(file) != 0)
            good = false;
    if (!good)
        cacheWriteFailed = true;
    return !cacheWriteFailed;
}

// Splits a polygon into triangle records. With an empty `split` it makes a fan around the first
// corner: five corners give (0,1,2), (0,2,3) and (0,3,4). Otherwise `split` lists three corner
// positions per triangle, such as 0,1,3,1,2,3 for a quad. These are positions within the polygon,
// not mesh vertex indices, and must be below its corner count, which is not checked here.
void LcReferenceMeshData::triangulatePolygon(const std::vector<uint32_t>& vertices,
                                             const std::vector<uint32_t>& normalIndices,
                                             const std::vector<uint32_t>& texCoordIndices,
                                             uint32_t groupIndex, uint32_t& groupTriangleCount,
                                             uint32_t& meshTriangleCount,
                                             const std::vector<uint32_t>& split)
{
    const size_t n = vertices.size();
    // Points and lines yield no triangle and leave both counters alone.
    if (n < 3)
        return;
    // Normals and texture coordinates are used only if there is one index per corner. Otherwise
    // the indices are set to 0 and the flag is cleared, and the reader then skips the check of
    // those indices.
    const bool withNormals = normalIndices.size() == n;
    const bool withTexCoords = texCoordIndices.size() == n;
    const size_t triangles = split.empty() ? n - 2 : split.size() / 3;
    LcCacheTriangle& t = stagingTriangle;
    for (size_t i = 0; i < triangles; ++i)
    {
        size_t corners[3] = {0, i + 1, i + 2};
        if (!split.empty())
            for (int k = 0; k < 3; ++k)
                corners[k] = split[3 * i + size_t(k)];
        for (int k = 0; k < 3; ++k)
        {
            t.vertices[k] = vertices[corners[k]];
            t.normals[k] = withNormals ? normalIndices[corners[k]] : 0;
            t.texCoords[k] = withTexCoords ? texCoordIndices[corners[k]] : 0;
        }
        // The staging record still holds the previous triangle, so every field used is set again.
        // Counting up by reference across polygons numbers each group's triangles without gaps,
        // which the read-back needs to fill every slot of the group's list.
        t.group = groupIndex;
        t.inGroupIndex = groupTriangleCount++;
        t.inMeshIndex = meshTriangleCount++;
        t.hasNormals = withNormals ? 1 : 0;
        t.hasTexCoords = withTexCoords ? 1 : 0;
        writeCacheTriangle(false);
    }
}

// Adds a triangle to a mesh with a single group. The index within group 0 is taken from
// triangleCount, which is right only while all triangles belong to that group. Resetting the
// staging record first removes normals and texture coordinates left by an earlier polygon.
void LcReferenceMeshData::addCacheTriangle(uint32_t a, uint32_t b, uint32_t c)
{
    LcCacheTriangle& t = stagingTriangle;
    t = LcCacheTriangle{};
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = c;
    t.group = 0;
    t.inGroupIndex = triangleCount;
    t.inMeshIndex = triangleCount;
    ++triangleCount;
    writeCacheTriangle(false);
}

// Sizes each group's list to its triangleCount and fills it with kUnset. readTriangleCache depends
// on that value to recognise free slots, so the counts must be final here.
bool LcReferenceMeshData::allocateGroupTriangles()
{
    logLine("Alloc groups...");
    for (LcReferenceMeshGroup* group : groups)
    {
        logLine(lcLogText("Alloc group", group->name, group->triangleCount));
        try
        {
            // Written once on this thread: large pages spare a fault per
            // small page of a scan's list, and the pages come in from every
            // thread first (a page's first touch costs far more than the
            // fill's write).
            group->triangles.clear();
            // reserve obtains the memory without writing to it, so the large-page advice can be
            // given before the first touch. The assign below fits the reserved capacity and does
            // not move the list to other pages.
            group->triangles.reserve(group->triangleCount);
            const size_t bytes = size_t(group->triangleCount) * sizeof(uint32_t);
            lcAdviseLargePages(group->triangles.data(), bytes);
            lcTouchPages(group->triangles.data(), bytes);
            group->triangles.assign(group->triangleCount, kUnset);
        }
        catch (const std::bad_alloc&)
        {
            alertOutOfMemory();
            logLine("FAILED");
            return false;
        }
    }
    logLine("Done");
    return true;
}

// Reads triangleCount records from the open triangles cache file into
// triangles and the groups' lists, checking every index against the counts.
// The file is mapped and converted in parallel; a file that cannot be
// mapped is read in blocks instead.
bool LcReferenceMeshData::readTriangleCache(const char* failLine)
{
    FILE* file = cacheFiles[3];
    const uint32_t T = triangleCount;
    const uint64_t bytes = uint64_t(T) * sizeof(LcCacheTriangle);
    LcMappedRange mapped(file, bytes);
    std::unique_ptr<LcCacheTriangle[]> block;
    // No mapping but a known length means the file can still be read in blocks, provided it is
    // long enough. A length of 0 may also mean that it could not be found out, so this case goes
    // on and lets fread detect a short file.
    if (!mapped.data())
    {
        if (mapped.available() != 0 && mapped.available() < bytes)
        {
            logLine(failLine);
            return false;
        }
        block.reset(new (std::nothrow) LcCacheTriangle[4096]);
        if (!block)
        {
            alertOutOfMemory();
            return false;
        }
    }
    else if (mapped.available() < bytes)
    {
        logLine(failLine);
        return false;
    }
    const uint32_t normalLimit = normalCount;
    const uint32_t groupCount = uint32_t(groups.size());
    // Holds the lowest invalid record index found so far, shared by all threads.
    std::atomic<uint32_t> firstInvalid{kUnset};
    // Converts records [from, from + n) whose bytes start at source.
    auto convert = [&](const uint8_t* source, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t t = from + i;
            LcCacheTriangle r;
            // The record is copied out because source points to raw bytes that need not be aligned
            // for the struct.
            std::memcpy(&r, source + size_t(i) * sizeof(LcCacheTriangle), sizeof(r));
            const uint32_t groupIndex = std::min<uint32_t>(r.group, 255);
            bool valid = groupIndex < groupCount;
            if (valid)
            {
                std::vector<uint32_t>& list = groups[groupIndex]->triangles;
                // If two records both claim slot 5 of a group, the second finds it no longer
                // kUnset and is rejected. Relaxed order is enough, as nothing but the slot itself
                // is decided by the exchange, and the lists are read again only after the parallel
                // loop has ended.
                uint32_t expected = kUnset;
                // Each slot is taken once, whichever record comes first.
                valid = r.inGroupIndex < list.size() &&
                        __atomic_compare_exchange_n(&list[r.inGroupIndex], &expected, t, false,
                                                    __ATOMIC_RELAXED, __ATOMIC_RELAXED);
            }
            for (int k = 0; k < 3 && valid; ++k)
                valid = r.vertices[k] < vertexCount &&
                        (!r.hasNormals || r.normals[k] < normalLimit) &&
                        (!r.hasTexCoords || r.texCoords[k] < texCoordCount);
            if (!valid)
            {
                // Lowers firstInvalid to t unless a smaller index is already there. A failed
                // exchange reloads `seen`, so the loop ends once this thread has stored t or
                // another has stored something lower.
                uint32_t seen = firstInvalid.load(std::memory_order_relaxed);
                while (t < seen && !firstInvalid.compare_exchange_weak(seen, t))
                {
                }
                continue;
            }
            // Each t belongs to exactly one range, so threads never write the same triangle and no
            // lock is needed.
            lcTriangleFromRecord(r, yUp, triangles[t]);
        }
    };
    if (mapped.data())
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, T, 4096),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              convert(mapped.data() + size_t(r.begin()) * sizeof(LcCacheTriangle),
                                      r.begin(), r.end() - r.begin());
                          });
    else
        for (uint32_t t = 0; t < T && firstInvalid.load() == kUnset;)
        {
            // The last block takes what is left: 10000 records are read as 4096, 4096 and 1808.
            // Unlike the parallel loop, this one stops after the first block with an invalid
            // record.
            const uint32_t want = std::min<uint32_t>(4096, T - t);
            if (std::fread(block.get(), sizeof(LcCacheTriangle), want, file) != want)
            {
                logLine(failLine);
                return false;
            }
            convert(reinterpret_cast<const uint8_t*>(block.get()), t, want);
            t += want;
        }
    if (firstInvalid.load() != kUnset)
    {
        logLine(lcLogText("Warning:", "Invalid index in triangle", firstInvalid.load()));
        return false;
    }
    // Every group slot must have been filled exactly once.
    for (const LcReferenceMeshGroup* group : groups)
        if (std::find(group->triangles.begin(), group->triangles.end(), kUnset) !=
            group->triangles.end())
        {
            logLine(lcLogText("Warning:", "Missing triangle in group", group->name));
            return false;
        }
    return true;
}

// Reads back a mesh whose triangles all lie in one group, as addCacheTriangle writes them. Every
// group gets the full count, so with two groups half the slots would stay empty and the read would
// fail. The written file must have been closed before, since only then does it bear the name
// opened here. Without triangles no file is needed.
bool LcReferenceMeshData::readBackTriangles(const QString& readingLine)
{
    for (LcReferenceMeshGroup* group : groups)
        group->triangleCount = triangleCount;
    if (!allocateGroupTriangles())
        return false;
    if (triangleCount == 0)
        return true;
    const QString path = cacheFilePath("_triangles");
    cacheFiles[3] = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!cacheFiles[3])
    {
        logLine(lcLogText("Warning:", "Couldn't read triangles cache file! (", path, ")"));
        return false;
    }
    if (!allocateTriangleArrays())
        return false;
    logLine(readingLine);
    if (!readTriangleCache("FAILED"))
        return false;
    logLine("Done");
    closeCacheFiles();
    return true;
}

bool LcReferenceMeshData::allocateTriangleArrays(bool writtenInParallel)
{
    logLine("Alloc triangles...");
    // Every reader that calls this sets each triangle in full (or fails).
    triangles = lcAllocateUnsetTriangles(triangleCount, writtenInParallel);
    if (!triangles)
    {
        alertOutOfMemory();
        logLine("FAILED");
        return false;
    }
    logLine("Done");
    logLine("Alloc triangle normals...");
    // Three floats per triangle, computed in 64 bits so that large counts don't overflow. The flag
    // records that the array holds no normals yet.
    triangleNormals = lcTryAllocate<float>(uint64_t(3) * triangleCount);
    triangleNormalsPending = true;
    if (!triangleNormals)
    {
        alertOutOfMemory();
        logLine("FAILED");
        return false;
    }
    logLine("Done");
    return true;
}

// Common exit for a failed load: reports, releases files and data, and returns false so that
// callers can return its result directly. During a read, the general message here counts only if
// no more precise reason was noted before.
bool LcReferenceMeshData::failLoad()
{
    alert("The file is damaged or not a mesh file.");
    restoreCursor();
    endProgress();
    closeCacheFiles();
    clear();
    logTaskTime();
    return false;
}

// Builds the arrays from the counts and groups the importer has set. Every failure after the first
// lines goes through failLoad, which drops whatever was allocated so far. Zero triangles are
// allowed, so a pure point cloud loads, but zero vertices are not.
bool LcReferenceMeshData::readCacheFiles()
{
    logLine("Read cache...");
    restartTaskTimer();
    auto clock = std::chrono::steady_clock::now();
    // normalCount is set to 0 further down because no vertex normals are loaded here. The records
    // still carry normal indices, though, and need the old count as their limit.
    const uint32_t fileNormalCount = normalCount;
    auto fail = [this]() { return failLoad(); };
    auto outOfMemory = [&]() {
        alertOutOfMemory();
        logLine("FAILED");
        return fail();
    };
    if (vertexCount == 0)
    {
        logLine("No vertices to load, aborting...");
        return fail();
    }
    // Every triangle must be counted in exactly one group.
    uint64_t groupSum = 0;
    // The sum has 64 bits so that it can't wrap around to a matching value. With as many slots as
    // records and each slot taken only once, valid records are bound to fill the lists completely.
    for (const LcReferenceMeshGroup* group : groups)
        groupSum += group->triangleCount;
    if (groupSum != triangleCount)
    {
        logLine(lcLogText("Warning:", "Group triangle counts don't add up"));
        return fail();
    }
    if (!allocateGroupTriangles())
        return fail();
    logLine("Alloc vertices...");
    positions = lcTryAllocate<float>(uint64_t(3) * vertexCount);
    if (!positions || !allocateMask())
        return outOfMemory();
    logLine("Done");
    if (hasVertexColors && vertexCount != 0)
    {
        if (colorCount == vertexCount)
        {
            logLine("Alloc colors...");
            colors = lcTryAllocate<uint8_t>(uint64_t(3) * colorCount);
            if (!colors)
                return outOfMemory();
            logLine("Done");
        }
        else
        {
            // Colours are optional: a count that doesn't match the vertices costs the mesh its
            // colours but does not fail the load.
            logLine(lcLogText("Warning:", "Invalid number of vertex colors!"));
            hasVertexColors = false;
            colorCount = 0;
        }
    }
    else
        colorCount = 0;
    normalCount = 0;
    if (texCoordCount != 0)
    {
        hasTexCoords = true;
        logLine("Alloc texture coordinates...");
        texCoords = lcTryAllocate<float>(uint64_t(2) * texCoordCount);
        if (!texCoords)
            return outOfMemory();
        logLine("Done");
    }
    if (triangleCount != 0)
    {
        if (!allocateTriangleArrays())
            return fail();
    }
    const double allocationSeconds = lcLapSeconds(clock);
    if (parsedLists && parsedPlan)
    {
        // The reader left its lists, which hold the very values its cache
        // files receive: the arrays are set from them in memory, while the
        // files are still being written beside the load (the load waits for
        // them before it reports success).
        const LcPolygonLists& lists = *parsedLists;
        logLine("Read vertices...");
        // Picks the source component for y and z. If the mesh is not y-up the two change places,
        // so (1,2,3) becomes (1,3,2). The file path further down swaps the same way, and both must
        // agree.
        const int a = yUp ? 1 : 2, b = yUp ? 2 : 1;
        lcparallel::forChunks(
            size_t(vertexCount),
            [&](size_t from, size_t to) {
                for (size_t v = from; v != to; ++v)
                {
                    const float* p = &lists.positions[3 * v];
                    float* q = &positions[3 * v];
                    q[0] = p[0];
                    q[1] = p[a];
                    q[2] = p[b];
                }
            },
            16384);
        logLine("Done");
        if (colorCount != 0)
        {
            logLine("Read vertex colors...");
            std::memcpy(colors.get(), lists.colors.data(), size_t(3) * colorCount);
            logLine("Done");
        }
        if (texCoordCount != 0)
        {
            logLine("Read texture coordinates");
            lcParallelCopy(texCoords.get(), lists.texCoords.data(), size_t(8) * texCoordCount);
            logLine("Done");
        }
        const double vertexSeconds = lcLapSeconds(clock);
        if (triangleCount != 0)
        {
            logLine("Read triangles...");
            lcFillPolygonTriangles(*this, lists, *parsedPlan);
            logLine("Done");
        }
        // The lists are used up, so another call would take the path through the cache files.
        parsedLists.reset();
        parsedPlan.reset();
        logLine(QStringLiteral("Read time split (arrays from the parsed lists): allocation %1, vertices %2, "
                               "triangles %3 seconds")
                    .arg(allocationSeconds, 0, 'f', 3)
                    .arg(vertexSeconds, 0, 'f', 3)
                    .arg(lcLapSeconds(clock), 0, 'f', 3));
        logTaskTime();
        return true;
    }
    static const char* const messages[4] = {
        "Couldn't read vertex positions cache file! (",
        "Couldn't read texture coordinates cache file! (",
        "Couldn't read vertex colors cache file! (", "Couldn't read triangles cache file! ("};
    // Waits for pending writes and renames the temporary files, without which the paths opened
    // below would not yet hold this mesh.
    closeCacheFiles();
    for (int i = 0; i < 4; ++i)
    {
        const QString path = cacheFilePath(kCacheSuffixes[i]);
        // All four files must open, even for a mesh without colours or texture coordinates.
        // writeCacheFiles creates all four, so an unused one is present but empty.
        cacheFiles[i] = lcOpenRegularFile(path);
        if (!cacheFiles[i])
        {
            logLine(lcLogText("Warning:", messages[i], path, ")"));
            return fail();
        }
    }
    logLine("Read vertices...");
    const size_t wantPositions = size_t(3) * vertexCount;
    // Dividing turns the bytes read into whole floats. For 1000 vertices 3000 floats are wanted;
    // 11998 bytes give 2999, which is noticed as a short read.
    const size_t gotPositions = readBlock(positions.get(), sizeof(float) * wantPositions, cacheFiles[0]) / sizeof(float);
    if (gotPositions != wantPositions)
    {
        logLine("FAILED");
        logLine(lcLogText("Warning:", "Read", gotPositions, "elements, instead of ", wantPositions,
                          uint64_t(12) * vertexCount));
        return fail();
    }
    logLine("Done");
    if (colorCount != 0)
    {
        logLine("Read vertex colors...");
        const size_t want = size_t(3) * colorCount;
        const size_t got = std::fread(colors.get(), 1, want, cacheFiles[2]);
        if (got != want)
        {
            logLine("FAILED");
            logLine(lcLogText("Warning:", "Read", got, "elements, instead of ", want, want));
            return fail();
        }
        logLine("Done");
    }
    if (texCoordCount != 0)
    {
        logLine("Read texture coordinates");
        const size_t want = size_t(2) * texCoordCount;
        const size_t got = readBlock(texCoords.get(), sizeof(float) * want, cacheFiles[1]) / sizeof(float);
        if (got != want)
        {
            logLine("FAILED");
            logLine(lcLogText("Warning:", "Read", got, "elements, instead of ", want,
                              uint64_t(8) * texCoordCount));
            return fail();
        }
        logLine("Done");
    }
    // Swaps y and z in place, as the path from the parsed lists does while copying. The ranges
    // share no vertex, so they can run side by side.
    if (!yUp)
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, vertexCount, 1024),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t v = r.begin(); v != r.end(); ++v)
                                  std::swap(positions[size_t(3) * v + 1],
                                            positions[size_t(3) * v + 2]);
                          });
    const double vertexSeconds = lcLapSeconds(clock);
    if (triangleCount != 0)
    {
        logLine("Read triangles...");
        normalCount = fileNormalCount; // the limit for the normal indices
        const bool read = readTriangleCache("FAILED");
        // Set back before the result is looked at, so that the count is 0 after a failure as well.
        normalCount = 0;
        if (!read)
            return fail();
        logLine("Done");
    }
    closeCacheFiles();
    logLine(QStringLiteral("Read time split (cache read-back): allocation %1, vertices %2, triangles %3 seconds")
                .arg(allocationSeconds, 0, 'f', 3)
                .arg(vertexSeconds, 0, 'f', 3)
                .arg(lcLapSeconds(clock), 0, 'f', 3));
    logTaskTime();
    return true;
}
