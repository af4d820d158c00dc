/*
 * Opens regular files for reading and writes files so that a target path is replaced in one step.
 * The atomic writer sends its data to a temporary file beside the target, remembers the first
 * failure, and renames over the target on commit; discarding or destroying it first unlinks the
 * temporary file. The appender takes over the descriptor of an open stream, gathers bytes into
 * large aligned blocks and writes them past the page cache where the system allows, falling back
 * to ordinary writes. Its finish() must run before the stream is used again.
 */
#include "objects/referencemesh/LcFileIO.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The caller owns the returned stream. Size may be null; otherwise it receives the length at the
// time of opening, on success only.
FILE* lcOpenRegularFile(const QString& path, uint64_t* size)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so that opening a FIFO without a writer returns at once.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Checking the descriptor instead of the path guarantees that the file tested is the file
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
    {
        ::close(fd);
        return nullptr;
    }
    if (size)
        *size = uint64_t(st.st_size);
    return file;
}

uint64_t lcBytesLeft(FILE* file, uint64_t fileSize)
{
    const off_t at = ::ftello(file);
    // Also covers ftello's -1 and keeps the unsigned subtraction from wrapping: with size 100,
    // position 30 leaves 70 and position 120 leaves 0.
    if (at < 0 || uint64_t(at) >= fileSize)
        return 0;
    return fileSize - uint64_t(at);
}

LcAtomicFileWriter::~LcAtomicFileWriter()
{
    discard();
}

bool LcAtomicFileWriter::open(const QString& path)
{
    discard();
    target = path;
    failed = false;
    const QFileInfo info(path);
    // A dot name in the same folder, so the rename stays on one file system.
    QByteArray pattern =
        QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file 0600; a saved mesh is an ordinary user file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream = ::fdopen(fd, "wb");
    if (!stream)
    {
        ::close(fd);
        ::unlink(pattern.constData());
        return false;
    }
    // Set only once the stream exists, so a non-empty tempPath means a temporary file still has to
    // be renamed or unlinked.
    tempPath = pattern;
    return true;
}

bool LcAtomicFileWriter::write(const void* data, size_t count)
{
    if (!stream || failed)
        return false;
    if (count && std::fwrite(data, 1, count, stream) != count)
        failed = true;
    return !failed;
}

bool LcAtomicFileWriter::printf(const char* format, ...)
{
    if (!stream || failed)
        return false;
    va_list args;
    va_start(args, format);
    if (std::vfprintf(stream, format, args) < 0)
        failed = true;
    va_end(args);
    return !failed;
}

bool LcAtomicFileWriter::commit()
{
    if (!stream)
        return false;
    // The data must reach the disk before the rename, or a crash could leave the target name on
    // incomplete contents.
    bool good = !failed && std::fflush(stream) == 0 && !std::ferror(stream);
    good = good && ::fsync(::fileno(stream)) == 0;
    // Closed on its own line so that an earlier failure cannot skip it and leak the descriptor.
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return commitWrittenElsewhere(good && closed);
}

// Does nothing after a commit, which clears both members, so the destructor leaves the committed
// file alone.
void LcAtomicFileWriter::discard()
{
    if (stream)
    {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!tempPath.isEmpty())
    {
        ::unlink(tempPath.constData());
        tempPath.clear();
    }
}

// Keeps tempPath, so the writer still owns the file: commitWrittenElsewhere() or discard() must
// settle it later.
QString LcAtomicFileWriter::releaseTemporaryPath()
{
    if (stream)
    {
        std::fclose(stream);
        stream = nullptr;
    }
    return QFile::decodeName(tempPath);
}

