#include "tools/draw/LcDrawKernels.h"

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshParallel.h"
#include "sketch/LcSketchOld.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

namespace {

// Box tests get a little more room than the tolerance: two segments whose
// boxes are farther apart than this cannot be found closer than the
// tolerance by the float distance of their nearest points.
float widened(float tolerance)
{
    return std::fabs(tolerance) * 1.001f + 1e-30f;
}

bool overlaps(const Point3& lowA, const Point3& highA, const Point3& lowB, const Point3& highB, float m)
{
    return lowA.x <= highB.x + m && lowB.x <= highA.x + m && lowA.y <= highB.y + m && lowB.y <= highA.y + m &&
           lowA.z <= highB.z + m && lowB.z <= highA.z + m;
}

Point3 lowOf(const Point3& a, const Point3& b)
{
    return Point3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}

Point3 highOf(const Point3& a, const Point3& b)
{
    return Point3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

}  // namespace

LcStrokeSegmentBoxes::LcStrokeSegmentBoxes(const LcSketchOldStroke& stroke)
{
    const auto& s = stroke.samples;
    if (s.size() < 2)
        return;
    const size_t n = s.size() - 1;
    lows.resize(n);
    highs.resize(n);
    for (size_t i = 0; i < n; ++i) {
        lows[i] = lowOf(s[i].position, s[i + 1].position);
        highs[i] = highOf(s[i].position, s[i + 1].position);
        widestX = std::max(widestX, highs[i].x - lows[i].x);
        strokeLow = i == 0 ? lows[i] : lowOf(strokeLow, lows[i]);
        strokeHigh = i == 0 ? highs[i] : highOf(strokeHigh, highs[i]);
    }
    order.resize(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](int32_t a, int32_t b) { return lows[size_t(a)].x < lows[size_t(b)].x; });
    orderLowX.resize(n);
    for (size_t k = 0; k < n; ++k)
        orderLowX[k] = lows[size_t(order[k])].x;
    // A coordinate that is not finite makes the sorted search unsound: such
    // a stroke falls back to testing every segment.
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(lows[i].x) || !std::isfinite(highs[i].x))
            widestX = INFINITY;
}

bool LcStrokeSegmentBoxes::near(const LcStrokeSegmentBoxes& other, float margin) const
{
    if (empty() || other.empty())
        return false;
    if (!std::isfinite(widestX) || !std::isfinite(other.widestX))
        return true;
    return overlaps(strokeLow, strokeHigh, other.strokeLow, other.strokeHigh, widened(margin));
}

void LcStrokeSegmentBoxes::segmentsNear(const Point3& low, const Point3& high, float margin,
                                        std::vector<int32_t>& out) const
{
    const size_t before = out.size();
    const float m = widened(margin);
    if (!std::isfinite(widestX) || !std::isfinite(low.x) || !std::isfinite(high.x)) {
        for (size_t i = 0; i < lows.size(); ++i)
            out.push_back(int32_t(i));
        return;
    }
    // A segment reaches the box only when its low x is at most high.x + m
    // and at least low.x - m - the widest segment.
    const auto first = std::lower_bound(orderLowX.begin(), orderLowX.end(), low.x - m - widestX);
    const auto last = std::upper_bound(first, orderLowX.end(), high.x + m);
    for (auto it = first; it != last; ++it) {
        const int32_t i = order[size_t(it - orderLowX.begin())];
        if (overlaps(low, high, lows[size_t(i)], highs[size_t(i)], m))
            out.push_back(i);
    }
    std::sort(out.begin() + std::ptrdiff_t(before), out.end());
}

