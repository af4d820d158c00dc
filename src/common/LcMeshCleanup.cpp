/*
 * Repairs a triangle mesh in place and cuts one along a plane. The repair runs in a fixed order,
 * since the manifold tests and the orientation step work on the list left by the removals before
 * them. The cut works on flat copies of the vertices and triangles: a table pairs each half-edge
 * with the one running the other way, a queue holds the crossing edges, and every split rewrites
 * one or two triangles, updates the table and queues the edges of the pieces. The matrices are
 * written back only once the queue is empty.
 */
#include "common/LcMeshCleanup.h"

#include "common/LcMeshMatrixOps.h"

#include <QDebug>
#include <QIODevice>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace
{
// One statement on the device, or nowhere without one.
QDebug statement(QIODevice* log)
{
    if (log)
        return QDebug(log);
    // One string takes the text of every call made without a device. It is cleared each time, so a
    // long run without a log does not pile up text.
    static QString sink;
    sink.clear();
    return QDebug(&sink);
}
} // namespace

bool sanitizeMesh(Eigen::MatrixXd& V, Eigen::MatrixXi& F, QIODevice* log)
{
    bool clean = true;
    statement(log) << "Sanitize mesh...";
    statement(log) << "Vertices" << V.rows();
    statement(log) << "Triangles" << F.rows();

    statement(log) << "Remove unreferenced vertices...";
    const size_t removedVertices = lcRemoveUnreferenced(V, F);
    statement(log) << "Removed" << qulonglong(removedVertices) << "unreferenced vertices";
    // The flag starts true and is only ever lowered, so one finding at any step decides the
    // result.
    clean = clean && removedVertices == 0;

    statement(log) << "Remove duplicated triangles...";
    Eigen::MatrixXi kept;
    std::vector<int32_t> keptRows;
    lcResolveDuplicatedFaces(F, kept, keptRows);
    statement(log) << "Removed" << qlonglong(F.rows() - kept.rows()) << "duplicated triangles";
    // The row count alone decides. With equal counts F keeps its own rows and the other list is
    // thrown away.
    if (kept.rows() != F.rows())
    {
        F.swap(kept);
        clean = false;
    }

    // Tested after the duplicate removal, so one check covers both a mesh that came in empty and
    // one that has just become so.
    if (F.rows() == 0)
    {
        statement(log) << "Mesh has no triangles!";
        statement(log) << "Done";
        return false;
    }
    if (isEdgeManifold(F))
        statement(log) << "Mesh is edge manifold.";
    else
    {
        statement(log) << "Mesh is not edge manifold!";
        clean = false;
    }
    if (lcIsVertexManifold(F))
        statement(log) << "Mesh is vertex manifold.";
    else
    {
        statement(log) << "Mesh is not vertex manifold!";
        clean = false;
    }
    Eigen::MatrixXi oriented;
    lcBfsOrient(F, oriented);
    long flipped = 0;
    // The oriented list is compared row by row, so a triangle counts as flipped when any of its
    // three positions differs. Rows already in agreement are not rewritten.
    for (Eigen::Index t = 0; t < F.rows(); ++t)
        if (F.row(t) != oriented.row(t))
        {
            F.row(t) = oriented.row(t);
            ++flipped;
        }
    statement(log) << "Found" << flipped << "flipped faces";
    statement(log) << "Done";
    return clean && flipped == 0;
}

bool segmentCrossesPlane(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& planePoint,
                         const Eigen::Vector3d& planeNormal, double& t, Eigen::Vector3d& x)
{
    // A segment of length zero has no direction, and the division below would give values that are
    // not numbers. On this return t and x are left untouched.
    const double length = (b - a).norm();
    if (length == 0.0)
        return false;
    const Eigen::Vector3d u = (b - a) / length;
    // The plane is held as n·x + d = 0, so planeNormal.dot(p) + d has opposite signs on its two
    // sides.
    const double d = -planeNormal.dot(planePoint);
    const double q = planeNormal.dot(u);
    // The segment runs along the plane, or lies in it, and has no single crossing point. The limit
    // applies to the dot product, so it scales with the length of the normal given.
    if (std::abs(q) <= 1e-10)
        return false;
    // As u has length 1, t is a distance and not a fraction. From a = (0,0,-1) to b = (0,0,3) with
    // the plane z = 0 and normal (0,0,1), length is 4, q is 1, t is 1 and x is the origin.
    t = -(planeNormal.dot(a) + d) / q;
    x = a + t * u;
    // By now t and x have been written, so a caller may use them only when the result is true.
    if (t > length || t < 0.0)
        return false;
    // A crossing within 1e-10 of an end counts as touching that end. Splitting there would make a
    // triangle with a side of almost no length.
    if ((x - a).squaredNorm() < 1e-20 || (x - b).squaredNorm() < 1e-20)
        return false;
    return true;
}

