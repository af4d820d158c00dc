#pragma once

// Storage for the remesher's big arrays. A small page written for the first
// time costs far more than the write itself on the machines this runs on, and
// a level-0 array of a million-triangle scan spans thousands of them: each
// array asks for large pages right after it is allocated, before anything
// writes it (advice only; small arrays are left alone).

#include "common/LcLargePages.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <vector>

// Resizes a matrix or vector (new storage when the size changes) and advises
// its storage. The coefficients are not initialised.
template <class Derived>
void resize_large(Eigen::PlainObjectBase<Derived>& m, Eigen::Index rows, Eigen::Index cols)
{
    m.resize(rows, cols);
    lcAdviseLargePagesOf(m);
}

template <class Derived>
void resize_large(Eigen::PlainObjectBase<Derived>& m, Eigen::Index size)
{
    m.resize(size);
    lcAdviseLargePagesOf(m);
}

// An array of n default-initialised records (trivial types stay unwritten).
template <class T>
std::unique_ptr<T[]> new_large(size_t n)
{
    std::unique_ptr<T[]> block(new T[n]);
    lcAdviseLargePages(block.get(), n * sizeof(T));
    return block;
}

// v becomes n copies of value, written into advised fresh storage.
template <class T>
void assign_large(std::vector<T>& v, size_t n, const T& value)
{
    if (n > v.capacity())
    {
        std::vector<T>().swap(v);
        v.reserve(n);
        lcAdviseLargePages(v.data(), n * sizeof(T));
    }
    v.assign(n, value);
}
