/*
 * Lets the user drag a circle in the view, casts view rays through evenly spaced points on it, and
 * builds mesh vertices and edges where they hit the reference meshes. The pointer handlers move
 * pointA and pointB, held in window coordinates with y flipped; updateRing turns them into the
 * rings that draw shows and createGeometry adds to the mesh. Both of these also need placed to be
 * true. activated has to run first, because it sets the mesh that currentMesh checks.
 */
#include "tools/circle/LcCircle.h"

#include "common/LcGLDraw.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>

namespace {

bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

}  // namespace

LcCircle::LcCircle(const QString& id, const QString& displayName, LcConnection* connection,
                   QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    readWidgetsIntoProperties();
}

LcCircle::~LcCircle() = default;

// The cached pointer is only compared by address with the scene's objects, so a mesh that has left
// the scene yields null without being dereferenced. A non-null result also proves that scene is
// set, which createGeometry and draw rely on.
LcMesh* LcCircle::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

// The points, the radius and the options survive a reset; placed going false is what keeps draw
// and createGeometry from using the old circle.
void LcCircle::reset()
{
    placing = 0;
    buttonState = 0;
    placed = false;
    clearRings();
    centreHit = false;
}

void LcCircle::clearRings()
{
    rings.clear();
}

void LcCircle::onButtonClicked(const QString& name)
{
    if (name == QLatin1String("circle_reset")) {
        reset();
    } else if (name == QLatin1String("circle_createGeometry")) {
        // The backup comes before the build, while the mesh is still without the new vertices. The
        // circle is dropped afterwards even if nothing was built.
        if (LcMesh* m = currentMesh()) {
            m->backupGeometry();
            if (createGeometry())
                m->pushUndoCommand(QStringLiteral("Circle Create Geometry"));
        }
        reset();
    }
    if (interface)
        interface->repaint();
}

void LcCircle::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("circle_invert")) {
        invert = value;
        // invert swaps the roles of pointA and pointB in centre() and edgePoint(), so a placed
        // circle would jump to its other end.
        reset();
    } else if (name == QLatin1String("circle_enableGeo")) {
        enableGeo = value;
        updateRing();
    }
    if (interface)
        interface->repaint();
}

void LcCircle::onIntChanged(const QString& name, int value)
{
    // The ring needs three points, and the inner rings divide the radius:
    // values outside the ranges never reach the geometry.
    if (name == QLatin1String("circle_numDivisions")) {
        numDivisions = std::clamp(value, kMinDivisions, kMaxDivisions);
        updateRing();
    } else if (name == QLatin1String("circle_geoSteps")) {
        geoSteps = std::clamp(value, kMinSteps, kMaxSteps);
        updateRing();
    }
    if (interface)
        interface->repaint();
}

void LcCircle::activated()
{
    mesh = dynamic_cast<LcMesh*>(object);
    invert = getBoolProperty(QStringLiteral("circle_invert"));
    numDivisions = std::clamp(getIntProperty(QStringLiteral("circle_numDivisions")), kMinDivisions,
                              kMaxDivisions);
    geoSteps = std::clamp(getIntProperty(QStringLiteral("circle_geoSteps")), kMinSteps, kMaxSteps);
    enableGeo = getBoolProperty(QStringLiteral("circle_enableGeo"));
    placing = 0;
    placed = false;
    radius = 0.0f;
    centreVertex = -1;
    centreHit = false;
    clearRings();
    if (interface)
        interface->repaint();
}

void LcCircle::deactivated()
{
    reset();
    mesh = nullptr;
}

void LcCircle::deletePressed()
{
    onButtonClicked(QStringLiteral("circle_reset"));
}

void LcCircle::escapePressed()
{
    deletePressed();
}

void LcCircle::returnPressed()
{
    onButtonClicked(QStringLiteral("circle_createGeometry"));
}

void LcCircle::preferenceChanged(const QString& name)
{
    // Ring points get their mirrored positions when they are cast, so those from before the change
    // no longer fit the setting.
    if (name == QLatin1String("symmetry"))
        reset();
    if (interface)
        interface->repaint();
}

