/*
 * Fills a polygon of two to six sides with quads whose boundary edges match the given side points.
 * generatePatchFromPattern checks the input, buildTopology makes the connectivity from a small
 * base layout by inserting edge loops and padding rows, and placePatchInteriorVertices pins the
 * boundary, solves for the inner positions and writes the output arrays. Corner tags link these
 * stages: padding moves them outward, the variant renumbers them, and placement starts at the
 * vertex tagged 0. Boundary halfedges have no face and run against the face order, from corner k +
 * 1 to corner k.
 */
#include "sketch/Patch.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace
{

using OpenMesh::FaceHandle;
using OpenMesh::HalfedgeHandle;
using OpenMesh::VertexHandle;

// The base layouts as data: the other vertices V0.., the quads (corner lists
// in face order, split by '/') and the edge-loop batches "X:p" (from vertex
// X, repeated by parameter p: x y z w or sK for sideParams[K]).
struct Layout
{
    // findLayout matches n and k against numSides and patternId. others is the number of V
    // vertices, so with others = 4 the tokens may run from V0 to V3.
    int n;
    int k;
    int others;
    const char* quads;
    const char* batches;
};

// In the entry for n = 3, k = 1 the quad C0 V0 V3 C2 becomes the vertex indices 0, 3, 6, 2.
// Neighbouring quads must list their shared edge in opposite directions, or add_face cannot join
// them.
const Layout layouts[] = {
    {2, 0, 2, "C0 V0 V1 C1", "V1:y"},
    {2, 1, 2, "C0 V0 C1 V1", "V0:x C1:y"},
    {3, 0, 1, "C0 V0 C1 C2", ""},
    {3, 1, 4, "C0 V0 V3 C2 / V0 V1 V2 V3 / C2 V3 V2 C1", "V0:x V2:s1 V1:s2"},
    {3, 2, 5, "C0 V0 V3 C2 / V0 V1 V4 V3 / C1 V2 V4 V1 / C2 V3 V4 V2", "V0:x V1:s2"},
    {3, 3, 7, "C0 V0 V1 V5 / V1 V2 C1 V5 / C1 V3 V6 V5 / V3 C2 V4 V6 / V4 C0 V5 V6", "V0:x V1:s2 V2:s1"},
    {4, 0, 0, "C0 C1 C2 C3", ""},
    {4, 1, 3, "C0 V0 V2 C3 / V0 C1 V1 V2 / V1 C2 C3 V2", "V0:x"},
    {4, 2, 2, "C0 V0 C2 C3 / V0 V1 C1 C2", "V1:x C1:y"},
    {4, 3, 4, "C0 V0 V3 C3 / V0 V1 V2 V3 / V1 C1 C2 V2 / C2 C3 V3 V2", "V0:x V1:s1"},
    {4, 4, 7, "C0 V0 V6 C3 / V0 V1 V5 V6 / V1 V2 V4 V5 / V2 C1 V3 V4 / V3 C2 V5 V4 / C2 C3 V6 V5",
     "V0:x V2:y V1:s1"},
    {5, 0, 1, "V0 C3 C4 C0 / V0 C1 C2 C3", ""},
    {5, 1, 1, "C0 V0 C1 C2 / C0 C2 C3 C4", "V0:x C1:s4"},
    {5, 2, 5, "C0 V0 V3 V4 / C1 V4 V3 V2 / V0 V1 V2 V3 / V4 C3 C4 C0 / V4 C1 C2 C3", "V0:x C0:s0 V1:s1 V2:s4"},
    {5, 3, 9,
     "C0 V0 V5 C4 / V0 V1 V6 V5 / V1 V2 V7 V6 / V2 V3 V8 V7 / V3 C1 V4 V8 / V4 C2 V7 V8 / C2 C3 V6 V7 / "
     "C3 C4 V5 V6",
     "V0:x V3:y V2:s1 V1:s4"},
    {5, 4, 8, "C0 V0 V7 V6 / V0 V1 C1 V2 / V2 V3 V7 V0 / V3 C2 V4 V7 / V4 V5 V6 V7 / V5 C3 C4 V6",
     "V1:x V3:s0 V0:s1"},
    {6, 0, 0, "C0 C1 C2 C5 / C2 C3 C4 C5", "C1:x"},
    {6, 1, 4, "C0 V0 V2 V3 / C1 V1 V2 V0 / V1 C2 V3 V2 / C2 C3 C4 V3 / C4 C5 C0 V3", "V0:x C1:y V1:z C3:w"},
    {6, 2, 6, "C0 V0 V2 V4 / V0 V1 V3 V2 / V1 C1 V5 V3 / C1 C2 C3 V5 / C3 C4 V4 V5 / C4 C5 C0 V4 / V2 V3 V5 V4",
     "V0:x V1:y C0:s0 C3:s3"},
    {6, 3, 9,
     "C0 V0 V6 C5 / V0 V1 V5 V6 / V1 V2 V4 V5 / V2 C1 V3 V4 / V3 C2 V5 V4 / C2 C3 V8 V5 / C3 C4 V7 V8 / "
     "C4 C5 V6 V7 / V5 V8 V7 V6",
     "V0:x V2:y V1:z C3:s3"},
};

// Returns null for a pair that is not in the table. buildTopology tests this before the patch is
// cleared, so an unknown pattern leaves the patch as it was.
const Layout* findLayout(int n, int k)
{
    for (const Layout& l : layouts)
        if (l.n == n && l.k == k)
            return &l;
    return nullptr;
}

// Vertex of a layout token: Ck is vertex k, Vj is vertex n + j.
int tokenVertex(const std::string& token, int n)
{
    const int number = std::stoi(token.substr(1));
    return token[0] == 'C' ? number : n + number;
}

// Turns a batch parameter into a repeat count; s2 reads sideParams[2]. A side index past the end
// gives -1 and an unknown letter gives 0, and buildBaseLayout skips the batch in both cases.
int batchCount(const std::string& param, const LcPatchPattern& p)
{
    auto side = [&](size_t i) { return i < p.sideParams.size() ? p.sideParams[i] : -1; };
    switch (param[0])
    {
    case 'x': return p.paramX;
    case 'y': return p.paramY;
    case 'z': return p.paramZ;
    case 'w': return p.paramW;
    case 's': return side(size_t(std::stoi(param.substr(1))));
    default: return 0;
    }
}

// Returns the halfedge that leaves v along the boundary loop. For an inner vertex it falls back to
// the stored outgoing halfedge, so a caller that depends on the boundary has to test the result.
HalfedgeHandle boundaryOutgoing(const PatchMesh& mesh, VertexHandle v)
{
    for (auto h : mesh.voh_range(v))
        if (mesh.is_boundary(h))
            return h;
    return mesh.halfedge_handle(v);
}

// Returns the first vertex tagged 0, or an invalid handle. Padding and the variant both move the
// tag, so the vertex has to be looked up again after those stages.
VertexHandle firstCorner0(const PatchMesh& mesh)
{
    for (auto v : mesh.vertices())
        if (mesh.data(v).cornerTag == 0)
            return v;
    return VertexHandle();
}

// Builds the unpadded patch: corners, V vertices, quads, then edge loops. The corners must be
// added first because tokenVertex computes indices from that order.
void buildBaseLayout(const Layout& layout, const LcPatchPattern& pattern, Patch& patch)
{
    patch.clear();
    const int n = layout.n;
    std::vector<VertexHandle> vertices;
    for (int c = 0; c < n; ++c)
    {
        // Placeholder points on a circle keep the split midpoints distinct.
        const double a = 2.0 * M_PI * c / n;
        const VertexHandle v = patch.add_vertex(PatchMesh::Point(std::cos(a), std::sin(a), 0.0));
        patch.data(v).cornerTag = c;
        patch.data(v).vertexNumber = c;
        vertices.push_back(v);
    }
    for (int j = 0; j < layout.others; ++j)
    {
        const VertexHandle v = patch.add_vertex(PatchMesh::Point(0.1 * j, 0.05 * j, 0.0));
        // V numbers start at 6 whatever n is, which keeps them clear of the corner numbers 0 to 5.
        // With n = 3, V0 has vertex index 3 but vertexNumber 6.
        patch.data(v).vertexNumber = 6 + j;
        vertices.push_back(v);
    }
    std::string quads = layout.quads;
    std::replace(quads.begin(), quads.end(), '/', '\n');
    std::istringstream quadLines(quads);
    std::string line;
    while (std::getline(quadLines, line))
    {
        std::istringstream tokens(line);
        std::string token;
        std::vector<VertexHandle> face;
        while (tokens >> token)
            face.push_back(vertices[size_t(tokenVertex(token, n))]);
        patch.add_face(face);
    }
    std::istringstream batches(layout.batches);
    std::string batch;
    while (batches >> batch)
    {
        // With n = 3, the batch V1:s2 starts at vertex index 4 and is repeated sideParams[2]
        // times.
        const size_t colon = batch.find(':');
        const VertexHandle from = vertices[size_t(tokenVertex(batch.substr(0, colon), n))];
        const int count = batchCount(batch.substr(colon + 1), pattern);
        if (count <= 0)
            continue;
        // Looked up again for each batch, since an earlier batch may have split the edges at this
        // vertex. The handle then serves for the repeats, because split_edge keeps the old edge as
        // one half and adds a new edge for the other.
        const HalfedgeHandle h = boundaryOutgoing(patch, from);
        for (int i = 0; i < count; ++i)
            insertEdgeLoop(patch, h);
    }
}

// Vertex lists of all faces, each from the target of its reference halfedge.
std::vector<std::vector<VertexHandle>> faceLists(const PatchMesh& mesh)
{
    std::vector<std::vector<VertexHandle>> lists;
    lists.reserve(mesh.n_faces());
    for (auto f : mesh.faces())
    {
        std::vector<VertexHandle> list;
        const HalfedgeHandle first = mesh.halfedge_handle(f);
        HalfedgeHandle h = first;
        // Bounds the walk by the number of halfedges, so a broken next chain cannot loop forever.
        size_t guard = 0;
        do
        {
            list.push_back(mesh.to_vertex_handle(h));
            h = mesh.next_halfedge_handle(h);
        } while (h != first && ++guard < mesh.n_halfedges());
        lists.push_back(std::move(list));
    }
    return lists;
}

} // namespace

