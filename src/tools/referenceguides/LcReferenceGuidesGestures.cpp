// The pointer gestures of the Guide Lines tool: strokes with snapping,
// continuing and closing lines, brush smoothing, weld, intersect, section
// strokes, end-point deletion and line selection.
#include "tools/referenceguides/LcReferenceGuides.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcLaser.h"
#include "sketch/LcLaserScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "tools/common/LcStrokeLines.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Without an interface there is no camera movement to wait for, so the handlers go on.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

bool shiftHeld(const LcInterfaceServices* interface)
{
    return interface && interface->isShiftPressed();
}

// Turns a stored index back into a line, or null when it is out of range. Snap indices date from
// the last mouse move, and the sketch may hold fewer lines by now.
LcSketchLine* lineAt(const LcSketch* sketch, int index)
{
    return sketch && index >= 0 && index < int(sketch->lines.size()) ? sketch->lines[size_t(index)]
                                                                     : nullptr;
}

}  // namespace

// The pointer handlers only change the tool's state: the viewport asks for
// one frame after every pointer event, and a repaint asked for here would
// draw a whole frame inside the event (a software-rendered frame of a large
// reference takes seconds).
void LcReferenceGuides::mouseMoved(int x, int y, bool, bool, bool)
{
    forgetRemovedLines();
    // The snap results are cleared before the early return, so a camera movement does not leave an
    // old snap behind for the next press or release to act on.
    vertexSnapFound = false;
    lineSnapFound = false;
    shiftFound = false;
    if (navigating(interface) || !scene || !sketch)
        return;
    currentWindow[0] = float(x);
    currentWindow[1] = float(scene->flipY(y));
    weldTarget = -1;
    // The brush must have its radius and position for this event before falloffAt is asked for
    // weights further down.
    brush->setRadius(brushRadius, 0);
    brush->setPosition(x, y);
    brush->update();
    LcSketchLine* active = sketch->activeLine;
    brushShown = shiftHeld(interface) && active;
    const bool over = scene->overReferenceMesh;
    // Off the surface the last hit is kept, so cursorHit is current only while the cursor is over
    // a reference mesh.
    if (over) {
        cursorHit = scene->hoverPoint;
        cursorNormal = scene->hoverNormal;
    }

    if (mode == ModeNormal && over) {
        if (shiftHeld(interface))
            shiftFound = sketch->findClosestLinePointInList(cursorHit, shiftLine, shiftSample,
                                                            pointSpacing, false, true,
                                                            selectedLines, 1.0f);
        // A stroke that began with shift held smooths instead of drawing. It runs on every move,
        // so the effect builds up as long as the mouse keeps moving.
        if (drawing && shiftAtPress) {
            shiftFound = sketch->findClosestLinePointInList(cursorHit, shiftLine, shiftSample,
                                                            pointSpacing, false, true,
                                                            selectedLines, 1.0f);
            if (active) {
                std::vector<float> weights;
                // One weight per sample, in sample order: a falloff of 0.5 with a brush smoothing
                // of 0.4 gives 0.2. The smoothed samples leave the surface and are projected back
                // at once.
                weights.reserve(active->samples.size());
                for (const LcSketchSample& s : active->samples)
                    weights.push_back(brush->falloffAt(s.position) * brushSmoothing);
                active->brushSmooth(weights);
                projectLineOnReference(active);
            }
        } else if (drawing) {
            strokeMove();
        } else {
            hoverSnap();
        }
    } else if (mode == ModeWeld && over && active) {
        lineSnapFound = sketch->findClosestLinePointInList(cursorHit, snapLine, snapSample,
                                                           pointSpacing * 0.5f, true, false,
                                                           selectedLines, 1.0f);
        LcSketchLine* found = lineSnapFound ? lineAt(sketch, snapLine) : nullptr;
        // A weld needs the cursor within half a spacing of an end of the active line while it is
        // also close to a sample of another line. At a spacing of 8 both distances are limited to
        // 4.
        if (found && !active->samples.empty()) {
            const float half = pointSpacing * 0.5f;
            if (cursorHit.distanceTo(active->samples.front().position) < half)
                weldTarget = snapLine;
            else if (cursorHit.distanceTo(active->samples.back().position) < half &&
                     active->samples.size() > 3 && found->samples.size() > 3)
                weldTarget = snapLine;
        }
    } else if (mode == ModeIntersect) {
        // Cleared before the surface test, so moving off the mesh also withdraws the crossing and
        // a release there does nothing.
        crossingFound = false;
        if (over && active) {
            lineSnapFound = sketch->findClosestLinePointInList(cursorHit, snapLine, snapSample,
                                                               pointSpacing, false, false,
                                                               selectedLines, 1.0f);
            LcSketchLine* found = lineSnapFound ? lineAt(sketch, snapLine) : nullptr;
            if (found && found != active && found->samples.size() > 3 &&
                active->samples.size() > 3) {
                // Intersect mode uses weldTarget for its second line too; the highlight and
                // releaseIntersect both read it.
                weldTarget = snapLine;
                // Fills in the two sample indices on each line, the near point on each and the
                // crossing itself. They are meaningful only while crossingFound is true.
                crossingFound = active->crossingNear(*found, cursorHit, crossingA0, crossingA1,
                                                     crossingNearA, crossingB0, crossingB1,
                                                     crossingNearB, crossingPoint);
            }
        }
    }
}

