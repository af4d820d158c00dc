/*
 * Turns two directions per triangle into a field that runs consistently over a mesh cut open along
 * seams. Directions become angles in each triangle's own basis, and a table of transport angles
 * carries them across shared sides. lcCutCrossField runs the chain: comb along a spanning tree,
 * measure what is left over at the sides, find the singular vertices from that, prune the
 * uncrossed edges to a cut graph, and comb again without crossing it. lcCutMeshCorners numbers the
 * vertices of the mesh opened along such seams. Tables per side are indexed (triangle, side), side
 * k running from corner k to k + 1.
 */
#include "CrossFieldTools.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <deque>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kQuarter = kPi / 2;

// x reduced to (-π, π].
double wrapAngle(double x)
{
    // fmod leaves a value strictly between -2π and 2π, so a single shift is enough: 3π/2 becomes
    // -π/2. Exactly -π becomes π, and NaN passes through.
    x = std::fmod(x, 2 * kPi);
    if (x <= -kPi)
        x += 2 * kPi;
    else if (x > kPi)
        x -= 2 * kPi;
    return x;
}

// The remainder in C++ takes the sign of r, hence the second step: -1 gives -1, then 3.
int mod4(long long r) { return int(((r % 4) + 4) % 4); }

Eigen::RowVector3d directionAt(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, Eigen::Index f, double angle)
{
    return std::cos(angle) * B1.row(f) + std::sin(angle) * B2.row(f);
}
}  // namespace

// A triangle whose direction has no usable part in its plane, or whose basis row is zero, keeps
// angle 0 and valid 0. The angles therefore stay finite and can be used in sums without checking
// the flag.
void lcFieldAngles(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& D,
                   std::vector<double>& angles, std::vector<char>& valid)
{
    const Eigen::Index m = B1.rows();
    angles.assign(size_t(m), 0.0);
    valid.assign(size_t(m), 0);
    for (Eigen::Index f = 0; f < m; ++f)
    {
        const double x = D.row(f).dot(B1.row(f)), y = D.row(f).dot(B2.row(f));
        if (!std::isfinite(x) || !std::isfinite(y) || (x == 0 && y == 0) || B2.row(f).squaredNorm() == 0)
            continue;
        angles[size_t(f)] = std::atan2(y, x);
        valid[size_t(f)] = 1;
    }
}

namespace
{
// Counter-clockwise frame of a triangle: angles of D1 and of the one of ±D2
// that follows it within a half turn.
void frameAngles(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& D1,
                 const Eigen::MatrixXd& D2, std::vector<double>& a1, std::vector<double>& a2,
                 std::vector<char>& valid)
{
    std::vector<char> valid2;
    lcFieldAngles(B1, B2, D1, a1, valid);
    lcFieldAngles(B1, B2, D2, a2, valid2);
    for (size_t f = 0; f < a1.size(); ++f)
    {
        if (!valid2[f])
            // A frame without a second direction is a cross of its first.
            a2[f] = a1[f] + kQuarter;
        // Only the line of D2 counts, not its sign. With D1 at 0° and D2 at -60°, d becomes 120°,
        // the angle of -D2. Parallel directions give d = 0 or π and fall back to a quarter turn,
        // so d ends strictly between 0 and π.
        double d = wrapAngle(a2[f] - a1[f]);
        if (d <= 0)
            d += kPi;  // -D2 follows D1
        if (d >= kPi || d <= 0)
            d = kQuarter;
        // Left unwrapped on purpose: a2 stays above a1, so their plain mean lies between the two
        // directions. For 170° and -100°, a2 becomes 260° and the mean 215°, where the raw angles
        // would average to 35°.
        a2[f] = a1[f] + d;
    }
}
}  // namespace

// Takes the mean of the two ordered frame angles for BIS1 and a quarter turn more for BIS2, so the
// pair is orthogonal even where D1 and D2 are not. Where D1 is unusable the angle is 0, which
// yields B1 and B2 themselves.
void lcFrameBisectors(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& B3,
                      const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2, Eigen::MatrixXd& BIS1,
                      Eigen::MatrixXd& BIS2)
{
    std::vector<double> a1, a2;
    std::vector<char> valid;
    frameAngles(B1, B2, D1, D2, a1, a2, valid);
    const Eigen::Index m = B1.rows();
    BIS1.resize(m, 3);
    BIS2.resize(m, 3);
    for (Eigen::Index f = 0; f < m; ++f)
    {
        const double b = valid[size_t(f)] ? 0.5 * (a1[size_t(f)] + a2[size_t(f)]) : 0.0;
        BIS1.row(f) = directionAt(B1, B2, f, b);
        BIS2.row(f) = directionAt(B1, B2, f, b + kQuarter);
    }
    (void)B3;
}

