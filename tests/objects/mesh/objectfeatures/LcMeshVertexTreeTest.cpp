// The vertex tree divides large splits side by side: it must be nanoflann's
// own serial build node for node (the same index order, splits and bounds),
// so that every search answers in the same order, ties included.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Counts the nodes walked; fails at the first node that differs.
template <class Node>
void expectSameNode(const Node* a, const Node* b, size_t& walked, const std::string& where)
{
    ASSERT_NE(a, nullptr) << where;
    ASSERT_NE(b, nullptr) << where;
    ++walked;
    const bool leaf = a->child1 == nullptr && a->child2 == nullptr;
    ASSERT_EQ(leaf, b->child1 == nullptr && b->child2 == nullptr) << where;
    if (leaf) {
        ASSERT_EQ(a->node_type.lr.left, b->node_type.lr.left) << where;
        ASSERT_EQ(a->node_type.lr.right, b->node_type.lr.right) << where;
        return;
    }
    ASSERT_EQ(a->node_type.sub.divfeat, b->node_type.sub.divfeat) << where;
    // Bit for bit: the same float operations on the same points.
    ASSERT_EQ(a->node_type.sub.divlow, b->node_type.sub.divlow) << where;
    ASSERT_EQ(a->node_type.sub.divhigh, b->node_type.sub.divhigh) << where;
    expectSameNode(a->child1, b->child1, walked, where + "0");
    expectSameNode(a->child2, b->child2, walked, where + "1");
}

std::unique_ptr<LcMesh> cloud(const std::vector<Point3>& points)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("cloud"), nullptr, 0, nullptr);
    for (const Point3& p : points)
        mesh->addVertex(p, Point3(0, 0, 1), false);
    return mesh;
}

}  // namespace

TEST(LcMeshVertexTree, SideBySideBuildIsNanoflannsSerialBuild)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> cell(0, 40);
    struct Case
    {
        const char* name;
        std::vector<Point3> points;
    };
    std::vector<Case> cases;
    // Fewer points than a leaf holds: the root is the only node.
    cases.push_back({"seven points", {}});
    for (int i = 0; i < 7; ++i)
        cases.back().points.emplace_back(unit(random), unit(random), unit(random));
    // Scattered points, enough for many side-by-side splits.
    cases.push_back({"scattered", {}});
    for (int i = 0; i < 20000; ++i)
        cases.back().points.emplace_back(unit(random), unit(random), 0.1f * unit(random));
    // A flat grid whose every point is there twice or three times, as seam
    // copies are: equal coordinates meet every split plane.
    cases.push_back({"doubled grid", {}});
    for (int j = 0; j <= 80; ++j)
        for (int i = 0; i <= 80; ++i)
            for (int c = 0; c < 2 + (i + j) % 2; ++c)
                cases.back().points.emplace_back(float(i) - 40.0f, float(j), 0.0f);
    // Points on a few integer cells only: long runs of equal values on
    // every axis, and splits that fall on them.
    cases.push_back({"clumped", {}});
    for (int i = 0; i < 12000; ++i)
        cases.back().points.emplace_back(float(cell(random) / 8), float(cell(random) / 8), float(cell(random) / 20));
    // Every point the same: the splits fall back to halving.
    cases.push_back({"one place", std::vector<Point3>(5000, Point3(0.5f, -2.0f, 1.0f))});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<LcMesh> mesh = cloud(c.points);
        const LcMeshVertexTree tree(*mesh);
        const auto* ours = tree.nanoflannTree();
        const auto serial = tree.serialTree();
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(serial, nullptr);
        ASSERT_EQ(ours->vAcc, serial->vAcc);
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(ours->root_bbox[d].low, serial->root_bbox[d].low);
            EXPECT_EQ(ours->root_bbox[d].high, serial->root_bbox[d].high);
        }
        size_t walked = 0;
        expectSameNode(ours->root_node, serial->root_node, walked, "r");
        if (c.points.size() > 10) {
            EXPECT_GT(walked, c.points.size() / 10);
        }

        // The searches of a weld, ties and all, in the same order.
        std::vector<LcMeshVertexTree::Match> found, expected;
        for (size_t i = 0; i < c.points.size(); i += 131) {
            const Point3& p = c.points[i];
            const float at[3] = {p.x, p.y, p.z};
            for (const float radius : {1e-6f, 0.02f, 1.5f}) {
                tree.radiusSearch(p, radius, found);
                serial->radiusSearch(at, radius, expected, nanoflann::SearchParams(32, 0.0f, true));
                ASSERT_EQ(found, expected) << "point " << i << " radius " << radius;
            }
        }
    }
}
