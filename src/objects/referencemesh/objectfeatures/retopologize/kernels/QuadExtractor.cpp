#include "QuadExtractor.h"

#include "ExactPredicates.h"
#include "TriangleTopology.h"
#include "common/LcClosestPoint.h"

#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

const char* lcQuadExtractionStatusText(LcQuadExtractionStatus status)
{
    switch (status)
    {
    case LcQuadExtractionStatus::Done: return "done";
    case LcQuadExtractionStatus::EmptyInput: return "no triangles";
    case LcQuadExtractionStatus::InvalidInput: return "invalid input";
    case LcQuadExtractionStatus::TooLarge: return "too many grid points";
    case LcQuadExtractionStatus::Cancelled: return "cancelled";
    }
    return "unknown";
}

namespace
{
struct P2
{
    double u = 0, v = 0;
};

inline bool same(P2 a, P2 b)
{
    return a.u == b.u && a.v == b.v;
}

inline int orient(P2 a, P2 b, P2 c)
{
    return lcOrient2d(a.u, a.v, b.u, b.v, c.u, c.v);
}

// Axis directions in counter-clockwise order: +u, +v, −u, −v. A quarter
// turn maps direction d to d + 1.
constexpr double kDirU[4] = {1, 0, -1, 0};
constexpr double kDirV[4] = {0, 1, 0, -1};

inline P2 rotate(P2 p, int r)
{
    switch (r & 3)
    {
    case 1: return {-p.v, p.u};
    case 2: return {-p.u, -p.v};
    case 3: return {p.v, -p.u};
    default: return p;
    }
}

inline P2 step(P2 p, int d)
{
    return {p.u + kDirU[d & 3], p.v + kDirV[d & 3]};
}

// p ↦ R^r·p + t between the charts of two neighbouring triangles.
struct Transition
{
    int r = 0;
    double tu = 0, tv = 0;
    P2 apply(P2 p) const
    {
        const P2 q = rotate(p, r);
        return {q.u + tu, q.v + tv};
    }
    Transition inverse() const
    {
        Transition inv;
        inv.r = (4 - r) & 3;
        const P2 t = rotate({tu, tv}, inv.r);
        inv.tu = -t.u;
        inv.tv = -t.v;
        return inv;
    }
};

// Coordinates are rounded to multiples of 2^-20 and bounded by 2^30, so
// sums with integers up to 2^31 stay exact in doubles.
constexpr double kQuantum = 1048576.0;  // 2^20
constexpr double kMaxCoordinate = 1073741824.0;  // 2^30
constexpr double kSeamTolerance = 1e-4;

inline double quantise(double x)
{
    return std::nearbyint(x * kQuantum) / kQuantum;
}

struct GridKey
{
    int64_t element;  // 4 · element index + kind
    int64_t a, b;
    bool operator==(const GridKey& o) const { return element == o.element && a == o.a && b == o.b; }
};

struct GridKeyHash
{
    size_t operator()(const GridKey& k) const
    {
        uint64_t h = uint64_t(k.element) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(k.a) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= uint64_t(k.b) + 0x85157AF5ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

enum : int
{
    kCorner = 0,
    kSide = 1,
    kInterior = 2
};

struct GridPoint
{
    int triangle = -1;  // anchor triangle
    int kind = kInterior;
    int index = 0;      // corner or side of the anchor
    P2 q;               // in the anchor's chart
    int slotStart = 0, slotCount = 0;
};

struct Slot
{
    int triangle = -1;  // the chart the direction is given in
    int corner = -1;    // at a corner point: the corner of that triangle
    int dir = 0;
};

struct Location
{
    int triangle = -1;
    int kind = kInterior;
    int index = 0;
};

// Two quads of a doublet whose faces turn further apart than this cosine
// (about 100°) are folded onto each other.
constexpr double kDoubletFoldedCosine = -0.2;
// Below this scaled Jacobian at the doublet's vertex a quad is bent over it
// (its angle there near or past a straight one).
constexpr double kDoubletSoundJacobian = 0.2;

// A doublet's vertex within this share of the joined quad's mean side of
// the quad's triangles lies on it.
constexpr double kDoubletOnQuadShare = 0.25;

// Unit normal of the quad q of `positions`, across its diagonals (zero or
// not finite for a degenerate quad).
Eigen::Vector3d quadNormal(const std::array<int, 4>& q, const std::vector<Eigen::Vector3d>& positions)
{
    const Eigen::Vector3d& p0 = positions[size_t(q[0])];
    const Eigen::Vector3d& p1 = positions[size_t(q[1])];
    const Eigen::Vector3d& p2 = positions[size_t(q[2])];
    const Eigen::Vector3d& p3 = positions[size_t(q[3])];
    return (p2 - p0).cross(p3 - p1).normalized();
}

// The scaled Jacobian of the quad q at its first corner, against the
// quad's own normal.
double jacobianAtFirst(const std::array<int, 4>& q, const std::vector<Eigen::Vector3d>& positions)
{
    const Eigen::Vector3d& at = positions[size_t(q[0])];
    const Eigen::Vector3d next = positions[size_t(q[1])] - at, previous = positions[size_t(q[3])] - at;
    return next.cross(previous).dot(quadNormal(q, positions)) / (next.norm() * previous.norm());
}

// Does x lie on the quad q of `positions`, within kDoubletOnQuadShare of
// its mean side of one of its four triangles (both diagonals: the quad need
// not be flat)?
bool liesOnQuad(const Eigen::Vector3d& x, const std::array<int, 4>& q, const std::vector<Eigen::Vector3d>& positions)
{
    float corner[4][3];
    double side = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        const Eigen::Vector3d& c = positions[size_t(q[size_t(k)])];
        for (int i = 0; i < 3; ++i)
            corner[k][i] = float(c[i]);
        side += (positions[size_t(q[size_t((k + 1) % 4)])] - c).norm();
    }
    const float p[3] = {float(x.x()), float(x.y()), float(x.z())};
    double nearest = INFINITY;
    for (int skip = 0; skip < 4; ++skip)
    {
        float on[3];
        lcgeom::closestPointOnTriangle(corner[(skip + 1) % 4], corner[(skip + 2) % 4], corner[(skip + 3) % 4], p, on);
        nearest = std::min(nearest, Eigen::Vector3d(on[0] - p[0], on[1] - p[1], on[2] - p[2]).norm());
    }
    return !(nearest > kDoubletOnQuadShare * side / 4.0);
}

class Extractor
{
public:
    Extractor(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& uv,
              const Eigen::MatrixXi& uvFaces, const std::atomic<bool>* cancel, int maxGridVertices)
        : V(V), F(F), uv(uv), uvFaces(uvFaces), cancel(cancel), maxGridVertices(maxGridVertices)
    {
    }

    LcQuadExtractionStatus run(LcQuadMeshResult& result, LcQuadExtractionReport& report);

private:
    const Eigen::MatrixXd& V;
    const Eigen::MatrixXi& F;
    const Eigen::MatrixXd& uv;
    const Eigen::MatrixXi& uvFaces;
    const std::atomic<bool>* cancel;
    const int maxGridVertices;

    int m = 0;
    std::vector<P2> C;             // 3m corner coordinates
    std::vector<int> orientation;  // m: +1, 0 or −1; 0 also for invalid triangles
    std::vector<char> valid;       // m
    std::vector<int> nb, nbSide;   // 3m: triangle and side across each side, −1 on a border
    std::vector<Transition> trans; // 3m: from this chart to the neighbour's
    // Corner fans: the corners around one vertex disk in counter-clockwise order.
    std::vector<int> fanStart;     // fans + 1
    std::vector<int> fanCorners;   // 3·triangle + corner
    std::vector<int> cornerFan;    // 3m

    std::vector<GridPoint> points;
    std::vector<Slot> slots;
    std::unordered_map<GridKey, int, GridKeyHash> pointIndex;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    P2 corner(int t, int c) const { return C[size_t(3 * t + c)]; }
    bool positive(int t) const { return orientation[size_t(t)] > 0; }

