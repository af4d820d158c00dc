// Drawing of the Shell tool: the hovered and picked vertices and the offset
// line (pass 5), the lit preview with its wireframe (pass 3).
#include "tools/shell/LcShell.h"

#include "common/LcEigenMesh.h"
#include "common/LcGLDraw.h"
#include "scene/LcScene.h"

// Does nothing unless the pass is 3 or 5, a current mesh exists and GL is ready. Pass 5 puts the
// markers on top of everything, while pass 3 draws the preview among the scene's geometry.
void LcShell::draw(int pass)
{
    LcMesh* m = currentMesh();
    if ((pass != 3 && pass != 5) || !m || !prepareGL())
        return;
    // Vertex indices are kept between events, so they are checked against the mesh's present size
    // before use; -1 stands for none.
    const auto valid = [m](int v) { return v >= 0 && v < int(m->vertices.size()); };
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    if (pass == 5) {
        // The markers take their color from glColor, so a shader left bound by earlier drawing
        // must go first.
        scene->releaseShaderProgram();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (valid(hoveredVertex)) {
            glDepthFunc(GL_ALWAYS);
            setGlColor3(scene->highlightColor);
            glPointSize(m->borderVertexSize + 1.0f);
            glDisable(GL_LIGHTING);
            glBegin(GL_POINTS);
            glVertexPoint(m->vertices[size_t(hoveredVertex)].position);
            if (scene->symmetry && valid(hoveredMirrorVertex))
                glVertexPoint(m->vertices[size_t(hoveredMirrorVertex)].position);
            glEnd();
        }
        if (valid(pickedVertex)) {
            const Point3& picked = m->vertices[size_t(pickedVertex)].position;
            glDepthFunc(GL_ALWAYS);
            glDisable(GL_LIGHTING);
            glPointSize(m->borderVertexSize + 2.0f);
            glColor3f(0.2f, 1.0f, 1.0f);
            glBegin(GL_POINTS);
            glVertexPoint(picked);
            glEnd();
            if (scene->overReferenceMesh) {
                glLineWidth(1.0f);
                // With Control held, the points gathered in normalLineHits are drawn in red as
                // well.
                if (controlHeld()) {
                    glColor3f(1.0f, 0.2f, 0.2f);
                    glBegin(GL_POINTS);
                    for (const Point3& p : normalLineHits)
                        glVertexPoint(p);
                    glEnd();
                }
                glBegin(GL_LINES);
                glVertexPoint(picked);
                glVertexPoint(scene->hoverPoint);
                glEnd();
            }
        }
    } else {
        if (valid(pickedVertex) && scene->overReferenceMesh && controlHeld()) {
            const LcMesh::Vertex& v = m->vertices[size_t(pickedVertex)];
            glDepthFunc(GL_LEQUAL);
            glLineWidth(1.0f);
            glColor3f(0.5f, 0.5f, 0.5f);
            glBegin(GL_LINES);
            glVertexPoint(v.position);
            // The minus sign sends the guide line behind the surface, against the vertex normal.
            // Its length starts as 1000 view units and is converted to scene length.
            glVertexPoint(v.position - v.normal * scene->viewToSceneLength(1000.0f, true));
            glEnd();
        }
        if (preview->visible && preview->numFaces > 0) {
            scene->releaseShaderProgram();
            glDisable(GL_LIGHTING);
            glColor3f(1.0f, 1.0f, 1.0f);
            setGlMaterialDiffuse(workMeshColor);
            setGlMaterialSpecular(workMeshSpecular);
            // X-ray draws the preview through whatever lies in front of it. The wireframe below
            // inherits this depth test.
            glDepthFunc(xRay ? GL_ALWAYS : GL_LEQUAL);
            glEnable(GL_LIGHTING);
            scene->bindShaderProgram(QStringLiteral("basicspecular"));
            preview->draw(0, false);
            // The inner push keeps line mode, blending and the polygon offset to the second draw
            // of the same faces.
            glPushAttrib(GL_ALL_ATTRIB_BITS);
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            glEnable(GL_POLYGON_OFFSET_LINE);
            // Negative values pull the lines slightly toward the viewer; without them they would
            // flicker against the filled faces at equal depth.
            glPolygonOffset(-1.0f, -1.0f);
            scene->bindShaderProgram(QStringLiteral("wireframe"));
            glEnable(GL_LIGHT0);
            glEnable(GL_LIGHTING);
            glEnable(GL_BLEND);
            setGlColor3(workMeshWireColor);
            glLineWidth(1.0f);
            preview->draw(0, false);
            glDisable(GL_POLYGON_OFFSET_LINE);
            glPopAttrib();
            scene->releaseShaderProgram();
        }
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}
