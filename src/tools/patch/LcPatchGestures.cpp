// The pointer gestures of the Patch tool: free-hand and straight strokes
// with snapping, continuing lines, weld, intersect, end-point erasing, brush
// smoothing and the selection of lines and polygons.
#include "tools/patch/LcPatch.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "framework/LcDeferredFrame.h"

#include <algorithm>
#include <cmath>

namespace {

// A null interface counts as not navigating, so the handlers still run when no interface is set.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// A null interface reads as the key being up, as it does in ctrlHeld.
bool shiftHeld(const LcInterfaceServices* interface)
{
    return interface && interface->isShiftPressed();
}

bool ctrlHeld(const LcInterfaceServices* interface)
{
    return interface && interface->isControlPressed();
}

}  // namespace

// --- Pointer tracking ---------------------------------------------------------------

void LcPatch::mouseMoved(int x, int y, bool, bool, bool)
{
    // A local object, so its destructor runs on every return path below, after the handler has
    // done its work.
    const LcDeferredFrame oneFrameAfter(interface);
    // The result flags are cleared before the navigation test, so a move during navigation leaves
    // no earlier hit for the next press or release to act on.
    borderVertexFound = false;
    highlightFound = false;
    shiftTargetFound = false;
    brushShown = false;
    if (navigating(interface) || !scene)
        return;
    targetLine = -1;
    clearHover();
    highlightLine = highlightPoint = -1;
    // The brush takes the current radius and pointer position on every move, because the
    // shift-drag branch further down reads its falloff in the same call.
    brush->setRadius(brushRadius, brushRadius);
    brush->setPosition(x, y);
    brush->update();
    LcSketchLine* activeLine = sketch->activeLine;
    brushShown = shiftHeld(interface) && activeLine;
    const bool over = scene->overReferenceMesh;

    if (editMode == 1) {
        if (over && activeLine && !activeLine->divisions.isGeometry) {
            // Welding searches within half a spacing, tighter than the full spacing used for
            // intersecting.
            const float r = spacing * 0.5f;
            cursorPoint = scene->hoverPoint;
            cursorNormal = scene->hoverNormal;
            highlightFound = sketch->findClosestLinePointById(cursorPoint, highlightLine, highlightPoint, r, true,
                                                              false, liveSelectedLine() ? liveSelectedLine()->id : 0, 1.0f);
            LcSketchLine* hit = highlightFound ? lineAt(highlightLine) : nullptr;
            // A hit on a geometry line is discarded together with its indices, so a move never
            // makes such a line the weld target.
            if (hit && hit->divisions.isGeometry) {
                highlightFound = false;
                highlightLine = highlightPoint = -1;
                targetLine = -1;
            } else if (hit && !activeLine->samples.empty()) {
                // The target is set only while the cursor also lies near an end of the active
                // line. With a spacing of 2, r and r2 are both 1, so the end must be less than 1
                // away. The front end is tested first and accepts lines of any length; the back
                // end requires at least four samples on both lines.
                const float r2 = r * r;
                if (activeLine->samples.front().position.squaredDistanceTo(cursorPoint) < r2)
                    targetLine = highlightLine;
                else if (activeLine->samples.back().position.squaredDistanceTo(cursorPoint) < r2 &&
                         activeLine->samples.size() >= 4 && hit->samples.size() >= 4)
                    targetLine = highlightLine;
            }
        }
    } else if (editMode == 2) {
        // The segment indices fall back to 0, which is itself a valid index, so crossingFound is
        // what tells releaseIntersect whether they mean anything.
        crossingFound = false;
        activeSegment[0] = activeSegment[1] = targetSegment[0] = targetSegment[1] = 0;
        highlightFound = false;
        if (over && activeLine && !activeLine->divisions.isGeometry) {
            cursorPoint = scene->hoverPoint;
            cursorNormal = scene->hoverNormal;
            highlightFound = sketch->findClosestLinePointById(cursorPoint, highlightLine, highlightPoint, spacing,
                                                              false, false, liveSelectedLine() ? liveSelectedLine()->id : 0,
                                                              1.0f);
            LcSketchLine* hit = highlightFound ? lineAt(highlightLine) : nullptr;
            if (hit && hit->divisions.isGeometry) {
                highlightFound = false;
                highlightLine = highlightPoint = -1;
            } else if (hit && hit->samples.size() >= 4 && activeLine->samples.size() >= 4) {
                // Both lines have four or more samples here. crossingNear fills in the segment
                // index on each line and the shared crossing point that releaseIntersect later
                // inserts into both.
                targetLine = highlightLine;
                crossingFound = activeLine->crossingNear(*hit, cursorPoint, activeSegment[0], activeSegment[1],
                                                         crossingOnActive, targetSegment[0], targetSegment[1],
                                                         crossingOnTarget, crossingPoint);
            }
        }
    } else if (over) {
        const Point3 hit = scene->hoverPoint;
        if (shiftHeld(interface) && liveSelectedLine() && selectedLine->id != 0)
            shiftTargetFound = sketch->findClosestLinePointById(hit, shiftTargetLine, shiftTargetPoint, spacing,
                                                                false, true, selectedLine->id, 1.0f);
        if (leftHeld && lineMode == 1) {
            straightCurrentWindow[0] = float(x);
            straightCurrentWindow[1] = float(scene->flipY(y));
            // The end follows the raw surface point during the drag. The snapped position replaces
            // it only in releaseStraight.
            cursorPoint = straightEnd = hit;
            cursorNormal = straightEndNormal = scene->hoverNormal;
            highlightFound = sketch->findClosestLinePoint(hit, highlightLine, highlightPoint, spacing, true, 10.0f);
            snapToBorderVertex(spacing * 2.0f);
            // A straight drag ends itself once it reaches a snap point, but only when it is longer
            // than ten spacings, for example more than 20 at a spacing of 2. Without that minimum,
            // a drag beginning on a snap point would end at once on the point it started from.
            if ((highlightFound || borderVertexFound) && straightStart.distanceTo(straightEnd) > spacing * 10.0f) {
                leftButtonReleased(x, y);
                return;
            }
        } else if (leftHeld && shiftAtPress) {
            if (liveSelectedLine() && selectedLine->id != 0 && activeLine) {
                // One weight is built for each sample, in sample order: the brush strength times
                // the falloff at that sample's position. The line is projected after smoothing
                // because smoothing can move samples off the reference surface.
                std::vector<float> weights;
                for (const LcSketchSample& s : activeLine->samples)
                    weights.push_back(brushSmoothing * brush->falloffAt(s.position));
                activeLine->brushSmooth(weights);
                projectLineOnReference(activeLine);
                updateLineDivisions(nullptr);
            }
        } else if (leftHeld) {
            moveStroke();
            if (!leftHeld)
                return;  // the stroke finished itself
        } else {
            moveHover(x, y);
        }
    }
}