// Cuts a strip of quads lengthwise: from the edge of h it crosses quad after quad through opposite
// edges, splits the crossed edges and joins neighbouring midpoints. On a single quad this splits
// two opposite edges and leaves two quads. The strip must consist of quads, since two next steps
// are taken to reach the opposite edge.
void insertEdgeLoop(Patch& patch, HalfedgeHandle h)
{
    if (!h.is_valid() || size_t(h.idx()) >= patch.n_halfedges())
        return;
    const size_t limit = patch.n_halfedges() + 1;

    // Find the start of the strip: walk back across the quads until the
    // next face would lie outside, or the strip closes into a ring.
    HalfedgeHandle start = h;
    HalfedgeHandle cur = h;
    for (size_t step = 0; step < limit; ++step)
    {
        // If h is itself a boundary halfedge, its opposite lies in a quad, so this walk runs back
        // through the whole strip and the forward walk ends at h.
        const HalfedgeHandle o = patch.opposite_halfedge_handle(cur);
        if (patch.is_boundary(o))
        {
            start = cur;
            break;
        }
        const HalfedgeHandle back = patch.next_halfedge_handle(patch.next_halfedge_handle(o));
        if (back == h)
        {
            start = h;
            break;
        }
        cur = back;
        start = cur;
    }

    // The crossed halfedges, taken before any split.
    std::vector<HalfedgeHandle> crossed;
    HalfedgeHandle f = start;
    for (size_t step = 0; step < limit; ++step)
    {
        crossed.push_back(f);
        if (patch.is_boundary(f))
            break;
        const HalfedgeHandle ahead = patch.next_halfedge_handle(patch.next_halfedge_handle(f));
        f = patch.opposite_halfedge_handle(ahead);
        if (f == start)
            break;
    }
    // An open strip of m quads crosses m + 1 edges and ends on a boundary halfedge. A ring crosses
    // m edges, and its last quad leads back to start, so the last new vertex must be joined to the
    // first.
    const bool ring = !patch.is_boundary(crossed.back()) &&
                      patch.opposite_halfedge_handle(patch.next_halfedge_handle(
                          patch.next_halfedge_handle(crossed.back()))) == start;

    // Entry i is the quad between crossed edge i and the next one. It is read before the
    // insertions, which give part of a quad a new face. A boundary halfedge gets an invalid
    // handle, which the connecting loop skips.
    std::vector<FaceHandle> faces;
    for (HalfedgeHandle c : crossed)
        faces.push_back(patch.is_boundary(c) ? FaceHandle() : patch.face_handle(c));

    std::vector<VertexHandle> added;
    for (HalfedgeHandle c : crossed)
    {
        const auto p = 0.5 * (patch.point(patch.from_vertex_handle(c)) + patch.point(patch.to_vertex_handle(c)));
        const VertexHandle v = patch.add_vertex(p);
        patch.split_edge(patch.edge_handle(c), v);
        added.push_back(v);
    }

    // Connect the two new vertices of every crossed quad.
    for (size_t i = 0; i < crossed.size(); ++i)
    {
        const FaceHandle face = faces[i];
        if (!face.is_valid())
            continue;
        const VertexHandle a = added[i];
        const VertexHandle b = i + 1 < added.size() ? added[i + 1] : (ring ? added[0] : VertexHandle());
        if (!b.is_valid())
            continue;
        // After the splits the face has six corners, with a and b opposite each other. into ends
        // at a and outOf starts at b, so the new edge from a to b leaves two faces of four
        // corners.
        HalfedgeHandle into, outOf;
        for (auto fh : patch.fh_range(face))
        {
            if (patch.to_vertex_handle(fh) == a)
                into = fh;
            if (patch.from_vertex_handle(fh) == b)
                outOf = fh;
        }
        if (into.is_valid() && outOf.is_valid())
            patch.insert_edge(into, outOf);
    }
}

