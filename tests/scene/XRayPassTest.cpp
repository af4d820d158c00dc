// The order of the X-ray pass, and objects whose counts and writes disagree.
#include "scene/LcXRayPass.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// An object with the given element depths; it may claim a different count
// than it writes.
class DepthObject : public LcObject
{
public:
    DepthObject(std::vector<float> depths, int claimed)
        : LcObject(QStringLiteral("depths"), nullptr), depths(std::move(depths)), claimed(claimed)
    {
    }
    int getDepthElementCount() override { return claimed; }
    void collectDepthElements(QVector<LcXRayElement>& elements, int objectIndex,
                              int& counter) override
    {
        for (size_t k = 0; k < depths.size() && counter < elements.size(); ++k)
            elements[counter++] = LcXRayElement{int32_t(k), objectIndex, depths[k]};
        // Reports every element it meant to write, also past the list.
        counter = std::max(counter, int(depths.size()));
    }
    std::vector<float> depths;
    int claimed;
};
}  // namespace

TEST(XRayPass, ObjectOrderOrNearestFirst)
{
    DepthObject a({0.5f, 0.2f}, 2);
    DepthObject none({}, 0);
    DepthObject b({0.3f, 0.2f, 0.9f}, 3);
    const QList<LcObject*> objects{&a, &none, &b};

    const QVector<LcXRayElement> plain = collectXRayElements(objects, false);
    ASSERT_EQ(plain.size(), 5);
    EXPECT_EQ(plain[0].objectIndex, 0);
    EXPECT_EQ(plain[1].elementIndex, 1);
    EXPECT_EQ(plain[2].objectIndex, 2);
    EXPECT_EQ(plain[4].elementIndex, 2);

    const QVector<LcXRayElement> sorted = collectXRayElements(objects, true);
    ASSERT_EQ(sorted.size(), 5);
    const std::pair<int, int> expected[] = {{0, 1}, {2, 1}, {2, 0}, {0, 0}, {2, 2}};
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ(sorted[k].objectIndex, expected[k].first) << k;
        EXPECT_EQ(sorted[k].elementIndex, expected[k].second) << k;
    }
    EXPECT_TRUE(collectXRayElements({&none}, true).isEmpty());
}

TEST(XRayPass, CountsAndWritesThatDisagree)
{
    // Claims 1, writes 3: only the counted one is taken. Claims 4, writes 2:
    // the two unwritten entries are not drawn.
    DepthObject over({0.1f, 0.2f, 0.3f}, 1);
    DepthObject under({0.4f, 0.5f}, 4);
    DepthObject negative({0.6f}, -3);
    const QVector<LcXRayElement> elements =
        collectXRayElements({&over, &under, &negative}, true);
    ASSERT_EQ(elements.size(), 3);
    EXPECT_FLOAT_EQ(elements[0].depth, 0.1f);
    EXPECT_FLOAT_EQ(elements[1].depth, 0.4f);
    EXPECT_FLOAT_EQ(elements[2].depth, 0.5f);
}
