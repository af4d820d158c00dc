// Division counts, pattern stepping and the geometry step of the Patch tool:
// the patches of the enabled polygons become mesh vertices and faces, their
// border vertices welded to the mesh and to one another.
#include "tools/patch/LcPatch.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "scene/LcScene.h"
#include "objects/mesh/LcMeshParallel.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "framework/LcDeferredFrame.h"
#include "tools/patch/LcPatchWeldIndex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_map>


// --- Division counts ----------------------------------------------------------------

// One change of a line's division count: what the rebuild changed (the
// line, its polygons, the links and counters), put back or done again in
// place, the network's other polygons and lines left as they are.
class LcPatchDivisionUndoCommand : public LcToolUndoCommand
{
public:
    LcPatchDivisionUndoCommand(const QString& text, LcPatch* tool, LcSketch* sketch,
                               std::unique_ptr<LcSketch::LineRebuild> record)
        : LcToolUndoCommand(text, tool), patch(tool), sketch(sketch), record(std::move(record)),
          loftBefore(tool->savedLoftLineId), loftAfter(tool->loftLineId)
    {
    }

    void undo() override
    {
        if (!updateObjectPointer())
            return;
        LcToolUndoCommand::undo();
        if (!sketch->restoreLineRebuild(*record, false))
            lcLog(interface, "Warning: the patch network is not as its division step left it");
        settle(loftBefore);
    }

    void redo() override
    {
        if (!updateObjectPointer())
            return;
        const bool onPush = firstRedo;
        LcToolUndoCommand::redo();
        // On the push the sketch already holds the state after.
        if (onPush)
            sketch->settleAsCopied();
        else if (!sketch->restoreLineRebuild(*record, true))
            lcLog(interface, "Warning: the patch network is not as its division step left it");
        settle(loftAfter);
    }

private:
    // The tool as the whole-copy steps leave it after a copy back.
    void settle(uint32_t loftId)
    {
        patch->backupNetwork.reset();
        patch->liveAfter.reset();
        patch->reset();
        patch->loftLineId = loftId;
        if (interface)
            interface->repaint();
    }

    LcPatch* patch = nullptr;
    LcSketch* sketch = nullptr;
    std::unique_ptr<const LcSketch::LineRebuild> record;
    uint32_t loftBefore = 0;
    uint32_t loftAfter = 0;
};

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
    changeLineDivisions(line, count, hovered ? "Set patch hover line divisions to" : "Set patch line divisions to",
                        delta < 0 ? QStringLiteral("Decrease Patch Divisions")
                                  : QStringLiteral("Increase Patch Divisions"));
    updateDivisionWidgets();
    return true;
}

void LcPatch::changeLineDivisions(LcSketchLine* line, int count, const char* message, const QString& text)
{
    // A count step changes the line and its polygons only: it records that
    // change, not a copy of the network. The last whole-copy step's state
    // after is then no longer the live network; that step's undo copies it
    // when it comes, the network being that state again by then.
    liveAfter.reset();
    backupNetwork.reset();
    sketch->clearBackupLines();
    savedLoftLineId = loftLineId;
    auto record = std::make_unique<LcSketch::LineRebuild>();
    sketch->recordLineRebuildBefore(*record, line);
    line->setNumDivisions(count);
    lcLog(interface, message, count);
    updateLineDivisions(line);
    sketch->rebuildNetwork(line);
    sketch->recordLineRebuildAfter(*record);
    if (interface && object)
        interface->pushUndoCommand(new LcPatchDivisionUndoCommand(text, this, sketch, std::move(record)));
}

void LcPatch::stepDivisions(int delta)
{
    // The step's frame comes after the key or wheel event, not inside it.
    const LcDeferredFrame oneFrameAfter(interface);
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
    const LcDeferredFrame oneFrameAfter(interface);
    LcSketchLine* line = sketch->activeLine;
    if (line) {
        if (count < 1 || count > 30 || line->divisions.isGeometry || count == line->getNumDivisions())
            return;
        changeLineDivisions(line, count, "Set patch line divisions to", QStringLiteral("Patch Num Divisions"));
        updateDivisionWidgets();
    } else if (hovered && hoverKind == 1 && lineAt(hoverIndex)) {
        line = lineAt(hoverIndex);
        // Kept within the bounds every line keeps.
        if (line->divisions.isGeometry || count < 1 || count > 30 || count == line->getNumDivisions())
            return;
        changeLineDivisions(line, count, "Set patch line divisions to", QStringLiteral("Patch Num Divisions"));
    }
}

// --- The weld lookup ----------------------------------------------------------------

