/*
 * Finds the triangles of the finest level where the orientation field does not close up, and moves
 * orientation or position singularities across a shared edge. Detection reads only orientations
 * and normals, working in parallel into one byte per face before it fills the map. The moves
 * instead edit the turns and offsets held in the adjacency links, so those codes must be filled
 * beforehand, and a later detection run does not reflect a move. They treat an edge as two links,
 * one per direction, and write both so that the two faces see the same change.
 */
#include "Singularities.h"

#include "FieldKernels.h"
#include "FieldSweeps.h"
#include "KernelLog.h"

#include "common/LcParallel.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using remesh_detail::column;

// An index as its two components on two lines, right-aligned to the wider
// of the two, without a final line end.
std::string index_text(const Vector2i& index)
{
    const std::string x = std::to_string(index.x()), y = std::to_string(index.y());
    // The index (-1, 0) gives "-1" above " 0".
    const size_t width = std::max(x.size(), y.size());
    return std::string(width - x.size(), ' ') + x + "\n" + std::string(width - y.size(), ' ') + y;
}

// Offset (x, y) turned by m quarter turns, m in 0..3.
Vector2i rotate_offset(Vector2i offset, int m)
{
    // An odd m takes a quarter turn first, and m of 2 or 3 then negates: (1, 0) with m = 3 becomes
    // (0, 1), then (0, -1).
    if (m & 1)
        offset = Vector2i(-offset.y(), offset.x());
    if (m >= 2)
        offset = -offset;
    return offset;
}

// Index is a callable that takes the orientation and normal of both ends of an edge and returns
// one integer step per end. The differences of these steps, summed around the triangle, give the
// residue.
template <class Index>
void singular_faces(const MultiResolutionHierarchy& h, const Index& index, int symmetry,
                    std::vector<uint8_t>& residues)
{
    const MatrixXu& F = h.faces;
    const uint32_t n = h.size(0);
    const float* Q = h.orientation_field[0].data();
    const float* N = h.normals[0].data();
    lcparallel::forChunks(uint32_t(F.cols()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t f = begin; f != end; ++f)
        {
            // A skipped face keeps the 0 its byte was created with, which counts as not singular.
            if (F(0, f) >= n || F(1, f) >= n || F(2, f) >= n)
                continue;
            int sum = 0;
            for (int k = 0; k < 3; ++k)
            {
                const uint32_t i0 = F(k, f), i1 = F((k + 1) % 3, f);
                const std::pair<int, int> steps =
                    index(column(Q, i0), column(N, i0), column(Q, i1), column(N, i1));
                sum += steps.second - steps.first;
            }
            // In C++ the remainder takes the sign of the sum, so the symmetry is added before
            // reducing again: -1 with symmetry 4 gives 3.
            const int residue = ((sum % symmetry) + symmetry) % symmetry;
            const bool singular = symmetry == 2 ? residue == 1
                                  : symmetry == 4 ? (residue == 1 || residue == 3)
                                                  : (residue == 1 || residue == 5);
            // Other non-zero residues, such as 2 for symmetry 4, are stored as 0 and stay out of
            // the map. Each face has its own byte, so the tasks need no lock.
            residues[f] = singular ? uint8_t(residue) : 0;
        }
    });
}

// Equal faces pass here; it is the callers' count of shared corners, three instead of two, that
// rejects them.
void check_faces(const MultiResolutionHierarchy& h, uint32_t from, uint32_t to, const char* error)
{
    if (from >= h.faces.cols() || to >= h.faces.cols() || h.faces.rows() != 3)
        throw std::runtime_error(error);
}

// Sum of r(code 1) - r(code 0) along the three edges of face f, modulo 4.
int orientation_code_index(const MultiResolutionHierarchy& h, uint32_t f)
{
    int sum = 0;
    for (int k = 0; k < 3; ++k)
    {
        // Code 0 belongs to the vertex the link starts from and code 1 to its target, so the link
        // must be looked up in the direction the face runs.
        const Link& l = search_adjacency(h.adjacency[0], h.faces(k, f), h.faces((k + 1) % 3, f));
        sum += code_turns(l.frozen_vars[1]) - code_turns(l.frozen_vars[0]);
    }
    return ((sum % 4) + 4) % 4;
}

