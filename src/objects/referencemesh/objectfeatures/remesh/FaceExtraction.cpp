/*
 * Turns a graph of directed links between vertices into a mesh of triangles or quads. Closed walks
 * over the links become cycles, fill_hole cuts them into faces of a growing FaceBuilder, and
 * optional passes subdivide to quads, smooth the vertices and project them onto a reference
 * surface. Then come face normals, the removal of non-manifold faces, the closing of holes left at
 * pinched vertices and a reordering. In quad mode a fan triangle is a quad whose last two corners
 * are both the fan's centre, and later passes test for that. The fan lists hold face columns,
 * valid only until faces are removed.
 */
#include "FaceExtraction.h"

#include "DirectedEdges.h"
#include "KernelLog.h"
#include "Reorder.h"
#include "Timing.h"
#include "spatial/BVH.h"

#include <Eigen/SVD>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

using Eigen::Vector3f;

// ---------------------------------------------------------------------------
// Builder

uint32_t FaceBuilder::add_face()
{
    // The column count of F is its capacity and nF the number in use, so F doubles when full (1,
    // 2, 4, ...) and the old columns survive. The new column holds no defined corners until the
    // caller writes them.
    if (nF >= uint32_t(F.cols()))
    {
        const Eigen::Index grown = std::max<Eigen::Index>(1, 2 * F.cols());
        F.conservativeResize(position_symmetry, grown);
    }
    return nF++;
}

uint32_t FaceBuilder::add_vertex(const Vector3f& position, const Vector3f& normal)
{
    // One capacity check serves both matrices, so normals must have as many columns as positions.
    // The resize can move the storage, so a caller needs its own copy of a column it reads before
    // adding a vertex.
    if (nV >= uint32_t(positions.cols()))
    {
        const Eigen::Index grown = std::max<Eigen::Index>(1, 2 * positions.cols());
        positions.conservativeResize(3, grown);
        normals.conservativeResize(3, grown);
    }
    positions.col(nV) = position;
    normals.col(nV) = normal;
    return nV++;
}

// Cuts the spare capacity so that cols() equals the number in use. Code that takes its counts from
// the matrices, such as remove_nonmanifold, has to run after this; a later add_face or add_vertex
// grows them again.
void FaceBuilder::trim()
{
    F.conservativeResize(position_symmetry, nF);
    positions.conservativeResize(3, nV);
    normals.conservativeResize(3, nV);
}

namespace
{

// Eigen's normalized() returns a zero vector unchanged and passes NaN through, so callers
// normalise first and test the outcome here, which rejects both.
bool usable(const Vector3f& n)
{
    return n.allFinite() && n.squaredNorm() > 0.0f;
}

// The unit vector of `sum`, else the polygon's Newell normal.
Vector3f normal_or_newell(const Vector3f& sum, const std::vector<Vector3f>& polygon)
{
    const Vector3f n = sum.normalized();
    return usable(n) ? n : newell_normal(polygon);
}

// The third left singular vector of the scatter of `points` about their
// mean, oriented along `reference`; the reference itself (normalised), or
// (0, 0, 1), when the fit gives no direction.
Vector3f fitted_normal(const std::vector<Vector3f>& points, const Vector3f& reference)
{
    Vector3f c = Vector3f::Zero();
    for (const Vector3f& p : points)
        c += p;
    c /= float(points.size());
    Eigen::Matrix3f C = Eigen::Matrix3f::Zero();
    for (const Vector3f& p : points)
        C += (p - c) * (p - c).transpose();
    Vector3f n = Vector3f::UnitZ();
    if (C.allFinite())
    {
        // JacobiSVD sorts the singular values in decreasing order, so column 2 of U is the
        // direction in which the points spread least, the normal of the best-fitting plane. A
        // scatter that is not finite skips the fit and leaves the z axis.
        Eigen::JacobiSVD<Eigen::Matrix3f> svd(C, Eigen::ComputeFullU);
        n = svd.matrixU().col(2).normalized();
    }
    // The fit has no sign of its own. For n = (0, 0, 1) and reference (0, 0, -2) the dot product
    // is -2, the factor -1, and n is flipped.
    n *= std::copysign(1.0f, n.dot(reference));
    if (usable(n))
        return n;
    const Vector3f r = reference.normalized();
    return usable(r) ? r : Vector3f::UnitZ();
}

using Histogram = std::vector<uint32_t>;

void count(Histogram& histogram, size_t degree)
{
    // The table grows on demand, so a degree beyond its first size is counted too: degree 12 with
    // 10 slots extends it to 13.
    if (degree >= histogram.size())
        histogram.resize(degree + 1, 0);
    ++histogram[degree];
}

// Walks from (s, j), always taking the link after the reverse one. Stops
// unsuccessfully at a missing reverse link, a one-link vertex, a used link or
// when the path would exceed max_length; true when it came back to s.
bool walk(const GraphAdjacency& adj, uint32_t s, uint32_t j, uint64_t max_length, Cycle& path)
{
    path.clear();
    uint32_t cur = s, pos = j;
    while (true)
    {
        // The test comes before the step, so a path holds at most max_length entries and the loop
        // ends even where the links run round a ring that misses s.
        if (path.size() + 1 > max_length)
            return false;
        path.emplace_back(cur, pos);
        const uint32_t w = adj[cur][pos].id;
        if (w >= adj.size())
            return false;
        const std::vector<TaggedLink>& list = adj[w];
        size_t reverse = list.size();
        // The first entry naming cur counts as the reverse link. In the list (a, cur, b) it is at
        // 1 and the walk goes on to b at 2; in (b, a, cur) it is at 2 and the walk wraps round to
        // b at 0. Turning the same way at each vertex is what leads round a single face.
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k].id == cur)
            {
                reverse = k;
                break;
            }
        if (reverse == list.size() || list.size() == 1)
            return false;
        const uint32_t next = uint32_t((reverse + 1) % list.size());
        cur = w;
        pos = next;
        // The return to s is tested before the used flag, and the start link itself is not
        // checked, so the caller has to rule out a used one.
        if (w == s)
            return true;
        if (list[next].used())
            return false;
    }
}

} // namespace

Vector3f newell_normal(const std::vector<Vector3f>& polygon)
{
    // The cross products of successive corners add up to twice the polygon's vector area, so the
    // winding sets the direction. The square (0,0,0), (1,0,0), (1,1,0), (0,1,0) sums to (0, 0, 2).
    // A polygon without area, or an empty one, gives the z axis.
    Vector3f n = Vector3f::Zero();
    for (size_t i = 0; i < polygon.size(); ++i)
        n += polygon[i].cross(polygon[(i + 1) % polygon.size()]);
    const Vector3f u = n.normalized();
    return usable(u) ? u : Vector3f::UnitZ();
}

