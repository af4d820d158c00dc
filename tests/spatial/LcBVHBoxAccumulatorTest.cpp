#include "spatial/LcBVHGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The build grows its sweep and bin boxes in SSE lanes; the tree it makes
// stays the one of the scalar box code only if every box and area matches
// growBoxByBox and surfaceArea bit for bit, signed zeros, ties, overflowing
// areas and NaN included.

namespace
{

using Box = std::vector<float>; // min x, y, z, max x, y, z

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Folds the boxes both ways and checks the box and area after every step,
// then joins the two halves as the bins are joined.
void expectSameFold(const std::vector<Box>& boxes, const char* name)
{
    SCOPED_TRACE(name);
    float scalar[6];
    setEmptyBox(scalar);
    lcbvh::BoxAccumulator lanes;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        lcbvh::growBoxByBox(scalar, boxes[i].data());
        lanes.grow(boxes[i].data());
        float stored[6];
        lanes.store(stored);
        for (int k = 0; k < 6; ++k)
            ASSERT_TRUE(sameBits(stored[k], scalar[k])) << "box " << i << " coordinate " << k;
        ASSERT_TRUE(sameBits(lanes.area(), lcbvh::surfaceArea(scalar))) << "box " << i;
    }
    const size_t half = boxes.size() / 2;
    float left[6], right[6];
    setEmptyBox(left);
    setEmptyBox(right);
    lcbvh::BoxAccumulator leftLanes, rightLanes;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        lcbvh::growBoxByBox(i < half ? left : right, boxes[i].data());
        (i < half ? leftLanes : rightLanes).grow(boxes[i].data());
    }
    lcbvh::growBoxByBox(left, right);
    float lo[4], hi[4];
    rightLanes.save(lo, hi);
    leftLanes.grow(lcbvh::BoxAccumulator(lo, hi));
    float joined[6];
    leftLanes.store(joined);
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(sameBits(joined[k], left[k])) << "joined coordinate " << k;
}

} // namespace

TEST(LcBVHBoxAccumulator, MatchesTheScalarBoxesBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    struct Case
    {
        const char* name;
        std::vector<Box> boxes;
    } cases[] = {
        {"one box", {{-1, -2, -3, 4, 5, 6}}},
        {"signed zeros either way",
         {{0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f}, {-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f},
          {0.0f, 0.0f, -0.0f, -0.0f, -0.0f, 0.0f}}},
        {"equal boxes", {{1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}}},
        {"flat and point boxes", {{1, 2, 3, 1, 2, 3}, {1, 0, 3, 1, 5, 3}, {-1, 2, 3, 4, 2, 3}}},
        {"area overflows", {{-big, -big, -big, big, big, big}, {0, 0, 0, 1, 1, 1}}},
        {"infinite corner", {{-inf, 0, 0, 1, 1, 1}, {0, 0, 0, 1, inf, 1}}},
        {"NaN corner kept out as the scalar test keeps it", {{0, 0, 0, 1, 1, 1}, {nan, 0, 0, 1, nan, 1}, {-1, -1, -1, 2, 2, 2}}},
        {"NaN first", {{nan, nan, nan, nan, nan, nan}, {0, 0, 0, 1, 1, 1}}},
    };
    for (const Case& c : cases)
        expectSameFold(c.boxes, c.name);

    // Random boxes of a scan's scale and of tiny extent, with repeated
    // coordinates so that the comparisons tie often.
    std::mt19937 random(7);
    for (float scale : {1.0f, 1e-6f, 3e4f})
    {
        std::uniform_int_distribution<int> grid(-8, 8);
        std::uniform_real_distribution<float> any(-1.0f, 1.0f);
        std::vector<Box> boxes;
        for (int i = 0; i < 500; ++i)
        {
            Box b(6);
            for (int k = 0; k < 3; ++k)
            {
                const float a = (i % 2 ? float(grid(random)) / 8.0f : any(random)) * scale;
                const float e = (i % 3 ? float(grid(random) + 8) / 16.0f : any(random) + 1.0f) * scale;
                b[size_t(k)] = a;
                b[size_t(k) + 3] = a + e;
            }
            boxes.push_back(b);
        }
        expectSameFold(boxes, "random boxes");
    }
}
