#include "objects/mesh/LcMeshGeometrySnapshot.h"

#include "objects/mesh/LcMeshParallel.h"

#include <algorithm>
#include <cstring>

namespace {

// Records are independent of one another, so large arrays are copied on
// all cores (small ones on the calling thread).
using lcmesh::forEach;

bool anyWord(const int32_t* words)
{
    for (int i = 0; i < 20; ++i) {
        if (words[i] != 0)
            return true;
    }
    return false;
}

template <typename T>
size_t capacityBytes(const std::vector<T>& v)
{
    return v.capacity() * sizeof(T);
}

}  // namespace

void LcMeshGeometrySnapshot::clear()
{
    *this = LcMeshGeometrySnapshot();
}

bool LcMeshGeometrySnapshot::empty() const
{
    return vertices.empty() && edges.empty() && faces.empty() && texCoords.empty();
}

size_t LcMeshGeometrySnapshot::bytes() const
{
    return capacityBytes(vertices) + capacityBytes(edges) + capacityBytes(faces)
           + capacityBytes(texCoords) + capacityBytes(vertexOffsets) + capacityBytes(vertexLists)
           + capacityBytes(edgeOffsets) + capacityBytes(edgeLists) + capacityBytes(toolData);
}

void LcMeshGeometrySnapshot::capture(const std::vector<LcMesh::Vertex>& sourceVertices,
                                     const std::vector<LcMesh::Edge>& sourceEdges,
                                     const std::vector<LcMesh::Face>& sourceFaces,
                                     const std::vector<LcMesh::TexCoord>& sourceTexCoords)
{
    clear();
    const size_t nv = sourceVertices.size();
    const size_t ne = sourceEdges.size();
    const size_t nf = sourceFaces.size();
    const size_t nt = sourceTexCoords.size();

    // List offsets first (a running sum), then every record on its own.
    vertexOffsets.resize(2 * nv + 1);
    size_t at = 0;
    for (size_t i = 0; i < nv; ++i) {
        vertexOffsets[2 * i] = uint32_t(at);
        at += sourceVertices[i].faces.size();
        vertexOffsets[2 * i + 1] = uint32_t(at);
        at += sourceVertices[i].edges.size();
    }
    vertexOffsets[2 * nv] = uint32_t(at);
    vertexLists.resize(at);
    edgeOffsets.resize(ne + 1);
    at = 0;
    for (size_t i = 0; i < ne; ++i) {
        edgeOffsets[i] = uint32_t(at);
        at += sourceEdges[i].faces.size();
    }
    edgeOffsets[ne] = uint32_t(at);
    edgeLists.resize(at);

    // Which records carry scratch words, collected in order afterwards.
    std::vector<char> vertexTools(nv, 0), edgeTools(ne, 0), faceTools(nf, 0), texTools(nt, 0);

    vertices.resize(nv);
    forEach(nv, [&](size_t i) {
        const LcMesh::Vertex& s = sourceVertices[i];
        VertexRecord& r = vertices[i];
        r.position = s.position;
        r.normal = s.normal;
        std::memcpy(r.windowPosition, s.windowPosition, sizeof r.windowPosition);
        r.selected = s.selected;
        r.needsFaceSearch = s.needsFaceSearch;
        r.mark = s.mark;
        r.storedSelection = s.storedSelection;
        r.border = s.border ? 1 : 0;
        std::copy(s.faces.begin(), s.faces.end(), vertexLists.begin() + long(vertexOffsets[2 * i]));
        std::copy(s.edges.begin(), s.edges.end(),
                  vertexLists.begin() + long(vertexOffsets[2 * i + 1]));
        vertexTools[i] = anyWord(s.toolData);
    });

    edges.resize(ne);
    forEach(ne, [&](size_t i) {
        const LcMesh::Edge& s = sourceEdges[i];
        EdgeRecord& r = edges[i];
        r.vertex0 = s.vertex0;
        r.vertex1 = s.vertex1;
        r.selected = s.selected;
        r.mark = s.mark;
        r.storedSelection = s.storedSelection;
        r.border = s.border ? 1 : 0;
        std::copy(s.faces.begin(), s.faces.end(), edgeLists.begin() + long(edgeOffsets[i]));
        edgeTools[i] = anyWord(s.toolData);
    });

    faces.resize(nf);
    forEach(nf, [&](size_t i) {
        const LcMesh::Face& s = sourceFaces[i];
        FaceRecord& r = faces[i];
        r.count = s.count;
        r.mark = s.mark;
        std::memcpy(r.vertices, s.vertices, sizeof r.vertices);
        std::memcpy(r.texCoords, s.texCoords, sizeof r.texCoords);
        std::memcpy(r.edges, s.edges, sizeof r.edges);
        r.normal = s.normal;
        r.center = s.center;
        r.selected = s.selected;
        std::memcpy(r.windowCenter, s.windowCenter, sizeof r.windowCenter);
        r.storedSelection = s.storedSelection;
        faceTools[i] = anyWord(s.toolData);
    });

    texCoords.resize(nt);
    forEach(nt, [&](size_t i) {
        const LcMesh::TexCoord& s = sourceTexCoords[i];
        texCoords[i] = {s.u, s.v, s.selected, s.mark, s.storedSelection};
        texTools[i] = anyWord(s.toolData);
    });

    auto keep = [this](uint32_t kind, const std::vector<char>& flags, auto words) {
        for (size_t i = 0; i < flags.size(); ++i) {
            if (!flags[i])
                continue;
            ToolData d;
            d.kind = kind;
            d.index = uint32_t(i);
            std::memcpy(d.words, words(i), sizeof d.words);
            toolData.push_back(d);
        }
    };
    keep(0, vertexTools, [&](size_t i) { return sourceVertices[i].toolData; });
    keep(1, edgeTools, [&](size_t i) { return sourceEdges[i].toolData; });
    keep(2, faceTools, [&](size_t i) { return sourceFaces[i].toolData; });
    keep(3, texTools, [&](size_t i) { return sourceTexCoords[i].toolData; });
    toolData.shrink_to_fit();
}

