// Copy, cut and paste of mesh geometry through an element buffer.
#include "scene/LcGeometryClipboard.h"

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshElements.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <vector>

namespace {

// Element indices are 32-bit, so counts are narrowed once here; a list must hold no more than an
// `int32_t` can count.
template <class Records>
int32_t size32(const Records& records)
{
    return int32_t(records.size());
}

// The new index of every marked record, counted in array order; -1 for the
// rest.
template <class Records>
std::vector<int32_t> numberMarked(const Records& records)
{
    // Marks on records 0, 2 and 3 of five give 0, -1, 1, 2, -1.
    std::vector<int32_t> table(records.size(), -1);
    int32_t next = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].mark)
            table[i] = next++;
    }
    return table;
}

// An index outside the table and an unmarked record both come back as -1, so a bad reference in
// the mesh becomes "none" in the copy.
int32_t lookUp(const std::vector<int32_t>& table, int32_t index)
{
    return index >= 0 && index < size32(table) ? table[size_t(index)] : -1;
}

}  // namespace

// Works in four steps: mark what the selection needs, number the marked records, copy them with
// translated indices, then rebuild the reverse lists. Marks are used besides the selection flags
// because a selected edge or face also needs ends and corners that are not selected themselves.
// The marks stay set on the mesh afterwards; its selection is untouched. Returns false when
// nothing was copied.
bool copyMeshSelection(LcMesh& mesh, LcMeshElements& buffer)
{
    clearMeshElements(buffer);
    mesh.clearVertexMarks();
    mesh.clearTexCoordMarks();
    mesh.clearEdgeMarks();
    mesh.clearFaceMarks();

    const int32_t nv = size32(mesh.vertices);
    const int32_t ne = size32(mesh.edges);
    const int32_t nt = size32(mesh.texCoords);
    auto markVertex = [&](int32_t v) {
        if (v >= 0 && v < nv)
            mesh.vertices[size_t(v)].mark = 1;
    };
    for (LcMesh::Vertex& v : mesh.vertices) {
        if (v.selected)
            v.mark = 1;
    }
    // A selected edge brings both its ends, selected or not; without them its copy would have
    // nothing to refer to.
    for (LcMesh::Edge& e : mesh.edges) {
        if (!e.selected)
            continue;
        e.mark = 1;
        markVertex(e.vertex0);
        markVertex(e.vertex1);
    }
    // Faces get no mark of their own, since nothing in the buffer is translated through a face
    // table; the selection flag alone decides their copy.
    for (const LcMesh::Face& f : mesh.faces) {
        if (!f.selected)
            continue;
        for (int k = 0; k < f.count && k < 4; ++k) {
            markVertex(f.vertices[k]);
            if (f.edges[k] >= 0 && f.edges[k] < ne)
                mesh.edges[size_t(f.edges[k])].mark = 1;
            if (f.texCoords[k] >= 0 && f.texCoords[k] < nt)
                mesh.texCoords[size_t(f.texCoords[k])].mark = 1;
        }
    }

    // The tables must be built after the last mark is set, because a record marked later would
    // have no number. The copy loops below walk the same arrays in the same order with the same
    // test, so a table entry equals the record's position in the buffer.
    const std::vector<int32_t> vertexTable = numberMarked(mesh.vertices);
    const std::vector<int32_t> edgeTable = numberMarked(mesh.edges);
    const std::vector<int32_t> texCoordTable = numberMarked(mesh.texCoords);

    // The records are copied whole; their lists are rebuilt below so that
    // nothing in the buffer names an element of the mesh.
    for (const LcMesh::Vertex& v : mesh.vertices) {
        if (!v.mark)
            continue;
        buffer.vertices.push_back(v);
        buffer.vertices.back().edges.clear();
        buffer.vertices.back().faces.clear();
    }
    for (const LcMesh::TexCoord& t : mesh.texCoords) {
        if (t.mark)
            buffer.texCoords.push_back(t);
    }
    for (const LcMesh::Edge& e : mesh.edges) {
        if (!e.mark)
            continue;
        // Taken by value so that the translated ends and the emptied face list touch only the
        // copy, not the mesh.
        LcMesh::Edge copy = e;
        copy.vertex0 = lookUp(vertexTable, e.vertex0);
        copy.vertex1 = lookUp(vertexTable, e.vertex1);
        copy.faces.clear();
        buffer.edges.push_back(std::move(copy));
    }
    for (const LcMesh::Face& f : mesh.faces) {
        if (!f.selected)
            continue;
        LcMesh::Face copy = f;
        // All four slots are written, so an unused slot cannot keep a mesh index from the
        // whole-record copy. For a triangle, slot 3 ends with -1 as edge and texture coordinate.
        for (int k = 0; k < 4; ++k) {
            const bool corner = k < f.count;
            copy.vertices[k] = corner ? lookUp(vertexTable, f.vertices[k]) : -1;
            copy.edges[k] = corner ? lookUp(edgeTable, f.edges[k]) : -1;
            copy.texCoords[k] = corner ? lookUp(texCoordTable, f.texCoords[k]) : -1;
        }
        // A triangle repeats its last corner in the unused slot.
        if (f.count == 3)
            copy.vertices[3] = copy.vertices[2];
        buffer.faces.push_back(copy);
    }

    // The reverse lists come from the buffer's own edges and faces, so an element left out of the
    // copy is never listed.
    const int32_t bv = size32(buffer.vertices);
    const int32_t be = size32(buffer.edges);
    for (int32_t e = 0; e < be; ++e) {
        for (int32_t v : {buffer.edges[size_t(e)].vertex0, buffer.edges[size_t(e)].vertex1}) {
            if (v >= 0 && v < bv)
                buffer.vertices[size_t(v)].edges.push_back(e);
        }
    }
    for (int32_t f = 0; f < size32(buffer.faces); ++f) {
        const LcMesh::Face& face = buffer.faces[size_t(f)];
        for (int k = 0; k < face.count && k < 4; ++k) {
            if (face.vertices[k] >= 0 && face.vertices[k] < bv)
                buffer.vertices[size_t(face.vertices[k])].faces.push_back(f);
            if (face.edges[k] >= 0 && face.edges[k] < be)
                buffer.edges[size_t(face.edges[k])].faces.push_back(f);
        }
    }
    return !meshElementsEmpty(buffer);
}

