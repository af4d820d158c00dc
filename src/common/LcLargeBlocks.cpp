/*
 * Allocates big arrays with malloc, padded and advised for large pages, and works on them in
 * parallel: bringing pages in, filling, copying and giving back an unused tail. Blocks below 4 MiB
 * are plain malloc memory. Because both allocation functions use malloc, one free function serves
 * them all.
 */
#include "common/LcLargeBlocks.h"

#include "common/LcParallel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace
{
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kSmallPage = 4096;
constexpr size_t kSlice = size_t(1) << 20;
} // namespace

void* lcAllocateLargeBlock(size_t bytes) noexcept
{
    // A request for 0 bytes becomes 1, since malloc(0) may return null and null here means
    // failure.
    if (bytes < kLargeBlock)
        return std::malloc(bytes == 0 ? 1 : bytes);
    void* block = std::malloc(lcLargeBlockBytes(bytes));
    if (!block)
        return nullptr;
    // The advice has to come before the touching: pages already brought in as small ones would not
    // become large by it.
    lcAdviseLargeBlock(block, lcLargeBlockBytes(bytes));
    lcTouchPages(block, bytes);
    return block;
}

void lcTouchPages(void* block, size_t bytes)
{
    if (!block || bytes == 0)
        return;
    // The first page may begin before the block: its first byte is written
    // instead of the page's.
    auto* first = static_cast<volatile uint8_t*>(block);
    const uintptr_t start = uintptr_t(block);
    const uintptr_t firstPage = start & ~uintptr_t(kSmallPage - 1);
    // Counts each small page the block overlaps: 4096 bytes starting 16 bytes into a page give (16
    // + 4096 + 4095) / 4096 = 2, written at offsets 0 and 4080.
    const size_t pages = (start + bytes - firstPage + kSmallPage - 1) / kSmallPage;
    lcparallel::forChunks(
        pages,
        [&](size_t begin, size_t end) {
            for (size_t p = begin; p != end; ++p)
                first[p == 0 ? 0 : firstPage + p * kSmallPage - start] = 0;
        },
        kLargePage / kSmallPage);
}

void lcParallelFill(void* to, int value, size_t bytes)
{
    auto* target = static_cast<uint8_t*>(to);
    lcparallel::forEach(
        (bytes + kSlice - 1) / kSlice,
        [&](size_t i) {
            const size_t offset = i * kSlice;
            // The last slice may be short: 2.5 MiB makes three slices, the third of 0.5 MiB.
            std::memset(target + offset, value, std::min(kSlice, bytes - offset));
        },
        1);
}

void* lcAllocateUntouchedLargeBlock(size_t bytes) noexcept
{
    if (bytes < kLargeBlock)
        return std::malloc(bytes == 0 ? 1 : bytes);
    void* block = std::malloc(lcLargeBlockBytes(bytes));
    if (block)
        lcAdviseLargeBlock(block, lcLargeBlockBytes(bytes));
    return block;
}

void lcFreeLargeBlock(void* block) noexcept
{
    std::free(block);
}

void lcParallelCopy(void* to, const void* from, size_t bytes)
{
    auto* target = static_cast<uint8_t*>(to);
    const auto* source = static_cast<const uint8_t*>(from);
    lcparallel::forEach(
        (bytes + kSlice - 1) / kSlice,
        [&](size_t i) {
            const size_t offset = i * kSlice;
            // The two ranges must not overlap, as for any memcpy.
            std::memcpy(target + offset, source + offset, std::min(kSlice, bytes - offset));
        },
        1);
}

void lcReleaseTail(void* block, size_t used, size_t bytes) noexcept
{
#ifdef MADV_DONTNEED
    // Testing used >= bytes first keeps the unsigned subtraction from wrapping.
    if (!block || used >= bytes || bytes - used < kLargePage)
        return;
    // Rounding the start up spares the page holding the last used bytes; rounding the end down
    // spares whatever follows the block on its final page.
    const uintptr_t begin = (uintptr_t(block) + used + kSmallPage - 1) & ~uintptr_t(kSmallPage - 1);
    const uintptr_t end = (uintptr_t(block) + bytes) & ~uintptr_t(kSmallPage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_DONTNEED);
#else
    (void)block;
    (void)used;
    (void)bytes;
#endif
}
