/*
 * Builds an offset copy of a connected part of a mesh, shows it as a preview and joins it to the
 * mesh on request. A left click selects the part's faces; buildShell copies them with new indices,
 * computeOffset finds where the copied vertices go, and initWorkMesh turns the result into the
 * preview. shellCopy, shellPositions and shellDirections run parallel by vertex and belong to the
 * mesh as it was at the click, so reset drops them when the undo stack changes. addShellToMesh
 * writes the copy into the mesh and bridges it to the part's border.
 */
#include "tools/shell/LcShell.h"

#include "common/LcEigenMesh.h"
#include "common/LcParallel.h"
#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMeshHooksFromHub.h"
#include "scene/LcScene.h"
#include "framework/LcDeferredFrame.h"

#include <cmath>
#include <limits>

namespace {

bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

}  // namespace

LcShell::LcShell(const QString& id, const QString& displayName, LcConnection* connection,
                 QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    if (preferences) {
        workMeshColor = preferences->getColor("workMeshColor");
        workMeshSpecular = preferences->getColor("workMeshSpecular");
        workMeshWireColor = preferences->getColor("workMeshWireColor");
    }
    // Must exist before readOptions, which clears the preview.
    preview = new LcEigenMesh(lcMeshHooks(connection), this);
    readWidgetsIntoProperties();
    readOptions();
}

LcShell::~LcShell() = default;

// Compares the stored pointer with the scene's objects without dereferencing it, and returns null
// for a mesh that is no longer listed. A non-null result also means that scene is set, which the
// pointer handlers rely on.
LcMesh* LcShell::currentMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

bool LcShell::controlHeld() const
{
    return interface && interface->isControlPressed();
}

void LcShell::readOptions()
{
    // Reading the options also drops the pick, the copy and the preview, so a call in the middle
    // of an operation discards the shell.
    hoveredVertex = hoveredMirrorVertex = pickedVertex = -1;
    connectedVertices.clear();
    shellCopy.clear();
    shellPositions.clear();
    shellDirections.clear();
    normalLineHits.clear();
    preview->clear();
    xRay = getBoolProperty(QStringLiteral("shell_xRay"));
    shellAuto = getBoolProperty(QStringLiteral("shell_auto"));
    uniform = getBoolProperty(QStringLiteral("shell_uniform"));
    const float thousandths = getFloatProperty(QStringLiteral("shell_offset"));
    offset = scene ? scene->viewToSceneLength(thousandths, true) : thousandths;
    increment = getFloatProperty(QStringLiteral("shell_increment"));
}

void LcShell::reset()
{
    buttonState = 0;
    readOptions();
}

// The pick and the copy hold indices into the mesh as it was at the click. An undo or redo can
// change the mesh under them, so they are dropped.
void LcShell::undoStackChanged(bool)
{
    if (active && pickedVertex >= 0)
        reset();
}

void LcShell::deselectFaces()
{
    if (LcMesh* m = currentMesh())
        for (LcMesh::Face& f : m->faces)
            f.selected = 0;
}

// computeOffset goes first because initWorkMesh reads the positions it fills.
void LcShell::updatePreview()
{
    computeOffset();
    initWorkMesh();
    if (interface)
        interface->repaint();
}

// Puts an offset found with the pointer into the widget. The flag stops onFloatChanged from
// rebuilding the preview meanwhile, as both callers run updatePreview right after. That update
// takes the offset from the shell_offset property again, not from the member set here.
void LcShell::setOffsetWidget(float sceneOffset)
{
    if (!scene)
        return;
    offsetFromPointer = true;
    setFloatValue(QStringLiteral("shell_offset"), scene->sceneToViewLength(sceneOffset, true));
    offsetFromPointer = false;
    offset = sceneOffset;
}

// --- Panel ---------------------------------------------------------------------

