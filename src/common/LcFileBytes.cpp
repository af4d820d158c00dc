/*
 * Gives access to file content in two ways: LcFileBytes holds a whole file as one read-only block,
 * and the positional readers copy a chosen range into the caller's memory. The block is either an
 * mmap view or a malloc copy, and the mapped flag decides how close() returns it and whether
 * release() may act. open() and readAll() both start with close(), so an object can be reused, but
 * pointers taken from data() end there. lcParallelReadAt cuts its range into slices and leaves
 * each to lcReadAt.
 */
#include "common/LcFileBytes.h"

#include "common/LcParallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

LcFileBytes::~LcFileBytes()
{
    close();
}

void LcFileBytes::close()
{
    // Also correct for an object that holds nothing: the flag is then false and free() ignores a
    // null pointer.
    if (mapped)
        munmap(const_cast<char*>(bytes), length);
    else
        std::free(const_cast<char*>(bytes));
    bytes = nullptr;
    length = 0;
    mapped = false;
}

void LcFileBytes::release(size_t offset, size_t count) const
{
    // A malloc copy must stay out of this: it has no file behind it, so discarded pages would not
    // come back with their content.
    if (!mapped || offset >= length)
        return;
    // Clamping against the remaining length also keeps offset + count below from overflowing.
    count = std::min(count, length - offset);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return;
    const size_t page = size_t(pageSize);
    // The start is rounded up and the end down, so pages shared with bytes outside the range stay.
    // With 4096-byte pages, offset 5000 and count 10000 release only 8192 to 12288. At the end of
    // the file the last partial page has no later neighbour and goes as well.
    const size_t first = (offset + page - 1) / page * page;
    const size_t last = offset + count == length ? length : (offset + count) / page * page;
    if (last > first)
        ::madvise(const_cast<char*>(bytes) + first, last - first, MADV_DONTNEED);
}

bool LcFileBytes::open(const QString& path)
{
    return open(std::string(path.toUtf8().constData()));
}

bool LcFileBytes::open(const std::string& utf8Path)
{
    close();
    message.clear();
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the type
    // check below then rejects it.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        message = std::strerror(errno);
        return false;
    }
    struct stat info;
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is mapped below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        message = "not a regular file";
        ::close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    // mmap rejects a length of zero, so an empty file succeeds here with data() left null.
    if (size == 0)
    {
        ::close(fd);
        return true;
    }
    // Every reader goes through the whole file, from all threads at once:
    // entering all its pages in one call spares the threads a page fault
    // per few pages each. Only up to a size one call reads in about a second
    // from disk: the call takes no Escape and shows no progress.
    constexpr size_t populateLimit = size_t(1) << 30;
    const int flags = MAP_PRIVATE | (size <= populateLimit ? MAP_POPULATE : 0);
    // A mapping stays valid after its descriptor is closed, so no descriptor is kept in the
    // object.
    void* view = mmap(nullptr, size, PROT_READ, flags, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED)
    {
        message = std::strerror(errno);
        return false;
    }
    madvise(view, size, MADV_SEQUENTIAL);
    bytes = static_cast<const char*>(view);
    length = size;
    mapped = true;
    return true;
}

// The caller keeps ownership of the file, which is not closed here. The position moves to the end,
// and for a moment the content exists twice, in the vector and in the copy.
bool LcFileBytes::readAll(std::FILE* file)
{
    close();
    message.clear();
    if (!file)
    {
        message = "no file";
        return false;
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    {
        message = "not a regular file";
        return false;
    }
    std::vector<char> buffer;
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        buffer.insert(buffer.end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error; only ferror tells a complete read from a
    // broken one.
    if (std::ferror(file))
    {
        message = "read error";
        return false;
    }
    if (buffer.empty())
        return true;
    // The block must come from malloc because close() returns it with free().
    char* copy = static_cast<char*>(std::malloc(buffer.size()));
    if (!copy)
    {
        message = "out of memory";
        return false;
    }
    std::memcpy(copy, buffer.data(), buffer.size());
    bytes = copy;
    length = buffer.size();
    return true;
}

bool lcIsRegularFile(const std::string& utf8Path)
{
    struct stat info;
    return ::stat(utf8Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* lcOpenRegularForWrite(const std::string& utf8Path, const char* mode)
{
    struct stat info;
    // A path that does not exist makes stat fail and goes on to fopen, which can then create the
    // file.
    if (::stat(utf8Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(utf8Path.c_str(), mode);
}

bool lcReadAt(int fd, void* to, size_t bytes, uint64_t offset)
{
    auto* target = static_cast<char*>(to);
    while (bytes > 0)
    {
        // off_t is signed, so a larger offset would turn negative in the cast below.
        if (offset > uint64_t(INT64_MAX))
            return false;
        const ssize_t got = ::pread(fd, target, bytes, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before all bytes arrived. Bytes read up to then remain in the
        // target.
        if (got <= 0)
            return false;
        target += got;
        bytes -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// pread takes its own offset and leaves the descriptor's position alone, so the threads can share
// one descriptor. The slice count is rounded up: 2.5 MiB give three slices, the last of 512 KiB.
// After a failure, slices not yet started skip their read.
bool lcParallelReadAt(int fd, void* to, size_t bytes, uint64_t offset)
{
    constexpr size_t kSlice = size_t(1) << 20;
    auto* target = static_cast<char*>(to);
    std::atomic<bool> failed{false};
    lcparallel::forEach(
        (bytes + kSlice - 1) / kSlice,
        [&](size_t i) {
            const size_t at = i * kSlice;
            if (!failed.load(std::memory_order_relaxed) &&
                !lcReadAt(fd, target + at, std::min(kSlice, bytes - at), offset + at))
                failed.store(true, std::memory_order_relaxed);
        },
        1);
    return !failed.load();
}