// Extends the active line while the button is down. The snaps are looked up on every move because
// the markers and the release use them, but a sample is added only when the cursor has gone far
// enough.
void LcReferenceGuides::strokeMove()
{
    LcSketchLine* active = sketch->activeLine;
    lineSnapFound = sketch->findClosestLinePointInList(cursorHit, snapLine, snapSample,
                                                       pointSpacing * 0.5f, false, false,
                                                       selectedLines, 1.0f);
    findVertexSnap();
    if (!active)
        return;
    distanceFromLastPoint = cursorHit.distanceTo(lastPoint);
    // With a spacing of 8, a cursor 8 away still adds nothing and one 8.1 away adds a sample. A
    // fast jump of 30 adds a single sample as well, with no points filled in between.
    if (distanceFromLastPoint <= pointSpacing)
        return;
    LcSketchLine* snapped = lineSnapFound ? lineAt(sketch, snapLine) : nullptr;
    if (snapped && snapSample >= 0 && snapSample < int(snapped->samples.size())) {
        const LcSketchSample& s = snapped->samples[size_t(snapSample)];
        // The first sample within reach of another line takes over that line's position and normal
        // exactly. While the stroke stays in reach the following samples use the cursor, so it
        // does not stick to the other line.
        if (!snapTaken) {
            active->addPoint(s.position, s.normal, true);
            joinRecords.push_back({snapSample, snapLine, int32_t(active->samples.size()) - 1,
                                   indexOfActiveLine()});
        } else {
            active->addPoint(cursorHit, cursorNormal, true);
        }
        snapTaken = true;
        lastPoint = s.position;
    } else {
        active->addPoint(cursorHit, cursorNormal, true);
        lastPoint = cursorHit;
        // Out of reach again, so the next line the stroke meets can be joined anew.
        snapTaken = false;
    }
}

// Runs on moves without a stroke. It finds the snap that the next press starts from and, with the
// middle button held, removes end samples of the active line, at most one for each move.
void LcReferenceGuides::hoverSnap()
{
    LcSketchLine* active = sketch->activeLine;
    if (!lineSnapFound) {
        int line = -1, sample = -1;
        if (findLineSnap(scene, *sketch, cursorHit, pointSpacing, false, line, sample)) {
            lineSnapFound = true;
            snapLine = line;
            snapSample = sample;
        }
    }
    findVertexSnap();
    if (middleButton && lineSnapFound && active && snapLine == indexOfActiveLine() &&
        active->samples.size() > 2 && snapSample >= 0 &&
        snapSample < int(active->samples.size()) &&
        cursorHit.distanceTo(active->samples[size_t(snapSample)].position) < pointSpacing) {
        const int last = int(active->samples.size()) - 1;
        // Only end samples go; an inner sample is no deletion and is not counted.
        if (snapSample == 0 || snapSample == last) {
            active->removeEndPoint(snapSample == last);
            // The count tells the middle button's release, or a switch of tool, that there is
            // something to push as a step.
            ++deletedEndPoints;
        }
        // The removal has changed the line, so the stored snap and the picked indices no longer
        // fit it.
        lineSnapFound = false;
        active->activePointIndex = -1;
        sketch->pickedPointIndex = -1;
    }
}

