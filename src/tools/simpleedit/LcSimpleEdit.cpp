// The Edit tool: options, input handlers, hover picking, click and
// double-click selection and the symmetric counterparts of elements.
#include "tools/simpleedit/LcSimpleEdit.h"

#include "tools/simpleedit/LcEditMirrorLookup.h"

#include "common/LcUtils.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcSketchOld.h"

#include <QCursor>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <numeric>

// Turns pointer, button and option events into changes of the selection and vertex positions of
// one mesh, with optional counterparts across a symmetry plane. A move with no button down picks
// the element under the cursor into hoverKind and the hover indices, and its counterpart into the
// sym indices. The press acts on that stored pick, after snapshotting the selection; moves then
// drag, transform, draw a marquee or brush; the release compares with the snapshot and records the
// undo step. Indices use -1 for none, and buttonState is 0 when idle, 1 for left, 2 for right and
// 3 while an edge split is under way. Handlers fetch the mesh through currentMesh() and do nothing
// to it when that returns null.
LcSimpleEdit::LcSimpleEdit(const QString& id, const QString& displayName, LcConnection* connection,
                           QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    splitConnections = new LcSketchOld(this);
    lassoStroke = new LcSketchOld(this);
    splitMidpoints = new LcSketchOld(this);
    const QString folder = QStringLiteral("tools/") + lowerId;
    defaultCursor = loadCursor(folder + QStringLiteral("/cursor.png"), 1, 1);
    loopCursor = loadCursor(folder + QStringLiteral("/cursor_loop.png"), 1, 1);
    ringCursor = loadCursor(folder + QStringLiteral("/cursor_ring.png"), 1, 1);
    brushCursor = loadCursor(folder + QStringLiteral("/cursor_brush.png"), 11, 11);
    // The properties must hold the widgets' values before readOptions() below copies them into the
    // members.
    readWidgetsIntoProperties();
    // Modes are 1 rectangle, 2 circle, 3 lasso and 4 brush, as onBoolChanged() sets them.
    selectMode = 1;
    manipulatorSize = 400;
    buttonState = 0;
    readOptions();
}

LcSimpleEdit::~LcSimpleEdit()
{
    // Dropped before reset(), whose helpers would otherwise work on a mesh that may already be
    // gone.
    mesh = nullptr;
    reset();
    delete defaultCursor;
    delete loopCursor;
    delete ringCursor;
    delete brushCursor;
}

// --- Small helpers ----------------------------------------------------------------------

