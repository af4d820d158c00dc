// The pointer gestures of the Draw tool: strokes with snapping, continuing
// and closing lines, brush smoothing, section drags, weld, intersect,
// end-point deletion and line selection.
#include "tools/draw/LcDraw.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "framework/LcDeferredFrame.h"
#include "tools/common/LcStrokeLines.h"

#include <algorithm>

namespace {

// A missing interface counts as not navigating, so the tool still works without one.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

bool shiftHeld(const LcInterfaceServices* interface)
{
    return interface && interface->isShiftPressed();
}

}  // namespace

// Recomputes all snapping state for the cursor and then acts by mode. The button handlers do no
// searching of their own: a press or release uses the near, vertex, target and crossing results
// that the last move left behind.
void LcDraw::mouseMoved(int x, int y, bool, bool, bool)
{
    const LcDeferredFrame oneFrameAfter(interface);
    // These are cleared before the early return, so a move during navigation or a build leaves no
    // old snap for the next press to use.
    vertexSnap = false;
    nearFound = false;
    brushFound = false;
    brushShown = false;
    if (navigating(interface) || !scene || building)
        return;
    brush->setRadius(brushRadius, brushRadius);
    brush->setPosition(x, y);
    // The brush must be placed and updated before falloffAt is asked for weights further down.
    brush->update();
    LcSketchLine* active = sketch->activeLine;
    brushShown = shiftHeld(interface) && active;
    cursorWindow[0] = float(x);
    // The y value is flipped here just as in the section press and release, so the rubber line and
    // the section ends share one coordinate system.
    cursorWindow[1] = float(scene->flipY(y));
    targetLine = -1;
    const bool over = scene->overReferenceMesh;

    if (mode == ModeDraw) {
        if (!over)
            return;
        if (shiftHeld(interface))
            brushFound = sketch->findClosestLinePointInList(scene->hoverPoint, brushLine, brushPoint,
                                                            pointSpacing, false, true,
                                                            selectedLines, 1.0f);
        // brushStroke was fixed at the press, so letting go of shift in the middle of a stroke
        // does not turn smoothing into drawing.
        if (drawing && brushStroke) {
            brushFound = sketch->findClosestLinePointInList(scene->hoverPoint, brushLine, brushPoint,
                                                            pointSpacing, false, true,
                                                            selectedLines, 1.0f);
            if (active) {
                // brushSmooth gets one weight per sample, in sample order. A falloff of 0.5 with a
                // brushSmoothing of 0.4 gives that sample a weight of 0.2.
                std::vector<float> weights;
                weights.reserve(active->samples.size());
                for (const LcSketchSample& s : active->samples)
                    weights.push_back(brush->falloffAt(s.position) * brushSmoothing);
                active->brushSmooth(weights);
                // Smoothing moves the samples, so their normals are refreshed first and the
                // resampled points are rebuilt from the result.
                refreshNormals(active);
                resampleLines();
            }
        } else if (drawing) {
            strokeMove();
        } else {
            hoverMove();
        }
    } else if (mode == ModeWeld) {
        if (over && active) {
            nearFound = sketch->findClosestLinePointInList(scene->hoverPoint, nearLine, nearPoint,
                                                           pointSpacing * 0.5f, true, false,
                                                           selectedLines, 1.0f);
            cursorPoint = scene->hoverPoint;
            cursorNormal = scene->hoverNormal;
            LcSketchLine* found = nearFound ? lineAt(nearLine) : nullptr;
            if (found && !active->samples.empty()) {
                // A weld starts from an end of the active line: with a pointSpacing of 2 the
                // cursor must be less than 1 away from its first or last sample. The last end also
                // requires more than three samples in both lines. The active line itself is not
                // excluded here; releaseWeld turns it down.
                const float half = pointSpacing * 0.5f;
                if (cursorPoint.distanceTo(active->samples.front().position) < half)
                    targetLine = nearLine;
                else if (cursorPoint.distanceTo(active->samples.back().position) < half &&
                         active->samples.size() > 3 && found->samples.size() > 3)
                    targetLine = nearLine;
            }
        }
    } else if (mode == ModeIntersect) {
        // The old crossing is dropped on each move, since releaseIntersect acts on whatever
        // crossing is set at that moment.
        crossing = false;
        crossingA0 = crossingA1 = crossingB0 = crossingB1 = 0;
        if (over && active) {
            nearFound = sketch->findClosestLinePointInList(scene->hoverPoint, nearLine, nearPoint,
                                                           pointSpacing, false, false,
                                                           selectedLines, 1.0f);
            cursorPoint = scene->hoverPoint;
            cursorNormal = scene->hoverNormal;
            LcSketchLine* found = nearFound ? lineAt(nearLine) : nullptr;
            // Two different lines with at least four samples each are needed. The target is set
            // even if crossingNear then finds nothing, so the line can be highlighted while a
            // release still does nothing.
            if (found && found != active && found->samples.size() > 3 &&
                active->samples.size() > 3) {
                targetLine = nearLine;
                crossing = active->crossingNear(*found, cursorPoint, crossingA0, crossingA1,
                                                crossingNearA, crossingB0, crossingB1,
                                                crossingNearB, crossingPoint);
            }
        }
    }
}

