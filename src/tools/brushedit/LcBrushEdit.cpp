/*
 * Implements an interactive mesh brush that shifts or selects vertices around the point where the
 * cursor meets a surface. Each pointer move refreshes the hit point, gathers the vertices within
 * the brush radius into an index list, drops those facing away, and, while a stroke is active,
 * hands the list to one mode method. With symmetry on, a second list around the mirrored hit goes
 * through the same steps. The mode methods compute a target for each listed vertex and then blend
 * towards it by strength and falloff. Pressing the left button saves the geometry first, and
 * releasing it turns the result into an undo step.
 */
#include "tools/brushedit/LcBrushEdit.h"

#include "common/LcGLDraw.h"
#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "framework/LcDeferredFrame.h"
#include "sketch/LcBrush.h"

#include <algorithm>
#include <cmath>

namespace {

bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// Indexed by the Mode enum, as is kStepNames below: onBoolChanged stores the matching index as the
// mode, so a new or reordered mode must change both tables and the enum together.
const char* const kModeOptions[8] = {"brushEdit_move",     "brushEdit_pinch",
                                     "brushEdit_inflate",  "brushEdit_standard",
                                     "brushEdit_select",   "brushEdit_relax",
                                     "brushEdit_screenProject", "brushEdit_conform"};
const char* const kStepNames[8] = {"Move",   "Pinch", "Inflate",        "Standard",
                                   "Select", "Relax", "Screen Project", "Conform"};

Point3 toward(const Point3& from, const Point3& target, float t)
{
    return target * t + from * (1.0f - t);
}

}  // namespace

LcBrushEdit::LcBrushEdit(const QString& id, const QString& displayName, LcConnection* connection,
                         QObject* parent)
    : LcTool(id, displayName, connection, parent),
      brush(new LcBrush(scene, interface, this)),
      controls(brush, QStringLiteral("brushEdit_"))
{
    targetClassName = QStringLiteral("LcMesh");
    brush->setRadius(100, 50);
    brush->setPosition(200, 200);
    // The widget values must be in the properties before controls and the getters below read them.
    // The radius set above is a placeholder that the last line replaces with the size and falloff
    // from the controls.
    readWidgetsIntoProperties();
    controls.read(*this);
    keepBorder = getBoolProperty(QStringLiteral("brushEdit_keepBorder"));
    useSelection = getBoolProperty(QStringLiteral("brushEdit_useSelection"));
    backfaces = getBoolProperty(QStringLiteral("brushEdit_backfaces"));
    multiplier = getFloatProperty(QStringLiteral("brushEdit_brushMultiplier"));
    brush->setRadius(controls.brushSize, controls.brushFalloff);
}

LcBrushEdit::~LcBrushEdit() = default;

// Returns the mesh only while it is still the tool's object and still listed in the scene. The
// stored pointer is just compared until then, so a mesh that was removed is not dereferenced. Null
// means there is nothing to edit, and callers that can run at any time must test for it.
LcMesh* LcBrushEdit::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

void LcBrushEdit::onBoolChanged(const QString& name, bool value)
{
    // The shared controls get the first chance at the name; the empty branch means they have
    // handled it.
    if (controls.onBool(name, value)) {
    } else if (name == QLatin1String("brushEdit_backfaces")) {
        backfaces = value;
    } else if (name == QLatin1String("brushEdit_keepBorder")) {
        keepBorder = value;
    } else if (name == QLatin1String("brushEdit_useSelection")) {
        useSelection = value;
    } else {
        for (int m = 0; m < 8; ++m)
            if (name == QLatin1String(kModeOptions[m])) {
                // The exclusive buttons also report the one switched off.
                if (value) {
                    mode = m;
                    lcLogStatement(interface) << "Brush mode set to" << name;
                }
                break;
            }
    }
    if (interface)
        interface->repaint();
}

void LcBrushEdit::onIntChanged(const QString& name, int value)
{
    controls.onInt(name, value);
    if (interface)
        interface->repaint();
}

