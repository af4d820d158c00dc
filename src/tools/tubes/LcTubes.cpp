/*
 * Turns mouse strokes across the reference scan into cross sections and builds a tube of edges
 * from them on the current LcMesh, or bridges two border loops directly when no section was drawn.
 * A drag runs a laser cut whose result becomes one closed line in the sketch, and Ctrl-hover
 * followed by a click picks a border loop as start or end. The create action resamples the lines
 * to equal rings, appends them to the mesh, joins ring to ring by sample index and then ties the
 * end rings to the picked loops. Vertex marks carry the ring roles from buildTubeRings to
 * connectLoops, so nothing may clear them in between. Loops are held as edge indices, which is why
 * they are collected again after a geometry change.
 */
#include "tools/tubes/LcTubes.h"

#include "common/LcGLDraw.h"
#include "common/LcGeometry.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcLaser.h"
#include "sketch/LcLaserScene.h"
#include "sketch/LcQuickHull.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "framework/LcDeferredFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A null interface counts as not navigating, so callers still have to test the pointer before
// using it for anything else.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

}  // namespace

// Both sketches are created here and live as long as the tool; reset and the event handlers use
// them without a null test.
LcTubes::LcTubes(const QString& id, const QString& displayName, LcConnection* connection,
                 QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    sketch = new LcSketch(interface, nullptr);
    sketch->scene = scene;
    mirrorSketch = new LcSketch(interface, nullptr);
    mirrorSketch->scene = scene;
    if (preferences) {
        guideLinesColor = preferences->getColor("guideLinesColor");
        guidePointsColor = preferences->getColor("guidePointsColor");
        guidesLineWidth = preferences->getFloat("guidesLineWidth");
        guidesPointSize = preferences->getFloat("guidesPointSize");
    }
    // The properties must be filled from the widgets before readOptions copies them into the
    // members.
    readWidgetsIntoProperties();
    readOptions();
}

LcTubes::~LcTubes()
{
    delete sketch;
    delete mirrorSketch;
}

// The stored option is clamped at each use, not where it is set: 2 gives 3 and 100 gives 64. Code
// that sizes a ring must go through here and not read numDivisions, or ring and sample counts stop
// agreeing.
int LcTubes::ringSize() const
{
    // A ring of fewer than 3 vertices is no ring (1 would make a self edge).
    return std::max(3, std::min(64, int(numDivisions)));
}

// Returns the mesh only while the tool is active, it is still the tool's object and the scene
// still lists it. The scene test compares pointer values and never dereferences mesh, so it also
// works for a mesh that has been deleted.
LcMesh* LcTubes::liveMesh() const
{
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

void LcTubes::readOptions()
{
    numDivisions = getIntProperty(QStringLiteral("tubes_numDivisions"));
    xRay = getBoolProperty(QStringLiteral("tubes_xRay"));
    precise = getBoolProperty(QStringLiteral("tubes_precise"));
}

// Leaves the list empty when there is no live mesh. Loop numbers such as startLoop index this
// list, so they lose their meaning once it is refilled; callers run reset first.
void LcTubes::collectLoops()
{
    borderLoops.clear();
    if (LcMesh* m = liveMesh())
        m->collectBorderLoops(borderLoops);
}

// Also empties borderLoops, so a caller that stays active has to run collectLoops afterwards, in
// that order.
void LcTubes::reset()
{
    borderLoops.clear();
    hoverLoop = startLoop = endLoop = mirrorStartLoop = mirrorEndLoop = -1;
    dragging = false;
    buttonState = 0;
    sketch->clear();
    mirrorSketch->clear();
}

void LcTubes::activated()
{
    // The cast gives null for an object of another class; liveMesh then returns null, so no loops
    // are collected and nothing is drawn.
    mesh = dynamic_cast<LcMesh*>(object);
    reset();
    collectLoops();
    readOptions();
    lcLog(interface, "Tool", displayName, "activated");
    if (interface)
        interface->repaint();
}

void LcTubes::deactivated()
{
    sketch->clear();
    mirrorSketch->clear();
    reset();
    mesh = nullptr;
    lcLog(interface, "Tool", displayName, "deactivated");
}

// An undo or redo can renumber edges and vertices, so the picked loops and the drawn sections are
// dropped and the border is collected afresh.
void LcTubes::undoStackChanged(bool)
{
    reset();
    readOptions();
    collectLoops();
}

void LcTubes::preferenceChanged(const QString& name)
{
    // The mirror loops were searched under the old symmetry setting, so the picks are dropped with
    // them and must be made again.
    if (name == QLatin1String("symmetry")) {
        reset();
        if (active && mesh)
            collectLoops();
    }
    if (interface)
        interface->repaint();
}

void LcTubes::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("tubes_xRay"))
        xRay = value;
    else if (name == QLatin1String("tubes_precise"))
        precise = value;
    if (interface)
        interface->repaint();
}