// ---------------------------------------------------------------------------
// Hole filling

std::vector<uint32_t>& fill_hole(FaceBuilder& b, std::vector<uint32_t>& fan, Cycle& cycle)
{
    // Shortens the cycle while cutting it, so callers must read its links beforehand. The fan
    // stays empty unless the last piece is closed around a new centre, and fewer than 3 corners
    // add nothing. With quads, 8 corners go down to 6 and 4, giving three quads; 7 go down to 5,
    // giving one quad and a fan of five.
    fan.clear();
    const int s = b.position_symmetry;
    while (cycle.size() >= 3)
    {
        const size_t n = cycle.size();
        if (n == size_t(s))
        {
            const uint32_t f = b.add_face();
            for (int k = 0; k < s; ++k)
                b.F(k, f) = cycle[size_t(k)].first;
            break;
        }
        // For quads this catches 3 and 5 corners, odd numbers that whole quads cannot fill; 4 was
        // handled above, and 6 or more are cut down first. In triangle mode the cutting below goes
        // on until 3 corners are left.
        if (n <= size_t(s) + 1 && s != 3)
        {
            if (s != 4)
                throw std::runtime_error("Internal error in fill_hole");
            Vector3f p = Vector3f::Zero(), nsum = Vector3f::Zero();
            std::vector<Vector3f> polygon;
            for (const auto& entry : cycle)
            {
                p += b.positions.col(entry.first);
                nsum += b.normals.col(entry.first);
                polygon.push_back(b.positions.col(entry.first));
            }
            // Each outline edge makes a triangle with the new centre, written as a quad with the
            // centre in rows 2 and 3. The fan list keeps the ring order, on which
            // subdivide_to_pure_quads depends.
            const uint32_t c = b.add_vertex(p / float(n), normal_or_newell(nsum, polygon));
            for (size_t i = 0; i < n; ++i)
            {
                const uint32_t f = b.add_face();
                b.F(0, f) = cycle[i].first;
                b.F(1, f) = cycle[(i + 1) % n].first;
                b.F(2, f) = c;
                b.F(3, f) = c;
                fan.push_back(f);
            }
            return fan;
        }
        // Cut one face where the corner angles come closest to a regular one.
        const float target = s == 4 ? 90.0f : 60.0f;
        std::vector<float> angle(n);
        for (size_t j = 0; j < n; ++j)
        {
            const Vector3f pj = b.positions.col(cycle[j].first);
            const Vector3f a = (b.positions.col(cycle[(j + n - 1) % n].first) - pj).normalized();
            const Vector3f c = (b.positions.col(cycle[(j + 1) % n].first) - pj).normalized();
            const float dot = a.dot(c);
            // An out-of-range dot product from rounding must not give NaN.
            const float clamped = std::isnan(dot) ? dot : std::min(1.0f, std::max(-1.0f, dot));
            angle[j] = std::acos(clamped) * 180.0f / float(M_PI);
        }
        size_t d = 0;
        float best = std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < n; ++i)
        {
            float cost = 0.0f;
            for (int k = 0; k < s; ++k)
                cost += std::abs(angle[(i + size_t(k) + 1) % n] - target);
            // A NaN cost fails this comparison, so if no angle is usable d stays 0 and a face is
            // still cut, which keeps the outer loop moving towards its end. On a tie the first
            // position wins.
            if (cost < best)
            {
                best = cost;
                d = i;
            }
        }
        const uint32_t f = b.add_face();
        for (int k = 0; k < s; ++k)
            b.F(k, f) = cycle[(d + size_t(k)) % n].first;
        // The inner corners of the cut face leave the cycle, while its first and last stay and
        // form the new edge. With s = 4, n = 6 and d = 5 the quad takes corners 5, 0, 1, 2; then 0
        // and 1 go, and 2, 3, 4, 5 remain for the next round.
        std::vector<size_t> drop;
        for (int k = 1; k <= s - 2; ++k)
            drop.push_back((d + size_t(k)) % n);
        // Erasing from the highest index down keeps the smaller indices still to come pointing at
        // the right entries.
        std::sort(drop.rbegin(), drop.rend());
        for (size_t at : drop)
            cycle.erase(cycle.begin() + std::ptrdiff_t(at));
    }
    return fan;
}

// ---------------------------------------------------------------------------
// Pure quads, smoothing, normals

