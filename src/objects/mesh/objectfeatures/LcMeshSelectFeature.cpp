/*
 * Carries out the selection buttons of a mesh by changing the selected flags on its vertices,
 * edges and faces. A click enters through onButtonClicked, which passes the button name to
 * runAction; that looks it up first among the conversions between element kinds, then in a table
 * pairing names with undo texts. The work is done by writing flags directly, by calling the mesh's
 * own selection methods, or by the two helpers for symmetry and shells. The selection itself lives
 * in the mesh, so the helpers read and write the same flags. Each action backs up the mesh first
 * and pushes its undo step last, and only when a change is reported.
 */
#include "objects/mesh/objectfeatures/LcMeshSelectFeature.h"

#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"

#include <vector>

LcMeshSelect::LcMeshSelect(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshSelect");
    friendlyName = QStringLiteral("Mesh Select");
    // Null when the object is no LcMesh; onButtonClicked then returns before runAction or the
    // helpers, which use the pointer unchecked.
    ownerMesh = qobject_cast<LcMesh*>(object);
}

LcMeshSelect::~LcMeshSelect() = default;

void LcMeshSelect::onButtonClicked(const QString& name)
{
    // The two path buttons are answered by the mesh itself (with their own
    // undo step and warning); answering them here too would run them twice.
    if (!ownerMesh || !name.startsWith(QLatin1String("select_")) ||
        name == QLatin1String("select_pathEdges") || name == QLatin1String("select_pathDistance"))
        return;
    LcFeatureRun::guarded(
        this, QStringLiteral("select"),
        [&]() {
            // The result is not looked at, so a "select_" name that runAction doesn't know changes
            // nothing but still repaints.
            runAction(name);
            if (interface)
                interface->repaint();
        },
        [this]() {
            if (ownerMesh)
                ownerMesh->generateRenderData();
        });
}

