// Drawing of the Cut tool (pass 5): the hover element, the paths with their
// last point, the free-hand stroke's tail and the rubber band to the cursor.
#include "tools/cut/LcCut.h"

#include "common/LcGLDraw.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"

// Draws in pass 5 only, and only with a current mesh and a ready GL context. The depth function is
// GL_ALWAYS throughout, so the order of the calls decides what ends up on top: hover elements
// first, then both paths, then the stroke tail or the rubber band.
void LcCut::draw(int pass)
{
    LcMesh* m = currentMesh();
    if (pass != 5 || !m || !prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    scene->releaseShaderProgram();
    if (!xRay)
        scene->bindShaderProgram(QStringLiteral("alpha"));
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 0.2f, 0.2f);
    glDepthFunc(GL_ALWAYS);
    glLineWidth(m->borderEdgeWidth + 0.1f);
    glPointSize(scene->highlightPointSize);

    const bool symmetric = scene->symmetry;
    // Both tests bound an index before it reaches the mesh arrays. The value -1, meaning nothing
    // picked, fails them, so the loops below need no check of their own.
    const auto vertexValid = [m](int v) { return v >= 0 && size_t(v) < m->vertices.size(); };
    const auto edgeValid = [m](int e) { return e >= 0 && size_t(e) < m->edges.size(); };
    glBegin(GL_POINTS);
    // Without symmetry the mirror slot is replaced by -1, so a mirror pick left from earlier is
    // not drawn.
    for (int v : {hoverVertex, symmetric ? mirrorHoverVertex : -1})
        if (vertexValid(v)) {
            glNormalPoint(m->vertices[size_t(v)].normal);
            glVertexPoint(m->vertices[size_t(v)].position);
        }
    glEnd();
    glBegin(GL_LINES);
    for (int e : {hoverEdge, symmetric ? mirrorHoverEdge : -1})
        if (edgeValid(e)) {
            for (int v : {m->edges[size_t(e)].vertex0, m->edges[size_t(e)].vertex1}) {
                glNormalPoint(m->vertices[size_t(v)].normal);
                glVertexPoint(m->vertices[size_t(v)].position);
            }
        }
    glEnd();

    drawPath(path);
    drawPath(mirrorPath);
    if (mode == 0) {
        drawStrokeTail(stroke);
        if (symmetric)
            drawStrokeTail(mirrorStroke);
    } else if (!path.empty() && scene->overReferenceMesh && !closed) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthFunc(GL_ALWAYS);
        glLineWidth(1.0f);
        glColor3f(1.0f, 0.2f, 0.2f);
        glBegin(GL_LINES);
        glVertexPoint(scene->hoverPoint);
        glVertexPoint(path.back().position);
        if (symmetric && !mirrorPath.empty()) {
            glVertexPoint(scene->mirroredHoverPoint);
            glVertexPoint(mirrorPath.back().position);
        }
        glEnd();
    }
    scene->releaseShaderProgram();
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    // Brings back the colour, blend, depth and width state that this method and its helpers change
    // without resetting.
    glPopAttrib();
}

void LcCut::drawPath(const std::vector<CutPoint>& target)
{
    const LcMesh* m = mesh;
    if (target.empty() || !m)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(m->edgeWidth + 0.5f);
    glDepthFunc(GL_ALWAYS);
    glBegin(GL_LINES);
    // A point on an edge draws that edge in two pieces, a to p and p to b. GL_LINES takes vertices
    // in pairs, so p is sent twice; sending it once would shift the pairing for all later points.
    for (const CutPoint& p : target) {
        if (p.onVertex || p.index < 0 || size_t(p.index) >= m->edges.size())
            continue;
        const LcMesh::Edge& edge = m->edges[size_t(p.index)];
        const LcMesh::Vertex& a = m->vertices[size_t(edge.vertex0)];
        const LcMesh::Vertex& b = m->vertices[size_t(edge.vertex1)];
        setGlColor3(m->edgeColor);
        glNormalPoint(a.normal);
        glVertexPoint(a.position);
        glColor3f(1.0f, 0.6f, 0.35f);
        glNormalPoint(p.normal);
        glVertexPoint(p.position);
        glNormalPoint(p.normal);
        glVertexPoint(p.position);
        setGlColor3(m->edgeColor);
        glNormalPoint(b.normal);
        glVertexPoint(b.position);
    }
    glEnd();
    // Vertex points get a larger dot under the normal one drawn last. With a highlight size of 8
    // this one is 12, which leaves an orange rim of about 2 pixels.
    glPointSize(1.5f * scene->highlightPointSize);
    glColor3f(1.0f, 0.6f, 0.35f);
    glBegin(GL_POINTS);
    for (const CutPoint& p : target)
        if (p.onVertex) {
            glNormalPoint(p.normal);
            glVertexPoint(p.position);
        }
    glEnd();
    glColor3f(1.0f, 0.2f, 0.2f);
    glBegin(GL_LINE_STRIP);
    for (const CutPoint& p : target) {
        glNormalPoint(p.normal);
        glVertexPoint(p.position);
    }
    glEnd();
    glPointSize(scene->highlightPointSize);
    glBegin(GL_POINTS);
    for (size_t i = 0; i < target.size(); ++i) {
        // The last point has its own colour because the next segment, and the rubber band in lines
        // mode, start from it.
        if (i + 1 == target.size())
            glColor3f(0.2f, 1.0f, 1.0f);
        else
            glColor3f(1.0f, 0.2f, 0.2f);
        glNormalPoint(target[i].normal);
        glVertexPoint(target[i].position);
    }
    glEnd();
}

// Draws only the newest samples that share the last sample's edge. With edges 4, 4, 7, 7, 7 the
// strip holds the three samples on 7 and stops at the first 4 it meets.
void LcCut::drawStrokeTail(const std::vector<StrokeSample>& samples)
{
    if (samples.empty())
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_ALWAYS);
    glLineWidth(1.0f);
    glColor3f(1.0f, 0.2f, 0.2f);
    const int32_t edge = samples.back().edge;
    glBegin(GL_LINE_STRIP);
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // ends the loop without wrapping.
    for (size_t i = samples.size(); i-- > 0;) {
        if (samples[i].edge != edge)
            break;
        glNormalPoint(samples[i].normal);
        glVertexPoint(samples[i].position);
    }
    glEnd();
}