void LcShell::onButtonClicked(const QString& name)
{
    if (name == QLatin1String("shell_reset")) {
        reset();
        if (LcMesh* m = currentMesh()) {
            deselectFaces();
            m->generateRenderData();
        }
    } else if (name == QLatin1String("shell_createGeometry")) {
        LcMesh* m = currentMesh();
        if (m && !shellCopy.faces.empty()) {
            // The backup has to come before the mesh changes and the undo command after. reset
            // comes last because addShellToMesh still needs the copy.
            m->backupGeometry();
            addShellToMesh();
            m->pushUndoCommand(QStringLiteral("Create Shell"));
            reset();
        }
    }
    if (interface)
        interface->repaint();
}

void LcShell::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("shell_xRay")) {
        xRay = value;
    } else if (name == QLatin1String("shell_uniform") || name == QLatin1String("shell_auto")) {
        (name == QLatin1String("shell_uniform") ? uniform : shellAuto) = value;
        computeOffset();
        initWorkMesh();
    }
    if (interface)
        interface->repaint();
}

void LcShell::onFloatChanged(const QString& name, float value)
{
    if (name == QLatin1String("shell_offset")) {
        offset = scene ? scene->viewToSceneLength(value, true) : value;
        if (!offsetFromPointer) {
            computeOffset();
            initWorkMesh();
        }
    } else if (name == QLatin1String("shell_increment")) {
        increment = value;
    }
    if (interface)
        interface->repaint();
}

void LcShell::activated()
{
    mesh = dynamic_cast<LcMesh*>(object);
    deselectFaces();
    reset();
    if (mesh)
        mesh->generateRenderData();
    if (interface)
        interface->repaint();
}

void LcShell::deactivated()
{
    reset();
    mesh = nullptr;
}

void LcShell::ctrlPressed()
{
    if (pickedVertex >= 0) {
        findNormalLineHits();
        if (interface)
            interface->repaint();
    }
}

void LcShell::escapePressed()
{
    reset();
    if (interface)
        interface->repaint();
}

void LcShell::returnPressed()
{
    onButtonClicked(QStringLiteral("shell_createGeometry"));
}

// --- Pointer -----------------------------------------------------------------
// The pointer handlers draw no frame inside the event (each would be the
// whole scene again, and a right-drag move asked for several): what they ask
// for comes as one frame from the event loop after the event.

void LcShell::mouseMoved(int x, int, bool, bool, bool)
{
    const LcDeferredFrame oneFrameAfter(interface);
    LcMesh* m = currentMesh();
    if (!m || navigating(interface))
        return;
    if (buttonState == 0) {
        hoveredVertex = hoveredMirrorVertex = -1;
        if (scene->overReferenceMesh && !m->vertices.empty()) {
            hoveredVertex = m->findClosestVertex(scene->hoverPoint);
            // A mirror vertex only where the mesh is symmetric: the nearest
            // vertex to the mirror image, within the symmetry tolerance.
            if (scene->symmetry && scene->activeSymmetryPlane && hoveredVertex >= 0) {
                Point3 p = m->vertices[size_t(hoveredVertex)].position;
                const Point3 image = scene->mirrorPoint(p, false);
                const int mirror = m->findClosestVertex(image);
                const float tolerance = scene->getSymmetryTolerance();
                if (mirror >= 0 &&
                    m->vertices[size_t(mirror)].position.squaredDistanceTo(image) <= tolerance * tolerance)
                    hoveredMirrorVertex = mirror;
            }
        }
    } else if (buttonState == 2 && pickedVertex >= 0) {
        // Counted from the press, not added up move by move: with a start of 2 and an increment of
        // 0.1, 30 pixels to the right give 5, and returning to the start gives 2 again.
        setOffsetWidget(dragStartOffset + float(x - dragStartX) * increment);
        updatePreview();
    }
    if (interface)
        interface->repaint();
}

