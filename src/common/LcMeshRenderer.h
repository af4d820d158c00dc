#pragma once

#include "common/LcMeshHooks.h"

#include <QObject>
#include <QOpenGLFunctions_2_0>

#include <cstdint>
#include <vector>

// The drawable form of a polygon mesh as plain client-side arrays, drawn
// with OpenGL 2.0 vertex arrays: triangles and quads in batches, larger
// polygons one by one, edges as lines, vertices as points. Filling needs no
// OpenGL context; drawing happens inside the caller's current context.
// The setters do not check their indices: callers keep them below the
// allocated counts.
class LcMeshRenderer : public QObject, protected QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    struct PolygonList
    {
        uint32_t polygonCount = 0;
        uint32_t cornerCount = 0;
        uint32_t* indices = nullptr;  // polygonCount × cornerCount, polygon after polygon
    };

    explicit LcMeshRenderer(const LcMeshHooks& hooks = LcMeshHooks(), QObject* parent = nullptr);
    ~LcMeshRenderer() override;

    uint32_t vertexCount = 0;
    uint32_t edgeCount = 0;
    bool hasNormals = false;
    bool hasColors = false;
    float* positions = nullptr;
    float* normals = nullptr;
    float* texCoords = nullptr;
    uint8_t* colors = nullptr;    // r, g, b, a per vertex
    bool ready = false;           // drawing does nothing until the filler sets it
    uint32_t* pointIndices = nullptr;
    uint32_t* edgeIndices = nullptr;
    std::vector<PolygonList> polygonLists;

    void freeBuffers();
    // Frees and allocates positions (and normals, colours when asked); a
    // texture-coordinate array is reallocated for the new count.
    void allocateVertices(uint32_t count, bool withNormals, bool withColors);
    void enableTexCoords(bool on);
    void allocateEdges(uint32_t count);
    void setVertexPosition(uint32_t i, float x, float y, float z);
    void setVertexNormal(uint32_t i, float x, float y, float z);
    void setVertexColor(uint32_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void setVertexTexCoord(uint32_t i, float u, float v);
    void setEdgeIndices(uint32_t i, uint32_t a, uint32_t b);
    void addPolygonList(uint32_t polygonCount, uint32_t cornerCount);
    void setPolygonVertex(uint32_t list, uint32_t polygon, uint32_t corner, uint32_t vertex);

    void drawFaces(bool useNormals, bool useColors);
    void drawEdges(bool useNormals, bool useColors);
    void drawPoints(bool useNormals, bool useColors);

private:
    bool prepare();
    void enableVertexArrays(bool useNormals, bool useColors);
    // No array is left enabled: its pointer would outlive the arrays when the
    // mesh is freed, and the next frame's state changes may still read it.
    void disableVertexArrays();

    LcMeshHooks hooks;
    bool functionsReady = false;
    bool functionsFailed = false;
};
