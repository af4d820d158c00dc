/*
 * Each element kind has a predicate that joins its member comparisons, and firstDifference runs
 * one over two arrays. meshArraysDiffer and elementsDiffer chain such runs, with an empty string
 * as the signal to go on to the next kind. elementsBesideTheView and backupElements produce
 * LcMeshElements copies, a form that elementsDiffer takes on either side. renderDataDiffers works
 * apart from the predicates, on the flat render arrays and buckets of two meshes.
 */
#pragma once

// Field-by-field comparison of mesh element arrays, inner lists included,
// for the undo and fill tests. Returns an empty string when equal, else the
// first difference.

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshElements.h"
#include "objects/mesh/LcMeshGeometrySnapshot.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// The raw arrays are compared byte for byte, so floating-point 0.0 and -0.0 in them count as
// different. The faces and edges lists must match in order as well as content.
inline bool sameVertex(const LcMesh::Vertex& a, const LcMesh::Vertex& b)
{
    return a.position == b.position && a.normal == b.normal && a.selected == b.selected
           && a.needsFaceSearch == b.needsFaceSearch
           && std::memcmp(a.windowPosition, b.windowPosition, sizeof a.windowPosition) == 0
           && a.mark == b.mark && a.border == b.border && a.faces == b.faces
           && a.edges == b.edges && std::memcmp(a.toolData, b.toolData, sizeof a.toolData) == 0
           && a.storedSelection == b.storedSelection;
}

inline bool sameEdge(const LcMesh::Edge& a, const LcMesh::Edge& b)
{
    return a.vertex0 == b.vertex0 && a.vertex1 == b.vertex1 && a.selected == b.selected
           && a.mark == b.mark && a.border == b.border
           && std::memcmp(a.toolData, b.toolData, sizeof a.toolData) == 0 && a.faces == b.faces
           && a.storedSelection == b.storedSelection;
}

inline bool sameFace(const LcMesh::Face& a, const LcMesh::Face& b)
{
    // The memcmp calls span the whole arrays whatever count is, so two faces that differ only in a
    // slot past count are still reported as different.
    return a.count == b.count && a.mark == b.mark
           && std::memcmp(a.vertices, b.vertices, sizeof a.vertices) == 0
           && std::memcmp(a.texCoords, b.texCoords, sizeof a.texCoords) == 0
           && std::memcmp(a.edges, b.edges, sizeof a.edges) == 0 && a.normal == b.normal
           && a.center == b.center && a.selected == b.selected
           && std::memcmp(a.windowCenter, b.windowCenter, sizeof a.windowCenter) == 0
           && std::memcmp(a.toolData, b.toolData, sizeof a.toolData) == 0
           && a.storedSelection == b.storedSelection;
}

inline bool sameTexCoord(const LcMesh::TexCoord& a, const LcMesh::TexCoord& b)
{
    // u and v are compared exactly, with no tolerance: a rounding difference in the last bit is a
    // difference.
    return a.u == b.u && a.v == b.v && a.selected == b.selected && a.mark == b.mark
           && std::memcmp(a.toolData, b.toolData, sizeof a.toolData) == 0
           && a.storedSelection == b.storedSelection;
}

// Works for any element type, given a predicate for it; what only labels the message. Arrays of 4
// and 5 edges give "edge count 4 != 5".
template <typename T, typename Same>
std::string firstDifference(const char* what, const std::vector<T>& a, const std::vector<T>& b,
                            Same same)
{
    std::ostringstream out;
    // Must come before the loop, which indexes b by the size of a.
    if (a.size() != b.size()) {
        out << what << " count " << a.size() << " != " << b.size();
        return out.str();
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            // The index counts from 0, so a mismatch in the third vertex alone reads "vertex 2
            // differs".
            out << what << " " << i << " differs";
            return out.str();
        }
    }
    return std::string();
}

