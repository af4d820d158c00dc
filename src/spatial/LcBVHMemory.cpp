#include "spatial/LcBVHNode.h"
#include "spatial/LcReferenceMeshTypes.h"

#include "common/LcLargeBlocks.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace
{
// Large pages are 2 MiB on the platforms we run on; smaller blocks keep the
// ordinary allocator. Every block is aligned to a cache line, so that wide
// nodes and leaf triangles start on one.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kLineAlignment = 64;
} // namespace

void* lcBVHAllocate(size_t bytes)
{
    const bool large = bytes >= kLargeBlock;
    const size_t alignment = large ? kLargePage : kLineAlignment;
    // A large block takes whole large pages, so that its last part is not
    // left on small pages.
    const size_t room = large && bytes <= SIZE_MAX - kLargePage ? (bytes + kLargePage - 1) & ~(kLargePage - 1) : bytes;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, room == 0 ? 1 : room) != 0)
        throw std::bad_alloc();
    // Advice only: without large pages the block works the same.
    if (large)
        lcAdviseLargePages(block, room);
    return block;
}

void lcBVHFree(void* block) noexcept
{
    std::free(block);
}

void* LcReferenceMeshTriangle::operator new[](std::size_t bytes)
{
    if (void* block = lcAllocateLargeBlock(bytes))
        return block;
    throw std::bad_alloc();
}

void* LcReferenceMeshTriangle::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return lcAllocateLargeBlock(bytes);
}

void LcReferenceMeshTriangle::operator delete[](void* block) noexcept
{
    lcFreeLargeBlock(block);
}