void LcShell::leftButtonPressed(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    LcMesh* m = currentMesh();
    if (m && !navigating(interface)) {
        if (!scene->overReferenceMesh) {
            deselectFaces();
            reset();
            m->generateRenderData();
        } else if (controlHeld()) {
            if (pickedVertex >= 0 && pickedVertex < int(m->vertices.size())) {
                setOffsetWidget(m->vertices[size_t(pickedVertex)].position.distanceTo(scene->hoverPoint));
                updatePreview();
            }
        } else if (hoveredVertex >= 0 && hoveredVertex < int(m->vertices.size())) {
            m->backupGeometry();
            pickedVertex = hoveredVertex;
            connectedVertices.clear();
            m->collectConnectedVertices(pickedVertex, connectedVertices);
            // A closed part is refused, as it has no border to bridge the copy to.
            if (!hasBorderEdges(connectedVertices)) {
                if (interface)
                    interface->alert("You must select a shell with border edges!");
                reset();
            } else {
                for (LcMesh::Face& f : m->faces)
                    f.selected = 0;
                auto selectFacesOf = [m](const std::vector<int32_t>& list) {
                    for (int32_t v : list)
                        for (int32_t f : m->vertices[size_t(v)].faces)
                            m->faces[size_t(f)].selected = 1;
                };
                selectFacesOf(connectedVertices);
                if (scene->symmetry && hoveredMirrorVertex >= 0 &&
                    hoveredMirrorVertex < int(m->vertices.size())) {
                    // The list is reused and holds the mirror part from here on. The first part
                    // lives on in the face selection, which is what buildShell reads.
                    connectedVertices.clear();
                    m->collectConnectedVertices(hoveredMirrorVertex, connectedVertices);
                    if (hasBorderEdges(connectedVertices))
                        selectFacesOf(connectedVertices);
                    else
                        hoveredMirrorVertex = -1;
                }
                if (buildShell()) {
                    computeOffset();
                    initWorkMesh();
                }
                m->generateRenderData();
            }
        }
    }
    // Set even when nothing was picked, so hovering pauses until the release.
    buttonState = 1;
    if (interface)
        interface->repaint();
}

void LcShell::leftButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    buttonState = 0;
}

void LcShell::middleButtonPressed(int, int)
{
    buttonState = 3;
}

void LcShell::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcShell::rightButtonPressed(int x, int)
{
    buttonState = 2;
    dragStartX = x;
    dragStartOffset = offset;
    increment = getFloatProperty(QStringLiteral("shell_increment"));
}

void LcShell::rightButtonReleased(int, int)
{
    buttonState = 0;
}

// Counts border edges from their ends, so an edge with both ends in the list counts twice. A
// single such edge gives 2 and is refused; two give 4 and pass. An edge without faces counts as
// border too.
bool LcShell::hasBorderEdges(const std::vector<int32_t>& vertexList) const
{
    const LcMesh* m = mesh;
    if (!m)
        return false;
    int count = 0;
    for (int32_t v : vertexList) {
        if (v < 0 || size_t(v) >= m->vertices.size())
            continue;
        for (int32_t e : m->vertices[size_t(v)].edges)
            if (e >= 0 && size_t(e) < m->edges.size() && m->edges[size_t(e)].faces.size() < 2)
                ++count;
    }
    return count > 2;
}

void LcShell::findNormalLineHits()
{
    LcMesh* m = currentMesh();
    if (!m || pickedVertex < 0 || pickedVertex >= int(m->vertices.size()))
        return;
    // The old hits go before the new ray is shot, so the list belongs to the current pick alone.
    normalLineHits.clear();
    const LcMesh::Vertex& v = m->vertices[size_t(pickedVertex)];
    LcRay ray(v.position, v.normal * -1.0f);
    std::vector<LcRayHit> hits;
    LcRayHit templateHit;
    scene->intersectReferenceMeshesAll(ray, templateHit, hits, true, false, true);
    for (const LcRayHit& hit : hits)
        normalLineHits.push_back(hit.point);
}

// --- Geometry ----------------------------------------------------------------------