LcMesh* LcSimpleEdit::currentMesh() const
{
    // The stored pointer counts only while the tool is active and its object is still this mesh.
    // The scene's list is then searched by comparing pointers, so a mesh that has left the scene
    // is not dereferenced here. The search is linear in the number of objects, so take the result
    // once per handler instead of calling this in a loop.
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

bool LcSimpleEdit::navigating() const
{
    return interface && interface->cameraNavigating;
}

bool LcSimpleEdit::shiftHeld() const
{
    return interface && interface->isShiftPressed();
}

bool LcSimpleEdit::controlHeld() const
{
    return interface && interface->isControlPressed();
}

bool LcSimpleEdit::altHeld() const
{
    return interface && interface->isAltPressed();
}

bool LcSimpleEdit::symmetryOn() const
{
    // Both the switch and an active plane are needed; code that mirrors points through the scene
    // checks this first.
    return scene && scene->symmetry && scene->activeSymmetryPlane;
}

int LcSimpleEdit::height() const
{
    // Used to turn a pointer y counted from the top into one counted from the bottom: with a
    // viewport 600 high, y = 100 becomes 500. Without a scene the height is 0.
    return scene ? scene->viewportHeight : 0;
}

void LcSimpleEdit::showCursor(QCursor* shown)
{
    // Hover picking runs inside pointer events, after which the viewport
    // draws a frame anyway: a change of cursor must not draw one more at
    // once, and the same cursor again changes nothing.
    if (cursor == shown)
        return;
    LcInterfaceBlocker noFrame(interface, LcInterfaceBlocker::Repaint);
    setCursor(shown);
}

bool LcSimpleEdit::validVertex(int v) const
{
    // The size is cast to int so that -1, the value for no element, compares as negative and fails
    // instead of wrapping to a huge unsigned number. The edge and face tests work alike.
    return mesh && v >= 0 && v < int(mesh->vertices.size());
}

bool LcSimpleEdit::validEdge(int e) const
{
    return mesh && e >= 0 && e < int(mesh->edges.size());
}

bool LcSimpleEdit::validFace(int f) const
{
    return mesh && f >= 0 && f < int(mesh->faces.size());
}

void LcSimpleEdit::storeSelectionInMarks()
{
    // The marks are scratch space, and whatever they held is overwritten. They serve the short
    // comparison around applyHovered() in a press; changes over the whole gesture are measured
    // against pressSelection instead. The mesh must not be null here or in
    // selectionDiffersFromMarks().
    for (LcMesh::Vertex& v : mesh->vertices)
        v.mark = v.selected ? 1 : 0;
    for (LcMesh::Edge& e : mesh->edges)
        e.mark = e.selected ? 1 : 0;
    for (LcMesh::Face& f : mesh->faces)
        f.mark = f.selected ? 1 : 0;
}

bool LcSimpleEdit::selectionDiffersFromMarks() const
{
    // Both sides are reduced to zero or nonzero, so flags holding different nonzero values still
    // count as equal. The answer is meaningful only if storeSelectionInMarks() ran on the same
    // arrays.
    for (const LcMesh::Vertex& v : mesh->vertices)
        if ((v.selected != 0) != (v.mark != 0))
            return true;
    for (const LcMesh::Edge& e : mesh->edges)
        if ((e.selected != 0) != (e.mark != 0))
            return true;
    for (const LcMesh::Face& f : mesh->faces)
        if ((f.selected != 0) != (f.mark != 0))
            return true;
    return false;
}

// --- Options and actions -----------------------------------------------------------------

void LcSimpleEdit::readOptions()
{
    // Changing an option abandons a marquee in progress, since the element kinds it would select
    // may have changed.
    marqueeActive = false;
    // The switch and size are read before computeSoftSelection(), so that it runs with the new
    // values.
    softSelect = getBoolProperty(QStringLiteral("simpleEdit_softSelect"));
    softSize = getIntProperty(QStringLiteral("simpleEdit_softSize"));
    computeSoftSelection();
    backFaces = getBoolProperty(QStringLiteral("simpleEdit_backFaces"));
    selectVertices = getBoolProperty(QStringLiteral("simpleEdit_selectVertices"));
    selectEdges = getBoolProperty(QStringLiteral("simpleEdit_selectEdges"));
    selectFaces = getBoolProperty(QStringLiteral("simpleEdit_selectFaces"));
    showManipulator = getBoolProperty(QStringLiteral("simpleEdit_transform"));
    negativeScale = getBoolProperty(QStringLiteral("simpleEdit_negativeScale"));
    symTransform = getBoolProperty(QStringLiteral("simpleEdit_symTransform"));
    symSelect = getBoolProperty(QStringLiteral("simpleEdit_symSelect"));
    excludeSym = getBoolProperty(QStringLiteral("simpleEdit_excludeSym"));
    brushSize = getIntProperty(QStringLiteral("simpleEdit_brushSize"));
    // Connections drawn under the former options are discarded.
    if (splitConnections)
        splitConnections->clear();
}

void LcSimpleEdit::onButtonClicked(const QString& name)
{
    marqueeActive = false;
    // Makes one element kind the sole selectable one: the three buttons are set first, then
    // onBoolChanged() is called by hand to read them back and refresh the cursor and view.
    auto only = [this](const QString& kept) {
        for (const char* option :
             {"simpleEdit_selectVertices", "simpleEdit_selectEdges", "simpleEdit_selectFaces"})
            setButtonChecked(QString::fromLatin1(option), kept == QLatin1String(option));
        onBoolChanged(kept, true);
    };
    if (name == QLatin1String("simpleEdit_increaseManipulator")) {
        // The size moves in steps of 10 and is held between 200 and 1000: from the initial 400,
        // twenty clicks down reach 200 and a further one changes nothing.
        manipulatorSize = std::min(manipulatorSize + 10, 1000);
        if (interface)
            interface->repaint();
    } else if (name == QLatin1String("simpleEdit_decreaseManipulator")) {
        manipulatorSize = std::max(manipulatorSize - 10, 200);
        if (interface)
            interface->repaint();
    } else if (name == QLatin1String("simpleEdit_selectVerticesOnly")) {
        only(QStringLiteral("simpleEdit_selectVertices"));
    } else if (name == QLatin1String("simpleEdit_selectEdgesOnly")) {
        only(QStringLiteral("simpleEdit_selectEdges"));
    } else if (name == QLatin1String("simpleEdit_selectFacesOnly")) {
        only(QStringLiteral("simpleEdit_selectFaces"));
    }
}

void LcSimpleEdit::onBoolChanged(const QString& name, bool value)
{
    // All options are read again, whichever one changed, so the name matters below just for the
    // selection modes.
    readOptions();
    setCursor(nullptr);
    // Mode buttons act when switched on. The one switched off in the same change arrives with
    // value false and must not alter selectMode, whatever the order of the two calls.
    if (value) {
        if (name == QLatin1String("simpleEdit_selectModeRectangle"))
            selectMode = 1;
        else if (name == QLatin1String("simpleEdit_selectModeCircle"))
            selectMode = 2;
        else if (name == QLatin1String("simpleEdit_selectModeLasso"))
            selectMode = 3;
        else if (name == QLatin1String("simpleEdit_selectModeBrush")) {
            selectMode = 4;
            if (active)
                setCursor(brushCursor);
        }
    }
    // A stroke gathered under the previous mode must not be carried into the next one.
    lassoStroke->clear();
    if (interface)
        interface->repaint();
}

void LcSimpleEdit::onIntChanged(const QString&, int)
{
    // The arguments are ignored: both sizes are read from the properties, which gives the same
    // result whichever of them changed. The soft size is stored before the soft selection is
    // computed from it.
    softSize = getIntProperty(QStringLiteral("simpleEdit_softSize"));
    computeSoftSelection();
    brushSize = getIntProperty(QStringLiteral("simpleEdit_brushSize"));
    lassoStroke->clear();
}

// --- Life cycle ----------------------------------------------------------------------------

void LcSimpleEdit::reset()
{
    // Brings the tool back to idle and drops data indexed by element, which would be meaningless
    // for another mesh. It must work without a mesh, because the destructor calls it after
    // clearing the pointer.
    buttonState = 0;
    snapshotPositions.clear();
    snapshotNormals.clear();
    symmetricVertexMap.clear();
    // Cleared together with the map, so that symmetricOf() answers -1 until
    // buildSymmetricVertexMap() runs again.
    symmetricMapBuilt = false;
    softWeight.clear();
    softDistance.clear();
    softSource.clear();
    softKind.clear();
    softColour.clear();
    softVertexCount = 0;
    edgeSplitParameters.clear();
    edgeReached.clear();
    computeSoftSelection();
    if (splitMidpoints)
        splitMidpoints->clear();
    if (splitConnections)
        splitConnections->clear();
    // -1 fails the validVertex, validEdge and validFace tests, so leftover uses of these indices
    // do nothing.
    hoverVertex = hoverEdge = hoverFace = -1;
    symVertex = symEdge = symFace = -1;
    hoverKind = 0;
    symEdgeFlipped = false;
    hoveredHandle = 0;
    vertexDragged = false;
    transforming = false;
    transformApplied = false;
    splitEdge = -1;
    snapTarget = symSnapTarget = -1;
    // Comes last and reads the options afresh, which also runs computeSoftSelection() once more
    // with the current switch and size.
    readOptions();
}

void LcSimpleEdit::activated()
{
    // Null when the object is not an LcMesh; currentMesh() then returns null and the handlers
    // leave early.
    mesh = dynamic_cast<LcMesh*>(object);
    marqueeActive = false;
    edgeZone = 0;
    lastEdgeSelection = 0;
    if (mesh) {
        // Picking works in window coordinates, so the projected vertices and face centres have to
        // be there before the first hover.
        mesh->projectVerticesToScreen(true, false);
        mesh->projectFaceCentersToScreen(false);
    }
    // The soft selection of the new work mesh (reset ran before the mesh
    // was known).
    computeSoftSelection();
    if (selectMode == 4)
        setCursor(brushCursor);
}

void LcSimpleEdit::deactivated()
{
    // The lookup keeps a reference to its mesh, so it must not outlive the tool's hold on that
    // mesh. It is built again on demand by mirrors().
    mirrorLookup.reset();
    setCursor(nullptr);
    mesh = nullptr;
}

void LcSimpleEdit::viewChanged()
{
    // Projected positions depend on the camera, so both projections are repeated after a view
    // change; otherwise picking would compare the pointer with places from the former view.
    if (LcMesh* m = currentMesh()) {
        m->projectVerticesToScreen(true, false);
        m->projectFaceCentersToScreen(false);
    }
}

void LcSimpleEdit::undoStackChanged(bool)
{
    // An undo or redo replaces the mesh arrays: indices kept from before
    // may name other elements or none.
    recheckMirrors();
    LcMesh* m = currentMesh();
    if (!m)
        return;
    if (!validVertex(hoverVertex))
        hoverVertex = -1;
    if (!validEdge(hoverEdge))
        hoverEdge = -1;
    if (!validFace(hoverFace))
        hoverFace = -1;
    if (!validVertex(symVertex))
        symVertex = -1;
    if (!validEdge(symEdge))
        symEdge = -1;
    if (!validFace(symFace))
        symFace = -1;
    if (!validVertex(snapTarget))
        snapTarget = -1;
    if (!validVertex(symSnapTarget))
        symSnapTarget = -1;
    // The map has one entry per vertex, and symmetricOf() rejects it outright when the sizes
    // differ, so it is rebuilt for the new count.
    if (symmetricMapBuilt && symmetricVertexMap.size() != m->vertices.size())
        buildSymmetricVertexMap();
    // The soft selection data is per vertex as well and is recomputed when the count no longer
    // fits.
    if (softSelect && softVertexCount != int(m->vertices.size()))
        computeSoftSelection();
}

void LcSimpleEdit::deletePressed()
{
    if (LcMesh* m = currentMesh()) {
        m->deleteSelectedGeometry();
        // Deleting renumbers or removes elements, so the hovered and mirrored indices are dropped
        // before anything else uses them.
        hoverKind = 0;
        hoverVertex = hoverEdge = hoverFace = -1;
        symVertex = symEdge = symFace = -1;
        computeSoftSelection();
        computeSelectionCentre(true);
        if (interface)
            interface->repaint();
    }
}

// --- Hover picking and symmetric counterparts ----------------------------------------------

void LcSimpleEdit::pickElementUnderCursor(const Point3& point, bool force)
{
    // The previous pick is cleared before the early returns, so that a pointer off the surface or
    // a hidden mesh leaves nothing hovered.
    hoverKind = 0;
    edgeZone = 0;
    hoverVertex = hoverEdge = hoverFace = -1;
    LcMesh* m = currentMesh();
    if (!m || !m->isVisible())
        return;
    // Off the surface the point is at infinity: nothing can be picked.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return;
    Point3 window;
    scene->projectToScreen(window, point, true, false);
    // Converting a float outside the range of int is undefined; the bound of 1e8 lies well inside
    // the 32-bit range of about 2.1e9.
    if (!std::isfinite(window.x) || !std::isfinite(window.y) || std::fabs(window.x) > 1e8f ||
        std::fabs(window.y) > 1e8f)
        return;
    const int wx = int(window.x), wy = int(window.y);
    // Distances start at infinity, so a kind that is not searched loses the comparisons below,
    // even with an infinite reach.
    float dv = std::numeric_limits<float>::infinity(), de = dv, df = dv;
    if (selectVertices)
        hoverVertex = m->pickVertex(wx, wy, dv, backFaces, true);
    if (selectEdges)
        hoverEdge = m->pickEdge(wx, wy, de, backFaces, !selectVertices);
    if (selectFaces)
        hoverFace = m->pickFace(wx, wy, df, backFaces, true);
    // The reach is the scene's selection size, or infinite when forced. Faces are tried first,
    // then vertices, then edges, each having to beat the distance d left by the kind before it.
    const float r = force ? std::numeric_limits<float>::infinity() : scene->screenSelectPointSize;
    float d;
    if (selectFaces && hoverFace != -1 && r > df) {
        hoverKind = 3;
        d = df;
    } else {
        hoverFace = -1;
        d = r;
    }
    // A vertex wins when it is nearer than the face, then shrinks d so that an edge can hardly
    // displace it. With r = 10, df = 6 and dv = 4, the vertex wins and d becomes 0.01, so an edge
    // would need de below 0.0025. With force, d stays infinite and an edge at a finite distance
    // takes over.
    if (selectVertices && hoverVertex != -1 && d > dv) {
        hoverKind = 1;
        d = r / 1000.0f;
    } else {
        hoverVertex = -1;
    }
    // An edge must come four times closer than the remaining d: with no face or vertex and r = 10,
    // within 2.5. When it wins, hoverFace and hoverVertex may keep their indices, so hoverKind,
    // not the indices, tells what was picked.
    if (selectEdges && hoverEdge != -1 && 0.25f * d > de) {
        hoverKind = 2;
        const LcMesh::Edge& e = m->edges[size_t(hoverEdge)];
        const Point3& a = m->vertices[size_t(e.vertex0)].position;
        const Point3& b = m->vertices[size_t(e.vertex1)].position;
        const Point3 mid = (a + b) * 0.5f;
        // Splits the edge into zones for the double click. On an edge from 0 to 4 with its middle
        // at 2, a point at 1.5 is 0.5 from the middle and 1.5 from the nearer end, giving zone 1
        // (ring); a point at 0.8 is 1.2 from the middle and 0.8 from the end, giving zone 2
        // (loop). The middle half is thus ring, the outer quarters loop.
        if (point.distanceTo(mid) > std::min(point.distanceTo(a), point.distanceTo(b))) {
            edgeZone = 2;
            showCursor(loopCursor);
        } else {
            edgeZone = 1;
            showCursor(ringCursor);
        }
    } else {
        hoverEdge = -1;
        showCursor(selectMode == 4 ? brushCursor : defaultCursor);
    }
    if (hoverVertex == -1 && hoverEdge == -1 && hoverFace == -1)
        hoverKind = 0;
}

const LcEditMirrorLookup& LcSimpleEdit::mirrors() const
{
    // The element counts are compared on every call, since a split or deletion can change them
    // between calls. The mesh must not be null.
    if (mirrorLookup && !mirrorLookup->fits(*mesh))
        mirrorLookup.reset();
    // The kept trees take the positions of now, remade only where they moved.
    if (mirrorLookup && !mirrorLookupChecked && !mirrorLookup->update(*mesh))
        mirrorLookup.reset();
    // While this is set, later calls skip the pass over the positions and trust the trees. Code
    // that may run after the mesh has moved therefore calls recheckMirrors() before asking for
    // mirrors.
    mirrorLookupChecked = true;
    if (!mirrorLookup)
        mirrorLookup = std::make_unique<LcEditMirrorLookup>(*mesh);
    return *mirrorLookup;
}

namespace {

// The counterpart of one element: the mirrored vertex, edge ends or face
// centre matched through the lookup. `mirror` reflects a point; `queried`
// receives the last point it was given.
template <class Mirror>
int symmetricElement(const LcMesh& mesh, const LcEditMirrorLookup& lookup, float t, int index,
                     int kind, const Mirror& mirror, Point3* queried)
{
    // Each point is noted before it is reflected, so a caller can learn which one was asked for
    // last.
    auto mirrorOf = [&](const Point3& p) {
        if (queried)
            *queried = p;
        return mirror(p);
    };
    auto matchVertex = [&](const Point3& p) { return lookup.vertexAt(mirrorOf(p), t); };
    int result = -1;
    if (kind == 1 && index >= 0 && size_t(index) < mesh.vertices.size()) {
        result = matchVertex(mesh.vertices[size_t(index)].position);
    } else if (kind == 2 && index >= 0 && size_t(index) < mesh.edges.size()) {
        const LcMesh::Edge& e = mesh.edges[size_t(index)];
        const int a = matchVertex(mesh.vertices[size_t(e.vertex0)].position);
        const int b = matchVertex(mesh.vertices[size_t(e.vertex1)].position);
        // Both ends need a counterpart, and two different ones: a short edge near the plane can
        // have both ends match the same vertex, which names no edge.
        if (a >= 0 && b >= 0 && a != b)
            result = mesh.findEdge(a, b);
    } else if (kind == 3 && index >= 0 && size_t(index) < mesh.faces.size()) {
        result = lookup.faceAt(mirrorOf(mesh.faces[size_t(index)].center), t);
    }
    // An element that is its own mirror image has no counterpart. With the plane at x = 0, an edge
    // between vertices at (1,0,0) and (-1,0,0) has its ends swapped, finds itself and gives -1.
    return result == index ? -1 : result;
}

}  // namespace

int LcSimpleEdit::findSymmetricElement(int index, int kind) const
{
    if (!mesh || !symmetryOn())
        return -1;
    const float t = scene->getSymmetryTolerance();
    const LcEditMirrorLookup& lookup = mirrors();
    auto mirror = [&](const Point3& p) {
        // mirrorPoint() is handed a copy, because the point here is const and belongs to the mesh.
        Point3 q = p;
        return scene->mirrorPoint(q, false);
    };
    return symmetricElement(*mesh, lookup, t, index, kind, mirror, nullptr);
}

std::vector<int> LcSimpleEdit::findSymmetricElements(const std::vector<int>& indices, int kind,
                                                    std::vector<int>* vertexMatches)
{
    // The result runs parallel to the indices: slot i belongs to indices[i], and invalid indices
    // or elements without a counterpart leave -1.
    std::vector<int> result(indices.size(), -1);
    if (!mesh || !symmetryOn() || indices.empty())
        return result;
    const float t = scene->getSymmetryTolerance();
    const LcEditMirrorLookup& lookup = mirrors();
    // The face tree is otherwise made on the first lookup, which must not happen inside the
    // parallel loop.
    if (kind == 3)
        lookup.prepareFaces();
    // Worker threads go through a const scene and reflectPoint(), because mirrorPoint() leaves a
    // record of its latest point in the scene and threads would write it together.
    const LcScene* reflecting = scene;
    auto reflect = [reflecting](const Point3& p) { return reflecting->reflectPoint(p); };
    if (kind == 1 || kind == 2) {
        // Each vertex is matched once (as the element's lookup matches it):
        // the listed vertices, or the ends of the listed edges, which share
        // their ends with each other and with the vertices of the same pass.
        std::vector<int> own;
        // A caller passing the same vector to successive calls reuses the matches found so far.
        // Only its size is checked, so it must be emptied by the caller if positions, plane or
        // tolerance have changed in between.
        std::vector<int>& match = vertexMatches ? *vertexMatches : own;
        if (match.size() != mesh->vertices.size())
            match.assign(mesh->vertices.size(), -2);  // -2: not matched yet
        std::vector<int> pending;
        // Queues a vertex once. Setting -1 at once keeps repeats out, so edges 3-7 and 7-9 queue
        // 3, 7 and 9: three lookups for four ends. It also means that no two tasks below write the
        // same slot.
        auto need = [&](int v) {
            if (match[size_t(v)] == -2) {
                match[size_t(v)] = -1;
                pending.push_back(v);
            }
        };
        for (int i : indices) {
            if (kind == 1 && i >= 0 && size_t(i) < mesh->vertices.size()) {
                need(i);
            } else if (kind == 2 && i >= 0 && size_t(i) < mesh->edges.size()) {
                need(mesh->edges[size_t(i)].vertex0);
                need(mesh->edges[size_t(i)].vertex1);
            }
        }
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pending.size(), 256),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t i = range.begin(); i != range.end(); ++i) {
                                  const int v = pending[i];
                                  // The raw match is stored, even when a vertex on the plane
                                  // matches itself: an edge with one end on the plane needs that
                                  // match to find its counterpart.
                                  match[size_t(v)] =
                                      lookup.vertexAt(reflect(mesh->vertices[size_t(v)].position), t);
                              }
                          });
        // Starts after the first loop has finished, so the matches are complete and merely read
        // here.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, indices.size(), 256),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t i = range.begin(); i != range.end(); ++i) {
                                  const int k = indices[i];
                                  int s = -1;
                                  if (kind == 1 && k >= 0 && size_t(k) < mesh->vertices.size()) {
                                      s = match[size_t(k)];
                                  } else if (kind == 2 && k >= 0 && size_t(k) < mesh->edges.size()) {
                                      const int a = match[size_t(mesh->edges[size_t(k)].vertex0)];
                                      const int b = match[size_t(mesh->edges[size_t(k)].vertex1)];
                                      s = a >= 0 && b >= 0 && a != b ? mesh->findEdge(a, b) : -1;
                                  }
                                  // The self-match is removed here, for the listed element, and
                                  // not in the shared vertex matches.
                                  result[i] = s == k ? -1 : s;
                              }
                          });
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, indices.size(), 256),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t i = range.begin(); i != range.end(); ++i)
                                  result[i] = symmetricElement(*mesh, lookup, t, indices[i], kind,
                                                               reflect, nullptr);
                          });
    }
    // The last point mirrored, one by one, goes through the scene once, so
    // that its record of the latest mirroring is what the calls one by one
    // leave behind.
    Point3 last;
    bool any = false;
    // Walks back to the last index that names an element; invalid ones ask for no point and leave
    // `any` false. For indices 5, 9, -1 the point comes from element 9, and for an edge it is the
    // position of vertex1. The probe returns the point unmirrored, as the match found with it is
    // thrown away.
    for (size_t i = indices.size(); i-- > 0 && !any;) {
        auto probe = [&](const Point3& p) {
            any = true;
            return p;
        };
        symmetricElement(*mesh, lookup, t, indices[i], kind, probe, &last);
    }
    if (any)
        scene->mirrorPoint(last, false);
    return result;
}