// --- Pointer -----------------------------------------------------------------
// The pointer handlers only change the tool's state: the viewport asks for
// one frame after every pointer event, and a repaint asked for here would
// draw a whole frame inside the event.

void LcCircle::leftButtonPressed(int x, int y)
{
    placing = 0;
    // Both ends start on the pressed pixel, and placed stays false until mouseMoved sees a move,
    // so a press alone draws nothing. While the camera navigates, placing stays 0 and the moves
    // and release that follow leave the points alone.
    if (!navigating(interface) && scene) {
        pointA[0] = pointB[0] = float(x);
        pointA[1] = pointB[1] = float(scene->flipY(y));
        placing = 1;
        placed = false;
    }
    buttonState = 1;
}

void LcCircle::leftButtonReleased(int x, int y)
{
    buttonState = 0;
    if (!navigating(interface) && placing == 1 && scene) {
        pointB[0] = float(x);
        pointB[1] = float(scene->flipY(y));
        if (pointA[0] != pointB[0] || pointA[1] != pointB[1]) {
            updateRadius();
            if (LcMesh* m = currentMesh())
                m->backupGeometry();
            placed = true;
        } else {
            // A click without a drag is no circle: all its points would
            // fall on one pixel and make coincident vertices.
            lcLog(interface, "Overlapping points!");
            // If the drag came back to its start, mouseMoved has already set placed and filled the
            // rings, so both are undone here.
            placed = false;
            clearRings();
        }
    }
    placing = 0;
}

// buttonState is 1 for left, 2 for right, 3 for middle and 0 for none; mouseMoved picks the drag
// from it and ignores the button flags it receives. The turn begins with the press itself, before
// any move.
void LcCircle::middleButtonPressed(int x, int y)
{
    buttonState = 3;
    if (!navigating(interface) && placed && scene) {
        rotateToPoint(float(x), float(scene->flipY(y)));
        updateRing();
    }
}

void LcCircle::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcCircle::rightButtonPressed(int x, int y)
{
    buttonState = 2;
    if (!navigating(interface) && scene) {
        resizeToPoint(float(x), float(scene->flipY(y)));
        updateRing();
    }
}

void LcCircle::rightButtonReleased(int x, int y)
{
    middleButtonReleased(x, y);
}

void LcCircle::mouseMoved(int x, int y, bool, bool, bool)
{
    if (!scene)
        return;
    if (!navigating(interface)) {
        const float px = float(x), py = float(scene->flipY(y));
        if (buttonState == 1 && placing == 1) {
            placed = true;
            pointB[0] = px;
            pointB[1] = py;
            updateRadius();
        } else if (buttonState == 3 && placed) {
            rotateToPoint(px, py);
        } else if (buttonState == 2 && placed) {
            resizeToPoint(px, py);
        }
    }
    // The rings are cast again on every move, even during navigation: the circle is fixed in the
    // window, so a camera change alters what its rays hit.
    updateRing();
}

void LcCircle::wheelMoved(int step, bool, bool, bool)
{
    if (navigating(interface) || !interface)
        return;
    // A step that would leave the range is dropped, not cut to the limit: 62 divisions plus 3
    // gives 65 and changes nothing.
    if (interface->isControlPressed()) {
        const int v = getIntProperty(QStringLiteral("circle_numDivisions")) + step;
        if (v >= kMinDivisions && v <= kMaxDivisions)
            setIntValue(QStringLiteral("circle_numDivisions"), v);
    } else if (interface->isShiftPressed()) {
        const int v = getIntProperty(QStringLiteral("circle_geoSteps")) + step;
        if (v >= kMinSteps && v <= kMaxSteps)
            setIntValue(QStringLiteral("circle_geoSteps"), v);
    }
}

// --- Geometry ----------------------------------------------------------------------