bool LcShell::buildShell()
{
    // Works in three steps: mark what belongs to the part, number the marked vertices and edges,
    // then copy them with their references renumbered. The mesh keeps its geometry and only its
    // marks change. At the end each copied vertex gets a direction for computeOffset and
    // addShellToMesh.
    shellCopy.clear();
    shellDirections.clear();
    LcMesh* m = currentMesh();
    if (!m)
        return false;
    m->clearVertexMarks();
    m->clearTexCoordMarks();
    m->clearEdgeMarks();
    m->clearFaceMarks();
    const size_t vertexCount = m->vertices.size();
    const size_t edgeCount = m->edges.size();
    auto markVertex = [&](int v) {
        if (v >= 0 && size_t(v) < vertexCount)
            m->vertices[size_t(v)].mark = 1;
    };
    auto markEdge = [&](int e) {
        if (e >= 0 && size_t(e) < edgeCount)
            m->edges[size_t(e)].mark = 1;
    };
    for (LcMesh::Vertex& v : m->vertices)
        if (v.selected)
            v.mark = 1;
    for (LcMesh::Edge& e : m->edges)
        if (e.selected)
            e.mark = 1;
    for (const LcMesh::Face& f : m->faces)
        if (f.selected)
            for (int c = 0; c < f.count && c < 4; ++c)
                if (f.texCoords[c] >= 0 && size_t(f.texCoords[c]) < m->texCoords.size())
                    m->texCoords[size_t(f.texCoords[c])].mark = 1;
    // Ends of selected edges and corners of selected faces are marked as well, so that each copied
    // edge or face finds its vertices in the copy. Otherwise newVertex would hold -1 for them.
    for (const LcMesh::Edge& e : m->edges)
        if (e.selected) {
            markVertex(e.vertex0);
            markVertex(e.vertex1);
        }
    for (const LcMesh::Face& f : m->faces)
        if (f.selected)
            for (int c = 0; c < f.count && c < 4; ++c) {
                markVertex(f.vertices[c]);
                markEdge(f.edges[c]);
            }

    // Old index to new, with -1 for what is not copied. If vertices 2, 5 and 7 are marked they
    // become 0, 1 and 2. The copy loops below run in the same order, so these numbers are also the
    // places in shellCopy.
    std::vector<int32_t> newVertex(vertexCount, -1), newEdge(edgeCount, -1);
    int32_t next = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        if (m->vertices[v].mark)
            newVertex[v] = next++;
    }
    next = 0;
    for (size_t e = 0; e < edgeCount; ++e)
        if (m->edges[e].mark)
            newEdge[e] = next++;
    for (size_t v = 0; v < vertexCount; ++v)
        if (m->vertices[v].mark) {
            shellCopy.vertices.push_back(m->vertices[v]);
            // The source index is kept so that addShellToMesh can join a copied border vertex to
            // its original.
            shellCopy.vertices.back().toolData[0] = int32_t(v);
        }
    for (size_t e = 0; e < edgeCount; ++e)
        if (m->edges[e].mark) {
            LcMesh::Edge copy = m->edges[e];
            copy.vertex0 = newVertex[size_t(copy.vertex0)];
            copy.vertex1 = newVertex[size_t(copy.vertex1)];
            shellCopy.edges.push_back(copy);
        }
    for (const LcMesh::Face& f : m->faces) {
        if (!f.selected)
            continue;
        LcMesh::Face copy = f;
        for (int c = 0; c < copy.count && c < 4; ++c) {
            copy.vertices[c] = copy.vertices[c] >= 0 ? newVertex[size_t(copy.vertices[c])] : -1;
            copy.edges[c] = copy.edges[c] >= 0 ? newEdge[size_t(copy.edges[c])] : -1;
        }
        shellCopy.faces.push_back(copy);
    }

    // A direction is the reversed mean of the copied face normals at the vertex: two normals (0,
    // 0, 1) sum to (0, 0, 2), the mean is (0, 0, 1) and the direction (0, 0, -1). Opposite normals
    // can cancel out, and the length check keeps normalize away from a zero vector.
    std::vector<Point3> sums(shellCopy.vertices.size());
    std::vector<int> counts(shellCopy.vertices.size(), 0);
    for (const LcMesh::Face& f : shellCopy.faces)
        for (int c = 0; c < f.count && c < 4; ++c)
            if (f.vertices[c] >= 0) {
                sums[size_t(f.vertices[c])] = sums[size_t(f.vertices[c])] + f.normal;
                ++counts[size_t(f.vertices[c])];
            }
    shellDirections.resize(shellCopy.vertices.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        if (counts[i] > 0) {
            Point3 d = sums[i] * (1.0f / float(counts[i]));
            if (d.squaredLength() > 0.0f)
                d.normalize();
            shellDirections[i] = d * -1.0f;
        } else {
            // With no copied face at the vertex there is nothing to average, so a fixed direction
            // stands in.
            shellDirections[i] = Point3(1.0f, 0.0f, 0.0f);
        }
    }
    return !shellCopy.vertices.empty() || !shellCopy.edges.empty() || !shellCopy.faces.empty() ||
           !shellCopy.texCoords.empty();
}