// Extends the free-hand stroke while the left button is held. A sample is added only when the
// cursor has moved more than one spacing from the last added point, and reaching a snap point or a
// second border vertex ends the stroke by calling leftButtonReleased.
void LcPatch::moveStroke()
{
    LcSketchLine* activeLine = sketch->activeLine;
    const float r = spacing * 2.0f;
    // The snap limits are passed as squared distances beside the plain radius: a spacing of 2
    // gives r = 4 and limits of 16.
    highlightFound = findStrokeSnapPoint(scene->hoverPoint, r, true, 1.0f, r * r, r * r, highlightLine,
                                         highlightPoint);
    snapToBorderVertex(spacing * 2.0f);
    // A border vertex takes precedence over a line sample, so the code below handles at most one
    // kind of snap.
    if (borderVertexFound)
        highlightFound = false;
    cursorPoint = scene->hoverPoint;
    cursorNormal = scene->hoverNormal;
    strokeGap = lastAddedPoint.distanceTo(cursorPoint);
    // With a spacing of 2, a move to 1.5 from the last point adds nothing, while one to 2.1 goes
    // on. Snapping is held to the same gap, so a stroke cannot end on the sample it has just
    // started from.
    if (!activeLine || strokeGap <= spacing)
        return;
    if (highlightFound && lineAt(highlightLine) &&
        highlightPoint < int(lineAt(highlightLine)->samples.size())) {
        // The sample is copied rather than referenced, because the highlighted line may be the
        // active one, whose samples addPoint changes.
        const LcSketchSample target = lineAt(highlightLine)->samples[size_t(highlightPoint)];
        if (highlightAdded)
            activeLine->addPoint(cursorPoint, cursorNormal, true);
        else
            activeLine->addPoint(target.position, target.normal, false);
        // Set before the release so that releaseFreeHand knows the end point is already in the
        // line and does not add it a second time.
        highlightAdded = true;
        lastAddedPoint = target.position;
        // The coordinates are not used on this path; only releaseStraight reads them.
        leftButtonReleased(0, 0);
        return;
    }
    // A stroke that did not start on a border vertex passes over vertices and keeps sampling. One
    // that did adds nothing while it is still on its start vertex, and ends when it reaches a
    // different one; releaseFreeHand then adds that vertex's position as the last sample.
    if (!borderVertexFound || startVertex < 0) {
        activeLine->addPoint(cursorPoint, cursorNormal, true);
        lastAddedPoint = cursorPoint;
        highlightAdded = false;
    } else if (borderVertex != startVertex) {
        leftButtonReleased(0, 0);
        return;
    }
    updateLineDivisions(nullptr);
}