// Sums the lattice offsets around face f, code 1 minus code 0 per edge, after turning each back by
// its corner's r. Without that the offsets would be added in three different frames. The inverse
// of r is (4 - r) % 4, which stays in 0..3: r = 1 gives 3, which takes (0, 1) back to (1, 0).
Vector2i position_code_index(const MultiResolutionHierarchy& h, uint32_t f, const int r[3])
{
    Vector2i index(0, 0);
    for (int k = 0; k < 3; ++k)
    {
        const int k1 = (k + 1) % 3;
        const Link& l = search_adjacency(h.adjacency[0], h.faces(k, f), h.faces(k1, f));
        index += rotate_offset(code_offset(l.frozen_vars[1]), (4 - r[k1]) % 4) -
                 rotate_offset(code_offset(l.frozen_vars[0]), (4 - r[k]) % 4);
    }
    return index;
}

// The normalised orientation of vertex i, or zero when it has no length.
Vector3f unit_or_zero(const MultiResolutionHierarchy& h, uint32_t i)
{
    // A zero vector makes its dot products 0, so such a corner cannot win the frame search of
    // move_position_singularity.
    Vector3f q;
    if (!remesh_detail::unit_orientation(h.orientation_field[0].col(i), q))
        return Vector3f::Zero();
    return q;
}

int max_abs(const Vector2i& v) { return std::max(std::abs(v.x()), std::abs(v.y())); }

} // namespace

// Scans the links of i in order, so the cost grows with their number. The reference is writable
// although the matrix is const, and the moves edit the codes through it. An empty matrix or an i
// out of range also ends in the throw.
Link& search_adjacency(const AdjacencyMatrix& adjacency, uint32_t i, uint32_t j)
{
    if (adjacency && i < adjacency.vertex_count)
        for (Link* l = adjacency.begin(i); l != adjacency.end(i); ++l)
            if (l->target == j)
                return *l;
    throw std::runtime_error("search_adjacency: failure!");
}

void compute_orientation_singularities(const MultiResolutionHierarchy& h,
                                       SingularityMap& singularities, bool extrinsic,
                                       int symmetry)
{
    // Cleared before the symmetry check, so the map is empty even when that throws.
    singularities.clear();
    if (symmetry != 2 && symmetry != 4 && symmetry != 6)
        throw std::runtime_error("Unknown rotational symmetry!");
    if (h.levels() == 0)
        return;
    remesh_detail::check_level(h, 0, false, "compute_orientation_singularities");
    std::vector<uint8_t> residues(size_t(h.faces.cols()), 0);
    if (h.faces.rows() != 3)
        return;
    const auto run = [&](const auto& index) { singular_faces(h, index, symmetry, residues); };
    // The key is twice the symmetry plus one for extrinsic, giving 4, 5, 8, 9, 12 or 13. The check
    // above lets no other symmetry through, so default stands for 12 alone.
    switch (symmetry * 2 + (extrinsic ? 1 : 0))
    {
    case 5: run([](auto&&... a) { return orientation_index_extrinsic_2(a...); }); break;
    case 9: run([](auto&&... a) { return orientation_index_extrinsic_4(a...); }); break;
    case 13: run([](auto&&... a) { return orientation_index_extrinsic_6(a...); }); break;
    case 4: run([](auto&&... a) { return orientation_index_intrinsic_2(a...); }); break;
    case 8: run([](auto&&... a) { return orientation_index_intrinsic_4(a...); }); break;
    default: run([](auto&&... a) { return orientation_index_intrinsic_6(a...); }); break;
    }
    // Collected per face and inserted in face order: the same map whatever
    // order the tasks finished in.
    for (size_t f = 0; f < residues.size(); ++f)
        if (residues[f])
            singularities.emplace_hint(singularities.end(), uint32_t(f), uint32_t(residues[f]));
}