void LcSimpleEdit::findSymmetricHovered()
{
    // Cleared before the early return, so that switching symmetry off leaves no counterpart
    // behind.
    symVertex = symEdge = symFace = -1;
    symEdgeFlipped = false;
    if (!mesh || !symmetryOn())
        return;
    const float t = scene->getSymmetryTolerance();
    // The kept trees answer as the scans over every vertex and face would
    // (nearest within the tolerance, lowest index on ties), without
    // scanning the whole mesh on every hover move. Anything may have
    // changed the mesh between two hovers: the lookup is checked first.
    recheckMirrors();
    const LcEditMirrorLookup& lookup = mirrors();
    auto matchVertex = [&](const Point3& p) {
        Point3 q = p;
        return lookup.vertexAt(scene->mirrorPoint(q, false), t);
    };
    if (hoverKind == 1 && validVertex(hoverVertex)) {
        symVertex = matchVertex(mesh->vertices[size_t(hoverVertex)].position);
    } else if (hoverKind == 2 && validEdge(hoverEdge)) {
        const LcMesh::Edge& e = mesh->edges[size_t(hoverEdge)];
        const int a = matchVertex(mesh->vertices[size_t(e.vertex0)].position);
        const int b = matchVertex(mesh->vertices[size_t(e.vertex1)].position);
        if (a >= 0 && b >= 0 && a != b)
            symEdge = mesh->findEdge(a, b);
        // Tells whether the counterpart runs the other way. If the hovered edge's vertex0 matches
        // 12 and its vertex1 matches 15, a counterpart stored as 12-15 is not flipped and one
        // stored as 15-12 is. It is also true when no counterpart was found, so test symEdge
        // first.
        symEdgeFlipped = !(symEdge >= 0 && mesh->edges[size_t(symEdge)].vertex0 == a);
    } else if (hoverKind == 3 && validFace(hoverFace)) {
        Point3 c = mesh->faces[size_t(hoverFace)].center;
        symFace = lookup.faceAt(scene->mirrorPoint(c, false), t);
    }
}