    void readCorners(LcQuadExtractionReport& report);
    void computeTransitions(LcQuadExtractionReport& report);
    int buildFans(bool snap);
    int countFolds();
    bool regularDisk(int fan, std::vector<int>& rotation) const;
    void openFolds();
    LcQuadExtractionStatus findGridPoints(LcQuadExtractionReport& report);
    void buildSlots();
    int trace(int point, int slot) const;
    bool inSector(int t, int c, P2 e) const;
    template <class Visit>
    bool walkDisk(int t, int c, Visit visit) const;
    bool fanSearch(int& t, int& c, P2& s, P2& e, int& d) const;
    bool locate(int t, P2 e, Location& where) const;
    GridKey keyOf(const Location& where, P2 e) const;
    int incomingSlot(int w, const Location& where, int backDir) const;
    Eigen::Vector3d position(const GridPoint& p) const;
    bool onBorder(const GridPoint& p) const;
    // `positions` gets the grid points' positions, then the points the
    // closing added.
    int closeHoles(std::vector<std::array<int, 4>>& quads, std::vector<Eigen::Vector3d>& positions) const;
    // The point of the triangles nearest to p, searched within a squared
    // distance of `bound`; p itself when none is that near.
    Eigen::Vector3d nearestOnTriangles(const Eigen::Vector3d& p, double bound) const;
    static int mergeDoublets(std::vector<std::array<int, 4>>& quads, const std::vector<Eigen::Vector3d>& positions);
};

void Extractor::readCorners(LcQuadExtractionReport& report)
{
    C.assign(size_t(3 * m), P2());
    orientation.assign(size_t(m), 0);
    valid.assign(size_t(m), 0);
    for (int f = 0; f < m; ++f)
    {
        bool ok = F(f, 0) != F(f, 1) && F(f, 1) != F(f, 2) && F(f, 0) != F(f, 2);
        for (int k = 0; k < 3 && ok; ++k)
        {
            const int row = uvFaces(f, k);
            if (row < 0 || row >= uv.rows())
            {
                ok = false;
                break;
            }
            const double u = uv(row, 0), v = uv(row, 1);
            if (!std::isfinite(u) || !std::isfinite(v) || std::abs(u) > kMaxCoordinate ||
                std::abs(v) > kMaxCoordinate)
                ok = false;
            else
                C[size_t(3 * f + k)] = {quantise(u), quantise(v)};
        }
        valid[size_t(f)] = ok;
        if (!ok)
        {
            ++report.invalidTriangles;
            continue;
        }
        orientation[size_t(f)] = orient(corner(f, 0), corner(f, 1), corner(f, 2));
        if (orientation[size_t(f)] <= 0)
            ++report.foldedTriangles;
    }
}

void Extractor::computeTransitions(LcQuadExtractionReport& report)
{
    LcTriangleTopology topology;
    lcBuildTriangleTopology(F, int(V.rows()), topology);
    nb.assign(size_t(3 * m), -1);
    nbSide.assign(size_t(3 * m), -1);
    trans.assign(size_t(3 * m), Transition());
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int g = topology.faceAdjacency(f, k), kg = topology.faceAdjacencySide(f, k);
            if (g < 0 || kg < 0 || g <= f)
                continue;
            if (!valid[size_t(f)] || !valid[size_t(g)])
            {
                report.cutSides += 2;
                continue;
            }
            // Side k of f runs a → b; side kg of g runs b → a.
            const P2 fa = corner(f, k), fb = corner(f, (k + 1) % 3);
            const P2 ga = corner(g, (kg + 1) % 3), gb = corner(g, kg);
            const P2 df = {fb.u - fa.u, fb.v - fa.v}, dg = {gb.u - ga.u, gb.v - ga.v};
            int best = 0;
            double bestDot = -1e300;
            for (int r = 0; r < 4; ++r)
            {
                const P2 q = rotate(df, r);
                const double dot = q.u * dg.u + q.v * dg.v;
                if (dot > bestDot)
                {
                    bestDot = dot;
                    best = r;
                }
            }
            Transition t;
            t.r = best;
            const P2 ra = rotate(fa, best);
            t.tu = std::nearbyint(ga.u - ra.u);
            t.tv = std::nearbyint(ga.v - ra.v);
            const P2 ma = t.apply(fa), mb = t.apply(fb);
            const bool matches = std::abs(ma.u - ga.u) <= kSeamTolerance && std::abs(ma.v - ga.v) <= kSeamTolerance &&
                                 std::abs(mb.u - gb.u) <= kSeamTolerance && std::abs(mb.v - gb.v) <= kSeamTolerance &&
                                 std::abs(t.tu) <= 2 * kMaxCoordinate && std::abs(t.tv) <= 2 * kMaxCoordinate;
            if (!matches)
            {
                report.cutSides += 2;
                continue;
            }
            nb[size_t(3 * f + k)] = g;
            nbSide[size_t(3 * f + k)] = kg;
            trans[size_t(3 * f + k)] = t;
            nb[size_t(3 * g + kg)] = f;
            nbSide[size_t(3 * g + kg)] = k;
            trans[size_t(3 * g + kg)] = t.inverse();
        }
}

// Walks every vertex disk. With `snap`, the coordinates of the disk's vertex
// in every triangle after the first are set to the transition of the one
// before, so they agree exactly; a closed disk whose last transition does not
// lead back to the first triangle's coordinates gets its closing side cut.
// Returns the number of sides cut.
int Extractor::buildFans(bool snap)
{
    fanStart.assign(1, 0);
    fanCorners.clear();
    cornerFan.assign(size_t(3 * m), -1);
    int cuts = 0;
    const int limit = 3 * m + 3;
    for (int f = 0; f < m; ++f)
    {
        if (!valid[size_t(f)])
            continue;
        for (int c = 0; c < 3; ++c)
        {
            if (cornerFan[size_t(3 * f + c)] >= 0)
                continue;
            // Clockwise to the disk's first triangle (or all the way round).
            int t = f, tc = c;
            bool closed = false;
            for (int steps = 0; steps < limit; ++steps)
            {
                const int g = nb[size_t(3 * t + tc)];
                if (g < 0)
                    break;
                const int gc = (nbSide[size_t(3 * t + tc)] + 1) % 3;
                if (cornerFan[size_t(3 * g + gc)] >= 0)
                    break;
                t = g;
                tc = gc;
                if (t == f && tc == c)
                {
                    closed = true;
                    break;
                }
            }
            const int fan = int(fanStart.size()) - 1;
            int prevT = -1, prevC = -1, prevSide = -1;
            for (int steps = 0; steps < limit; ++steps)
            {
                const size_t slot = size_t(3 * t + tc);
                if (cornerFan[slot] >= 0)
                    break;
                if (prevT >= 0 && snap)
                    C[slot] = trans[size_t(3 * prevT + prevSide)].apply(corner(prevT, prevC));
                cornerFan[slot] = fan;
                fanCorners.push_back(3 * t + tc);
                // Counter-clockwise: across the side that ends at the vertex.
                const int side = (tc + 2) % 3;
                const int g = nb[size_t(3 * t + side)];
                if (g < 0)
                    break;
                prevT = t;
                prevC = tc;
                prevSide = side;
                tc = nbSide[size_t(3 * t + side)];
                t = g;
            }
            if (closed && snap && prevT >= 0)
            {
                // The side from the last triangle back to the first.
                const int lastSide = (prevC + 2) % 3;
                const int first = fanCorners[size_t(fanStart.back())];
                const P2 back = trans[size_t(3 * prevT + lastSide)].apply(corner(prevT, prevC));
                if (nb[size_t(3 * prevT + lastSide)] == first / 3 && !same(back, C[size_t(first)]))
                {
                    const int g = nb[size_t(3 * prevT + lastSide)], kg = nbSide[size_t(3 * prevT + lastSide)];
                    nb[size_t(3 * prevT + lastSide)] = -1;
                    nb[size_t(3 * g + kg)] = -1;
                    ++cuts;
                }
            }
            fanStart.push_back(int(fanCorners.size()));
        }
    }
    return cuts;
}

// Sets the orientation of every valid triangle; returns how many are folded
// (zero or negative area in the map).
int Extractor::countFolds()
{
    int folded = 0;
    for (int f = 0; f < m; ++f)
        if (valid[size_t(f)])
        {
            orientation[size_t(f)] = orient(corner(f, 0), corner(f, 1), corner(f, 2));
            folded += orientation[size_t(f)] <= 0;
        }
    return folded;
}

// Is the disk closed, with the charts of its corners turning back to the
// first one after a full round (not singular)? `rotation` gets, per corner
// of the disk, the quarter turns from the first corner's chart to its own.
bool Extractor::regularDisk(int fan, std::vector<int>& rotation) const
{
    const int begin = fanStart[size_t(fan)], end = fanStart[size_t(fan) + 1];
    rotation.assign(size_t(end - begin), 0);
    int r = 0;
    for (int i = begin; i < end; ++i)
    {
        const int slot = fanCorners[size_t(i)];
        const size_t side = size_t(3 * (slot / 3) + (slot % 3 + 2) % 3);
        const int next = fanCorners[size_t(i + 1 < end ? i + 1 : begin)];
        if (nb[side] != next / 3 || nbSide[side] != next % 3)
            return false;
        rotation[size_t(i - begin)] = r;
        r = (r + trans[side].r) & 3;
    }
    return r == 0 && end - begin >= 3;
}

// A folded map covers some of its integer points more than once, and lines
// traced through the fold reach one copy or another: cells go missing
// around it. Before the points are found, the folds are opened by moving
// the map's vertices near them towards the mean of their neighbours
// (sweeps over a region grown ring by ring until no fold is left). Moves
// go through the disks' own transitions, so the map stays exactly seamless;
// only closed, non-singular disks move, never across a border; a
// coordinate that is an integer stays (singular points, feature lines). A
// move that would fold more triangles of its disk than it unfolds is not
// made, and a round that opens no fold is undone, so the map only changes
// where folds are opened.
void Extractor::openFolds()
{
    const int fans = int(fanStart.size()) - 1;
    std::vector<char> movable(size_t(fans), 0), inRegion(size_t(fans), 0);
    std::vector<int> rotation;
    for (int fan = 0; fan < fans; ++fan)
        movable[size_t(fan)] = regularDisk(fan, rotation);
    std::vector<int> region;
    auto addFan = [&](int fan) {
        if (fan >= 0 && !inRegion[size_t(fan)])
        {
            inRegion[size_t(fan)] = 1;
            region.push_back(fan);
        }
    };
    for (int f = 0; f < m; ++f)
        if (valid[size_t(f)] && orientation[size_t(f)] <= 0)
            for (int c = 0; c < 3; ++c)
                addFan(cornerFan[size_t(3 * f + c)]);

    auto foldedIn = [&](int begin, int end) {
        int folded = 0;
        for (int i = begin; i < end; ++i)
        {
            const int t = fanCorners[size_t(i)] / 3;
            folded += orient(corner(t, 0), corner(t, 1), corner(t, 2)) <= 0;
        }
        return folded;
    };
    std::vector<P2> saved;
    constexpr int kRings = 4, kSweeps = 40;
    for (int ring = 0; ring <= kRings; ++ring)
    {
        if (ring > 0)
        {
            // One more ring of disks around the region.
            const std::vector<int> current = region;
            for (int fan : current)
                for (int i = fanStart[size_t(fan)]; i < fanStart[size_t(fan) + 1]; ++i)
                {
                    const int t = fanCorners[size_t(i)] / 3;
                    for (int c = 0; c < 3; ++c)
                        addFan(cornerFan[size_t(3 * t + c)]);
                }
        }
        std::sort(region.begin(), region.end());
        // A round that leaves as many folds as it found only bends the map
        // around them: its moves are undone.
        const std::vector<P2> before = C;
        const int foldsBefore = countFolds();
        for (int sweep = 0; sweep < kSweeps; ++sweep)
        {
            if (cancelled())
                return;
            for (int fan : region)
            {
                if (!movable[size_t(fan)] || !regularDisk(fan, rotation))
                    continue;
                const int begin = fanStart[size_t(fan)], end = fanStart[size_t(fan) + 1];
                // The mean of the neighbours, as a move in the first chart.
                double du = 0, dv = 0;
                for (int i = begin; i < end; ++i)
                {
                    const int slot = fanCorners[size_t(i)], t = slot / 3, c = slot % 3;
                    const P2 a = C[size_t(slot)], b = corner(t, (c + 1) % 3), cc = corner(t, (c + 2) % 3);
                    const P2 d = rotate({b.u + cc.u - 2 * a.u, b.v + cc.v - 2 * a.v}, (4 - rotation[size_t(i - begin)]) & 3);
                    du += d.u;
                    dv += d.v;
                }
                const double n = 2.0 * (end - begin);
                const P2 first = C[size_t(fanCorners[size_t(begin)])];
                P2 move = {first.u == std::floor(first.u) ? 0.0 : quantise(du / n),
                           first.v == std::floor(first.v) ? 0.0 : quantise(dv / n)};
                if (move.u == 0 && move.v == 0)
                    continue;
                const int before = foldedIn(begin, end);
                saved.assign(size_t(end - begin), P2());
                for (int i = begin; i < end; ++i)
                {
                    P2& x = C[size_t(fanCorners[size_t(i)])];
                    saved[size_t(i - begin)] = x;
                    const P2 d = rotate(move, rotation[size_t(i - begin)]);
                    x = {x.u + d.u, x.v + d.v};
                }
                if (foldedIn(begin, end) > before)
                    for (int i = begin; i < end; ++i)
                        C[size_t(fanCorners[size_t(i)])] = saved[size_t(i - begin)];
            }
            if (countFolds() == 0)
                return;
        }
        if (countFolds() >= foldsBefore)
        {
            C = before;
            countFolds();
        }
    }
}

LcQuadExtractionStatus Extractor::findGridPoints(LcQuadExtractionReport& report)
{
    points.clear();
    pointIndex.clear();
    double scanned = 0;
    for (int f = 0; f < m; ++f)
    {
        if (!positive(f))
            continue;
        if ((f & 1023) == 0 && cancelled())
            return LcQuadExtractionStatus::Cancelled;
        const P2 p[3] = {corner(f, 0), corner(f, 1), corner(f, 2)};
        const double u0 = std::ceil(std::min({p[0].u, p[1].u, p[2].u}));
        const double u1 = std::floor(std::max({p[0].u, p[1].u, p[2].u}));
        const double v0 = std::ceil(std::min({p[0].v, p[1].v, p[2].v}));
        const double v1 = std::floor(std::max({p[0].v, p[1].v, p[2].v}));
        if (u1 < u0 || v1 < v0)
            continue;
        scanned += (u1 - u0 + 1) * (v1 - v0 + 1);
        if (scanned > 16.0 * double(maxGridVertices) + 1e6)
            return LcQuadExtractionStatus::TooLarge;
        for (double j = v0; j <= v1; ++j)
            for (double i = u0; i <= u1; ++i)
            {
                const P2 q = {i, j};
                int z[3];
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k)
                {
                    z[k] = orient(p[k], p[(k + 1) % 3], q);
                    inside = z[k] >= 0;
                }
                if (!inside)
                    continue;
                Location where;
                if (!locate(f, q, where))
                    continue;
                // A point on a side belongs to the lower positive triangle of
                // the two; one at a corner to its vertex disk.
                if (where.kind == kSide)
                {
                    const int g = nb[size_t(3 * f + where.index)];
                    if (g >= 0 && positive(g) && g < f)
                        continue;
                }
                const GridKey key = keyOf(where, q);
                if (pointIndex.count(key))
                    continue;
                if (int(points.size()) >= maxGridVertices)
                    return LcQuadExtractionStatus::TooLarge;
                GridPoint gp;
                gp.triangle = f;
                gp.kind = where.kind;
                gp.index = where.index;
                gp.q = q;
                pointIndex.emplace(key, int(points.size()));
                points.push_back(gp);
            }
    }
    report.gridVertices = int(points.size());
    return LcQuadExtractionStatus::Done;
}