void LcCircle::updateRadius()
{
    const float dx = pointB[0] - pointA[0], dy = pointB[1] - pointA[1];
    radius = (dx == 0.0f && dy == 0.0f) ? 0.0f : std::sqrt(dx * dx + dy * dy);
}

void LcCircle::rotateToPoint(float x, float y)
{
    if (!(radius > 0.0f))
        return;
    float* c = centre();
    float dx = x - c[0], dy = y - c[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f) {
        dx /= length;
        dy /= length;
    }
    float* e = edgePoint();
    e[0] = std::trunc(c[0] + radius * dx);
    e[1] = std::trunc(c[1] + radius * dy);
}

// Keeps the direction of the edge point and takes the cursor's distance as the new radius. With
// the centre at (0, 0), the edge at (30, 40) and the cursor at (100, 0), the edge moves to (60,
// 80). updateRadius measures the moved point, so it comes last.
void LcCircle::resizeToPoint(float x, float y)
{
    float* c = centre();
    float* e = edgePoint();
    const float r = std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]));
    float dx = e[0] - c[0], dy = e[1] - c[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f) {
        dx /= length;
        dy /= length;
    }
    e[0] = c[0] + r * dx;
    e[1] = c[1] + r * dy;
    updateRadius();
}

// Expects y as stored in pointA and pointB, and flips it back for fillScreenRay after cutting to
// whole pixels. On a miss the outputs are left untouched, so callers must test the result. Callers
// must also have checked scene.
bool LcCircle::castWindowRay(float x, float y, Point3& position, Point3& normal)
{
    LcRay ray;
    scene->fillScreenRay(int(x), scene->flipY(int(y)), ray);
    LcRayHit hit;
    if (!scene->intersectReferenceMeshes(ray, hit, false, false, true))
        return false;
    position = hit.point;
    normal = hit.normal;
    return true;
}

// Spaces the points at equal angles from the direction of the edge point, clockwise with y up:
// with the centre at (0, 0), the edge at (100, 0) and 4 divisions, point 1 lies at (0, -100).
// Every ring starts from that same direction, so equal indices line up, which the spokes in
// createGeometry need. A ringRadius of 0 means the full radius.
void LcCircle::computeRingPoints(std::vector<RingPoint>& ring, float ringRadius)
{
    if (ringRadius == 0.0f)
        ringRadius = radius;
    ring.clear();
    if (!scene)
        return;
    const float* c = centre();
    const float* e = edgePoint();
    float dx = e[0] - c[0], dy = e[1] - c[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f) {
        dx /= length;
        dy /= length;
    }
    const int divisions = std::clamp(numDivisions, kMinDivisions, kMaxDivisions);
    const float step = float(2.0 * M_PI / double(divisions));
    ring.resize(size_t(divisions));
    for (int i = 0; i < divisions; ++i) {
        const float theta = float(i) * step;
        const float vx = dx * std::cos(theta) + dy * std::sin(theta);
        const float vy = -dx * std::sin(theta) + dy * std::cos(theta);
        ring[size_t(i)].window[0] = c[0] + ringRadius * vx;
        ring[size_t(i)].window[1] = c[1] + ringRadius * vy;
    }
    for (RingPoint& p : ring) {
        p.hit = castWindowRay(p.window[0], p.window[1], p.position, p.normal);
        if (p.hit && scene->symmetry) {
            Point3 q = p.position;
            p.mirrorPosition = scene->mirrorPoint(q, false);
            p.mirrorNormal = scene->mirrorVector(p.normal);
            Point3 closest, normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            // The reflected point need not lie on the reference surface, so it is moved to the
            // closest surface point; if none is found, the plain reflection stays.
            if (scene->closestPointOnReferenceMeshes(p.mirrorPosition, closest, normal, meshIndex,
                                                     triangle, true, 1, -1.0f)) {
                p.mirrorPosition = closest;
                p.mirrorNormal = normal;
            }
        }
    }
}

