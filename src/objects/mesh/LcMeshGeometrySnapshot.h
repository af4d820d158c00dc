#pragma once

#include "objects/mesh/LcMesh.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The four element arrays of a mesh at one moment, for backups and undo
// steps. Each array is held in runs of a fixed number of records, each run
// in compact form (fixed fields in flat records, the inner index lists in
// one flat list with offsets, the tools' scratch words only where they are
// not all zero) and immutable once taken, so snapshots share every run in
// which nothing changed: a capture against the previous state of the same
// mesh reads the whole mesh once but copies and keeps only the runs a step
// touched. Restoring gives back every field and list exactly.
class LcMeshGeometrySnapshot
{
public:
    // Captures the arrays. Runs whose records all equal the same run of the
    // reference (normally an earlier state of the same mesh) are shared with
    // it instead of copied.
    void capture(const std::vector<LcMesh::Vertex>& vertices,
                 const std::vector<LcMesh::Edge>& edges, const std::vector<LcMesh::Face>& faces,
                 const std::vector<LcMesh::TexCoord>& texCoords,
                 const LcMeshGeometrySnapshot* reference = nullptr);
    // Per array, one flag per run: set where an edit may have written a
    // record since the reference was captured. A run whose flag is clear
    // (or lies past the flags) holds exactly the reference's records.
    struct WrittenRuns
    {
        std::vector<uint8_t> vertices, edges, faces, texCoords;
    };
    // capture against the reference, but only the written runs are read
    // and compared: the others are shared with the reference at once, so
    // the cost follows the edit, not the mesh. Builds without NDEBUG check
    // every run shared that way against the whole comparison.
    void capture(const std::vector<LcMesh::Vertex>& vertices,
                 const std::vector<LcMesh::Edge>& edges, const std::vector<LcMesh::Face>& faces,
                 const std::vector<LcMesh::TexCoord>& texCoords,
                 const LcMeshGeometrySnapshot& reference, const WrittenRuns& written);
    // Replaces the arrays by the captured state, writing only the runs of
    // records that differ from it. Throws std::bad_alloc when there is no
    // memory for them; the arrays are then left as they were.
    void restore(std::vector<LcMesh::Vertex>& vertices, std::vector<LcMesh::Edge>& edges,
                 std::vector<LcMesh::Face>& faces, std::vector<LcMesh::TexCoord>& texCoords) const;
    void clear();
    bool empty() const;
    // Heap bytes held (every run, shared or not).
    size_t bytes() const;
    // Heap bytes of the runs not shared with the other snapshot: what this
    // one costs beside it.
    size_t bytesBeside(const LcMeshGeometrySnapshot& other) const;
    size_t vertexCount() const { return vertices.count; }
    size_t edgeCount() const { return edges.count; }
    size_t faceCount() const { return faces.count; }
    size_t texCoordCount() const { return texCoords.count; }

    // Records per run.
    static constexpr size_t kRunLength = 1024;

    // One run of records in compact form (defined with the copying code).
    template <typename T>
    struct Run;

private:
    template <typename T>
    struct Array
    {
        std::vector<std::shared_ptr<const Run<T>>> runs;
        size_t count = 0;
    };

    Array<LcMesh::Vertex> vertices;
    Array<LcMesh::Edge> edges;
    Array<LcMesh::Face> faces;
    Array<LcMesh::TexCoord> texCoords;

    template <typename T>
    static void captureArray(Array<T>& out, const std::vector<T>& source,
                             const Array<T>* reference, const std::vector<uint8_t>* written);
    template <typename T>
    static std::vector<uint8_t> differingRuns(const Array<T>& in, const std::vector<T>& target);
    template <typename T>
    static void prepareArray(const Array<T>& in, const std::vector<uint8_t>& differs,
                             std::vector<T>& target);
    template <typename T>
    static void restoreArray(const Array<T>& in, const std::vector<uint8_t>& differs,
                             std::vector<T>& target);
    template <typename T>
    static size_t arrayBytes(const Array<T>& array, const Array<T>* other);
};