void subdivide_to_pure_quads(FaceBuilder& b, std::set<uint32_t>& creases,
                             const std::vector<std::vector<uint32_t>>& fans,
                             const ProgressCallback& log)
{
    log_text(log, "Step 9: Regular subdivision into pure quad mesh .. ");
    // build_directed_edges is given the matrices without the counts, so the spare columns have to
    // go first.
    b.trim();
    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
    build_directed_edges(b.F, b.positions, V2E, E2E, boundary, nonmanifold);
    // Midpoint vertex of the directed edge 4 * f + k of an original face. The side of an edge that
    // comes second finds its twin's entry through E2E and reuses the vertex, which keeps
    // neighbouring faces joined; an edge without a twin gets a midpoint of its own.
    std::vector<uint32_t> cache(size_t(4) * b.nF, INVALID);
    const uint32_t F0 = b.nF;
    auto midpoint = [&](uint32_t e) {
        if (E2E[e] != INVALID && cache[E2E[e]] != INVALID)
            return cache[E2E[e]];
        // The ends are read from the face column, so a face's midpoints must be made before that
        // column is rewritten. Positions and normals are copied out because add_vertex may move
        // the storage.
        const uint32_t a = b.F(e % 4, e / 4), c = b.F((e % 4 + 1) % 4, e / 4);
        const Vector3f pa = b.positions.col(a), pc = b.positions.col(c);
        const Vector3f na = b.normals.col(a), nc = b.normals.col(c);
        Vector3f n = (na + nc).normalized();
        if (!usable(n))
            n = usable(na) ? na.normalized() : Vector3f::UnitZ();
        const uint32_t m = b.add_vertex(0.5f * (pa + pc), n);
        // A midpoint between two crease vertices becomes one as well, so that the smoothing holds
        // it in place like its ends.
        if (creases.count(a) && creases.count(c))
            creases.insert(m);
        cache[e] = m;
        return m;
    };
    // F0 was taken before columns were appended, so the new quads are not split again. Fan
    // triangles are left to the second loop, which treats a fan as one polygon.
    for (uint32_t f = 0; f < F0; ++f)
    {
        if (b.F(2, f) == b.F(3, f))
            continue;
        uint32_t v[4];
        Vector3f p = Vector3f::Zero(), nsum = Vector3f::Zero();
        std::vector<Vector3f> polygon;
        bool all_creases = true;
        for (int k = 0; k < 4; ++k)
        {
            v[k] = b.F(k, f);
            p += b.positions.col(v[k]);
            nsum += b.normals.col(v[k]);
            polygon.push_back(b.positions.col(v[k]));
            all_creases = all_creases && creases.count(v[k]);
        }
        const uint32_t c = b.add_vertex(p / 4.0f, normal_or_newell(nsum, polygon));
        if (all_creases)
            creases.insert(c);
        uint32_t m[4];
        for (uint32_t k = 0; k < 4; ++k)
            m[k] = v[k] == v[(k + 1) % 4] ? INVALID : midpoint(4 * f + k);
        bool first = true;
        for (int k = 0; k < 4; ++k)
        {
            const int k1 = (k + 1) % 4;
            if (v[k] == v[k1] || m[k] == INVALID || m[k1] == INVALID)
                continue;
            // The quad at corner k + 1 runs from midpoint k over the corner to midpoint k + 1 and
            // the centre, in the winding of the old face. The first one overwrites column f, whose
            // corners are saved in v, and the rest are appended: a plain quad becomes four, one
            // with a repeated corner fewer.
            const uint32_t target = first ? f : b.add_face();
            first = false;
            b.F(0, target) = m[k];
            b.F(1, target) = v[k1];
            b.F(2, target) = m[k1];
            b.F(3, target) = c;
        }
    }
    for (const std::vector<uint32_t>& fan : fans)
    {
        if (fan.empty())
            continue;
        const size_t n = fan.size();
        const uint32_t c = b.F(3, fan[0]);
        // The outline with its midpoints: corner k at 2k, the midpoint of the edge to corner k + 1
        // at 2k + 1. The ring must be complete before the columns are rewritten, since midpoint
        // reads them.
        std::vector<uint32_t> ring(2 * n);
        for (size_t k = 0; k < n; ++k)
        {
            ring[2 * k] = b.F(0, fan[k]);
            ring[2 * k + 1] = midpoint(4 * fan[k]);
        }
        const size_t L = ring.size();
        for (size_t k = 0; k < n; ++k)
        {
            const uint32_t t = fan[k];
            // Triangle k becomes the quad at corner k + 1, so n triangles give n quads in the same
            // columns. For n = 3 and k = 2 the indices are 5, 6 % 6 = 0 and 7 % 6 = 1: the last
            // midpoint, the first corner and the first midpoint.
            b.F(0, t) = ring[2 * k + 1];
            b.F(1, t) = ring[(2 * k + 2) % L];
            b.F(2, t) = ring[(2 * k + 3) % L];
            b.F(3, t) = c;
        }
    }
}

void smooth_and_reproject(FaceBuilder& b, const std::set<uint32_t>& creases, bool pure_quad,
                          const BVH* bvh, float scale, int iterations, const ProgressCallback& log)
{
    if (iterations <= 0)
        return;
    log_text(log, "Step 10: Running " + std::to_string(iterations) +
                      " smoothing & reprojection steps ..");
    const uint32_t nV = b.nV;
    // Sets absorb the second entry from an edge shared by two faces, so a neighbour counts once in
    // the average.
    std::vector<std::set<uint32_t>> neighbours(nV);
    auto add_edge = [&](uint32_t a, uint32_t c) {
        if (a == c || a >= nV || c >= nV)
            return;
        neighbours[a].insert(c);
        neighbours[c].insert(a);
    };
    const int rows = int(b.F.rows());
    for (uint32_t f = 0; f < b.nF; ++f)
    {
        // A fan triangle adds its outline edge but no spokes, so the centre has no neighbours and
        // the smoothing leaves it where it is. In pure quad mode the subdivision has already
        // turned the fans into quads, so a repeated corner at this point is an error.
        if (b.position_symmetry == 4 && b.F(2, f) == b.F(3, f))
        {
            if (pure_quad)
                throw std::runtime_error("Internal error in extraction");
            add_edge(b.F(0, f), b.F(1, f));
            continue;
        }
        for (int k = 0; k < rows; ++k)
            add_edge(b.F(k, f), b.F((k + 1) % rows, f));
    }
    std::vector<uint8_t> fixed(nV, 0);
    for (uint32_t v : creases)
        if (v < nV)
            fixed[v] = 1;
    const bool project = bvh && !bvh->isVertexTree();
    for (int it = 0; it < iterations; ++it)
    {
        // A pass reads the old matrices and writes to fresh ones, so the parallel blocks do not
        // influence each other and the outcome does not depend on their order.
        Eigen::MatrixXf P(3, nV), N(3, nV);
        log_text(log, ".");
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, nV, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
                std::vector<Vector3f> points;
                for (uint32_t i = r.begin(); i != r.end(); ++i)
                {
                    // Vertices that stay put still have to be copied, since the new matrices
                    // replace the old ones whole.
                    if (neighbours[i].empty() || fixed[i])
                    {
                        P.col(i) = b.positions.col(i);
                        N.col(i) = b.normals.col(i);
                        continue;
                    }
                    points.clear();
                    // The average leaves out the vertex itself, while its own normal joins the sum
                    // that decides which way the fitted normal points.
                    Vector3f c = Vector3f::Zero(), s = b.normals.col(i);
                    for (uint32_t j : neighbours[i])
                    {
                        points.push_back(b.positions.col(j));
                        c += b.positions.col(j);
                        s += b.normals.col(j);
                    }
                    c /= float(points.size());
                    const Vector3f n = fitted_normal(points, s);
                    if (project)
                    {
                        // The closest hit in [0, scale / 2], the ends included: an
                        // average already on the surface (t = 0, exactly so on a flat
                        // axis-aligned face) must stay there, not move on to the far
                        // side of a part thinner than half an edge.
                        const float limit = scale / 2.0f;
                        uint32_t face;
                        float t;
                        Ray up(c, n, 0.0f, limit), down(c, -n, 0.0f, limit);
                        const float t1 = bvh->ray_intersect_two_sided(up, face, t)
                                             ? t
                                             : std::numeric_limits<float>::infinity();
                        const float t2 = bvh->ray_intersect_two_sided(down, face, t)
                                             ? t
                                             : std::numeric_limits<float>::infinity();
                        // A miss counts as infinite, so without a hit nearer than the limit the
                        // average stays unprojected. The nearer side wins and a tie goes to the
                        // down ray: with limit 0.5, t1 = 0.3 and t2 = 0.1, c moves by 0.1 against
                        // n.
                        if (limit > std::min(t1, t2))
                            c = t2 <= t1 ? Vector3f(c - t2 * n) : Vector3f(c + t1 * n);
                    }
                    P.col(i) = c;
                    N.col(i) = n;
                }
            });
        b.positions.swap(P);
        b.normals.swap(N);
    }
}