// Decides what the gesture will be: weld or intersect by mode, a stroke or brush smoothing when
// over the surface, and a section stroke when off it. Weld and intersect change nothing here;
// their work is done at the release.
void LcReferenceGuides::leftButtonPressed(int x, int y)
{
    forgetRemovedLines();
    sectionState = 0;
    pressStartedGesture = false;
    if (navigating(interface) || !scene || !sketch)
        return;
    // Every press takes its own backup first, so no later step of this
    // gesture can push an older state as its "before".
    sketch->backupState();
    // Shift is read once and kept for the whole gesture, so letting go of the key halfway does not
    // turn smoothing into drawing.
    shiftAtPress = shiftHeld(interface);
    if ((interface && interface->isControlPressed()) ||
        getBoolProperty(QStringLiteral("referenceGuides_weld"))) {
        setMode(ModeWeld);
        setButtonCheckedSilent(QStringLiteral("referenceGuides_weld"), true);
        setButtonCheckedSilent(QStringLiteral("referenceGuides_intersect"), false);
    }
    fixedSamples.clear();
    if (mode != ModeNormal)
        return;

    if (scene->overReferenceMesh) {
        cursorHit = scene->hoverPoint;
        cursorNormal = scene->hoverNormal;
        drawing = true;
        snapTaken = false;
        pressStartedGesture = true;
        // Brush smoothing works on the line that is already active, so the selection stays and no
        // sample is added.
        if (shiftAtPress) {
            return;
        }
        selectedLines.clear();
        joinRecords.clear();
        LcSketchLine* active = sketch->activeLine;
        LcSketchLine* snapped = lineSnapFound ? lineAt(sketch, snapLine) : nullptr;
        const int last = active ? int(active->samples.size()) - 1 : -1;
        // Only an end of an open active line can be continued. The selection has just been
        // emptied, but the sketch's active line is still set and is selected again below.
        if (snapped && snapped == active && !active->closed && last >= 0 &&
            (snapSample == 0 || snapSample == last)) {
            // Continue the active line from the end under the cursor.
            if (snapSample == 0)
                active->reverse();
            active->activePointIndex = last;
            snapSample = last;
            // The samples that existed before are kept fixed when the stroke is smoothed, except
            // the end it continues from. A line of five samples has last = 4, so 0 to 3 are fixed
            // and 4 may move to soften the join.
            for (int i = 0; i < last; ++i)
                fixedSamples.push_back(i);
            // The end sample is already the stroke's first point; only a
            // border vertex under the cursor adds one.
            if (vertexSnapFound)
                active->addPoint(vertexSnapPosition, cursorNormal, true);
            lastPoint = active->samples[size_t(last)].position;
        } else if (snapped && snapSample >= 0 && snapSample < int(snapped->samples.size())) {
            // Starts a new line at a sample of an existing one. A border vertex under the cursor
            // takes precedence over that sample for the position.
            const Point3 at = snapped->samples[size_t(snapSample)].position;
            active = sketch->createLine(0, true, 0);
            active->addPoint(vertexSnapFound ? vertexSnapPosition : at, cursorNormal, true);
            lastPoint = at;
        } else {
            // The moves and the release work on the sketch's active line, so they rely on the new
            // line having become the active one.
            active = sketch->createLine(0, true, 0);
            lastPoint = cursorHit;
            active->addPoint(vertexSnapFound ? vertexSnapPosition : cursorHit, cursorNormal, true);
        }
        selectedLines.push_back(active);
    } else {
        sectionState = 1;
        // Both ends start at the press, so a frame drawn before the first move does not show a
        // line from an old cursor position.
        pressWindow[0] = currentWindow[0] = float(x);
        pressWindow[1] = currentWindow[1] = float(scene->flipY(y));
        pressStartedGesture = true;
    }
}