void LcTubes::onIntChanged(const QString& name, int value)
{
    if (name == QLatin1String("tubes_numDivisions")) {
        numDivisions = value;
        // One sample more than the ring has vertices: a ring of 8 needs 9 samples, of which
        // buildTubeRings turns the first 8 into vertices. Sections already drawn follow the new
        // count at once.
        for (LcSketchLine* line : sketch->lines)
            line->resampleToCount(ringSize() + 1);
    }
    if (interface)
        interface->repaint();
}

void LcTubes::onButtonClicked(const QString& name)
{
    // The step's frame (the undo stack's change hook draws one) and the
    // action's own come as one frame after the action.
    const LcDeferredFrame oneFrameAfter(interface);
    if (name == QLatin1String("tubes_create")) {
        if (liveMesh()) {
            // The backup must be taken before the first edit, and the undo step is pushed only
            // when createGeometry reports a change, so a click with nothing to build leaves no
            // empty step.
            mesh->backupGeometry();
            if (createGeometry())
                mesh->pushUndoCommand(QStringLiteral("Tubes Create Geometry"));
        }
        // The loop numbers and edge indices belong to the mesh before the edit, and the sections
        // are used up, so both are cleared before the border is collected again.
        reset();
        collectLoops();
    } else if (name == QLatin1String("tubes_reset")) {
        reset();
        collectLoops();
    } else if (name == QLatin1String("tubes_undo")) {
        // Removes the last section only; picked loops stay. An empty sketch is left alone because
        // back() needs at least one line.
        if (!sketch->lines.empty())
            sketch->deleteLine(sketch->lines.back());
    } else if (name == QLatin1String("tubes_invert")) {
        if (!sketch->lines.empty()) {
            // Rings are joined by sample index, so a section running the opposite way to its
            // neighbour gives crossed rungs; reversing it changes the pairing. The resample is
            // needed because the build and the drawn points read the resampled samples.
            sketch->lines.back()->reverse();
            sketch->lines.back()->resampleToCount(ringSize() + 1);
        }
    }
}

void LcTubes::deletePressed()
{
    onButtonClicked(QStringLiteral("tubes_undo"));
}

void LcTubes::escapePressed()
{
    onButtonClicked(QStringLiteral("tubes_reset"));
}

void LcTubes::returnPressed()
{
    onButtonClicked(QStringLiteral("tubes_create"));
}

void LcTubes::middleButtonPressed(int, int)
{
    buttonState = 3;
}

void LcTubes::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcTubes::rightButtonPressed(int, int)
{
    buttonState = 2;
}

void LcTubes::rightButtonReleased(int, int)
{
    buttonState = 0;
    // A right click confirms the tube, but a right button release that ends a camera move must not
    // build anything.
    if (!navigating(interface))
        onButtonClicked(QStringLiteral("tubes_create"));
}

void LcTubes::wheelMoved(int step, bool, bool, bool)
{
    if (!interface || !interface->isControlPressed() || navigating(interface))
        return;
    const int count = getIntProperty(QStringLiteral("tubes_numDivisions")) + step;
    // A step that would leave 3 to 64 is ignored, not clamped: at 62 a step of 5 asks for 67 and
    // the count stays 62.
    if (count >= 3 && count <= 64)
        setIntValue(QStringLiteral("tubes_numDivisions"), count);
}