LcPatchWeldIndex::LcPatchWeldIndex(const LcMesh* mesh, float t, const std::vector<Point3>& queries)
    : tolerance(t), squaredTolerance(t * t)
{
    if (!mesh || mesh->vertices.empty() || !(tolerance > 0.0f) || !std::isfinite(tolerance))
        return;
    // The cells a query looks in: those next to each query's own. A mesh
    // vertex outside them is never within the tolerance of a query. They go
    // in an open-addressed table (linear probing, at most half full) rather
    // than a node per cell: the scan below asks it once per mesh vertex in
    // the box, and a node lookup there cost more than the rest of the scan.
    std::vector<Cell> nearCells;
    nearCells.reserve(queries.size() * 27);
    Point3 low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const Point3& q : queries) {
        if (!usable(q))
            continue;
        const Cell c = cellOf(q);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz)
                    nearCells.push_back(Cell{c.x + dx, c.y + dy, c.z + dz});
        low.set(std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z));
        high.set(std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z));
    }
    if (nearCells.empty())
        return;
    size_t capacity = 16;
    while (capacity < 2 * nearCells.size())
        capacity *= 2;
    const size_t mask = capacity - 1;
    // Slots hold 1 + the cell's place in `nearCells`, 0 when empty. The
    // hash's low bits pick the slot, so they are mixed with the high ones.
    std::vector<uint32_t> slots(capacity, 0);
    const CellHash hash;
    auto slotOf = [&](const Cell& c) {
        uint64_t h = uint64_t(hash(c));
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return size_t(h) & mask;
    };
    for (size_t k = 0; k < nearCells.size(); ++k) {
        size_t i = slotOf(nearCells[k]);
        while (slots[i] != 0 && !(nearCells[slots[i] - 1] == nearCells[k]))
            i = (i + 1) & mask;
        if (slots[i] == 0)
            slots[i] = uint32_t(k + 1);
    }
    auto isNear = [&](const Cell& c) {
        for (size_t i = slotOf(c); slots[i] != 0; i = (i + 1) & mask)
            if (nearCells[slots[i] - 1] == c)
                return true;
        return false;
    };
    // A box around the queries rejects most of the mesh before any cell is
    // computed; its margin (two cells) holds every neighbouring cell.
    const float margin = 2.5f * tolerance * 1.001f;
    low = low - Point3(margin, margin, margin);
    high = high + Point3(margin, margin, margin);
    // The mesh vertices in those cells, found in parallel and added in index
    // order.
    const std::vector<int32_t> found = lcmesh::indicesWhere(mesh->vertices.size(), [&](size_t v) {
        const Point3& p = mesh->vertices[v].position;
        return p.x >= low.x && p.y >= low.y && p.z >= low.z && p.x <= high.x && p.y <= high.y && p.z <= high.z &&
               isNear(cellOf(p));
    });
    for (int32_t v : found)
        add(v, mesh->vertices[size_t(v)].position);
    meshIndexed = found.size();
}

LcPatchWeldIndex::~LcPatchWeldIndex() = default;

bool LcPatchWeldIndex::usable(const Point3& p) const
{
    return tolerance > 0.0f && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

LcPatchWeldIndex::Cell LcPatchWeldIndex::cellOf(const Point3& p) const
{
    // Cells a little wider than the tolerance: two points within it are
    // never two cells apart, whatever the rounding of the division.
    const double size = double(tolerance) * 1.001;
    auto c = [size](float v) { return int64_t(std::clamp(std::floor(double(v) / size), -4.0e18, 4.0e18)); };
    return Cell{c(p.x), c(p.y), c(p.z)};
}

void LcPatchWeldIndex::add(int32_t index, const Point3& p)
{
    if (!usable(p))
        return;
    points[index] = p;
    cells[cellOf(p)].push_back(index);
}

int32_t LcPatchWeldIndex::find(const Point3& p) const
{
    if (!usable(p))
        return -1;
    // Mesh vertices have the lowest indices, so the lowest index within the
    // tolerance is the scan's answer whichever list it comes from.
    const Cell c = cellOf(p);
    int32_t best = -1;
    for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dz = -1; dz <= 1; ++dz) {
                const auto it = cells.find(Cell{c.x + dx, c.y + dy, c.z + dz});
                if (it == cells.end())
                    continue;
                for (int32_t index : it->second)
                    if ((best < 0 || index < best) && points.at(index).squaredDistanceTo(p) <= squaredTolerance)
                        best = index;
            }
    return best;
}

// --- The geometry step --------------------------------------------------------------