// Extends the active line during a stroke. A sample is added only once the cursor is more than
// pointSpacing from lastPoint, and what it snaps to decides whether a free point, a join or
// nothing is added.
void LcDraw::strokeMove()
{
    LcSketchLine* active = sketch->activeLine;
    const float radius = pointSpacing * 0.5f;
    nearFound = sketch->findClosestLinePointInList(scene->hoverPoint, nearLine, nearPoint, radius,
                                                   false, false, selectedLines, 1.0f);
    // The drawn line finds its own first point once it is long enough to
    // come back to it (a length, so this holds at every scale).
    if (active && reachesOwnFirstPoint(*active, scene->hoverPoint, radius)) {
        // The line's own first sample overrides whatever the search above found, so closing wins
        // over a nearby sample of another line.
        nearFound = true;
        nearLine = indexOfActiveLine();
        nearPoint = 0;
    }
    const LcBorderVertexSnap snap = findBorderVertexSnap(scene, scene->hoverPoint, pointSpacing);
    vertexSnap = snap.found;
    snapMesh = snap.objectId;
    snapVertex = snap.vertex;
    snapPosition = snap.position;
    cursorPoint = scene->hoverPoint;
    cursorNormal = scene->hoverNormal;
    if (!active)
        return;
    // drawScenePass also reads this distance, for the opacity of the pending segment.
    distanceSinceLast = cursorPoint.distanceTo(lastPoint);
    // With a spacing of 2, a cursor 1.5 away adds nothing and one 2.1 away does. This keeps slow
    // movement from piling up samples.
    if (distanceSinceLast <= pointSpacing) {
        resampleLines();
        return;
    }
    LcSketchLine* near = nearFound ? lineAt(nearLine) : nullptr;
    if (near == active && nearPoint >= 0 && nearPoint < int(active->samples.size())) {
        // The flag lets one visit to the line's own samples add one join. It is cleared when a
        // free point is added, so the line can join itself again later.
        if (!joined) {
            // A copy is taken because addPoint grows the samples, which could leave a reference
            // into them dangling.
            const LcSketchSample s = active->samples[size_t(nearPoint)];
            active->addPoint(s.position, s.normal, true);
            // The pair records the existing sample and the new one: joining sample 3 of a line
            // with 10 samples stores 3 and 10. releaseStroke later averages the two, so the
            // indices must stay valid until then.
            joinedPairs.push_back({nearPoint, nearLine, int32_t(active->samples.size()) - 1,
                                   indexOfActiveLine()});
            lastPoint = s.position;
            if (nearPoint == 0) {
                active->closed = true;
                lcLog(interface, "Highlight first point, closed the line");
            }
        }
        joined = true;
    } else if (near) {
        // Near a point of another line nothing is added.
    } else {
        // A border vertex takes the place of the cursor position, but lastPoint keeps the cursor,
        // so the spacing measures how far the pointer travelled and not the jump to the vertex.
        active->addPoint(vertexSnap ? snapPosition : cursorPoint, cursorNormal, true);
        lastPoint = cursorPoint;
        joined = false;
    }
    resampleLines();
}

