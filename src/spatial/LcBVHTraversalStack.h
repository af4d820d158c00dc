#pragma once

#include <cstddef>
#include <vector>

namespace lcbvh
{

// The traversal stack: kInline entries inline, more on the heap, so trees
// deeper than that (long strips, clustered points) stay safe.
template <class T, size_t kInline = 64>
class TraversalStack
{
public:
    bool empty() const { return count == 0; }
    void push(const T& value)
    {
        if (count < kInline)
            entries[count] = value;
        else
            overflow.push_back(value);
        ++count;
    }
    T pop()
    {
        --count;
        if (count < kInline)
            return entries[count];
        T value = overflow.back();
        overflow.pop_back();
        return value;
    }

private:
    T entries[kInline];
    size_t count = 0;
    std::vector<T> overflow;
};

} // namespace lcbvh