void LcPatch::createPatchVertices(std::vector<LcSketchPolygon>& polygons, std::vector<LcMesh::Vertex>& newVertices,
                                  int firstIndex, LcPatchWeldIndex& welds)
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
                // Later boundary vertices of this and later copies weld to
                // any new vertex, as a scan of the new-vertex list finds it.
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
    // All vertices in one append: one window projection pass for them.
    std::vector<std::pair<Point3, Point3>> records;
    records.reserve(newVertices.size());
    for (const LcMesh::Vertex& v : newVertices)
        records.emplace_back(v.position, v.normal);
    const int32_t firstNew = int32_t(m->vertices.size());
    m->appendVertices(records);
    for (int32_t v = firstNew; v < int32_t(m->vertices.size()); ++v)
        touched.push_back(v);
    lcLog(interface, "Added", int(newVertices.size()), "vertices");
    const int vertexCount = int(m->vertices.size());
    // Which vertices the list holds, so each goes in once without a search
    // of the list per corner.
    std::vector<char> listed(size_t(vertexCount), 0);
    for (int32_t v : touched)
        if (v >= 0 && v < vertexCount)
            listed[size_t(v)] = 1;
    std::vector<std::pair<int32_t, int32_t>> sides;
    sides.reserve(newFaces.size() * 4);
    for (const LcMesh::Face& f : newFaces) {
        const int32_t* c = f.vertices;
        bool inside = true;
        for (int i = 0; i < f.count; ++i)
            inside = inside && c[i] >= 0 && c[i] < vertexCount;
        if (!inside)
            continue;
        // No invalidation per edge: every end is a listed vertex, and the
        // faces around all of them are searched again once the whole step
        // is in (each invalidation may renumber the whole face array).
        sides.emplace_back(c[1], c[0]);
        sides.emplace_back(c[2], c[1]);
        if (f.count == 4) {
            sides.emplace_back(c[3], c[2]);
            sides.emplace_back(c[0], c[3]);
        } else {
            sides.emplace_back(c[0], c[2]);
        }
        for (int i = 0; i < f.count; ++i)
            if (!listed[size_t(c[i])]) {
                listed[size_t(c[i])] = 1;
                touched.push_back(c[i]);
            }
    }
    // The sides in the same order as one edge at a time, with one change
    // notification for them all.
    m->appendEdges(sides);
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
    std::vector<Point3> borders;
    for (const std::vector<LcSketchPolygon>* copy : {&first, &mirrored})
        for (const LcSketchPolygon& polygon : *copy)
            if (polygon.enabled && polygon.hasPatch)
                for (const LcPatchVertex& pv : polygon.patchVertices)
                    if (pv.boundaryFlag)
                        borders.push_back(pv.position);
    LcPatchWeldIndex welds(m, scene->viewToSceneLength(0.0001f, true), borders);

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
        // What the step changes is recorded as it goes, so that the normals
        // and render data are made again around it only, not over the whole
        // mesh: the step appends vertices and edges and makes and deletes
        // faces, nothing else.
        LcMesh::ChangeRecord changes;
        {
            const LcMesh::ChangeRecording recording(*m, changes);
            std::vector<int32_t> touched;
            addGeometryToMesh(firstVertices, firstFaces, touched);
            if (symmetric)
                addGeometryToMesh(mirroredVertices, mirroredFaces, touched);
            // One face search around every vertex the step touched (it
            // leaves no vertex flagged), the normals, then the render data
            // once, with the new faces and normals in it.
            m->searchFacesAt(touched);
        }
        lcLog(interface, "Create normals...");
        m->computeNormalsAndRenderData(changes);
        lcLog(interface, "Done");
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
    const LcDeferredFrame oneFrameAfter(interface);
    LcMeshUndoCommand* meshStep = nullptr;
    {
        // The backup, then the step, which changes the mesh through its
        // element operations only; they note every record they write, so
        // the undo step compares those with the backup and shares the rest
        // of the mesh unread.
        LcMesh::ChangeRecord sinceBackup;
        const LcMesh::ChangeRecording recording(*m, sinceBackup, true);
        bool added = false;
        if (!createGeometry(&added) || !added) {
            // Nothing went into the mesh: the lines stay and no step is made.
            return;
        }
        meshStep = new LcMeshUndoCommand(QStringLiteral("Patch Create Geometry"), m->objectId, connection,
                                         sinceBackup);
    }
    auto* compound = new LcCompoundUndoCommand(QStringLiteral("Patch Create Geometry"), connection);
    // createGeometry ended with the render data of the mesh as it is, and
    // nothing below touches the mesh.
    meshStep->renderDataCurrent = true;
    compound->addCommand(meshStep);
    backup();
    sketch->clear();
    selectedLine = nullptr;
    leftHeld = false;
    highlightFound = false;
    highlightAdded = false;
    clearHover();
    compound->addCommand(new LcPatchToolUndoCommand(QStringLiteral("Clear Patch Lines"), this, sketch));
    interface->pushUndoCommand(compound);
}
