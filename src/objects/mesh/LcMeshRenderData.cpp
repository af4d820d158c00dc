// Drawing of the mesh: points and lines from index buckets prepared when the
// mesh changes (pass 5), faces one by one in the scene's transparent pass,
// normals in pass 1.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"

#include "framework/LcObjectFeature.h"
#include "framework/LcPreferences.h"

#include <QOpenGLContext>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

void setColor(QOpenGLFunctions_2_0* gl, const QColor& color, float alphaScale)
{
    gl->glColor4f(float(color.redF()), float(color.greenF()), float(color.blueF()),
                  float(color.alphaF()) * alphaScale);
}

// Positions and normals of the vertices into the flat arrays that the
// vertex and edge buckets index (both already sized for every vertex).
void copyVertexArrays(const std::vector<LcMesh::Vertex>& vertices, std::vector<float>& positions,
                      std::vector<float>& normals)
{
    lcmesh::forEach(vertices.size(), [&](size_t i) {
        const LcMesh::Vertex& v = vertices[i];
        positions[3 * i] = v.position.x;
        positions[3 * i + 1] = v.position.y;
        positions[3 * i + 2] = v.position.z;
        normals[3 * i] = v.normal.x;
        normals[3 * i + 1] = v.normal.y;
        normals[3 * i + 2] = v.normal.z;
    });
}

// Sorts the indices [0, n) into four buckets by bucketOf(i), each bucket in
// index order, with perItem values written by write(destination, i): the
// result of appending in one serial pass, built in parallel chunks (count,
// then offsets, then fill). The buckets keep their storage between calls, so
// a refresh after one edit does not fault in fresh pages.
template <class BucketOf, class Write>
void fillBuckets(size_t n, size_t perItem, BucketOf bucketOf, Write write,
                 std::vector<uint32_t> (&buckets)[4], uint32_t (&sizes)[4])
{
    const size_t chunk = size_t(1) << 15;
    const size_t chunks = std::max<size_t>(1, (n + chunk - 1) / chunk);
    std::vector<std::array<size_t, 4>> count(chunks, std::array<size_t, 4>{0, 0, 0, 0});
    std::vector<uint8_t> which(n);
    tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
        const size_t end = std::min(n, (c + 1) * chunk);
        for (size_t i = c * chunk; i < end; ++i) {
            const int b = bucketOf(i);
            which[i] = uint8_t(b);
            ++count[c][size_t(b)];
        }
    });
    for (size_t b = 0; b < 4; ++b) {
        size_t run = 0;
        for (size_t c = 0; c < chunks; ++c) {
            const size_t here = count[c][b];
            count[c][b] = run;  // now the chunk's first slot in the bucket
            run += here;
        }
        sizes[b] = uint32_t(run);
        buckets[b].resize(run * perItem);
    }
    tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
        std::array<size_t, 4> at = count[c];
        const size_t end = std::min(n, (c + 1) * chunk);
        for (size_t i = c * chunk; i < end; ++i) {
            const size_t b = which[i];
            write(buckets[b].data() + at[b] * perItem, i);
            ++at[b];
        }
    });
}

}  // namespace

int LcMesh::vertexBucket(int vertex) const
{
    const Vertex& v = vertices[vertex];
    const int base = (showBorders && v.border) ? 2 : 0;
    return base + (v.selected ? 1 : 0);
}

int LcMesh::edgeBucket(int edge) const
{
    const Edge& e = edges[edge];
    const int base = (showBorders && e.border) ? 2 : 0;
    return base + (e.selected ? 1 : 0);
}