void LcCircle::updateRing()
{
    clearRings();
    if (!scene || !currentMesh())
        return;
    const float r = radius;
    rings.emplace_back();
    computeRingPoints(rings.back(), r);
    const int n = std::clamp(geoSteps, kMinSteps, kMaxSteps);
    if (n > 1 && enableGeo) {
        // The inner rings are evenly spaced and stop short of the centre: radius 100 with geoSteps
        // 4 gives 75, 50 and 25. rings[0] is therefore the outermost and rings.back() the
        // innermost, an order that draw and createGeometry use.
        float c = r - r / float(n);
        for (int i = 0; i <= n - 2; ++i) {
            rings.emplace_back();
            computeRingPoints(rings.back(), c);
            c -= r / float(n);
        }
    }
    centreHit = castWindowRay(centre()[0], centre()[1], centrePosition, centreNormal);
    if (centreHit && scene->symmetry) {
        Point3 p = centrePosition;
        mirrorCentrePosition = scene->mirrorPoint(p, false);
        mirrorCentreNormal = scene->mirrorVector(centreNormal);
    }
}

// The first point fixes the side, and check refuses later points on the other side or any point
// within the tolerance. With a tolerance of 0.01, distances 0.5 and 0.2 pass, while 0.5 with -0.5,
// or 0.005 alone, rule out the mirror. The scene must be set.
bool LcCircle::mirrorAllowed()
{
    if (!scene->symmetry || !scene->activeSymmetryPlane)
        return false;
    const float tolerance = scene->getSymmetryTolerance();
    int side = 0;
    auto check = [&](const Point3& p) {
        const float d = scene->getSymmetryPlaneDistance(p);
        if (std::fabs(d) <= tolerance)
            return false;
        const int s = d > 0.0f ? 1 : -1;
        if (side != 0 && s != side)
            return false;
        side = s;
        return true;
    };
    if (centreHit && enableGeo && !check(centrePosition))
        return false;
    for (const std::vector<RingPoint>& ring : rings)
        for (const RingPoint& p : ring)
            if (p.hit && !check(p.position))
                return false;
    return true;
}

bool LcCircle::createGeometry()
{
    lcLog(interface, "Create circle geaometry...");
    // Casting again gives fresh ring points whose vertex indices are -1, so the joins below cannot
    // pick up indices from an earlier build.
    updateRing();
    LcMesh* m = currentMesh();
    if (!m || !placed || !(radius > 0.0f))
        return false;
    // A circle on or across the symmetry plane would overlap its own
    // mirror image: it is built once.
    bool mirror = scene->symmetry;
    if (mirror && !mirrorAllowed()) {
        mirror = false;
        lcLog(interface, "The circle lies on the symmetry plane: no mirrored copy");
    }
    bool result = false;
    centreVertex = mirrorCentreVertex = -1;
    if (centreHit && enableGeo) {
        centreVertex = int(m->vertices.size());
        m->addVertex(centrePosition, centreNormal, false);
        if (mirror) {
            mirrorCentreVertex = int(m->vertices.size());
            m->addVertex(mirrorCentrePosition, mirrorCentreNormal, false);
        }
        result = true;
    }
    for (std::vector<RingPoint>& ring : rings)
        for (RingPoint& p : ring) {
            if (!p.hit)
                continue;
            // The index is the vertex count before the call, so it has to be read before addVertex
            // makes the list grow.
            p.vertex = int(m->vertices.size());
            m->addVertex(p.position, p.normal, false);
            if (mirror) {
                p.mirrorVertex = int(m->vertices.size());
                m->addVertex(p.mirrorPosition, p.mirrorNormal, false);
            }
            result = true;
        }
    // With no hit the mesh is still unchanged, and returning false keeps onButtonClicked from
    // pushing an undo command.
    if (!result)
        return false;
    // A missed point keeps index -1 and gets no edge, which leaves a gap in the ring instead of
    // bridging it.
    auto join = [m](int a, int b) {
        if (a >= 0 && b >= 0)
            m->addEdge(a, b, false, true);
    };
    for (const std::vector<RingPoint>& ring : rings)
        for (size_t i = 0; i < ring.size(); ++i) {
            const RingPoint& p = ring[i];
            const RingPoint& q = ring[(i + 1) % ring.size()];
            join(p.vertex, q.vertex);
            if (mirror)
                join(p.mirrorVertex, q.mirrorVertex);
        }
    if (enableGeo && rings.size() >= 2)
        for (size_t k = 0; k + 1 < rings.size(); ++k)
            for (size_t l = 0; l < rings[k].size() && l < rings[k + 1].size(); ++l) {
                join(rings[k][l].vertex, rings[k + 1][l].vertex);
                if (mirror)
                    join(rings[k][l].mirrorVertex, rings[k + 1][l].mirrorVertex);
            }
    // The innermost ring is joined to the centre; with geoSteps 1 that is the outer ring itself.
    if (enableGeo && centreHit && centreVertex >= 0)
        for (const RingPoint& p : rings.back()) {
            join(p.vertex, centreVertex);
            if (mirror)
                join(p.mirrorVertex, mirrorCentreVertex);
        }
    // One face search over all the new edges finds the same 3- and 4-edge
    // cycles as a search after each edge, without a whole-mesh refresh per
    // edge.
    m->updateGeometry();
    m->generateRenderData();
    lcLog(interface, "Done");
    return true;
}

