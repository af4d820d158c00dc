#pragma once

#include <QString>

#include <cstddef>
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

// Appends large amounts of bytes to an open file without filling the
// system's file cache, where the file system allows it: an import cache
// file of a dense scan runs to hundreds of megabytes, and every page of
// file cache it fills is memory the system must bring in fresh, which on
// our machines costs several times the disk write itself. The bytes are
// gathered in an aligned block and written from it in whole blocks,
// straight to the disk; a file that refuses that (a file system without
// direct writes, a position not on a block boundary) takes them the
// ordinary way, as does the last, partial block.
class LcUncachedAppender
{
public:
    // The file's buffered bytes are written out first.
    explicit LcUncachedAppender(FILE* file);
    ~LcUncachedAppender();
    LcUncachedAppender(const LcUncachedAppender&) = delete;
    LcUncachedAppender& operator=(const LcUncachedAppender&) = delete;

    // False once a write failed (disk full); later calls then do nothing.
    bool append(const void* data, size_t bytes);
    // Writes what is gathered and leaves the file at its end, for ordinary
    // writes to go on. False when any write failed.
    bool finish();

private:
    bool writeBlock(size_t bytes);

    FILE* file = nullptr;
    int fd = -1;
    int flags = 0;
    bool direct = false;
    bool failed = false;
    unsigned char* block = nullptr;
    size_t filled = 0;
};
