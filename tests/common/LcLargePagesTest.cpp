// Large blocks are padded so that their mapping is whole large pages: the
// padding must never give fewer bytes or elements than asked for, and must
// leave small blocks alone.
#include "common/LcLargeBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
constexpr size_t kLargePage = size_t(2) << 20;
} // namespace

TEST(LcLargePages, PaddedBytesFillWholeLargePages)
{
    // Below 4 MiB nothing changes; from there the block and glibc's header
    // and page rounding (16 + 4096 bytes) make whole large pages.
    const size_t sizes[] = {0, 1, 4096, 2 * kLargePage - 1, 2 * kLargePage, 2 * kLargePage + 1,
                            5 * kLargePage - 4112, 5 * kLargePage - 4111, 5 * kLargePage,
                            (size_t(178) << 20) + 12345};
    for (size_t bytes : sizes)
    {
        const size_t padded = lcLargeBlockBytes(bytes);
        SCOPED_TRACE(bytes);
        if (bytes < 2 * kLargePage)
        {
            EXPECT_EQ(padded, bytes);
            continue;
        }
        EXPECT_GE(padded, bytes);
        EXPECT_LT(padded - bytes, kLargePage);
        EXPECT_EQ((padded + 4112) % kLargePage, 0u);
    }
    EXPECT_EQ(lcLargeBlockBytes(5 * kLargePage - 4112), 5 * kLargePage - 4112);
}

TEST(LcLargePages, PaddedCountNeverShort)
{
    // Element sizes that divide the padding and ones that do not (a 40-byte
    // triangle record).
    for (size_t size : {size_t(1), size_t(4), size_t(8), size_t(12), size_t(40)})
        for (size_t count : {size_t(0), size_t(1000), size_t(4458624), size_t(3) * 4458624})
        {
            const size_t room = lcLargeBlockCount(count, size);
            EXPECT_GE(room, count) << size << " " << count;
            // Padding stays inside the padded bytes (the mapping's length).
            if (room > count)
                EXPECT_LE(room * size, lcLargeBlockBytes(count * size)) << size << " " << count;
        }
}

TEST(LcLargePages, LargeBlockIsWholeAndWritable)
{
    // An odd size: every byte up to the last is the caller's.
    const size_t bytes = (size_t(9) << 20) + 7;
    auto* block = static_cast<uint8_t*>(lcAllocateLargeBlock(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, bytes);
    EXPECT_EQ(block[0], 0xAB);
    EXPECT_EQ(block[bytes - 1], 0xAB);
    lcFreeLargeBlock(block);
}