// Where e lies in the closed positive triangle t: a corner, a side or inside.
bool Extractor::locate(int t, P2 e, Location& where) const
{
    int z[3];
    for (int k = 0; k < 3; ++k)
    {
        z[k] = orient(corner(t, k), corner(t, (k + 1) % 3), e);
        if (z[k] < 0)
            return false;
    }
    where.triangle = t;
    for (int c = 0; c < 3; ++c)
        if (z[c] == 0 && z[(c + 2) % 3] == 0)
        {
            where.kind = kCorner;
            where.index = c;
            return true;
        }
    for (int k = 0; k < 3; ++k)
        if (z[k] == 0)
        {
            where.kind = kSide;
            where.index = k;
            return true;
        }
    where.kind = kInterior;
    where.index = 0;
    return true;
}

GridKey Extractor::keyOf(const Location& where, P2 e) const
{
    if (where.kind == kCorner)
        return {4 * int64_t(cornerFan[size_t(3 * where.triangle + where.index)]) + kCorner, 0, 0};
    if (where.kind == kSide)
    {
        int t = where.triangle, k = where.index;
        const int g = nb[size_t(3 * t + k)];
        if (g >= 0 && positive(g) && g < t)
        {
            e = trans[size_t(3 * t + k)].apply(e);
            k = nbSide[size_t(3 * t + k)];
            t = g;
        }
        return {4 * int64_t(3 * t + k) + kSide, int64_t(e.u), int64_t(e.v)};
    }
    return {4 * int64_t(where.triangle) + kInterior, int64_t(e.u), int64_t(e.v)};
}

// Does the direction from corner c of the positive triangle t towards e lie
// in the corner's sector? Sectors are half-open (the first side in, the
// second out) so the sectors of a disk never share a direction; at the last
// triangle of an open disk the second side is in too.
bool Extractor::inSector(int t, int c, P2 e) const
{
    const P2 a = corner(t, c), b = corner(t, (c + 1) % 3), cc = corner(t, (c + 2) % 3);
    const int o1 = orient(a, b, e);
    if (o1 < 0)
        return false;
    const int o2 = orient(a, e, cc);
    if (o2 > 0)
        return true;
    if (o2 == 0 && nb[size_t(3 * t + (c + 2) % 3)] < 0)
        return o1 > 0;
    return false;
}

// Visits the corners of the disk of corner c of triangle t, nearest first
// (alternately counter-clockwise and clockwise), with the quarter turns r
// from t's chart to each one's along the shorter way round. Around a
// singular vertex the two ways differ; the nearest triangles are the ones a
// line through the vertex or along a side of t continues into.
template <class Visit>
bool Extractor::walkDisk(int t, int c, Visit visit) const
{
    if (visit(t, c, 0))
        return true;
    const int fan = cornerFan[size_t(3 * t + c)];
    if (fan < 0)
        return false;
    const int size = fanStart[size_t(fan) + 1] - fanStart[size_t(fan)];
    int at = t, ac = c, ar = 0, bt = t, bc = c, br = 0;
    bool aOpen = true, bOpen = true;
    for (int steps = 1; steps < size && (aOpen || bOpen); ++steps)
    {
        if (aOpen)
        {
            const size_t side = size_t(3 * at + (ac + 2) % 3);
            if (nb[side] < 0)
                aOpen = false;
            else
            {
                ar = (ar + trans[side].r) & 3;
                ac = nbSide[side];
                at = nb[side];
                if (at == t && ac == c)
                    aOpen = false;
                else if (visit(at, ac, ar))
                    return true;
            }
        }
        if (bOpen)
        {
            const size_t side = size_t(3 * bt + bc);
            if (nb[side] < 0)
                bOpen = false;
            else
            {
                br = (br + trans[side].r) & 3;
                bc = (nbSide[side] + 1) % 3;
                bt = nb[side];
                if (bt == t && bc == c)
                    bOpen = false;
                else if (visit(bt, bc, br))
                    return true;
            }
        }
    }
    return false;
}