void LcSimpleEdit::buildSymmetricVertexMap()
{
    if (!mesh)
        return;
    // With symmetry off the map still counts as built, filled with -1, so symmetricOf() finds no
    // counterpart for any vertex.
    symmetricVertexMap.assign(mesh->vertices.size(), -1);
    symmetricMapBuilt = true;
    if (!symmetryOn())
        return;
    // The map is made from the positions of now.
    recheckMirrors();
    std::vector<int> all(mesh->vertices.size());
    // The list holds the vertex numbers in order, so slot i of the answer is the counterpart of
    // vertex i.
    std::iota(all.begin(), all.end(), 0);
    symmetricVertexMap = findSymmetricElements(all, 1);
}

int LcSimpleEdit::symmetricOf(int vertex) const
{
    // Built for another vertex count (an undo, split or snap since): the
    // entries no longer name the counterparts.
    if (!mesh || !symmetricMapBuilt || symmetricVertexMap.size() != mesh->vertices.size() ||
        vertex < 0 || vertex >= int(symmetricVertexMap.size()))
        return -1;
    const int s = symmetricVertexMap[size_t(vertex)];
    return validVertex(s) ? s : -1;
}

// Copies one way, from the given vertex to its counterpart. The pair comes from the map made
// earlier, because once a vertex has moved, its mirrored point no longer lies on the counterpart
// and a search would miss it.
void LcSimpleEdit::mirrorVertexToSymmetric(int vertex)
{
    if (!symmetricMapBuilt || !symTransform || !symmetryOn() || !validVertex(vertex))
        return;
    const int s = symmetricOf(vertex);
    if (s < 0)
        return;
    // A copy, so that mirroring cannot alter the source vertex through the reference.
    Point3 p = mesh->vertices[size_t(vertex)].position;
    mesh->vertices[size_t(s)].position = scene->mirrorPoint(p, false);
    mesh->vertices[size_t(s)].normal = scene->mirrorVector(mesh->vertices[size_t(vertex)].normal);
}

