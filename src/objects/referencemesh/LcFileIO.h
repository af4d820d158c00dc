#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>

// Opens a path for binary reading only when it names a regular file: a FIFO
// or a device named like a mesh would block the read or never end. The file
// size goes to *size when given. Null when the path cannot be opened or is
// not a regular file.
FILE* lcOpenRegularFile(const QString& path, uint64_t* size = nullptr);

// Bytes between the current position of an open file and its end.
uint64_t lcBytesLeft(FILE* file, uint64_t fileSize);

// Writes a file through a temporary file in the same folder and renames it
// over the target only when every write, the flush and the close succeeded,
// so a failed write (disk full, file-size limit) leaves the old file whole.
class LcAtomicFileWriter
{
public:
    LcAtomicFileWriter() = default;
    ~LcAtomicFileWriter();
    LcAtomicFileWriter(const LcAtomicFileWriter&) = delete;
    LcAtomicFileWriter& operator=(const LcAtomicFileWriter&) = delete;

    // Creates the temporary file beside path; false when it cannot.
    bool open(const QString& path);
    FILE* file() const { return stream; }
    // Writes count bytes; remembers a short write.
    bool write(const void* data, size_t count);
    bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool ok() const { return stream && !failed; }
    // Flushes, syncs, closes and renames; false (and the target untouched)
    // when anything failed on the way.
    bool commit();
    // Drops the temporary file.
    void discard();
    // For writers that open the file themselves: the temporary file's path
    // (closed here first), and the rename once they succeeded.
    QString releaseTemporaryPath();
    bool commitWrittenElsewhere(bool written);

private:
    FILE* stream = nullptr;
    QString target;
    QByteArray tempPath;
    bool failed = false;
};