void LcTubes::mouseMoved(int x, int y, bool, bool, bool)
{
    // Cleared on each move, so a hover mark lasts only as long as Ctrl is held over the scan with
    // no button down.
    hoverLoop = -1;
    if (navigating(interface) || !scene)
        return;
    if (buttonState == 1) {
        // A move with the left button down is what separates a drag, which cuts, from a plain
        // click, which picks.
        dragging = true;
        currentWindow[0] = x;
        // Window points are kept with y flipped into GL orientation, the form the laser and the
        // overlay line in draw both take.
        currentWindow[1] = scene->flipY(y);
    }
    if (scene->overReferenceMesh && buttonState == 0 && interface && interface->isControlPressed() &&
        liveMesh()) {
        // The nearest loop is judged by the end points of its edges, not by distance to the edge
        // itself. Squared distances suffice for comparing, and on a tie the loop met first stays.
        float best = std::numeric_limits<float>::infinity();
        const Point3 at = scene->hoverPoint;
        for (size_t l = 0; l < borderLoops.size(); ++l)
            for (int32_t e : borderLoops[l]) {
                if (e < 0 || e >= int(mesh->edges.size()))
                    continue;
                const LcMesh::Edge& edge = mesh->edges[size_t(e)];
                const float d = std::min(at.squaredDistanceTo(mesh->vertices[size_t(edge.vertex0)].position),
                                         at.squaredDistanceTo(mesh->vertices[size_t(edge.vertex1)].position));
                if (d < best) {
                    best = d;
                    hoverLoop = int(l);
                }
            }
    }
    // No frame here: the viewport asks for one after every pointer event,
    // and a repaint inside the event draws the whole scan before it returns.
}

void LcTubes::leftButtonPressed(int x, int y)
{
    dragging = false;
    if (!navigating(interface) && scene) {
        readOptions();
        pressWindow[0] = x;
        pressWindow[1] = scene->flipY(y);
        if (scene->overReferenceMesh && hoverLoop >= 0) {
            // The first pick is the start as long as no section is drawn and no start is set; any
            // other pick is the end. After drawing a section first, even the first click sets the
            // end loop, and further clicks replace the end, not the start.
            if (sketch->lines.empty() && startLoop == -1)
                startLoop = hoverLoop;
            else
                endLoop = hoverLoop;
            // Must follow the pick, since the mirror loops are derived from startLoop and endLoop.
            findMirrorLoops();
        }
    }
    buttonState = 1;
}

void LcTubes::leftButtonReleased(int x, int y)
{
    buttonState = 0;
    readOptions();
    if (!navigating(interface) && scene) {
        // A press without a move has already done its work as a loop pick, so no cut is made.
        if (!dragging)
            return;
        currentWindow[0] = x;
        currentWindow[1] = scene->flipY(y);
        // Two equal points define no cutting line, which can happen when the pointer moves away
        // and comes back to where it was pressed.
        if (currentWindow[0] == pressWindow[0] && currentWindow[1] == pressWindow[1]) {
            lcLog(interface, "Overlapping points!");
        } else {
            // The laser reads the view from the viewport's GL state and takes
            // window points in GL orientation.
            scene->makeViewportCurrent();
            LcSceneLaserScene laserScene(scene);
            LcLaser laser(&laserScene, interface);
            laser.fuse = true;
            laser.fuseThreshold = scene->viewToSceneLength(1000.0f, true);
            laser.cleanup = false;
            laser.resample = false;
            laser.silent = true;
            laser.timeSteps = false;
            if (laser.scanScene(Point3(float(pressWindow[0]), float(pressWindow[1]), 0.0f),
                                Point3(float(currentWindow[0]), float(currentWindow[1]), 0.0f), false))
                processLaserLines(laser);
        }
    }
    dragging = false;
}

