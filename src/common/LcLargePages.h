#pragma once

// Large-page advice for big arrays. Header only, so that the headless
// kernels, which link nothing but TBB, share it with the rest.
//
// On this kind of work a small page touched for the first time costs more
// than writing it, and loops that jump across the records of a dense scan
// miss the address translation cache on most jumps with small pages.

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Asks for large pages over the whole 2 MiB pages inside the block (advice
// only; nothing changes when the system does not offer them). Blocks below
// 4 MiB are left alone.
inline void lcAdviseLargePages(void* block, size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    if (!block || bytes < 2 * kLargePage)
        return;
    const uintptr_t begin = (uintptr_t(block) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (uintptr_t(block) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Large blocks that lie on large pages from end to end.
//
// glibc gives a block this large a mapping of its own: 16 bytes of header,
// then the block, the mapping's length rounded up to small pages. The
// system places a mapping whose length is a whole number of large pages on
// a large-page boundary, and only then can the large pages reach the
// block's first and last bytes; otherwise its head and tail, up to 2 MiB
// each, stay on small pages, every one a fault of its own (about a
// thousand per block).
namespace lclargepages
{
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;
constexpr size_t kHeader = 16;
} // namespace lclargepages

// The bytes to allocate for a block of at least `bytes` so that its mapping
// is whole large pages (the same `bytes` for blocks below 4 MiB).
inline size_t lcLargeBlockBytes(size_t bytes) noexcept
{
    using namespace lclargepages;
    if (bytes < 2 * kLargePage || bytes > SIZE_MAX / 2)
        return bytes;
    const size_t pages = (bytes + kHeader + kSmallPage + kLargePage - 1) / kLargePage;
    return pages * kLargePage - kSmallPage - kHeader;
}

// The element count to allocate for `count` elements of `size` bytes with
// lcLargeBlockBytes (never fewer than `count`).
inline size_t lcLargeBlockCount(size_t count, size_t size) noexcept
{
    if (size == 0 || count > SIZE_MAX / size)
        return count;
    const size_t padded = lcLargeBlockBytes(count * size) / size;
    return padded > count ? padded : count;
}

// Large-page advice for a block allocated with lcLargeBlockBytes: the whole
// mapping when it starts on a large-page boundary (the block 16 bytes into
// it), else the large pages inside the block.
inline void lcAdviseLargeBlock(void* block, size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    using namespace lclargepages;
    const uintptr_t at = uintptr_t(block);
    if (!block || bytes < 2 * kLargePage || (at & (kLargePage - 1)) != kHeader)
    {
        lcAdviseLargePages(block, bytes);
        return;
    }
    const uintptr_t begin = at - kHeader;
    const uintptr_t end = (at + bytes + kSmallPage) & ~uintptr_t(kLargePage - 1);
    if (end <= begin)
        return;
    ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
    // The allocator has already written the header, so the first large
    // page is on small pages and would fault 511 times more: it is made a
    // large page now (nothing happens where the system cannot).
#ifdef MADV_COLLAPSE
    constexpr int kCollapse = MADV_COLLAPSE;
#else
    constexpr int kCollapse = 25;
#endif
    ::madvise(reinterpret_cast<void*>(begin), kLargePage, kCollapse);
#else
    lcAdviseLargePages(block, bytes);
#endif
}

// The same advice over the elements of an array that has data() and size()
// (a vector or an Eigen matrix), right after it is sized and before
// anything writes it.
template <class Array>
inline void lcAdviseLargePagesOf(Array& array) noexcept
{
    lcAdviseLargePages(array.data(), size_t(array.size()) * sizeof(*array.data()));
}