// The line passes through corner c of triangle t: finds the triangle of the
// corner's disk into which it goes on, and carries s, e and d into its chart.
bool Extractor::fanSearch(int& t, int& c, P2& s, P2& e, int& d) const
{
    const P2 a = corner(t, c);
    const P2 se = {s.u - a.u, s.v - a.v}, ee = {e.u - a.u, e.v - a.v};
    int ft = -1, fc = -1, fr = 0;
    P2 fe;
    const bool found = walkDisk(t, c, [&](int tt, int tc, int r) {
        if (!positive(tt))
            return false;
        const P2 at = corner(tt, tc);
        const P2 re = rotate(ee, r);
        const P2 et = {re.u + at.u, re.v + at.v};
        if (!inSector(tt, tc, et))
            return false;
        ft = tt;
        fc = tc;
        fr = r;
        fe = et;
        return true;
    });
    if (!found)
        return false;
    const P2 at = corner(ft, fc);
    const P2 rs = rotate(se, fr);
    s = {rs.u + at.u, rs.v + at.v};
    e = fe;
    d = (d + fr) & 3;
    t = ft;
    c = fc;
    return true;
}

void Extractor::buildSlots()
{
    slots.clear();
    for (GridPoint& p : points)
    {
        p.slotStart = int(slots.size());
        if (p.kind != kCorner)
        {
            for (int d = 0; d < 4; ++d)
                slots.push_back({p.triangle, -1, d});
        }
        else
        {
            const int fan = cornerFan[size_t(3 * p.triangle + p.index)];
            for (int i = fanStart[size_t(fan)]; i < fanStart[size_t(fan) + 1]; ++i)
            {
                const int slot = fanCorners[size_t(i)];
                const int t = slot / 3, c = slot % 3;
                if (!positive(t))
                    continue;
                const P2 a = C[size_t(slot)];
                int found[4], count = 0;
                for (int d = 0; d < 4; ++d)
                    if (inSector(t, c, step(a, d)))
                        found[count++] = d;
                // Counter-clockwise from the sector's first side (a sector
                // spans less than a half turn, so the turn between two
                // directions orders them).
                for (int x = 1; x < count; ++x)
                    for (int y = x; y > 0 && orient(a, step(a, found[y]), step(a, found[y - 1])) > 0; --y)
                        std::swap(found[y], found[y - 1]);
                for (int k = 0; k < count; ++k)
                    slots.push_back({t, c, found[k]});
            }
        }
        p.slotCount = int(slots.size()) - p.slotStart;
    }
}

// Follows the integer line from grid point `point` along its slot to the
// next integer point; returns the global slot index of the way back there,
// or −1 when the line leaves the surface, meets a fold or no grid point.
int Extractor::trace(int point, int slotIndex) const
{
    const GridPoint& gp = points[size_t(point)];
    const Slot& slot = slots[size_t(gp.slotStart + slotIndex)];
    enum State
    {
        Inside,
        ViaCorner,
        ViaEdge
    };
    int t = slot.triangle, d = slot.dir, entry = 0;
    State state = Inside;
    P2 s, e;
    bool located = false;
    Location where;
    auto vertexEvent = [&](int c) -> bool {
        if (same(e, corner(t, c)))
        {
            // The target is this vertex: locate it in the nearest positive
            // triangle of its disk, carrying the direction into that chart.
            located = walkDisk(t, c, [&](int tt, int tc, int r) {
                if (!positive(tt))
                    return false;
                d = (d + r) & 3;
                where = {tt, kCorner, tc};
                return true;
            });
            return located;
        }
        if (!fanSearch(t, c, s, e, d))
            return false;
        state = ViaCorner;
        entry = c;
        return true;
    };
    auto ahead = [&](P2 p) {
        switch (d & 3)
        {
        case 0: return p.u > s.u;
        case 1: return p.v > s.v;
        case 2: return p.u < s.u;
        default: return p.v < s.v;
        }
    };
    auto cross = [&](int side) -> bool {
        const size_t at = size_t(3 * t + side);
        const int g = nb[at];
        if (g < 0)
            return false;
        const Transition& tr = trans[at];
        s = tr.apply(s);
        e = tr.apply(e);
        d = (d + tr.r) & 3;
        entry = nbSide[at];
        t = g;
        state = ViaEdge;
        return true;
    };

    if (gp.kind == kCorner)
    {
        s = corner(t, slot.corner);
        e = step(s, d);
        state = ViaCorner;
        entry = slot.corner;
    }
    else if (gp.kind == kSide)
    {
        s = gp.q;
        e = step(s, d);
        const int k = gp.index;
        const P2 a = corner(t, k), b = corner(t, (k + 1) % 3);
        const int z = orient(a, b, e);
        if (z < 0)
        {
            if (!cross(k))
                return -1;
        }
        else if (z == 0)
        {
            // Along the side itself: up to its far end or to the target on it.
            const bool within = std::min(a.u, b.u) <= e.u && e.u <= std::max(a.u, b.u) &&
                                std::min(a.v, b.v) <= e.v && e.v <= std::max(a.v, b.v);
            if (within)
            {
                if (!locate(t, e, where))
                    return -1;
                located = true;
            }
            else if (!vertexEvent(ahead(b) ? (k + 1) % 3 : k))
                return -1;
        }
        else
        {
            state = ViaEdge;
            entry = k;
        }
    }
    else
    {
        s = gp.q;
        e = step(s, d);
    }

    const int limit = 4 * m + 64;
    for (int steps = 0; !located && steps < limit; ++steps)
    {
        if (positive(t) && locate(t, e, where))
        {
            located = true;
            break;
        }
        int sigma[3];
        for (int k = 0; k < 3; ++k)
            sigma[k] = orient(s, e, corner(t, k));
        if (state == ViaEdge)
        {
            const int a = entry, b = (entry + 1) % 3, w = (entry + 2) % 3;
            if (sigma[w] == 0)
            {
                if (!vertexEvent(w))
                    return -1;
                continue;
            }
            if (sigma[a] == 0 || sigma[b] == 0)
                return -1;
            if (!cross(sigma[w] != sigma[a] ? w : b))
                return -1;
            continue;
        }
        if (!positive(t))
            return -1;
        if (state == ViaCorner)
        {
            const int c1 = (entry + 1) % 3, c2 = (entry + 2) % 3;
            if (sigma[c1] == 0 || sigma[c2] == 0)
            {
                const int c = sigma[c1] == 0 ? c1 : c2;
                if (!ahead(corner(t, c)) || !vertexEvent(c))
                    return -1;
                continue;
            }
            if (!(sigma[c1] < 0 && sigma[c2] > 0) || !cross(c1))
                return -1;
            continue;
        }
        // Inside: leave ahead through a corner on the line or the side whose
        // start lies right of the line and its end left of it.
        int next = -1;
        for (int k = 0; k < 3 && next < 0; ++k)
            if (sigma[k] == 0 && ahead(corner(t, k)))
                next = 3 + k;
        for (int k = 0; k < 3 && next < 0; ++k)
            if (sigma[k] < 0 && sigma[(k + 1) % 3] > 0)
                next = k;
        if (next < 0)
            return -1;
        if (next >= 3 ? !vertexEvent(next - 3) : !cross(next))
            return -1;
    }
    if (!located)
        return -1;
    const auto found = pointIndex.find(keyOf(where, e));
    if (found == pointIndex.end())
        return -1;
    const int w = found->second;
    const int j = incomingSlot(w, where, (d + 2) & 3);
    return j < 0 ? -1 : points[size_t(w)].slotStart + j;
}

// The slot of grid point w that points back along direction backDir (given
// in the chart of the triangle the point was located in).
int Extractor::incomingSlot(int w, const Location& where, int backDir) const
{
    const GridPoint& gp = points[size_t(w)];
    int t = where.triangle;
    if (gp.kind == kInterior)
        return t == gp.triangle ? backDir : -1;
    if (gp.kind == kSide)
    {
        if (t == gp.triangle)
            return backDir;
        // Located on the same side from the other triangle.
        const size_t at = size_t(3 * t + where.index);
        if (where.kind != kSide || nb[at] != gp.triangle)
            return -1;
        return (backDir + trans[at].r) & 3;
    }
    int c = where.index;
    P2 s = corner(t, c);
    P2 e = step(s, backDir);
    int d = backDir;
    if (!fanSearch(t, c, s, e, d))
        return -1;
    for (int k = 0; k < gp.slotCount; ++k)
    {
        const Slot& slot = slots[size_t(gp.slotStart + k)];
        if (slot.triangle == t && slot.corner == c && slot.dir == d)
            return k;
    }
    return -1;
}