// Cuts the surface along the dragged window line and adds the resulting lines. Unless shift was
// held at the press, each new line is mirrored too, and all of them share one undo step whose
// state before is the backup from the press.
void LcReferenceGuides::releaseSection()
{
    sectionState = 2;
    const bool shift = shiftAtPress;
    bool cut = false;
    if (releaseWindow[0] != pressWindow[0] && releaseWindow[1] != pressWindow[1])
        cut = addSectionLines(scene, interface, *sketch, pressWindow, releaseWindow, pointSpacing,
                              false, [this, shift](LcSketchLine* line) {
                                  if (!shift)
                                      addMirroredLine(line);
                              }) > 0;
    if (cut) {
        pushStep("Guide Line Section");
    } else {
        // A plain click off the surface ends here: press and release coincide, nothing is cut, and
        // the active line is deselected under its own step.
        deselectActiveLine();
    }
    sectionState = 0;
    drawing = false;
}

void LcReferenceGuides::leftButtonReleased(int x, int y)
{
    forgetRemovedLines();
    if (navigating(interface) || !scene || !sketch) {
        pressStartedGesture = false;
        return;
    }
    const bool over = scene->overReferenceMesh;
    if (over) {
        cursorHit = scene->hoverPoint;
        cursorNormal = scene->hoverNormal;
    }
    // Taken over and cleared at once, so no later release can count the same press again.
    const bool started = pressStartedGesture;
    pressStartedGesture = false;

    if (mode == ModeNormal) {
        // A section stroke counts only if it also ends off the surface. One released over the mesh
        // falls through and is dropped by endStroke without a step.
        if (started && sectionState == 1 && !over) {
            releaseWindow[0] = float(x);
            releaseWindow[1] = float(scene->flipY(y));
            releaseSection();
            return;
        }
        LcSketchLine* active = sketch->activeLine;
        // Only a stroke that this gesture's press began edits the line.
        if (started && drawing && active && !sketch->lines.empty()) {
            if (over) {
                if (!shiftAtPress) {
                    LcSketchLine* snapped = lineSnapFound ? lineAt(sketch, snapLine) : nullptr;
                    // A line closes only onto its own first sample, and only
                    // once it has more than five samples. The stroke never
                    // snaps to the line being drawn, so the release looks at
                    // that sample itself.
                    const bool onOwnFirst =
                        !active->closed && active->samples.size() > 5 &&
                        ((snapped == active && snapSample == 0) ||
                         cursorHit.distanceTo(active->samples.front().position) < pointSpacing * 0.5f);
                    if (onOwnFirst) {
                        closeLineOntoFirst(*active);
                        // Counted after the closing. The first and last index are released from
                        // the fixed ones, so that smoothing can round the seam: with 20 samples
                        // these are 0 and 19.
                        const int n = int(active->samples.size());
                        fixedSamples.erase(std::remove_if(fixedSamples.begin(), fixedSamples.end(),
                                                          [n](int i) { return i == 0 || i == n - 1; }),
                                           fixedSamples.end());
                        lcLog(interface, "Highlight first point, closed the line");
                    } else if (snapped && snapped != active && !snapTaken && snapSample >= 0 &&
                               snapSample < int(snapped->samples.size())) {
                        // Ends the stroke exactly on the other line, or on a border vertex if one
                        // was found. This is skipped when the last move already snapped, as the
                        // line would otherwise get a second sample there.
                        const Point3 at = vertexSnapFound
                                              ? vertexSnapPosition
                                              : snapped->samples[size_t(snapSample)].position;
                        active->addPoint(at, cursorNormal, true);
                    } else if (!snapped && !snapTaken) {
                        const Point3 at = vertexSnapFound ? vertexSnapPosition : cursorHit;
                        // A release where the last sample lies adds no zero-length segment.
                        if (active->samples.empty() ||
                            active->samples.back().position.squaredDistanceTo(at) > 0.0f)
                            active->addPoint(at, cursorNormal, true);
                    }
                    // A snap onto another sample of the line itself (its last
                    // one, after a motionless click on an end) appends nothing.
                }
                lastPoint = cursorHit;
                // Smoothing comes before mirroring, so that the mirrored copy has the final shape.
                if (smoothing > 0.0f && !shiftAtPress)
                    smoothSelectedLines();
                if (!shiftAtPress)
                    addMirroredLine();
                pushStep("Edit Guide Line");
            } else {
                if (smoothing > 0.0f && !shiftAtPress)
                    smoothSelectedLines();
                // Averaging the joined samples follows the smoothing, which could pull them apart
                // again, and precedes the mirroring, so the copy includes it.
                averageJoinedSamples(*sketch, joinRecords);
                if (!shiftAtPress)
                    addMirroredLine();
                pushStep("Edit Draw Line");
            }
        }
        endStroke();
    } else if (mode == ModeWeld) {
        releaseWeld();
    } else if (mode == ModeIntersect) {
        releaseIntersect();
    }
    // Weld and intersect last for one gesture, and the buttons follow the mode back to normal.
    setMode(ModeNormal);
    setButtonCheckedSilent(QStringLiteral("referenceGuides_weld"), false);
    setButtonCheckedSilent(QStringLiteral("referenceGuides_intersect"), false);
    if (properties) {
        // The next press reads the weld property; left at true, it would start another weld.
        properties->setBoolByQString(QStringLiteral("referenceGuides_weld"), false);
        properties->setBoolByQString(QStringLiteral("referenceGuides_intersect"), false);
    }
}