bool LcAtomicFileWriter::commitWrittenElsewhere(bool written)
{
    if (tempPath.isEmpty())
        return false;
    bool good = written;
    if (good && ::rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
        good = false;
    if (!good)
        ::unlink(tempPath.constData());
    tempPath.clear();
    return good;
}

namespace
{
// The direct writes' unit: a whole number of the disk's blocks on every
// device we know, and the alignment of the memory they are written from.
constexpr size_t kDirectAlignment = 4096;
// 4 MiB is 1024 times the alignment, so full blocks keep an aligned file offset aligned.
constexpr size_t kDirectBlock = size_t(4) << 20;

// write() of every byte, retried where it was interrupted or cut short.
bool writeAll(int fd, const unsigned char* data, size_t bytes)
{
    while (bytes > 0)
    {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= size_t(n);
    }
    return true;
}
} // namespace

LcUncachedAppender::LcUncachedAppender(FILE* stream) : file(stream)
{
    // Bytes still buffered in the stream must land before those written straight to the
    // descriptor.
    if (!file || std::fflush(file) != 0)
    {
        failed = true;
        return;
    }
    fd = ::fileno(file);
#ifdef O_DIRECT
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    flags = ::fcntl(fd, F_GETFL);
    void* memory = nullptr;
    // Direct writes need an aligned offset: 8192 qualifies, 8200 does not. Without a block,
    // append() writes straight through.
    if (at >= 0 && at % off_t(kDirectAlignment) == 0 && flags != -1 &&
        ::posix_memalign(&memory, kDirectAlignment, kDirectBlock) == 0)
    {
        block = static_cast<unsigned char*>(memory);
        direct = ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    }
#endif
}

LcUncachedAppender::~LcUncachedAppender()
{
    finish();
    std::free(block);
}

bool LcUncachedAppender::writeBlock(size_t bytes)
{
    if (direct && bytes % kDirectAlignment == 0)
    {
        const ssize_t n = ::write(fd, block, bytes);
        if (n == ssize_t(bytes))
            return true;
        // A file system that takes no direct writes says so at the first
        // one (nothing written); a short write goes on the ordinary way.
        if (n < 0 && errno != EINVAL)
            return false;
        if (n > 0)
        {
            // The unwritten tail moves to the front for the ordinary write below, and direct mode
            // then stays off.
            std::memmove(block, block + n, bytes - size_t(n));
            bytes -= size_t(n);
        }
    }
    if (direct)
    {
        ::fcntl(fd, F_SETFL, flags);
        direct = false;
    }
    return writeAll(fd, block, bytes);
}

bool LcUncachedAppender::append(const void* data, size_t bytes)
{
    if (failed)
        return false;
    if (!block)
    {
        failed = !writeAll(fd, static_cast<const unsigned char*>(data), bytes);
        return !failed;
    }
    const auto* from = static_cast<const unsigned char*>(data);
    while (bytes > 0)
    {
        // With 3 MiB held and 2 MiB arriving, 1 MiB completes and writes the block, and the other
        // 1 MiB starts the next.
        const size_t n = std::min(bytes, kDirectBlock - filled);
        std::memcpy(block + filled, from, n);
        filled += n;
        from += n;
        bytes -= n;
        if (filled == kDirectBlock)
        {
            failed = !writeBlock(filled);
            filled = 0;
            if (failed)
                return false;
        }
    }
    return true;
}

// A repeated call, such as the destructor's, just returns the earlier result.
bool LcUncachedAppender::finish()
{
    if (!file)
        return !failed;
    if (!failed && filled > 0)
    {
        if (direct)
        {
            // The partial block goes the ordinary way.
            ::fcntl(fd, F_SETFL, flags);
            direct = false;
        }
        failed = !writeBlock(filled);
    }
    filled = 0;
    // The stream's own buffer need not be aligned, so direct mode must end before it writes again.
    if (direct)
    {
        ::fcntl(fd, F_SETFL, flags);
        direct = false;
    }
    // The stream's own idea of its position follows the descriptor's.
    if (!failed && ::fseeko(file, 0, SEEK_END) != 0)
        failed = true;
    file = nullptr;
    return !failed;
}