// --- Moves ------------------------------------------------------------------------------------

// The pointer handlers below ask for no frame: the viewport draws one after
// every pointer event, and a frame asked for inside the event would be drawn
// before the event returns (a whole software-rendered scan per move).
void LcSimpleEdit::mouseMoved(int x, int y, bool, bool, bool)
{
    pointerWindow[0] = x;
    pointerWindow[1] = height() - y;
    // Cleared on each move and set again only by the pick near the end, so moves that return early
    // or drag leave nothing hovered.
    hoverKind = 0;
    scaleX = scaleY = 1.0f;
    LcMesh* m = currentMesh();
    if (!m)
        return;
    if (navigating()) {
        computeSelectionCentre(false);
        return;
    }
    const bool alt = altHeld();
    // During a split, moves only extend the split to the edge under the cursor. The pick is frozen
    // meanwhile, since this branch returns before it.
    if (!alt && buttonState == 3 && splitEdge != -1) {
        if (m->isVisible() && selectEdges && scene->overReferenceMesh && validEdge(hoverEdge)) {
            m->edges[size_t(hoverEdge)].selected = 1;
            splitParameter = computeEdgeSplitParameter(hoverEdge, scene->hoverPoint);
            propagateEdgeSplit();
        }
        return;
    }
    // Holding Alt cancels the lasso or marquee in progress.
    if (alt) {
        lassoStroke->clear();
        marqueeActive = false;
    }
    if (transforming && hoveredHandle != 0 && selectionPointCount > 0) {
        if (selectMode != 4)
            transformSelection(x, y);
    } else {
        // The centre must be current before the manipulator is hit-tested around it.
        if (hoveredHandle == 0 && selectMode != 4)
            computeSelectionCentre(false);
        if (selectMode != 4 && selectionPointCount > 0)
            hitTestManipulator(x, y);
    }
    // Brush mode counts as a permanent marquee, so its moves take the branch below and return
    // before hover picking.
    if (selectMode == 4)
        marqueeActive = true;
    if (marqueeActive) {
        marqueeEnd[0] = x;
        // Rectangle and circle keep y counted from the top here; the lasso replaces it with the
        // value counted from the bottom, matching the points it adds to the stroke.
        marqueeEnd[1] = y;
        if (selectMode == 3) {
            marqueeEnd[1] = height() - y;
            lassoStroke->addPoint(Point3(float(x), float(height() - y), 0.0f), Point3(0, 0, 1),
                                  Point3(1, 1, 1), false, {});
        } else if (selectMode == 4) {
            marqueeStart[0] = x;
            marqueeStart[1] = height() - y;
            if (!alt && buttonState == 1)
                brushSelect(shiftHeld());
        }
        return;
    }
    if (!alt && buttonState == 0) {
        const float inf = std::numeric_limits<float>::infinity();
        // Off the mesh the pick is given a point at infinity, which clears the hovered element
        // instead of keeping the last one.
        const Point3 p = scene->overReferenceMesh ? scene->hoverPoint : Point3(inf, inf, inf);
        if (hoveredHandle == 0) {
            pickElementUnderCursor(p, false);
            if (symmetryOn() && (symSelect || symTransform)) {
                findSymmetricHovered();
            } else {
                // No counterpart of an element hovered earlier stays.
                symVertex = symEdge = symFace = -1;
            }
        }
    }
    // Reached with the left button down, no marquee and no manipulator transform, so the drag
    // belongs to the pressed element.
    if (!alt && buttonState == 1 && !transforming)
        dragStep();
}

