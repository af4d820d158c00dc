/*
 * Writes a file by filling a temporary one, syncing it, renaming it into place and syncing the
 * folder, and reads a regular file into memory through plain descriptors. The order of the write
 * steps is what makes it durable: contents reach the disk before the name points to them. Both
 * functions report failure through their return value and, if the caller passed a string, a text.
 */
#include "scene/LcAtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

// The rename is durable only once the folder entry itself is on disk.
bool syncFolder(const QString& folder)
{
    // `fsync` needs a descriptor, and `O_DIRECTORY` makes the open fail if the path is not a
    // folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

LcAtomicWriteResult lcWriteFileAtomically(const QString& path, const QByteArray& data,
                                          QString* errorText)
{
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        // Write through the link; the link itself stays in place.
        target = info.symLinkTarget();
    }
    QSaveFile file(target);
    // Never fall back to writing the target in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(errorText, file.errorString());
        return LcAtomicWriteResult::OpenFailed;
    }
    const char* bytes = data.constData();
    qint64 left = data.size();
    // A write may accept only part of the bytes, so the pointer and remainder advance by what was
    // taken. Zero counts as failure, since the loop would otherwise spin. Empty data skips the
    // loop and produces an empty file.
    while (left > 0) {
        const qint64 written = file.write(bytes, left);
        if (written <= 0) {
            setError(errorText, file.errorString());
            file.cancelWriting();
            return LcAtomicWriteResult::WriteFailed;
        }
        bytes += written;
        left -= written;
    }
    // `flush` must come first: it hands Qt's buffer to the system, and `fsync` covers only what
    // the system already holds.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        setError(errorText, file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                                         : file.errorString());
        file.cancelWriting();
        return LcAtomicWriteResult::WriteFailed;
    }
    if (!file.commit()) {
        setError(errorText, file.errorString());
        return LcAtomicWriteResult::WriteFailed;
    }
    // The folder is that of `target`, not of `path`: behind a link, the rename happened where the
    // link points.
    if (!syncFolder(QFileInfo(target).absolutePath())) {
        setError(errorText, QStringLiteral("Couldn't sync the folder"));
        return LcAtomicWriteResult::WriteFailed;
    }
    return LcAtomicWriteResult::Ok;
}

bool lcReadRegularFile(const QString& path, QByteArray& data, QString* errorText)
{
    data.clear();
    // Non-blocking, so a FIFO in place of the file cannot hang the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(errorText, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st;
    // The check uses the open descriptor rather than the path, so the file tested is the file read
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(errorText, QStringLiteral("Not a regular file"));
        ::close(fd);
        return false;
    }
    // The size only guides the first allocation; the read stops at the end.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; it is simply repeated.
            if (errno == EINTR)
                continue;
            setError(errorText, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            // Drops the part already read, so a false return comes with empty data.
            data.clear();
            return false;
        }
        if (n == 0)
            break;
        data.append(buffer, int(n));
    }
    ::close(fd);
    return true;
}