// transport(f, k) is what must be added to an angle in f to express it in the neighbour across
// side k. If the shared edge lies at 30° in f and at 100° in g, the entry is 70°, and a direction
// at 50° in f reads 120° in g. Border sides keep 0.
void lcTransportAngles(const Eigen::MatrixXd& V, const LcTriangleTopology& t, const Eigen::MatrixXd& B1,
                       const Eigen::MatrixXd& B2, Eigen::MatrixXd& transport)
{
    const Eigen::Index m = t.faceEdges.rows();
    transport.setZero(m, 3);
    for (Eigen::Index f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int g = t.faceAdjacency(f, k);
            if (g < 0)
                continue;
            const int e = t.faceEdges(f, k);
            // Both triangles measure the same vector, from the edge's first to its second vertex;
            // using each one's own side direction would add a half turn.
            const Eigen::RowVector3d edge = V.row(t.edgeVertices(e, 1)) - V.row(t.edgeVertices(e, 0));
            // Unfolding about the shared edge keeps the edge's own direction,
            // so the turn between the two frames is the difference of the
            // edge's angles in them.
            const double inF = std::atan2(edge.dot(B2.row(f)), edge.dot(B1.row(f)));
            const double inG = std::atan2(edge.dot(B2.row(g)), edge.dot(B1.row(g)));
            const double turn = wrapAngle(inG - inF);
            transport(f, k) = std::isfinite(turn) ? turn : 0.0;
        }
}

// Breadth-first walk that gives each triangle the number of quarter turns, 0 to 3, bringing its
// cross closest to that of the triangle it was reached from. Each region not reachable over
// unblocked sides starts at a root with rotation 0. The crossed sides, marked from both triangles,
// form a spanning forest. An empty `blocked` blocks nothing.
void lcCombCrossField(const LcTriangleTopology& t, const Eigen::MatrixXd& transport, const std::vector<double>& angles,
                      const Eigen::MatrixXi& blocked, std::vector<int>& rotation, Eigen::MatrixXi& treeSide)
{
    const int m = int(t.faceEdges.rows());
    rotation.assign(size_t(m), 0);
    treeSide.setZero(m, 3);
    std::vector<char> reached(size_t(m), 0);
    std::deque<int> queue;
    for (int root = 0; root < m; ++root)
    {
        if (reached[size_t(root)])
            continue;
        reached[size_t(root)] = 1;
        queue.push_back(root);
        while (!queue.empty())
        {
            const int f = queue.front();
            queue.pop_front();
            const double combed = angles[size_t(f)] + kQuarter * rotation[size_t(f)];
            for (int k = 0; k < 3; ++k)
            {
                const int g = t.faceAdjacency(f, k);
                if (g < 0 || reached[size_t(g)] || (blocked.size() && blocked(f, k)))
                    continue;
                const double carried = combed + transport(f, k);
                // With a carried angle of 200° and 15° in g, 185 / 90 rounds to 2, so g is turned
                // by two quarters to 195°.
                rotation[size_t(g)] = mod4(std::llround((carried - angles[size_t(g)]) / kQuarter));
                // Marked when queued, not when taken out, so no triangle is entered twice and the
                // marked sides close no loop.
                reached[size_t(g)] = 1;
                treeSide(f, k) = 1;
                treeSide(g, t.faceAdjacencySide(f, k)) = 1;
                queue.push_back(g);
            }
        }
    }
}

// Splits the turn of the field across each side into whole quarters (mismatch, modulo 4) and a
// remainder of at most an eighth turn either way (residual). Seen from the other triangle, the
// quarters are opposite modulo 4. Combing a triangle differently changes its mismatches but not
// the residuals, exact ties aside.
void lcCrossFieldMismatch(const LcTriangleTopology& t, const Eigen::MatrixXd& transport,
                          const std::vector<double>& combedAngles, Eigen::MatrixXi& mismatch, Eigen::MatrixXd& residual)
{
    const Eigen::Index m = t.faceEdges.rows();
    mismatch.setZero(m, 3);
    residual.setZero(m, 3);
    for (Eigen::Index f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int g = t.faceAdjacency(f, k);
            if (g < 0)
                continue;
            const double turn =
                wrapAngle(combedAngles[size_t(g)] - combedAngles[size_t(f)] - transport(f, k));
            // A turn of -100° gives -1 quarter, stored as 3, and a residual of -10°.
            const long long quarters = std::llround(turn / kQuarter);
            mismatch(f, k) = mod4(quarters);
            residual(f, k) = turn - kQuarter * double(quarters);
        }
}