void LcShell::computeOffset()
{
    // Starts from the plain offset, where a positive value moves a vertex against its normal: from
    // z = 2 with normal (0, 0, 1) and offset 0.5 it goes to z = 1.5. With uniform set, that is the
    // final position.
    const float thousandths = getFloatProperty(QStringLiteral("shell_offset"));
    offset = scene ? scene->viewToSceneLength(thousandths, true) : thousandths;
    const size_t count = shellCopy.vertices.size();
    shellPositions.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const LcMesh::Vertex& v = shellCopy.vertices[i];
        shellPositions[i] = v.position - v.normal * offset;
    }
    // An empty copy has to stop here: index 0 would not exist, and count - 1 is unsigned and would
    // wrap round to a huge number.
    if (uniform || !scene || count == 0)
        return;
    // Following the surface: each copied vertex goes to the nearest hit of
    // its ray either way along its direction, else to the closest surface
    // point. The queries only read the reference hierarchies, so they run
    // data-parallel; the first one runs alone because it writes the
    // group filter the others then find already set.
    std::vector<char> missed(count, 0);
    // Each call writes only its own slots in shellPositions and missed, which lets the calls run
    // in parallel. missed holds chars because a vector of bool packs neighbouring flags into
    // shared storage, where parallel writes would collide.
    auto follow = [&](size_t i) {
        if (i >= shellDirections.size())
            return;
        LcRay ray(shellPositions[i], shellDirections[i]);
        LcRayHit hit;
        if (scene->intersectReferenceMeshes(ray, hit, true, false, true))
            shellPositions[i] = hit.point;
        else
            missed[i] = 1;
    };
    auto land = [&](size_t i) {
        if (!missed[i])
            return;
        Point3 closest, normal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(shellPositions[i], closest, normal, meshIndex,
                                                 triangle, true, 1, -1.0f))
            shellPositions[i] = closest;
    };
    // The rays go before the closest-point pass, which reads missed. Index 0 runs alone and the
    // parallel loop covers 1 to count - 1, so with a single vertex it has nothing left to do.
    follow(0);
    lcparallel::forEach(count - 1, [&](size_t i) { follow(i + 1); }, 64);
    land(0);
    lcparallel::forEach(count - 1, [&](size_t i) { land(i + 1); }, 64);
}

void LcShell::initWorkMesh()
{
    // Cleared before the check, so a copy without faces, or one whose positions do not match,
    // leaves an empty preview instead of an outdated one.
    preview->clear();
    if (shellCopy.faces.empty() || shellPositions.size() != shellCopy.vertices.size())
        return;
    lcLog(interface, "Init work mesh", int(shellCopy.vertices.size()), int(shellCopy.faces.size()));
    preview->resizeVertices(uint32_t(shellCopy.vertices.size()), false);
    preview->resizeFaces(uint32_t(shellCopy.faces.size()), 4, false);
    for (size_t i = 0; i < shellPositions.size(); ++i)
        preview->setVertexFromPoint(uint32_t(i), shellPositions[i]);
    for (size_t k = 0; k < shellCopy.faces.size(); ++k) {
        const LcMesh::Face& f = shellCopy.faces[k];
        preview->setFaceCornerCount(uint32_t(k), uint32_t(f.count));
        for (int c = 0; c < f.count && c < 4; ++c)
            preview->setFaceVertex(uint32_t(k), uint32_t(c), f.vertices[c]);
    }
    preview->computeNormals();
    preview->flipFaces();
    preview->visible = true;
}