// --- Click selection --------------------------------------------------------------------------

void LcSimpleEdit::applyHovered(bool shift, bool control)
{
    const bool useSym = symmetryOn() && symSelect;
    int element = -1, sym = -1;
    // Returns a pointer straight into the mesh arrays, or null for an invalid index or kind 0. It
    // holds as long as the arrays are not resized, which nothing below does before the flags are
    // written.
    auto flagOf = [this](int kind, int index) -> int32_t* {
        if (kind == 1 && validVertex(index))
            return &mesh->vertices[size_t(index)].selected;
        if (kind == 2 && validEdge(index))
            return &mesh->edges[size_t(index)].selected;
        if (kind == 3 && validFace(index))
            return &mesh->faces[size_t(index)].selected;
        return nullptr;
    };
    int kind = hoverKind;
    if (kind == 1 && selectVertices) {
        element = hoverVertex;
        sym = symVertex;
    } else if (kind == 2 && selectEdges) {
        element = hoverEdge;
        sym = symEdge;
    } else if (kind == 3 && selectFaces) {
        element = hoverFace;
        sym = symFace;
    } else {
        kind = 0;
    }
    int32_t* flag = flagOf(kind, element);
    int32_t* symFlag = useSym ? flagOf(kind, sym) : nullptr;
    // A plain click replaces the selection, and on empty space just clears it. Shift toggles,
    // Shift with Control adds, and Control alone removes; with a modifier held, a click on nothing
    // changes nothing.
    if (!shift && !control) {
        for (LcMesh::Vertex& v : mesh->vertices)
            v.selected = 0;
        for (LcMesh::Edge& e : mesh->edges)
            e.selected = 0;
        for (LcMesh::Face& f : mesh->faces)
            f.selected = 0;
        if (flag)
            *flag = 1;
        if (symFlag)
            *symFlag = 1;
    } else if (flag && shift && !control) {
        *flag = *flag ? 0 : 1;
        if (symFlag)
            *symFlag = *symFlag ? 0 : 1;
    } else if (flag && shift && control) {
        *flag = 1;
        if (symFlag)
            *symFlag = 1;
    } else if (flag && control) {
        if (kind != 1) {
            *flag = 0;
            if (symFlag)
                *symFlag = 0;
        } else {
            // For vertices, Control keeps the last one selected. With three selected, a click on
            // one of them leaves two; with one selected, clicking it does nothing. An unselected
            // vertex is added only while at most one is selected. The count is taken before the
            // flags change.
            const int count = mesh->selectedVertexCount();
            if (*flag && count > 1) {
                *flag = 0;
                if (symFlag)
                    *symFlag = 0;
            } else if (!*flag && count <= 1) {
                *flag = 1;
                if (symFlag)
                    *symFlag = 1;
            }
        }
    }
    if (kind == 1 && flag) {
        draggedVertexPosition = mesh->vertices[size_t(element)].position;
        // The pairs are found now, while the positions still match, for the moves that follow.
        if ((shift || control) && symmetryOn() && symTransform)
            buildSymmetricVertexMap();
    }
    mesh->generateRenderData();
    computeSelectionCentre(true);
}

