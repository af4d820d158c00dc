#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The whole content of a regular file, mapped read-only. Readers parse from
// memory so a count in a header can always be checked against the bytes that
// are really there. Only regular files are opened: a FIFO, a device or a
// folder fails at once (without blocking), whatever its name.
class LcFileBytes
{
public:
    LcFileBytes() = default;
    ~LcFileBytes();
    LcFileBytes(const LcFileBytes&) = delete;
    LcFileBytes& operator=(const LcFileBytes&) = delete;

    // Maps the file; false with error() set when it is missing, not a
    // regular file or cannot be read. An empty file succeeds with size() 0.
    bool open(const QString& path);
    bool open(const std::string& utf8Path);
    // Reads a C file from its current position to its end into memory.
    bool readAll(std::FILE* file);
    void close();
    // Hands the pages of bytes [offset, offset + count) that a reader is
    // done with back to the system, so that a large file does not stay in
    // the process's memory beside what was made from it. Only whole pages
    // inside the range go, and only from a mapped file, whose pages come
    // back from the file if they are read again.
    void release(size_t offset, size_t count) const;

    const char* data() const { return bytes; }
    size_t size() const { return length; }
    const std::string& error() const { return message; }

private:
    const char* bytes = nullptr;
    size_t length = 0;
    bool mapped = false;
    std::string message;
};

// Opens a C file for writing only when the path is not an existing
// non-regular file (writing to a FIFO would block). Mode as for fopen.
std::FILE* lcOpenRegularForWrite(const std::string& utf8Path, const char* mode);

// True when the path names an existing regular file.
bool lcIsRegularFile(const std::string& utf8Path);

// Reads `bytes` bytes at `offset` of an open file into `to`, resuming after
// short and interrupted reads; false when the file ends early or a read
// fails.
bool lcReadAt(int fd, void* to, size_t bytes, uint64_t offset);

// The same from every thread, in slices of 1 MiB. The system copies the
// file's cached pages straight into `to`: no page of the file is entered
// into this process (on this platform each page entered into a mapping
// costs more than copying it), and each page of `to` is first touched by
// the thread that fills it.
bool lcParallelReadAt(int fd, void* to, size_t bytes, uint64_t offset);
