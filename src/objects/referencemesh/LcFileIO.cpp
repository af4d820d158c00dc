#include "objects/referencemesh/LcFileIO.h"

#include <QFile>
#include <QFileInfo>

#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* lcOpenRegularFile(const QString& path, uint64_t* size)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so that opening a FIFO without a writer returns at once.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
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
    bool good = !failed && std::fflush(stream) == 0 && !std::ferror(stream);
    good = good && ::fsync(::fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return commitWrittenElsewhere(good && closed);
}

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
