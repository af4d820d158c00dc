// Division counts, pattern stepping and the geometry step of the Patch tool:
// the patches of the enabled polygons become mesh vertices and faces, their
// border vertices welded to the mesh and to one another.
#include "tools/patch/LcPatch.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "scene/LcScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

// --- Division counts ----------------------------------------------------------------

void LcPatch::updateLineDivisions(LcSketchLine* line)
{
    if (line) {
        line->updateDivisions();
        return;
    }
    for (LcSketchLine* each : sketch->lines)
        each->updateDivisions();
}

void LcPatch::stepPolygonPattern(uint32_t id, bool forward)
{
    backup();
    sketch->changePolygonPattern(id, forward);
    sketch->buildPolygonPatch(id);
    pushStep(QStringLiteral("Change Patch Pattern"));
}

void LcPatch::setDefaultDivisionsWidget(int value)
{
    setIntValue(QStringLiteral("patch_defaultNumDivisions"), std::clamp(value, 1, 30));
}

bool LcPatch::stepLineDivisions(LcSketchLine* line, int delta, bool hovered)
{
    const int count = std::clamp(line->getNumDivisions() + delta, 1, 30);
    if (line->divisions.isGeometry || count == line->getNumDivisions())
        return false;
    backup();
    line->setNumDivisions(count);
    lcLog(interface, hovered ? "Set patch hover line divisions to" : "Set patch line divisions to", count);
    updateLineDivisions(line);
    sketch->rebuildNetwork(line);
    pushStep(delta < 0 ? QStringLiteral("Decrease Patch Divisions") : QStringLiteral("Increase Patch Divisions"));
    updateDivisionWidgets();
    return true;
}

void LcPatch::stepDivisions(int delta)
{
    const uint32_t selected = sketch->selectedPolygonId();
    if (selected) {
        stepPolygonPattern(selected, delta > 0);
    } else if (hoverIndex == -1) {
        if (sketch->activeLine)
            stepLineDivisions(sketch->activeLine, delta, false);
        else
            setDefaultDivisionsWidget(defaultNumDivisions + delta);
    } else if (hoverKind == 1 && lineAt(hoverIndex)) {
        stepLineDivisions(lineAt(hoverIndex), delta, true);
    } else if (hoverKind == 2 && hoverIndex < int(sketch->polygons.size())) {
        stepPolygonPattern(sketch->polygons[size_t(hoverIndex)].id, delta > 0);
    } else {
        setDefaultDivisionsWidget(defaultNumDivisions + delta);
    }
    if (interface)
        interface->repaint();
}

void LcPatch::decreaseDivisions(bool shift)
{
    stepDivisions(shift ? -2 : -1);
}

void LcPatch::increaseDivisions(bool shift)
{
    stepDivisions(shift ? 2 : 1);
}

void LcPatch::setLineDivisions(int count, bool hovered)
{
    LcSketchLine* line = sketch->activeLine;
    if (line) {
        if (count < 1 || count > 30 || line->divisions.isGeometry || count == line->getNumDivisions())
            return;
        backup();
        line->setNumDivisions(count);
        lcLog(interface, "Set patch line divisions to", count);
        updateLineDivisions(line);
        sketch->rebuildNetwork(line);
        pushStep(QStringLiteral("Patch Num Divisions"));
        updateDivisionWidgets();
    } else if (hovered && hoverKind == 1 && lineAt(hoverIndex)) {
        line = lineAt(hoverIndex);
        // Kept within the bounds every line keeps.
        if (line->divisions.isGeometry || count < 1 || count > 30 || count == line->getNumDivisions())
            return;
        backup();
        line->setNumDivisions(count);
        lcLog(interface, "Set patch line divisions to", count);
        updateLineDivisions(line);
        sketch->rebuildNetwork(line);
        pushStep(QStringLiteral("Patch Num Divisions"));
    }
    if (interface)
        interface->repaint();
}

// --- The weld lookup ----------------------------------------------------------------

// Points on a grid of cells one tolerance wide: a query looks at the 27
// cells around its own and takes the lowest index within the tolerance,
// which is what a scan in index order would find first.
struct LcPatch::WeldIndex
{
    float tolerance = 0.0f;
    float squaredTolerance = 0.0f;
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;
    std::vector<Point3> points;  // by index