void LcBrushEdit::onFloatChanged(const QString& name, float value)
{
    // A NaN or infinite multiplier becomes 0, which makes the offsets in Inflate and Standard zero
    // instead of spoiling the targets.
    if (name == QLatin1String("brushEdit_brushMultiplier"))
        multiplier = std::isfinite(value) ? value : 0.0f;
}

void LcBrushEdit::activated()
{
    // The cast gives null for an object of another class; currentMesh then returns null and the
    // tool stays idle.
    mesh = dynamic_cast<LcMesh*>(object);
    brushVertices.clear();
    mirrorVertices.clear();
    brush->setActive(false);
    changed = false;
}

void LcBrushEdit::deactivated()
{
    mesh = nullptr;
    brushVertices.clear();
    mirrorVertices.clear();
    brush->setActive(false);
    lcLogStatement(interface) << "Tool" << displayName << "deactivated";
}

void LcBrushEdit::middleButtonPressed(int x, int y)
{
    // This only starts the drag. The moves that follow reach dragStep in mouseMoved, which comes
    // before any painting there.
    controls.startStrengthDrag(x, y);
}

void LcBrushEdit::middleButtonReleased(int, int)
{
    controls.endDrag();
}

void LcBrushEdit::rightButtonPressed(int x, int y)
{
    controls.startSizeDrag(x, y);
}

void LcBrushEdit::rightButtonReleased(int, int)
{
    controls.endDrag();
}

void LcBrushEdit::leftButtonPressed(int x, int y)
{
    // Returning here leaves the brush inactive, so later moves do not paint while the camera is
    // being steered.
    if (navigating(interface))
        return;
    controls.resetRadius();
    brush->setPosition(x, y);
    brush->update();
    brush->setActive(true);
    // Setting the hit at the press makes it the previous hit of the first move, so Move starts its
    // delta from here and not from an older hover position.
    hit = brush->getHitPosition();
    if (scene && scene->symmetry) {
        Point3 p = hit;
        mirrorHit = scene->mirrorPoint(p, false);
    }
    // Every stroke records its own before-state, also one that starts off
    // the surface and paints once the brush reaches it.
    if (LcMesh* m = currentMesh())
        m->backupGeometry();
    changed = false;
}

void LcBrushEdit::leftButtonReleased(int, int)
{
    // Repaints asked for inside the event (the tool's own, and the window's
    // for a pushed undo step) are held back: each would draw the whole scene
    // before the event returns. The viewport draws one frame after it.
    const LcDeferredFrame oneFrameAfter(interface);
    brush->setActive(false);
    controls.resetRadius();
    LcMesh* m = currentMesh();
    // A stroke that never had a vertex under the brush leaves no undo step. The render data is
    // rebuilt before the step is pushed.
    if (changed && m) {
        m->generateRenderData();
        m->pushUndoCommand(QStringLiteral("Brush (") + stepName + QStringLiteral(")"));
    }
    changed = false;
}

// Refills the list with the indices of vertices strictly inside the sphere around centre. Every
// index appears once and in ascending order, and the list ends up empty when there is no mesh.
void LcBrushEdit::collectVerticesInBrush(const Point3& centre, float radius,
                                         std::vector<int32_t>& list)
{
    list.clear();
    const LcMesh* m = currentMesh();
    if (!m)
        return;
    const float r2 = radius * radius;
    for (int i = 0; i < int(m->vertices.size()); ++i) {
        const LcMesh::Vertex& v = m->vertices[size_t(i)];
        // Squared lengths avoid a root: radius 3 gives 9, so a vertex at squared distance 8 passes
        // and one at exactly 9 does not. Written as a negation, the test also rejects a NaN
        // distance. It runs first so that the border query is made just for vertices in range.
        if (!(r2 > v.position.squaredDistanceTo(centre)))
            continue;
        if (keepBorder && m->isBorderVertex(i))
            continue;
        if (useSelection && !v.selected)
            continue;
        list.push_back(i);
    }
}

