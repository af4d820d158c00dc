// The Edit tool's selection gestures: rectangle, circle and lasso marquees
// evaluated at the release, and the selection brush evaluated while it
// moves.
#include "tools/simpleedit/LcSimpleEdit.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshParallel.h"
#include "scene/LcScene.h"
#include "sketch/LcSketchOld.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The view direction through a window pixel (y from the top).
Point3 rayDirectionAt(LcScene* scene, float wx, float wy)
{
    // Fractions are cut off, so 10.9 uses the ray of pixel 10, the same rounding as the inside
    // tests. The facing tests need only the direction; the origin is dropped.
    Point3 origin, direction;
    scene->unprojectScreenPoint(int(wx), int(wy), origin, direction);
    return direction;
}

// The elements of [0, n) a shape takes, in index order: `inside` (only
// reads the window positions kept in the records) is tested on all cores;
// `facing`, which asks the view for a ray through a pixel, then on this
// thread for the elements inside only.
template <class Inside, class Facing>
std::vector<int> elementsTaken(size_t n, const Inside& inside, const Facing& facing)
{
    // The inside test may run on several threads at once, so the lambdas passed in must not write
    // anything shared.
    const std::vector<int32_t> candidates = lcmesh::indicesWhere(n, inside);
    std::vector<int> taken;
    // The candidates are an upper limit, so the list does not grow while the facing test thins it
    // out.
    taken.reserve(candidates.size());
    for (const int32_t i : candidates)
        if (facing(i))
            taken.push_back(i);
    return taken;
}

}  // namespace

void LcSimpleEdit::startMarquee(int x, int y)
{
    // The brush's marks last for the whole gesture and are cleared only here; brushSelect relies
    // on finding its earlier ones. The other shapes clear theirs in marqueePass.
    if (selectMode == 4) {
        for (LcMesh::Vertex& v : mesh->vertices)
            v.mark = 0;
        for (LcMesh::Edge& e : mesh->edges)
            e.mark = 0;
        for (LcMesh::Face& f : mesh->faces)
            f.mark = 0;
        brushTouched = false;
    }
    // Without a key the gesture replaces the selection, but only for the kinds that can be picked:
    // with faces switched off, selected faces stay selected. With Shift or Control the old
    // selection is kept for the keys to act on.
    if (!shiftHeld() && !controlHeld()) {
        if (selectEdges)
            for (LcMesh::Edge& e : mesh->edges)
                e.selected = 0;
        if (selectVertices)
            for (LcMesh::Vertex& v : mesh->vertices)
                v.selected = 0;
        if (selectFaces)
            for (LcMesh::Face& f : mesh->faces)
                f.selected = 0;
    }
    marqueeActive = true;
    marqueeStart[0] = marqueeEnd[0] = x;
    marqueeStart[1] = marqueeEnd[1] = y;
    // Lasso and brush keep the start's y from the bottom, unlike rectangle and circle. Code that
    // reads marqueeStart has to know which mode is active.
    if (selectMode == 3) {
        lassoStroke->clear();
        lassoStroke->beginStroke(1.0f, 0x0003 /* line strip */, nullptr);
        marqueeStart[1] = height() - y;
    } else if (selectMode == 4) {
        marqueeStart[1] = height() - y;
    }
    // The flags may just have been cleared, so the display and the manipulator's centre are
    // refreshed before the pointer moves.
    mesh->generateRenderData();
    computeSelectionCentre(true);
}

// The brush has no branch here, since its elements are taken while it moves. The other shapes
// change the selection only now, by the keys held at the release.
void LcSimpleEdit::endMarquee()
{
    marqueeActive = false;
    const bool shift = shiftHeld();
    if (selectMode == 1) {
        marqueeSelectRectangle(shift);
    } else if (selectMode == 2) {
        marqueeSelectCircle(shift);
    } else if (selectMode == 3) {
        marqueeSelectLasso(shift);
        // Cleared only after the selection, because isInsideLasso reads this stroke.
        lassoStroke->clear();
    }
}

