#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"

#include "common/LcLargePages.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <deque>

// The nodes of a build, each thread's in its own list: a list never moves
// what it holds, and no two threads share one.
struct LcMeshVertexTree::NodeStore
{
    using Node = Tree::Node;
    tbb::enumerable_thread_specific<std::deque<Node>> perThread;
    Node* make()
    {
        std::deque<Node>& list = perThread.local();
        list.emplace_back();
        return &list.back();
    }
};

namespace
{

// Splits holding fewer points than this divide both their halves on the
// thread that made them: below it a task costs more than the work it takes.
constexpr size_t kSideBySide = 2048;

// nanoflann's divideTree step for step, the same split routine on the same
// run of the index list and the same bounding boxes, with the nodes taken
// from the store and the halves of a large split divided side by side.
template <class Tree, class Store>
typename Tree::Node* divide(Tree& tree, Store& store, size_t left, size_t right,
                            typename Tree::BoundingBox& bbox)
{
    using Node = typename Tree::Node;
    using BoundingBox = typename Tree::BoundingBox;
    Node* node = store.make();
    if (right - left <= tree.m_leaf_max_size) {
        node->child1 = node->child2 = nullptr;
        node->node_type.lr.left = left;
        node->node_type.lr.right = right;
        for (int i = 0; i < 3; ++i) {
            bbox[i].low = tree.dataset_get(tree, tree.vAcc[left], i);
            bbox[i].high = tree.dataset_get(tree, tree.vAcc[left], i);
        }
        for (size_t k = left + 1; k < right; ++k) {
            for (int i = 0; i < 3; ++i) {
                if (bbox[i].low > tree.dataset_get(tree, tree.vAcc[k], i))
                    bbox[i].low = tree.dataset_get(tree, tree.vAcc[k], i);
                if (bbox[i].high < tree.dataset_get(tree, tree.vAcc[k], i))
                    bbox[i].high = tree.dataset_get(tree, tree.vAcc[k], i);
            }
        }
        return node;
    }
    typename Tree::Offset idx;
    typename Tree::Dimension cutfeat;
    typename Tree::DistanceType cutval;
    tree.middleSplit_(tree, left, right - left, idx, cutfeat, cutval, bbox);
    node->node_type.sub.divfeat = cutfeat;
    BoundingBox leftBox(bbox);
    leftBox[cutfeat].high = cutval;
    BoundingBox rightBox(bbox);
    rightBox[cutfeat].low = cutval;
    auto first = [&]() { node->child1 = divide(tree, store, left, left + idx, leftBox); };
    auto second = [&]() { node->child2 = divide(tree, store, left + idx, right, rightBox); };
    if (right - left >= kSideBySide) {
        tbb::parallel_invoke(first, second);
    } else {
        first();
        second();
    }
    node->node_type.sub.divlow = leftBox[cutfeat].high;
    node->node_type.sub.divhigh = rightBox[cutfeat].low;
    for (int i = 0; i < 3; ++i) {
        bbox[i].low = std::min(leftBox[i].low, rightBox[i].low);
        bbox[i].high = std::max(leftBox[i].high, rightBox[i].high);
    }
    return node;
}

}  // namespace

LcMeshVertexTree::LcMeshVertexTree(const LcMesh& mesh) : adaptor{&mesh, {}}
{
    const size_t n = mesh.vertices.size();
    if (n == 0)
        return;
    adaptor.xyz.reserve(n * 3);
    lcAdviseLargePages(adaptor.xyz.data(), n * 3 * sizeof(float));
    adaptor.xyz.resize(n * 3);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const Point3& p = mesh.vertices[i].position;
            adaptor.xyz[3 * i] = p.x;
            adaptor.xyz[3 * i + 1] = p.y;
            adaptor.xyz[3 * i + 2] = p.z;
        }
    });
    // The index set up as nanoflann's buildIndex sets it up; only the
    // division differs.
    tree = std::make_unique<Tree>(
        3, adaptor,
        nanoflann::KDTreeSingleIndexAdaptorParams(10, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
    tree->vAcc.reserve(n);
    lcAdviseLargePages(tree->vAcc.data(), n * sizeof(tree->vAcc[0]));
    tree->m_size = n;
    tree->m_size_at_index_build = n;
    tree->init_vind();
    tree->computeBoundingBox(tree->root_bbox);
    nodes = std::make_unique<NodeStore>();
    tree->root_node = divide(*tree, *nodes, 0, n, tree->root_bbox);
}

LcMeshVertexTree::~LcMeshVertexTree() = default;

std::unique_ptr<LcMeshVertexTree::Tree> LcMeshVertexTree::serialTree() const
{
    if (!tree)
        return nullptr;
    auto serial = std::make_unique<Tree>(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    return serial;
}