void LcMeshGeometrySnapshot::restore(std::vector<LcMesh::Vertex>& outVertices,
                                     std::vector<LcMesh::Edge>& outEdges,
                                     std::vector<LcMesh::Face>& outFaces,
                                     std::vector<LcMesh::TexCoord>& outTexCoords) const
{
    // Built aside and swapped in at the end: without memory for the new
    // arrays the mesh keeps what it has.
    std::vector<LcMesh::Vertex> newVertices;
    std::vector<LcMesh::Edge> newEdges;
    std::vector<LcMesh::Face> newFaces;
    std::vector<LcMesh::TexCoord> newTexCoords;
    restoreInto(newVertices, newEdges, newFaces, newTexCoords);
    // The old records' lists are released on all cores too.
    forEach(outVertices.size(), [&](size_t i) {
        std::vector<int32_t>().swap(outVertices[i].faces);
        std::vector<int32_t>().swap(outVertices[i].edges);
    });
    forEach(outEdges.size(),
                 [&](size_t i) { std::vector<int32_t>().swap(outEdges[i].faces); });
    outVertices.swap(newVertices);
    outEdges.swap(newEdges);
    outFaces.swap(newFaces);
    outTexCoords.swap(newTexCoords);
}

void LcMeshGeometrySnapshot::restoreInto(std::vector<LcMesh::Vertex>& outVertices,
                                         std::vector<LcMesh::Edge>& outEdges,
                                         std::vector<LcMesh::Face>& outFaces,
                                         std::vector<LcMesh::TexCoord>& outTexCoords) const
{

    outVertices.resize(vertices.size());
    forEach(vertices.size(), [&](size_t i) {
        const VertexRecord& r = vertices[i];
        LcMesh::Vertex& v = outVertices[i];
        v.position = r.position;
        v.normal = r.normal;
        std::memcpy(v.windowPosition, r.windowPosition, sizeof v.windowPosition);
        v.selected = r.selected;
        v.needsFaceSearch = r.needsFaceSearch;
        v.mark = r.mark;
        v.storedSelection = r.storedSelection;
        v.border = r.border != 0;
        v.faces.assign(vertexLists.begin() + long(vertexOffsets[2 * i]),
                       vertexLists.begin() + long(vertexOffsets[2 * i + 1]));
        v.edges.assign(vertexLists.begin() + long(vertexOffsets[2 * i + 1]),
                       vertexLists.begin() + long(vertexOffsets[2 * i + 2]));
    });
    outEdges.resize(edges.size());
    forEach(edges.size(), [&](size_t i) {
        const EdgeRecord& r = edges[i];
        LcMesh::Edge& e = outEdges[i];
        e.vertex0 = r.vertex0;
        e.vertex1 = r.vertex1;
        e.selected = r.selected;
        e.mark = r.mark;
        e.storedSelection = r.storedSelection;
        e.border = r.border != 0;
        e.faces.assign(edgeLists.begin() + long(edgeOffsets[i]),
                       edgeLists.begin() + long(edgeOffsets[i + 1]));
    });
    outFaces.resize(faces.size());
    forEach(faces.size(), [&](size_t i) {
        const FaceRecord& r = faces[i];
        LcMesh::Face& f = outFaces[i];
        f.count = r.count;
        f.mark = r.mark;
        std::memcpy(f.vertices, r.vertices, sizeof f.vertices);
        std::memcpy(f.texCoords, r.texCoords, sizeof f.texCoords);
        std::memcpy(f.edges, r.edges, sizeof f.edges);
        f.normal = r.normal;
        f.center = r.center;
        f.selected = r.selected;
        std::memcpy(f.windowCenter, r.windowCenter, sizeof f.windowCenter);
        f.storedSelection = r.storedSelection;
    });
    outTexCoords.resize(texCoords.size());
    forEach(texCoords.size(), [&](size_t i) {
        const TexCoordRecord& r = texCoords[i];
        LcMesh::TexCoord& t = outTexCoords[i];
        t.u = r.u;
        t.v = r.v;
        t.selected = r.selected;
        t.mark = r.mark;
        t.storedSelection = r.storedSelection;
    });
    for (const ToolData& d : toolData) {
        int32_t* target = nullptr;
        switch (d.kind) {
        case 0: target = outVertices[d.index].toolData; break;
        case 1: target = outEdges[d.index].toolData; break;
        case 2: target = outFaces[d.index].toolData; break;
        default: target = outTexCoords[d.index].toolData; break;
        }
        std::memcpy(target, d.words, sizeof d.words);
    }
}