// Even-odd test: counts how many sides of the closed lasso lie to the right of the point, and an
// odd count means inside. y comes from the top and is flipped to match the samples.
bool LcSimpleEdit::isInsideLasso(int x, int y) const
{
    const LcSketchOldStroke* stroke = lassoStroke->currentStroke;
    // A stroke of five samples or fewer encloses nothing, so a click or a tiny twitch selects
    // nothing.
    if (!stroke || stroke->samples.size() <= 5)
        return false;
    const float px = float(x), py = float(height() - y);
    const auto& s = stroke->samples;
    bool inside = false;
    // j starts at the last sample, which makes the first side tested the one closing the loop.
    for (size_t i = 0, j = s.size() - 1; i < s.size(); j = i++) {
        const float yi = s[i].position.y, yj = s[j].position.y;
        const float xi = s[i].position.x, xj = s[j].position.x;
        const float lo = std::min(yi, yj), hi = std::max(yi, yj);
        // The lower end counts and the upper does not, so a corner shared by a rising and a
        // following rising side is counted once. A level side has lo equal to hi and fails before
        // the division by zero. For a side from (0,0) to (10,10) and py 5 the crossing is at x 5:
        // px 3 toggles, px 7 does not.
        if (py >= lo && py < hi && px < xi + (xj - xi) * (py - yi) / (yj - yi))
            inside = !inside;
    }
    return inside;
}

// Sorts the corners in place, since the inside test needs start below end on both axes. A drag
// from (300,200) to (100,50) is tested as (100,50) to (300,200).
void LcSimpleEdit::marqueeSelectRectangle(bool shift)
{
    if (marqueeStart[0] > marqueeEnd[0])
        std::swap(marqueeStart[0], marqueeEnd[0]);
    if (marqueeStart[1] > marqueeEnd[1])
        std::swap(marqueeStart[1], marqueeEnd[1]);
    marqueePass(1, shift);
}

// The start must stay as pressed, as it is the circle's centre and the end only gives the radius.
void LcSimpleEdit::marqueeSelectCircle(bool shift)
{
    marqueePass(2, shift);
}

void LcSimpleEdit::marqueeSelectLasso(bool shift)
{
    marqueePass(3, shift);
}