// The difference between the mesh's arrays and the given ones.
inline std::string meshArraysDiffer(const LcMesh& mesh, const std::vector<LcMesh::Vertex>& v,
                                    const std::vector<LcMesh::Edge>& e,
                                    const std::vector<LcMesh::Face>& f,
                                    const std::vector<LcMesh::TexCoord>& t)
{
    std::string d = firstDifference("vertex", mesh.vertices, v, sameVertex);
    // Later kinds are compared only while d is empty, so the first mismatch is kept and not
    // overwritten.
    if (d.empty())
        d = firstDifference("edge", mesh.edges, e, sameEdge);
    if (d.empty())
        d = firstDifference("face", mesh.faces, f, sameFace);
    if (d.empty())
        d = firstDifference("texcoord", mesh.texCoords, t, sameTexCoord);
    return d;
}

// The mesh's arrays with the window positions cleared: what a step must
// restore, since any frame rewrites those outside the steps.
inline LcMeshElements elementsBesideTheView(const LcMesh& mesh)
{
    // The braces fill the members in declaration order and copy the arrays, so the clearing below
    // leaves the mesh untouched.
    LcMeshElements e{mesh.vertices, mesh.edges, mesh.faces, mesh.texCoords};
    // sameVertex and sameFace include the window values, so without this a mere view change would
    // show up as a difference.
    for (LcMesh::Vertex& v : e.vertices)
        std::fill(std::begin(v.windowPosition), std::end(v.windowPosition), 0.0f);
    for (LcMesh::Face& f : e.faces)
        std::fill(std::begin(f.windowCenter), std::end(f.windowCenter), 0.0f);
    return e;
}

// The first difference between two such sets of vertices, edges and faces.
inline std::string elementsDiffer(const LcMeshElements& a, const LcMeshElements& b)
{
    // Texture coordinates are not part of this comparison; meshArraysDiffer covers them.
    std::string d = firstDifference("vertex", a.vertices, b.vertices, sameVertex);
    if (d.empty())
        d = firstDifference("edge", a.edges, b.edges, sameEdge);
    if (d.empty())
        d = firstDifference("face", a.faces, b.faces, sameFace);
    return d;
}

// The arrays of the mesh's last backup (empty without one).
inline LcMeshElements backupElements(const LcMesh& mesh)
{
    LcMeshElements e;
    // With no backup, comparing the result against a mesh that has vertices yields a vertex count
    // difference.
    if (mesh.geometryBackup)
        mesh.geometryBackup->restore(e.vertices, e.edges, e.faces, e.texCoords);
    return e;
}

// The render data two meshes of equal vertex counts were given: positions,
// normals, the draw buckets and the element counts; empty when equal, else what differs.
inline std::string renderDataDiffers(const LcMesh& a, const LcMesh& b)
{
    // Three values per vertex: 2 vertices make 6 values to compare. Render arrays may be longer,
    // and what lies past nv is ignored.
    const size_t nv = 3 * a.vertices.size();
    if (a.vertices.size() != b.vertices.size() || a.renderPositions.size() < nv || b.renderPositions.size() < nv)
        return "render arrays sized differently";
    if (!std::equal(a.renderPositions.begin(), a.renderPositions.begin() + long(nv), b.renderPositions.begin()))
        return "render positions";
    if (!std::equal(a.renderNormals.begin(), a.renderNormals.begin() + long(nv), b.renderNormals.begin()))
        return "render normals";
    for (int k = 0; k < 4; ++k) {
        // Sizes are settled first because a's size then bounds the ranges read from both meshes.
        if (a.vertexBucketSizes[k] != b.vertexBucketSizes[k] || a.edgeBucketSizes[k] != b.edgeBucketSizes[k])
            return "bucket sizes " + std::to_string(k);
        // Only the first vertexBucketSizes[k] entries count, and they are compared by position, so
        // the same entries in another order differ.
        if (!std::equal(a.vertexBuckets[k].begin(), a.vertexBuckets[k].begin() + a.vertexBucketSizes[k],
                        b.vertexBuckets[k].begin()))
            return "vertex bucket " + std::to_string(k);
        // Edge buckets hold two entries per edge, so a size of 3 compares 6 entries.
        if (!std::equal(a.edgeBuckets[k].begin(), a.edgeBuckets[k].begin() + 2 * long(a.edgeBucketSizes[k]),
                        b.edgeBuckets[k].begin()))
            return "edge bucket " + std::to_string(k);
    }
    if (a.vertexCount != b.vertexCount || a.edgeCount != b.edgeCount || a.faceCount != b.faceCount)
        return "counts";
    return "";
}
