#include "tools/simpleedit/LcEditMirrorLookup.h"

#include "objects/mesh/LcMesh.h"
#include <nanoflann.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Whether each element's point is bit for bit the packed copy's (so -0 and
// +0 differ, and a NaN matches only the same NaN: the trees were built from
// those bits).
template <class Element, class PointOf>
bool samePoints(const std::vector<Element>& elements, const std::vector<float>& packed,
                const PointOf& pointOf)
{
    if (packed.size() != elements.size() * 3)
        return false;
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, elements.size(), 4096), true,
        [&](const tbb::blocked_range<size_t>& range, bool same) {
            for (size_t i = range.begin(); same && i != range.end(); ++i) {
                const Point3& p = pointOf(elements[i]);
                const float xyz[3] = {p.x, p.y, p.z};
                same = std::memcmp(xyz, &packed[3 * i], sizeof xyz) == 0;
            }
            return same;
        },
        std::logical_and<bool>());
}

}  // namespace

// The points in spatial blocks, each with its own k-d tree: the blocks are
// split at the median of their widest side and their trees built on all
// cores, where one tree over every point is built on one core (the lookup
// is made again after every change of the mesh, inside the gesture that
// needs it). A search visits each block whose box the sphere reaches and
// reports every point of the block's tree within it, so the points it
// reports are those one tree over every point reports.
class LcEditMirrorLookup::Forest
{
public:
    explicit Forest(std::vector<float> packed) : xyz(std::move(packed)) { build(); }

    const std::vector<float>& points() const { return xyz; }
    bool empty() const { return blocks.empty(); }

    // Takes the points' new positions (as many as before): each block any
    // of whose points moved gets its box and tree again, on all cores; the
    // others are kept. The blocks need not stay halves of anything for the
    // searches to report every point within a sphere, so the answers are
    // those of a forest built over the new positions. A point that became
    // finite or stopped being so makes the whole forest again.
    void refresh(std::vector<float> packed)
    {
        if (packed.size() != xyz.size())
            return;
        xyz = std::move(packed);
        std::atomic<bool> again{false};
        for (const uint32_t i : left)
            if (finite(i))
                again = true;
        if (!again)
            tbb::parallel_for(size_t(0), blocks.size(), [&](size_t k) {
                Block& b = blocks[k];
                bool moved = false;
                for (size_t j = 0; j < b.ids.size() && !moved; ++j)
                    moved = std::memcmp(&xyz[3 * size_t(b.ids[j])], &b.cloud.points[3 * j], 3 * sizeof(float)) != 0;
                if (!moved)
                    return;
                for (const uint32_t i : b.ids)
                    if (!finite(i))
                        again = true;
                if (!again)
                    make(b, b.ids);
            });
        if (again)
            build();
    }

    // Calls `visit(index)` for every point whose squared distance to the
    // query is below `radius2`, in no particular order.
    template <class Visit>
    void within(const float query[3], float radius2, const Visit& visit) const
    {
        struct Results
        {
            const Block* block;
            float radius2;
            const Visit* visit;
            size_t size() const { return 0; }
            bool full() const { return true; }
            float worstDist() const { return radius2; }
            bool addPoint(float d, uint32_t i)
            {
                if (d < radius2)
                    (*visit)(block->ids[i]);
                return true;
            }
        };
        for (const Block& block : blocks) {
            if (!block.tree)
                continue;
            // A query with a NaN coordinate may search a block (the gap
            // comes out 0): nothing is within a NaN distance anyway.
            float d2 = 0.0f;
            for (int k = 0; k < 3; ++k) {
                const float below = block.lo[k] - query[k], above = query[k] - block.hi[k];
                const float d = std::max(0.0f, std::max(below, above));
                d2 += d * d;
            }
            if (d2 > radius2)
                continue;
            Results results{&block, radius2, &visit};
            block.tree->radiusSearchCustomCallback(query, results, nanoflann::SearchParams(32, 0.0f, false));
        }
    }

private:
    static constexpr size_t blockPoints = 8192;

