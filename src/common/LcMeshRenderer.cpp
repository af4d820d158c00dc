/*
 * Holds a polygon mesh in malloc'd client-side arrays and draws it through the fixed-function
 * pipeline of OpenGL. A filler first sizes the arrays with the allocate and add calls, then writes
 * through the setters, and last sets `ready`. Each draw call passes through `prepare`, which
 * resolves the GL functions on first use, then points GL at the arrays and issues indexed draws.
 * The arrays belong to the object, and `freeBuffers` returns it to the empty, not ready state from
 * which it can be filled again.
 */
#include "common/LcMeshRenderer.h"

#include <QOpenGLContext>

#include <cstdlib>
#include <cstring>

LcMeshRenderer::LcMeshRenderer(const LcMeshHooks& hooks, QObject* parent) : QObject(parent), hooks(hooks)
{
    freeBuffers();
}

LcMeshRenderer::~LcMeshRenderer()
{
    freeBuffers();
}

// Every pointer is nulled after its free, so a second call, or the destructor after an explicit
// call, frees nothing twice. Clearing `ready` turns the draw calls into no-ops until the mesh is
// filled again.
void LcMeshRenderer::freeBuffers()
{
    vertexCount = 0;
    edgeCount = 0;
    std::free(positions);
    std::free(normals);
    std::free(texCoords);
    std::free(colors);
    std::free(pointIndices);
    std::free(edgeIndices);
    positions = normals = texCoords = nullptr;
    colors = nullptr;
    pointIndices = edgeIndices = nullptr;
    for (auto& list : polygonLists)
        std::free(list.indices);
    polygonLists.clear();
    hasNormals = hasColors = ready = false;
}

void LcMeshRenderer::allocateVertices(uint32_t count, bool withNormals, bool withColors)
{
    std::free(positions);
    std::free(normals);
    std::free(colors);
    positions = normals = nullptr;
    colors = nullptr;
    // Compared before `vertexCount` is overwritten. With an unchanged count the texture
    // coordinates are kept; otherwise they are replaced by zeros below.
    const bool countChanged = count != vertexCount;
    vertexCount = count;
    // The extra byte keeps the request above zero, since malloc may return null for a size of 0.
    // The contents are uninitialised, so the filler has to set every vertex before drawing.
    positions = static_cast<float*>(std::malloc(sizeof(float) * 3 * size_t(count) + 1));
    if (withNormals)
        normals = static_cast<float*>(std::malloc(sizeof(float) * 3 * size_t(count) + 1));
    if (withColors)
        colors = static_cast<uint8_t*>(std::malloc(4 * size_t(count) + 1));
    std::free(pointIndices);
    // The identity list 0, 1, 2 … lets `drawPoints` use the same indexed draw call as faces and
    // edges.
    pointIndices = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(count) + 1));
    for (uint32_t i = 0; i < count; ++i)
        pointIndices[i] = i;
    hasNormals = withNormals;
    hasColors = withColors;
    // A texture-coordinate array sized for another count would be read
    // past its end by the draw.
    if (texCoords && countChanged)
        enableTexCoords(true);
}

// Switching on always starts from a fresh zeroed array sized by the current `vertexCount`, so
// earlier coordinates are lost and the vertices have to be allocated first. Whether `texCoords` is
// null is also the flag that `drawFaces` tests.
void LcMeshRenderer::enableTexCoords(bool on)
{
    std::free(texCoords);
    texCoords = nullptr;
    if (on)
        texCoords = static_cast<float*>(std::calloc(2 * size_t(vertexCount) + 1, sizeof(float)));
}

void LcMeshRenderer::allocateEdges(uint32_t count)
{
    edgeCount = count;
    std::free(edgeIndices);
    edgeIndices = static_cast<uint32_t*>(std::calloc(2 * size_t(count) + 1, sizeof(uint32_t)));
}

void LcMeshRenderer::setVertexPosition(uint32_t i, float x, float y, float z)
{
    positions[3 * size_t(i)] = x;
    positions[3 * size_t(i) + 1] = y;
    positions[3 * size_t(i) + 2] = z;
}

// Needs an earlier `allocateVertices` with normals on; without it `normals` is null. The same
// holds for colours in `setVertexColor`.
void LcMeshRenderer::setVertexNormal(uint32_t i, float x, float y, float z)
{
    normals[3 * size_t(i)] = x;
    normals[3 * size_t(i) + 1] = y;
    normals[3 * size_t(i) + 2] = z;
}

void LcMeshRenderer::setVertexColor(uint32_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    uint8_t* c = colors + 4 * size_t(i);
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = a;
}

