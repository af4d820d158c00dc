#pragma once

// Exact welding of float tuples on all threads: values equal bit for bit
// (so 0 and -0 stay apart, and a NaN matches only the same NaN bits) share
// one number, and the numbers follow the order of each value's first
// appearance. That is the numbering one pass inserting the values into a
// map one after another gives, produced by a shared open-addressing table:
// each slot keeps the smallest index of its value, so the outcome does not
// depend on which thread came first.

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
    numberOf.assign(count, 0);
    unique.clear();
    if (count == 0)
        return;
    auto bitsOf = [&](size_t i, uint32_t (&bits)[N]) { std::memcpy(bits, values + i * stride, sizeof bits); };
    auto hashOf = [](const uint32_t (&bits)[N]) {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : bits)
            h = (h ^ b) * 1099511628211ull;
        return h ^ (h >> 29);
    };
    auto same = [&](size_t a, const uint32_t (&bits)[N]) {
        return std::memcmp(values + a * stride, bits, sizeof bits) == 0;
    };
    // At most two thirds full even when every value is distinct.
    size_t slots = 1024;
    while (2 * slots < 3 * count)
        slots *= 2;
    const size_t mask = slots - 1;
    constexpr uint32_t kEmpty = UINT32_MAX;
    std::unique_ptr<std::atomic<uint32_t>[]> table(new std::atomic<uint32_t>[slots]);
    lcparallel::forEach(slots, [&](size_t s) { table[s].store(kEmpty, std::memory_order_relaxed); }, 16384);
    // Every index enters the slot of its value, lowering it to the smallest.
    lcparallel::forEach(
        count,
        [&](size_t i) {
            uint32_t bits[N];
            bitsOf(i, bits);
            for (size_t s = size_t(hashOf(bits)) & mask;; s = (s + 1) & mask)
            {
                uint32_t held = table[s].load(std::memory_order_relaxed);
                if (held == kEmpty)
                {
                    if (table[s].compare_exchange_strong(held, uint32_t(i), std::memory_order_relaxed))
                        return;
                    // Taken meanwhile: `held` is the new owner, checked below.
                }
                if (same(held, bits))
                {
                    while (uint32_t(i) < held &&
                           !table[s].compare_exchange_weak(held, uint32_t(i), std::memory_order_relaxed))
                    {
                    }
                    return;
                }
            }
        },
        4096);
    // The first index of each value; numbers by a running count of firsts.
    std::vector<uint32_t> firstOf(count);
    lcparallel::forEach(
        count,
        [&](size_t i) {
            uint32_t bits[N];
            bitsOf(i, bits);
            for (size_t s = size_t(hashOf(bits)) & mask;; s = (s + 1) & mask)
            {
                const uint32_t held = table[s].load(std::memory_order_relaxed);
                if (held != kEmpty && same(held, bits))
                {
                    firstOf[i] = held;
                    return;
                }
            }
        },
        4096);
    table.reset();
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
    lcparallel::forEach(
        count,
        [&](size_t i) {
            const size_t first = size_t(firstOf[i]);
            if (first == i)
                std::memcpy(unique[size_t(numberOf[i])].data(), values + i * stride, N * sizeof(float));
        },
        4096);
    // Firsts are numbered above, so every other index reads a final number.
    lcparallel::forEach(
        count,
        [&](size_t i) {
            const size_t first = size_t(firstOf[i]);
            if (first != i)
                numberOf[i] = numberOf[first];
        },
        4096);
}
