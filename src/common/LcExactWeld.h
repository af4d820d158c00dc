#pragma once

// Exact welding of float tuples on all threads: values equal bit for bit
// (so 0 and -0 stay apart, and a NaN matches only the same NaN bits) share
// one number, and the numbers follow the order of each value's first
// appearance. That is the numbering one pass inserting the values into a
// map one after another gives, produced by a shared open-addressing table:
// each slot keeps the smallest index of its value, so the outcome does not
// depend on which thread came first.

#include "common/LcLargePages.h"
#include "common/LcParallel.h"

#include <tbb/parallel_scan.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Welds `count` tuples of N floats (count below INT32_MAX); tuple i starts at
// values + i * stride (in floats). numberOf[i] receives the number of tuple
// i; unique receives the distinct tuples in order of first appearance.
template <size_t N>
void lcWeldExact(const float* values, size_t stride, size_t count, std::vector<int32_t>& numberOf,
                 std::vector<std::array<float, N>>& unique)
{
    numberOf.clear();
    numberOf.reserve(count);
    lcAdviseLargePages(numberOf.data(), count * sizeof(int32_t));
    numberOf.resize(count);
    unique.clear();
    if (count == 0)
        return;
    auto bitsOf = [&](size_t i, uint32_t (&bits)[N]) { std::memcpy(bits, values + i * stride, sizeof bits); };
    // The slot comes from the top bits of a fully mixed hash: coordinates of
    // scans often end in runs of zero bits, which a plain multiplicative
    // hash leaves in its low bits, piling equal low bits into long runs.
    auto hashOf = [](const uint32_t (&bits)[N]) {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (uint32_t b : bits)
        {
            h ^= b;
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            h *= 0xc4ceb9fe1a85ec53ull;
            h ^= h >> 33;
        }
        return h;
    };
    auto same = [&](size_t a, const uint32_t (&bits)[N]) {
        return std::memcmp(values + a * stride, bits, sizeof bits) == 0;
    };
    // At most two thirds full even when every value is distinct.
    size_t slots = 1024;
    while (2 * slots < 3 * count)
        slots *= 2;
    const size_t mask = slots - 1;
    int shift = 64;
    for (size_t s = slots; s > 1; s >>= 1)
        --shift;
    constexpr uint32_t kEmpty = UINT32_MAX;
    // Random reads and writes all over these arrays: large pages save most
    // of their address-translation misses.
    std::unique_ptr<std::atomic<uint32_t>[]> table(new std::atomic<uint32_t>[slots]);
    lcAdviseLargePages(table.get(), slots * sizeof(uint32_t));
    lcparallel::forEach(slots, [&](size_t s) { table[s].store(kEmpty, std::memory_order_relaxed); }, 16384);
    // Every index enters the slot of its value, lowering it to the smallest,
    // and notes the slot.
    std::unique_ptr<uint32_t[]> firstOf(new uint32_t[count]);
    lcAdviseLargePages(firstOf.get(), count * sizeof(uint32_t));
    lcparallel::forEach(
        count,
        [&](size_t i) {
            uint32_t bits[N];
            bitsOf(i, bits);
            for (size_t s = size_t(hashOf(bits) >> shift);; s = (s + 1) & mask)
            {
                uint32_t held = table[s].load(std::memory_order_relaxed);
                if (held == kEmpty)
                {
                    if (table[s].compare_exchange_strong(held, uint32_t(i), std::memory_order_relaxed))
                    {
                        firstOf[i] = uint32_t(s);
                        return;
                    }
                    // Taken meanwhile: `held` is the new owner, checked below.
                }
                if (same(held, bits))
                {
                    while (uint32_t(i) < held &&
                           !table[s].compare_exchange_weak(held, uint32_t(i), std::memory_order_relaxed))
                    {
                    }
                    firstOf[i] = uint32_t(s);
                    return;
                }
            }
        },
        4096);
    // Once all are in, each slot holds the first index of its value.
    lcparallel::forEach(
        count, [&](size_t i) { firstOf[i] = table[firstOf[i]].load(std::memory_order_relaxed); }, 4096);
    table.reset();
    // Numbers by a running count of firsts.
    const int32_t total = tbb::parallel_scan(
        tbb::blocked_range<size_t>(0, count, 16384), int32_t(0),
        [&](const tbb::blocked_range<size_t>& r, int32_t running, bool final) {
            for (size_t i = r.begin(); i != r.end(); ++i)
                if (firstOf[i] == i)
                {
                    if (final)
                        numberOf[i] = running;
                    ++running;
                }
            return running;
        },
        [](int32_t a, int32_t b) { return a + b; });
    unique.resize(size_t(total));
    // Firsts are numbered above, so every other index reads a final number.
    lcparallel::forEach(
        count,
        [&](size_t i) {
            const size_t first = firstOf[i];
            if (first == i)
                std::memcpy(unique[size_t(numberOf[i])].data(), values + i * stride, N * sizeof(float));
            else
                numberOf[i] = numberOf[first];
        },
        4096);
}