// Finds what a press would act on while the left button is up: a line sample or border vertex to
// start from, or a line or polygon to select. With the middle button held it also erases end
// points of the active line.
void LcPatch::moveHover(int x, int y)
{
    LcSketchLine* activeLine = sketch->activeLine;
    const Point3 hit = scene->hoverPoint;
    // Erasing searches much wider than hovering: at a spacing of 2 the radius is 40 instead of 8.
    const float radius = middleHeld ? spacing * 20.0f : spacing * 4.0f;
    // With an active line only that line is searched, so a nearby sample of another line cannot
    // take the highlight from it.
    if (activeLine) {
        highlightFound = sketch->findClosestPointOnLine(hit, highlightPoint, radius, true, activeLine, 1.0f);
        highlightLine = highlightFound ? lineIndex(activeLine) : -1;
    } else {
        highlightFound = sketch->findClosestLinePoint(hit, highlightLine, highlightPoint, radius, true, 1.0f);
    }
    // The start vertex is chosen here, during the hover; leftButtonPressed keeps it only if
    // borderVertexFound is still set.
    if (snapToBorderVertex(spacing * 2.0f))
        startVertex = borderVertex;
    if (highlightFound) {
        const LcSketchLine* line = lineAt(highlightLine);
        // On a geometry line a vertex snap survives only at the two ends, and only when the line
        // has at least three samples. With five samples, points 0 and 4 keep the snap and points 1
        // to 3 drop it.
        if (line && line->divisions.isGeometry &&
            ((highlightPoint != 0 && highlightPoint != int(line->samples.size()) - 1) || line->samples.size() < 3)) {
            borderVertexFound = false;
            startVertex = -1;
        }
    } else {
        // Selection candidates are sought only when nothing is highlighted. A line within two
        // spacings is recorded first, and a polygon centre found afterwards replaces it, so
        // polygons win when both are near.
        int line = -1, point = -1;
        if (sketch->findClosestLinePoint(hit, line, point, spacing * 2.0f, false, 100.0f)) {
            hoverKind = 1;
            hoverIndex = line;
            hoverPoint = point;
        }
        // Polygon centres as the last draw pass projected them; a polygon
        // not yet projected has no position and is skipped.
        float best = 20.0f * 20.0f;
        int bestPolygon = -1;
        const float gy = float(y);  // slots hold y from the top, as the pointer
        for (const WindowSlot& slot : polygonWindows) {
            if (!slot.valid)
                continue;
            const float dx = slot.window.x - float(x), dy = slot.window.y - gy;
            const float d = dx * dx + dy * dy;
            // Slots carry polygon ids, which are turned into current indices here; a slot whose id
            // no longer maps to a polygon gives a negative index and is passed over.
            const int index = sketch->polygonIndex(slot.id);
            if (index >= 0 && d < best) {
                best = d;
                bestPolygon = index;
            }
        }
        if (bestPolygon >= 0) {
            hoverKind = 2;
            hoverIndex = bestPolygon;
            hoverPoint = -1;
        }
    }
    // At least three samples are required, so erasing never shortens the line below two.
    if (middleHeld && highlightFound && activeLine && highlightLine == lineIndex(activeLine) &&
        activeLine->samples.size() >= 3 && highlightPoint >= 0 &&
        highlightPoint < int(activeLine->samples.size())) {
        const bool last = highlightPoint == int(activeLine->samples.size()) - 1;
        // Only an end point can be erased, and at most one per move. The cursor must be within
        // eight spacings of it, which is narrower than the search radius: 16 against 40 at a
        // spacing of 2.
        if ((last || highlightPoint == 0) &&
            hit.distanceTo(activeLine->samples[size_t(highlightPoint)].position) < spacing * 8.0f) {
            activeLine->removeEndPoint(last);
            // Removing a point leaves the stored indices stale, so the highlight, the active point
            // and the picked point are all dropped.
            highlightFound = false;
            activeLine->activePointIndex = -1;
            sketch->pickedPointIndex = -1;
            // The count lets middleButtonReleased record one step for the whole drag, and none
            // when nothing was erased.
            ++erasedPoints;
            updateLineDivisions(activeLine);
        }
    }
}

