#pragma once

// Peak heap bytes of a stretch of work: include in exactly one benchmark
// source per program; it replaces the global operator new and delete, the
// aligned forms too, with counting versions (malloc underneath).

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace bench
{

inline std::atomic<long long>& heapCurrent()
{
    static std::atomic<long long> value{0};
    return value;
}

inline std::atomic<long long>& heapPeak()
{
    static std::atomic<long long> value{0};
    return value;
}

inline void* countedAllocate(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const long long now = heapCurrent() += (long long)malloc_usable_size(p);
    long long peak = heapPeak().load();
    while (now > peak && !heapPeak().compare_exchange_weak(peak, now))
    {
    }
    return p;
}

// For over-aligned types (records aligned to the cache line): the same
// count, the block from posix_memalign, which free releases.
inline void* countedAllocate(std::size_t n, std::align_val_t alignment)
{
    void* p = nullptr;
    const std::size_t a = std::max(std::size_t(alignment), sizeof(void*));
    if (posix_memalign(&p, a, n ? n : 1) != 0 || !p)
        throw std::bad_alloc();
    const long long now = heapCurrent() += (long long)malloc_usable_size(p);
    long long peak = heapPeak().load();
    while (now > peak && !heapPeak().compare_exchange_weak(peak, now))
    {
    }
    return p;
}

inline void countedFree(void* p)
{
    if (!p)
        return;
    heapCurrent() -= (long long)malloc_usable_size(p);
    std::free(p);
}

// Peak bytes above the level at construction.
struct PeakScope
{
    long long base = heapCurrent().load();
    PeakScope() { heapPeak() = base; }
    long long peak() const { return heapPeak().load() - base; }
};

} // namespace bench

void* operator new(std::size_t n) { return bench::countedAllocate(n); }
void* operator new[](std::size_t n) { return bench::countedAllocate(n); }
void operator delete(void* p) noexcept { bench::countedFree(p); }
void operator delete[](void* p) noexcept { bench::countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { bench::countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { bench::countedFree(p); }
void* operator new(std::size_t n, std::align_val_t a) { return bench::countedAllocate(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return bench::countedAllocate(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { bench::countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { bench::countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { bench::countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { bench::countedFree(p); }