// Reduces the cut to one closed line in the sketch. Precise mode copies the closed outline nearest
// the viewer; otherwise the convex hull of all cut samples is used, which bridges gaps and open
// pieces in the scan but flattens hollows.
void LcTubes::processLaserLines(LcLaser& laser)
{
    if (!laser.sketch)
        return;
    const int points = ringSize() + 1;
    if (precise) {
        LcSketchLine* best = nullptr;
        float bestDepth = std::numeric_limits<float>::infinity();
        for (LcSketchLine* line : laser.sketch->lines) {
            // A section of fewer than 2 samples is no ring.
            if (!line->closed || line->samples.size() < 2)
                continue;
            // Depth is taken at the line's first sample alone, and the smallest window z wins, so
            // a cut through two limbs keeps the one in front.
            Point3 window;
            scene->projectToScreen(window, line->samples.front().position, true, false);
            if (window.z < bestDepth) {
                bestDepth = window.z;
                best = line;
            }
        }
        if (best) {
            LcSketchLine* line = sketch->createLine(0, false, 0);
            line->copyFrom(*best);
            line->resampleToCount(points);
        }
    } else {
        std::vector<LcSketchSample> samples;
        Point3 centre(0, 0, 0);
        for (const LcSketchLine* line : laser.sketch->lines)
            for (const LcSketchSample& s : line->samples) {
                samples.push_back(s);
                centre = centre + s.position;
            }
        if (samples.empty())
            return;
        centre = centre * (1.0f / float(samples.size()));
        // V is the view direction, P the normal of the cutting plane and W is perpendicular to
        // both. Dropping the part along P leaves the flat coordinates (V, W) of the cut, in which
        // a 2D hull can be taken.
        const Point3 V = normalizedVector(scene->getViewDirection());
        const Point3 P = laser.planeNormal;
        const Point3 W = normalizedVector(V.cross(P));
        LcQuickHull hull;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Point3 d = projectOntoAxes(V, P, W, samples[i].position - centre);
            LcQuickHull::Point p;
            p.x = d.x;
            p.y = d.z;
            // The index leads from a hull point back to its sample, so the line is built from the
            // original 3D positions and normals and not from the flattened ones.
            p.index = uint32_t(i);
            hull.points.push_back(p);
        }
        hull.compute();
        // Orders the hull points by falling sample index, so the outline follows the order in
        // which the samples were gathered, backwards. Hull points 2, 9 and 5 become 9, 5, 2, and 9
        // is then added again to close the line.
        std::sort(hull.hull.begin(), hull.hull.end(),
                  [](const LcQuickHull::Point& a, const LcQuickHull::Point& b) { return a.index > b.index; });
        // Tested before createLine, so a failed hull leaves no empty line in the sketch.
        if (hull.hull.size() < 2)
            return;
        LcSketchLine* line = sketch->createLine(0, false, 0);
        for (const LcQuickHull::Point& p : hull.hull)
            line->addPoint(samples[p.index].position, samples[p.index].normal, true);
        line->addPoint(samples[hull.hull.front().index].position,
                       samples[hull.hull.front().index].normal, true);
        // Gives about 100 steps per ring division along the straight hull spans: a length of 40
        // with 8 divisions is cut every 0.05. The final resample then picks the ring samples from
        // this dense line.
        line->resampleBySpacing(line->length() / float(ringSize()) / 100.0f);
        line->closed = true;
        // The midpoint of the drag in window points; a stroke from (100, 200) to (300, 260) gives
        // (200, 230). Orienting sections by their own stroke comes before the final resample,
        // which fixes the sample indices used for pairing.
        const Point3 middle((float(pressWindow[0]) + float(currentWindow[0])) * 0.5f,
                            (float(pressWindow[1]) + float(currentWindow[1])) * 0.5f, 0.0f);
        sketch->orientLineToScreenPoint(middle, line);
        line->resampleToCount(points);
    }
    // Earlier sections are resampled as well, so that every line in the sketch has the count of
    // the current option.
    for (LcSketchLine* line : sketch->lines)
        line->resampleToCount(points);
}