// Prepares the next click while no stroke is running: it looks for a sample to start from, a
// border vertex and a line to select. With the middle button held it also deletes end samples of
// the active line.
void LcDraw::hoverMove()
{
    LcSketchLine* active = sketch->activeLine;
    const Point3 at = scene->hoverPoint;
    const float radius = 4.0f * pointSpacing;
    if (!nearFound) {
        int line = -1, sample = -1;
        if (findLineSnap(scene, *sketch, at, radius, true, line, sample)) {
            nearFound = true;
            nearLine = line;
            nearPoint = sample;
        }
    }
    const LcBorderVertexSnap snap = findBorderVertexSnap(scene, at, pointSpacing);
    vertexSnap = snap.found;
    snapMesh = snap.objectId;
    snapVertex = snap.vertex;
    snapPosition = snap.position;
    hoveredFound = false;
    if (!nearFound)
        hoveredFound = sketch->findClosestLinePoint(at, hoveredLine, hoveredPoint, radius, false, 1.0f);
    // More than two samples are required, so deletion can never shrink the line below two. Each
    // move removes at most one sample.
    if (middleHeld && nearFound && active && nearLine == indexOfActiveLine() &&
        active->samples.size() > 2 && nearPoint >= 0 && nearPoint < int(active->samples.size()) &&
        at.distanceTo(active->samples[size_t(nearPoint)].position) < 8.0f * pointSpacing) {
        const int last = int(active->samples.size()) - 1;
        // Only ends are removed. In a line of five samples index 0 removes the first, index 4 the
        // last, and 1 to 3 leave the line as it is.
        if (nearPoint == 0 || nearPoint == last) {
            active->removeEndPoint(nearPoint == last);
            ++deletedPoints;
        }
        // A removal can shift the samples, so the indices found before it are dropped instead of
        // being drawn or used by a press.
        nearFound = false;
        active->activePointIndex = -1;
        sketch->pickedPointIndex = -1;
    }
    resampleLines();
}

void LcDraw::leftButtonPressed(int x, int y)
{
    const LcDeferredFrame oneFrameAfter(interface);
    // Reset ahead of the early return, so an ignored press cannot leave an older section drag
    // active for the release.
    sectionState = 0;
    pressStartedGesture = false;
    if (navigating(interface) || !scene || building)
        return;
    // Shift is read once here and holds for the whole gesture: smoothing instead of drawing on the
    // mesh, and no mirrored lines for a section.
    brushStroke = shiftHeld(interface);
    if ((interface && interface->isControlPressed()) || weldLock) {
        setMode(ModeWeld);
        setModeButtons(true, false);
    }
    frozenPoints.clear();
    // Weld and intersect change nothing on the press; their work is done on release.
    if (mode != ModeDraw)
        return;
    // Every press takes its own backup first, so no later step of this
    // gesture can push an older state as its "before".
    sketch->backupState();
    if (scene->overReferenceMesh) {
        cursorPoint = scene->hoverPoint;
        cursorNormal = scene->hoverNormal;
        drawing = true;
        joined = false;
        pressStartedGesture = true;
        // A brush stroke adds no sample and keeps the selection; mouseMoved does the smoothing.
        if (brushStroke)
            return;
        selectedLines.clear();
        joinedPairs.clear();
        LcSketchLine* active = sketch->activeLine;
        LcSketchLine* near = nearFound ? lineAt(nearLine) : nullptr;
        // A press on a free end of the active line continues it. Any other press on the mesh
        // starts a new line.
        if (near && near == active && !active->closed && !active->samples.empty() &&
            (nearPoint == 0 || nearPoint == int(active->samples.size()) - 1)) {
            // New samples are appended at the back, so a line continued from its first sample is
            // turned round first.
            if (nearPoint == 0)
                active->reverse();
            const int last = int(active->samples.size()) - 1;
            active->activePointIndex = last;
            nearPoint = last;
            // The samples that were there before the press are listed for smoothPoints on release.
            // With five samples these are 0 to 3; the end where the stroke goes on is left out.
            for (int i = 0; i < last; ++i)
                frozenPoints.push_back(i);
        } else {
            active = sketch->createLine(0, true, 0);
            setLineType(active, newLineType);
            // The new line must not snap to itself, and a stale sample index must not be used, so
            // either case starts at the cursor.
            if (near && (near == active || nearPoint < 0 || nearPoint >= int(near->samples.size())))
                near = nullptr;
        }
        // The start is chosen by rank: a border vertex wins over a near sample, and that over the
        // cursor. lastPoint is taken before the vertex is applied.
        Point3 first = cursorPoint;
        if (near && nearPoint >= 0 && nearPoint < int(near->samples.size()))
            first = near->samples[size_t(nearPoint)].position;
        lastPoint = first;
        if (vertexSnap)
            first = snapPosition;
        active->addPoint(first, cursorNormal, true);
        selectedLines.push_back(active);
        resampleLines();
    } else {
        sectionState = 1;
        // Start and cursor begin at the same place, so the rubber line has no length until the
        // pointer moves.
        sectionStart[0] = cursorWindow[0] = float(x);
        sectionStart[1] = cursorWindow[1] = float(scene->flipY(y));
        pressStartedGesture = true;
    }
}