namespace {

// Groups the markers (segment index along a in word 8, along b in word 9)
// into contacts, pairs joined when both indices differ by at most one, and
// keeps each contact's closest marker, in the markers' order.
void keepOnePerContact(std::vector<LcSketchOldSample>& markers, const std::vector<float>& distances)
{
    const size_t n = markers.size();
    if (n < 2)
        return;
    auto key = [](int32_t i, int32_t j) { return (uint64_t(uint32_t(i)) << 32) | uint64_t(uint32_t(j)); };
    std::unordered_map<uint64_t, int32_t> at;
    at.reserve(n);
    for (size_t k = 0; k < n; ++k)
        at.emplace(key(markers[k].attributes[8], markers[k].attributes[9]), int32_t(k));
    std::vector<int32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&parent](int32_t k) {
        while (parent[size_t(k)] != k) {
            parent[size_t(k)] = parent[size_t(parent[size_t(k)])];
            k = parent[size_t(k)];
        }
        return k;
    };
    for (size_t k = 0; k < n; ++k) {
        const int32_t i = markers[k].attributes[8], j = markers[k].attributes[9];
        for (int32_t di = -1; di <= 1; ++di)
            for (int32_t dj = -1; dj <= 1; ++dj) {
                const auto found = at.find(key(i + di, j + dj));
                if (found == at.end())
                    continue;
                const int32_t r0 = root(int32_t(k)), r1 = root(found->second);
                if (r0 != r1)
                    parent[size_t(std::max(r0, r1))] = std::min(r0, r1);
            }
    }
    std::vector<int32_t> best(n, -1);
    for (size_t k = 0; k < n; ++k) {
        const int32_t r = root(int32_t(k));
        if (best[size_t(r)] < 0 || distances[k] < distances[size_t(best[size_t(r)])])
            best[size_t(r)] = int32_t(k);
    }
    std::vector<LcSketchOldSample> kept;
    for (size_t k = 0; k < n; ++k)
        if (best[size_t(root(int32_t(k)))] == int32_t(k))
            kept.push_back(markers[k]);
    markers.swap(kept);
}

}  // namespace

namespace {

LcSketchOldSample crossingMarker(const LcSketchOldStroke& a, int32_t i, int32_t j, const Point3& closest,
                                 int attributeSlot, int32_t value)
{
    LcSketchOldSample marker;
    marker.position = closest;
    marker.normal = a.samples[size_t(i)].normal;
    marker.color = Point3(1, 0, 0);
    for (int k = 0; k < 8; ++k)
        marker.attributes[size_t(k)] = -1;
    if (attributeSlot >= 0 && attributeSlot < 10)
        marker.attributes[size_t(attributeSlot)] = value;
    marker.attributes[8] = i;
    marker.attributes[9] = j;
    return marker;
}

// The close segment pairs of a and b in the order the literal scan meets
// them (a's segments ascending, b's ascending within each), handed to
// `visit(i, j, closest, squared)`.
template <typename Visit>
void forEachClosePair(const LcSketchOldStroke& a, const LcStrokeSegmentBoxes& boxesB, const LcSketchOldStroke& b,
                      float tolerance, Visit&& visit)
{
    std::vector<int32_t> candidates;
    for (size_t i = 0; i + 1 < a.samples.size(); ++i) {
        const Point3& p0 = a.samples[i].position;
        const Point3& p1 = a.samples[i + 1].position;
        candidates.clear();
        boxesB.segmentsNear(lowOf(p0, p1), highOf(p0, p1), tolerance, candidates);
        for (int32_t j : candidates) {
            Point3 closest;
            float squared = 0.0f;
            if (p0.segmentsCloserThan(p1, b.samples[size_t(j)].position, b.samples[size_t(j) + 1].position, closest,
                                      tolerance, squared))
                visit(int32_t(i), j, closest, squared);
        }
    }
}

// One marker per contact, found while the pairs come in: a contact is a
// set of close pairs joined when both segment indices differ by at most
// one. The pairs arrive row by row (a's segment i), so a pair's joined
// neighbours met so far lie in its own row just before it or in the row
// before; only those two rows are kept, and each contact (a union-find
// node) keeps its closest pair, the first met of equally close ones.
// Gives what keepOnePerContact gives on the whole list of markers.
class ContactGrouper
{
public:
    void add(int32_t i, int32_t j, const Point3& closest, float squared)
    {
        if (i != row) {
            // previous holds row i - 1 only when that row had pairs.
            previous.swap(current);
            if (i != row + 1)
                previous.clear();
            current.clear();
            row = i;
            scan = 0;
        }
        int32_t node = -1;
        if (!current.empty() && current.back().j == j - 1)
            node = root(current.back().node);
        // previous is sorted by j: its entries j - 1 .. j + 1 follow the
        // ones the pairs of this row before passed.
        while (scan < previous.size() && previous[scan].j < j - 1)
            ++scan;
        for (size_t k = scan; k < previous.size() && previous[k].j <= j + 1; ++k) {
            const int32_t other = root(previous[k].node);
            if (node < 0)
                node = other;
            else if (other != node)
                node = join(node, other);
        }
        const Best candidate{closest, squared, order++, i, j};
        if (node < 0) {
            node = int32_t(parent.size());
            parent.push_back(node);
            best.push_back(candidate);
        } else if (squared < best[size_t(node)].squared) {
            best[size_t(node)] = candidate;
        }
        current.push_back({j, node});
    }