void LcMeshRenderer::setVertexTexCoord(uint32_t i, float u, float v)
{
    texCoords[2 * size_t(i)] = u;
    texCoords[2 * size_t(i) + 1] = v;
}

void LcMeshRenderer::setEdgeIndices(uint32_t i, uint32_t a, uint32_t b)
{
    edgeIndices[2 * size_t(i)] = a;
    edgeIndices[2 * size_t(i) + 1] = b;
}

void LcMeshRenderer::addPolygonList(uint32_t polygonCount, uint32_t cornerCount)
{
    PolygonList list;
    list.polygonCount = polygonCount;
    list.cornerCount = cornerCount;
    // Zeroed, so a corner that is not set yet names vertex 0. The list's position in
    // `polygonLists` is the `list` argument of `setPolygonVertex`.
    list.indices = static_cast<uint32_t*>(std::calloc(size_t(polygonCount) * cornerCount + 1, sizeof(uint32_t)));
    polygonLists.push_back(list);
}

void LcMeshRenderer::setPolygonVertex(uint32_t list, uint32_t polygon, uint32_t corner, uint32_t vertex)
{
    PolygonList& l = polygonLists[list];
    // Corners of one polygon lie side by side: in a list of quads, corner 1 of polygon 2 is at 1 +
    // 2 * 4 = 9.
    l.indices[corner + size_t(polygon) * l.cornerCount] = vertex;
}

bool LcMeshRenderer::prepare()
{
    if (!ready || functionsFailed)
        return false;
    if (!functionsReady)
    {
        // The functions are resolved in the first context that draws.
        if (!QOpenGLContext::currentContext() || !initializeOpenGLFunctions())
        {
            // A failure is remembered for the object's lifetime, so it is logged once and not
            // retried on each frame.
            functionsFailed = true;
            hooks.log("OpenGL failed to initialize!");
            return false;
        }
        functionsReady = true;
    }
    return true;
}

void LcMeshRenderer::enableVertexArrays(bool useNormals, bool useColors)
{
    // With a buffer object bound, GL would take the pointers below as offsets into that buffer
    // instead of addresses in client memory.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    if (hasNormals && useNormals)
    {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, normals);
    }
    if (hasColors && useColors)
    {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
    }
}

void LcMeshRenderer::disableVertexArrays()
{
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void LcMeshRenderer::drawFaces(bool useNormals, bool useColors)
{
    if (!prepare())
        return;
    // `enableVertexArrays` switches arrays on but never off, so a colour or normal array left
    // enabled by earlier drawing would otherwise be read along with this mesh.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    enableVertexArrays(useNormals, useColors);
    if (texCoords)
    {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    }
    for (const auto& list : polygonLists)
    {
        if (list.cornerCount == 3)
            glDrawElements(GL_TRIANGLES, GLsizei(list.polygonCount * 3), GL_UNSIGNED_INT, list.indices);
        else if (list.cornerCount == 4)
            glDrawElements(GL_QUADS, GLsizei(list.polygonCount * 4), GL_UNSIGNED_INT, list.indices);
    }
    // Polygons with more than four corners go through immediate mode, where normals, colours and
    // texture coordinates are sent per corner ahead of the vertex call that uses them. Lists with
    // fewer than three corners are drawn by neither loop.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    for (const auto& list : polygonLists)
    {
        if (list.cornerCount <= 4)
            continue;
        for (uint32_t p = 0; p < list.polygonCount; ++p)
        {
            glBegin(GL_POLYGON);
            for (uint32_t c = 0; c < list.cornerCount; ++c)
            {
                const uint32_t v = list.indices[c + size_t(p) * list.cornerCount];
                if (hasNormals && useNormals)
                    glNormal3fv(normals + 3 * size_t(v));
                if (hasColors && useColors)
                    glColor4ubv(colors + 4 * size_t(v));
                if (texCoords)
                    glTexCoord2fv(texCoords + 2 * size_t(v));
                glVertex3fv(positions + 3 * size_t(v));
            }
            glEnd();
        }
    }
    if (texCoords)
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void LcMeshRenderer::drawEdges(bool useNormals, bool useColors)
{
    if (!prepare())
        return;
    enableVertexArrays(useNormals, useColors);
    glDrawElements(GL_LINES, GLsizei(edgeCount * 2), GL_UNSIGNED_INT, edgeIndices);
    disableVertexArrays();
}

void LcMeshRenderer::drawPoints(bool useNormals, bool useColors)
{
    if (!prepare())
        return;
    enableVertexArrays(useNormals, useColors);
    glDrawElements(GL_POINTS, GLsizei(vertexCount), GL_UNSIGNED_INT, pointIndices);
    disableVertexArrays();
}