// Sums the corner angles at v and, if `residual` is given, the residuals of the sides crossed on
// one round. True only if a single closed fan holds all triangles of v; after false the sums may
// be partial and must not be used.
bool lcClosedFanAngles(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& t, int v,
                       const Eigen::MatrixXd* residual, double& angleSum, double& turn)
{
    angleSum = 0;
    turn = 0;
    const int begin = t.vertexTriangleStart[size_t(v)], end = t.vertexTriangleStart[size_t(v) + 1];
    if (begin == end || t.borderVertices[size_t(v)])
        return false;
    // Walk the fan counter-clockwise from its first triangle; it must come
    // back after visiting every triangle of the vertex.
    int f = t.vertexTriangles[size_t(begin)], c = t.vertexTriangleCorners[size_t(begin)];
    int steps = 0;
    bool closed = false;
    // The bound ends a walk that never returns to its first triangle.
    for (; steps <= end - begin; ++steps)
    {
        const Eigen::RowVector3d p = V.row(F(f, c));
        const Eigen::RowVector3d a = V.row(F(f, (c + 1) % 3)) - p, b = V.row(F(f, (c + 2) % 3)) - p;
        // atan2 of cross and dot length needs no normalising, so a side of zero length gives 0
        // rather than a division by zero.
        angleSum += std::atan2(a.cross(b).norm(), a.dot(b));
        const int side = (c + 2) % 3;
        if (residual)
            turn += (*residual)(f, side);
        const int g = t.faceAdjacency(f, side);
        if (g < 0)
            break;
        const int gs = t.faceAdjacencySide(f, side);
        // In g the side runs from v onwards, so v is its first corner.
        f = g;
        c = gs;
        if (f == t.vertexTriangles[size_t(begin)])
        {
            closed = true;
            ++steps;
            break;
        }
    }
    // Two closed fans of three triangles touching at v come back after 3 steps, not 6, and are
    // refused.
    return closed && steps == end - begin;
}

void lcCrossFieldSingularities(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& t,
                               const Eigen::MatrixXd& residual, std::vector<int>& quarterIndex,
                               std::vector<char>& singular)
{
    const int n = int(t.vertexTriangleStart.size()) - 1;
    quarterIndex.assign(size_t(n), 0);
    singular.assign(size_t(n), 0);
    for (int v = 0; v < n; ++v)
    {
        double angleSum = 0, turn = 0;
        if (!lcClosedFanAngles(V, F, t, v, &residual, angleSum, turn))
            continue;
        // Angle defect plus the field's own turn, in quarters. At a cube's corner three right
        // angles sum to 270°; with no residual turn the index is (360 - 270) / 90 = 1. The value
        // is whole up to rounding error, so llround only removes noise. Border vertices and those
        // without a single closed fan keep index 0.
        const double index = (2 * kPi - angleSum + turn) / kQuarter;
        if (!std::isfinite(index))
            continue;
        quarterIndex[size_t(v)] = int(std::llround(index));
        singular[size_t(v)] = quarterIndex[size_t(v)] != 0;
    }
}