// Returns whether the name belongs to a known action, not whether the selection changed. An
// unknown name returns false before any backup is made.
bool LcMeshSelect::runAction(const QString& name)
{
    LcMesh* m = ownerMesh;
    auto is = [&name](const char* button) { return name == QLatin1String(button); };

    struct Conversion
    {
        const char* button;
        const char* text;
        int kind;  // 0 vertices, 1 edges, 2 faces
        // Passed on for edges and faces only; the conversion to vertices takes no such choice.
        bool contained;
    };
    static const Conversion conversions[] = {
        {"select_toVertices", "Select To Vertices", 0, false},
        {"select_toEdges", "Select To Edges", 1, false},
        {"select_toFaces", "Select To Faces", 2, false},
        {"select_toContainedEdges", "Select To Contained Edges", 1, true},
        {"select_toContainedFaces", "Select To Contained Faces", 2, true},
    };
    // Conversions are handled apart from the table below because their mesh methods report a
    // change themselves, so they need no storeSelection and selectionChanged pair around them.
    for (const Conversion& c : conversions) {
        if (!is(c.button))
            continue;
        m->backupGeometry();
        bool any = false;
        if (c.kind == 0)
            any = m->selectToVertices();
        else if (c.kind == 1)
            any = m->selectToEdges(c.contained);
        else
            any = m->selectToFaces(c.contained);
        // A conversion that reports no change leaves no undo step behind.
        if (any)
            m->pushUndoCommand(QString::fromLatin1(c.text));
        return true;
    }

    // A button needs both a row here and a branch in the chain below: without the row the function
    // returns before reaching the branch, and without the branch the click alters nothing. Several
    // buttons may share one undo text, as the plain and the adding symmetry buttons do.
    static const std::pair<const char*, const char*> table[] = {
        {"select_selectAll", "Select All"},
        {"select_selectVertices", "Select Vertices"},
        {"select_selectEdges", "Select Edges"},
        {"select_selectFaces", "Select Faces"},
        {"select_deselectAll", "Deselect All"},
        {"select_deselectVertices", "Deselect Vertices"},
        {"select_deselectEdges", "Deselect Edges"},
        {"select_deselectFaces", "Deselect Faces"},
        {"select_invertAll", "Invert Selection"},
        {"select_invertVertices", "Invert Vertex Selection"},
        {"select_invertEdges", "Invert Edge Selection"},
        {"select_invertFaces", "Invert Face Selection"},
        {"select_filterVertices", "Filter Vertex Selection"},
        {"select_filterEdges", "Filter Edge Selection"},
        {"select_filterFaces", "Filter Face Selection"},
        {"select_symmetryAll", "Select Symmetry All"},
        {"select_symmetryVertices", "Select Symmetry Vertices"},
        {"select_symmetryEdges", "Select Symmetry Edges"},
        {"select_symmetryFaces", "Select Symmetry Faces"},
        {"select_addSymmetryAll", "Select Symmetry All"},
        {"select_addSymmetryVertices", "Select Symmetry Vertices"},
        {"select_addSymmetryEdges", "Select Symmetry Edges"},
        {"select_addSymmetryFaces", "Select Symmetry Faces"},
        {"select_grow", "Grow Selection"},
        {"select_shrink", "Shrink Selection"},
        {"select_growVertices", "Grow Vertex Selection"},
        {"select_shrinkVertices", "Shrink Vertex Selection"},
        {"select_growEdges", "Grow Edge Selection"},
        {"select_shrinkEdges", "Shrink Edge Selection"},
        {"select_growFaces", "Grow Face Selection"},
        {"select_shrinkFaces", "Shrink Face Selection"},
        {"select_triangles", "Select Triangles"},
        {"select_ring", "Select Edge Ring"},
        {"select_loop", "Select Edge Loop"},
        {"select_shell", "Select Vertex Shell"},
        {"select_shellBorder", "Select Vertex Shell Border"},
        {"select_addShellBorder", "Select Vertex Shell Border"},
        {"select_deselectShellBorder", "Select Vertex Shell Border"},
    };
    const char* text = nullptr;
    for (const auto& row : table) {
        if (is(row.first)) {
            text = row.second;
            break;
        }
    }
    if (!text)
        return false;

    m->backupGeometry();
    // Has to come before the first flag is written, since selectionChanged decides at the end
    // whether there is anything to record.
    m->storeSelection();
    // Generic over the element type, so one lambda serves vertices, edges and faces. Mode 2 turns
    // any nonzero flag into 0 and 0 into 1.
    auto setAll = [](auto& elements, int mode) {
        // mode 0 deselect, 1 select, 2 invert
        for (auto& e : elements)
            e.selected = mode == 2 ? (e.selected ? 0 : 1) : mode;
    };
    // Counts only for the plain symmetry buttons; the adding ones pass true whatever this property
    // says.
    const bool addOption = m->getBoolProperty(QStringLiteral("select_symmetryAddToSelection"));
    if (is("select_selectAll")) {
        setAll(m->vertices, 1);
        setAll(m->edges, 1);
        setAll(m->faces, 1);
    } else if (is("select_selectVertices")) {
        setAll(m->vertices, 1);
    } else if (is("select_selectEdges")) {
        setAll(m->edges, 1);
    } else if (is("select_selectFaces")) {
        setAll(m->faces, 1);
    } else if (is("select_deselectAll")) {
        setAll(m->vertices, 0);
        setAll(m->edges, 0);
        setAll(m->faces, 0);
    } else if (is("select_deselectVertices")) {
        setAll(m->vertices, 0);
    } else if (is("select_deselectEdges")) {
        setAll(m->edges, 0);
    } else if (is("select_deselectFaces")) {
        setAll(m->faces, 0);
    } else if (is("select_invertAll")) {
        setAll(m->vertices, 2);
        setAll(m->edges, 2);
        setAll(m->faces, 2);
    } else if (is("select_invertVertices")) {
        setAll(m->vertices, 2);
    } else if (is("select_invertEdges")) {
        setAll(m->edges, 2);
    } else if (is("select_invertFaces")) {
        setAll(m->faces, 2);
    } else if (is("select_filterVertices")) {
        // Filtering keeps one kind by clearing the other two; the vertex flags themselves are not
        // touched.
        setAll(m->edges, 0);
        setAll(m->faces, 0);
    } else if (is("select_filterEdges")) {
        setAll(m->vertices, 0);
        setAll(m->faces, 0);
    } else if (is("select_filterFaces")) {
        setAll(m->vertices, 0);
        setAll(m->edges, 0);
    } else if (is("select_symmetryAll")) {
        selectSymmetric(true, true, true, addOption);
    } else if (is("select_symmetryVertices")) {
        selectSymmetric(true, false, false, addOption);
    } else if (is("select_symmetryEdges")) {
        selectSymmetric(false, true, false, addOption);
    } else if (is("select_symmetryFaces")) {
        selectSymmetric(false, false, true, addOption);
    } else if (is("select_addSymmetryAll")) {
        selectSymmetric(true, true, true, true);
    } else if (is("select_addSymmetryVertices")) {
        selectSymmetric(true, false, false, true);
    } else if (is("select_addSymmetryEdges")) {
        selectSymmetric(false, true, false, true);
    } else if (is("select_addSymmetryFaces")) {
        selectSymmetric(false, false, true, true);
    } else if (is("select_grow")) {
        m->growVertexSelection();
        m->growEdgeSelection();
        m->growFaceSelection();
    } else if (is("select_shrink")) {
        m->shrinkVertexSelection();
        m->shrinkEdgeSelection();
        m->shrinkFaceSelection();
    } else if (is("select_growVertices")) {
        m->growVertexSelection();
    } else if (is("select_shrinkVertices")) {
        m->shrinkVertexSelection();
    } else if (is("select_growEdges")) {
        m->growEdgeSelection();
    } else if (is("select_shrinkEdges")) {
        m->shrinkEdgeSelection();
    } else if (is("select_growFaces")) {
        m->growFaceSelection();
    } else if (is("select_shrinkFaces")) {
        m->shrinkFaceSelection();
    } else if (is("select_triangles")) {
        // Adds to the selection: faces with another corner count keep the flag they had, so a quad
        // selected earlier stays selected.
        for (LcMesh::Face& f : m->faces) {
            if (f.count == 3)
                f.selected = 1;
        }
    } else if (is("select_ring")) {
        m->selectEdgeRing();
    } else if (is("select_loop")) {
        m->selectEdgeLoop();
    } else if (is("select_shell")) {
        selectShells(0);
    } else if (is("select_shellBorder")) {
        selectShells(1);
    } else if (is("select_addShellBorder")) {
        selectShells(2);
    } else if (is("select_deselectShellBorder")) {
        selectShells(3);
    }
    // Without a change both the rebuild of the render data and the undo step are skipped.
    if (m->selectionChanged()) {
        m->generateRenderData();
        m->pushUndoCommand(QString::fromLatin1(text));
    }
    return true;
}

