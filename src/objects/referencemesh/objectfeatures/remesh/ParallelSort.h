#pragma once

// Stable parallel merge sort over fork-join tasks: equal elements keep their
// input order, so the result is the same for any number of threads.

#include "LargeArrays.h"

#include "common/LcParallel.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace remesh_detail
{

constexpr std::ptrdiff_t kSerialSort = 1 << 14;
constexpr std::ptrdiff_t kSerialMerge = 1 << 15;

// Stable merge of [a0, a1) and [b0, b1) into out: on ties the first range wins.
template <class It, class Out, class Less>
void parallel_merge(It a0, It a1, It b0, It b1, Out out, const Less& less)
{
    const std::ptrdiff_t na = a1 - a0, nb = b1 - b0;
    if (na + nb <= kSerialMerge)
    {
        std::merge(std::make_move_iterator(a0), std::make_move_iterator(a1),
                   std::make_move_iterator(b0), std::make_move_iterator(b1), out, less);
        return;
    }
    It am, bm;
    if (na >= nb)
    {
        am = a0 + na / 2;
        bm = std::lower_bound(b0, b1, *am, less);  // B elements < *am go left
    }
    else
    {
        bm = b0 + nb / 2;
        am = std::upper_bound(a0, a1, *bm, less);  // A elements <= *bm go left
    }
    Out outMid = out + ((am - a0) + (bm - b0));
    tbb::parallel_invoke([&] { parallel_merge(a0, am, b0, bm, out, less); },
                         [&] { parallel_merge(am, a1, bm, b1, outMid, less); });
}

// Sorts the n elements at `a`, with the n at `b` as scratch; the result
// ends in `b` when `into_b`, else in `a`. The halves are sorted into the
// other array and merged back, so no level copies the whole range on one
// thread between its two parallel steps.
template <class T, class Less>
void merge_sort_to(T* a, T* b, std::ptrdiff_t n, bool into_b, const Less& less)
{
    if (n <= kSerialSort)
    {
        std::stable_sort(a, a + n, less);
        if (into_b)
            std::move(a, a + n, b);
        return;
    }
    const std::ptrdiff_t half = n / 2;
    tbb::parallel_invoke([&] { merge_sort_to(a, b, half, !into_b, less); },
                         [&] { merge_sort_to(a + half, b + half, n - half, !into_b, less); });
    T* from = into_b ? a : b;
    T* to = into_b ? b : a;
    parallel_merge(from, from + half, from + half, from + n, to, less);
}

// Sorts [first, last) with `buffer` of the same length as scratch; the result
// ends in [first, last).
template <class T, class Less>
void merge_sort(T* first, T* last, T* buffer, const Less& less)
{
    merge_sort_to(first, buffer, last - first, false, less);
}

} // namespace remesh_detail

template <class T, class Less>
void parallel_stable_sort(T* first, T* last, const Less& less)
{
    if (last - first < 2)
        return;
    // The scratch half is written before it is read (each leaf moves its
    // range into it inside its own task), so a trivially constructible
    // element type skips the serial pass that would zero it first.
    if constexpr (std::is_trivially_default_constructible<T>::value)
    {
        std::unique_ptr<T[]> buffer = new_large<T>(size_t(last - first));
        remesh_detail::merge_sort(first, last, buffer.get(), less);
    }
    else
    {
        std::vector<T> buffer(size_t(last - first));
        remesh_detail::merge_sort(first, last, buffer.data(), less);
    }
}

// Stable sort of [first, last) by an unsigned 32-bit key(element): four
// passes of 8 bits, each counting digits per fixed block of elements and
// then placing every block's elements behind those of the lower digits and
// of the earlier blocks. The order is the one std::stable_sort gives with
// the same keys, on any number of threads; a pass whose digit is the same
// for every element is skipped. For the long link lists of the remesher's
// graphs this costs a few sequential passes instead of a merge tree.
template <class T, class Key>
void parallel_radix_sort(T* first, T* last, const Key& key)
{
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied as bytes");
    const size_t n = size_t(last - first);
    if (n < size_t(remesh_detail::kSerialSort))
    {
        std::stable_sort(first, last, [&](const T& a, const T& b) { return key(a) < key(b); });
        return;
    }
    constexpr size_t kBlock = size_t(1) << 16, kDigits = 256;
    const size_t blocks = (n + kBlock - 1) / kBlock;
    std::unique_ptr<T[]> buffer = new_large<T>(n);
    std::vector<size_t> offsets(blocks * kDigits);
    T* from = first;
    T* to = buffer.get();
    for (int shift = 0; shift < 32; shift += 8)
    {
        lcparallel::forEach(blocks, [&](size_t b) {
            size_t* count = &offsets[b * kDigits];
            std::fill(count, count + kDigits, size_t(0));
            for (size_t k = b * kBlock, end = std::min(n, (b + 1) * kBlock); k != end; ++k)
                ++count[(uint32_t(key(from[k])) >> shift) & 0xFFu];
        }, 1);
        bool single = false;
        for (size_t d = 0; d < kDigits && !single; ++d)
        {
            size_t total = 0;
            for (size_t b = 0; b < blocks; ++b)
                total += offsets[b * kDigits + d];
            single = total == n;
        }
        if (single)
            continue;
        size_t running = 0;
        for (size_t d = 0; d < kDigits; ++d)
            for (size_t b = 0; b < blocks; ++b)
            {
                const size_t count = offsets[b * kDigits + d];
                offsets[b * kDigits + d] = running;
                running += count;
            }
        lcparallel::forEach(blocks, [&](size_t b) {
            size_t* next = &offsets[b * kDigits];
            for (size_t k = b * kBlock, end = std::min(n, (b + 1) * kBlock); k != end; ++k)
                to[next[(uint32_t(key(from[k])) >> shift) & 0xFFu]++] = from[k];
        }, 1);
        std::swap(from, to);
    }
    if (from != first)
        lcparallel::forEach(blocks, [&](size_t b) {
            const size_t begin = b * kBlock, end = std::min(n, (b + 1) * kBlock);
            std::copy(from + begin, from + end, first + begin);
        }, 1);
}