// Starts from every inner edge the combing tree did not cross, which opens each component into a
// disc, then trims loose ends until only the needed cuts remain. Relies on treeSide being marked
// on both sides of an edge, as it is read from the first triangle only.
void lcCutGraph(const LcTriangleTopology& t, const Eigen::MatrixXi& treeSide, const std::vector<char>& singular,
                Eigen::MatrixXi& seams)
{
    const int m = int(t.faceEdges.rows());
    const int E = t.edgeCount();
    const int n = int(t.vertexTriangleStart.size()) - 1;
    std::vector<char> inCut(size_t(E), 0);
    for (int e = 0; e < E; ++e)
        if (!t.isBorderEdge(e))
        {
            const int f = t.edgeFaces(e, 0);
            int k = 0;
            while (t.faceEdges(f, k) != e)
                ++k;
            inCut[size_t(e)] = !treeSide(f, k);
        }
    // Cut edges per vertex.
    std::vector<int> start(size_t(n) + 1, 0), degree(size_t(n), 0);
    for (int e = 0; e < E; ++e)
        if (inCut[size_t(e)])
        {
            // Counts go one slot further on, so the running sum below turns them into the start of
            // each vertex's range in `incident`.
            ++start[size_t(t.edgeVertices(e, 0)) + 1];
            ++start[size_t(t.edgeVertices(e, 1)) + 1];
        }
    for (int v = 0; v < n; ++v)
        start[size_t(v) + 1] += start[size_t(v)];
    std::vector<int> incident(static_cast<size_t>(start[size_t(n)]));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int e = 0; e < E; ++e)
            if (inCut[size_t(e)])
                for (int j = 0; j < 2; ++j)
                {
                    const int v = t.edgeVertices(e, j);
                    incident[size_t(fill[size_t(v)]++)] = e;
                    ++degree[size_t(v)];
                }
    }
    // Singular vertices must stay on the cut, or a loop inside the cut mesh could go round one; at
    // a border vertex the cut already ends on an opening.
    auto prunable = [&](int v) { return degree[size_t(v)] == 1 && !singular[size_t(v)] && !t.borderVertices[size_t(v)]; };
    std::deque<int> queue;
    for (int v = 0; v < n; ++v)
        if (prunable(v))
            queue.push_back(v);
    while (!queue.empty())
    {
        const int u = queue.front();
        queue.pop_front();
        if (!prunable(u))
            continue;
        int e = -1;
        // `incident` keeps removed edges, so inCut decides; with degree 1 exactly one live edge is
        // found.
        for (int i = start[size_t(u)]; i < start[size_t(u) + 1]; ++i)
            if (inCut[size_t(incident[size_t(i)])])
                e = incident[size_t(i)];
        const int w = t.edgeVertices(e, 0) == u ? t.edgeVertices(e, 1) : t.edgeVertices(e, 0);
        // The last edge of a cut that nothing else holds stays, so a closed
        // component without singular vertex is still opened.
        if (degree[size_t(w)] < 2 && !t.borderVertices[size_t(w)])
            continue;
        inCut[size_t(e)] = 0;
        --degree[size_t(u)];
        --degree[size_t(w)];
        // Removing the edge may turn w into a loose end, so a dangling branch is eaten back edge
        // by edge up to a fork, a singular vertex or the border.
        if (prunable(w))
            queue.push_back(w);
    }
    seams.setZero(m, 3);
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
            seams(f, k) = inCut[size_t(t.faceEdges(f, k))] ? 1 : 0;
}

// The order matters: singular vertices come from the residuals of the first combing, the cut needs
// them and the tree, and the final rotations and mismatch need the cut.
void lcCutCrossField(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& t,
                     const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2, LcCrossFieldCut& cut)
{
    Eigen::MatrixXd B1, B2, B3, transport;
    lcLocalBasis(V, F, B1, B2, B3);
    lcTransportAngles(V, t, B1, B2, transport);

    std::vector<double> a1, a2;
    frameAngles(B1, B2, D1, D2, a1, a2, cut.validField);
    const size_t m = a1.size();
    std::vector<double> bisector(m);
    // Combing works on the bisector because D1 and D2 need not be orthogonal, while a bisector
    // repeats cleanly by quarter turns. Triangles without a valid field take part with angle 0.
    for (size_t f = 0; f < m; ++f)
        bisector[f] = cut.validField[f] ? 0.5 * (a1[f] + a2[f]) : 0.0;

    std::vector<int> rotation;
    Eigen::MatrixXi treeSide, mismatch;
    Eigen::MatrixXd residual;
    lcCombCrossField(t, transport, bisector, Eigen::MatrixXi(), rotation, treeSide);
    std::vector<double> combed(m);
    for (size_t f = 0; f < m; ++f)
        combed[f] = bisector[f] + kQuarter * rotation[f];
    lcCrossFieldMismatch(t, transport, combed, mismatch, residual);
    lcCrossFieldSingularities(V, F, t, residual, cut.quarterIndex, cut.singular);
    lcCutGraph(t, treeSide, cut.singular, cut.seams);

    // Inside the cut mesh no loop goes round a singular vertex, so a second
    // combing that stays off the seams leaves no mismatch there.
    lcCombCrossField(t, transport, bisector, cut.seams, rotation, treeSide);
    // The second combing replaced the rotations, so the angles must be rebuilt before the mismatch
    // that is handed out is measured.
    for (size_t f = 0; f < m; ++f)
        combed[f] = bisector[f] + kQuarter * rotation[f];
    lcCrossFieldMismatch(t, transport, combed, cut.mismatch, residual);

    cut.bis1.resize(Eigen::Index(m), 3);
    cut.bis2.resize(Eigen::Index(m), 3);
    cut.dir1.resize(Eigen::Index(m), 3);
    cut.dir2.resize(Eigen::Index(m), 3);
    for (size_t f = 0; f < m; ++f)
    {
        const Eigen::Index i = Eigen::Index(f);
        cut.bis1.row(i) = directionAt(B1, B2, i, combed[f]);
        cut.bis2.row(i) = directionAt(B1, B2, i, combed[f] + kQuarter);
        // The frame's directions in counter-clockwise order are D1, D2', -D1,
        // -D2' (D2' the one of ±D2 that follows D1); the bisector turned r
        // quarter turns lies between entries r and r + 1.
        const double frame[4] = {a1[f], a2[f], a1[f] + kPi, a2[f] + kPi};
        const int r = rotation[f];
        // With a1 = 0° and a2 = 60° the bisector is at 30°. For r = 1 it turns to 120°, and the
        // entries used are 60° and 180°, which it halves again. For r = 3 the second index wraps
        // to a1.
        cut.dir1.row(i) = directionAt(B1, B2, i, frame[r]);
        cut.dir2.row(i) = directionAt(B1, B2, i, frame[(r + 1) % 4]);
    }
}