// Adds padding[k] rows of quads outside side k. Sides are taken from n - 1 down to 0 because that
// is how the boundary halfedges run from corner 0. A row also adds an edge to the neighbouring
// side at both of its ends, so a later side is padded across the strip ends of earlier ones.
void addPatchPadding(Patch& patch, const LcPatchPattern& pattern)
{
    const int n = pattern.numSides;
    const VertexHandle c0 = firstCorner0(patch);
    if (!c0.is_valid() || n < 2)
        return;
    HalfedgeHandle h = boundaryOutgoing(patch, c0);
    for (int k = n - 1; k >= 0; --k)
    {
        // A side ends at the next tagged vertex, so the tags must be up to date before the next
        // side is taken. Without such a vertex the capped walk returns an invalid handle.
        auto lastOfSide = [&](HalfedgeHandle from) {
            HalfedgeHandle f = from;
            for (size_t step = 0; step < patch.n_halfedges(); ++step)
            {
                if (patch.data(patch.to_vertex_handle(f)).cornerTag != -1)
                    return f;
                f = patch.next_halfedge_handle(f);
            }
            return HalfedgeHandle();
        };
        HalfedgeHandle f = lastOfSide(h);
        if (!f.is_valid())
            return;
        const int rows = size_t(k) < pattern.padding.size() ? pattern.padding[size_t(k)] : -1;
        for (int row = 0; row < rows; ++row)
        {
            if (!patch.is_boundary(h) || !patch.is_boundary(f))
                break;
            std::vector<HalfedgeHandle> side;
            for (HalfedgeHandle s = h;; s = patch.next_halfedge_handle(s))
            {
                side.push_back(s);
                if (s == f || side.size() > patch.n_halfedges())
                    break;
            }
            // The old corners lose their tags before the new ones are set. A tag left on the end
            // corner would stop lastOfSide too early on the next side, which now passes through
            // that vertex.
            patch.data(patch.from_vertex_handle(h)).cornerTag = -1;
            patch.data(patch.to_vertex_handle(f)).cornerTag = -1;

            VertexHandle aOut = patch.add_vertex(PatchMesh::Point(patch.point(patch.from_vertex_handle(h))));  // a copy: adding may move the points
            std::vector<VertexHandle> outer{aOut};
            for (HalfedgeHandle s : side)
            {
                const VertexHandle a = patch.from_vertex_handle(s);
                const VertexHandle b = patch.to_vertex_handle(s);
                const VertexHandle bOut = patch.add_vertex(PatchMesh::Point(patch.point(b)));  // a copy: adding may move the points
                // a to b is a boundary halfedge, so this corner order fills its open side.
                // Consecutive quads share the edge between b and bOut.
                patch.add_face(a, b, bOut, aOut);
                outer.push_back(bOut);
                aOut = bOut;
            }
            // The new faces use the outer edges from bOut to aOut, so the reverse lookups give the
            // new boundary halfedges, on which the next row is built. For a side of one edge, h
            // and f are the same halfedge.
            h = patch.find_halfedge(outer[0], outer[1]);
            f = patch.find_halfedge(outer[outer.size() - 2], outer.back());
            patch.data(patch.from_vertex_handle(h)).cornerTag = (k + 1) % n;
            patch.data(patch.to_vertex_handle(f)).cornerTag = k;
        }
        // f ends at corner k, so the boundary halfedge after it opens side k - 1.
        h = patch.next_halfedge_handle(f);
    }
}