void LcBrushEdit::cullBackFacingVertices()
{
    const LcMesh* m = currentMesh();
    if (backfaces || !m)
        return;
    Point3 origin, direction;
    scene->unprojectScreenPoint(cursorX, scene->flipY(cursorY), origin, direction);
    auto facingAway = [&](int32_t v) {
        // The view direction points into the scene, so a normal with a positive dot product faces
        // away. For direction (0,0,-1), normal (0,0,1) gives -1 and stays; an edge-on normal gives
        // 0 and stays too.
        return direction.dot(m->vertices[size_t(v)].normal) > 0.0f;
    };
    brushVertices.erase(std::remove_if(brushVertices.begin(), brushVertices.end(), facingAway),
                        brushVertices.end());
    mirrorVertices.erase(std::remove_if(mirrorVertices.begin(), mirrorVertices.end(), facingAway),
                         mirrorVertices.end());
}

// Moves each listed vertex part of the way to the target at the same index, so both vectors must
// have the same length and order. The share is factor times the falloff at the vertex's position
// before the move. Callers build all targets beforehand, so no target depends on a neighbour
// already moved in this run. The mesh is not tested here, since mouseMoved has done that.
void LcBrushEdit::moveTowards(const std::vector<int32_t>& list, const std::vector<Point3>& targets,
                              const Point3& centre, float factor)
{
    LcMesh* m = currentMesh();
    for (size_t i = 0; i < list.size(); ++i) {
        LcMesh::Vertex& v = m->vertices[size_t(list[i])];
        const float t = factor * brush->falloffAt(v.position, centre);
        const Point3 moved = toward(v.position, targets[i], t);
        // A result with a NaN or infinite coordinate is dropped and the vertex keeps its old
        // position, so one bad target cannot corrupt the mesh.
        if (std::isfinite(moved.x) && std::isfinite(moved.y) && std::isfinite(moved.z))
            v.position = moved;
    }
}

// Puts the vertices back on the reference surface after Move, Pinch and Relax, which would
// otherwise pull them off it. Where no closest point is found, the moved position stays and a log
// line is written; the normal is recomputed in both cases.
void LcBrushEdit::projectBack(std::vector<int32_t>& list, bool mirrored)
{
    LcMesh* m = currentMesh();
    for (int32_t v : list) {
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(m->vertices[size_t(v)].position, closest, normal,
                                                 meshIndex, triangle, true, 1, -1.0f))
            m->vertices[size_t(v)].position = closest;
        else
            lcLogStatement(interface)
                << (mirrored ? "Can't project sym vertex" : "Can't project vertex") << v;
        m->computeVertexNormal(v);
    }
}

// Shifts the vertices along with the hit point. With a delta of 4, strength 0.5 and falloff 0.5,
// the blend share is 0.25 and the vertex moves by 1 before it is projected back.
void LcBrushEdit::brushMove(const Point3& delta, const Point3& mirrorDelta)
{
    LcMesh* m = currentMesh();
    const float s = stepStrength;
    auto run = [&](std::vector<int32_t>& list, const Point3& d, const Point3& centre, bool mirrored) {
        std::vector<Point3> targets;
        targets.reserve(list.size());
        for (int32_t v : list)
            targets.push_back(m->vertices[size_t(v)].position + d);
        moveTowards(list, targets, centre, s);
        projectBack(list, mirrored);
    };
    run(brushVertices, delta, hit, false);
    // The mirrored run starts from positions the first run has already changed. A vertex near the
    // symmetry plane can be in both lists and is then moved twice.
    if (scene->symmetry)
        run(mirrorVertices, mirrorDelta, mirrorHit, true);
}