// --- Drawing -----------------------------------------------------------------------

void LcCircle::draw(int pass)
{
    if (pass != 6 || !placed || !currentMesh() || !prepareGL())
        return;
    const float* c = centre();
    // glPopAttrib at the end restores this state, so a return added in between would leak the
    // changes and leave the attribute stack unbalanced.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_LIGHTING);
    scene->releaseShaderProgram();
    // The overlay lies in the window plane: the scene's depth must not
    // hide the outline.
    glDepthFunc(GL_ALWAYS);
    glEnable(GL_BLEND);
    // White lines drawn with this blend show the inverse of what lies behind them: 0.2 becomes
    // 0.8.
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    drawGlCircle(c[0], c[1], radius);
    const int n = std::clamp(geoSteps, kMinSteps, kMaxSteps);
    if (enableGeo && n > 1) {
        // These radii must match the inner rings of updateRing, or outlines and points would part:
        // radius 90 with 3 steps gives 60 and 30.
        float inner = radius - radius / float(n);
        for (int i = 0; i <= n - 2; ++i, inner -= radius / float(n))
            drawGlCircle(c[0], c[1], inner);
    }
    if (enableGeo && !rings.empty()) {
        glBegin(GL_LINES);
        for (const RingPoint& p : rings[0]) {
            glVertex2f(p.window[0], p.window[1]);
            glVertex2f(c[0], c[1]);
        }
        glEnd();
    }
    glBegin(GL_POINTS);
    if (!centreHit)
        glVertex2f(pointA[0], pointA[1]);
    glColor3f(1.0f, 0.6f, 0.35f);
    // Misses are drawn while the inverting blend is on; hits follow after the switch to alpha
    // blending, so the two look different.
    for (const std::vector<RingPoint>& ring : rings)
        for (const RingPoint& p : ring)
            if (!p.hit)
                glVertex2f(p.window[0], p.window[1]);
    glEnd();

    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(2.0f);
    glPointSize(scene->highlightPointSize);
    glDepthFunc(GL_ALWAYS);
    glColor3f(1.0f, 0.2f, 0.2f);
    glBegin(GL_LINES);
    glVertex2f(pointA[0], pointA[1]);
    glVertex2f(pointB[0], pointB[1]);
    glEnd();
    glColor3f(1.0f, 0.6f, 0.35f);
    glBegin(GL_POINTS);
    if (centreHit)
        glVertex2f(pointA[0], pointA[1]);
    for (const std::vector<RingPoint>& ring : rings)
        for (const RingPoint& p : ring)
            if (p.hit)
                glVertex2f(p.window[0], p.window[1]);
    glEnd();
    glPopAttrib();
}