// Turns the faces over but keeps vertex indices and vertex data, because the vertices are added
// again in the same order. Halfedge data is not carried over and starts from its defaults.
void rebuildMirroredPatch(Patch& patch)
{
    const PatchMesh copy = patch;
    const auto faces = faceLists(copy);
    patch.clear();
    for (auto v : copy.vertices())
    {
        const VertexHandle nv = patch.add_vertex(copy.point(v));
        patch.data(nv) = copy.data(v);
    }
    for (auto list : faces)
    {
        std::reverse(list.begin(), list.end());
        patch.add_face(list);
    }
}

// Loops and padding are counted in the numbering of the base layout, so the variant may be applied
// to the tags only after both. Variants below n rotate; those from n upward also mirror.
bool LcPatchPattern::buildTopology(Patch& patch) const
{
    const Layout* layout = findLayout(numSides, patternId);
    if (!layout)
        return false;
    const int n = numSides;
    buildBaseLayout(*layout, *this, patch);
    addPatchPadding(patch, *this);
    const int v = variant;
    for (auto vh : patch.vertices())
    {
        int& t = patch.data(vh).cornerTag;
        if (t == -1)
            continue;
        // With n = 4, variant 1 turns the tags 0 1 2 3 into 1 2 3 0, and variant 5 turns them into
        // 3 2 1 0.
        if (v < n)
            t = (t + v) % n;
        else
            t = ((n - ((v - n + t) % n) - 1) + 1) % n;
    }
    // Mirrored tags run against the face order. Turning the faces over restores the direction in
    // which placement walks the boundary.
    if (v >= n)
        rebuildMirroredPatch(patch);
    return true;
}

