// The texel buffers: every texel of a fresh buffer holds the fill, whatever
// the size (small buffers, large blocks filled by many threads, counts that
// split unevenly), also when the memory held an earlier buffer's values.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

TEST(BakeBuffers, EveryTexelHoldsTheFillWhateverTheSize)
{
    struct Case
    {
        size_t texels;
        int channels;
    };
    // Below and above the large-block size, and counts that are no
    // multiple of any chunk or page.
    const Case cases[] = {{1, 1}, {7, 3}, {65537, 1}, {(size_t(1) << 20) + 3, 3}, {(size_t(3) << 20) + 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.texels);
        for (const float fill : {kBakeEmpty, 0.0f, -1.0f})
        {
            LcBakeBuffer buffer;
            // An earlier buffer of the same size leaves other values behind
            // where the memory is handed out again.
            ASSERT_TRUE(buffer.allocate(c.texels, c.channels, 12345.0f));
            ASSERT_TRUE(buffer.allocate(c.texels, c.channels, fill));
            ASSERT_EQ(buffer.size(), c.texels * size_t(c.channels));
            const float* data = buffer.data.get();
            EXPECT_EQ(std::count(data, data + buffer.size(), fill), std::ptrdiff_t(buffer.size()));

            LcBakeMask mask;
            ASSERT_TRUE(mask.allocate(c.texels));
            std::memset(mask.data.get(), 0xFF, c.texels);
            ASSERT_TRUE(mask.allocate(c.texels));
            EXPECT_EQ(std::count(mask.data.get(), mask.data.get() + c.texels, uint8_t(0)), std::ptrdiff_t(c.texels));
        }
    }
}

TEST(BakeBuffers, AnImpossibleSizeLeavesTheBufferEmpty)
{
    LcBakeBuffer buffer;
    ASSERT_TRUE(buffer.allocate(4, 1, 0.0f));
    EXPECT_FALSE(buffer.allocate(size_t(-1) / 2, 3, 0.0f));
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_FALSE(buffer.allocate(4, 0, 0.0f));
}