void LcMesh::generateRenderData()
{
    vertexCount = uint32_t(vertices.size());
    edgeCount = uint32_t(edges.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());
    // Each face writes only its own centre and normal: one parallel pass
    // that reads its corners once for both (the same sums as
    // computeFaceCenter and updateFaceNormal).
    const int vertexSize = int(vertices.size());
    lcmesh::forEach(faces.size(), [this, vertexSize](size_t index) {
        Face& f = faces[index];
        const int corners = std::min(std::max(f.count, 0), 4);
        const int normalCorners = f.count == 4 ? 4 : 3;
        Point3 c, m;
        for (int k = 0; k < std::max(corners, normalCorners); ++k) {
            const int v = f.vertices[k];
            if (v < 0 || v >= vertexSize)
                continue;
            if (k < corners)
                c += vertices[v].position;
            if (k < normalCorners)
                m += vertices[v].normal;
        }
        if (corners == 4)
            c *= 0.25f;
        else if (corners > 0)
            c /= float(corners);
        m = normalCorners == 4 ? m * 0.25f : m / 3.0f;
        m.normalize();
        f.center = c;
        f.normal = m;
    });
    renderDataValid = false;

    const size_t nv = vertices.size();
    renderPositions.resize(nv * 3);
    renderNormals.resize(nv * 3);
    copyVertexArrays(vertices, renderPositions, renderNormals);

    fillBuckets(
        nv, 1, [this](size_t i) { return vertexBucket(int(i)); },
        [](uint32_t* to, size_t i) { to[0] = uint32_t(i); }, vertexBuckets, vertexBucketSizes);
    fillBuckets(
        edges.size(), 2, [this](size_t i) { return edgeBucket(int(i)); },
        [this](uint32_t* to, size_t i) {
            to[0] = uint32_t(edges[i].vertex0);
            to[1] = uint32_t(edges[i].vertex1);
        },
        edgeBuckets, edgeBucketSizes);
    renderDataValid = true;
}

void LcMesh::freeRenderData()
{
    renderDataValid = false;
    std::vector<float>().swap(renderPositions);
    std::vector<float>().swap(renderNormals);
    for (int b = 0; b < 4; ++b) {
        std::vector<uint32_t>().swap(vertexBuckets[b]);
        std::vector<uint32_t>().swap(edgeBuckets[b]);
        vertexBucketSizes[b] = 0;
        edgeBucketSizes[b] = 0;
    }
}

void LcMesh::refreshRenderPositions()
{
    updateFaceCenters();
    const size_t nv = vertices.size();
    if (renderPositions.size() != nv * 3 || renderNormals.size() != nv * 3)
        return;
    copyVertexArrays(vertices, renderPositions, renderNormals);
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// The GL function table of the object for the current context; false (and
// nothing drawn) without a context.
bool readyGl(QOpenGLFunctions_2_0* gl, bool& ready, QOpenGLContext*& context)
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return false;
    if (!ready || context != current) {
        ready = gl->initializeOpenGLFunctions();
        context = current;
    }
    return ready;
}

}  // namespace