// --- Left button --------------------------------------------------------------------

void LcPatch::leftButtonPressed(int x, int y)
{
    const LcDeferredFrame oneFrameAfter(interface);
    straightState = 0;
    if (navigating(interface) || !scene)
        return;
    // Marks that the press belongs to this tool; leftButtonReleased ignores a release without it.
    leftPressSeen = true;
    // Latched for the whole gesture, so letting go of shift during a drag does not turn a brush
    // stroke into a drawn line.
    shiftAtPress = shiftHeld(interface);
    // Control or the toggle switches this one gesture to welding. The matching release sets the
    // mode back to 0.
    if (ctrlHeld(interface) || weldToggle) {
        setButtonChecked(QStringLiteral("patch_weld"), true);
        setButtonChecked(QStringLiteral("patch_intersect"), false);
        setEditMode(1);
    }
    smoothIndices.clear();
    // Drops a start vertex left from an earlier hover when the latest move found none.
    if (!borderVertexFound)
        startVertex = -1;
    endVertex = straightStartLine = straightStartPoint = strokeStartLine = strokeStartPoint = -1;
    if (editMode == 0 && scene->overReferenceMesh) {
        backup();
        cursorPoint = scene->hoverPoint;
        cursorNormal = scene->hoverNormal;
        leftHeld = true;
        highlightAdded = false;
        LcSketchLine* highlighted = highlightFound ? lineAt(highlightLine) : nullptr;
        // Once past this test, highlightPoint is a valid index into the highlighted line, which
        // the branches below rely on.
        if (highlighted && (highlightPoint < 0 || highlightPoint >= int(highlighted->samples.size())))
            highlighted = nullptr;
        if (lineMode == 1) {
            // State 1 means a straight line was started over the surface; releaseStraight runs
            // only in this state.
            straightState = 1;
            straightStartWindow[0] = straightCurrentWindow[0] = float(x);
            straightStartWindow[1] = straightCurrentWindow[1] = float(scene->flipY(y));
            straightStart = cursorPoint;
            straightStartNormal = cursorNormal;
            // As in the other gestures, a border vertex is preferred to a highlighted sample.
            if (borderVertexFound) {
                straightStart = borderVertexPosition;
            } else if (highlighted) {
                straightStart = highlighted->samples[size_t(highlightPoint)].position;
                straightStartLine = highlightLine;
                straightStartPoint = highlightPoint;
            }
        } else if (!shiftAtPress) {
            // A shift press skips this branch, so the current line stays selected for the brush to
            // work on.
            selectedLine = nullptr;
            LcSketchLine* activeLine = sketch->activeLine;
            if (highlighted) {
                const int last = int(highlighted->samples.size()) - 1;
                const bool onActive = highlighted == activeLine;
                // Taken before reverse() can reorder the samples under highlightPoint.
                const Point3 highlightedPosition = highlighted->samples[size_t(highlightPoint)].position;
                // The stroke continues the active line only when it starts at either end of that
                // line, and the line is open and not a geometry line. Any other highlighted sample
                // begins a new line at that position.
                if (!activeLine || activeLine->divisions.isGeometry || activeLine->closed || !onActive ||
                    (highlightPoint != 0 && highlightPoint != last)) {
                    sketch->createLine(0, true, 0)->setNumDivisions(defaultNumDivisions);
                } else {
                    // New samples are appended at the back, so a stroke from the front end first
                    // turns the line around. In a six-sample line, point 0 becomes point 5, which
                    // is why highlightPoint is then set to last.
                    if (highlightPoint == 0)
                        activeLine->reverse();
                    sketch->setActiveLine(last, activeLine);
                    highlightPoint = last;
                    // Lists the samples that existed before this stroke, except the one it
                    // continues from, for smoothSelected to pass on to smoothPoints. A six-sample
                    // line gives 0 to 4.
                    for (int i = 0; i < last; ++i)
                        smoothIndices.push_back(i);
                }
                sketch->activeLine->addPoint(borderVertexFound ? borderVertexPosition : highlightedPosition,
                                             cursorNormal, true);
                // moveStroke measures its first gap from this point.
                lastAddedPoint = highlightedPosition;
                dbg(QStringLiteral("HIGHLIGH %1 %2").arg(highlightLine).arg(highlightPoint));
                strokeStartLine = highlightLine;
                strokeStartPoint = highlightPoint;
            } else {
                sketch->createLine(0, true, 0)->setNumDivisions(defaultNumDivisions);
                lastAddedPoint = cursorPoint;
                sketch->activeLine->addPoint(borderVertexFound ? borderVertexPosition : cursorPoint, cursorNormal,
                                             true);
            }
            selectedLine = sketch->activeLine;
        }
    }
    updateLineDivisions(nullptr);
}

