#include "objects/mesh/LcMeshGeometrySnapshot.h"

#include <algorithm>
#include <cstring>

namespace {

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
    auto keepToolData = [this](uint32_t kind, size_t index, const int32_t* words) {
        ToolData d;
        d.kind = kind;
        d.index = uint32_t(index);
        std::memcpy(d.words, words, sizeof d.words);
        toolData.push_back(d);
    };
    const size_t nv = sourceVertices.size();
    const size_t ne = sourceEdges.size();
    size_t vertexListSize = 0;
    for (const LcMesh::Vertex& v : sourceVertices)
        vertexListSize += v.faces.size() + v.edges.size();
    size_t edgeListSize = 0;
    for (const LcMesh::Edge& e : sourceEdges)
        edgeListSize += e.faces.size();

    vertices.resize(nv);
    vertexOffsets.resize(2 * nv + 1);
    vertexLists.resize(vertexListSize);
    size_t at = 0;
    for (size_t i = 0; i < nv; ++i) {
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
        vertexOffsets[2 * i] = uint32_t(at);
        std::copy(s.faces.begin(), s.faces.end(), vertexLists.begin() + long(at));
        at += s.faces.size();
        vertexOffsets[2 * i + 1] = uint32_t(at);
        std::copy(s.edges.begin(), s.edges.end(), vertexLists.begin() + long(at));
        at += s.edges.size();
        if (anyWord(s.toolData))
            keepToolData(0, i, s.toolData);
    }
    vertexOffsets[2 * nv] = uint32_t(at);

    edges.resize(ne);
    edgeOffsets.resize(ne + 1);
    edgeLists.resize(edgeListSize);
    at = 0;
    for (size_t i = 0; i < ne; ++i) {
        const LcMesh::Edge& s = sourceEdges[i];
        EdgeRecord& r = edges[i];
        r.vertex0 = s.vertex0;
        r.vertex1 = s.vertex1;
        r.selected = s.selected;
        r.mark = s.mark;
        r.storedSelection = s.storedSelection;
        r.border = s.border ? 1 : 0;
        edgeOffsets[i] = uint32_t(at);
        std::copy(s.faces.begin(), s.faces.end(), edgeLists.begin() + long(at));
        at += s.faces.size();
        if (anyWord(s.toolData))
            keepToolData(1, i, s.toolData);
    }
    edgeOffsets[ne] = uint32_t(at);

    faces.resize(sourceFaces.size());
    for (size_t i = 0; i < sourceFaces.size(); ++i) {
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
        if (anyWord(s.toolData))
            keepToolData(2, i, s.toolData);
    }

    texCoords.resize(sourceTexCoords.size());
    for (size_t i = 0; i < sourceTexCoords.size(); ++i) {
        const LcMesh::TexCoord& s = sourceTexCoords[i];
        texCoords[i] = {s.u, s.v, s.selected, s.mark, s.storedSelection};
        if (anyWord(s.toolData))
            keepToolData(3, i, s.toolData);
    }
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
    for (size_t i = 0; i < vertices.size(); ++i) {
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
    }
    outEdges.resize(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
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
    }
    outFaces.resize(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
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
    }
    outTexCoords.resize(texCoords.size());
    for (size_t i = 0; i < texCoords.size(); ++i) {
        const TexCoordRecord& r = texCoords[i];
        LcMesh::TexCoord& t = outTexCoords[i];
        t.u = r.u;
        t.v = r.v;
        t.selected = r.selected;
        t.mark = r.mark;
        t.storedSelection = r.storedSelection;
    }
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
