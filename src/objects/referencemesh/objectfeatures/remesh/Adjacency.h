#pragma once

// The weighted graph of one level of the remesher's hierarchy: all lists of
// links in one array, addressed by n + 1 row starts.

#include "LargeArrays.h"

#include <cstdint>
#include <memory>
#include <type_traits>

constexpr uint32_t INVALID = 0xFFFFFFFFu;

struct Link
{
    uint32_t target;  // neighbouring vertex of the same level
    float weight;
    // Integer variables frozen by the optimiser: word 0 for the owner of the
    // list, word 1 for `target`; bits 0-1 a rotation index, bits 2-8 and 9-15
    // two 7-bit two's-complement translations.
    uint16_t frozen_vars[2];

    // Trivial, so that a level's link array of many megabytes is allocated
    // without a serial pass that zeroes it before the parallel fill writes
    // every record anyway. `Link{}` and containers still zero new records.
    Link() = default;
    Link(uint32_t target_, float weight_ = 1.0f) : target(target_), weight(weight_), frozen_vars{0, 0} {}

    // Links compare and order by their target alone.
    bool operator<(const Link& other) const { return target < other.target; }
    bool operator==(const Link& other) const { return target == other.target; }
    bool operator!=(const Link& other) const { return target != other.target; }
};
static_assert(sizeof(Link) == 12, "Link is one 12-byte record");
static_assert(std::is_trivially_default_constructible<Link>::value, "Link arrays are filled, not zeroed");

// The links of vertex v lie in [row(v), row(v + 1)). Owns both arrays.
struct AdjacencyMatrix
{
    std::unique_ptr<Link*[]> rows;  // vertex count + 1 starts
    std::unique_ptr<Link[]> links;
    uint32_t vertex_count = 0;

    Link* begin(uint32_t v) const { return rows[v]; }
    Link* end(uint32_t v) const { return rows[v + 1]; }
    uint64_t link_count() const
    {
        return rows ? uint64_t(rows[vertex_count] - rows[0]) : 0;
    }
    explicit operator bool() const { return bool(rows); }
};

// Exactly sized arrays for `n` vertices and `count` links; row starts unset
// except row 0 and row n, which bracket the link array. The links are not
// initialised: the caller writes every one.
inline AdjacencyMatrix allocate_adjacency(uint32_t n, uint64_t count)
{
    AdjacencyMatrix adj;
    adj.links = new_large<Link>(count);
    adj.rows = new_large<Link*>(size_t(n) + 1);
    adj.vertex_count = n;
    adj.rows[0] = adj.links.get();
    adj.rows[n] = adj.links.get() + count;
    return adj;
}
