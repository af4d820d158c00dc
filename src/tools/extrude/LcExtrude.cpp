/*
 * Turns pointer events into border-edge selection and extrusion steps on one mesh. Moving the
 * pointer refreshes the hovered edge and its mirror, a press either grabs a manipulator handle or
 * edits the selection, and dragging a handle creates the copied border on its first real step and
 * moves it on later ones. The release projects if the mode asks for it, records the undo step and
 * puts the manipulator on the new edge. The extruded flag links these events: while it is set, the
 * before-state taken at an earlier press must stay in place until the extrusion is finished and
 * pushed. Handlers re-check the mesh through currentMesh before touching it.
 */
#include "tools/extrude/LcExtrude.h"

#include "common/LcGLDraw.h"
#include "common/LcGeometry.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "framework/LcDeferredFrame.h"
#include "tools/common/LcToolManipulator.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A null interface counts as not navigating, so the tool still works without one.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// Shared by the press and the hover highlight, so the handle that lights up is the one a press
// grabs.
constexpr int kPickBox = 20;

}  // namespace

LcExtrude::LcExtrude(const QString& id, const QString& displayName, LcConnection* connection,
                     QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    readWidgetsIntoProperties();
    manipulator = new LcToolManipulator(connection, this);
    // Handle directions are in the manipulator's own frame. setupFrame loads that frame with the
    // edge's axes, so Y runs outward from the border and Z along the normal.
    auto* outward = new LcMoveManipulatorWidget(connection, QStringLiteral("moveY"));
    outward->direction = Point3(0.0f, 1.0f, 0.0f);
    outward->color[0] = 0.0f;
    outward->color[1] = 1.0f;
    outward->color[2] = 0.0f;
    outward->lineWidth = 2.0f;
    manipulator->addWidget(outward);
    auto* normal = new LcMoveManipulatorWidget(connection, QStringLiteral("moveZ"));
    normal->direction = Point3(0.0f, 0.0f, 1.0f);
    normal->color[0] = 0.0f;
    normal->color[1] = 0.0f;
    normal->color[2] = 1.0f;
    normal->lineWidth = 2.0f;
    manipulator->addWidget(normal);
    if (scene)
        manipulator->handleScale = scene->viewToSceneLength(100.0f, true);
}

LcExtrude::~LcExtrude() = default;

// Looks the stored pointer up in the scene's object list by comparing addresses, without
// dereferencing it. A mesh that has left the scene therefore yields null instead of a dangling
// access. It also yields null when the tool is inactive or its object is no longer the mesh cached
// at activation.
LcMesh* LcExtrude::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

// Stored indices such as hoverEdge can outlive the edges they named, for example after an undo, so
// they are checked here against the present edge count before use.
bool LcExtrude::validEdge(int e) const
{
    const LcMesh* m = currentMesh();
    return m && e >= 0 && e < int(m->edges.size());
}

void LcExtrude::onBoolChanged(const QString& name, bool value)
{
    // The exclusive buttons report the one switched off too: only the one
    // switched on chooses the mode.
    if (!value)
        return;
    if (name == QLatin1String("extrude_crawl")) {
        // Copies are projected after every drag step and once more when the extrusion is finished.
        mode = 0;
        lcLog(interface, "Action set to Crawl");
    } else if (name == QLatin1String("extrude_project")) {
        // Copies move freely during the drag; finishExtrusion does the only projection.
        mode = 1;
        lcLog(interface, "Action set to Project Back");
    } else if (name == QLatin1String("extrude_free")) {
        // Neither moveNewVertices nor finishExtrusion projects in this mode.
        mode = 2;
        lcLog(interface, "Action set to Free Move");
    }
}

void LcExtrude::activated()
{
    // The cast gives null for an object of another class; currentMesh then returns null and the
    // handlers leave the scene's objects alone.
    mesh = dynamic_cast<LcMesh*>(object);
    reset();
    if (scene)
        manipulator->handleScale = scene->viewToSceneLength(100.0f, true);
}

// Has to run while the tool is still active and the mesh pointer is set, since currentMesh needs
// both; deactivated clears the pointer afterwards.
void LcExtrude::deactivating()
{
    // An extrusion still open (its release came during navigation) is
    // finished and recorded before the tool lets go of the mesh.
    LcMesh* m = currentMesh();
    if (m && extruded) {
        finishExtrusion();
        m->generateRenderData();
        m->pushUndoCommand(QStringLiteral("Extrude"));
    }
}