// The pass shared by the three marquee shapes: inside and facing elements
// are applied by the keys; their symmetric counterparts are only added.
void LcSimpleEdit::marqueePass(int shape, bool shift)
{
    const bool ctrl = controlHeld();
    const int h = height();
    // Refreshes the window positions that the vertex and edge tests below read from the records.
    mesh->projectVerticesToScreen(true, false);
    // One direction stands for the whole rectangle in the edge and face tests; the other shapes
    // ask for a ray per point.
    Point3 cursorDirection = scene->hoverRayDirection;
    cursorDirection.normalize();
    const float cx = float(marqueeStart[0]), cy = float(h - marqueeStart[1]);
    const float ex = float(marqueeEnd[0]), ey = float(h - marqueeEnd[1]);
    const float radius = std::sqrt((ex - cx) * (ex - cx) + (ey - cy) * (ey - cy));
    // Inside test of a window point (y from the top); strict for edge ends
    // of the circle.
    auto inside = [&](float wx, float wy, bool edgeEnd) {
        // Positions are cut to whole pixels first. The rectangle excludes its border: from 10 to
        // 12 only x 11 is inside, and a rectangle without width takes nothing.
        const int x = int(wx), y = int(wy);
        if (shape == 1)
            return marqueeStart[0] < x && x < marqueeEnd[0] && marqueeStart[1] < y &&
                   y < marqueeEnd[1];
        if (shape == 2) {
            const float dx = float(x) - cx, dy = float(h - y) - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            // At radius 0 a vertex or face centre on the very pixel is still taken, while an edge
            // is not.
            return edgeEnd ? d < radius : d <= radius;
        }
        return isInsideLasso(x, y);
    };
    // Set by any hit, even one whose flag keeps its value, and decides whether an undo step is
    // pushed.
    bool found = false;
    const bool useSym = symmetryOn() && symSelect;
    // Shift alone toggles, Control alone removes, both together or neither add. The counterpart
    // gets the result in its mark, not its flag, so a toggle later in the loop still reads the
    // state from before the pass. A mark of 0 leaves the counterpart as it was.
    auto apply = [&](int32_t& selected, int32_t* symMark) {
        found = true;
        if (shift && !ctrl) {
            selected = selected ? 0 : 1;
            if (symMark)
                *symMark = selected;
        } else if (shift && ctrl) {
            selected = 1;
            if (symMark)
                *symMark = 1;
        } else if (ctrl) {
            selected = 0;
            if (symMark)
                *symMark = 0;
        } else {
            selected = 1;
            if (symMark)
                *symMark = 1;
        }
    };
    // The elements a shape takes are gathered first, their counterparts
    // looked up together on all cores, and the keys applied in index order
    // (a later element may overwrite an earlier one's counterpart mark).
    std::vector<int> hits;
    // Shared by the lookups of this one pass, so that edges can reuse matches already found for
    // their end vertices. Nothing moves a vertex in between, which keeps the matches valid.
    std::vector<int> vertexMatches;
    auto counterparts = [&](int kind) {
        // Without symmetry the list is all -1 but as long as hits, so sym[k] can be read in either
        // case.
        return useSym ? findSymmetricElements(hits, kind, &vertexMatches) : std::vector<int>(hits.size(), -1);
    };
    if (selectVertices) {
        for (LcMesh::Vertex& v : mesh->vertices)
            v.mark = 0;
        hits = elementsTaken(
            mesh->vertices.size(),
            [&](size_t i) {
                const LcMesh::Vertex& v = mesh->vertices[i];
                // A negative third component excludes the vertex whatever its x and y are.
                return !(v.windowPosition[2] < 0.0f) && inside(v.windowPosition[0], v.windowPosition[1], false);
            },
            [&](int i) {
                const LcMesh::Vertex& v = mesh->vertices[size_t(i)];
                // A positive product means the normal points away along the view ray. A ray
                // (0,0,-1) with a normal (0,0,1) gives -1 and is taken; an edge-on normal gives 0
                // and is taken too.
                return backFaces ||
                       !(rayDirectionAt(scene, v.windowPosition[0], v.windowPosition[1]).dot(v.normal) > 0.0f);
            });
        const std::vector<int> sym = counterparts(1);
        for (size_t k = 0; k < hits.size(); ++k)
            apply(mesh->vertices[size_t(hits[k])].selected,
                  sym[k] >= 0 ? &mesh->vertices[size_t(sym[k])].mark : nullptr);
        // Runs after all hits are applied, so a marked counterpart ends up selected even if it
        // lies outside the shape or faces away.
        for (LcMesh::Vertex& v : mesh->vertices)
            if (v.mark)
                v.selected = 1;
    }
    if (selectEdges) {
        for (LcMesh::Edge& e : mesh->edges)
            e.mark = 0;
        // The rectangle tests facing against the cursor's ray, which asks
        // the view nothing: that test runs with the inside test.
        auto edgeFacing = [&](const LcMesh::Edge& e) {
            if (backFaces)
                return true;
            const LcMesh::Vertex& a = mesh->vertices[size_t(e.vertex0)];
            const LcMesh::Vertex& b = mesh->vertices[size_t(e.vertex1)];
            const Point3 da = shape == 1 ? cursorDirection
                                         : rayDirectionAt(scene, a.windowPosition[0], a.windowPosition[1]);
            const Point3 db = shape == 1 ? cursorDirection
                                         : rayDirectionAt(scene, b.windowPosition[0], b.windowPosition[1]);
            // One end turned away is enough to drop the edge.
            return !(da.dot(a.normal) > 0.0f || db.dot(b.normal) > 0.0f);
        };
        hits = elementsTaken(
            mesh->edges.size(),
            [&](size_t i) {
                const LcMesh::Edge& e = mesh->edges[i];
                const LcMesh::Vertex& a = mesh->vertices[size_t(e.vertex0)];
                const LcMesh::Vertex& b = mesh->vertices[size_t(e.vertex1)];
                if (a.windowPosition[2] < 0.0f || b.windowPosition[2] < 0.0f)
                    return false;
                // Both ends have to be inside; an edge that merely crosses the shape is not taken.
                if (!inside(a.windowPosition[0], a.windowPosition[1], true) ||
                    !inside(b.windowPosition[0], b.windowPosition[1], true))
                    return false;
                // For circle and lasso the facing test needs the view, which must not be asked
                // from these threads, so it is left to the second lambda.
                return shape != 1 || edgeFacing(e);
            },
            [&](int i) { return shape == 1 || edgeFacing(mesh->edges[size_t(i)]); });
        const std::vector<int> sym = counterparts(2);
        for (size_t k = 0; k < hits.size(); ++k)
            apply(mesh->edges[size_t(hits[k])].selected,
                  sym[k] >= 0 ? &mesh->edges[size_t(sym[k])].mark : nullptr);
        for (LcMesh::Edge& e : mesh->edges)
            if (e.mark)
                e.selected = 1;
    }
    if (selectFaces && mesh->isVisible()) {
        // Faces are judged by their centres alone, which need their own projection. A large face
        // is taken when its centre is inside, even if its corners are not.
        mesh->projectFaceCentersToScreen(false);
        for (LcMesh::Face& f : mesh->faces)
            f.mark = 0;
        auto faceFacing = [&](const LcMesh::Face& f) {
            if (backFaces)
                return true;
            const Point3 d = shape == 1 ? cursorDirection
                                        : rayDirectionAt(scene, f.windowCenter[0], f.windowCenter[1]);
            return !(d.dot(f.normal) > 0.0f);
        };
        hits = elementsTaken(
            mesh->faces.size(),
            [&](size_t i) {
                const LcMesh::Face& f = mesh->faces[i];
                return !(f.windowCenter[2] < 0.0f) && inside(f.windowCenter[0], f.windowCenter[1], false) &&
                       (shape != 1 || faceFacing(f));
            },
            [&](int i) { return shape == 1 || faceFacing(mesh->faces[size_t(i)]); });
        const std::vector<int> sym = counterparts(3);
        for (size_t k = 0; k < hits.size(); ++k)
            apply(mesh->faces[size_t(hits[k])].selected,
                  sym[k] >= 0 ? &mesh->faces[size_t(sym[k])].mark : nullptr);
        for (LcMesh::Face& f : mesh->faces)
            if (f.mark)
                f.selected = 1;
    }
    // A marquee that hits nothing adds no step to the undo stack here.
    if (found)
        mesh->pushUndoCommand(QStringLiteral("Marquee Change Selection"));
    mesh->generateRenderData();
}

