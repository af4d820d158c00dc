#pragma once

#include "objects/mesh/LcMesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The four element arrays of a mesh in a compact form for undo steps: fixed
// fields in flat record arrays, every inner index list in one flat list with
// offsets, and the tools' scratch words only for the records where they are
// not all zero. Restoring gives back every field and list exactly.
class LcMeshGeometrySnapshot
{
public:
    void capture(const std::vector<LcMesh::Vertex>& vertices,
                 const std::vector<LcMesh::Edge>& edges, const std::vector<LcMesh::Face>& faces,
                 const std::vector<LcMesh::TexCoord>& texCoords);
    // Replaces the arrays by the captured state. Throws std::bad_alloc when
    // there is no memory for them; the arrays are then left as they were.
    void restore(std::vector<LcMesh::Vertex>& vertices, std::vector<LcMesh::Edge>& edges,
                 std::vector<LcMesh::Face>& faces, std::vector<LcMesh::TexCoord>& texCoords) const;
    void clear();
    bool empty() const;
    // Heap bytes held (capacities of every array).
    size_t bytes() const;
    size_t vertexCount() const { return vertices.size(); }

private:
    void restoreInto(std::vector<LcMesh::Vertex>& vertices, std::vector<LcMesh::Edge>& edges,
                     std::vector<LcMesh::Face>& faces,
                     std::vector<LcMesh::TexCoord>& texCoords) const;

    struct VertexRecord
    {
        Point3 position;
        Point3 normal;
        float windowPosition[3];
        int32_t selected;
        int32_t needsFaceSearch;
        int32_t mark;
        int32_t storedSelection;
        uint8_t border;
    };
    struct EdgeRecord
    {
        int32_t vertex0;
        int32_t vertex1;
        int32_t selected;
        int32_t mark;
        int32_t storedSelection;
        uint8_t border;
    };
    struct FaceRecord
    {
        int32_t count;
        int32_t mark;
        int32_t vertices[4];
        int32_t texCoords[4];
        int32_t edges[4];
        Point3 normal;
        Point3 center;
        int32_t selected;
        float windowCenter[3];
        int32_t storedSelection;
    };
    struct TexCoordRecord
    {
        float u;
        float v;
        int32_t selected;
        int32_t mark;
        int32_t storedSelection;
    };
    // Scratch words of one record: kind 0 vertex, 1 edge, 2 face, 3 texture
    // coordinate.
    struct ToolData
    {
        uint32_t kind;
        uint32_t index;
        int32_t words[20];
    };

    std::vector<VertexRecord> vertices;
    std::vector<EdgeRecord> edges;
    std::vector<FaceRecord> faces;
    std::vector<TexCoordRecord> texCoords;
    // Vertex i: faces at [vertexOffsets[2i], vertexOffsets[2i+1]), edges at
    // [vertexOffsets[2i+1], vertexOffsets[2i+2]).
    std::vector<uint32_t> vertexOffsets;
    std::vector<int32_t> vertexLists;
    std::vector<uint32_t> edgeOffsets;  // edge i: faces at [edgeOffsets[i], edgeOffsets[i+1])
    std::vector<int32_t> edgeLists;
    std::vector<ToolData> toolData;
};