void compute_face_normals(const FaceBuilder& b, const std::vector<std::vector<uint32_t>>& fans,
                          bool pure_quad, Eigen::MatrixXf& Nf)
{
    Nf.setZero(3, b.nF);
    std::vector<Vector3f> points;
    for (uint32_t f = 0; f < b.nF; ++f)
    {
        points.clear();
        Vector3f s = Vector3f::Zero();
        for (int k = 0; k < b.position_symmetry; ++k)
        {
            points.push_back(b.positions.col(b.F(k, f)));
            s += b.normals.col(b.F(k, f));
        }
        Nf.col(f) = fitted_normal(points, s);
    }
    // The triangles of a fan stand for one polygon, so outside pure quad mode they share a normal
    // fitted to the whole outline, which replaces the ones set above. Row 0 across the fan visits
    // the outline corners once and leaves out the centre.
    if (b.position_symmetry != 4 || pure_quad)
        return;
    for (const std::vector<uint32_t>& fan : fans)
    {
        if (fan.empty())
            continue;
        points.clear();
        Vector3f s = Vector3f::Zero();
        for (uint32_t t : fan)
        {
            points.push_back(b.positions.col(b.F(0, t)));
            s += b.normals.col(b.F(0, t));
        }
        const Vector3f n = fitted_normal(points, s);
        for (uint32_t t : fan)
            Nf.col(t) = n;
    }
}

// ---------------------------------------------------------------------------
// Non-manifold removal

void remove_nonmanifold(MatrixXu& F, const Eigen::MatrixXf& V, Eigen::MatrixXf& Nf,
                        const ProgressCallback& log, MatrixXu* removed_at_vertices)
{
    const uint32_t deg = uint32_t(F.rows());
    const uint32_t nF = uint32_t(F.cols());
    const uint32_t nV = uint32_t(V.cols());
    // vneighbours[x] holds each y for which an accepted face uses the directed edge from x to y,
    // and vfaces[x] the faces tied to x. A fan makes no entry for its own centre in either.
    std::vector<std::set<uint32_t>> vneighbours(nV), vfaces(nV);
    // centre -> (outline vertex -> (next outline vertex, face))
    std::map<uint32_t, std::map<uint32_t, std::pair<uint32_t, uint32_t>>> fans;
    uint32_t nm_edges = 0, nm_vertices = 0;
    std::set<std::array<uint32_t, 4>> quads;  // sorted corners of the kept quads
    // A face is dropped by overwriting its first corner, which keeps the face indices stable until
    // the compaction at the end. Code that needs the corners has to read them before.
    auto invalidate = [&](uint32_t f) { F(0, f) = INVALID; };
    auto valid = [&](uint32_t f) { return F(0, f) != INVALID; };

    for (uint32_t f = 0; f < nF; ++f)
    {
        if (!valid(f))
            continue;
        bool out_of_range = false;
        for (uint32_t k = 0; k < deg; ++k)
            out_of_range = out_of_range || F(k, f) >= nV;
        if (out_of_range)
        {
            invalidate(f);
            continue;
        }
        // Fans are only collected here and checked after this loop, so where a fan and a full face
        // claim the same directed edge, the fan gives way.
        if (deg == 4 && F(2, f) == F(3, f))
        {
            fans[F(2, f)][F(0, f)] = std::make_pair(F(1, f), f);
            continue;
        }
        // A directed edge seen before means a third face at an edge or two
        // faces of opposite orientation. A quad's diagonal is no edge: two
        // quads around a vertex of valence 2 share their diagonal and are
        // still a manifold surface, so only a quad over the very corners of an
        // earlier one (a lone quad closed from behind) counts as well.
        bool nonmanifold = false;
        // The edges of a face are tested before they are recorded, so a rejected face blocks
        // nothing and the earlier of two conflicting faces stays.
        for (uint32_t k = 0; k < deg; ++k)
            if (vneighbours[F(k, f)].count(F((k + 1) % deg, f)))
                nonmanifold = true;
        if (deg == 4 && !nonmanifold)
        {
            // The quads (0, 1, 2, 3) and (3, 2, 1, 0) have no directed edge in common, but both
            // sort to the same four corners, so the second is rejected.
            std::array<uint32_t, 4> corners{F(0, f), F(1, f), F(2, f), F(3, f)};
            std::sort(corners.begin(), corners.end());
            nonmanifold = !quads.insert(corners).second;
        }
        if (nonmanifold)
        {
            ++nm_edges;
            invalidate(f);
            continue;
        }
        for (uint32_t k = 0; k < deg; ++k)
        {
            const uint32_t x = F(k, f);
            vneighbours[x].insert(F((k + 1) % deg, f));
            vfaces[x].insert(f);
        }
    }

    for (auto& entry : fans)
    {
        auto& fan = entry.second;
        const size_t size = fan.size();
        auto next = [&](uint32_t v, bool& ok) {
            auto it = fan.find(v);
            if (it == fan.end())
            {
                ok = false;
                return v;
            }
            return it->second.first;
        };
        bool ok = true, nonmanifold = false;
        // The outer loop takes the outline vertices in turn as cur, and the inner one pairs cur
        // with the vertices after it, stopping at its predecessor. The first pair is a true
        // outline edge and is tested; the others are chords across the polygon. An outline of five
        // gives three pairs per vertex, 15 together.
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        const uint32_t start = fan.begin()->first;
        uint32_t current = start;
        // A broken ring (an outline vertex without a successor, or a ring
        // that does not come back) makes the fan non-manifold.
        for (size_t steps = 0; ok; ++steps)
        {
            if (steps > size)
            {
                ok = false;
                break;
            }
            const uint32_t pred = current;
            const uint32_t cur = next(pred, ok);
            uint32_t w = next(cur, ok);
            bool first_edge = true;
            for (size_t inner = 0; ok && w != pred; ++inner)
            {
                if (inner > size)
                {
                    ok = false;
                    break;
                }
                if (first_edge && cur < nV && vneighbours[cur].count(w))
                    nonmanifold = true;
                first_edge = false;
                edges.emplace_back(cur, w);
                w = next(w, ok);
            }
            current = cur;
            if (current == start)
                break;
        }
        if (!ok || nonmanifold)
        {
            // One bad edge costs the whole fan, because its triangles form a single polygon; the
            // count goes up by one, not by the number of triangles.
            ++nm_edges;
            for (auto& link : fan)
                invalidate(link.second.second);
            continue;
        }
        // The chords go in along with the outline edges, so a later fan whose outline runs along
        // one of them is rejected.
        for (const auto& e : edges)
            vneighbours[e.first].insert(e.second);
        // An outline vertex is tied to the whole fan, not just to the two triangles that touch it,
        // so the vertex test below sees the fan as one connected patch.
        for (const auto& e : edges)
            for (auto& link : fan)
                vfaces[e.first].insert(link.second.second);
    }

    std::vector<uint32_t> removed;  // columns dropped around pinched vertices, in order
    // The corners are saved before invalidate overwrites the first. The validity test keeps a face
    // reached twice, directly and through its fan, from being listed twice.
    auto drop = [&](uint32_t f) {
        if (!valid(f))
            return;
        if (removed_at_vertices)
            for (uint32_t k = 0; k < deg; ++k)
                removed.push_back(F(k, f));
        invalidate(f);
    };
    auto remove_face = [&](uint32_t f) {
        if (!valid(f))
            return;
        // One fan triangle takes the rest of its fan along, as the others would be left as an open
        // ring around the centre.
        if (deg == 4 && F(2, f) == F(3, f))
        {
            auto it = fans.find(F(2, f));
            if (it != fans.end())
                for (auto& link : it->second)
                    drop(link.second.second);
        }
        drop(f);
    };
    for (uint32_t i = 0; i < nV; ++i)
    {
        std::vector<uint32_t> adjacent;
        std::set<uint32_t> unmarked;
        // Faces dropped at an earlier vertex no longer count, so the vertex order influences which
        // faces go.
        for (uint32_t f : vfaces[i])
            if (valid(f))
            {
                adjacent.push_back(f);
                for (uint32_t k = 0; k < deg; ++k)
                    unmarked.insert(F(k, f));
            }
        if (adjacent.empty())
            continue;
        // The faces around i must hang together without i, so i is taken out before the flood,
        // which spreads from corner to corner through shared faces. For (i, a, b) and (i, c, d) it
        // starts at a and reaches b, but c and d stay unmarked, and i is a pinch.
        unmarked.erase(i);
        std::vector<uint32_t> stack;
        if (!unmarked.empty())
        {
            stack.push_back(*unmarked.begin());
            unmarked.erase(unmarked.begin());
        }
        while (!stack.empty())
        {
            const uint32_t v = stack.back();
            stack.pop_back();
            for (uint32_t f : adjacent)
            {
                bool has = false;
                for (uint32_t k = 0; k < deg; ++k)
                    has = has || F(k, f) == v;
                if (!has)
                    continue;
                for (uint32_t k = 0; k < deg; ++k)
                    if (unmarked.erase(F(k, f)))
                        stack.push_back(F(k, f));
            }
        }
        if (!unmarked.empty())
        {
            ++nm_vertices;
            for (uint32_t f : adjacent)
                remove_face(f);
        }
    }

    // Only faces dropped at pinched vertices are reported, not those rejected at edges or for
    // corners out of range. The list holds deg corners per face, so 8 entries with deg = 4 become
    // 2 columns.
    if (removed_at_vertices)
        *removed_at_vertices = Eigen::Map<const MatrixXu>(
            removed.data(), deg, deg ? Eigen::Index(removed.size() / deg) : 0);
    if (nm_vertices || nm_edges)
        log_text(log, "Non-manifold elements:  vertices=" + std::to_string(nm_vertices) +
                          ", edges=" + std::to_string(nm_edges) + "\n");
    uint32_t kept = 0;
    for (uint32_t f = 0; f < nF; ++f)
    {
        if (!valid(f))
            continue;
        // kept does not run ahead of f, so the shift overwrites only columns that were already
        // read. Normals move along if there is one per face.
        if (kept != f)
        {
            F.col(kept) = F.col(f);
            if (Nf.cols() == F.cols())
                Nf.col(kept) = Nf.col(f);
        }
        ++kept;
    }
    if (kept != nF)
    {
        F.conservativeResize(deg, kept);
        // F has its new size by now, so the normals are compared with the old face count.
        if (Nf.cols() == Eigen::Index(nF))
            Nf.conservativeResize(Nf.rows(), kept);
        log_text(log, "Faces reduced from " + std::to_string(nF) + " -> " + std::to_string(kept) +
                          "\n");
    }
}