Eigen::Vector3d Extractor::position(const GridPoint& p) const
{
    const int t = p.triangle;
    const Eigen::Vector3d x0 = V.row(F(t, 0)).transpose(), x1 = V.row(F(t, 1)).transpose(),
                          x2 = V.row(F(t, 2)).transpose();
    const Eigen::Vector3d x[3] = {x0, x1, x2};
    if (p.kind == kCorner)
        return x[p.index];
    const P2 a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
    if (p.kind == kSide)
    {
        const int k = p.index;
        const P2 pa = corner(t, k), pb = corner(t, (k + 1) % 3);
        const double du = pb.u - pa.u, dv = pb.v - pa.v, len = du * du + dv * dv;
        double lambda = len > 0 ? ((p.q.u - pa.u) * du + (p.q.v - pa.v) * dv) / len : 0.0;
        lambda = std::min(1.0, std::max(0.0, lambda));
        return (1 - lambda) * x[k] + lambda * x[(k + 1) % 3];
    }
    auto area = [](P2 p0, P2 p1, P2 p2) { return (p1.u - p0.u) * (p2.v - p0.v) - (p1.v - p0.v) * (p2.u - p0.u); };
    const double total = area(a, b, c);
    if (!(total > 0))
        return (x0 + x1 + x2) / 3.0;
    const double l0 = area(p.q, b, c) / total, l1 = area(a, p.q, c) / total;
    return l0 * x0 + l1 * x1 + (1 - l0 - l1) * x2;
}

// A grid point on the surface's border (or on a side cut as one).
bool Extractor::onBorder(const GridPoint& p) const
{
    if (p.kind == kSide)
        return nb[size_t(3 * p.triangle + p.index)] < 0;
    if (p.kind != kCorner)
        return false;
    const int fan = cornerFan[size_t(3 * p.triangle + p.index)];
    for (int i = fanStart[size_t(fan)]; i < fanStart[size_t(fan) + 1]; ++i)
    {
        const int slot = fanCorners[size_t(i)];
        if (nb[size_t(3 * (slot / 3) + (slot % 3 + 2) % 3)] < 0 || nb[size_t(3 * (slot / 3) + slot % 3)] < 0)
            return true;
    }
    return false;
}

int Extractor::closeHoles(std::vector<std::array<int, 4>>& quads, std::vector<Eigen::Vector3d>& positions) const
{
    positions.resize(points.size());
    std::vector<char> border(points.size(), 0);
    for (size_t p = 0; p < points.size(); ++p)
    {
        positions[p] = position(points[p]);
        border[p] = onBorder(points[p]) ? 1 : 0;
    }
    const int closed = lcCloseQuadHoles(quads, positions, border);
    const size_t first = points.size(), added = positions.size() - first;
    // A hole's centre is the mean of its rim, which lies off a curved
    // surface; nothing after the extraction need move it (hard features
    // leave the quads as extracted), so it is laid on the nearest triangle.
    // The rim's points lie on the triangles: the nearest of them bounds the
    // search, so the boxes of all but a few triangles turn it away at once.
    std::vector<double> bound(added, INFINITY);
    for (const std::array<int, 4>& q : quads)
        for (int k = 0; k < 4; ++k)
        {
            const size_t a = size_t(q[size_t(k)]);
            if (a < first || a - first >= added)
                continue;
            for (int l = 0; l < 4; ++l)
                if (size_t(q[size_t(l)]) < first)
                    bound[a - first] =
                        std::min(bound[a - first], (positions[size_t(q[size_t(l)])] - positions[a]).squaredNorm());
        }
    tbb::parallel_for(size_t(0), added, [&](size_t a) {
        positions[first + a] = nearestOnTriangles(positions[first + a], bound[a] * 1.01);
    });
    return closed;
}

Eigen::Vector3d Extractor::nearestOnTriangles(const Eigen::Vector3d& p, double bound) const
{
    const float q[3] = {float(p.x()), float(p.y()), float(p.z())};
    double best = bound;
    Eigen::Vector3d nearest = p;
    for (int f = 0; f < m; ++f)
    {
        const int a = F(f, 0), b = F(f, 1), c = F(f, 2);
        if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= V.rows())
            continue;
        // The box of the triangle first: most are farther than the best.
        double boxDistance = 0;
        for (int i = 0; i < 3; ++i)
        {
            const double lo = std::min({V(a, i), V(b, i), V(c, i)}), hi = std::max({V(a, i), V(b, i), V(c, i)});
            const double out = std::max({lo - p[i], p[i] - hi, 0.0});
            boxDistance += out * out;
        }
        if (!(boxDistance < best))
            continue;
        const float t0[3] = {float(V(a, 0)), float(V(a, 1)), float(V(a, 2))};
        const float t1[3] = {float(V(b, 0)), float(V(b, 1)), float(V(b, 2))};
        const float t2[3] = {float(V(c, 0)), float(V(c, 1)), float(V(c, 2))};
        float on[3];
        lcgeom::closestPointOnTriangle(t0, t1, t2, q, on);
        const Eigen::Vector3d candidate(on[0], on[1], on[2]);
        const double d = (candidate - p).squaredNorm();
        if (d < best)
            best = d, nearest = candidate;
    }
    return nearest.allFinite() ? nearest : p;
}

// A vertex inside the surface with only two quads around it (a doublet,
// which cells traced around a fold can leave) mostly has the two quads fold
// onto each other across it, or lies on the quad the two make, or one of
// them is bent over it with an angle of about a straight one there: the
// two become one quad without that vertex, the sides kept in their turning
// order. Repeated, since a merge can leave a new doublet. Two quads that
// face about the same way, are both sound at the vertex and have it stand
// out of the joined quad stay: they bend round a part of the surface, as
// at the end of a tube about two cells around whose last ring a hole's
// quad closed. Joining them cuts that part off, and each join there leaves
// the next doublet up the tube, folding it into one quad. Returns the
// number of vertices removed.
int Extractor::mergeDoublets(std::vector<std::array<int, 4>>& quads, const std::vector<Eigen::Vector3d>& positions)
{
    const int vertexCount = int(positions.size());
    int merged = 0;
    for (bool again = true; again;)
    {
        again = false;
        std::vector<int> count(size_t(vertexCount), 0), first(size_t(vertexCount), -1), second(size_t(vertexCount), -1);
        for (int q = 0; q < int(quads.size()); ++q)
            for (int v : quads[size_t(q)])
            {
                int& c = count[size_t(v)];
                (c == 0 ? first : second)[size_t(v)] = q;
                ++c;
            }
        std::vector<char> gone(quads.size(), 0);
        for (int v = 0; v < vertexCount; ++v)
        {
            if (count[size_t(v)] != 2 || gone[size_t(first[size_t(v)])] || gone[size_t(second[size_t(v)])])
                continue;
            // Both quads turned so that v comes first: (v, a, b, c) and (v, c, d, a).
            auto from = [v](const std::array<int, 4>& q) {
                int k = 0;
                while (q[size_t(k)] != v)
                    ++k;
                return std::array<int, 4>{q[size_t(k)], q[size_t((k + 1) % 4)], q[size_t((k + 2) % 4)],
                                          q[size_t((k + 3) % 4)]};
            };
            const std::array<int, 4> p = from(quads[size_t(first[size_t(v)])]),
                                     r = from(quads[size_t(second[size_t(v)])]);
            std::array<int, 4> joined;
            if (p[1] == r[3] && p[3] == r[1])
                joined = {p[1], p[2], p[3], r[2]};
            else if (r[1] == p[3] && r[3] == p[1])
                joined = {r[1], r[2], r[3], p[2]};
            else
                continue;
            if (joined[1] == joined[3] || joined[0] == joined[2])
                continue;
            // On the joined quad, folded (the faces turned apart) or bent
            // over v: the join is the sounder. Anything not measurable is
            // joined as well.
            const double turned = quadNormal(p, positions).dot(quadNormal(r, positions));
            const bool sound = std::min(jacobianAtFirst(p, positions), jacobianAtFirst(r, positions)) >=
                               kDoubletSoundJacobian;
            if (sound && !(turned < kDoubletFoldedCosine) && !liesOnQuad(positions[size_t(v)], joined, positions))
                continue;
            quads[size_t(first[size_t(v)])] = joined;
            gone[size_t(second[size_t(v)])] = 1;
            ++merged;
            again = true;
        }
        if (again)
        {
            size_t kept = 0;
            for (size_t q = 0; q < quads.size(); ++q)
                if (!gone[q])
                    quads[kept++] = quads[q];
            quads.resize(kept);
        }
    }
    return merged;
}