// --- Geometry ----------------------------------------------------------------------

bool LcTubes::createGeometry()
{
    if (!mesh)
        return false;
    lcLog(interface, "Create tubes geometry...");
    // Marks left by earlier work could pass for ring marks in connectLoops, so they are cleared
    // before the rings set their own.
    mesh->clearVertexMarks();
    bool result = false;
    // Without a usable ring this returns false and the picked loops are bridged directly in the
    // else branch.
    if (buildTubeRings(sketch, 1)) {
        if (scene && scene->symmetry) {
            // A tube that already spans the symmetry plane is its own mirror:
            // building it again would lay a second tube over it.
            const float tol = scene->getSymmetryTolerance();
            bool spans = false;
            // A section spans the plane when it has samples beyond the tolerance on both sides.
            // With a tolerance of 0.1, distances 0.5 and -0.3 span it, while 0.5 and -0.05 do not.
            // One such section is enough to drop the mirrored tube.
            for (const LcSketchLine* line : sketch->lines) {
                bool above = false, below = false;
                for (const LcSketchSample& s : line->samples) {
                    const float d = scene->getSymmetryPlaneDistance(s.position);
                    above = above || d > tol;
                    below = below || d < -tol;
                }
                spans = spans || (above && below);
            }
            mirrorSketch->clear();
            if (spans) {
                lcLogStatement(interface) << "Warning:"
                                          << "Tube crosses the symmetry plane, no mirrored tube built";
            } else {
                for (const LcSketchLine* line : sketch->lines) {
                    LcSketchLine* copy = mirrorSketch->createLine(0, false, 0);
                    copy->copyFrom(*line);
                    for (LcSketchSample& s : copy->samples) {
                        Point3 p = s.position;
                        s.position = scene->mirrorPoint(p, false);
                        s.normal = scene->mirrorVector(s.normal);
                    }
                    // The copied resampled samples still lie on the original side; resampling
                    // after the mirroring rebuilds them from the moved samples.
                    copy->resampleToCount(ringSize() + 1);
                }
                // The direction -1 gives the mirrored rings negative marks, so the joins that
                // follow can tell the two tubes apart.
                buildTubeRings(mirrorSketch, -1);
            }
            connectLoops(false, startLoop, endLoop, 1);
            if (!spans)
                connectLoops(false, mirrorStartLoop, mirrorEndLoop, -1);
        } else {
            connectLoops(false, startLoop, endLoop, 1);
        }
        result = true;
    } else {
        result = connectLoops(true, startLoop, endLoop, 1);
        // The call stands left of the || on purpose: with result first, a successful first bridge
        // would skip the mirrored one.
        if (scene && scene->symmetry)
            result = connectLoops(true, mirrorStartLoop, mirrorEndLoop, -1) || result;
    }
    mesh->updateGeometry();
    lcLog(interface, "Done");
    return result;
}

