/*
 * Rebuilds a mesh's adjacency from its edge ends and face corners alone, then compares the stored
 * lists, side slots and border flags with it. The edge pass comes first because the face pass
 * looks up sides in its pair map and the vertex border pass walks its edge lists. Entries with bad
 * indices are reported and kept out of the lookups they would break, so checking goes on after
 * damage. The mesh is only read, and the collected messages end up in a GoogleTest result.
 */
#pragma once

// Checks every structural invariant of an LcMesh and names what is broken:
//  - counters equal the array sizes;
//  - edges: ends in range, no self edge, at most one edge per vertex pair;
//  - vertex edge lists: exactly the edges ending there, increasing, no repeats;
//  - vertex face lists: exactly the faces using the vertex as a corner;
//  - faces: 3 or 4 distinct valid corners; side slot i holds the edge joining
//    corners i and i+1 (-1 when none); texture indices in range or -1;
//  - edge face lists: exactly the faces having the edge as a side;
//  - border flags: edge (fewer than two faces); vertex with edges (an edge
//    with fewer than two faces). An isolated vertex may carry either flag.
// Header-only so that it compiles with the include paths of the test program.
//
// Usage: EXPECT_TRUE(meshInvariantsHold(mesh));

#include "objects/mesh/LcMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Returns one message per problem, in the order found, and an empty list for a sound mesh.
// Checking continues after maxProblems messages, but further ones are dropped; the limit must be
// at least 1, since with 0 the list is empty whatever is found.
inline std::vector<std::string> meshInvariantProblems(const LcMesh& mesh, size_t maxProblems = 20)
{
    std::vector<std::string> problems;
    auto report = [&](const std::string& text) {
        if (problems.size() < maxProblems)
            problems.push_back(text);
    };
    // Streams its arguments one after another, so str("edge ", 3) gives "edge 3".
    auto str = [](auto... parts) {
        std::ostringstream out;
        (out << ... << parts);
        return out.str();
    };

    // The array sizes, not the stored counters, bound the loops and range checks below, so a wrong
    // counter is reported without leading to a read past an array.
    const int nv = int(mesh.vertices.size());
    const int ne = int(mesh.edges.size());
    const int nf = int(mesh.faces.size());
    const int nt = int(mesh.texCoords.size());
    if (int(mesh.vertexCount) != nv)
        report(str("vertexCount ", mesh.vertexCount, " != ", nv));
    if (int(mesh.edgeCount) != ne)
        report(str("edgeCount ", mesh.edgeCount, " != ", ne));
    if (int(mesh.faceCount) != nf)
        report(str("faceCount ", mesh.faceCount, " != ", nf));
    if (int(mesh.texCoordCount) != nt)
        report(str("texCoordCount ", mesh.texCoordCount, " != ", nt));

    // Edges
    std::map<std::pair<int, int>, int> pairs;
    // Edges are added by increasing index, so these lists come out sorted and a plain vector
    // comparison also catches wrong order and repeats.
    std::vector<std::vector<int32_t>> expectedVertexEdges(static_cast<size_t>(nv));
    // One bad end clears this for the whole mesh, and both checks that rely on complete vertex
    // edge lists are then skipped.
    bool edgesValid = true;
    for (int e = 0; e < ne; ++e) {
        const LcMesh::Edge& edge = mesh.edges[e];
        if (edge.vertex0 < 0 || edge.vertex0 >= nv || edge.vertex1 < 0 || edge.vertex1 >= nv) {
            report(str("edge ", e, " has an end out of range (", edge.vertex0, ", ", edge.vertex1,
                       ")"));
            edgesValid = false;
            continue;
        }
        if (edge.vertex0 == edge.vertex1)
            report(str("edge ", e, " joins vertex ", edge.vertex0, " to itself"));
        // Orders the ends so that direction does not matter: edges (7, 3) and (3, 7) share the key
        // (3, 7).
        const auto key = std::minmax(edge.vertex0, edge.vertex1);
        auto found = pairs.find(key);
        // The first edge of a pair stays in the map, so face sides are later expected to name the
        // one with the lowest index.
        if (found != pairs.end())
            report(str("edges ", found->second, " and ", e, " join the same pair (", key.first,
                       ", ", key.second, ")"));
        else
            pairs.emplace(key, e);
        expectedVertexEdges[size_t(edge.vertex0)].push_back(e);
        // An edge from a vertex to itself is expected once in that vertex's list, not twice.
        if (edge.vertex1 != edge.vertex0)
            expectedVertexEdges[size_t(edge.vertex1)].push_back(e);
    }
    if (edgesValid) {
        for (int v = 0; v < nv; ++v) {
            if (mesh.vertices[v].edges != expectedVertexEdges[size_t(v)]) {
                std::ostringstream out;
                out << "vertex " << v << " edge list {";
                for (int32_t e : mesh.vertices[v].edges)
                    out << ' ' << e;
                out << " } should be {";
                for (int32_t e : expectedVertexEdges[size_t(v)])
                    out << ' ' << e;
                out << " }";
                report(out.str());
            }
        }
    }

    // Faces
    std::vector<std::set<int32_t>> expectedVertexFaces(static_cast<size_t>(nv));
    // Sets, because the order of a stored face list is free; repeats are looked for separately.
    std::vector<std::set<int32_t>> expectedEdgeFaces(static_cast<size_t>(ne));
    for (int f = 0; f < nf; ++f) {
        const LcMesh::Face& face = mesh.faces[f];
        // A face skipped here enters no expected set, so vertices and edges that list it are
        // reported as well.
        if (face.count != 3 && face.count != 4) {
            report(str("face ", f, " has ", face.count, " corners"));
            continue;
        }
        bool cornersValid = true;
        for (int k = 0; k < face.count; ++k) {
            const int v = face.vertices[k];
            if (v < 0 || v >= nv) {
                report(str("face ", f, " corner ", k, " out of range: ", v));
                cornersValid = false;
                // Goes on to the other corners, so the valid ones still expect this face in their
                // lists.
                continue;
            }
            for (int j = 0; j < k; ++j) {
                if (face.vertices[j] == v)
                    report(str("face ", f, " repeats vertex ", v));
            }
            expectedVertexFaces[size_t(v)].insert(f);
        }
        for (int k = 0; k < face.count; ++k) {
            const int t = face.texCoords[k];
            if (t != -1 && (t < 0 || t >= nt))
                report(str("face ", f, " texture index ", t, " out of range"));
        }
        // A side needs two valid ends, so the side checks are dropped for the whole face.
        if (!cornersValid)
            continue;
        for (int s = 0; s < face.count; ++s) {
            const int a = face.vertices[s];
            // The remainder closes the loop: in a quad, side 3 joins corners 3 and 0.
            const int b = face.vertices[(s + 1) % face.count];
            auto found = pairs.find(std::minmax(a, b));
            // A side without an edge in the mesh is allowed, provided its slot says -1.
            const int expected = found == pairs.end() ? -1 : found->second;
            if (face.edges[s] != expected)
                report(str("face ", f, " side slot ", s, " holds ", face.edges[s],
                           ", the edge joining its corners is ", expected));
            // Uses the edge found by its corners, not the one in the slot, so a wrong slot does
            // not also upset the edge face lists.
            if (expected >= 0)
                expectedEdgeFaces[size_t(expected)].insert(f);
        }
    }
    for (int v = 0; v < nv; ++v) {
        const std::vector<int32_t>& list = mesh.vertices[v].faces;
        const std::set<int32_t> unique(list.begin(), list.end());
        // A set drops duplicates, so {4, 4, 9} shrinks to two entries and the sizes differ.
        if (unique.size() != list.size())
            report(str("vertex ", v, " face list has repeats"));
        if (unique != expectedVertexFaces[size_t(v)])
            report(str("vertex ", v, " face list differs from the faces using it"));
    }
    for (int e = 0; e < ne; ++e) {
        const std::vector<int32_t>& list = mesh.edges[e].faces;
        const std::set<int32_t> unique(list.begin(), list.end());
        if (unique.size() != list.size())
            report(str("edge ", e, " face list has repeats"));
        if (unique != expectedEdgeFaces[size_t(e)])
            report(str("edge ", e, " face list differs from the faces having it as a side"));
        // Judged by the stored list, even if that list was just reported as wrong. An edge without
        // faces counts as border, one with three does not.
        if (mesh.edges[e].border != (list.size() < 2))
            report(str("edge ", e, " border flag ", mesh.edges[e].border, " with ", list.size(),
                       " faces"));
    }

    // Vertex border flags
    if (edgesValid) {
        for (int v = 0; v < nv; ++v) {
            const std::vector<int32_t>& around = expectedVertexEdges[size_t(v)];
            if (around.empty())
                continue;
            bool border = false;
            // One edge with fewer than two faces is enough: face counts 2, 2, 1 make the vertex a
            // border vertex, 2, 2, 3 do not.
            for (int32_t e : around)
                border = border || mesh.edges[e].faces.size() < 2;
            if (mesh.vertices[v].border != border)
                report(str("vertex ", v, " border flag ", mesh.vertices[v].border, ", rule gives ",
                           border));
        }
    }
    return problems;
}

// Returns an assertion result instead of a bool so that a failed EXPECT_TRUE prints each collected
// problem on its own line, up to the default limit of 20.
inline ::testing::AssertionResult meshInvariantsHold(const LcMesh& mesh)
{
    const std::vector<std::string> problems = meshInvariantProblems(mesh);
    if (problems.empty())
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (const std::string& p : problems)
        result << "\n  " << p;
    return result;
}