// Selects the symmetric counterparts of the selected elements, separately for each kind asked for;
// kinds not asked for keep their selection. With add false the counterparts replace the old
// selection, with add true they join it. If only vertex 3 is selected and its counterpart is 7,
// the result is 7 alone or 3 and 7.
void LcMeshSelect::selectSymmetric(bool vertices, bool edges, bool faces, bool add)
{
    LcMesh* m = ownerMesh;
    // The counterparts are found for the selection as it was at the click.
    std::vector<int32_t> vertexMirror, edgeMirror, faceMirror;
    if (vertices) {
        std::vector<char> flags(m->vertices.size(), 0);
        // The comparison yields 0 or 1, written to both the element's mark and the flags, so marks
        // left from earlier work are overwritten for every vertex.
        for (size_t v = 0; v < flags.size(); ++v)
            flags[v] = m->vertices[v].mark = m->vertices[v].selected != 0;
        vertexMirror = lcSymmetricVertices(*m, flags);
    }
    if (edges) {
        std::vector<char> flags(m->edges.size(), 0);
        for (size_t e = 0; e < flags.size(); ++e)
            flags[e] = m->edges[e].mark = m->edges[e].selected != 0;
        edgeMirror = lcSymmetricEdges(*m, flags);
    }
    if (faces) {
        std::vector<char> flags(m->faces.size(), 0);
        for (size_t f = 0; f < flags.size(); ++f)
            flags[f] = m->faces[f].mark = m->faces[f].selected != 0;
        faceMirror = lcSymmetricFaces(*m, flags);
    }
    auto apply = [add](auto& elements, const std::vector<int32_t>& mirror) {
        // Clearing is harmless to the result here, because the counterpart lists were filled
        // beforehand. An element that is its own counterpart is cleared and then selected again.
        if (!add) {
            for (auto& e : elements)
                e.selected = 0;
        }
        // Entries are indices into the same element list; a negative one is skipped.
        for (int32_t c : mirror) {
            if (c >= 0)
                elements[size_t(c)].selected = 1;
        }
    };
    if (vertices)
        apply(m->vertices, vertexMirror);
    if (edges)
        apply(m->edges, edgeMirror);
    if (faces)
        apply(m->faces, faceMirror);
}