// Brings a drawn line to even spacing on the surface, then removes the polygons that contain both
// of its end vertices, since the line now runs between those two corners. An end that lies on no
// vertex gives id 0, and then no polygon is touched.
void LcPatch::finishNewLine(LcSketchLine* line)
{
    if (!line)
        return;
    resampleLine(line, spacing);
    projectLineOnReference(line);
    if (line->samples.empty())
        return;
    const uint32_t a = sketch->findVertexIdAt(line->samples.front().position);
    const uint32_t b = sketch->findVertexIdAt(line->samples.back().position);
    if (a == 0 || b == 0)
        return;
    // The ids are collected first because removePolygon changes the list being walked.
    std::vector<uint32_t> doomed;
    for (const LcSketchPolygon& p : sketch->polygons) {
        const bool hasA = std::find(p.vertexIds.begin(), p.vertexIds.end(), int32_t(a)) != p.vertexIds.end();
        const bool hasB = std::find(p.vertexIds.begin(), p.vertexIds.end(), int32_t(b)) != p.vertexIds.end();
        if (hasA && hasB)
            doomed.push_back(p.id);
    }
    for (uint32_t id : doomed)
        sketch->removePolygon(id);
}

// After a shift gesture only the projection runs, as the brush has already smoothed the line
// during the drag.
void LcPatch::smoothSelected()
{
    if (!liveSelectedLine())
        return;
    if (!shiftAtPress)
        selectedLine->smoothPoints(smoothing, smoothIndices);
    projectLineOnReference(selectedLine);
}

// Ends the gesture according to the edit mode and then returns the tool to drawing. Besides the
// real button release, mouseMoved and moveStroke call it to finish a stroke that has reached a
// snap point.
void LcPatch::leftButtonReleased(int x, int y)
{
    const LcDeferredFrame oneFrameAfter(interface);
    if (navigating(interface) || !scene)
        return;
    // Only a gesture this tool's own press started is edited: a release
    // after a press made elsewhere (during navigation, in another tool, or
    // a stroke that already ended itself) changes nothing.
    if (!leftPressSeen) {
        straightState = 0;
        leftHeld = false;
        return;
    }
    // Cleared before any work, so when a stroke has ended itself the later release of the real
    // button is ignored.
    leftPressSeen = false;
    // A drawing release ends only a stroke its press began over the surface.
    if (editMode == 0 && !leftHeld) {
        straightState = 0;
        return;
    }
    endVertex = -1;
    if (editMode == 1) {
        releaseWeld();
    } else if (editMode == 2) {
        releaseIntersect();
    } else if (lineMode == 1 && straightState == 1) {
        // releaseStraight resets the state and rebuilds the network itself, so the shared ending
        // below is skipped.
        releaseStraight(x, y);
        return;
    } else {
        releaseFreeHand(scene->overReferenceMesh);
    }
    straightState = 0;
    leftHeld = false;
    // Welding and intersecting last for one gesture: both buttons are released and the mode goes
    // back to 0 whether or not anything was joined.
    setButtonChecked(QStringLiteral("patch_weld"), false);
    setButtonChecked(QStringLiteral("patch_intersect"), false);
    setEditMode(0);
    sketch->rebuildNetwork(nullptr);
    updateDivisionWidgets();
}