void LcDraw::releaseSection(int x, int y)
{
    sectionState = 2;
    sectionEnd[0] = float(x);
    sectionEnd[1] = float(scene->flipY(y));
    // Both ends come from whole pixels, so exact comparison works: a click without movement
    // deselects the line.
    if (sectionEnd[0] == sectionStart[0] && sectionEnd[1] == sectionStart[1]) {
        deselectActiveLine();
    } else {
        sketch->backupState();
        const bool mirror = !brushStroke;
        const int added = addSectionLines(scene, interface, *sketch, sectionStart, sectionEnd,
                                          pointSpacing, true, [this, mirror](LcSketchLine* line) {
                                              if (mirror)
                                                  addMirroredLine(line);
                                          });
        // A section that yields no line leaves no undo step and is treated like an empty click.
        if (added > 0) {
            resampleLines();
            pushStep("Draw Line Section");
        } else {
            deselectActiveLine();
        }
    }
    sectionState = 0;
    drawing = false;
}

// Ends a stroke or a brush stroke in a fixed order: last sample, smoothing, averaging of joins,
// mirroring, resampling, undo step. It uses the active line unchecked, so the caller must make
// sure there is one.
void LcDraw::releaseStroke()
{
    LcSketchLine* active = sketch->activeLine;
    if (scene->overReferenceMesh) {
        cursorPoint = scene->hoverPoint;
        cursorNormal = scene->hoverNormal;
        // If the last move already joined the line to itself, one more sample would overshoot the
        // join.
        if (!brushStroke && !joined) {
            LcSketchLine* near = nearFound ? lineAt(nearLine) : nullptr;
            if (near == active && nearPoint == 0) {
                // Only the line's own first sample closes it.
                if (closeLineOntoFirst(*active))
                    lcLog(interface, "Highlight first point, closed the line");
            } else if (near && near != active && nearPoint >= 0 &&
                       nearPoint < int(near->samples.size())) {
                active->addPoint(vertexSnap ? snapPosition : near->samples[size_t(nearPoint)].position,
                                 cursorNormal, true);
            } else if (!near) {
                const Point3 at = vertexSnap ? snapPosition : cursorPoint;
                active->addPoint(at, cursorNormal, true);
            }
            // A snap onto another sample of the line itself (its last one,
            // after a motionless click on an end) appends nothing.
        }
        lastPoint = cursorPoint;
    }
    if (smoothing > 0.0f) {
        if (!brushStroke) {
            for (LcSketchLine* line : selectedLines) {
                line->smoothPoints(smoothing, frozenPoints);
                refreshNormals(line);
            }
        }
        // This has to follow the smoothing, which can pull the two samples of a join apart.
        averageJoinedSamples(*sketch, joinedPairs);
    }
    if (!brushStroke)
        addMirroredLine();
    resampleLines();
    pushStep("Edit Draw Line");
}