// Needs final corner tags. A missing corner 0 or a wrong boundary length fails before vertex data
// is written; a failed solve leaves the boundary data changed but the output arrays untouched.
bool placePatchInteriorVertices(Patch& patch, const std::vector<LcPatchSide>& sides, const LcPatchPattern& pattern)
{
    const VertexHandle c0 = firstCorner0(patch);
    if (!c0.is_valid())
        return false;
    HalfedgeHandle h = boundaryOutgoing(patch, c0);
    if (!patch.is_boundary(h))
        return false;

    // The boundary loop must be exactly as long as the polygon's boundary.
    size_t boundaryLength = 0;
    for (HalfedgeHandle s = h;;)
    {
        ++boundaryLength;
        s = patch.next_halfedge_handle(s);
        if (s == h || boundaryLength > patch.n_halfedges())
            break;
    }
    // A side of p points has p - 1 edges, since its last point belongs to the next side: four
    // sides of 3 points need 8 boundary edges.
    size_t polygonLength = 0;
    for (const LcPatchSide& side : sides)
        polygonLength += side.points.empty() ? 0 : side.points.size() - 1;
    if (boundaryLength != polygonLength)
        return false;

    for (size_t j = 0; j < sides.size(); ++j)
    {
        const LcPatchSide& side = sides[j];
        if (side.points.size() <= 1)
            continue;
        // The last point is left to the next side, which writes it as its point 0. A corner
        // therefore carries the sideIndex and sideIsGeometry of the side that starts there.
        for (size_t l = 0; l + 1 < side.points.size(); ++l)
        {
            auto& d = patch.data(patch.from_vertex_handle(h));
            const Point3& p = side.points[l];
            d.position = OpenMesh::Vec3d(p.x, p.y, p.z);
            d.sidePosition = int32_t(l);
            d.fixedFlag = true;
            d.boundaryFlag = true;
            d.sideIsGeometry = side.sideIsGeometry != 0;
            d.sideIndex = int32_t(j);
            // Boundary halfedges run from corner j + 1 to corner j, so stepping backwards follows
            // the order of the side points.
            h = patch.prev_halfedge_handle(h);
        }
    }
    (void)pattern;

    // The topology was just built: never reuse a factorisation of an
    // earlier mesh that happens to have as many vertices.
    if (!patch.factorize() || !patch.solve())
        return false;

    // Vertices are appended in handle order, so the idx values stored in the quads index
    // outputVertices directly. The normals and meshVertexIndex keep their defaults here.
    patch.outputVertices.clear();
    patch.outputQuads.clear();
    patch.outputVertices.reserve(patch.n_vertices());
    for (auto v : patch.vertices())
    {
        const auto& d = patch.data(v);
        LcPatchVertex out;
        out.position = Point3(float(d.position[0]), float(d.position[1]), float(d.position[2]));
        out.sideIndex = d.sideIndex;
        out.sidePosition = d.sidePosition;
        out.fixedFlag = d.fixedFlag;
        out.boundaryFlag = d.boundaryFlag;
        out.sideIsGeometry = d.sideIsGeometry;
        patch.outputVertices.push_back(out);
    }
    for (const auto& list : faceLists(patch))
    {
        LcPatchQuad quad;
        for (size_t i = 0; i < list.size() && i < 4; ++i)
            quad.vertices[i] = list[i].idx();
        patch.outputQuads.push_back(quad);
    }
    return true;
}