// Joins the target line to the end of the active line. Both are first turned so that the active
// line's back meets the target's front; the target's samples are then appended and the target is
// deleted.
void LcPatch::releaseWeld()
{
    LcSketchLine* activeLine = sketch->activeLine;
    LcSketchLine* target = lineAt(targetLine);
    if (target && highlightPoint >= 0 && activeLine && activeLine != target &&
        highlightPoint < int(target->samples.size())) {
        backup();
        clearHover();
        if (!activeLine->divisions.isGeometry) {
            sketch->removeLinePolygons(activeLine);
            sketch->removeLinePolygons(target);
            if (!target->divisions.isGeometry) {
                const Point3 welded = target->samples[size_t(highlightPoint)].position;
                // The joining sample has to come first in the target, so a highlight anywhere but
                // index 0 reverses it. The position was copied above because the index means
                // another sample after that.
                if (highlightPoint != 0)
                    target->reverse();
                // If the active line's front is nearer the joint, with squared distances of 1
                // against 25 for instance, the line is reversed so its back is the near end.
                if (activeLine->samples.front().position.squaredDistanceTo(welded) <
                    activeLine->samples.back().position.squaredDistanceTo(welded))
                    activeLine->reverse();
                activeLine->appendLine(*target);
                sketch->pickedPointIndex = -1;
                activeLine->activePointIndex = -1;
                // The divisions of both lines are added and capped at 30: 12 and 10 give 22, while
                // 20 and 15 give 30.
                activeLine->setNumDivisions(std::min(30, activeLine->getNumDivisions() + target->getNumDivisions()));
                sketch->deleteLine(target);
                updateLineDivisions(nullptr);
                pushStep(QStringLiteral("Weld Patch Lines"));
            }
        }
    }
    highlightPoint = targetLine = -1;
}

void LcPatch::releaseIntersect()
{
    LcSketchLine* activeLine = sketch->activeLine;
    LcSketchLine* target = lineAt(targetLine);
    if (crossingFound && activeLine && target && activeLine != target) {
        // Both insertions are checked before either line changes, so a
        // failure leaves both lines as they were.
        const int a = activeSegment[0], b = targetSegment[0];
        // A segment needs a sample at both of its ends, so in a five-sample line the highest
        // usable index is 3.
        const bool activeOk = a >= 0 && a + 1 < int(activeLine->samples.size());
        const bool targetOk = b >= 0 && b + 1 < int(target->samples.size());
        if (activeOk && targetOk) {
            backup();
            activeLine->insertPoint(a, crossingPoint);
            target->insertPoint(b, crossingPoint);
            // The new sample sits between a and a + 1 and takes index a + 1: splitting segment 3
            // marks sample 4. Both lines are marked before the split, so one call cuts them both.
            activeLine->setPointMark(a + 1, 1);
            target->setPointMark(b + 1, 1);
            sketch->splitLinesAtMarkedPoints();
            updateLineDivisions(nullptr);
            pushStep(QStringLiteral("Intersect Patch Lines"));
        }
    }
    highlightPoint = targetLine = -1;
}

// Creates the straight line if the drag ends over the surface; otherwise it only resets the state.
// Two different border vertices give a geometry line when those are allowed, and other drags give
// an ordinary one.
void LcPatch::releaseStraight(int x, int y)
{
    if (scene->overReferenceMesh) {
        straightState = 2;
        const float endWindow[2] = {float(x), float(scene->flipY(y))};
        cursorPoint = straightEnd = scene->hoverPoint;
        cursorNormal = straightEndNormal = scene->hoverNormal;
        if (borderVertexFound) {
            straightEnd = borderVertexPosition;
            endVertex = borderVertex;
        } else if (highlightFound && lineAt(highlightLine) && highlightPoint >= 0 &&
                   highlightPoint < int(lineAt(highlightLine)->samples.size())) {
            straightEnd = lineAt(highlightLine)->samples[size_t(highlightPoint)].position;
        }
        if (startVertex >= 0 && endVertex >= 0 && startVertex != endVertex && allowGeometryLines) {
            backup();
            const bool ok = addGeometryLine(nullptr, startVertex, endVertex);
            // Used up whether or not the line was made, so the next gesture cannot pick up these
            // vertices.
            startVertex = endVertex = -1;
            if (ok) {
                finishNewLine(sketch->activeLine);
                addLoftLine();
                deselect();
                updateLineDivisions(nullptr);
                sketch->rebuildNetwork(nullptr);
                pushStep(QStringLiteral("Add Patch Geo Line"));
            }
        } else if (endWindow[0] != straightStartWindow[0] || endWindow[1] != straightStartWindow[1]) {
            backup();
            if (addStraightLine(false)) {
                finishNewLine(sketch->activeLine);
                addLoftLine();
                updateLineDivisions(nullptr);
                sketch->rebuildNetwork(nullptr);
                deselect();
                pushStep(QStringLiteral("Add Patch Straight Line"));
            }
        }
    }
    straightState = 0;
    leftHeld = false;
}

