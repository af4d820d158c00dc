#pragma once

// A disjoint-set forest over 32-bit element indices that several workers may
// use at once without a mutex. Each element is one atomic 64-bit word: the
// parent in bits 0-31, the rank in bits 32-62 and a lock bit in bit 63, so a
// root's lock, rank and parent change together in one atomic step.
//
// Union by rank (ties to the lower index), path halving in find(), and a
// per-root lock: only the worker that holds both roots' locks unites them.
// A root found by find() may stop being one before it is locked, so lock()
// re-checks that the element is still a root.

#include "LargeArrays.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ConcurrentUnionFind
{
public:
    static constexpr uint64_t kLockBit = uint64_t(1) << 63;
    static constexpr uint64_t kRankMask = ~kLockBit;

    ConcurrentUnionFind() = default;
    explicit ConcurrentUnionFind(uint32_t size) { resize(size); }

    // Every element its own root of rank 0, unlocked.
    void resize(uint32_t size)
    {
        words_ = size ? new_large<std::atomic<uint64_t>>(size) : nullptr;
        size_ = size;
        for (uint32_t i = 0; i < size; ++i)
            words_[i].store(i);
    }

    uint32_t size() const { return size_; }

    uint32_t find(uint32_t i) const
    {
        while (parent(i) != i)
        {
            uint64_t w = words_[i].load();
            const uint32_t p = uint32_t(w);
            const uint32_t g = parent(p);
            if (p != g)
            {
                const uint64_t shortened = (w & 0xFFFFFFFF00000000ull) | g;
                words_[i].compare_exchange_strong(w, shortened);
            }
            i = g;
        }
        return i;
    }

    // find() for a caller that has the forest to itself: the same root and
    // the same halving, with plain stores instead of compare-and-swap (a
    // locked instruction per shortened step in long serial loops).
    uint32_t find_exclusive(uint32_t i)
    {
        for (;;)
        {
            const uint64_t w = words_[i].load(std::memory_order_relaxed);
            const uint32_t p = uint32_t(w);
            if (p == i)
                return i;
            const uint32_t g = uint32_t(words_[p].load(std::memory_order_relaxed));
            if (p != g)
                words_[i].store((w & 0xFFFFFFFF00000000ull) | g, std::memory_order_relaxed);
            i = g;
        }
    }

    // One try; false when r is locked or no longer a root.
    bool lock(uint32_t r)
    {
        uint64_t w = words_[r].load();
        if ((w & kLockBit) || uint32_t(w) != r)
            return false;
        return words_[r].compare_exchange_strong(w, w | kLockBit);
    }

    void unlock(uint32_t r) { words_[r].fetch_and(~kLockBit); }

    bool locked(uint32_t r) const { return (words_[r].load() & kLockBit) != 0; }

    uint32_t rank(uint32_t r) const { return uint32_t((words_[r].load() & kRankMask) >> 32); }

    uint32_t parent(uint32_t i) const { return uint32_t(words_[i].load()); }

    // The root that survives the union of roots a and b.
    uint32_t winner(uint32_t a, uint32_t b) const
    {
        const uint32_t ra = rank(a), rb = rank(b);
        if (ra != rb)
            return ra > rb ? a : b;
        return a < b ? a : b;
    }

    // a and b: locked roots of different clusters. The loser points to the
    // winner and both lock bits clear, each word in one atomic exchange.
    void unite_and_unlock(uint32_t a, uint32_t b)
    {
        const uint32_t w = winner(a, b);
        const uint32_t l = w == a ? b : a;
        const uint64_t rankW = rank(w), rankL = rank(l);
        words_[l].exchange((rankL << 32) | w);
        words_[w].exchange(((rankW == rankL ? rankW + 1 : rankW) << 32) | w);
    }

    uint64_t word(uint32_t i) const { return words_[i].load(); }

    // parent() without ordering, for a caller that has the forest to itself.
    uint32_t parent_relaxed(uint32_t i) const
    {
        return uint32_t(words_[i].load(std::memory_order_relaxed));
    }

    // Asks the memory system early for element i's word; an index out of
    // range asks for nothing.
    void prefetch(uint32_t i) const
    {
        if (i < size_)
            __builtin_prefetch(&words_[i]);
    }

private:
    std::unique_ptr<std::atomic<uint64_t>[]> words_;
    uint32_t size_ = 0;
};