// ---------------------------------------------------------------------------
// Closing the holes left at pinched vertices

namespace
{

// Faces joining two hole loops into a tube, appended to the builder: A runs
// forwards and B backwards, so every face takes its loop edges in their hole
// direction and each rung is used once each way. Triangles take one loop
// edge each; quads one edge of each loop, or two of the longer loop where
// the lengths differ (which in quad mode must then be even). Every start on
// B is tried, each walked greedily towards the shorter next rung; the walk
// with the least total rung length wins (the first on a tie). False, with
// nothing added, when quads cannot join the two lengths.
bool bridge_loops(FaceBuilder& b, const std::vector<uint32_t>& A, const std::vector<uint32_t>& B)
{
    const size_t nA = A.size(), nB = B.size();
    const bool quads = b.position_symmetry == 4;
    // A quad uses up two loop edges, so an odd total would leave one over. Loops of 4 and 6 give 5
    // quads; in triangle mode, where a face takes one edge, loops of 4 and 5 give 9 triangles.
    if (nA < 3 || nB < 3 || (quads && (nA + nB) % 2 != 0))
        return false;
    auto a = [&](size_t i) { return A[i % nA]; };
    auto distance = [&](uint32_t x, uint32_t y) {
        return (b.positions.col(x) - b.positions.col(y)).norm();
    };
    // One face: the loop edges it takes from A and from B.
    struct Step
    {
        size_t da, db;
    };
    auto plan = [&](size_t k, std::vector<Step>& steps) {
        // Counts backwards through B from the start k and wraps round: with nB = 5 and k = 1, j =
        // 0, 1, 2 gives the entries 1, 0, 4.
        auto bj = [&](size_t j) { return B[(k + nB - j % nB) % nB]; };
        steps.clear();
        double total = double(distance(a(0), bj(0)));
        size_t i = 0, j = 0;
        // i and j count the loop edges used so far. When they reach nA and nB, a and bj have
        // wrapped round to the first rung, which closes the tube.
        while (i < nA || j < nB)
        {
            const size_t leftA = nA - i, leftB = nB - j;
            Step take;
            if (quads)
            {
                // One edge of each loop, or two of the loop with more left
                // (the difference stays even, so both run out together).
                const Step one{1, 1}, two = leftA > leftB ? Step{2, 0} : Step{0, 2};
                // With 1 edge left on A and 3 on B, taking one of each leaves 0 and 2, and B's
                // last two then go together; taking two of B leaves 1 and 1. Either way neither
                // loop is overrun.
                if (leftA == leftB)
                    take = one;
                else if (leftA == 0 || leftB == 0)
                    take = two;
                else
                    take = distance(a(i + 1), bj(j + 1)) <= distance(a(i + two.da), bj(j + two.db)) ? one
                                                                                                  : two;
            }
            else
            {
                const Step alongA{1, 0}, alongB{0, 1};
                if (leftA == 0)
                    take = alongB;
                else if (leftB == 0)
                    take = alongA;
                else
                    take = distance(a(i + 1), bj(j)) <= distance(a(i), bj(j + 1)) ? alongA : alongB;
            }
            i += take.da;
            j += take.db;
            total += double(distance(a(i), bj(j)));
            steps.push_back(take);
        }
        return total;
    };
    std::vector<Step> steps, best_steps;
    double best = std::numeric_limits<double>::infinity();
    size_t best_k = 0;
    for (size_t k = 0; k < nB; ++k)
    {
        const double total = plan(k, steps);
        // A total that is not finite fails this test. If no start passes, best_steps stays empty
        // and the function returns without adding a face.
        if (total < best)
        {
            best = total;
            best_k = k;
            best_steps = steps;
        }
    }
    if (best_steps.empty())
        return false;
    auto bj = [&](size_t j) { return B[(best_k + nB - j % nB) % nB]; };
    size_t i = 0, j = 0;
    for (const Step& s : best_steps)
    {
        std::vector<uint32_t> corners;
        for (size_t d = 0; d <= s.da; ++d)
            corners.push_back(a(i + d));
        // Falling j means rising order in B, so B's edges keep their hole direction too. da + db
        // is 2 for quads and 1 for triangles, which makes 4 or 3 corners.
        for (size_t d = s.db + 1; d-- > 0;)
            corners.push_back(bj(j + d));
        // The corners of A then B's backwards, e.g. (a_i, a_i+1, b_j-1, b_j).
        const uint32_t f = b.add_face();
        for (size_t c = 0; c < corners.size(); ++c)
            b.F(Eigen::Index(c), f) = corners[c];
        i += s.da;
        j += s.db;
    }
    return true;
}

} // namespace

