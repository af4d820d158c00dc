#pragma once

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

class LcObjectTreeWidgetItem;

// One triangle of a reference mesh: per corner a vertex, a vertex-normal and
// a texture-coordinate index, and the index of the triangle's group.
struct LcReferenceMeshTriangle
{
    uint32_t cornerVertices[3] = {0, 0, 0};
    uint32_t cornerNormals[3] = {0, 0, 0};
    uint32_t cornerTexCoords[3] = {0, 0, 0};
    uint8_t group = 0;

    // Arrays of triangles run to tens of megabytes: their memory comes in
    // large pages, brought in by all threads before the elements are set.
    static void* operator new[](std::size_t bytes);
    static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept;
    static void operator delete[](void* block) noexcept;
};

// A named group of triangles with its GPU batches. Group 0 ("world") always
// exists after a load; a group's position in the mesh's list is its index.
struct LcReferenceMeshGroup
{
    QString initialName;
    QString name;
    uint32_t triangleCount = 0;
    std::vector<uint32_t> triangles;  // indices of the group's triangles
    bool visible = true;
    bool selected = true;
    uint8_t index = 0;
    LcObjectTreeWidgetItem* treeItem = nullptr;
    // Per GPU batch, the OpenGL buffer ids.
    std::vector<uint32_t> positionBuffers;
    std::vector<uint32_t> colorBuffers;
    std::vector<uint32_t> maskBuffers;
    std::vector<uint32_t> normalBuffers;
    std::vector<uint32_t> texCoordBuffers;
    std::vector<uint32_t> indexBuffers;
    std::vector<int32_t> batchTriangleCounts;
    int32_t batchCount = 0;
    QColor color;
    QColor defaultColor;
};

// One GPU copy of a vertex: the batch of a group that holds it and its
// local index in that batch.
struct LcReferenceMeshVertexRef
{
    LcReferenceMeshGroup* group = nullptr;
    uint32_t batch = 0;
    uint16_t index = 0;
};

// The statistics of a reference mesh. The triangle bounding box also seeds
// the mesh's hierarchy.
struct LcReferenceMeshStats
{
    float totalArea = 0.0f;
    float minArea = 0.0f;
    float maxArea = 0.0f;
    float meanArea = 0.0f;
    float minPerimeter = 0.0f;
    float maxPerimeter = 0.0f;
    float meanPerimeter = 0.0f;
    float minEdgeLength = 0.0f;
    float maxEdgeLength = 0.0f;
    float meanEdgeLength = 0.0f;
    float meshCenter[3] = {0, 0, 0};
    float meshSize[3] = {0, 0, 0};
    float boundsMin[3] = {std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity()};
    float boundsMax[3] = {-std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    float boundsCenter[3] = {0, 0, 0};
    float boundsSize[3] = {0, 0, 0};
};
