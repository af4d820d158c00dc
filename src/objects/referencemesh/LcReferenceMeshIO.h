#pragma once

// Helpers shared by the reference-mesh readers and writers (not installed
// elsewhere).

#include <QDebug>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

#include "common/LcLargeBlocks.h"
#include "spatial/LcReferenceMeshTypes.h"

// One log line from items separated by single blanks, as QDebug writes them.
template <typename... Items>
QString lcLogText(const Items&... items)
{
    QString text;
    {
        QDebug out(&text);
        out.noquote();
        (void)std::initializer_list<int>{((out << items), 0)...};
    }
    return text.trimmed();
}

// new[] that returns null instead of throwing on a failed allocation.
// Plain numbers are left unset; a large block of them asks for large pages
// before anything touches it.
template <typename T>
std::unique_ptr<T[]> lcTryAllocate(uint64_t count)
{
    if (count > uint64_t(SIZE_MAX / sizeof(T)))
        return nullptr;
    if (!std::is_trivially_default_constructible<T>::value)
        return std::unique_ptr<T[]>(new (std::nothrow) T[size_t(count)]);
    // Padded to whole large pages (see lcLargeBlockBytes).
    const size_t room = lcLargeBlockCount(size_t(count), sizeof(T));
    std::unique_ptr<T[]> block(new (std::nothrow) T[room]);
    lcAdviseLargeBlock(block.get(), room * sizeof(T));
    return block;
}

// Triangles for a reader that sets every field of every one: the block is
// not run through the triangles' default constructor first (a serial pass
// over tens of megabytes that the reader then overwrites). With
// `writtenInParallel` the reader's own parallel loop brings the pages in as
// it writes them. Null when it cannot be allocated.
inline std::unique_ptr<LcReferenceMeshTriangle[]> lcAllocateUnsetTriangles(uint64_t count,
                                                                           bool writtenInParallel = false)
{
    if (count > uint64_t(SIZE_MAX / sizeof(LcReferenceMeshTriangle)))
        return nullptr;
    const size_t bytes = size_t(count) * sizeof(LcReferenceMeshTriangle);
    // Freed by the triangles' operator delete[], which takes either block.
    void* block = writtenInParallel ? lcAllocateUntouchedLargeBlock(bytes)
                                    : LcReferenceMeshTriangle::operator new[](bytes, std::nothrow);
    return std::unique_ptr<LcReferenceMeshTriangle[]>(static_cast<LcReferenceMeshTriangle*>(block));
}

// One import-cache record as the mesh keeps it: the group limited to 255
// and, for a z-up file, the corners reversed to keep the outward
// orientation after the y/z exchange of the vertices. The cache read-back
// and the readers that fill their arrays beside the cache writes share it.
template <typename Record>
inline void lcTriangleFromRecord(const Record& r, bool yUp, LcReferenceMeshTriangle& out)
{
    out.group = uint8_t(r.group > 255 ? 255 : r.group);
    for (int k = 0; k < 3; ++k)
    {
        const int corner = yUp ? k : 2 - k;
        out.cornerVertices[k] = r.vertices[corner];
        out.cornerNormals[k] = r.hasNormals ? r.normals[corner] : 0;
        out.cornerTexCoords[k] = r.hasTexCoords ? r.texCoords[corner] : 0;
    }
}

template <typename T>
bool lcReadValue(FILE* file, T& value)
{
    return std::fread(&value, sizeof(T), 1, file) == 1;
}

// The part after the last dot of the file name, in lower case.
QString lcLowerSuffix(const QString& path);

// A read-only view of the rest of an open file (from its current position),
// mapped into memory so that large blocks can be converted in parallel.
// Empty when the file cannot be mapped; the caller then reads it instead.
class LcMappedRange
{
public:
    LcMappedRange(FILE* file, uint64_t bytes);
    ~LcMappedRange();
    LcMappedRange(const LcMappedRange&) = delete;
    LcMappedRange& operator=(const LcMappedRange&) = delete;
    const uint8_t* data() const { return start; }
    // The bytes from the file position to the end of the file.
    uint64_t available() const { return availableBytes; }

private:
    void* mapping = nullptr;
    size_t mappingSize = 0;
    const uint8_t* start = nullptr;
    uint64_t availableBytes = 0;
};