// Removes in three rounds: vertices, edges, then faces, followed by the vertices left without use.
// Each index list is collected right before its removal, because an earlier removal may renumber
// the arrays. Vertices to drop at the end are remembered as marks in the vertex records rather
// than as indices, so nothing between the edge round and the final sweep may clear the marks.
void deleteMeshSelection(LcMesh& mesh)
{
    auto selectedIndices = [](const auto& records) {
        std::vector<int32_t> list;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].selected)
                list.push_back(int32_t(i));
        }
        return list;
    };
    auto setMark = [&mesh](int32_t v, int32_t value) {
        if (v >= 0 && v < size32(mesh.vertices))
            mesh.vertices[size_t(v)].mark = value;
    };

    // The selected vertices, with their edges and faces.
    mesh.removeVertices(selectedIndices(mesh.vertices));

    // The selected edges with their faces; the ends that only selected edges
    // use go at the end.
    mesh.clearVertexMarks();
    // The two passes must stay in this order: the first marks the ends of selected edges, the
    // second unmarks those an unselected edge still uses. With edge 0–1 selected and 1–2 not,
    // vertex 0 stays marked and vertex 1 is kept.
    for (const LcMesh::Edge& e : mesh.edges) {
        if (e.selected) {
            setMark(e.vertex0, 1);
            setMark(e.vertex1, 1);
        }
    }
    for (const LcMesh::Edge& e : mesh.edges) {
        if (!e.selected) {
            setMark(e.vertex0, 0);
            setMark(e.vertex1, 0);
        }
    }
    mesh.deleteEdges(selectedIndices(mesh.edges));

    // The selected faces; their corners that no other face uses go too.
    for (const LcMesh::Face& f : mesh.faces) {
        if (!f.selected)
            continue;
        for (int k = 0; k < f.count && k < 4; ++k)
            setMark(f.vertices[k], 1);
    }
    // Again the clearing pass comes second. With triangle (0, 1, 2) selected and (1, 3, 2) not,
    // only vertex 0 keeps its mark. It also clears marks left by the edge round on corners of
    // remaining faces.
    for (const LcMesh::Face& f : mesh.faces) {
        if (f.selected)
            continue;
        for (int k = 0; k < f.count && k < 4; ++k)
            setMark(f.vertices[k], 0);
    }
    mesh.deleteFaces(selectedIndices(mesh.faces));

    // Collected only now, after edges and faces are gone, so the indices match the arrays as they
    // stand.
    std::vector<int32_t> marked;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        if (mesh.vertices[v].mark)
            marked.push_back(int32_t(v));
    }
    mesh.removeVertices(std::move(marked));
}