    // The kept pair of every contact, in the order the pairs came.
    template <typename Emit>
    void emit(Emit&& out)
    {
        std::vector<const Best*> kept;
        for (size_t n = 0; n < parent.size(); ++n)
            if (parent[n] == int32_t(n))
                kept.push_back(&best[n]);
        std::sort(kept.begin(), kept.end(), [](const Best* x, const Best* y) { return x->order < y->order; });
        for (const Best* k : kept)
            out(k->i, k->j, k->closest);
    }

private:
    struct Best
    {
        Point3 closest;
        float squared;
        int64_t order;
        int32_t i, j;
    };
    struct Entry
    {
        int32_t j, node;
    };

    int32_t root(int32_t n)
    {
        while (parent[size_t(n)] != n) {
            parent[size_t(n)] = parent[size_t(parent[size_t(n)])];
            n = parent[size_t(n)];
        }
        return n;
    }

    // Joins two roots; the joined contact keeps the closer pair, the
    // earlier one of equally close pairs.
    int32_t join(int32_t x, int32_t y)
    {
        const Best& bx = best[size_t(x)];
        const Best& by = best[size_t(y)];
        const bool keepY = by.squared < bx.squared || (by.squared == bx.squared && by.order < bx.order);
        if (keepY)
            best[size_t(x)] = by;
        parent[size_t(y)] = x;
        return x;
    }

    std::vector<int32_t> parent;
    std::vector<Best> best;
    std::vector<Entry> previous, current;
    size_t scan = 0;
    int32_t row = -2;
    int64_t order = 0;
};

}  // namespace

bool lcStrokeCrossings(const LcSketchOldStroke& a, const LcStrokeSegmentBoxes& boxesA,
                       const LcSketchOldStroke& b, const LcStrokeSegmentBoxes& boxesB, float tolerance,
                       LcSketchOldStroke& target, int attributeSlot, int32_t value, bool onePerContact)
{
    if (a.samples.size() < 2 || b.samples.size() < 2 || !boxesA.near(boxesB, tolerance))
        return false;
    // Markers go to a copy first: the target may be one of the two strokes.
    std::vector<LcSketchOldSample> markers;
    if (onePerContact) {
        ContactGrouper contacts;
        forEachClosePair(a, boxesB, b, tolerance, [&contacts](int32_t i, int32_t j, const Point3& c, float sq) {
            contacts.add(i, j, c, sq);
        });
        contacts.emit([&](int32_t i, int32_t j, const Point3& c) {
            markers.push_back(crossingMarker(a, i, j, c, attributeSlot, value));
        });
    } else {
        forEachClosePair(a, boxesB, b, tolerance, [&](int32_t i, int32_t j, const Point3& c, float) {
            markers.push_back(crossingMarker(a, i, j, c, attributeSlot, value));
        });
    }
    target.samples.insert(target.samples.end(), markers.begin(), markers.end());
    return !markers.empty();
}

bool lcStrokeCrossingsGroupedAfter(const LcSketchOldStroke& a, const LcStrokeSegmentBoxes& boxesA,
                                   const LcSketchOldStroke& b, const LcStrokeSegmentBoxes& boxesB, float tolerance,
                                   LcSketchOldStroke& target, int attributeSlot, int32_t value)
{
    if (a.samples.size() < 2 || b.samples.size() < 2 || !boxesA.near(boxesB, tolerance))
        return false;
    std::vector<LcSketchOldSample> markers;
    std::vector<float> distances;
    forEachClosePair(a, boxesB, b, tolerance, [&](int32_t i, int32_t j, const Point3& c, float sq) {
        markers.push_back(crossingMarker(a, i, j, c, attributeSlot, value));
        distances.push_back(sq);
    });
    keepOnePerContact(markers, distances);
    target.samples.insert(target.samples.end(), markers.begin(), markers.end());
    return !markers.empty();
}