void LcDraw::leftButtonReleased(int x, int y)
{
    const LcDeferredFrame oneFrameAfter(interface);
    if (navigating(interface) || !scene || building) {
        pressStartedGesture = false;
        return;
    }
    const bool started = pressStartedGesture;
    pressStartedGesture = false;
    if (mode == ModeWeld) {
        releaseWeld();
    } else if (mode == ModeIntersect) {
        releaseIntersect();
    } else {
        // A section counts only if it also ends off the reference mesh. Released over the mesh, it
        // is dropped without an undo step.
        if (started && sectionState == 1 && !scene->overReferenceMesh) {
            releaseSection(x, y);
            return;
        }
        // Only a stroke that this gesture's press began edits the line.
        if (started && drawing && sectionState == 0 && !sketch->lines.empty() && sketch->activeLine)
            releaseStroke();
        sectionState = 0;
        drawing = false;
    }
    // Weld and intersect last for one gesture, after which the tool and its buttons return to
    // drawing.
    setMode(ModeDraw);
    setModeButtons(false, false);
    weldLock = false;
}

void LcDraw::releaseWeld()
{
    LcSketchLine* active = sketch->activeLine;
    LcSketchLine* target = lineAt(targetLine);
    // nearPoint is an index into nearLine, so it can be passed on for the target only while both
    // name the same line.
    if (active && target && target != active && nearFound && nearLine == targetLine) {
        sketch->backupState();
        // hoveredLine is an index from before the weld, so the highlight is dropped before the
        // lines change.
        hoveredFound = false;
        if (weldLines(*sketch, *active, *target, nearPoint)) {
            resampleLines();
            pushStep("Weld Draw Lines");
        }
    }
    targetLine = -1;
    nearPoint = -1;
}

void LcDraw::releaseIntersect()
{
    LcSketchLine* active = sketch->activeLine;
    LcSketchLine* target = lineAt(targetLine);
    if (crossing && active && target && active != target) {
        sketch->backupState();
        // Both places are checked before either line changes.
        if (insertCrossing(*active, std::min(crossingA0, crossingA1), *target,
                           std::min(crossingB0, crossingB1), crossingPoint)) {
            resampleLines();
            pushStep("Intersect Draw Lines");
        }
    }
    targetLine = -1;
    nearPoint = -1;
    crossing = false;
}

void LcDraw::middleButtonPressed(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    if (navigating(interface) || building)
        return;
    // During a stroke the middle button deletes nothing. Otherwise the backup is taken before
    // hoverMove removes the first sample.
    if (!drawing) {
        middleHeld = true;
        sketch->backupState();
    }
    deletedPoints = 0;
}

void LcDraw::middleButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    // Cleared unconditionally, so deletion stops even if the button is let go during navigation or
    // a build.
    middleHeld = false;
    // All samples removed while the button was held form a single undo step.
    if (deletedPoints > 0 && !building)
        pushStep("Delete Draw Points");
    deletedPoints = 0;
}

void LcDraw::rightButtonPressed(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    if (navigating(interface) || !scene || building)
        return;
    if (mode != ModeDraw)
        return;
    LcSketchLine* hovered = hoveredFound ? lineAt(hoveredLine) : nullptr;
    if (scene->overReferenceMesh && !drawing && hovered) {
        sketch->pickedPointIndex = hoveredPoint;
        // Picking the same sample of the active line again changes nothing, so it adds no undo
        // step.
        if (hovered != sketch->activeLine || hovered->activePointIndex != hoveredPoint) {
            sketch->backupState();
            sketch->setActiveLine(hoveredPoint, hovered);
            selectedLines.assign(1, hovered);
            setButtonCheckedSilent(QStringLiteral("draw_creaseSelected"), hovered->type != 0);
            lcLog(interface, "Select draw line", indexOfActiveLine());
            pushStep("Select Draw Line");
        }
    } else {
        // A right press off the mesh, away from any line or during a stroke deselects. The
        // stroke's release then finds no active line and edits nothing.
        deselectActiveLine();
    }
}