void LcMesh::draw(int pass)
{
    if (hasBusyFeature()) {
        for (LcObjectFeature* feature : qAsConst(features))
            feature->draw(pass);
        return;
    }
    const bool wireframeMesh = preferences ? preferences->getBool("wireframeMesh") : true;
    if (!wireframeMesh)
        return;
    if (pass == 5)
        drawMesh();
    // Index labels (pass 6) need the viewport's bitmap text; none yet.
    if (pass == 1 && showNormals && readyGl(this, glReady, glContext)) {
        glLineWidth(1.0f);
        glUseProgram(0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glDisable(GL_LIGHTING);
        glBegin(GL_LINES);
        glColor3f(0.0f, 1.0f, 0.0f);
        for (const Vertex& v : vertices) {
            const Point3 tip = v.position + v.normal * normalsSize;
            glVertex3f(v.position.x, v.position.y, v.position.z);
            glVertex3f(tip.x, tip.y, tip.z);
        }
        glColor3f(0.0f, 0.0f, 1.0f);
        for (const Face& f : faces) {
            const Point3 tip = f.center + f.normal * normalsSize;
            glVertex3f(f.center.x, f.center.y, f.center.z);
            glVertex3f(tip.x, tip.y, tip.z);
        }
        glEnd();
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
    for (LcObjectFeature* feature : qAsConst(features))
        feature->draw(pass);
}

void LcMesh::drawMesh()
{
    if (!readyGl(this, glReady, glContext))
        return;
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (antialiasing) {
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
    }
    glEnable(GL_POLYGON_OFFSET_POINT);
    glPolygonOffset(-1.0f, -1.0f);
    glUseProgram(0);
    if (!renderDataValid || vertices.empty()) {
        glDisable(GL_POLYGON_OFFSET_POINT);
        return;
    }

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, renderPositions.data());
    glNormalPointer(GL_FLOAT, 0, renderNormals.data());

    auto drawBucket = [this](GLenum mode, const std::vector<uint32_t>& bucket,
                             const QColor& color, float alpha) {
        if (bucket.empty())
            return;
        setColor(this, color, alpha);
        glDrawElements(mode, GLsizei(bucket.size()), GL_UNSIGNED_INT, bucket.data());
    };

    // Plain and selected elements, then the border ones at their own size;
    // an unselected mesh draws them all in its inactive colour.
    auto drawKind = [&](GLenum mode, const std::vector<uint32_t>(&buckets)[4], auto setSize,
                        float size, float borderSize, const QColor& plain, const QColor& border,
                        const QColor& chosen, const QColor& inactive, float alpha) {
        setSize(size);
        drawBucket(mode, buckets[0], selected ? plain : inactive, alpha);
        drawBucket(mode, buckets[1], selected ? chosen : inactive, alpha);
        if (showBorders) {
            setSize(borderSize);
            drawBucket(mode, buckets[2], selected ? border : inactive, alpha);
            drawBucket(mode, buckets[3], selected ? chosen : inactive, alpha);
        }
    };
    drawKind(GL_POINTS, vertexBuckets, [this](float s) { glPointSize(s); }, vertexSize,
             borderVertexSize, vertexColor, borderVertexColor, selectedVertexColor,
             inactiveVertexColor, vertexAlpha);
    glDisable(GL_POLYGON_OFFSET_POINT);
    drawKind(GL_LINES, edgeBuckets, [this](float w) { glLineWidth(w); }, edgeWidth,
             borderEdgeWidth, edgeColor, borderEdgeColor, selectedEdgeColor, inactiveEdgeColor,
             edgeAlpha);

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (antialiasing) {
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
    glUseProgram(0);
}

int LcMesh::getDepthElementCount()
{
    return isVisible() ? int(faces.size()) : 0;
}

void LcMesh::collectDepthElements(QVector<LcDepthElement>& elements, int objectIndex,
                                  int& counter)
{
    projectFaceCentersToScreen(true);
    const int count = int(faces.size());
    for (int i = 0; i < count && counter + i < elements.size(); ++i) {
        LcDepthElement& element = elements[counter + i];
        element.elementIndex = i;
        element.objectIndex = objectIndex;
        element.depth = faces[i].windowCenter[2];
    }
    counter += count;
}

void LcMesh::drawDepthElement(int face)
{
    if (face < 0 || face >= int(faces.size()) || hasBusyFeature())
        return;
    if (preferences && preferences->getBool("wireframe"))
        return;
    if (!readyGl(this, glReady, glContext))
        return;
    const Face& f = faces[face];
    if (f.count != 3 && f.count != 4)
        return;
    const bool alphaRender = preferences && preferences->getBool("alphaRender");
    const bool smoothShade = preferences ? preferences->getBool("smoothShade") : true;
    const QColor* color = nullptr;
    if (!selected)
        color = alphaRender ? &inactiveAlphaMeshColor : &inactiveMeshColor;
    else if (f.selected)
        color = alphaRender ? &selectedAlphaMeshColor : &selectedMeshColor;
    else
        color = alphaRender ? &alphaMeshColor : &meshColor;
    setColor(this, *color, 1.0f);
    glBegin(f.count == 3 ? GL_TRIANGLES : GL_QUADS);
    if (!smoothShade)
        glNormal3f(f.normal.x, f.normal.y, f.normal.z);
    for (int k = 0; k < f.count; ++k) {
        const Vertex& v = vertices[f.vertices[k]];
        if (smoothShade)
            glNormal3f(v.normal.x, v.normal.y, v.normal.z);
        glVertex3f(v.position.x, v.position.y, v.position.z);
    }
    glEnd();
}
