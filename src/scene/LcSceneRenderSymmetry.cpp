// Drawing of the active symmetry plane, its trace on the reference meshes,
// the mirrored hover point and the zero-snap indicator.
#include "scene/LcScene.h"

#include "common/LcGLDraw.h"
#include "framework/LcObject.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "ui/LcShader.h"
#include "ui/LcTexture.h"

#include <cmath>

namespace
{
// The central unit scale as a divisor; 0 and non-finite count as 1.
float usableScale(const LcScene& scene)
{
    if (!scene.centralObject)
        return 1.0f;
    const float s = scene.getCentralUnitScale();
    return std::isfinite(s) && s != 0.0f ? s : 1.0f;
}
}  // namespace

// Draws the trace by rendering the visible reference meshes once more with the symplane shader,
// which gets the plane, the mirrored hover point and the tolerance as uniforms. The plane's quad
// follows on top, after the state is restored.
void LcScene::drawSymmetryPlanes()
{
    if (!activeSymmetryPlane || !glReady)
        return;
    const LcSymmetryPlane& plane = *activeSymmetryPlane;
    const float s = usableScale(*this);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The second drawing lies exactly on the first; a negative offset pulls it towards the viewer
    // so the two don't flicker against each other.
    glPolygonOffset(-1.0f, -1.0f);
    if (LcShader* program = shader("symplane"))
    {
        program->bind();
        program->setUniformVec3("planeNormal", plane.normal.x, plane.normal.y, plane.normal.z);
        program->setUniformVec3("symPos", mirroredHoverPoint.x, mirroredHoverPoint.y,
                                mirroredHoverPoint.z);
        // Lengths are divided by the unit scale to keep their real size: at scale 100 the width
        // becomes 0.00002.
        program->setUniformFloat("lineWidth", 0.002f / s);
        program->setUniformVec3("planePos", plane.position.x, plane.position.y, plane.position.z);
        program->setUniformFloat("symTolerance", symmetryTolerance / s / 1000.0f);
    }
    const QList<LcObject*> list = objects;
    // The static cast relies on the exact class name compared here.
    for (LcObject* object : list)
        if (object->isVisible() && object->className == QLatin1String("LcReferenceMesh"))
            static_cast<LcReferenceMesh*>(object)->drawPlain();
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPopAttrib();
    // glPopAttrib doesn't restore the shader program, so it has to be released separately.
    LcShader::release();
    glColor4f(0.1f, 0.11f, 0.12f, 0.25f);
    drawSymmetryPlaneQuad(plane);
}

void LcScene::drawSymmetryPlaneQuad(const LcSymmetryPlane& plane)
{
    if (!glReady)
        return;
    const float s = usableScale(*this);
    LcShader::release();
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    // The quad has to be visible from both sides of the plane, so culling is off while it is
    // drawn.
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    if (symmetryPlaneTexture && symmetryPlaneTexture->isLoaded())
        symmetryPlaneTexture->bind();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glBegin(GL_QUADS);
    drawOrientedTexturedQuad(plane.position, plane.normal, 10.0f / s);
    glEnd();
    glEnable(GL_CULL_FACE);
    if (symmetryPlaneTexture && symmetryPlaneTexture->isLoaded())
        symmetryPlaneTexture->unbind();
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0.1f, 0.11f, 0.12f, 0.25f);
    // The short line along the normal and the dot at the plane's position are drawn over
    // everything, even when a mesh lies in front.
    glDepthFunc(GL_ALWAYS);
    glLineWidth(2.0f);
    glPointSize(4.0f);
    const Point3 a = plane.position - plane.normal * 0.2f;
    const Point3 b = plane.position + plane.normal * 0.2f;
    glBegin(GL_LINES);
    glVertex3f(a.x, a.y, a.z);
    glVertex3f(b.x, b.y, b.z);
    glEnd();
    glBegin(GL_POINTS);
    glVertex3f(plane.position.x, plane.position.y, plane.position.z);
    glEnd();
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

// Marks the mirrored point with an inverted dot, which needs an active plane and the pointer over
// a reference mesh. The depth test always passes, so a point on the far side still shows.
void LcScene::drawMirroredHoverPoint()
{
    if (!glReady)
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    LcShader::release();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 1.0f, 1.0f);
    if (activeSymmetryPlane && overReferenceMesh)
    {
        glDepthFunc(GL_ALWAYS);
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glPointSize(4.0f);
        glBegin(GL_POINTS);
        glVertex3f(mirroredHoverPoint.x, mirroredHoverPoint.y, mirroredHoverPoint.z);
        glEnd();
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
    }
    glPopAttrib();
}

// Draws a line between the two positions mirrorPoint recorded before it snapped them together, so
// the gap that was closed stays visible.
void LcScene::drawZeroSnapIndicator()
{
    if (!glReady)
        return;
    const float w = lastMirrorSnapWeight;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    LcShader::release();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    glDepthFunc(GL_ALWAYS);
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(2.0f + 2.0f * w);
    glColor4f(1.0f, 0.6f, 0.35f, w);
    glBegin(GL_LINES);
    glVertex3f(lastMirrorResult.x, lastMirrorResult.y, lastMirrorResult.z);
    glVertex3f(lastMirrorSource.x, lastMirrorSource.y, lastMirrorSource.z);
    glEnd();
    glPopAttrib();
}