void splitEdgesAtPlane(Eigen::MatrixXd& V, Eigen::MatrixXi& F, const Eigen::Vector3d& planePoint,
                       const Eigen::Vector3d& planeNormal)
{
    const int32_t vertexRows = int32_t(V.rows());
    const int32_t faceRows = int32_t(F.rows());
    // Every index is tested before the first change, so a throw leaves both matrices as they were.
    // The nonManifold table is later indexed with these numbers too.
    for (Eigen::Index i = 0; i < F.size(); ++i)
        if (F.data()[i] < 0 || F.data()[i] >= vertexRows)
            throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");

    // Row-major working copies that grow as triangles are split.
    std::vector<double> verts(size_t(vertexRows) * 3);
    for (int32_t v = 0; v < vertexRows; ++v)
        for (int c = 0; c < 3; ++c)
            verts[size_t(v) * 3 + size_t(c)] = V(v, c);
    std::vector<int32_t> faces(size_t(faceRows) * 3);
    for (int32_t f = 0; f < faceRows; ++f)
        for (int c = 0; c < 3; ++c)
            faces[size_t(f) * 3 + size_t(c)] = F(f, c);
    // Both helpers read the growing vectors through references but return copies, so their results
    // stay valid when an insertion moves the storage.
    auto corner = [&](int32_t f, int c) { return faces[size_t(f) * 3 + size_t(c)]; };
    auto point = [&](int32_t v) { return Eigen::Vector3d(verts[size_t(v) * 3], verts[size_t(v) * 3 + 1], verts[size_t(v) * 3 + 2]); };

    // Twins from the directed edges sorted by (from, to, half-edge): found in
    // the same order whatever the number of threads.
    struct Directed
    {
        // Half-edge h = 3 * f + c runs from corner c of triangle f to the next corner. Half-edge 7
        // is the side from corner 1 to corner 2 of triangle 2.
        int32_t from, to, h;
        bool operator<(const Directed& o) const { return std::tie(from, to, h) < std::tie(o.from, o.to, o.h); }
    };
    const int32_t halfEdges = faceRows * 3;
    std::vector<Directed> directed(static_cast<size_t>(halfEdges));
    // Each triangle fills its own three slots, so the blocks need no lock.
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, faceRows, 1024), [&](const tbb::blocked_range<int32_t>& r) {
        for (int32_t f = r.begin(); f != r.end(); ++f)
            for (int c = 0; c < 3; ++c)
                directed[size_t(f) * 3 + size_t(c)] = {corner(f, c), corner(f, (c + 1) % 3), 3 * f + c};
    });
    std::sort(directed.begin(), directed.end());
    std::vector<int32_t> twin(size_t(halfEdges), -1);
    std::vector<char> nonManifold(size_t(vertexRows), 0);
    // The bounds -1 and INT32_MAX enclose every half-edge number, so the pair spans all half-edges
    // running from one vertex to the other. It searches the sorted list and cannot be used once
    // that is released.
    auto range = [&](int32_t from, int32_t to) {
        const Directed lo{from, to, -1}, hi{from, to, INT32_MAX};
        return std::make_pair(std::lower_bound(directed.begin(), directed.end(), lo),
                              std::upper_bound(directed.begin(), directed.end(), hi));
    };
    // Each round takes one run of equal (from, to) pairs, which is every triangle using the edge
    // in that direction.
    for (size_t i = 0; i < directed.size();)
    {
        const Directed& d = directed[i];
        size_t j = i;
        while (j < directed.size() && directed[j].from == d.from && directed[j].to == d.to)
            ++j;
        if (d.from != d.to)
        {
            const auto reverse = range(d.to, d.from);
            const long forwardCount = long(j - i), reverseCount = long(reverse.second - reverse.first);
            // Exactly one triangle on each side makes a pair. It is met twice, once from either
            // direction, and the same two values are written both times.
            if (reverseCount == 1 && forwardCount == 1)
            {
                const int32_t h = d.h, g = reverse.first->h;
                twin[size_t(h)] = g;
                twin[size_t(g)] = h;
            }
            else if (reverseCount >= 2 || (reverseCount == 1 && forwardCount >= 2))
            {
                // Two triangles run the edge the same way: no twin can be
                // chosen soundly, so its ends count as non-manifold.
                nonManifold[size_t(d.from)] = 1;
                nonManifold[size_t(d.to)] = 1;
            }
        }
        i = j;
    }
    directed.clear();
    directed.shrink_to_fit();

    // The crossing point is worked out when the edge is queued. The key is the edge's squared
    // length at that moment, which puts the longest edge first.
    struct Entry
    {
        Eigen::Vector3d x;
        double key;
        int32_t h;
    };
    // Largest key first; equal keys by the lower half-edge, for a fixed order.
    auto lower = [](const Entry& a, const Entry& b) { return a.key < b.key || (a.key == b.key && a.h > b.h); };
    std::priority_queue<Entry, std::vector<Entry>, decltype(lower)> queue(lower);
    // A split point lies on the plane by construction, so an edge that ends
    // at one never crosses it. Rounding can put the stored point a hair off
    // the plane; were such edges tested again, meshes whose coordinates span
    // many magnitudes would be cut without end. Only edges between original
    // vertices are split, and each split removes one, so the cut ends.
    auto splittable = [&](int32_t a, int32_t b) {
        // The two range tests must come before the table lookups, because nonManifold has entries
        // for the original vertices only.
        return a != b && a < vertexRows && b < vertexRows && !nonManifold[size_t(a)] && !nonManifold[size_t(b)];
    };
    auto schedule = [&](int32_t f) {
        for (int c = 0; c < 3; ++c)
        {
            const int32_t i = corner(f, c), j = corner(f, (c + 1) % 3);
            if (!splittable(i, j))
                continue;
            const Eigen::Vector3d a = point(i), b = point(j);
            double t;
            Eigen::Vector3d x;
            if (segmentCrossesPlane(a, b, planePoint, planeNormal, t, x))
                queue.push({x, (a - b).squaredNorm(), 3 * f + c});
        }
    };
    for (int32_t h = 0; h < halfEdges; ++h)
    {
        const int32_t a = corner(h / 3, h % 3), b = corner(h / 3, (h % 3 + 1) % 3);
        if (!splittable(a, b))
            continue;
        double t;
        Eigen::Vector3d x;
        if (!segmentCrossesPlane(point(a), point(b), planePoint, planeNormal, t, x))
            continue;
        // An edge between two triangles is met from both sides, and only its lower half-edge
        // queues it. A border edge has twin -1 and passes.
        if (twin[size_t(h)] >= 0 && twin[size_t(h)] < h)
            continue;
        queue.push({x, (point(a) - point(b)).squaredNorm(), h});
    }

    // Links both directions at once to keep the table symmetric. A y of -1 makes x a border and
    // has no other side to update.
    auto join = [&](int32_t x, int32_t y) {
        twin[size_t(x)] = y;
        if (y >= 0)
            twin[size_t(y)] = x;
    };
    // Both steps stay within the half-edge's own triangle: from half-edge 3, the first of triangle
    // 1, previous gives 5 and next gives 4.
    auto previous = [](int32_t h) { return 3 * (h / 3) + (h % 3 + 2) % 3; };
    auto next = [](int32_t h) { return 3 * (h / 3) + (h % 3 + 1) % 3; };
    // The two lists must grow together, as 3 * f + c indexes both. The new sides count as borders
    // until they are joined.
    auto newFace = [&](int32_t a, int32_t b, int32_t c) {
        faces.insert(faces.end(), {a, b, c});
        twin.insert(twin.end(), {-1, -1, -1});
        return int32_t(faces.size() / 3 - 1);
    };
    // Only the corners change here. The triangle's three twin entries still describe its old sides
    // until the joins that follow.
    auto setFace = [&](int32_t f, int32_t a, int32_t b, int32_t c) {
        faces[size_t(f) * 3] = a;
        faces[size_t(f) * 3 + 1] = b;
        faces[size_t(f) * 3 + 2] = c;
    };
    while (!queue.empty())
    {
        const Entry entry = queue.top();
        queue.pop();
        const int32_t h = entry.h, f0 = h / 3;
        const int32_t a = corner(f0, h % 3), b = corner(f0, (h % 3 + 1) % 3), c = corner(f0, (h % 3 + 2) % 3);
        if (!splittable(a, b) || std::abs((point(a) - point(b)).squaredNorm() - entry.key) > 1e-20)
            continue;  // the triangle has been rewritten since
        const int32_t e1 = twin[size_t(h)];
        const bool border = e1 < 0;
        const int32_t f1 = border ? -1 : e1 / 3;
        // The twin runs from b to a, so the remaining corner of its triangle, d, lies opposite the
        // edge being cut.
        const int32_t d = border ? -1 : corner(f1, (e1 % 3 + 2) % 3);
        const int32_t m = int32_t(verts.size() / 3);
        verts.insert(verts.end(), {entry.x.x(), entry.x.y(), entry.x.z()});
        // The outer neighbours must be read before any join, as the joins reuse the slots of f0
        // and f1. Here e0p lies across c-a and e0n across b-c; on the other side e1p lies across
        // d-b and e1n across a-d.
        const int32_t e0p = twin[size_t(previous(h))], e0n = twin[size_t(next(h))];
        int32_t e1p = -1, e1n = -1;
        if (!border)
        {
            e1p = twin[size_t(previous(e1))];
            e1n = twin[size_t(next(e1))];
        }
        // The new vertex m becomes the first corner of all the pieces: (m,c,a) and (m,b,c) replace
        // (a,b,c), while (m,a,d) and (m,d,b) replace (b,a,d). Each keeps the turning direction of
        // the triangle it came from.
        const int32_t f2 = border ? -1 : newFace(m, d, b);
        const int32_t f3 = newFace(m, b, c);
        setFace(f0, m, c, a);
        if (!border)
            setFace(f1, m, a, d);
        // In each piece side 0 leaves m, side 1 is the old outer side and side 2 returns to m.
        // Side 0 of one piece therefore pairs with side 2 of its neighbour around m.
        join(3 * f0, 3 * f3 + 2);
        join(3 * f0 + 1, e0p);
        join(3 * f3 + 1, e0n);
        if (border)
        {
            // The halves a-m and m-b remain on the border. The slot in f0 still holds a neighbour
            // from before the rewrite and has to be cleared.
            twin[size_t(3 * f0 + 2)] = -1;
            twin[size_t(3 * f3)] = -1;
        }
        else
        {
            join(3 * f0 + 2, 3 * f1);
            join(3 * f1 + 1, e1n);
            join(3 * f1 + 2, 3 * f2);
            join(3 * f2 + 1, e1p);
            join(3 * f2 + 2, 3 * f3);
        }
        // Each piece has just one side without m, and only that side can still be an edge between
        // original vertices.
        schedule(f0);
        if (!border)
        {
            schedule(f2);
            schedule(f1);
        }
        schedule(f3);
    }

    const Eigen::Index newVertices = Eigen::Index(verts.size() / 3), newFaces = Eigen::Index(faces.size() / 3);
    // Resizing may discard the old contents, so every row is written again from the copies. The
    // original vertices keep their row numbers and coordinates.
    V.resize(newVertices, 3);
    for (Eigen::Index v = 0; v < newVertices; ++v)
        for (int c = 0; c < 3; ++c)
            V(v, c) = verts[size_t(v) * 3 + size_t(c)];
    F.resize(newFaces, 3);
    for (Eigen::Index f = 0; f < newFaces; ++f)
        for (int c = 0; c < 3; ++c)
            F(f, c) = faces[size_t(f) * 3 + size_t(c)];
}