bool move_orientation_singularity(MultiResolutionHierarchy& h, uint32_t from, uint32_t to,
                                  const ProgressCallback& log)
{
    log_text(log, "Moving orientation singularity from face " + std::to_string(from) + " to " +
                      std::to_string(to) + "\n");
    const char* invalid = "move_orientation_singularity: invalid argument";
    if (h.levels() == 0)
        throw std::runtime_error(invalid);
    remesh_detail::check_level(h, 0, false, "move_orientation_singularity");
    check_faces(h, from, to, invalid);
    const MatrixXu& F = h.faces;
    uint32_t shared[3];
    int count = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (F(a, from) == F(b, to) && count < 3)
                shared[count++] = F(a, from);
    // Two common vertices make a shared edge. Three mean the same face or one folded onto it.
    if (count != 2)
        throw std::runtime_error(invalid);

    const int index = orientation_code_index(h, from);
    if (index == 0)
    {
        log_text(log, "Warning: Starting point was not a singularity!\n");
        return false;
    }
    log_text(log, "Singularity index is " + std::to_string(index) + "\n");

    const uint32_t u = shared[0], v = shared[1];
    Link& l1 = search_adjacency(h.adjacency[0], u, v);
    Link& l2 = search_adjacency(h.adjacency[0], v, u);
    // The reverse link starts at v, so its codes are those of l1 swapped: turns (1, 2) on l1
    // become (2, 1) here. This makes the pair agree before one end is changed.
    l2.frozen_vars[0] = code_with_turns(l2.frozen_vars[0], code_turns(l1.frozen_vars[1]));
    l2.frozen_vars[1] = code_with_turns(l2.frozen_vars[1], code_turns(l1.frozen_vars[0]));

    const Vector3f nu = h.normals[0].col(u), nv = h.normals[0].col(v);
    const Vector3f qu = rotate90(unit_or_zero(h, u), nu, code_turns(l1.frozen_vars[0]));
    const Vector3f qv = rotate90(unit_or_zero(h, v), nv, code_turns(l1.frozen_vars[1]));
    // Crossing the normal with an orientation turns it a quarter, so s1 tells how well qu would
    // match qv after one more turn, and s2 the same for qv. The sign gives the direction.
    const float s1 = nu.cross(qu).dot(qv), s2 = nv.cross(qv).dot(qu);
    if (std::abs(s1) > std::abs(s2))
    {
        // The end that fits better after a quarter turn is changed. Adding 3 is one turn back
        // modulo 4, so 0 becomes 3, and the mirrored code in l2 gets the same value.
        const int t = (code_turns(l1.frozen_vars[0]) + (s1 > 0 ? 1 : 3)) % 4;
        l1.frozen_vars[0] = code_with_turns(l1.frozen_vars[0], t);
        l2.frozen_vars[1] = code_with_turns(l2.frozen_vars[1], t);
    }
    else
    {
        const int t = (code_turns(l1.frozen_vars[1]) + (s2 > 0 ? 1 : 3)) % 4;
        l1.frozen_vars[1] = code_with_turns(l1.frozen_vars[1], t);
        l2.frozen_vars[0] = code_with_turns(l2.frozen_vars[0], t);
    }
    return true;
}