// Completes a free-hand stroke or a shift-brush gesture: adds the last sample, turns a stroke
// between two vertices into a geometry line if allowed, smooths, and discards strokes too short to
// keep.
void LcPatch::releaseFreeHand(bool overReference)
{
    LcSketchLine* activeLine = sketch->activeLine;
    if (sketch->lines.empty() || !activeLine)
        return;
    // Off the surface there is no current hit point, so no end sample is added and the line stays
    // as drawn up to its last sample.
    if (!overReference) {
        if (smoothing > 0.0f)
            smoothSelected();
        if (!shiftAtPress) {
            addLoftLine();
            deselect();
            sketch->splitLinesAtMarkedPoints();
            updateLineDivisions(nullptr);
        }
        pushStep(QStringLiteral("Edit Patch Line"));
        return;
    }
    cursorPoint = scene->hoverPoint;
    cursorNormal = scene->hoverNormal;
    if (!shiftAtPress) {
        LcSketchLine* highlighted = highlightFound ? lineAt(highlightLine) : nullptr;
        // Three cases: the snap sample was already added by moveStroke, so only the vertex is
        // noted; a snap is found but not yet in the line, so it is added; or there is no snap and
        // the cursor point closes the stroke. A border vertex's position replaces the other two
        // whenever one is found.
        if (highlighted && highlightAdded) {
            if (borderVertexFound)
                endVertex = borderVertex;
        } else if (highlighted && highlightPoint >= 0 && highlightPoint < int(highlighted->samples.size())) {
            if (borderVertexFound) {
                endVertex = borderVertex;
                activeLine->addPoint(borderVertexPosition, cursorNormal, true);
            } else {
                activeLine->addPoint(highlighted->samples[size_t(highlightPoint)].position, cursorNormal, true);
            }
        } else if (!highlightAdded) {
            if (borderVertexFound) {
                endVertex = borderVertex;
                activeLine->addPoint(borderVertexPosition, cursorNormal, true);
            } else {
                activeLine->addPoint(cursorPoint, cursorNormal, true);
            }
        }
    }
    lastAddedPoint = cursorPoint;
    bool madeGeometry = false;
    if (activeLine && startVertex >= 0 && endVertex >= 0 && allowGeometryLines) {
        // Unlike the straight gesture, which passes null, this hands over the drawn stroke.
        madeGeometry = addGeometryLine(activeLine, startVertex, endVertex);
        startVertex = endVertex = -1;
    }
    // A geometry line is left unsmoothed.
    if (smoothing > 0.0f && !madeGeometry)
        smoothSelected();
    if (!shiftAtPress) {
        finishNewLine(activeLine);
        updateLineDivisions(nullptr);
        sketch->rebuildNetwork(nullptr);
    }
    addLoftLine();
    // A click leaves a line of one or two samples: nothing to keep, unless
    // it is a geometry line between two neighbouring border vertices.
    if (activeLine->samples.size() <= 2 && !activeLine->divisions.isGeometry) {
        deselect();
        const auto deletedId = activeLine->id;  // the line goes with the delete
        sketch->deleteLine(activeLine);
        selectedLine = nullptr;
        // addLoftLine has just run and may have stored this line, so the loft id is cleared along
        // with the selection to leave no reference to a deleted line. No step is recorded on this
        // path.
        if (loftLineId == deletedId)
            loftLineId = 0;
        return;
    }
    if (!shiftAtPress)
        deselect();
    pushStep(QStringLiteral("Edit Patch Line"));
}

// --- Middle button ------------------------------------------------------------------

void LcPatch::middleButtonPressed(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    if (navigating(interface))
        return;
    // Ignored while a left stroke is running. The backup is made at the press because moveHover
    // removes points during the drag, before the release.
    if (!leftHeld) {
        middleHeld = true;
        backup();
    }
    erasedPoints = 0;
}

void LcPatch::middleButtonReleased(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    // There is no navigation test here, so a release during navigation still ends the erasing.
    const bool wasHeld = middleHeld;
    middleHeld = false;
    if (wasHeld && erasedPoints > 0) {
        updateLineDivisions(nullptr);
        sketch->rebuildNetwork(sketch->activeLine);
        pushStep(QStringLiteral("Delete Patch Points"));
    }
    erasedPoints = 0;
}

