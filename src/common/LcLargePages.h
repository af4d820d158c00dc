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

// The same advice over the elements of an array that has data() and size()
// (a vector or an Eigen matrix), right after it is sized and before
// anything writes it.
template <class Array>
inline void lcAdviseLargePagesOf(Array& array) noexcept
{
    lcAdviseLargePages(array.data(), size_t(array.size()) * sizeof(*array.data()));
}