bool move_position_singularity(MultiResolutionHierarchy& h, uint32_t from, uint32_t to,
                               const ProgressCallback& log)
{
    log_text(log, "Moving position singularity from face " + std::to_string(from) + " to " +
                      std::to_string(to) + "\n");
    if (h.levels() == 0)
        throw std::runtime_error("Internal error!");
    remesh_detail::check_level(h, 0, false, "move_position_singularity");
    check_faces(h, from, to, "Internal error!");
    const MatrixXu& F = h.faces;
    const uint32_t n = h.size(0);
    // The corners index the orientation and normal columns directly below, before search_adjacency
    // could reject them.
    for (int k = 0; k < 3; ++k)
        if (F(k, from) >= n)
            throw std::runtime_error("Internal error!");

    // Frames: the turns of the three corners' orientations that agree best
    // (largest smallest pairwise dot product); (0, 0, 0) when none agrees.
    Vector3f q[3], nk[3];
    for (int k = 0; k < 3; ++k)
    {
        q[k] = unit_or_zero(h, F(k, from));
        nk[k] = h.normals[0].col(F(k, from));
    }
    int r[3] = {0, 0, 0};
    float best = 0.0f;
    for (int r0 = 0; r0 < 4; ++r0)
        for (int r1 = 0; r1 < 4; ++r1)
            for (int r2 = 0; r2 < 4; ++r2)
            {
                const Vector3f a = rotate90(q[0], nk[0], r0), b = rotate90(q[1], nk[1], r1),
                               c = rotate90(q[2], nk[2], r2);
                const float m = std::min({a.dot(b), b.dot(c), a.dot(c)});
                // The strict comparison keeps the first of equally good triples.
                if (m > best)
                {
                    best = m;
                    r[0] = r0;
                    r[1] = r1;
                    r[2] = r2;
                }
            }

    const Vector2i index = position_code_index(h, from, r);
    if (index == Vector2i(0, 0))
    {
        log_text(log, "Warning: Starting point was not a singularity!\n");
        return false;
    }
    // Only a single lattice step can be moved: (1, 1) and (2, 0) both sum to 2 and are refused.
    if (std::abs(index.x()) + std::abs(index.y()) != 1)
    {
        log_text(log, "Warning: Starting point is a high-degree singularity " + index_text(index) +
                          "\n");
        return false;
    }
    log_text(log, "Singularity index is " + index_text(index) + "\n");

    int corners[3];
    int count = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (F(a, from) == F(b, to) && count < 3)
                corners[count++] = a;
    if (count != 2)
        throw std::runtime_error("Internal error!");
    // Corners were collected in ascending order, but the face runs from 2 to 0. The swap makes s
    // to t follow the face, which the signs below rely on.
    int s = corners[0], t = corners[1];
    if (s == 0 && t == 2)
        std::swap(s, t);
    Link& lf = search_adjacency(h.adjacency[0], F(s, from), F(t, from));
    Link& lr = search_adjacency(h.adjacency[0], F(t, from), F(s, from));
    // Each edit is written to both links, which is only right if they mirror each other already.
    if (code_offset(lr.frozen_vars[0]) != code_offset(lf.frozen_vars[1]) ||
        code_offset(lr.frozen_vars[1]) != code_offset(lf.frozen_vars[0]))
        throw std::runtime_error("Non-symmetry detected!");

    // Either edit alone cancels the index. With index (1, 0) and r[s] = 1, (0, 1) is added to code
    // 0; turned back it is (1, 0), which the sum subtracts. At the other end code 1 is added,
    // hence the minus sign.
    const Vector2i a = code_offset(lf.frozen_vars[0]) + rotate_offset(index, r[s]);
    const Vector2i b = code_offset(lf.frozen_vars[1]) + rotate_offset(-index, r[t]);
    // The edit that leaves the smaller offset wins, and a tie changes the end at t.
    if (max_abs(a) < max_abs(b))
    {
        lf.frozen_vars[0] = code_with_offset(lf.frozen_vars[0], a);
        lr.frozen_vars[1] = code_with_offset(lr.frozen_vars[1], a);
    }
    else
    {
        lf.frozen_vars[1] = code_with_offset(lf.frozen_vars[1], b);
        lr.frozen_vars[0] = code_with_offset(lr.frozen_vars[0], b);
    }
    log_text(log, "Afterwards = " + index_text(position_code_index(h, from, r)) + "\n");
    return true;
}