LcQuadExtractionStatus Extractor::run(LcQuadMeshResult& result, LcQuadExtractionReport& report)
{
    m = int(F.rows());
    if (m == 0)
        return LcQuadExtractionStatus::EmptyInput;
    if (F.cols() != 3 || uvFaces.rows() != F.rows() || uvFaces.cols() != 3 || uv.cols() < 2 || V.cols() != 3)
        return LcQuadExtractionStatus::InvalidInput;
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            if (F(f, k) < 0 || F(f, k) >= V.rows())
                return LcQuadExtractionStatus::InvalidInput;

    readCorners(report);
    computeTransitions(report);
    // Snap the disks; each cut may open a disk, so walk them again until
    // none is cut (a few rounds at most; the rounds are bounded).
    for (int round = 0; round < 8; ++round)
    {
        const int cuts = buildFans(true);
        report.cutSides += 2 * cuts;
        if (cuts == 0)
            break;
    }
    if (cancelled())
        return LcQuadExtractionStatus::Cancelled;

    // Orientation after snapping: the coordinates moved by the rounding.
    report.foldedTriangles = countFolds();
    report.remainingFolds = report.foldedTriangles;
    if (report.foldedTriangles > 0)
    {
        openFolds();
        report.remainingFolds = countFolds();
    }

    const LcQuadExtractionStatus found = findGridPoints(report);
    if (found != LcQuadExtractionStatus::Done)
        return found;
    buildSlots();

    // Trace every slot, in parallel; each trace only reads.
    const int slotTotal = int(slots.size());
    std::vector<int> target(size_t(slotTotal), -1), source(size_t(slotTotal), -1);
    for (int p = 0; p < int(points.size()); ++p)
        for (int k = 0; k < points[size_t(p)].slotCount; ++k)
            source[size_t(points[size_t(p)].slotStart + k)] = p;
    std::atomic<bool> stopped(false);
    tbb::parallel_for(tbb::blocked_range<int>(0, slotTotal, 256), [&](const tbb::blocked_range<int>& range) {
        if (cancelled())
        {
            stopped = true;
            return;
        }
        for (int h = range.begin(); h != range.end(); ++h)
        {
            const int p = source[size_t(h)];
            target[size_t(h)] = trace(p, h - points[size_t(p)].slotStart);
        }
    });
    if (stopped || cancelled())
        return LcQuadExtractionStatus::Cancelled;

    // An edge counts when its two traces meet.
    std::vector<char> paired(size_t(slotTotal), 0);
    for (int h = 0; h < slotTotal; ++h)
    {
        const int r = target[size_t(h)];
        paired[size_t(h)] = r >= 0 && target[size_t(r)] == h;
        if (!paired[size_t(h)])
            ++report.openHalfEdges;
    }

    // Cells: the next edge of the cell left of h leaves h's end point one
    // slot clockwise from the way back.
    auto next = [&](int h) {
        const int r = target[size_t(h)];
        const GridPoint& w = points[size_t(source[size_t(r)])];
        const int j = r - w.slotStart;
        return w.slotStart + (j + w.slotCount - 1) % w.slotCount;
    };
    std::vector<char> visited(size_t(slotTotal), 0);
    std::vector<std::array<int, 4>> quads;
    for (int h = 0; h < slotTotal; ++h)
    {
        if (!paired[size_t(h)] || visited[size_t(h)])
            continue;
        int cycle[8];
        int length = 0, cur = h;
        bool closed = false;
        while (length < 8)
        {
            if (!paired[size_t(cur)] || visited[size_t(cur)])
                break;
            cycle[length++] = cur;
            cur = next(cur);
            if (cur == h)
            {
                closed = true;
                break;
            }
        }
        if (!closed)
            continue;
        for (int k = 0; k < length; ++k)
            visited[size_t(cycle[k])] = 1;
        std::array<int, 4> quad = {-1, -1, -1, -1};
        bool distinct = length == 4;
        for (int k = 0; k < length && distinct; ++k)
        {
            quad[size_t(k)] = source[size_t(cycle[k])];
            for (int l = 0; l < k; ++l)
                distinct = distinct && quad[size_t(l)] != quad[size_t(k)];
        }
        if (distinct)
            quads.push_back(quad);
        else
            ++report.nonQuadCells;
    }

    std::vector<Eigen::Vector3d> positions;
    report.closedHoles = closeHoles(quads, positions);
    report.mergedDoublets = mergeDoublets(quads, positions);

    // Only the vertices the quads use, in grid-point order, then the centres
    // of the closed holes.
    std::vector<int> newIndex(positions.size(), -1);
    for (const auto& q : quads)
        for (int v : q)
            newIndex[size_t(v)] = 0;
    int used = 0;
    for (int& v : newIndex)
        if (v >= 0)
            v = used++;
    result.vertices.resize(used, 3);
    for (size_t p = 0; p < positions.size(); ++p)
        if (newIndex[p] >= 0)
        {
            result.vertices.row(newIndex[p]) = positions[p].transpose();
            report.madeVertices += p >= points.size();
        }
    result.quads.resize(Eigen::Index(quads.size()), 4);
    for (size_t q = 0; q < quads.size(); ++q)
        for (int k = 0; k < 4; ++k)
            result.quads(Eigen::Index(q), k) = newIndex[size_t(quads[q][size_t(k)])];
    report.quads = int(quads.size());
    return LcQuadExtractionStatus::Done;
}
}

LcQuadExtractionStatus lcExtractQuadMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& uv,
                                         const Eigen::MatrixXi& uvFaces, LcQuadMeshResult& result,
                                         LcQuadExtractionReport* report, const std::atomic<bool>* cancel,
                                         int maxGridVertices)
{
    LcQuadExtractionReport local;
    LcQuadExtractionReport& r = report ? *report : local;
    r = LcQuadExtractionReport();
    Extractor extractor(V, F, uv, uvFaces, cancel, std::max(maxGridVertices, 1));
    const LcQuadExtractionStatus status = extractor.run(result, r);
    if (status != LcQuadExtractionStatus::Done)
    {
        result.vertices.resize(0, 3);
        result.quads.resize(0, 4);
    }
    return status;
}