// With solvePattern set, pattern is overwritten even when the result is not valid. Otherwise the
// caller's block is checked against the sides and left unchanged.
bool generatePatchFromPattern(Patch& patch, const std::vector<LcPatchSide>& sides, LcPatchPattern& pattern,
                              bool solvePattern)
{
    const int n = int(sides.size());
    if (n < 2 || n > 6)
        return false;
    std::vector<int32_t> lengths;
    long long sum = 0;
    for (const LcPatchSide& side : sides)
    {
        // Must come before the subtraction, because size() - 1 would wrap around for an empty
        // side. A single point passes as a side of length 0.
        if (side.points.empty())
            return false;
        lengths.push_back(int32_t(side.points.size() - 1));
        sum += lengths.back();
    }
    // Quads have four edges and inner edges belong to two quads, so a quad mesh has an even number
    // of boundary edges. Sides of 3, 2 and 2 edges, 7 in all, cannot be filled.
    if (sum % 2 != 0 || (n == 2 && sum == 2))
        return false;

    if (solvePattern)
    {
        pattern = solvePatchPattern(lengths);
        if (!pattern.isValid)
            return false;
    }
    else
    {
        // A block that does not describe these sides would build a patch
        // whose boundary does not match them.
        if (!pattern.isValid || pattern.numSides != n || pattern.sideLengths != lengths || pattern.variant < 0 ||
            pattern.variant >= 2 * n || pattern.patternId < 0 || pattern.patternId >= patchpattern::patternCount(n))
            return false;
        // Recomputes side i as c[i] plus row i of A times the variables and compares it with the
        // lengths rearranged for the variant. The range check on patternId has to come first,
        // since patternId selects the equations.
        const auto& eq = patchpattern::sideEquations(n, pattern.patternId);
        const auto t = patchpattern::variablesOf(pattern);
        const auto r = patchpattern::rotatedCounts(lengths, pattern.variant);
        for (int i = 0; i < n; ++i)
        {
            long long side = eq.c[size_t(i)];
            for (size_t j = 0; j < t.size(); ++j)
                side += (long long)eq.A[size_t(i)][j] * t[j];
            if (side != r[size_t(i)])
                return false;
        }
    }
    patch.numSides = n;
    if (!pattern.buildTopology(patch))
        return false;
    return placePatchInteriorVertices(patch, sides, pattern);
}