void LcExtrude::deactivated()
{
    buttonState = 0;
    extruded = false;
    manipulatorShown = false;
    edgeFrames.clear();
    vertexRecords.clear();
    mesh = nullptr;
}

// Drops everything that refers to edges or vertices by index, then rebuilds it from the selection
// stored in the mesh. The selection itself is kept. With selected border edges 3, 7 and 12 the
// manipulator lands on 12, the last one found; with none it stays hidden.
void LcExtrude::reset()
{
    mesh = dynamic_cast<LcMesh*>(object);
    buttonState = 0;
    manipulator->setActiveWidget(-1);
    manipulatorShown = false;
    extruded = false;
    hoverEdge = mirrorHoverEdge = -1;
    edgeFrames.clear();
    vertexRecords.clear();
    LcMesh* m = currentMesh();
    if (!m)
        return;
    int last = -1;
    for (int e = 0; e < int(m->edges.size()); ++e)
        if (m->edges[size_t(e)].selected && m->isBorderEdge(e))
            last = e;
    if (last >= 0)
        setupFrame(last);
    m->generateRenderData();
    if (interface)
        interface->repaint();
}

void LcExtrude::undoStackChanged(bool undone)
{
    // An undo can change the edge and vertex arrays under the stored indices, so they are rebuilt.
    // Other stack changes, such as a step being pushed, leave the tool's state alone.
    if (undone)
        reset();
}

// Returns the nearest border edge that passes the tests below, or -1 with the distance left at
// infinity.
int LcExtrude::pickBorderEdge(const Point3& windowPoint, float& squaredDistance)
{
    squaredDistance = std::numeric_limits<float>::infinity();
    LcMesh* m = currentMesh();
    if (!m)
        return -1;
    // Comes before the loop because the loop reads each vertex's windowPosition.
    m->projectVerticesToScreen(true, false);
    const int px = int(windowPoint.x), py = int(windowPoint.y);
    Point3 origin, direction;
    scene->unprojectScreenPoint(px, py, origin, direction);
    const Point3 point(float(px), float(py), 0.0f);
    int best = -1;
    for (int e = 0; e < int(m->edges.size()); ++e) {
        if (!m->isBorderEdge(e))
            continue;
        const LcMesh::Vertex& a = m->vertices[size_t(m->edges[size_t(e)].vertex0)];
        const LcMesh::Vertex& b = m->vertices[size_t(m->edges[size_t(e)].vertex1)];
        if (a.windowPosition[2] < 0.0f || b.windowPosition[2] < 0.0f)
            continue;
        // The ray runs away from the viewer, so a positive product means the normal faces away
        // too. For a ray of (0, 0, -1), a normal of (0, 0, 1) gives -1 and stays, while (0, 0, -1)
        // gives 1 and drops the edge. One such end is enough to drop it; a product of zero passes.
        if (direction.dot(a.normal) > 0.0f || direction.dot(b.normal) > 0.0f)
            continue;
        // Edge ends are cut to whole pixels just as the pointer was: 104.7 becomes 104.
        const Point3 wa(std::trunc(a.windowPosition[0]), std::trunc(a.windowPosition[1]), 0.0f);
        const Point3 wb(std::trunc(b.windowPosition[0]), std::trunc(b.windowPosition[1]), 0.0f);
        float d = 0.0f;
        if (!projectPointOnSegment(point, wa, wb, d))
            continue;
        // Both comparisons are strict, so of two equally near edges the one with the lower index
        // wins.
        if (d < 20.0f && d < squaredDistance) {
            squaredDistance = d;
            best = e;
        }
    }
    return best;
}

// The surface point is projected to the window for the first pick; under symmetry its mirror image
// is projected and picked the same way. Both results are cleared first, so a miss leaves no old
// edge behind. The scene must exist, which callers ensure by checking currentMesh.
void LcExtrude::pickHoverEdges(const Point3& hit)
{
    hoverEdge = mirrorHoverEdge = -1;
    Point3 window;
    scene->projectToScreen(window, hit, true, false);
    float d = 0.0f;
    hoverEdge = pickBorderEdge(window, d);
    if (scene->symmetry && hoverEdge >= 0) {
        Point3 point = hit;
        const Point3 mirrored = scene->mirrorPoint(point, false);
        scene->projectToScreen(window, mirrored, true, false);
        mirrorHoverEdge = pickBorderEdge(window, d);
    }
}