uint32_t close_pinch_holes(FaceBuilder& b, const MatrixXu& removed, bool pure_quad,
                           Eigen::MatrixXf& Nf, const ProgressCallback& log)
{
    if (removed.cols() == 0)
        return 0;
    const uint32_t deg = uint32_t(b.F.rows());
    // remove_nonmanifold shortens F without touching the builder's count, so nF is taken from the
    // matrix again before faces are appended.
    b.nF = uint32_t(b.F.cols());
    using Edge = std::pair<uint32_t, uint32_t>;
    std::set<Edge> present;  // directed edges of the faces that remain
    std::set<std::array<uint32_t, 4>> quads;
    auto add_face_edges = [&](uint32_t f) {
        for (uint32_t k = 0; k < deg; ++k)
            if (b.F(k, f) != b.F((k + 1) % deg, f))
                present.emplace(b.F(k, f), b.F((k + 1) % deg, f));
        if (deg == 4 && b.F(2, f) != b.F(3, f))
        {
            std::array<uint32_t, 4> corners{b.F(0, f), b.F(1, f), b.F(2, f), b.F(3, f)};
            std::sort(corners.begin(), corners.end());
            quads.insert(corners);
        }
    };
    for (uint32_t f = 0; f < b.nF; ++f)
        add_face_edges(f);

    // Pieces of the remaining faces, and the vertices they no longer use
    // (the pinched vertices themselves, and the centres of dropped fans).
    std::vector<uint32_t> piece(b.nV);
    for (uint32_t v = 0; v < b.nV; ++v)
        piece[v] = v;
    // Union-find with path halving. The larger root is hung below the smaller, so the links run
    // downwards and cannot form a ring.
    auto root = [&](uint32_t v) {
        while (piece[v] != v)
            v = piece[v] = piece[piece[v]];
        return v;
    };
    std::vector<uint8_t> in_use(b.nV, 0);
    for (uint32_t f = 0; f < b.nF; ++f)
        for (uint32_t k = 0; k < deg; ++k)
        {
            in_use[b.F(k, f)] = 1;
            const uint32_t x = root(b.F(k, f)), y = root(b.F(0, f));
            piece[std::max(x, y)] = std::min(x, y);
        }

    // Hole edges run against the border edges of the remaining faces; a
    // vertex with more than one is where two holes (or a hole and another
    // border) meet, and such a hole is left alone.
    std::map<uint32_t, uint32_t> hole_out;
    // A border edge from x to y without its reverse means a hole edge from y to x. That one starts
    // at y, so the count goes to e.second.
    for (const Edge& e : present)
        if (!present.count(Edge(e.second, e.first)))
            ++hole_out[e.second];
    std::map<uint32_t, uint32_t> next;  // candidate hole edges, by start vertex
    std::map<uint32_t, Eigen::Index> dropped_face;  // the dropped face of each
    std::set<uint32_t> ambiguous;
    for (Eigen::Index f = 0; f < removed.cols(); ++f)
        for (uint32_t k = 0; k < deg; ++k)
        {
            // An edge of a dropped face lies on the rim of a hole if a remaining face uses its
            // reverse and none uses the edge itself. One with no remaining face on either side is
            // inside the hole and is skipped.
            const uint32_t u = removed(k, f), w = removed((k + 1) % deg, f);
            if (u == w || !present.count(Edge(w, u)) || present.count(Edge(u, w)))
                continue;
            if (!next.emplace(u, w).second && next[u] != w)
                ambiguous.insert(u);
            dropped_face.emplace(u, f);
        }

    // The simple loops, in the order of their smallest start.
    std::vector<std::vector<uint32_t>> loops;
    std::set<uint32_t> visited;
    for (const auto& start : next)
    {
        if (visited.count(start.first))
            continue;
        std::vector<uint32_t> loop;
        bool simple = true;
        uint32_t v = start.first;
        while (true)
        {
            auto it = next.find(v);
            // A vertex seen before also ends the trace, whether it belongs to an earlier loop or
            // to this one without being its start. A loop that is kept therefore names no vertex
            // twice.
            if (it == next.end() || ambiguous.count(v) || hole_out[v] != 1 ||
                !visited.insert(v).second)
            {
                simple = false;
                break;
            }
            loop.push_back(v);
            v = it->second;
            if (v == start.first)
                break;
        }
        if (simple && loop.size() >= 3)
            loops.push_back(std::move(loop));
    }

    // A pinch that was all that held two pieces together leaves one hole in
    // each; filling both would split the surface in two, so such a pair is
    // joined by a tube instead. Two holes of one piece are filled apiece
    // (joining them would add a handle). Loops pair up through the vertex
    // that their dropped faces had in common and nothing uses any more.
    std::vector<size_t> partner(loops.size(), loops.size());
    {
        std::map<uint32_t, std::vector<size_t>> by_centre;
        for (size_t l = 0; l < loops.size(); ++l)
        {
            std::set<uint32_t> centres;
            for (uint32_t u : loops[l])
            {
                const Eigen::Index f = dropped_face[u];
                for (uint32_t k = 0; k < deg; ++k)
                    if (!in_use[removed(k, f)])
                        centres.insert(removed(k, f));
            }
            for (uint32_t c : centres)
                by_centre[c].push_back(l);
        }
        for (const auto& entry : by_centre)
        {
            const std::vector<size_t>& two = entry.second;
            // loops.size() stands for no partner. A loop runs along edges of remaining faces, so
            // its vertices lie in one piece and the first is enough to find it. Three or more
            // loops around one centre are not paired.
            if (two.size() != 2 || partner[two[0]] != loops.size() || partner[two[1]] != loops.size() ||
                root(loops[two[0]][0]) == root(loops[two[1]][0]))
                continue;
            partner[two[0]] = two[1];
            partner[two[1]] = two[0];
        }
    }

    // A fill whose faces repeat an edge or a quad of the mesh would make it
    // non-manifold again.
    auto conflicts = [&](uint32_t from) {
        // present covers the mesh and the fills accepted so far, while added catches a directed
        // edge that the new faces use twice among themselves.
        std::set<Edge> added;
        for (uint32_t f = from; f < b.nF; ++f)
            for (uint32_t k = 0; k < deg; ++k)
            {
                const Edge e(b.F(k, f), b.F((k + 1) % deg, f));
                if (e.first == e.second)
                    continue;
                if (present.count(e) || !added.insert(e).second)
                    return true;
                if (deg == 4 && b.F(2, f) != b.F(3, f))
                {
                    std::array<uint32_t, 4> corners{b.F(0, f), b.F(1, f), b.F(2, f), b.F(3, f)};
                    std::sort(corners.begin(), corners.end());
                    if (quads.count(corners))
                        return true;
                }
            }
        return false;
    };

    const uint32_t faces_before = b.nF;
    uint32_t closed = 0, joined = 0;
    std::vector<uint8_t> done(loops.size(), 0);
    std::vector<uint32_t> fan;
    for (size_t l = 0; l < loops.size(); ++l)
    {
        if (done[l])
            continue;
        const std::vector<uint32_t>& loop = loops[l];
        const size_t other = partner[l];
        if (other != loops.size() && !done[other])
        {
            const uint32_t nF0 = b.nF;
            // The edges of an accepted tube must go into present at once, because later fills are
            // tested against it.
            if (bridge_loops(b, loop, loops[other]) && !conflicts(nF0))
            {
                for (uint32_t f = nF0; f < b.nF; ++f)
                    add_face_edges(f);
                done[l] = done[other] = 1;
                closed += 2;
                joined += 2;
                continue;
            }
            // A tube adds faces but no vertices, so resetting the face count undoes it. This loop
            // is then filled alone, and so is its partner when its turn comes, since this one is
            // marked done by then.
            b.nF = nF0;
        }
        done[l] = 1;
        // Quads alone cannot fill an odd number of edges, so such a hole stays open. An even loop
        // loses two corners per cut and ends at 4, so fill_hole closes it without a fan.
        if (pure_quad && loop.size() % 2 != 0)
            continue;

        const uint32_t nF0 = b.nF, nV0 = b.nV;
        Cycle cycle;
        for (uint32_t x : loop)
            cycle.emplace_back(x, 0u);
        fill_hole(b, fan, cycle);
        if (conflicts(nF0))
        {
            b.nF = nF0;
            b.nV = nV0;
            // The cuts made by fill_hole run between existing vertices and may repeat an edge of
            // the mesh. The spokes to a new centre cannot. In pure quad mode a quad takes two loop
            // edges, so 6 edges give 3 quads; otherwise each edge gets a triangle.
            Vector3f p = Vector3f::Zero(), nsum = Vector3f::Zero();
            std::vector<Vector3f> polygon;
            for (uint32_t x : loop)
            {
                p += b.positions.col(x);
                nsum += b.normals.col(x);
                polygon.push_back(b.positions.col(x));
            }
            const uint32_t c =
                b.add_vertex(p / float(loop.size()), normal_or_newell(nsum, polygon));
            const size_t n = loop.size();
            const size_t step = pure_quad ? 2 : 1;
            for (size_t i = 0; i < n; i += step)
            {
                const uint32_t f = b.add_face();
                b.F(0, f) = loop[i];
                b.F(1, f) = loop[(i + 1) % n];
                if (pure_quad)
                {
                    b.F(2, f) = loop[(i + 2) % n];
                    b.F(3, f) = c;
                }
                else
                {
                    b.F(2, f) = c;
                    if (deg == 4)
                        b.F(3, f) = c;
                }
            }
            // What can still clash is the rim itself. The hole then stays open and is not counted.
            if (conflicts(nF0))
            {
                b.nF = nF0;
                b.nV = nV0;
                continue;
            }
        }
        for (uint32_t f = nF0; f < b.nF; ++f)
            add_face_edges(f);
        ++closed;
    }
    b.trim();
    // Existing normals survive the resize; the columns from faces_before on belong to the new
    // faces and are filled below.
    Nf.conservativeResize(3, b.nF);
    std::vector<Vector3f> points;
    for (uint32_t f = faces_before; f < b.nF; ++f)
    {
        points.clear();
        Vector3f s = Vector3f::Zero();
        for (uint32_t k = 0; k < deg; ++k)
        {
            points.push_back(b.positions.col(b.F(k, f)));
            s += b.normals.col(b.F(k, f));
        }
        Nf.col(f) = fitted_normal(points, s);
    }
    if (closed)
        log_text(log, "Closed " + std::to_string(closed) + (closed == 1 ? " hole" : " holes") +
                          " left at non-manifold vertices" +
                          (joined ? ", " + std::to_string(joined) + " of them by a tube between two pieces"
                                  : std::string()) +
                          "\n");
    return closed;
}