// Finds every vertex connected by edges to a selected one, then changes vertex flags by mode: 0
// selects all reached vertices, 1 leaves only their border vertices selected, 2 adds the border
// vertices, 3 deselects them. Edge and face flags stay as they are, and with no vertex selected
// nothing is reached or changed.
void LcMeshSelect::selectShells(int mode)
{
    LcMesh* m = ownerMesh;
    const size_t n = m->vertices.size();
    // One walk along the edges from every selected vertex at once: the same
    // vertices as the connected sets of each, in time linear in the mesh.
    std::vector<char> reached(n, 0);
    std::vector<int32_t> stack;
    for (size_t v = 0; v < n; ++v) {
        if (m->vertices[v].selected && !reached[v]) {
            // Marked when pushed, not when popped, so each vertex enters the stack at most once
            // and the walk ends even on closed loops.
            reached[v] = 1;
            stack.push_back(int32_t(v));
        }
    }
    while (!stack.empty()) {
        const int32_t v = stack.back();
        stack.pop_back();
        for (int32_t e : m->vertices[size_t(v)].edges) {
            if (e < 0 || size_t(e) >= m->edges.size())
                continue;
            const LcMesh::Edge& edge = m->edges[size_t(e)];
            // Takes the other end of the edge: for an edge from 4 to 9, coming from 9 gives 4 and
            // coming from 4 gives 9.
            const int32_t w = edge.vertex0 == v ? edge.vertex1 : edge.vertex0;
            if (w >= 0 && size_t(w) < n && !reached[size_t(w)]) {
                reached[size_t(w)] = 1;
                stack.push_back(w);
            }
        }
    }
    // Must follow the walk, which starts from these very flags. Clearing covers the whole mesh.
    if (mode == 1) {
        for (LcMesh::Vertex& v : m->vertices)
            v.selected = 0;
    }
    for (size_t v = 0; v < n; ++v) {
        if (!reached[v])
            continue;
        const bool border = m->vertices[v].border;
        // Modes 1 and 2 share a branch: an inner vertex keeps its current flag, which mode 1 has
        // already set to 0 above. The last branch is mode 3, where inner vertices stay selected if
        // they were.
        if (mode == 0)
            m->vertices[v].selected = 1;
        else if (mode == 1 || mode == 2)
            m->vertices[v].selected = border ? 1 : m->vertices[v].selected;
        else if (border)
            m->vertices[v].selected = 0;
    }
}