// Works on the disc around marqueeStart as it stands at the call, so the start has to follow the
// pointer. May run many times in one gesture; the marks carry over from call to call.
void LcSimpleEdit::brushSelect(bool shift)
{
    LcMesh* m = currentMesh();
    if (!m)
        return;
    // Already counted from the bottom in brush mode, so no flip is needed here.
    const float cx = float(marqueeStart[0]), cy = float(marqueeStart[1]);
    const float radius = float(brushSize);
    const bool ctrl = controlHeld();
    const int h = height();
    bool touched = false;
    const bool useSym = symmetryOn() && symSelect;
    m->projectVerticesToScreen(true, false);
    auto distance = [&](float wx, float wy) {
        // Cut to whole pixels and then flipped, to match the brush centre: at a height of 600, a y
        // of 199.7 becomes 401.
        const float dx = float(int(wx)) - cx, dy = float(h - int(wy)) - cy;
        return std::sqrt(dx * dx + dy * dy);
    };
    auto facing = [&](float wx, float wy, const Point3& normal) {
        return backFaces || rayDirectionAt(scene, wx, wy).dot(normal) <= 0.0f;
    };
    // One reached element by the keys; -1 marks it as changed in this
    // gesture, so a second pass leaves it alone.
    auto apply = [&](int32_t& selected, int32_t& mark, int32_t* symMark) {
        touched = true;
        // Without this test Shift would toggle an element back and forth for as long as the brush
        // stays over it.
        if (mark != -1) {
            if (shift && !ctrl)
                selected = selected ? 0 : 1;
            else if (ctrl && !shift)
                selected = 0;
            else
                selected = 1;
            mark = -1;
        }
        // Writes 1 or 0 over whatever the counterpart's mark held, including -1. Only a 1 has an
        // effect after the loop, so removing an element with Control does not deselect its
        // counterpart here.
        if (symMark)
            *symMark = (!shift && !ctrl) ? 1 : (selected ? 1 : 0);
    };
    // Reached elements first, their counterparts together on all cores,
    // then the keys in index order (marks written for a counterpart decide
    // what a later element does).
    std::vector<int> hits;
    std::vector<int> vertexMatches;
    auto counterparts = [&](int kind) {
        return useSym ? findSymmetricElements(hits, kind, &vertexMatches) : std::vector<int>(hits.size(), -1);
    };
    if (selectVertices) {
        hits = elementsTaken(
            m->vertices.size(),
            [&](size_t i) {
                const LcMesh::Vertex& v = m->vertices[i];
                // The rim counts for vertices and face centres, while edge ends must lie strictly
                // inside.
                return !(v.windowPosition[2] < 0.0f) && !(distance(v.windowPosition[0], v.windowPosition[1]) > radius);
            },
            [&](int i) {
                const LcMesh::Vertex& v = m->vertices[size_t(i)];
                return facing(v.windowPosition[0], v.windowPosition[1], v.normal);
            });
        const std::vector<int> sym = counterparts(1);
        for (size_t k = 0; k < hits.size(); ++k) {
            LcMesh::Vertex& v = m->vertices[size_t(hits[k])];
            apply(v.selected, v.mark, sym[k] >= 0 ? &m->vertices[size_t(sym[k])].mark : nullptr);
        }
        for (LcMesh::Vertex& v : m->vertices)
            if (v.mark == 1)
                v.selected = 1;
    }
    if (selectEdges) {
        hits = elementsTaken(
            m->edges.size(),
            [&](size_t i) {
                const LcMesh::Edge& e = m->edges[i];
                const LcMesh::Vertex& a = m->vertices[size_t(e.vertex0)];
                const LcMesh::Vertex& b = m->vertices[size_t(e.vertex1)];
                return !(a.windowPosition[2] < 0.0f) && !(b.windowPosition[2] < 0.0f) &&
                       distance(a.windowPosition[0], a.windowPosition[1]) < radius &&
                       distance(b.windowPosition[0], b.windowPosition[1]) < radius;
            },
            [&](int i) {
                const LcMesh::Edge& e = m->edges[size_t(i)];
                const LcMesh::Vertex& a = m->vertices[size_t(e.vertex0)];
                const LcMesh::Vertex& b = m->vertices[size_t(e.vertex1)];
                // Each end is tested with the ray through its own pixel, and both have to face the
                // viewer.
                return facing(a.windowPosition[0], a.windowPosition[1], a.normal) &&
                       facing(b.windowPosition[0], b.windowPosition[1], b.normal);
            });
        const std::vector<int> sym = counterparts(2);
        for (size_t k = 0; k < hits.size(); ++k) {
            LcMesh::Edge& e = m->edges[size_t(hits[k])];
            apply(e.selected, e.mark, sym[k] >= 0 ? &m->edges[size_t(sym[k])].mark : nullptr);
        }
        for (LcMesh::Edge& e : m->edges)
            if (e.mark == 1)
                e.selected = 1;
    }
    // The vertices' window positions from the top of the pass still hold:
    // nothing here moves a vertex.
    if (selectFaces && m->isVisible()) {
        m->projectFaceCentersToScreen(false);
        hits = elementsTaken(
            m->faces.size(),
            [&](size_t i) {
                const LcMesh::Face& f = m->faces[i];
                return !(f.windowCenter[2] < 0.0f) && !(distance(f.windowCenter[0], f.windowCenter[1]) > radius);
            },
            [&](int i) {
                const LcMesh::Face& f = m->faces[size_t(i)];
                return facing(f.windowCenter[0], f.windowCenter[1], f.normal);
            });
        const std::vector<int> sym = counterparts(3);
        for (size_t k = 0; k < hits.size(); ++k) {
            LcMesh::Face& f = m->faces[size_t(hits[k])];
            apply(f.selected, f.mark, sym[k] >= 0 ? &m->faces[size_t(sym[k])].mark : nullptr);
        }
        for (LcMesh::Face& f : m->faces)
            if (f.mark == 1)
                f.selected = 1;
    }
    brushTouched = touched;
    // Refreshed on each call so that the selection grows visibly under the brush. No undo step is
    // pushed here.
    m->generateRenderData();
}