// ---------------------------------------------------------------------------
// The stage

void extract_faces(GraphAdjacency& adj, Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                   Eigen::MatrixXf& face_normals, MatrixXu& F, int position_symmetry, float scale,
                   std::set<uint32_t>& creases, bool fill_holes, bool pure_quad, const BVH* bvh,
                   int smoothing_iterations, const ProgressCallback& log)
{
    LapTimer timer;
    FaceBuilder b;
    b.position_symmetry = position_symmetry;
    const uint32_t n = uint32_t(positions.cols());
    b.nV = n;
    // The matrices are moved into the builder and handed back at the end, so an exception on the
    // way leaves the caller without them. adj is altered as well: its links get marked and, when
    // holes are filled, its lists are pruned.
    b.positions = std::move(positions);
    b.normals = std::move(normals);
    // A starting capacity, not a face count: a closed quad mesh has about as many faces as
    // vertices, a triangle mesh about twice as many. add_face enlarges F if that falls short.
    b.F.resize(position_symmetry, position_symmetry == 4 ? n : 2 * Eigen::Index(n));
    adj.resize(n);

    std::vector<std::vector<uint32_t>> fans;
    Histogram histogram(10, 0);
    Cycle path;
    std::vector<uint32_t> fan;
    auto accept = [&](Cycle& cycle) {
        // The links are marked before fill_hole shortens the cycle. A marked link starts no
        // further walk and stops one that runs into it, so it is not given to a second face.
        for (const auto& entry : cycle)
            adj[entry.first][entry.second].markUsed();
        count(histogram, cycle.size());
        fill_hole(b, fan, cycle);
        if (!fan.empty())
            fans.push_back(fan);
    };

    log_text(log, "Step 7: Extracting faces .. ");
    uint32_t faces = 0;
    // Short cycles go first and claim their links before a longer walk can use them. The exact
    // length test turns away shorter returns, such as one after two links.
    for (uint64_t d = 3; d <= 8; ++d)
        for (uint32_t s = 0; s < n; ++s)
            for (uint32_t j = 0; j < adj[s].size(); ++j)
            {
                if (adj[s][j].used())
                    continue;
                if (walk(adj, s, j, d, path) && path.size() == d)
                {
                    accept(path);
                    ++faces;
                }
            }
    log_text(log, "done. (" + std::to_string(faces) + " faces, took " +
                      format_duration(double(timer.reset())) + ")\n");

    if (fill_holes)
    {
        log_text(log, "Step 8: Filling holes .. ");
        uint64_t total_links = 0;
        for (uint32_t v = 0; v < n; ++v)
            for (TaggedLink& l : adj[v])
            {
                ++total_links;
                if (l.used() || l.id >= n)
                    continue;
                std::vector<TaggedLink>& other = adj[l.id];
                auto reverse = std::find_if(other.begin(), other.end(),
                                            [v](const TaggedLink& x) { return x.id == v; });
                if (reverse == other.end())
                {
                    log_text(log, "Internal error\n");
                    continue;
                }
                // A link without a face whose reverse has one lies on the rim of a hole. Where
                // neither direction has a face, no mark is set here and the pruning below removes
                // both unless they were marked otherwise.
                if (reverse->used())
                {
                    l.markHoleBorder();
                    reverse->markHoleBorder();
                }
            }
        // With the other links gone, the one after the reverse link is the next rim link, so the
        // same walk now goes round holes. Both directions stay, because walk needs the reverse
        // link to turn. Link positions taken before this point no longer hold.
        for (std::vector<TaggedLink>& list : adj)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [](const TaggedLink& l) { return !l.holeBorder(); }),
                       list.end());
        uint32_t holes = 0;
        for (uint32_t s = 0; s < n; ++s)
            for (uint32_t j = 0; j < adj[s].size(); ++j)
            {
                if (adj[s][j].used())
                    continue;
                // A list that names a neighbour twice can keep a walk from
                // returning: no hole is longer than all links together.
                if (!walk(adj, s, j, total_links, path))
                    continue;
                if (path.size() >= 7)
                {
                    // Marking the links keeps later starts from walking the same hole and
                    // reporting it again.
                    for (const auto& entry : path)
                        adj[entry.first][entry.second].markUsed();
                    log_text(log, "Not trying to fill a hole of degree " +
                                      std::to_string(path.size()) + "\n");
                    continue;
                }
                if (path.size() < 3)
                {
                    for (const auto& entry : path)
                        adj[entry.first][entry.second].markUsed();
                    continue;
                }
                accept(path);
                ++holes;
            }
        log_text(log, "done. (" + std::to_string(holes) + " holes, took " +
                          format_duration(double(timer.reset())) + ")\n");
    }

    std::string stats = "Intermediate mesh statistics: ";
    bool first = true;
    for (size_t k = 0; k < histogram.size(); ++k)
    {
        if (!histogram[k])
            continue;
        if (!first)
            stats += ", ";
        first = false;
        stats += "degree " + std::to_string(k) + ": " + std::to_string(histogram[k]) +
                 (histogram[k] == 1 ? " face" : " faces");
    }
    log_text(log, stats + "\n");

    // This has to come before the smoothing, so that the new midpoints and centres are smoothed
    // and projected along with the old vertices.
    if (position_symmetry == 4 && pure_quad)
        subdivide_to_pure_quads(b, creases, fans, log);
    b.trim();
    if (smoothing_iterations > 0)
        smooth_and_reproject(b, creases, pure_quad, bvh, scale, smoothing_iterations, log);
    // The normals are fitted after the smoothing, to the final positions, and before the removal,
    // while the face columns stored in fans are still right. remove_nonmanifold then moves them
    // together with their faces.
    compute_face_normals(b, fans, pure_quad, face_normals);

    log_text(log, "Step 11: Removing nonmanifold elements.. ");
    // A closed input must give a closed output: the faces dropped around a
    // pinched vertex leave holes that nothing else would close.
    MatrixXu pinched;
    remove_nonmanifold(b.F, b.positions, face_normals, log, &pinched);
    close_pinch_holes(b, pinched, position_symmetry == 4 && pure_quad, face_normals, log);

    log_text(log, "Step 12: Reordering mesh for efficient access .. ");
    // The attributes are taken back below by position in these lists, so their order here and the
    // indices there must agree.
    std::vector<Eigen::MatrixXf> vertex_attributes{std::move(b.positions), std::move(b.normals)};
    std::vector<Eigen::MatrixXf> face_attributes{std::move(face_normals)};
    reorder_mesh(b.F, vertex_attributes, face_attributes);
    F = std::move(b.F);
    positions = std::move(vertex_attributes[0]);
    normals = std::move(vertex_attributes[1]);
    face_normals = std::move(face_attributes[0]);
}