// Flood fill from the given edge over border edges that share a vertex. Every unmarked border edge
// at a vertex is followed, so two borders touching at one vertex are selected together. The start
// edge is only marked, not selected: the caller selects it.
void LcExtrude::selectBorderLoop(int edge)
{
    LcMesh* m = currentMesh();
    if (!m || !validEdge(edge))
        return;
    std::vector<int> work{edge};
    m->edges[size_t(edge)].mark = 1;
    while (!work.empty()) {
        const int e = work.back();
        work.pop_back();
        for (int end : {m->edges[size_t(e)].vertex0, m->edges[size_t(e)].vertex1})
            for (int32_t other : m->vertices[size_t(end)].edges) {
                if (other == e || m->edges[size_t(other)].mark != 0 || !m->isBorderEdge(other))
                    continue;
                // Marked when queued, not when taken out, so an edge reachable from both ends
                // enters the list once.
                m->edges[size_t(other)].mark = 1;
                m->setEdgeSelected(other, 1);
                work.push_back(other);
            }
    }
}

void LcExtrude::mouseDoubleClicked(int, int)
{
    // Repaints asked for inside the event (the tool's own, and the window's
    // for a pushed undo step) are held back: each would draw the whole scene
    // before the event returns. The viewport draws one frame after it.
    const LcDeferredFrame oneFrameAfter(interface);
    buttonState = 0;
    selectionChanged = false;
    LcMesh* m = currentMesh();
    // Off the reference mesh there is no fresh surface point, so the edge from the last pick is
    // used if it is still valid.
    if (m && !navigating(interface) && !m->edges.empty() && scene->overReferenceMesh)
        pickHoverEdges(scene->hoverPoint);
    if (m && validEdge(hoverEdge)) {
        // The before-state has to be taken ahead of the first selection change, or the undo step
        // would already contain it.
        m->backupGeometry();
        // If both edges lie on the same border, the second fill finds its neighbours marked and
        // ends at once.
        if (scene->symmetry && validEdge(mirrorHoverEdge)) {
            m->setEdgeSelected(mirrorHoverEdge, 1);
            selectBorderLoop(mirrorHoverEdge);
        }
        m->setEdgeSelected(hoverEdge, 1);
        selectBorderLoop(hoverEdge);
        m->pushUndoCommand(QStringLiteral("Extrude Border Select"));
        setupFrame(hoverEdge);
        m->generateRenderData();
        if (interface)
            interface->repaint();
    }
    // Tells the release that follows not to add a selection step, as the border selection was
    // recorded above.
    afterDoubleClick = true;
}

