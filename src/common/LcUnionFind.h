#pragma once

// Disjoint sets over the indices 0 … n − 1, with path halving. Joining two
// sets hangs the higher root under the lower, so a set's root is always its
// lowest member: the roots, and whatever is numbered or ordered by them, do
// not depend on the order of the joins.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

template <typename Index>
class LcUnionFind
{
public:
    explicit LcUnionFind(size_t n)
        : parent(n)
    {
        std::iota(parent.begin(), parent.end(), Index(0));
    }

    Index find(Index v)
    {
        while (parent[size_t(v)] != v)
            v = parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
        return v;
    }

    void join(Index a, Index b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[size_t(std::max(a, b))] = std::min(a, b);
    }

private:
    std::vector<Index> parent;
};