void LcSimpleEdit::leftButtonPressed(int x, int y)
{
    pointerWindow[0] = x;
    pointerWindow[1] = height() - y;
    buttonState = 1;
    selectionChanged = false;
    transforming = false;
    // Snap targets belong to the gesture that found them: one from an
    // earlier drag may name another vertex by now.
    snapTarget = symSnapTarget = -1;
    recheckMirrors();
    LcMesh* m = currentMesh();
    if (!m)
        return;
    // Taken before the selection or the positions change, so that the backup holds the state from
    // before the gesture.
    m->backupGeometry();
    pressSelection.clear();
    pressSnapshotValid = true;
    // The flags are stored as vertices, then edges, then faces; selectionDiffersFromPress() walks
    // the same order with one running index, so the two must be changed together.
    for (const LcMesh::Vertex& v : m->vertices)
        pressSelection.push_back(v.selected != 0);
    for (const LcMesh::Edge& e : m->edges)
        pressSelection.push_back(e.selected != 0);
    for (const LcMesh::Face& f : m->faces)
        pressSelection.push_back(f.selected != 0);
    if (navigating()) {
        return;
    }
    hitTestManipulator(x, y);
    // A press on a manipulator handle is settled before selection, so that grabbing it does not
    // replace the selection it is meant to move.
    if (hoveredHandle != 0) {
        if (selectMode != 4 && showManipulator)
            startTransform(x, y);
        return;
    }
    storeSelectionInMarks();
    if (scene->overReferenceMesh) {
        applyHovered(shiftHeld(), controlHeld());
        // The soft selection is recomputed only if the click really changed a flag.
        if (selectionDiffersFromMarks())
            computeSoftSelection();
    }
    // Nothing was hovered, so the press starts an area selection; in brush mode this is the usual
    // case, since its moves do not pick.
    if (hoverKind == 0)
        startMarquee(x, y);
    selectionChanged = selectionDiffersFromPress();
}