// Joins triangle corners (numbered 3·f + corner) across every side that is neither border nor
// seam; each resulting set is one vertex of the cut mesh. cornerRow maps corners to these rows,
// rowVertex rows back to the original vertex. An inner vertex with one seam edge keeps a single
// row, as its fan still hangs together; with two it gets two.
int lcCutMeshCorners(const Eigen::MatrixXi& F, const LcTriangleTopology& t, const Eigen::MatrixXi& seams,
                     Eigen::MatrixXi& cornerRow, std::vector<int>& rowVertex)
{
    const int m = int(F.rows());
    const int n = int(t.vertexTriangleStart.size()) - 1;
    std::vector<int> parent(static_cast<size_t>(3 * m));
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    auto root = [&](int x) {
        while (parent[size_t(x)] != x)
        {
            // Halves the path on the way up, keeping later lookups short.
            parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
            x = parent[size_t(x)];
        }
        return x;
    };
    for (int f = 0; f < m; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int g = t.faceAdjacency(f, k);
            if (g < 0 || (seams.size() && seams(f, k)))
                continue;
            const int j = t.faceAdjacencySide(f, k);
            // Side k of f runs corner k → k + 1; side j of g runs the other way.
            const int pairs[2][2] = {{3 * f + k, 3 * g + (j + 1) % 3}, {3 * f + (k + 1) % 3, 3 * g + j}};
            // For f = 0, k = 1, g = 2, j = 0 this joins corners 1 and 7, and 2 and 6: the two ends
            // of the shared side.
            for (const auto& p : pairs)
            {
                const int a = root(p[0]), b = root(p[1]);
                // The smaller number becomes the root, so the root of a set is its lowest corner
                // whatever the order of joins.
                if (a != b)
                    parent[size_t(std::max(a, b))] = std::min(a, b);
            }
        }
    cornerRow.resize(m, 3);
    rowVertex.clear();
    std::vector<int> label(static_cast<size_t>(3 * m), -1);
    // Numbering by vertex puts the copies of one vertex in consecutive rows, in the order their
    // triangles are listed. A vertex without triangles gets no row.
    for (int v = 0; v < n; ++v)
        for (int i = t.vertexTriangleStart[size_t(v)]; i < t.vertexTriangleStart[size_t(v) + 1]; ++i)
        {
            const int f = t.vertexTriangles[size_t(i)], c = t.vertexTriangleCorners[size_t(i)];
            const int r = root(3 * f + c);
            if (label[size_t(r)] < 0)
            {
                label[size_t(r)] = int(rowVertex.size());
                rowVertex.push_back(v);
            }
            cornerRow(f, c) = label[size_t(r)];
        }
    return int(rowVertex.size());
}