// Recognises a bridge face by exactly two marked edges, the ones that join copy and source. This
// holds only while the marks are those set in addShellToMesh; buildShell uses the same marks to
// choose what to copy.
bool LcShell::isBridgeFace(int face) const
{
    const LcMesh::Face& f = mesh->faces[size_t(face)];
    int marked = 0;
    for (int c = 0; c < f.count && c < 4; ++c)
        if (f.edges[c] >= 0 && mesh->edges[size_t(f.edges[c])].mark)
            ++marked;
    return marked == 2;
}

void LcShell::addShellToMesh()
{
    LcMesh* m = currentMesh();
    if (!m || shellPositions.size() != shellCopy.vertices.size())
        return;
    // The new vertices are expected at the end of the list, so copied vertex i becomes n + i: with
    // 100 vertices before, copy 3 is vertex 103. Source indices stay usable for the same reason.
    const int n = int(m->vertices.size());
    for (size_t i = 0; i < shellPositions.size(); ++i)
        m->addVertex(shellPositions[i], shellDirections[i], false);
    for (const LcMesh::Edge& e : shellCopy.edges)
        m->addEdge(n + e.vertex0, n + e.vertex1, false, false);
    m->updateGeometry();
    // buildShell left marks on the part's edges. From here on a mark means a bridge edge, so the
    // old ones must go first.
    m->clearEdgeMarks();
    std::vector<int32_t> bridged;
    for (size_t i = 0; i < shellCopy.vertices.size(); ++i) {
        const LcMesh::Vertex& v = shellCopy.vertices[i];
        if (!v.border)
            continue;
        const int source = v.toolData[0];
        // Joins the copied border vertex to its source. A negative result gives no edge to mark,
        // but both vertices still go into the list for the face rebuild.
        const int edge = m->addEdge(n + int(i), source, false, true);
        if (edge >= 0)
            m->edges[size_t(edge)].mark = 1;
        bridged.push_back(n + int32_t(i));
        bridged.push_back(source);
    }
    m->updateGeometry();
    m->clearFaceMarks();
    for (const LcMesh::Edge& e : m->edges)
        if (e.mark)
            for (int32_t f : e.faces)
                m->faces[size_t(f)].mark = 1;
    m->rebuildFacesAt(bridged);

    // Bridge faces face away from their neighbours on the part and the copy.
    bool flipped = false;
    for (int f = 0; f < int(m->faces.size()); ++f) {
        if (!isBridgeFace(f))
            continue;
        Point3 sum;
        int count = 0;
        const LcMesh::Face face = m->faces[size_t(f)];
        for (int c = 0; c < face.count && c < 4; ++c) {
            const int e = face.edges[c];
            // Marked edges lead on to other bridge faces. The remaining ones lead to the part or
            // the copy, whose faces tell which way the bridge must not look.
            if (e < 0 || m->edges[size_t(e)].mark)
                continue;
            for (int32_t g : m->edges[size_t(e)].faces) {
                if (g == f || isBridgeFace(g))
                    continue;
                // Points from the shared edge into the neighbour. If the mean is (1, 0, 0) and the
                // bridge normal (0.8, 0, 0.6), the dot product is 0.8, so the face looks towards
                // its neighbours and is flipped.
                Point3 d = m->computeFaceCenter(g) - m->edgeMidpoint(e);
                d.normalize();
                sum = sum + d;
                ++count;
            }
        }
        // A bridge face without such neighbours gives no direction to compare with and keeps its
        // winding.
        if (count > 0) {
            sum = sum * (1.0f / float(count));
            sum.normalize();
            // The winding's normal: the stored face normal is the mean of
            // the corner normals, which cancels between a part and a copy
            // made along the opposite direction.
            if (sum.dot(m->faceGeometricNormal(f)) > 0.0f) {
                m->flipFace(f);
                flipped = true;
            }
        }
    }
    // A flip leaves the face's side slots reversed until the borders are
    // rebuilt.
    if (flipped)
        m->updateBorders();
    for (LcMesh::Face& f : m->faces)
        f.selected = 0;
    m->generateRenderData();
}
