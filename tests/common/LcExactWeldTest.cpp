// The parallel exact weld must number tuples exactly as inserting them into a
// map one after another does: equal bits share a number, numbers in order of
// first appearance.
#include "common/LcExactWeld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace
{
// The plain one-by-one weld on the tuples' bits.
template <size_t N>
void weldOneByOne(const std::vector<float>& values, size_t stride, std::vector<int32_t>& numberOf,
                  std::vector<std::array<float, N>>& unique)
{
    std::map<std::array<uint32_t, N>, int32_t> seen;
    const size_t count = values.size() / stride;
    numberOf.assign(count, 0);
    unique.clear();
    for (size_t i = 0; i < count; ++i)
    {
        std::array<uint32_t, N> bits;
        std::memcpy(bits.data(), &values[i * stride], N * sizeof(float));
        const auto found = seen.emplace(bits, int32_t(unique.size()));
        if (found.second)
        {
            std::array<float, N> value;
            std::memcpy(value.data(), &values[i * stride], N * sizeof(float));
            unique.push_back(value);
        }
        numberOf[i] = found.first->second;
    }
}

template <size_t N>
void expectSameAsOneByOne(const std::vector<float>& values, size_t stride)
{
    std::vector<int32_t> expectedNumbers, numbers;
    std::vector<std::array<float, N>> expectedUnique, unique;
    weldOneByOne<N>(values, stride, expectedNumbers, expectedUnique);
    lcWeldExact<N>(values.data(), stride, values.size() / stride, numbers, unique);
    EXPECT_EQ(numbers, expectedNumbers);
    ASSERT_EQ(unique.size(), expectedUnique.size());
    for (size_t u = 0; u < unique.size(); ++u)
        EXPECT_EQ(std::memcmp(unique[u].data(), expectedUnique[u].data(), N * sizeof(float)), 0) << "distinct value " << u;
}

// Triples drawn from `distinct` points, each appearing several times in a
// shuffled order, like the corners of a mesh with one vertex per corner.
std::vector<float> cornerSoup(size_t count, size_t distinct, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::vector<float> points(3 * distinct);
    for (float& x : points)
        x = coordinate(random);
    std::uniform_int_distribution<size_t> pick(0, distinct - 1);
    std::vector<float> soup;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t p = pick(random);
        soup.insert(soup.end(), {points[3 * p], points[3 * p + 1], points[3 * p + 2]});
    }
    return soup;
}
} // namespace

TEST(LcExactWeld, NumbersAsAOneByOneWeldOnSmallCases)
{
    const float nan = std::nanf(""), otherNan = -std::nanf("1");
    const std::vector<std::vector<float>> cases = {
        {},
        {1, 2, 3},
        {1, 2, 3, 1, 2, 3, 1, 2, 3},                 // one point thrice
        {0, 0, 0, -0.0f, 0, 0, 0, 0, 0},             // zero and negative zero stay apart
        {nan, 0, 0, nan, 0, 0, otherNan, 0, 0},      // NaNs match their own bits only
        {3, 2, 1, 1, 2, 3, 3, 2, 1, 1, 2, 4, 1, 2, 3}, // first appearance decides the order
    };
    for (const std::vector<float>& values : cases)
    {
        SCOPED_TRACE(::testing::Message() << values.size() / 3 << " triples");
        expectSameAsOneByOne<3>(values, 3);
    }
}

TEST(LcExactWeld, NumbersAsAOneByOneWeldOnLargeSoups)
{
    // Enough tuples for every thread to race for the same slots; pairs read
    // with a stride of three, as texture coordinates stored in triples.
    struct Case
    {
        size_t count, distinct;
    };
    for (const Case& c : {Case{200000, 30000}, Case{150000, 150000}, Case{100000, 7}})
    {
        SCOPED_TRACE(::testing::Message() << c.count << " of " << c.distinct);
        const std::vector<float> soup = cornerSoup(c.count, c.distinct, uint32_t(c.count + c.distinct));
        expectSameAsOneByOne<3>(soup, 3);
        expectSameAsOneByOne<2>(soup, 3);
    }
}