    bool finite(uint32_t i) const
    {
        const float* p = &xyz[3 * size_t(i)];
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    }

    // A point with a coordinate that is not finite is within no distance of
    // anything (its distance is infinite or not a number): it is left out
    // of the blocks, whose trees would take a NaN for their bounds.
    void build()
    {
        blocks.clear();
        left.clear();
        const size_t n = xyz.size() / 3;
        std::vector<uint32_t> order;
        order.reserve(n);
        for (size_t i = 0; i < n; ++i)
            (finite(uint32_t(i)) ? order : left).push_back(uint32_t(i));
        if (order.empty())
            return;
        size_t blockCount = 1;
        while (order.size() / blockCount > blockPoints)
            blockCount *= 2;
        blocks.resize(blockCount);
        split(order.data(), order.data() + order.size(), 0, blockCount);
    }
    struct Cloud
    {
        std::vector<float> points;
        size_t kdtree_get_point_count() const { return points.size() / 3; }
        float kdtree_get_pt(uint32_t i, size_t d) const { return points[size_t(3) * i + d]; }
        template <class Box>
        bool kdtree_get_bbox(Box&) const
        {
            return false;
        }
    };
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>,
                                                     Cloud, 3, uint32_t>;
    struct Block
    {
        Cloud cloud;
        std::vector<uint32_t> ids;  // the point index of each of the block's points
        float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        std::unique_ptr<Tree> tree;
    };

    // Splits [first, last) into `count` blocks from `block` on, halving at
    // the median of the widest side (ties by index, so the split is the
    // same on every run).
    void split(uint32_t* first, uint32_t* last, size_t block, size_t count)
    {
        if (count == 1) {
            make(blocks[block], first, last);
            return;
        }
        float lo[3], hi[3];
        bounds(first, last, lo, hi);
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (hi[k] - lo[k] > hi[axis] - lo[axis])
                axis = k;
        auto key = [&](uint32_t i) { return xyz[3 * size_t(i) + size_t(axis)]; };
        uint32_t* middle = first + (last - first) / 2;
        std::nth_element(first, middle, last, [&](uint32_t a, uint32_t b) {
            const float ka = key(a), kb = key(b);
            return ka < kb || (ka == kb && a < b);
        });
        tbb::parallel_invoke([&] { split(first, middle, block, count / 2); },
                             [&] { split(middle, last, block + count / 2, count / 2); });
    }

    // The box of the points (all finite).
    void bounds(const uint32_t* first, const uint32_t* last, float lo[3], float hi[3]) const
    {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::numeric_limits<float>::infinity();
            hi[k] = -std::numeric_limits<float>::infinity();
        }
        for (const uint32_t* i = first; i != last; ++i) {
            const float* p = &xyz[3 * size_t(*i)];
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }

    void make(Block& b, const uint32_t* first, const uint32_t* last)
    {
        if (first == last)
            return;
        // The order inside a block changes no answer: the nearest is chosen
        // among every point reported, lowest index on ties.
        make(b, std::vector<uint32_t>(first, last));
    }

    void make(Block& b, std::vector<uint32_t> ids)
    {
        b.ids = std::move(ids);
        if (b.ids.empty())
            return;
        b.cloud.points.resize(b.ids.size() * 3);
        for (size_t j = 0; j < b.ids.size(); ++j)
            std::copy_n(&xyz[3 * size_t(b.ids[j])], 3, &b.cloud.points[3 * j]);
        bounds(b.ids.data(), b.ids.data() + b.ids.size(), b.lo, b.hi);
        b.tree = std::make_unique<Tree>(3, b.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        b.tree->buildIndex();
    }

    std::vector<float> xyz;  // x, y, z of each point in index order
    std::vector<Block> blocks;
    std::vector<uint32_t> left;  // the points with a coordinate that is not finite
};

namespace {

template <class PointOf, class Element>
std::vector<float> packedPoints(const std::vector<Element>& elements, const PointOf& pointOf)
{
    std::vector<float> xyz(elements.size() * 3);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, elements.size(), 8192),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i) {
                              const Point3& p = pointOf(elements[i]);
                              xyz[3 * i] = p.x;
                              xyz[3 * i + 1] = p.y;
                              xyz[3 * i + 2] = p.z;
                          }
                      });
    return xyz;
}