// Appends one ring per usable line and rungs between neighbouring rings, in sketch order. The sign
// d (1 or -1) goes into the marks that connectLoops looks for. Returns false, with the mesh
// untouched, when no line gives a whole ring.
bool LcTubes::buildTubeRings(LcSketch* lines, int d)
{
    const int n = ringSize();
    std::vector<LcSketchLine*> rings;
    for (LcSketchLine* line : lines->lines) {
        line->resampleToCount(n + 1);
        // A line whose resample is not a whole ring is passed over.
        if (int(line->resampledSamples.size()) == n + 1)
            rings.push_back(line);
    }
    if (rings.empty())
        return false;
    bool added = false;
    int previousBase = -1;
    for (size_t b = 0; b < rings.size(); ++b) {
        // The first ring is marked d, the last 2d, a lone ring 3d because it serves both ends, and
        // rings between keep 0 and are never tied to a loop. Three rings with d = 1 get 1, 0, 2.
        // Positions count usable rings, so a passed-over line cannot take an end mark.
        int mark = 0;
        if (rings.size() == 1)
            mark = 3 * d;
        else if (b == 0)
            mark = d;
        else if (b + 1 == rings.size())
            mark = 2 * d;
        // The ring's vertices in one append (one window projection pass) and
        // its edges in one (one change notification), in the order adding
        // them one at a time gives.
        const int base = int(mesh->vertices.size());
        std::vector<std::pair<Point3, Point3>> records;
        records.reserve(size_t(n));
        for (int j = 0; j < n; ++j) {
            const LcSketchSample& s = rings[b]->resampledSamples[size_t(j)];
            records.emplace_back(s.position, s.normal);
        }
        mesh->appendVertices(records);
        // The ring's closest points on the scan are found side by side.
        mesh->conformVerticesToReference(base, n);
        std::vector<std::pair<int32_t, int32_t>> edges;
        // Room for n ring edges and n rungs.
        edges.reserve(2 * size_t(n));
        for (int j = 0; j < n; ++j) {
            const int v = base + j;
            mesh->vertices[size_t(v)].mark = mark;
            added = true;
            if (j > 0)
                edges.emplace_back(v, v - 1);
        }
        // Closes the ring, then ties sample j to sample j of the previous ring. With n = 4,
        // previousBase 100 and base 104, the ring is 105-104, 106-105, 107-106, 107-104 and the
        // rungs are 107-103, 106-102, 105-101, 104-100.
        edges.emplace_back(base + n - 1, base);
        if (previousBase >= 0)
            for (int j = 0; j < n; ++j)
                edges.emplace_back(base + n - 1 - j, previousBase + n - 1 - j);
        mesh->appendEdges(edges);
        previousBase = base;
    }
    return added;
}

// Neighbouring edges share a vertex, so repeats are filtered out; the order is that of first
// appearance. A loop number out of range, such as -1 for none, gives an empty list.
std::vector<int> LcTubes::collectLoopVertices(int loop) const
{
    std::vector<int> out;
    if (!mesh || loop < 0 || loop >= int(borderLoops.size()))
        return out;
    for (int32_t e : borderLoops[size_t(loop)]) {
        if (e < 0 || e >= int(mesh->edges.size()))
            continue;
        for (int v : {mesh->edges[size_t(e)].vertex0, mesh->edges[size_t(e)].vertex1})
            if (std::find(out.begin(), out.end(), v) == out.end())
                out.push_back(v);
    }
    return out;
}

// Returns -1 for an empty list; on equal distances the earlier vertex stays.
int LcTubes::nearestLoopVertex(const std::vector<int>& vertices, const Point3& point) const
{
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int v : vertices) {
        const float d = point.squaredDistanceTo(mesh->vertices[size_t(v)].position);
        if (d < bestDistance) {
            bestDistance = d;
            best = v;
        }
    }
    return best;
}

