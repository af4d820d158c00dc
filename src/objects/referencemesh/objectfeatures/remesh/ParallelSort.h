#pragma once

// Stable parallel merge sort over fork-join tasks: equal elements keep their
// input order, so the result is the same for any number of threads.

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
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

// Sorts [first, last) with `buffer` of the same length as scratch; the result
// ends in [first, last).
template <class T, class Less>
void merge_sort(T* first, T* last, T* buffer, const Less& less)
{
    const std::ptrdiff_t n = last - first;
    if (n <= kSerialSort)
    {
        std::stable_sort(first, last, less);
        return;
    }
    T* mid = first + n / 2;
    T* bufferMid = buffer + n / 2;
    tbb::parallel_invoke([&] { merge_sort(first, mid, buffer, less); },
                         [&] { merge_sort(mid, last, bufferMid, less); });
    std::move(first, last, buffer);
    parallel_merge(buffer, bufferMid, bufferMid, buffer + n, first, less);
}

} // namespace remesh_detail

template <class T, class Less>
void parallel_stable_sort(T* first, T* last, const Less& less)
{
    if (last - first < 2)
        return;
    std::vector<T> buffer(size_t(last - first));
    remesh_detail::merge_sort(first, last, buffer.data(), less);
}