void LcBrushEdit::brushPinch()
{
    const float s = stepStrength;
    auto run = [&](std::vector<int32_t>& list, const Point3& centre, bool mirrored) {
        std::vector<Point3> targets(list.size(), centre);
        // The small factor keeps repeated pointer steps gradual: at strength 1 and falloff 1, a
        // vertex 10 units from the centre moves 0.1 towards it per step.
        moveTowards(list, targets, centre, 0.01f * s);
        projectBack(list, mirrored);
    };
    run(brushVertices, hit, false);
    if (scene->symmetry)
        run(mirrorVertices, mirrorHit, true);
}

void LcBrushEdit::brushInflate()
{
    LcMesh* m = currentMesh();
    const float u = scene->viewToSceneLength(1.0f, true);
    // Control turns the offset round, so the vertices sink against their normals instead of
    // rising.
    const float sign = interface && interface->isControlPressed() ? -1.0f : 1.0f;
    auto run = [&](std::vector<int32_t>& list, const Point3& centre) {
        std::vector<Point3> targets;
        targets.reserve(list.size());
        for (int32_t v : list) {
            // The target depends on the normal, so it is refreshed first. Positions do not change
            // until moveTowards, so every normal in this run is taken from the same shape.
            m->computeVertexNormal(v);
            targets.push_back(m->vertices[size_t(v)].position +
                              m->vertices[size_t(v)].normal * (u * multiplier * sign));
        }
        // There is no projection afterwards, because that would undo the lift off the reference
        // surface.
        moveTowards(list, targets, centre, stepStrength);
    };
    run(brushVertices, hit);
    if (scene->symmetry)
        run(mirrorVertices, mirrorHit);
}

void LcBrushEdit::brushStandard()
{
    LcMesh* m = currentMesh();
    const float u = scene->viewToSceneLength(1.0f, true);
    // Points against the hover ray, towards the viewer: a ray of (0,0,-2) gives (0,0,1), and
    // Control makes it (0,0,-1). A zero ray is left unnormalized, and the targets then equal the
    // current positions.
    Point3 d = -scene->hoverRayDirection;
    if (d.squaredLength() > 0.0f)
        d.normalize();
    if (interface && interface->isControlPressed())
        d = -d;
    // Mirrored after the Control flip, so both sides rise or sink together.
    const Point3 mirrored = scene->mirrorVector(d);
    auto run = [&](std::vector<int32_t>& list, const Point3& direction, const Point3& centre) {
        std::vector<Point3> targets;
        targets.reserve(list.size());
        for (int32_t v : list)
            targets.push_back(m->vertices[size_t(v)].position + direction * (u * multiplier));
        moveTowards(list, targets, centre, stepStrength);
        // Normals are recomputed in a second loop, once the whole list has moved, since a vertex
        // normal depends on its neighbours.
        for (int32_t v : list)
            m->computeVertexNormal(v);
    };
    run(brushVertices, d, hit);
    if (scene->symmetry)
        run(mirrorVertices, mirrored, mirrorHit);
}

void LcBrushEdit::brushRelax()
{
    LcMesh* m = currentMesh();
    auto run = [&](std::vector<int32_t>& list, const Point3& centre, bool mirrored) {
        std::vector<Point3> targets;
        targets.reserve(list.size());
        // All averages are taken before any vertex moves, so the smoothing does not depend on the
        // order of the list. The factor below covers at most a tenth of the way per step at
        // strength 1.
        for (int32_t v : list)
            targets.push_back(m->averageNeighbourPosition(v, false));
        moveTowards(list, targets, centre, 0.1f * stepStrength);
        projectBack(list, mirrored);
    };
    run(brushVertices, hit, false);
    if (scene->symmetry)
        run(mirrorVertices, mirrorHit, true);
}