// --- Right button: selection --------------------------------------------------------

void LcPatch::rightButtonPressed(int, int)
{
    const LcDeferredFrame oneFrameAfter(interface);
    if (navigating(interface) || !scene)
        return;
    if (editMode == 0) {
        backup();
        const uint32_t loftBefore = loftLineId;
        uint32_t previousPolygon = 0;
        // If several polygons are selected, the last one in the list is the one remembered.
        for (const LcSketchPolygon& p : sketch->polygons)
            if (p.selected)
                previousPolygon = p.id;
        // The selection and the loft line change only in the branches that
        // record a step; the others leave the network as it was.
        auto clearSelection = [&]() {
            loftLineId = 0;
            for (LcSketchPolygon& p : sketch->polygons)
                p.selected = false;
        };
        // Returns the id of the polygon it selected, or 0 when none is hovered. The index is
        // checked because it was stored by an earlier move.
        auto selectHovered = [&]() -> uint32_t {
            if (hoverKind == 2 && hoverIndex >= 0 && hoverIndex < int(sketch->polygons.size())) {
                sketch->polygons[size_t(hoverIndex)].selected = true;
                return sketch->polygons[size_t(hoverIndex)].id;
            }
            return 0;
        };
        LcSketchLine* activeLine = sketch->activeLine;
        LcSketchLine* hovered = hoverKind == 1 ? lineAt(hoverIndex) : nullptr;
        // Off the surface, or during a left stroke, a right press can only clear: the active line
        // if there is one, otherwise the selected polygon.
        if (!scene->overReferenceMesh || leftHeld) {
            dbg(QStringLiteral("Clear Loft line %1").arg(loftBefore));
            if (activeLine) {
                clearSelection();
                deselect();
                selectedLine = nullptr;
                lcLog(interface, "Deselect Guide Line");
                pushStep(QStringLiteral("Deselect Patch Line"));
            } else if (previousPolygon) {
                clearSelection();
                lcLog(interface, "Deselect Patch Polygon");
                pushStep(QStringLiteral("Deselect Patch Polygon"));
            }
        } else if (!hovered) {
            dbg(QStringLiteral("CLear Loft line %1").arg(loftBefore));
            if (activeLine) {
                clearSelection();
                deselect();
                sketch->pickedPointIndex = -1;
                selectedLine = nullptr;
                if (selectHovered()) {
                    lcLog(interface, "Select Patch Polygon");
                    pushStep(QStringLiteral("Select Patch Polygon"));
                } else {
                    pushStep(QStringLiteral("Deselect Patch Line"));
                }
            } else {
                const bool hoversPolygon = hoverKind == 2 && hoverIndex >= 0 &&
                                           hoverIndex < int(sketch->polygons.size());
                const uint32_t hoveredId = hoversPolygon ? sketch->polygons[size_t(hoverIndex)].id : 0;
                // Pressing again on the polygon that is already selected changes nothing and
                // records no step.
                if (hoversPolygon && hoveredId != previousPolygon) {
                    clearSelection();
                    selectHovered();
                    lcLog(interface, "Select Patch Polygon");
                    pushStep(QStringLiteral("Select Patch Polygon"));
                } else if (!hoversPolygon && previousPolygon) {
                    clearSelection();
                    lcLog(interface, "Deselect Patch Polygon");
                    pushStep(QStringLiteral("Deselect Patch Polygon"));
                }
            }
        } else {
            if (hovered != activeLine) {
                // Clearing first sets the loft line to none, so addLoftLine below starts from an
                // empty one.
                clearSelection();
                sketch->setActiveLine(hoverPoint, hovered);
                sketch->pickedPointIndex = hoverPoint;
                selectedLine = hovered;
                addLoftLine();
                pushStep(QStringLiteral("Select Patch Line"));
            } else {
                // The loft line follows a selection that is recorded; the
                // same point again changes and records nothing.
                if (hoverPoint != hovered->activePointIndex) {
                    clearSelection();
                    addLoftLine();
                    sketch->setActiveLine(hoverPoint, hovered);
                    sketch->pickedPointIndex = hoverPoint;
                    selectedLine = hovered;
                    pushStep(QStringLiteral("Select Patch Line"));
                }
            }
        }
    }
    // Runs in every edit mode, even when the press changed no selection.
    updateDivisionWidgets();
}