void LcExtrude::leftButtonPressed(int x, int y)
{
    const LcDeferredFrame oneFrameAfter(interface);
    selectionChanged = afterDoubleClick = false;
    LcMesh* m = currentMesh();
    if (!m)
        return;
    const bool navigation = navigating(interface);
    int handle = -1;
    // A negative handle means the press missed the manipulator and is treated as a selection
    // click.
    if (!navigation)
        handle = manipulatorShown ? manipulator->pick(x, y, kPickBox) : -1;
    // An extrusion left unfinished by a release during navigation is
    // finished and recorded before this press takes its own before-state;
    // a press on a handle goes on with it under the earlier before-state.
    if (!navigation && extruded && manipulatorShown && handle < 0) {
        finishExtrusion();
        m->generateRenderData();
        m->pushUndoCommand(QStringLiteral("Extrude"));
    }
    // While an extrusion is open the mesh already holds the copies; a new before-state would make
    // undo stop at them.
    if (!extruded)
        m->backupGeometry();
    if (!navigation)
        manipulator->setActiveWidget(handle);

    if (!navigation && handle < 0) {
        if (!validEdge(hoverEdge))
            hoverEdge = -1;
        if (!validEdge(mirrorHoverEdge))
            mirrorHoverEdge = -1;
        const bool symmetric = scene->symmetry;
        // Reports a change only if some edge was selected, so clicking empty space twice records
        // one step, not two.
        auto deselectAll = [&] {
            for (int e = 0; e < int(m->edges.size()); ++e) {
                if (m->edges[size_t(e)].selected)
                    selectionChanged = true;
                m->edges[size_t(e)].selected = 0;
                m->edges[size_t(e)].mark = 0;
            }
        };
        if (hoverEdge < 0) {
            deselectAll();
            // Recorded here because the release finds nothing selected and then pushes no
            // selection step.
            if (selectionChanged)
                m->pushUndoCommand(QStringLiteral("Extrude Deselect"));
            m->generateRenderData();
            mirrorHoverEdge = -1;
        } else {
            const bool shift = interface && interface->isShiftPressed();
            const bool control = interface && interface->isControlPressed();
            const int mirror = symmetric ? mirrorHoverEdge : -1;
            // The reference stays valid because the branches below change flags only and never
            // resize the edge array.
            LcMesh::Edge& edge = m->edges[size_t(hoverEdge)];
            if (!shift && !control) {
                deselectAll();
                edge.selected = 1;
                if (mirror >= 0)
                    m->setEdgeSelected(mirror, 1);
                selectionChanged = true;
            } else if (shift && !control) {
                selectionChanged = true;
                // The mirror edge takes the new state instead of toggling its own. A pair that had
                // drifted apart becomes equal again, and when both indices name the same edge a
                // second toggle would cancel the first.
                edge.selected = edge.selected ? 0 : 1;
                if (mirror >= 0)
                    m->setEdgeSelected(mirror, edge.selected);
            } else if (control && !shift) {
                if (edge.selected) {
                    edge.selected = 0;
                    selectionChanged = true;
                }
                if (mirror >= 0)
                    m->setEdgeSelected(mirror, 0);
            } else {
                if (!edge.selected)
                    selectionChanged = true;
                edge.selected = 1;
                if (mirror >= 0)
                    m->setEdgeSelected(mirror, 1);
            }
            // Only an edge that ended up selected receives the manipulator; after a deselecting
            // click it stays where it was.
            if (m->edges[size_t(hoverEdge)].selected)
                setupFrame(hoverEdge);
            if (selectionChanged)
                m->generateRenderData();
        }
    }

    if (!navigation && manipulatorShown) {
        // The ray is owned here. If none can be made, the manipulator keeps its previous one.
        std::unique_ptr<LcRay> ray(scene->createScreenRay(x, y));
        if (ray) {
            manipulator->rayOrigin = ray->origin;
            manipulator->rayDirection = ray->direction;
        }
        manipulator->activeAxisPoint(grabPoint.x, grabPoint.y, grabPoint.z, scene->hoverPoint);
    }
    if (interface)
        interface->repaint();
    buttonState = 1;
}

// Refreshes the hovered edges, then either highlights a handle or carries out one drag step. A
// step covers only the way since the previous event, because grabPoint is moved up to dragPoint at
// the end.
void LcExtrude::mouseMoved(int x, int y, bool, bool, bool)
{
    const LcDeferredFrame oneFrameAfter(interface);
    LcMesh* m = currentMesh();
    if (!m)
        return;
    const bool navigation = navigating(interface);
    if (!navigation && !m->edges.empty() && scene->overReferenceMesh)
        pickHoverEdges(scene->hoverPoint);
    // No frame is asked for in here: the viewport asks for one after every
    // pointer event, and one asked for inside the event is drawn before the
    // next move is handled.
    if (!manipulatorShown || navigation)
        return;
    if (buttonState != 1 || !manipulator->hasActiveWidget()) {
        manipulator->setHighlightedWidget(manipulator->pick(x, y, kPickBox));
        return;
    }
    std::unique_ptr<LcRay> ray(scene->createScreenRay(x, y));
    if (ray) {
        manipulator->rayOrigin = ray->origin;
        manipulator->rayDirection = ray->direction;
    }
    // Starting from the grab point means that a call which writes no new point results in a step
    // of zero length.
    dragPoint = grabPoint;
    manipulator->activeAxisPoint(dragPoint.x, dragPoint.y, dragPoint.z, scene->hoverPoint);
    float transform[16];
    manipulator->setFrame(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(), transform);
    manipulator->dragActiveWidget(grabPoint, dragPoint, transform);
    // The step is split into length and unit direction: from (0, 0, 0) to (0, 0.5, 0) gives 0.5
    // and (0, 1, 0). The division is skipped for a zero length.
    const float distance = grabPoint.distanceTo(dragPoint);
    Point3 direction = dragPoint - grabPoint;
    if (distance > 0.0f)
        direction = direction / distance;
    // Pressing a handle without moving it creates no copies.
    if (distance > 0.0f && std::isfinite(distance)) {
        if (!extruded) {
            // Must precede the deselection, since it collects the selected border edges. Clearing
            // the old selection then leaves just the new edges selected once extrudeSelection has
            // added them.
            buildExtrudeData();
            for (LcMesh::Edge& edge : m->edges)
                edge.selected = 0;
            extrudeSelection(distance);
        }
        // Checked again because extrudeSelection gives up without setting the flag when there are
        // no vertex records.
        if (extruded)
            moveNewVertices(direction, distance);
    }
    // Applied after the copies have moved, as moveNewVertices reads the axes from the
    // manipulator's matrix.
    manipulator->applyTransform(transform);
    // The next event measures from here: pointer positions 3 and then 5 along an axis give steps
    // of 3 and 2.
    grabPoint = dragPoint;
}