// Appends the buffer to the mesh and leaves the pasted elements as the selection. Texture
// coordinates and vertices go in before the edges and faces that name them. An empty buffer
// returns false before anything changes, so the old selection survives.
bool pasteMeshElements(const LcMeshElements& buffer, LcMesh& mesh)
{
    if (meshElementsEmpty(buffer))
        return false;
    for (LcMesh::Vertex& v : mesh.vertices)
        v.selected = 0;
    for (LcMesh::TexCoord& t : mesh.texCoords)
        t.selected = 0;
    for (LcMesh::Edge& e : mesh.edges)
        e.selected = 0;
    for (LcMesh::Face& f : mesh.faces)
        f.selected = 0;

    // The buffer's texture coordinates follow the mesh's own, so the pasted
    // faces name them by the buffer index plus the mesh's former count.
    const int32_t vertexBase = size32(mesh.vertices);
    const int32_t texCoordBase = size32(mesh.texCoords);
    const int32_t bv = size32(buffer.vertices);
    const int32_t bt = size32(buffer.texCoords);
    for (const LcMesh::TexCoord& t : buffer.texCoords)
        mesh.addTexCoord(t.u, t.v);
    for (const LcMesh::Vertex& v : buffer.vertices) {
        mesh.addVertex(v.position, v.normal, false);
        // Relies on the new vertex being the last in the array.
        mesh.vertices.back().selected = 1;
    }
    auto vertexAt = [&](int32_t v) { return v >= 0 && v < bv ? vertexBase + v : -1; };
    // Edges are added on their own, since the buffer may hold edges that belong to no copied face.
    // A negative result means there is no edge to select.
    for (const LcMesh::Edge& e : buffer.edges) {
        const int edge = mesh.addEdge(vertexAt(e.vertex0), vertexAt(e.vertex1), false, false);
        if (edge >= 0)
            mesh.edges[size_t(edge)].selected = 1;
    }
    for (const LcMesh::Face& f : buffer.faces) {
        // Slots beyond the corner count stay -1, so the repeated corner a triangle carries in the
        // buffer is not passed on as a fourth one.
        int32_t corner[4] = {-1, -1, -1, -1};
        int32_t texCoord[4] = {-1, -1, -1, -1};
        for (int k = 0; k < f.count && k < 4; ++k) {
            corner[k] = vertexAt(f.vertices[k]);
            const int32_t t = f.texCoords[k];
            texCoord[k] = t >= 0 && t < bt ? texCoordBase + t : -1;
        }
        // The winding is the source's: no re-orientation.
        const int face = mesh.addFaceWithTexCoords(f.count, corner[0], corner[1], corner[2],
                                                   corner[3], texCoord[0], texCoord[1],
                                                   texCoord[2], texCoord[3], false);
        if (face >= 0)
            mesh.faces[size_t(face)].selected = 1;
    }
    // Faces the pasted edges close that were not copied as faces are found
    // by the search around the new vertices; the pasted faces stay as they
    // are, with their texture coordinates and selection.
    mesh.updateGeometry(false);
    // Render data is rebuilt last, after the geometry update, so that it covers the faces found
    // there too.
    mesh.freeRenderData();
    mesh.generateRenderData();
    return true;
}

// True means the command was recognised, not that the mesh changed: a paste that does nothing
// still returns true. False is returned for other names and for a mesh without a scene, whose
// clipboard functions do the work.
bool runGeometryClipboardCommand(LcMesh& mesh, const QString& command)
{
    QString name = command;
    // Accepts a name with or without the prefix; 7 is the length of "modify_".
    if (name.startsWith(QLatin1String("modify_")))
        name = name.mid(7);
    LcScene* scene = mesh.scene;
    if (!scene)
        return false;
    if (name == QLatin1String("copyGeometry")) {
        scene->copyGeometry(&mesh);
        return true;
    }
    if (name == QLatin1String("cutGeometry")) {
        // The backup has to be taken before the cut alters the mesh. The undo command is pushed
        // only when the scene reports success, so a cut that does nothing adds no undo step;
        // pasting below follows the same pattern.
        mesh.backupGeometry();
        if (scene->cutGeometry(&mesh))
            mesh.pushUndoCommand(QStringLiteral("Cut Geometry"));
        return true;
    }
    if (name == QLatin1String("pasteGeometry")) {
        mesh.backupGeometry();
        if (scene->pasteGeometry(&mesh))
            mesh.pushUndoCommand(QStringLiteral("Paste Geometry"));
        return true;
    }
    return false;
}