// Slides each vertex along the line from the hover ray's origin through the vertex, towards the
// point where that line meets a reference mesh. Seen from that origin, the vertex keeps its place
// and only its depth changes.
void LcBrushEdit::brushScreenProject()
{
    LcMesh* m = currentMesh();
    Point3 origin = scene->hoverRayOrigin;
    auto run = [&](std::vector<int32_t>& list, const Point3& from, const Point3& centre) {
        std::vector<Point3> targets;
        targets.reserve(list.size());
        for (int32_t v : list) {
            const Point3& p = m->vertices[size_t(v)].position;
            LcRay ray(from, normalizedVector(p - from));
            ray.tMin = 0.0f;
            LcRayHit surface;
            // A hit at distance 0 or less is treated as a miss, and a miss uses the vertex's own
            // position as target, which leaves it in place and keeps targets aligned with the
            // list.
            const bool found = scene->intersectReferenceMeshes(ray, surface, false, true, true) &&
                               surface.t > 0.0f;
            targets.push_back(found ? surface.point : p);
        }
        moveTowards(list, targets, centre, stepStrength);
        for (int32_t v : list)
            m->computeVertexNormal(v);
    };
    run(brushVertices, origin, hit);
    if (scene->symmetry) {
        // The mirrored vertices need rays from the mirrored origin, so that their side is
        // projected as a reflection of the first.
        const Point3 mirroredOrigin = scene->mirrorPoint(origin, false);
        run(mirrorVertices, mirroredOrigin, mirrorHit);
    }
}

// Eases vertices towards their closest point on the reference meshes. Unlike projectBack, which
// jumps there fully, the distance covered follows strength and falloff: a vertex 2 units off with
// a blend share of 0.5 ends 1 unit off. With no closest point the vertex stays.
void LcBrushEdit::brushConform()
{
    LcMesh* m = currentMesh();
    auto run = [&](std::vector<int32_t>& list, const Point3& centre) {
        std::vector<Point3> targets;
        targets.reserve(list.size());
        for (int32_t v : list) {
            Point3 closest, normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            const Point3& p = m->vertices[size_t(v)].position;
            targets.push_back(scene->closestPointOnReferenceMeshes(p, closest, normal, meshIndex,
                                                                   triangle, true, 1, -1.0f)
                                  ? closest
                                  : p);
        }
        moveTowards(list, targets, centre, stepStrength);
        for (int32_t v : list)
            m->computeVertexNormal(v);
    };
    run(brushVertices, hit);
    if (scene->symmetry)
        run(mirrorVertices, mirrorHit);
}

// No frame is asked for in here: the viewport draws one after every pointer
// event, and one asked for inside the event is drawn before it returns.
void LcBrushEdit::mouseMoved(int x, int y, bool left, bool, bool)
{
    if (!scene)
        return;
    cursorX = x;
    cursorY = scene->flipY(y);
    if (navigating(interface))
        return;
    const bool shift = interface && interface->isShiftPressed();
    // While a size or strength drag is using the pointer, the move ends here, so the brush neither
    // follows the cursor nor paints.
    if (controls.dragStep(*this, x, shift))
        return;
    const float pressure = interface ? interface->penPressure : 1.0f;
    controls.applyRadius(left, pressure);
    brush->setPosition(x, y);
    brush->update();
    // The old hits must be saved before the new ones are read; Move takes its delta from the
    // difference.
    previousHit = hit;
    previousMirrorHit = mirrorHit;
    hit = brush->getHitPosition();
    if (scene->symmetry) {
        Point3 p = hit;
        mirrorHit = scene->mirrorPoint(p, false);
    }
    LcMesh* m = currentMesh();
    if (!m || !brush->hasHit() || !brush->hasMoved()) {
        return;
    }
    stepStrength = controls.strength * controls.strengthFactor(pressure);
    // The lists are refilled while merely hovering too, so draw can highlight what a stroke would
    // affect. Editing begins after the isActive test below.
    collectVerticesInBrush(hit, brush->getOuterWorldRadius(), brushVertices);
    if (scene->symmetry)
        collectVerticesInBrush(mirrorHit, brush->getOuterWorldRadius(), mirrorVertices);
    else
        mirrorVertices.clear();
    cullBackFacingVertices();
    if (!brush->isActive()) {
        return;
    }
    // Set after culling, so a stroke counts as a change once either list has a vertex in it.
    // leftButtonReleased reads the flag.
    if (!brushVertices.empty() || !mirrorVertices.empty())
        changed = true;
    // Shift overrides the mode for this step without changing it, so releasing the key brings the
    // chosen mode back.
    const int step = shift ? Relax : mode;
    switch (step) {
    case Move: brushMove(hit - previousHit, mirrorHit - previousMirrorHit); break;
    case Pinch: brushPinch(); break;
    case Inflate: brushInflate(); break;
    case Standard: brushStandard(); break;
    case Select: {
        const int value = interface && interface->isControlPressed() ? 0 : 1;
        for (int32_t v : brushVertices)
            m->vertices[size_t(v)].selected = value;
        if (scene->symmetry)
            for (int32_t v : mirrorVertices)
                m->vertices[size_t(v)].selected = value;
        // Selection changes no positions, so this mode rebuilds the render data itself and skips
        // the position refresh at the end.
        m->generateRenderData();
        break;
    }
    case Relax: brushRelax(); break;
    case ScreenProject: brushScreenProject(); break;
    case Conform: brushConform(); break;
    default: break;
    }
    stepName = QString::fromLatin1(kStepNames[step]);
    if (step != Select)
        m->refreshRenderPositions();
}