namespace
{
// Calls `visit` with the vector area (twice the area, along the normal: the
// cross product of the diagonals) and the centre of every quad with a
// corner on the ring, in quad order.
template <typename Visit>
void forQuadsAtRing(const std::vector<std::array<int, 4>>& quads, const std::vector<Eigen::Vector3d>& positions,
                    const std::vector<int>& ring, Visit&& visit)
{
    for (const auto& q : quads)
    {
        bool touches = false;
        for (int v : q)
            touches = touches || std::find(ring.begin(), ring.end(), v) != ring.end();
        if (!touches)
            continue;
        const Eigen::Vector3d &p0 = positions[size_t(q[0])], &p1 = positions[size_t(q[1])],
                              &p2 = positions[size_t(q[2])], &p3 = positions[size_t(q[3])];
        visit(Eigen::Vector3d((p2 - p0).cross(p3 - p1)), Eigen::Vector3d((p0 + p1 + p2 + p3) / 4.0));
    }
}

// The ring, walked as its hole would be filled, turns the way the quads
// beside it face: its vector area points along the sum of theirs.
bool turnsLikeAHole(const std::vector<std::array<int, 4>>& quads, const std::vector<Eigen::Vector3d>& positions,
                    const std::vector<int>& ring)
{
    const size_t n = ring.size();
    Eigen::Vector3d ringArea = Eigen::Vector3d::Zero();
    const Eigen::Vector3d& x0 = positions[size_t(ring[0])];
    for (size_t k = 0; k < n; ++k)
        ringArea += (positions[size_t(ring[k])] - x0).cross(positions[size_t(ring[(k + 1) % n])] - x0);
    Eigen::Vector3d beside = Eigen::Vector3d::Zero();
    forQuadsAtRing(quads, positions, ring,
                   [&](const Eigen::Vector3d& area, const Eigen::Vector3d&) { beside += area; });
    return ringArea.dot(beside) > 0;
}

// Do two of the quads at the ring face opposite ways (turned by more than
// about 160°) while lying on one another, less than a quarter of the ring's
// mean side apart across them? The surface then turns back onto itself
// within the ring: a flap of no thickness whose two sheets lie on one
// another. No fan of quads laid across that lies on the surface: each would
// be folded flat onto the other sheet, and no smoothing opens a quad whose
// corners sit on two sheets facing apart. (Across the rounded rim of a fin
// with room between its sides, a fan bends round the rim instead.)
bool liesOnItselfFacingBack(const std::vector<std::array<int, 4>>& quads, const std::vector<Eigen::Vector3d>& positions,
                            const std::vector<int>& ring)
{
    const size_t n = ring.size();
    double side = 0.0;
    for (size_t k = 0; k < n; ++k)
        side += (positions[size_t(ring[(k + 1) % n])] - positions[size_t(ring[k])]).norm();
    side /= double(n);
    std::vector<Eigen::Vector3d> normals, centres;
    forQuadsAtRing(quads, positions, ring, [&](const Eigen::Vector3d& area, const Eigen::Vector3d& centre) {
        if (!(area.squaredNorm() > 0.0))
            return;
        normals.push_back(area.normalized());
        centres.push_back(centre);
    });
    for (size_t i = 0; i < normals.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (normals[i].dot(normals[j]) < -0.95 && std::abs((centres[i] - centres[j]).dot(normals[i])) < 0.25 * side)
                return true;
    return false;
}

int64_t sideKey(int a, int b)
{
    return int64_t(a) * 0x100000000ll + int64_t(uint32_t(b));
}

// The quad of every directed side, and the sides used by one quad only as
// the hole walks them (reversed): sorted, and by the point they leave.
struct HoleSides
{
    std::unordered_map<int64_t, int> sideQuad;
    std::vector<std::pair<int, int>> open;  // (from, to) along the hole
    std::unordered_map<int, std::vector<int>> leavingTo;

    explicit HoleSides(const std::vector<std::array<int, 4>>& quads)
    {
        for (size_t q = 0; q < quads.size(); ++q)
            for (int k = 0; k < 4; ++k)
                sideQuad[sideKey(quads[q][size_t(k)], quads[q][size_t((k + 1) % 4)])] = int(q);
        for (const auto& q : quads)
            for (int k = 0; k < 4; ++k)
            {
                const int a = q[size_t(k)], b = q[size_t((k + 1) % 4)];
                if (!sideQuad.count(sideKey(b, a)))
                    open.emplace_back(b, a);
            }
        std::sort(open.begin(), open.end());
        for (const auto& e : open)
            leavingTo[e.first].push_back(e.second);
    }
};

// Quads cannot close a hole of an odd number of sides, and a surface of
// quads holds such holes only in pairs or beside its border. Each small odd
// hole away from the border is made even: the cheapest chain of quads, each
// entered by one side and left by another, leads from one of its sides to
// the border, to another odd hole or to an opening too large to close; the
// quads of the chain are cut along it through the midpoints of the sides it
// crosses, so both ends gain one point. Straight chains are preferred:
// a quad crossed straight becomes two, one where the chain turns three. The
// new points are appended to `positions`, with their flags to `border`.
// Returns the number of holes made even.
int evenOddHoles(std::vector<std::array<int, 4>>& quads, std::vector<Eigen::Vector3d>& positions,
                 std::vector<char>& border, int longestRing)
{
    int evened = 0;
    // Holes without a way out, by their least point (points keep their
    // numbers), so later rounds do not search for them again.
    std::vector<int> hopeless;
    for (int round = 0; round < 64; ++round)
    {
        HoleSides holes(quads);
        const auto& sideQuad = holes.sideQuad;
        const auto& open = holes.open;
        auto& leavingTo = holes.leavingTo;
        // The rim of every open side: simple rings away from the border get
        // their length; rims that pass a point twice, touch the border or
        // run long are marked "other" (-1).
        std::unordered_map<int64_t, int> rimOf;   // open side → rim
        std::vector<int> rimLength;               // −1: other
        std::vector<std::vector<std::pair<int, int>>> rimSides;
        for (const auto& e : open)
        {
            if (rimOf.count(sideKey(e.first, e.second)))
                continue;
            const int rim = int(rimLength.size());
            std::vector<std::pair<int, int>> sides;
            bool simple = true;
            int from = e.first, at = e.second;
            while (true)
            {
                rimOf[sideKey(from, at)] = rim;
                sides.emplace_back(from, at);
                simple = simple && !border[size_t(from)] && leavingTo[from].size() == 1;
                const auto it = leavingTo.find(at);
                if (it == leavingTo.end() || it->second.size() != 1 || int(sides.size()) > 4 * longestRing)
                {
                    simple = false;
                    break;
                }
                const int next = it->second[0];
                if (at == e.first && next == e.second)
                    break;
                if (rimOf.count(sideKey(at, next)))
                {
                    simple = false;
                    break;
                }
                from = at;
                at = next;
            }
            std::vector<int> ring;
            for (const auto& side : sides)
                ring.push_back(side.first);
            // An even ring is never an end, whether it closes or not; an odd
            // one must turn like a hole (not a patch's outer rim).
            const bool closable = simple && int(sides.size()) <= longestRing &&
                                  (sides.size() % 2 == 0 || turnsLikeAHole(quads, positions, ring));
            rimLength.push_back(closable ? int(sides.size()) : -1);
            rimSides.push_back(std::move(sides));
        }
        // The first odd hole with a path to a proper end: the cheapest chain
        // of quads, each entered by one side and left by another, from one of
        // the hole's sides. Going straight through a quad costs 2, turning
        // costs 5 (it adds a point of three quads). States are (quad, side
        // entered); the queue breaks ties by state, so runs repeat.
        struct Step
        {
            int quad, in, out;
        };
        std::vector<Step> path;
        for (size_t rim = 0; rim < rimLength.size() && path.empty(); ++rim)
        {
            if (rimLength[rim] < 3 || rimLength[rim] % 2 == 0)
                continue;
            int least = rimSides[rim][0].first;
            for (const auto& side : rimSides[rim])
                least = std::min(least, side.first);
            if (std::find(hopeless.begin(), hopeless.end(), least) != hopeless.end())
                continue;
            std::unordered_map<int64_t, std::pair<int, int64_t>> reached;  // state → (cost, previous state · 4 + exit)
            using Entry = std::pair<int, int64_t>;                           // (cost, state)
            std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
            auto enter = [&](int a, int b, int cost, int64_t from) {
                // Into the quad whose own side runs a → b.
                const auto it = sideQuad.find(sideKey(a, b));
                if (it == sideQuad.end())
                    return;
                const int q = it->second;
                int k = 0;
                while (k < 4 && quads[size_t(q)][size_t(k)] != a)
                    ++k;
                const int64_t state = 4 * int64_t(q) + k;
                const auto known = reached.find(state);
                if (known != reached.end() && known->second.first <= cost)
                    return;
                reached[state] = {cost, from};
                queue.emplace(cost, state);
            };
            for (const auto& side : rimSides[rim])
                enter(side.second, side.first, 0, -1);
            int bestCost = std::numeric_limits<int>::max();
            int64_t bestEnd = -1;  // state · 4 + exit
            while (!queue.empty())
            {
                const auto [cost, state] = queue.top();
                queue.pop();
                if (cost >= bestCost || reached[state].first != cost)
                    continue;
                const int q = int(state / 4), k = int(state % 4);
                for (const int turn : {2, 1, 3})
                {
                    const int j = (k + turn) % 4;
                    const int stepCost = cost + (turn == 2 ? 2 : 5);
                    const int c = quads[size_t(q)][size_t(j)], d = quads[size_t(q)][size_t((j + 1) % 4)];
                    if (sideQuad.count(sideKey(d, c)))
                    {
                        if (stepCost < bestCost)
                            enter(d, c, stepCost, state * 4 + j);
                        continue;
                    }
                    const auto end = rimOf.find(sideKey(d, c));
                    const int endRim = end == rimOf.end() ? -1 : end->second;
                    const bool valid = endRim >= 0 && endRim != int(rim) &&
                                       (rimLength[size_t(endRim)] < 0 || rimLength[size_t(endRim)] % 2 == 1);
                    if (valid && stepCost < bestCost)
                    {
                        bestCost = stepCost;
                        bestEnd = state * 4 + j;
                    }
                }
            }
            if (bestEnd < 0)
            {
                hopeless.push_back(least);
                continue;
            }
            std::vector<Step> steps;
            std::unordered_map<int, char> seen;
            bool simple = true;
            for (int64_t link = bestEnd; link >= 0;)
            {
                const int64_t state = link / 4;
                const int q = int(state / 4);
                simple = simple && !seen.count(q);
                seen[q] = 1;
                steps.push_back({q, int(state % 4), int(link % 4)});
                link = reached[state].second;
            }
            if (simple)
                path.assign(steps.rbegin(), steps.rend());
            else
                hopeless.push_back(least);
        }
        if (path.empty())
            break;
        // Cut the quads along the path: one midpoint per crossed side,
        // shared by the two quads beside it. Straight through, a quad
        // becomes two; at a turn, three around a centre point.
        std::unordered_map<int64_t, int> midpoint;
        auto midpointOf = [&](int a, int b) {
            const int64_t key = sideKey(std::min(a, b), std::max(a, b));
            const auto it = midpoint.find(key);
            if (it != midpoint.end())
                return it->second;
            const int m = int(positions.size());
            positions.push_back(0.5 * (positions[size_t(a)] + positions[size_t(b)]));
            border.push_back(border[size_t(a)] && border[size_t(b)]);
            midpoint[key] = m;
            return m;
        };
        for (const Step& step : path)
        {
            const std::array<int, 4> v = quads[size_t(step.quad)];
            auto at = [&v](int i) { return v[size_t(((i % 4) + 4) % 4)]; };
            const int k = step.in, turn = (step.out - step.in + 4) % 4;
            const int in = midpointOf(at(k), at(k + 1)), out = midpointOf(at(step.out), at(step.out + 1));
            if (turn == 2)
            {
                quads[size_t(step.quad)] = {at(k), in, out, at(k + 3)};
                quads.push_back({in, at(k + 1), at(k + 2), out});
                continue;
            }
            // The two sides meet at corner x; the centre joins both
            // midpoints and the corner y opposite x.
            const int x = turn == 1 ? k + 1 : k;
            const int y = x + 2;
            Eigen::Vector3d centre = Eigen::Vector3d::Zero();
            for (int i = 0; i < 4; ++i)
                centre += positions[size_t(v[size_t(i)])];
            const int c = int(positions.size());
            positions.push_back(0.25 * centre);
            border.push_back(0);
            // Midpoints on the sides leaving x (side x) and arriving at x (side x − 1).
            const int after = turn == 1 ? out : in, before = turn == 1 ? in : out;
            quads[size_t(step.quad)] = {before, at(x), after, c};
            quads.push_back({after, at(x + 1), at(y), c});
            quads.push_back({at(y), at(y + 1), before, c});
        }
        ++evened;
    }
    return evened;
}
}  // namespace

// Where a map is too folded for its lines to be traced (next to singular
// points rounded close together), the cells around one grid point go
// missing and leave a small hole ringed by quads. A hole of an even number
// of sides up to twenty, away from the surface's border, is closed: four
// sides by one quad; more by a centre point joined to every second point of
// the ring (the ring points nearer the ring's middle), the way the lost
// point was joined. Quads keep the orientation of the ring's neighbours.
// A hole between quads that face opposite ways lying on one another (the
// surface folds back onto itself inside it) stays open.
//
// Two holes can touch at a point, or one hole's rim come back to a point
// it passed (cells lost on both sides of it): the rim then leaves that point
// twice. Each of its two arrivals goes on into the gap it borders, that is
// along the leaving side of the other fan of quads around the point, and
// the walk is split at every point it passes again into simple rings, each
// closed as above. A point left three times or more is left alone.
int lcCloseQuadHoles(std::vector<std::array<int, 4>>& quads, std::vector<Eigen::Vector3d>& positions,
                     const std::vector<char>& borderFlags)
{
    constexpr int kLongestRing = 20;
    const int pointCount = int(positions.size());
    if (borderFlags.size() != positions.size())
        return 0;
    for (const auto& q : quads)
        for (int v : q)
            if (v < 0 || v >= pointCount)
                return 0;
    std::vector<char> border = borderFlags;
    evenOddHoles(quads, positions, border, kLongestRing - 1);
    HoleSides holes(quads);
    const auto& sideQuad = holes.sideQuad;
    const auto& open = holes.open;
    auto& leavingTo = holes.leavingTo;
    // At a point left twice: the side that arrives at the end of one fan of
    // quads goes on along the side leaving at the start of the other fan.
    // A fan is walked from the quad of a leaving side, quad to quad across
    // their shared sides at the point, to the quad whose side has no
    // neighbour: the arrival of that same fan.
    std::unordered_map<int64_t, int> pinchedNext;  // side (from, at) → next point
    for (const auto& entry : leavingTo)
    {
        const int at = entry.first;
        if (entry.second.size() != 2)
            continue;
        int arrivalOf[2] = {-1, -1};
        for (int s = 0; s < 2; ++s)
        {
            const auto first = sideQuad.find(sideKey(entry.second[size_t(s)], at));
            if (first == sideQuad.end())
                break;
            int q = first->second;
            for (int step = 0; step < 64; ++step)
            {
                int k = 0;
                while (k < 4 && quads[size_t(q)][size_t(k)] != at)
                    ++k;
                if (k == 4)
                    break;
                const int y = quads[size_t(q)][size_t((k + 1) % 4)];
                const auto across = sideQuad.find(sideKey(y, at));
                if (across == sideQuad.end())
                {
                    arrivalOf[s] = y;
                    break;
                }
                q = across->second;
            }
        }
        if (arrivalOf[0] < 0 || arrivalOf[1] < 0 || arrivalOf[0] == arrivalOf[1])
            continue;
        pinchedNext[sideKey(arrivalOf[0], at)] = entry.second[1];
        pinchedNext[sideKey(arrivalOf[1], at)] = entry.second[0];
    }
    auto nextAfter = [&](int from, int at) {
        const auto it = leavingTo.find(at);
        if (it == leavingTo.end())
            return -1;
        if (it->second.size() == 1)
            return it->second[0];
        const auto pinched = pinchedNext.find(sideKey(from, at));
        return pinched == pinchedNext.end() ? -1 : pinched->second;
    };

    std::vector<std::vector<int>> rings;
    // A fold at a line of the map can leave one lost grid point as two
    // copies on the rim of its hole, a hair apart: a centre joined to the
    // rim then lies on top of them and its quads fold over each other
    // (there is no smoothing after the extraction with hard features to
    // open them). The two copies become one, the lower-numbered, which
    // splits the hole into two even rings, each closed on its own. Only
    // points the rim passes once, with no neighbour in common, so the joined
    // point keeps one fan of quads around it; the other copy is left unused.
    auto joinTwins = [&](const std::vector<int>& rim) {
        constexpr double kTwinShare = 0.4;  // of the rim's mean side
        const int n = int(rim.size());
        if (n < 8)
            return false;
        double meanSide = 0;
        for (int k = 0; k < n; ++k)
            meanSide += (positions[size_t(rim[size_t((k + 1) % n)])] - positions[size_t(rim[size_t(k)])]).norm();
        meanSide /= n;
        int bestI = -1, bestJ = -1;
        double best = kTwinShare * meanSide;
        for (int i = 0; i < n; ++i)
            for (int j = i + 4; j <= i + n - 4 && j < n; j += 2)
            {
                const double d = (positions[size_t(rim[size_t(j)])] - positions[size_t(rim[size_t(i)])]).norm();
                if (d < best)
                    best = d, bestI = i, bestJ = j;
            }
        if (bestI < 0)
            return false;
        const int a = std::min(rim[size_t(bestI)], rim[size_t(bestJ)]), b = std::max(rim[size_t(bestI)], rim[size_t(bestJ)]);
        for (int v : {a, b})
        {
            const auto it = leavingTo.find(v);
            if (it == leavingTo.end() || it->second.size() != 1)
                return false;
        }
        std::vector<int> neighboursOfA, neighboursOfB;
        for (const auto& q : quads)
            for (int k = 0; k < 4; ++k)
            {
                const int u = q[size_t(k)], w = q[size_t((k + 1) % 4)];
                if (u == a || w == a)
                    neighboursOfA.push_back(u == a ? w : u);
                if (u == b || w == b)
                    neighboursOfB.push_back(u == b ? w : u);
            }
        for (int v : neighboursOfA)
            if (v == b || std::find(neighboursOfB.begin(), neighboursOfB.end(), v) != neighboursOfB.end())
                return false;
        for (auto& q : quads)
            for (int& v : q)
                if (v == b)
                    v = a;
        std::vector<int> first(rim.begin() + bestI, rim.begin() + bestJ);
        std::vector<int> second(rim.begin() + bestJ, rim.end());
        second.insert(second.end(), rim.begin(), rim.begin() + bestI);
        for (std::vector<int>* part : {&first, &second})
            for (int& v : *part)
                if (v == b)
                    v = a;
        rings.push_back(std::move(first));
        rings.push_back(std::move(second));
        return true;
    };
    std::unordered_map<int64_t, char> walked;
    int closed = 0;
    std::vector<int> walk, stack, ring;
    for (const auto& e : open)
    {
        if (walked.count(sideKey(e.first, e.second)))
            continue;
        // The whole rim, side by side, back to the side it started from.
        walk.clear();
        int from = e.first, at = e.second;
        bool ok = true;
        while (true)
        {
            walked[sideKey(from, at)] = 1;
            walk.push_back(from);
            if (int(walk.size()) > 4 * kLongestRing || border[size_t(from)])
            {
                ok = false;
                break;
            }
            const int next = nextAfter(from, at);
            if (next < 0)
            {
                ok = false;
                break;
            }
            if (at == e.first && next == e.second)
                break;
            from = at;
            at = next;
        }
        if (!ok)
            continue;
        // Split at every point met again: the stretch since its first visit
        // is a simple ring.
        rings.clear();
        stack.clear();
        for (int v : walk)
        {
            const auto seen = std::find(stack.begin(), stack.end(), v);
            if (seen != stack.end())
            {
                rings.emplace_back(seen, stack.end());
                stack.erase(seen + 1, stack.end());
            }
            else
                stack.push_back(v);
        }
        rings.push_back(stack);
        const size_t splitFrom = rings.size();
        for (size_t r = 0; r < rings.size(); ++r)
        {
            ring.swap(rings[r]);
            const int n = int(ring.size());
            if (n > kLongestRing || n < 4 || n % 2 != 0)
                continue;
            // The outer rim of a patch of quads whose grid lines stop short
            // of the surface's border walks like a hole, but turns the other
            // way: filling it would lay quads over their neighbours, facing
            // back. The parts of a hole split below are parts of a hole.
            if (r < splitFrom && !turnsLikeAHole(quads, positions, ring))
                continue;
            if (liesOnItselfFacingBack(quads, positions, ring))
                continue;
            if (joinTwins(ring))
                continue;
            if (n == 4)
            {
                // Not the back of a lone quad.
                bool same = false;
                for (const auto& q : quads)
                {
                    int shared = 0;
                    for (int v : q)
                        shared += std::count(ring.begin(), ring.end(), v) > 0;
                    same = same || shared == 4;
                }
                if (same)
                    continue;
                quads.push_back({ring[0], ring[1], ring[2], ring[3]});
                ++closed;
                continue;
            }
            Eigen::Vector3d middle = Eigen::Vector3d::Zero();
            std::vector<Eigen::Vector3d> x(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k)
                middle += (x[size_t(k)] = positions[size_t(ring[size_t(k)])]);
            middle /= double(n);
            double spread[2] = {0, 0};
            for (int k = 0; k < n; ++k)
                spread[k % 2] += (x[size_t(k)] - middle).norm();
            const int first = spread[1] < spread[0] ? 1 : 0;
            Eigen::Vector3d centre = Eigen::Vector3d::Zero();
            for (int k = first; k < n; k += 2)
                centre += x[size_t(k)];
            centre /= double(n / 2);
            const int c = int(positions.size());
            positions.push_back(centre);
            for (int k = first; k < n + first; k += 2)
                quads.push_back({ring[size_t(k % n)], ring[size_t((k + 1) % n)], ring[size_t((k + 2) % n)], c});
            ++closed;
        }
    }
    return closed;
}