namespace {

void dropValue(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void insertOnceSorted(std::vector<int32_t>& list, int32_t value)
{
    const auto it = std::lower_bound(list.begin(), list.end(), value);
    if (it == list.end() || *it != value)
        list.insert(it, value);
}

}  // namespace

int lcWeldVertexPairs(LcMesh& mesh, const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    const int nv = int(mesh.vertices.size());
    // Where each vertex went: itself while it lives, else the vertex it was
    // welded into (which may itself be welded later).
    std::vector<int32_t> into(static_cast<size_t>(nv));
    std::iota(into.begin(), into.end(), 0);
    auto survivor = [&into](int32_t v) {
        while (into[size_t(v)] != v)
            v = into[size_t(v)];
        return v;
    };
    std::vector<int32_t> welded, kept;
    for (const auto& [a, b] : pairs) {
        if (a < 0 || b < 0 || a >= nv || b >= nv || a == b || into[size_t(a)] != a || into[size_t(b)] != b)
            continue;
        into[size_t(a)] = b;
        welded.push_back(a);
        kept.push_back(b);
    }
    if (welded.empty())
        return 0;

    // Every weld deletes the faces at both of its vertices.
    std::vector<int32_t> doomed;
    for (const std::vector<int32_t>* list : {&welded, &kept})
        for (int32_t v : *list)
            doomed.insert(doomed.end(), mesh.vertices[size_t(v)].faces.begin(),
                          mesh.vertices[size_t(v)].faces.end());
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    mesh.deleteFaces(doomed);

    // The edges of each welded vertex move to its survivor; an edge whose
    // two ends become one is taken out, as a weld removes the edges between
    // its pair.
    std::vector<int32_t> dropped;
    std::vector<char> isSurvivor(size_t(nv), 0);
    for (int32_t a : welded) {
        isSurvivor[size_t(survivor(a))] = 1;
        const std::vector<int32_t> atA = mesh.vertices[size_t(a)].edges;
        for (int32_t e : atA) {
            LcMesh::Edge& edge = mesh.edges[size_t(e)];
            const int32_t v0 = survivor(edge.vertex0), v1 = survivor(edge.vertex1);
            for (int32_t end : {edge.vertex0, edge.vertex1})
                dropValue(mesh.vertices[size_t(end)].edges, e);
            edge.vertex0 = v0;
            edge.vertex1 = v1;
            if (v0 == v1) {
                dropped.push_back(e);
                continue;
            }
            insertOnceSorted(mesh.vertices[size_t(v0)].edges, e);
            insertOnceSorted(mesh.vertices[size_t(v1)].edges, e);
        }
    }
    // Self edges are out of every list; with a valid end pair the bulk edge
    // deletion below still takes them out of the array.
    // Repeated pairs at the survivors: the highest edge index stays, as in
    // the duplicate removal that follows welds.
    for (int32_t v = 0; v < nv; ++v) {
        if (!isSurvivor[size_t(v)])
            continue;
        std::vector<std::pair<int32_t, int32_t>> others;  // (other end, edge)
        for (int32_t e : mesh.vertices[size_t(v)].edges) {
            const LcMesh::Edge& edge = mesh.edges[size_t(e)];
            others.emplace_back(edge.vertex0 == v ? edge.vertex1 : edge.vertex0, e);
        }
        std::sort(others.begin(), others.end());
        for (size_t k = 0; k + 1 < others.size(); ++k)
            if (others[k].first == others[k + 1].first)
                dropped.push_back(others[k].second);
    }
    // Deleting an edge takes the faces at both of its ends and flags them for
    // the face search, as the single deletion does.
    mesh.deleteEdges(dropped);
    for (int32_t v : kept)
        if (into[size_t(v)] == v)
            mesh.vertices[size_t(v)].needsFaceSearch = 1;
    // The welded vertices have no edge or face left: only their records go.
    mesh.removeVertices(welded);
    for (LcMesh::Edge& e : mesh.edges)
        e.mark = 0;
    return int(welded.size());
}

namespace {

// A k-d tree over some of the mesh's positions (leaf size 10, as the mesh's
// own vertex tree), answering with the mesh's indices.
class PartnerTree
{
public:
    PartnerTree(const std::vector<Point3>& positions, std::vector<int32_t> subset)
        : cloud{&positions, std::move(subset)}
    {
        if (cloud.subset.empty())
            return;
        tree = std::make_unique<Tree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree->buildIndex();
    }
    // Mesh indices of the points whose squared distance is below `radius`.
    void radiusSearch(const Point3& p, float radius, std::vector<std::pair<uint32_t, float>>& found) const
    {
        found.clear();
        if (!tree || !(radius > 0.0f))
            return;
        const float query[3] = {p.x, p.y, p.z};
        tree->radiusSearch(query, radius, found, nanoflann::SearchParams(32, 0.0f, true));
        for (auto& m : found)
            m.first = uint32_t(cloud.subset[m.first]);
    }

private:
    struct Cloud
    {
        const std::vector<Point3>* positions;
        std::vector<int32_t> subset;
        size_t kdtree_get_point_count() const { return subset.size(); }
        float kdtree_get_pt(size_t i, size_t d) const { return (*positions)[size_t(subset[i])][int(d)]; }
        template <class B>
        bool kdtree_get_bbox(B&) const
        {
            return false;
        }
    };
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;
    Cloud cloud;
    std::unique_ptr<Tree> tree;
};

}  // namespace

int lcWeldMarkedVertices(LcMesh& mesh, int partnerMark, double distance, bool finish)
{
    const size_t n = mesh.vertices.size();
    if (n < 2)
        return 0;
    // Positions and marks as they are now, by original index: welds keep
    // positions and only take the partner out.
    std::vector<Point3> positions(n);
    std::vector<int32_t> marks(n);
    lcmesh::forEach(n, [&](size_t v) {
        positions[v] = mesh.vertices[v].position;
        marks[v] = mesh.vertices[v].mark;
    });
    // Every candidate within the distance is in the search radius; the
    // nearest one is then chosen exactly as the plain scan does.
    const double grown = std::max(0.0, distance) * 1.001;
    const float radius = std::max(float(grown * grown), FLT_MIN);
    // The partners a search can return: vertices of the partner mark in the
    // box of the marked vertices, widened past the search radius. Only those
    // go into the tree, so merging the new vertices among themselves costs
    // what they do, and stitching them to the mesh what the mesh near them
    // does.
    Point3 low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool anyMarked = false;
    for (size_t v = 0; v < n; ++v) {
        if (marks[v] == 0)
            continue;
        anyMarked = true;
        const Point3& p = positions[v];
        low.set(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high.set(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    const float scale = std::max({std::fabs(low.x), std::fabs(low.y), std::fabs(low.z), std::fabs(high.x),
                                  std::fabs(high.y), std::fabs(high.z), 1.0f});
    const float margin = float(grown) * 1.01f + scale * 1e-5f;
    low = low - Point3(margin, margin, margin);
    high = high + Point3(margin, margin, margin);
    std::vector<int32_t> subset = lcmesh::indicesWhere(anyMarked ? n : 0, [&](size_t v) {
        const Point3& p = positions[v];
        return marks[v] == partnerMark && p.x >= low.x && p.y >= low.y && p.z >= low.z && p.x <= high.x &&
               p.y <= high.y && p.z <= high.z;
    });
    // First the welds are planned on the unchanged mesh, then made.
    std::vector<std::pair<int32_t, int32_t>> plan;  // (partner, kept), indices before the welds
    {
        const PartnerTree tree(positions, std::move(subset));
        std::vector<char> alive(n, 1);
        std::vector<std::pair<uint32_t, float>> found;
        std::vector<std::pair<float, int>> candidates;
        for (size_t j = 0; j < n; ++j) {
            // A vertex welded away earlier in the scan is gone.
            if (marks[j] == 0 || !alive[j])
                continue;
            const Point3& p = positions[j];
            tree.radiusSearch(p, radius, found);
            // The partners in the order the repeated nearest search takes
            // them: nearest first, the lower index among equally near ones.
            // Welds only take vertices away, so j's next partner is always
            // the next one still there.
            candidates.clear();
            for (const auto& m : found) {
                const int k = int(m.first);
                if (size_t(k) == j || !alive[size_t(k)] || marks[size_t(k)] != partnerMark)
                    continue;
                // A distance that is not a number is never the nearest.
                const float squared = p.squaredDistanceTo(positions[size_t(k)]);
                if (!std::isnan(squared))
                    candidates.emplace_back(squared, k);
            }
            std::sort(candidates.begin(), candidates.end());
            for (const auto& [squared, k] : candidates) {
                const Point3& q = positions[size_t(k)];
                const double dx = double(p.x) - double(q.x), dy = double(p.y) - double(q.y),
                             dz = double(p.z) - double(q.z);
                if (std::sqrt(dx * dx + dy * dy + dz * dz) > distance)
                    break;
                alive[size_t(k)] = 0;
                plan.emplace_back(k, int32_t(j));
            }
        }
    }
    // One pass over the arrays for all the welds, not one per weld.
    const int welds = lcWeldVertexPairs(mesh, plan);
    mesh.updateGeometry();
    if (finish)
        lcFinishWelds(mesh, welds > 0);
    return welds;
}

void lcFinishWelds(LcMesh& mesh, bool welded)
{
    // Border flags follow the faces found again around the welds.
    if (welded)
        mesh.updateBorders();
    mesh.generateRenderData();
}