void LcBrushEdit::draw(int pass)
{
    // Pass 5 draws the affected vertices and pass 6 the brush. prepareGL stands last in the
    // condition, so it is not called when an earlier test already rules out drawing.
    LcMesh* m = currentMesh();
    if ((pass != 5 && pass != 6) || !m || (interface && interface->pieMenuOpen) ||
        m->hasBusyFeature() || !prepareGL())
        return;
    // The attributes changed below are restored by the matching pop at the end, so a return added
    // in between must pop as well.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_LIGHTING);
    scene->releaseShaderProgram();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (pass == 6) {
        if (!navigating(interface)) {
            // The circle lies over everything in the window.
            glDisable(GL_DEPTH_TEST);
            glLineWidth(1.0f);
            if (brush->hasHit())
                glColor4f(1.0f, 0.0f, 0.0f, 0.8f);
            else
                glColor4f(0.7f, 0.7f, 0.7f, 0.4f);
            brush->draw();
            glLineWidth(4.0f);
            if (controls.dragMode == 2) {
                glColor4f(0.0f, 1.0f, 0.0f, 0.9f);
                brush->drawValueArc(controls.strength, false);
                glColor4f(1.0f, 0.0f, 0.0f, 0.25f);
                brush->drawValueArc(controls.strength, true);
            }
        }
    } else {
        glPointSize(m->vertexSize);
        // Lets the points show even where the surface would hide them.
        glDepthFunc(GL_ALWAYS);
        glBegin(GL_POINTS);
        for (int32_t v : brushVertices) {
            // The list dates from the last pointer move, and the mesh may have fewer vertices
            // since then, so an index past the end is skipped.
            if (v >= int(m->vertices.size()))
                continue;
            const LcMesh::Vertex& vertex = m->vertices[size_t(v)];
            // Falloff serves as the opacity, so the points fade where the brush acts less. The
            // mirrored points below pass mirrorHit, since their falloff is measured from that
            // centre.
            glColor4f(1.0f, 0.0f, 0.0f, brush->falloffAt(vertex.position));
            glNormal3f(vertex.normal.x, vertex.normal.y, vertex.normal.z);
            glVertexPoint(vertex.position);
        }
        if (scene->symmetry)
            for (int32_t v : mirrorVertices) {
                if (v >= int(m->vertices.size()))
                    continue;
                const LcMesh::Vertex& vertex = m->vertices[size_t(v)];
                glColor4f(1.0f, 0.0f, 0.0f, brush->falloffAt(vertex.position, mirrorHit));
                glNormal3f(vertex.normal.x, vertex.normal.y, vertex.normal.z);
                glVertexPoint(vertex.position);
            }
        glEnd();
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}