const Point3& vertexPoint(const LcMesh::Vertex& v) { return v.position; }
const Point3& faceCentre(const LcMesh::Face& f) { return f.center; }

// The element nearest to the point (squared distances as
// Point3::squaredDistanceTo gives them, lowest index on ties) when it lies
// within `tolerance` of it, as the scan over every element finds it; -1
// otherwise. Candidates come from a slightly wider search so that the
// trees' own rounding loses none.
template <class Element, class PointOf>
int nearestWithin(const LcEditMirrorLookup::Forest& forest, const std::vector<Element>& elements,
                  const PointOf& pointOf, const Point3& point, float tolerance)
{
    if (forest.empty() || !(tolerance >= 0.0f))
        return -1;
    const float wide = tolerance * (1.0f + 1e-4f) + 1e-12f;
    const float query[3] = {point.x, point.y, point.z};
    int best = -1;
    float bestDistance = 0.0f;
    forest.within(query, wide * wide, [&](uint32_t index) {
        const int i = int(index);
        const float d = point.squaredDistanceTo(pointOf(elements[size_t(i)]));
        if (best < 0 || d < bestDistance || (d == bestDistance && i < best)) {
            best = i;
            bestDistance = d;
        }
    });
    if (best < 0 || !(pointOf(elements[size_t(best)]).distanceTo(point) <= tolerance))
        return -1;
    return best;
}

}  // namespace

LcEditMirrorLookup::LcEditMirrorLookup(const LcMesh& mesh)
    : mesh(mesh), vertexCount(mesh.vertices.size()), faceCount(mesh.faces.size()),
      vertices(std::make_unique<Forest>(packedPoints(mesh.vertices, vertexPoint)))
{
}

LcEditMirrorLookup::~LcEditMirrorLookup() = default;

bool LcEditMirrorLookup::fits(const LcMesh& other) const
{
    return &other == &mesh && other.vertices.size() == vertexCount &&
           other.faces.size() == faceCount;
}

bool LcEditMirrorLookup::update(const LcMesh& other)
{
    if (!fits(other))
        return false;
    if (unchanged(other))
        return true;
    vertices->refresh(packedPoints(other.vertices, vertexPoint));
    if (faces)
        faces->refresh(packedPoints(other.faces, faceCentre));
    return true;
}

bool LcEditMirrorLookup::unchanged(const LcMesh& other) const
{
    if (!fits(other))
        return false;
    if (!samePoints(other.vertices, vertices->points(), vertexPoint))
        return false;
    return !faces || samePoints(other.faces, faces->points(), faceCentre);
}

int LcEditMirrorLookup::vertexAt(const Point3& mirrored, float tolerance) const
{
    // A tolerance the trees cannot bound (infinite or not a number) takes
    // the scan itself.
    if (!std::isfinite(tolerance))
    {
        const int v = mesh.findClosestVertex(mirrored);
        if (v < 0 || mesh.vertices[size_t(v)].position.distanceTo(mirrored) > tolerance)
            return -1;
        return v;
    }
    return nearestWithin(*vertices, mesh.vertices, vertexPoint, mirrored, tolerance);
}

void LcEditMirrorLookup::prepareFaces() const
{
    if (!faces)
        faces = std::make_unique<Forest>(packedPoints(mesh.faces, faceCentre));
}

int LcEditMirrorLookup::faceAt(const Point3& mirrored, float tolerance) const
{
    if (!std::isfinite(tolerance))
    {
        const int f = mesh.findClosestFace(mirrored);
        if (f < 0 || !(mesh.faces[size_t(f)].center.distanceTo(mirrored) <= tolerance))
            return -1;
        return f;
    }
    prepareFaces();
    return nearestWithin(*faces, mesh.faces, faceCentre, mirrored, tolerance);
}