// With bridgeOnly the loops s and e are tied to each other; otherwise the marked rings of
// direction d are tied to them. Either way nearest vertices are joined in two passes, one from
// each side, so that vertices on the side with more of them are not left out. Returns whether an
// edge was added.
bool LcTubes::connectLoops(bool bridgeOnly, int s, int e, int d)
{
    if (!mesh)
        return false;
    bool added = false;
    if (bridgeOnly) {
        if (s < 0 || e < 0 || s >= int(borderLoops.size()) || e >= int(borderLoops.size()))
            return false;
        const std::vector<int> S = collectLoopVertices(s);
        const std::vector<int> E = collectLoopVertices(e);
        // Clearing is right only in this branch, where marks merely note which vertices of E were
        // reached. In the ring branch below it would erase the ring roles.
        mesh->clearVertexMarks();
        for (int v : S) {
            const int w = nearestLoopVertex(E, mesh->vertices[size_t(v)].position);
            if (w < 0)
                continue;
            // addEdge comes first in the ||, so it runs even when added is already true.
            added = mesh->addEdge(v, w, true, true) >= 0 || added;
            mesh->vertices[size_t(w)].mark = 1;
        }
        // The second pass serves vertices of E that no vertex of S chose. If 3 vertices of S reach
        // 3 different ones of 5 in E, the other 2 each get an edge here, 5 in all.
        for (int w : E) {
            if (mesh->vertices[size_t(w)].mark != 0)
                continue;
            const int v = nearestLoopVertex(S, mesh->vertices[size_t(w)].position);
            if (v >= 0)
                added = mesh->addEdge(w, v, true, true) >= 0 || added;
        }
        return added;
    }
    auto join = [&](int loop, int ringMark) {
        if (loop < 0 || loop >= int(borderLoops.size()))
            return;
        const std::vector<int> L = collectLoopVertices(loop);
        auto onRing = [&](int v) {
            const int m = mesh->vertices[size_t(v)].mark;
            // A lone ring, marked 3d, answers to both the start and the end join.
            return m == ringMark || m == 3 * d;
        };
        const int count = int(mesh->vertices.size());
        for (int v = 0; v < count; ++v) {
            if (!onRing(v))
                continue;
            const int w = nearestLoopVertex(L, mesh->vertices[size_t(v)].position);
            if (w < 0)
                continue;
            added = mesh->addEdge(v, w, true, true) >= 0 || added;
            // 10 notes a loop vertex as reached; it must stay clear of the ring marks, which run
            // from -3 to 3.
            mesh->vertices[size_t(w)].mark = 10;
        }
        for (int w : L) {
            if (mesh->vertices[size_t(w)].mark == 10)
                continue;
            int best = -1;
            float bestDistance = std::numeric_limits<float>::infinity();
            for (int v = 0; v < count; ++v) {
                if (!onRing(v))
                    continue;
                const float dd = mesh->vertices[size_t(w)].position.squaredDistanceTo(
                    mesh->vertices[size_t(v)].position);
                if (dd < bestDistance) {
                    bestDistance = dd;
                    best = v;
                }
            }
            if (best >= 0)
                added = mesh->addEdge(w, best, true, true) >= 0 || added;
        }
    };
    join(s, d);
    join(e, 2 * d);
    return added;
}

// Both results are recomputed from scratch, so a replaced pick leaves no stale mirror; -1 means
// none, and connectLoops passes over it.
void LcTubes::findMirrorLoops()
{
    mirrorStartLoop = mirrorEndLoop = -1;
    if (!scene || !scene->symmetry)
        return;
    if (startLoop >= 0)
        mirrorStartLoop = findMirrorBorderLoop(startLoop, collectLoopVertices(startLoop));
    if (endLoop >= 0)
        mirrorEndLoop = findMirrorBorderLoop(endLoop, collectLoopVertices(endLoop));
}

// Looks for the other loop that best matches the mirror image of the given vertices. Every
// mirrored vertex needs a partner within the tolerance, and among loops that pass, the smallest
// sum of squared distances wins. The loop itself is excluded, so one that mirrors onto itself
// finds no partner that way.
int LcTubes::findMirrorBorderLoop(int loop, const std::vector<int>& vertices)
{
    const float tol = scene->getSymmetryTolerance();
    int best = -1;
    float bestCost = std::numeric_limits<float>::infinity();
    for (int k = 0; k < int(borderLoops.size()); ++k) {
        if (k == loop)
            continue;
        const std::vector<int> candidates = collectLoopVertices(k);
        float sum = 0.0f;
        bool finite = true;
        for (int v : vertices) {
            Point3 p = mesh->vertices[size_t(v)].position;
            const Point3 mirrored = scene->mirrorPoint(p, false);
            const int w = nearestLoopVertex(candidates, mirrored);
            const float d = w < 0 ? std::numeric_limits<float>::infinity()
                                  : mirrored.squaredDistanceTo(mesh->vertices[size_t(w)].position);
            // Squared values are compared: with a tolerance of 0.1 the limit is 0.01, so a vertex
            // 0.2 away (0.04) rules the loop out.
            if (w < 0 || d > tol * tol) {
                finite = false;
                break;
            }
            sum += d;
        }
        if (finite && sum < bestCost) {
            bestCost = sum;
            best = k;
        }
    }
    return best;
}