void LcReferenceGuides::releaseWeld()
{
    LcSketchLine* active = sketch->activeLine;
    LcSketchLine* target = lineAt(sketch, weldTarget);
    // snapSample belongs to the target, because weldTarget was set from snapLine in the same mouse
    // move. The checks are repeated here since the sketch may have changed after that move.
    if (active && target && target != active && lineSnapFound && snapSample >= 0 &&
        snapSample < int(target->samples.size()) && !active->samples.empty()) {
        sketch->backupState();
        if (weldLines(*sketch, *active, *target, snapSample))
            pushStep("Weld Guide Lines");
    }
    weldTarget = -1;
    lineSnapFound = false;
}

void LcReferenceGuides::releaseIntersect()
{
    LcSketchLine* active = sketch->activeLine;
    LcSketchLine* target = lineAt(sketch, weldTarget);
    if (crossingFound && active && target && active != target) {
        sketch->backupState();
        // The crossing goes into both lines or into neither.
        if (insertCrossing(*active, std::min(crossingA0, crossingA1), *target,
                           std::min(crossingB0, crossingB1), crossingPoint))
            pushStep("Intersect Guide Lines");
    }
    // The indices found while hovering no longer fit once samples have been inserted, so they are
    // dropped whether or not the insertion succeeded.
    weldTarget = -1;
    lineSnapFound = false;
    crossingFound = false;
}

void LcReferenceGuides::middleButtonPressed(int, int)
{
    if (navigating(interface) || !sketch)
        return;
    // During a left stroke the backup must stay as it was at that stroke's press. A new one taken
    // here would put the half-drawn line into the state before, and undo would not remove it.
    if (!drawing) {
        middleButton = true;
        sketch->backupState();
    }
    deletedEndPoints = 0;
}

// All end points removed in one drag become a single step, and a click that removed none pushes
// nothing.
void LcReferenceGuides::middleButtonReleased(int, int)
{
    middleButton = false;
    if (deletedEndPoints > 0)
        pushStep("Delete Guide Points");
    deletedEndPoints = 0;
}

void LcReferenceGuides::rightButtonPressed(int, int)
{
    forgetRemovedLines();
    if (navigating(interface) || !scene || !sketch || mode != ModeNormal)
        return;
    // A right click off the surface, or during a stroke, deselects instead of searching for a
    // line.
    if (!scene->overReferenceMesh || drawing) {
        deselectActiveLine();
    } else {
        cursorHit = scene->hoverPoint;
        const float radius = scene->viewToSceneLength(scene->snapDistance, true);
        LcSketchLine* line = sketch->findLineNear(cursorHit, radius);
        // The search leaves the sample it picked in the sketch, so it is read straight after the
        // call.
        const int sample = sketch->pickedPointIndex;
        if (line) {
            // Picking the line and sample that are already active changes nothing and adds no
            // step. Another sample on the same line does count as a change.
            if (line != sketch->activeLine || line->activePointIndex != sample) {
                sketch->backupState();
                sketch->setActiveLine(sample, line);
                selectedLines.assign(1, line);
                lcLog(interface, "Select sketch line", indexOfActiveLine());
                pushStep("Select Guide Line");
            }
        } else {
            // A click on the bare surface, with no line within the radius, also deselects.
            deselectActiveLine();
        }
    }
}