bool LcSimpleEdit::selectionDiffersFromPress() const
{
    // Without a snapshot from a press there is nothing to compare, and no change is reported.
    if (!mesh || !pressSnapshotValid)
        return false;
    const size_t total = mesh->vertices.size() + mesh->edges.size() + mesh->faces.size();
    // A different element total means that the geometry itself has changed; it is reported as a
    // change and keeps the index below within bounds.
    if (pressSelection.size() != total)
        return true;
    size_t k = 0;
    for (const LcMesh::Vertex& v : mesh->vertices)
        if (pressSelection[k++] != (v.selected != 0))
            return true;
    for (const LcMesh::Edge& e : mesh->edges)
        if (pressSelection[k++] != (e.selected != 0))
            return true;
    for (const LcMesh::Face& f : mesh->faces)
        if (pressSelection[k++] != (f.selected != 0))
            return true;
    return false;
}

void LcSimpleEdit::leftButtonReleased(int x, int y)
{
    // Cleared before the early return, so that a release during camera navigation does not leave
    // the button held.
    buttonState = 0;
    recheckMirrors();
    LcMesh* m = currentMesh();
    if (!m || navigating())
        return;
    (void)x;
    (void)y;
    // The drag end and the selection step run wherever the release happens:
    // a drag that ends off the surface has changed the mesh all the same,
    // and an unrecorded change could not be undone.
    const bool pushed = endVertexDrag();
    // A drag that has already recorded its own undo step covers the selection change too. Brush
    // strokes are left to their own step below.
    if (!pushed && !(controlHeld() && snapTarget != -1) && selectionChanged && selectMode != 4)
        m->pushUndoCommand(QStringLiteral("Change Selection"));
    if (marqueeActive && m->isVisible())
        endMarquee();
    computeSoftSelection();
    computeSelectionCentre(true);
    if (selectMode == 4) {
        // Every change of the gesture counts, the press-time clearing and
        // earlier touches included, not only the latest application.
        if (selectionDiffersFromPress())
            m->pushUndoCommand(QStringLiteral("Brush Select"));
        selectionChanged = false;
        pressSnapshotValid = false;
        return;
    }
    transforming = false;
    // Conforming comes before the undo command, so that its effect belongs to the same step as the
    // transform.
    if (transformApplied) {
        conformVertices();
        m->pushUndoCommand(QStringLiteral("Multiple Transform"));
    }
    transformApplied = false;
    // Computed again because the conforming step runs after the first computation.
    computeSelectionCentre(true);
    // The release ends this press's gesture: a later release whose press
    // the tool never saw (a camera navigation's) records nothing of it.
    selectionChanged = false;
    pressSnapshotValid = false;
}

// --- Double click, right button, delete ------------------------------------------------------

void LcSimpleEdit::mouseDoubleClicked(int, int)
{
    LcMesh* m = currentMesh();
    if (!m)
        return;
    // The release that follows a double click ends no click of its own.
    selectionChanged = false;
    if (navigating() || !scene->overReferenceMesh) {
        m->generateRenderData();
        return;
    }
    m->backupGeometry();
    // Picks afresh at the hover point instead of relying on the last move; Control gives the pick
    // an infinite reach.
    pickElementUnderCursor(scene->hoverPoint, controlHeld());
    if (symmetryOn())
        findSymmetricHovered();
    const bool shift = shiftHeld();
    if (hoverKind == 2 && selectEdges && validEdge(hoverEdge)) {
        // Without Shift the edge selection starts over from the hovered edge, and vertices are
        // cleared too if they are selectable; faces are left alone. The counterpart joins whenever
        // symmetry is on, while with Shift it also needs the symmetric selection option.
        if (!shift) {
            for (LcMesh::Edge& e : m->edges)
                e.selected = 0;
            if (selectVertices)
                for (LcMesh::Vertex& v : m->vertices)
                    v.selected = 0;
            m->edges[size_t(hoverEdge)].selected = 1;
            if (symmetryOn() && validEdge(symEdge))
                m->edges[size_t(symEdge)].selected = 1;
        } else {
            m->edges[size_t(hoverEdge)].selected = 1;
            if (symmetryOn() && symSelect && validEdge(symEdge))
                m->edges[size_t(symEdge)].selected = 1;
        }
        // The zone found by the pick decides: the middle of the edge selects a ring, the part near
        // an end a loop. The edge was selected above because these calls take no argument and
        // start from the selected edges.
        if (edgeZone == 1) {
            m->selectEdgeRing();
            m->pushUndoCommand(QStringLiteral("Select Edge Ring"));
            // Remembers 1 for a ring and 2 for a loop, only when the selection was started anew.
            if (!shift)
                lastEdgeSelection = 1;
        } else if (edgeZone == 2) {
            m->selectEdgeLoop();
            m->pushUndoCommand(QStringLiteral("Select Edge Loop"));
            if (!shift)
                lastEdgeSelection = 2;
        }
    }
    m->generateRenderData();
    computeSelectionCentre(true);
}

void LcSimpleEdit::rightButtonPressed(int x, int y)
{
    pointerWindow[0] = x;
    pointerWindow[1] = height() - y;
    // A value other than 0 or 1 keeps mouseMoved() from picking and dragging while the right
    // button is down.
    buttonState = 2;
}

void LcSimpleEdit::rightButtonReleased(int, int)
{
    buttonState = 0;
    // A right button used to navigate the camera must not switch tools when it is let go.
    if (navigating())
        return;
    if (LcMesh* m = currentMesh())
        m->generateRenderData();
    // Switching comes last, because leaving this tool runs deactivated(), which drops the mesh
    // used just above.
    if (interface)
        interface->selectTool(QStringLiteral("SimpleCreate"));
}