// --- Drawing ----------------------------------------------------------------------

void LcTubes::draw(int pass)
{
    // Pass 5 draws the sections and loops in the scene, pass 6 the stroke in window points. All
    // early returns come before glPushAttrib, so the attribute stack stays balanced.
    if ((pass != 5 && pass != 6) || !liveMesh() || mesh->hasBusyFeature())
        return;
    if (!prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    if (pass == 6) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glLineWidth(preferences ? preferences->getFloat("highlightLineWidth") : 3.0f);
        glDepthFunc(GL_ALWAYS);
        glColor3f(1.0f, 0.2f, 0.2f);
        glDisable(GL_LIGHTING);
        scene->releaseShaderProgram();
        if (buttonState == 1 && dragging) {
            glBegin(GL_LINES);
            glVertex2f(float(pressWindow[0]), float(pressWindow[1]));
            glVertex2f(float(currentWindow[0]), float(currentWindow[1]));
            glEnd();
        }
    } else {
        scene->releaseShaderProgram();
        if (!xRay)
            scene->bindShaderProgram(QStringLiteral("alpha"));
        glDisable(GL_LIGHTING);
        glLineWidth(guidesLineWidth);
        glPointSize(2.0f * guidesPointSize);
        glDepthFunc(GL_ALWAYS);
        setGlColor4(guideLinesColor);
        const Point3 lineColor(float(guideLinesColor.redF()), float(guideLinesColor.greenF()),
                               float(guideLinesColor.blueF()));
        if (!sketch->lines.empty()) {
            LcSketchLine* last = sketch->lines.back();
            sketch->drawLinesGradient(true, Point3(1.0f, 150.0f / 255.0f, 90.0f / 255.0f), lineColor,
                                      last, false);
            sketch->drawLinesGradient(true, Point3(1.0f, 50.0f / 255.0f, 50.0f / 255.0f), lineColor,
                                      last, true);
            if (scene->symmetry) {
                setGlColor4(guideLinesColor);
                for (const LcSketchLine* line : mirrorSketch->lines)
                    line->draw(true);
            }
            setGlColor4(guidePointsColor);
            for (const LcSketchLine* line : sketch->lines)
                line->drawResampledPoints();
            // The first sample of each section is drawn larger and in red. Rings are joined index
            // by index from there, so these points show how far neighbouring sections are twisted.
            glColor3f(1.0f, 0.2f, 0.2f);
            glPointSize(3.0f * guidesPointSize);
            glBegin(GL_POINTS);
            for (const LcSketchLine* line : sketch->lines)
                if (!line->samples.empty()) {
                    glNormalPoint(line->samples.front().normal);
                    glVertexPoint(line->samples.front().position);
                }
            glEnd();
        }
        glLineWidth(mesh->borderEdgeWidth + 1.0f);
        drawBorderLoops();
        scene->releaseShaderProgram();
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}

void LcTubes::drawBorderLoops()
{
    glBegin(GL_LINES);
    for (size_t l = 0; l < borderLoops.size(); ++l) {
        // The hover colour is tested first and so wins over the colour of an already picked loop.
        if (int(l) == hoverLoop)
            glColor3f(1.0f, 0.2f, 0.2f);
        else if (int(l) == startLoop || int(l) == endLoop)
            glColor3f(1.0f, 0.6f, 0.35f);
        else
            glColor3f(0.2f, 1.0f, 1.0f);
        for (int32_t e : borderLoops[l]) {
            if (e < 0 || e >= int(mesh->edges.size()))
                continue;
            for (int v : {mesh->edges[size_t(e)].vertex0, mesh->edges[size_t(e)].vertex1}) {
                if (v < 0 || v >= int(mesh->vertices.size()))
                    continue;
                glNormalPoint(mesh->vertices[size_t(v)].normal);
                glVertexPoint(mesh->vertices[size_t(v)].position);
            }
        }
    }
    glEnd();
}
