#pragma once

// A priority queue of 64-bit keys, smallest first, for loops whose new keys
// are almost never smaller than the last one taken (the edge splitting:
// the pieces of a split edge are shorter than it). Keys are kept in buckets
// by the highest bit in which they differ from the last key taken, so a key
// moves down a few buckets in sequential passes over its bucket instead of
// climbing and sinking through a heap of millions with a cache miss per
// level. The rare key below the last one taken (an equal key of a lower
// rank) waits in a small heap that is served first: every key in it is
// below every key in the buckets. The keys come out in exactly the order a
// binary heap gives them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

class MonotoneQueue
{
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    void push(uint64_t key)
    {
        ++size_;
        if (key < last_)
        {
            early_.push(key);
            return;
        }
        buckets_[bucket(key)].push_back(key);
    }

    // The smallest key; the queue must not be empty.
    uint64_t pop()
    {
        --size_;
        if (!early_.empty())
        {
            const uint64_t key = early_.top();
            early_.pop();
            return key;
        }
        if (buckets_[0].empty())
        {
            int i = 1;
            while (buckets_[i].empty())
                ++i;
            std::vector<uint64_t>& from = buckets_[i];
            last_ = *std::min_element(from.begin(), from.end());
            for (const uint64_t key : from)
                buckets_[bucket(key)].push_back(key);
            from.clear();
        }
        const uint64_t key = buckets_[0].back();
        buckets_[0].pop_back();
        return key;
    }

private:
    int bucket(uint64_t key) const
    {
        return key == last_ ? 0 : 64 - __builtin_clzll(key ^ last_);
    }

    std::vector<uint64_t> buckets_[65];
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> early_;
    uint64_t last_ = 0;
    size_t size_ = 0;
};