    static int32_t cellOf(float v, float size)
    {
        const double c = std::floor(double(v) / double(size));
        return int32_t(std::clamp(c, -1.0e6, 1.0e6));
    }
    static uint64_t key(int32_t x, int32_t y, int32_t z)
    {
        return (uint64_t(uint32_t(x) & 0x1fffff) << 42) | (uint64_t(uint32_t(y) & 0x1fffff) << 21) |
               uint64_t(uint32_t(z) & 0x1fffff);
    }
    void add(int32_t index, const Point3& p)
    {
        if (size_t(index) >= points.size())
            points.resize(size_t(index) + 1);
        points[size_t(index)] = p;
        if (!(tolerance > 0.0f) || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return;
        cells[key(cellOf(p.x, tolerance), cellOf(p.y, tolerance), cellOf(p.z, tolerance))].push_back(index);
    }
    int32_t find(const Point3& p) const
    {
        if (!(tolerance > 0.0f) || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return -1;
        const int32_t cx = cellOf(p.x, tolerance), cy = cellOf(p.y, tolerance), cz = cellOf(p.z, tolerance);
        int32_t best = -1;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = cells.find(key(cx + dx, cy + dy, cz + dz));
                    if (it == cells.end())
                        continue;
                    for (int32_t index : it->second)
                        if ((best < 0 || index < best) &&
                            points[size_t(index)].squaredDistanceTo(p) <= squaredTolerance)
                            best = index;
                }
        return best;
    }
};

// --- The geometry step --------------------------------------------------------------

void LcPatch::createPatchVertices(std::vector<LcSketchPolygon>& polygons, std::vector<LcMesh::Vertex>& newVertices,
                                  int firstIndex, WeldIndex& welds)
{
    for (LcSketchPolygon& polygon : polygons) {
        if (!polygon.enabled || !polygon.hasPatch)
            continue;
        for (LcPatchVertex& pv : polygon.patchVertices) {
            int32_t index = pv.boundaryFlag ? welds.find(pv.position) : -1;
            if (index < 0) {
                index = firstIndex + int32_t(newVertices.size());
                LcMesh::Vertex vertex{};
                vertex.position = pv.position;
                vertex.normal = pv.normal;
                vertex.selected = 0;
                newVertices.push_back(vertex);
                // Later boundary vertices of this and later copies weld to it.
                if (pv.boundaryFlag)
                    welds.add(index, pv.position);
            }
            pv.meshVertexIndex = index;
        }
    }
}

void LcPatch::createPatchFaces(const std::vector<LcSketchPolygon>& polygons, std::vector<LcMesh::Face>& newFaces)
{
    for (const LcSketchPolygon& polygon : polygons) {
        if (!polygon.enabled || !polygon.hasPatch)
            continue;
        const int vertexCount = int(polygon.patchVertices.size());
        for (const LcPatchQuad& quad : polygon.patchQuads) {
            const int corners = quad.vertices[3] < 0 ? 3 : 4;
            LcMesh::Face face{};
            face.count = corners;
            bool valid = true;
            for (int c = 0; c < corners; ++c) {
                const int pv = quad.vertices[c];
                if (pv < 0 || pv >= vertexCount) {
                    valid = false;
                    break;
                }
                face.vertices[c] = polygon.patchVertices[size_t(pv)].meshVertexIndex;
                valid = valid && face.vertices[c] >= 0;
            }
            if (corners == 3)
                face.vertices[3] = -1;
            if (valid)
                newFaces.push_back(face);
        }
    }
}

void LcPatch::addGeometryToMesh(const std::vector<LcMesh::Vertex>& newVertices,
                                const std::vector<LcMesh::Face>& newFaces, std::vector<int32_t>& touched)
{
    LcMesh* m = workMesh();
    if (!m)
        return;
    for (const LcMesh::Vertex& v : newVertices) {
        m->addVertex(v.position, v.normal, false);
        touched.push_back(int32_t(m->vertices.size()) - 1);
    }
    lcLog(interface, "Added", int(newVertices.size()), "vertices");
    const int vertexCount = int(m->vertices.size());
    for (const LcMesh::Face& f : newFaces) {
        const int32_t* c = f.vertices;
        bool inside = true;
        for (int i = 0; i < f.count; ++i)
            inside = inside && c[i] >= 0 && c[i] < vertexCount;
        if (!inside)
            continue;
        m->addEdge(c[1], c[0], false, true);
        m->addEdge(c[2], c[1], false, true);
        if (f.count == 4) {
            m->addEdge(c[3], c[2], false, true);
            m->addEdge(c[0], c[3], false, true);
        } else {
            m->addEdge(c[0], c[2], false, true);
        }
        for (int i = 0; i < f.count; ++i)
            if (std::find(touched.begin(), touched.end(), c[i]) == touched.end())
                touched.push_back(c[i]);
    }
    lcLog(interface, "Added", int(newFaces.size()), "faces");
}

bool LcPatch::createGeometry(bool* added)
{
    if (added)
        *added = false;
    loftLineId = 0;
    LcMesh* m = workMesh();
    if (!m || !scene)
        return false;
    lcLog(interface, "Init polygons...");
    std::vector<LcSketchPolygon> first = sketch->polygons;
    std::vector<LcSketchPolygon> mirrored;
    const bool symmetric = scene->symmetry;
    if (symmetric) {
        mirrored = sketch->polygons;
        for (LcSketchPolygon& polygon : mirrored) {
            for (LcPatchVertex& pv : polygon.patchVertices) {
                pv.position = scene->mirrorPoint(pv.position, false);
                pv.normal = scene->mirrorVector(pv.normal);
            }
            for (LcPatchQuad& quad : polygon.patchQuads) {
                quad.normal = scene->mirrorVector(quad.normal);
                if (quad.vertices[3] < 0)
                    std::swap(quad.vertices[0], quad.vertices[2]);
                else
                    std::reverse(quad.vertices, quad.vertices + 4);
            }
        }
    }
    lcLog(interface, "Done");

    // Welds compare squared distances with the squared tolerance, so the
    // tolerance is a length in view units whatever the scan's scale.
    WeldIndex welds;
    welds.tolerance = scene->viewToSceneLength(0.0001f, true);
    welds.squaredTolerance = welds.tolerance * welds.tolerance;
    for (size_t v = 0; v < m->vertices.size(); ++v)
        welds.add(int32_t(v), m->vertices[v].position);

    lcLog(interface, "Create vertices...");
    std::vector<LcMesh::Vertex> firstVertices, mirroredVertices;
    const int meshCount = int(m->vertices.size());
    createPatchVertices(first, firstVertices, meshCount, welds);
    // The mirrored border also welds to the first copy's new vertices: a
    // patch touching the symmetry plane gets one seam, not two rows.
    if (symmetric)
        createPatchVertices(mirrored, mirroredVertices, meshCount + int(firstVertices.size()), welds);
    lcLog(interface, "Done");

    lcLog(interface, "Create faces...");
    std::vector<LcMesh::Face> firstFaces, mirroredFaces;
    createPatchFaces(first, firstFaces);
    if (symmetric)
        createPatchFaces(mirrored, mirroredFaces);
    lcLog(interface, "Done");

    // Faces count too: a patch whose vertices all welded fills a hole.
    const bool anything = !firstVertices.empty() || !firstFaces.empty() || !mirroredVertices.empty() ||
                          !mirroredFaces.empty();
    if (anything) {
        lcLog(interface, "Add geometry to the mesh...");
        std::vector<int32_t> touched;
        addGeometryToMesh(firstVertices, firstFaces, touched);
        if (symmetric)
            addGeometryToMesh(mirroredVertices, mirroredFaces, touched);
        m->rebuildFacesAt(touched);
        m->updateGeometry(false);
        lcLog(interface, "Create normals...");
        m->computeNormals();
        lcLog(interface, "Done");
        m->freeRenderData();
        m->generateRenderData();
        lcLog(interface, "Done");
        if (added)
            *added = true;
    } else {
        lcLogStatement(interface) << "Warning:" << "No geometry to add to the mesh!";
    }
    return true;
}

void LcPatch::createGeometryAction()
{
    LcMesh* m = workMesh();
    if (!m || !interface)
        return;
    m->backupGeometry();
    bool added = false;
    if (!createGeometry(&added) || !added) {
        // Nothing went into the mesh: the lines stay and no step is made.
        return;
    }
    auto* compound = new LcCompoundUndoCommand(QStringLiteral("Patch Create Geometry"), connection);
    compound->addCommand(new LcMeshUndoCommand(QStringLiteral("Patch Create Geometry"), m->objectId, connection));
    backup();
    sketch->clear();
    selectedLine = nullptr;
    leftHeld = false;
    highlightFound = false;
    highlightAdded = false;
    clearHover();
    compound->addCommand(new LcPatchToolUndoCommand(QStringLiteral("Clear Patch Lines"), this, sketch));
    interface->pushUndoCommand(compound);
    if (interface)
        interface->repaint();
}