void LcExtrude::leftButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    buttonState = 0;
    LcMesh* m = currentMesh();
    // A release during navigation leaves the extrusion open. The next left press, a right release
    // or deactivating finishes it.
    if (!m || navigating(interface)) {
        if (interface)
            interface->repaint();
        return;
    }
    bool anySelected = false;
    for (const LcMesh::Edge& edge : m->edges)
        anySelected = anySelected || edge.selected;
    if (!anySelected) {
        extruded = false;
        manipulatorShown = false;
    } else if (!afterDoubleClick && selectionChanged) {
        // Only a press that changed the selection leaves a selection step.
        m->pushUndoCommand(QStringLiteral("Extrude Select"));
    }
    // The final projection comes before the push so that the recorded step contains it.
    // finishExtrusion hides the manipulator and setupFrame shows it again on the new edge, ready
    // for another extrusion.
    if (manipulatorShown && extruded) {
        finishExtrusion();
        m->generateRenderData();
        m->pushUndoCommand(QStringLiteral("Extrude"));
        hoverEdge = frameNewEdge;
        edgeFrames.clear();
        vertexRecords.clear();
        setupFrame(frameNewEdge);
    }
    manipulator->setActiveWidget(-1);
    if (interface)
        interface->repaint();
}

void LcExtrude::middleButtonPressed(int, int)
{
    // Any value other than 1 keeps mouseMoved from dragging a handle.
    buttonState = 3;
}

void LcExtrude::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcExtrude::rightButtonPressed(int, int)
{
    // An open extrusion keeps the before-state of the press that began it.
    if (LcMesh* m = currentMesh())
        if (!extruded)
            m->backupGeometry();
    buttonState = 2;
}

// Ends the tool's work and switches to SimpleEdit, unless the camera is navigating. An open
// extrusion is finished first, which clears the flag, so deactivating does not record it a second
// time.
void LcExtrude::rightButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    buttonState = 0;
    if (navigating(interface))
        return;
    LcMesh* m = currentMesh();
    if (m && extruded && manipulatorShown) {
        finishExtrusion();
        m->generateRenderData();
        m->pushUndoCommand(QStringLiteral("Extrude"));
    }
    if (interface)
        interface->selectTool(QStringLiteral("SimpleEdit"));
    // Uses the pointer fetched before the switch, because currentMesh returns null once this tool
    // is inactive.
    if (m)
        m->generateRenderData();
    if (interface)
        interface->repaint();
}

void LcExtrude::draw(int pass)
{
    LcMesh* m = currentMesh();
    // The GL check stands last, so it runs only when there is something to draw in this pass.
    if (pass != 5 || !m || m->hasBusyFeature() || !prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Lets the highlight and the handles show through surfaces in front of them; the attribute pop
    // restores the depth test.
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_LIGHTING);
    // With no shader bound, the fixed-function colour and line width set below take effect.
    scene->releaseShaderProgram();
    glLineWidth(m->highlightLineWidth);
    glColor3f(1.0f, 0.2f, 0.2f);
    // Without symmetry the mirror slot is -1, which validEdge rejects, so a leftover mirror index
    // is not drawn.
    for (int e : {hoverEdge, scene->symmetry ? mirrorHoverEdge : -1}) {
        if (!validEdge(e))
            continue;
        glBegin(GL_LINES);
        glVertexPoint(m->vertices[size_t(m->edges[size_t(e)].vertex0)].position);
        glVertexPoint(m->vertices[size_t(m->edges[size_t(e)].vertex1)].position);
        glEnd();
    }
    if (manipulatorShown)
        manipulator->draw();
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}
