/*
 * Runs the option, button and key side of the guide line tool and turns sketch edits into undo
 * steps. An edit follows one order: backupState on the sketch, then the change, then pushStep,
 * whose command copies the backup as the state before and the live sketch as the state after. Undo
 * and redo copy one of those states back into the same sketch object and call reset, which
 * rebuilds the selection from the restored active line. Selected lines are held as plain pointers
 * into the sketch, so entry points drop stale ones before use. Option changes end in readColors,
 * which reloads the cached settings.
 */
#include "tools/referenceguides/LcReferenceGuides.h"

#include "common/LcUtils.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "tools/common/LcStrokeLines.h"

#include <QCursor>

#include <algorithm>

LcReferenceGuides::LcReferenceGuides(const QString& id, const QString& displayName,
                                     LcConnection* connection, QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcReferenceMesh");
    sketch = scene ? scene->mainSketch : nullptr;
    brush = new LcBrush(scene, interface, this);
    // Comes before readColors and updatePointSpacing, which take the smoothing, brush and density
    // options from properties.
    readWidgetsIntoProperties();
    const QString folder = QStringLiteral("tools/") + lowerId;
    weldCursor = loadCursor(folder + QStringLiteral("/cursor_weld.png"), 1, 1);
    intersectCursor = loadCursor(folder + QStringLiteral("/cursor_intersect.png"), 1, 1);
    readColors();
    updatePointSpacing();
    // Named with its class because virtual dispatch does not reach a derived override during
    // construction. It needs sketch to be set already, since it selects the sketch's active line.
    LcReferenceGuides::reset();
}

LcReferenceGuides::~LcReferenceGuides()
{
    // The tool owns both cursors. Deleting a null pointer does nothing, so a cursor that was not
    // loaded needs no test.
    delete weldCursor;
    delete intersectCursor;
}

// --- Options, actions and keys ---------------------------------------------------------

void LcReferenceGuides::updatePointSpacing()
{
    const float density = float(getIntProperty(QStringLiteral("referenceGuides_density")));
    // Higher density means closer samples: 0 gives 100 * 0.2 = 20 view units, 50 gives 70 * 0.2 =
    // 14 and 100 gives 40 * 0.2 = 8. The result is converted to scene units, because strokes
    // compare it with distances between scene points.
    pointSpacing = viewToSceneLength((100.0f - density / 100.0f * 60.0f) * 0.2f, true);
}

void LcReferenceGuides::readColors()
{
    if (preferences) {
        linesColor = preferences->getColor("guideLinesColor");
        linesColorNotActive = preferences->getColor("guideLinesColorNotActive");
        selectedLinesColor = preferences->getColor("selectedGuideLinesColor");
        pointsColor = preferences->getColor("guidePointsColor");
        selectedPointsColor = preferences->getColor("selectedGuidePointsColor");
        targetColor = preferences->getColor("guideSelectedPointsColor");
        pointSize = preferences->getFloat("guidesPointSize");
        selectedPointSize = preferences->getFloat("guidesSelectedPointSize");
        selectedEndsPointSize = preferences->getFloat("guidesSelectedEndsPointSize");
        lineWidth = preferences->getFloat("guidesLineWidth");
        selectedLineWidth = preferences->getFloat("guidesSelectedLineWidth");
        highlightPointSize = preferences->getFloat("highlightPointSize");
        highlightLineWidth = preferences->getFloat("highlightLineWidth");
        alwaysShow = preferences->getBool("alwaysShowGuides");
    }
    setButtonCheckedSilent(QStringLiteral("referenceGuides_alwaysShow"), alwaysShow);
    // The option is a percentage and the field a fraction, so 35 becomes 0.35. At 0 the release of
    // a stroke skips smoothing altogether.
    smoothing = getFloatProperty(QStringLiteral("referenceGuides_smoothing")) / 100.0f;
    brushRadius = getIntProperty(QStringLiteral("referenceGuides_brushRadius"));
    brushSmoothing = getFloatProperty(QStringLiteral("referenceGuides_brushSmoothing")) / 100.0f;
    sectionState = 0;
}

// Drops gesture state, snaps and selection, but leaves the mode as it is. The undo command calls
// it after replacing the sketch's contents, when line indices and line pointers kept from before
// may no longer fit.
void LcReferenceGuides::reset()
{
    updatePointSpacing();
    lineSnapFound = false;
    snapLine = snapSample = -1;
    shiftFound = false;
    drawing = false;
    middleButton = false;
    shiftAtPress = false;
    pressStartedGesture = false;
    // The records refer to lines and samples by index, so they mean nothing once the sketch has
    // other contents.
    joinRecords.clear();
    selectedLines.clear();
    // The selection starts again from the active line, so after an undo the restored active line
    // is also the highlighted one.
    if (sketch && sketch->activeLine)
        selectedLines.push_back(sketch->activeLine);
    snapTaken = false;
    sectionState = 0;
    weldTarget = -1;
    crossingFound = false;
    readColors();
}

void LcReferenceGuides::activated()
{
    reset();
    lcLog(interface, "Tool", displayName, "activated");
}

void LcReferenceGuides::deactivating()
{
    // A stroke, brush smoothing or end deletion cut short by a switch of
    // tool has changed the sketch already: it gets its step now, as its
    // release would have given it (not inside another step's undo or redo,
    // which refuses new steps).
    const bool canPush = interface && !interface->isUndoRunning();
    // The step must be pushed while the flags below still tell which gesture was cut short. The
    // backup taken at that gesture's press serves as the state before.
    if (canPush && sketch && pressStartedGesture && drawing && sketch->activeLine)
        pushStep("Edit Guide Line");
    else if (canPush && middleButton && deletedEndPoints > 0)
        pushStep("Delete Guide Points");
    // With these cleared, a button release that arrives after the switch finds no gesture begun
    // and no points deleted, and so pushes no second step.
    pressStartedGesture = false;
    middleButton = false;
    deletedEndPoints = 0;
    endStroke();
    setMode(ModeNormal);
}

void LcReferenceGuides::deactivated()
{
    lcLog(interface, "Tool", displayName, "deactivated");
}

void LcReferenceGuides::setMode(int newMode)
{
    // Setting the cursor repaints the view at once: only a change sets it
    // (every release of a stroke comes back to the normal mode).
    if (newMode == mode)
        return;
    mode = newMode;
    setCursor(mode == ModeWeld ? weldCursor : mode == ModeIntersect ? intersectCursor : nullptr);
}

void LcReferenceGuides::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("referenceGuides_alwaysShow")) {
        alwaysShow = value;
        if (interface)
            interface->execChecked(QStringLiteral("alwaysShowGuides"), value);
    } else if (name == QLatin1String("referenceGuides_weld")) {
        // Weld and intersect exclude each other, so switching one on unchecks the other. Switching
        // either one off returns to the normal mode.
        setMode(value ? ModeWeld : ModeNormal);
        // The other button is changed silently: a notification with false for it would come back
        // here and set the mode to normal again.
        setButtonCheckedSilent(QStringLiteral("referenceGuides_intersect"), false);
    } else if (name == QLatin1String("referenceGuides_intersect")) {
        setMode(value ? ModeIntersect : ModeNormal);
        setButtonCheckedSilent(QStringLiteral("referenceGuides_weld"), false);
    }
    if (interface)
        interface->repaint();
}

void LcReferenceGuides::onIntChanged(const QString& name, int value)
{
    if (name == QLatin1String("referenceGuides_brushRadius") ||
        name == QLatin1String("referenceGuides_brushRadius_spin")) {
        brushRadius = value;
        // The slider and its spin box show one value.
        setIntValueSilent(QStringLiteral("referenceGuides_brushRadius"), value);
        setIntValueSilent(QStringLiteral("referenceGuides_brushRadius_spin"), value);
        if (properties) {
            // Both properties are written before onPropertyChanged below, because readColors
            // reloads brushRadius from the slider's property. A change made in the spin box would
            // otherwise be overwritten by the slider's old value.
            properties->setIntByQString(QStringLiteral("referenceGuides_brushRadius"), value);
            properties->setIntByQString(QStringLiteral("referenceGuides_brushRadius_spin"), value);
        }
    } else if (name == QLatin1String("referenceGuides_density")) {
        updatePointSpacing();
        lcLog(interface, "Point spacing:", pointSpacing);
    }
    onPropertyChanged(name);
}

void LcReferenceGuides::onFloatChanged(const QString& name, float)
{
    onPropertyChanged(name);
}

// The name is ignored and the whole set of cached options is read again. This also clears
// sectionState, so changing an option in the middle of a section stroke abandons it.
void LcReferenceGuides::onPropertyChanged(const QString&)
{
    readColors();
}

void LcReferenceGuides::preferenceChanged(const QString& name)
{
    if (name != QLatin1String("alwaysShowGuides") || !preferences)
        return;
    alwaysShow = preferences->getBool("alwaysShowGuides");
    setButtonCheckedSilent(QStringLiteral("referenceGuides_alwaysShow"), alwaysShow);
    if (interface)
        interface->repaint();
}

// Call it after the edit, with backupState called before the edit. The command copies both states
// while it is constructed, so a late backup would make the two equal and undo would change
// nothing. Without an interface, a sketch or an object the edit stays but gets no step.
void LcReferenceGuides::pushStep(const char* text)
{
    if (!interface || !sketch || !object)
        return;
    interface->pushUndoCommand(
        new LcReferenceGuidesToolUndoCommand(QString::fromLatin1(text), this, sketch));
}

void LcReferenceGuides::endStroke()
{
    drawing = false;
    sectionState = 0;
}

int LcReferenceGuides::indexOfActiveLine() const
{
    return sketch ? sketch->activeLineIndex() : -1;
}

// Compares addresses and does not look inside the lines, since a line that has left the sketch may
// already be destroyed. For the same reason it has to run before code that reads through
// selectedLines.
void LcReferenceGuides::forgetRemovedLines()
{
    if (!sketch) {
        selectedLines.clear();
        return;
    }
    const std::vector<LcSketchLine*>& held = sketch->lines;
    selectedLines.erase(std::remove_if(selectedLines.begin(), selectedLines.end(),
                                       [&held](const LcSketchLine* line) {
                                           return std::find(held.begin(), held.end(), line) == held.end();
                                       }),
                        selectedLines.end());
}

// Smoothing moves samples off the reference surface, so each line is projected back onto it
// afterwards. Samples listed in fixedSamples are handed over as fixed, which keeps the older part
// of a continued line in place.
void LcReferenceGuides::smoothSelectedLines()
{
    for (LcSketchLine* line : selectedLines) {
        line->smoothPoints(smoothing, fixedSamples);
        projectLineOnReference(line);
    }
}

// The edits share one pattern: take the backup, try the change, and push a step if something
// changed. A failed attempt leaves just a fresh backup behind and adds nothing to the undo
// history.
void LcReferenceGuides::onButtonClicked(const QString& name)
{
    forgetRemovedLines();
    if (!sketch || !scene)
        return;
    LcSketchLine* active = sketch->activeLine;
    if (name == QLatin1String("referenceGuides_projectOnSymmetryPlane")) {
        if (active) {
            sketch->backupState();
            if (projectLineOnSymmetryPlane(scene, *active))
                pushStep("Project Line On Symmetry Plane");
        }
    } else if (name == QLatin1String("referenceGuides_clearAll")) {
        sketch->backupState();
        if (!sketch->lines.empty()) {
            sketch->clear();
            // The stroke, the selection and the snap refer to lines that have just gone. They are
            // dropped before the step is pushed and the view repainted.
            endStroke();
            selectedLines.clear();
            lineSnapFound = false;
            pushStep("Clear Guide Lines");
        }
    } else if (name == QLatin1String("referenceGuides_clearSelected")) {
        sketch->backupState();
        if (active && sketch->deleteLine(active)) {
            endStroke();
            selectedLines.clear();
            lineSnapFound = false;
            pushStep("Delete Guide Line");
        }
    } else if (name == QLatin1String("referenceGuides_mirror")) {
        if (scene->symmetry) {
            sketch->backupState();
            if (addMirroredLine())
                pushStep("Mirror Guide Line");
        } else {
            lcLogStatement(interface) << "Warning:" << "Symmetry not activated!";
            if (interface)
                interface->alert("Symmetry mode not active!");
        }
    } else if (name == QLatin1String("referenceGuides_close")) {
        sketch->backupState();
        if (active && closeLineOntoFirst(*active))
            pushStep("Close Guide Line");
    } else if (name == QLatin1String("referenceGuides_smooth")) {
        sketch->backupState();
        if (!selectedLines.empty()) {
            bool any = false;
            for (LcSketchLine* line : selectedLines) {
                line->smoothPoints(smoothing, fixedSamples);
                projectLineOnReference(line);
                // One line with samples is enough for a step; a selection of empty lines pushes
                // none.
                any = any || !line->samples.empty();
            }
            if (any)
                pushStep("Smooth Guide Line");
        }
    } else if (name == QLatin1String("referenceGuides_cut")) {
        // A cut needs a picked sample on the active line; an index of -1 means that none is
        // picked.
        if (active && active->activePointIndex >= 0) {
            sketch->backupState();
            if (sketch->splitLine(active, active->activePointIndex))
                pushStep("Cut Guide Line");
        }
    }
    if (interface)
        interface->repaint();
}

// Gestures call this without an argument to mirror the line just drawn, while section strokes pass
// each new line. It takes no backup and pushes no step, so the copy belongs to the caller's step.
bool LcReferenceGuides::addMirroredLine(LcSketchLine* line)
{
    if (!line && sketch)
        line = sketch->activeLine;
    if (!line || !sketch)
        return false;
    return addMirroredCopy(scene, *sketch, *line) != nullptr;
}

void LcReferenceGuides::projectLineOnReference(LcSketchLine* line)
{
    if (line)
        projectSamplesOnReference(scene, *line, true);
}

void LcReferenceGuides::ctrlPressed()
{
    // Welding starts from the active line, so without one the key changes nothing.
    if (sketch && sketch->activeLine) {
        setMode(ModeWeld);
        setButtonCheckedSilent(QStringLiteral("referenceGuides_weld"), true);
    }
}

void LcReferenceGuides::ctrlReleased()
{
    setMode(ModeNormal);
    setButtonCheckedSilent(QStringLiteral("referenceGuides_weld"), false);
}

void LcReferenceGuides::escapePressed()
{
    setMode(ModeNormal);
    setButtonCheckedSilent(QStringLiteral("referenceGuides_weld"), false);
    setButtonCheckedSilent(QStringLiteral("referenceGuides_intersect"), false);
}

void LcReferenceGuides::deletePressed()
{
    if (!sketch)
        return;
    // Without an active line there is nothing to delete: no empty step.
    if (!sketch->activeLine)
        return;
    sketch->backupState();
    // The selection may hold the line deleted here, so it is cleared below before anything reads
    // it again.
    sketch->deleteLine(sketch->activeLine);
    endStroke();
    selectedLines.clear();
    lineSnapFound = false;
    pushStep("Delete Guide Line");
    if (interface)
        interface->repaint();
}

// Deselecting is an undo step of its own. With no active line it returns before the backup, so
// repeated clicks on empty space do not fill the history.
void LcReferenceGuides::deselectActiveLine()
{
    if (!sketch || !sketch->activeLine)
        return;
    sketch->backupState();
    sketch->setActiveLine(-1, nullptr);
    selectedLines.clear();
    lcLog(interface, "Deselect Guide Line");
    pushStep("Deselect Guide Line");
}

// Searches around cursorHit, which the caller must have refreshed, within one point spacing. All
// four fields are overwritten on each call, so a miss also clears an earlier hit.
void LcReferenceGuides::findVertexSnap()
{
    const LcBorderVertexSnap snap = findBorderVertexSnap(scene, cursorHit, pointSpacing);
    vertexSnapFound = snap.found;
    vertexSnapObject = snap.objectId;
    vertexSnapIndex = snap.vertex;
    vertexSnapPosition = snap.position;
}

// --- The undo command ----------------------------------------------------------------

LcReferenceGuidesToolUndoCommand::LcReferenceGuidesToolUndoCommand(const QString& text,
                                                                   LcReferenceGuides* tool,
                                                                   LcSketch* sketch)
    : LcToolUndoCommand(text, tool), guides(tool), sketch(sketch)
{
    // The command owns these two copies, while the tool and the live sketch are only referred to.
    // Both copies are taken now, because the sketch's backup is overwritten by the next gesture.
    before = new LcSketch(sketch->interface, nullptr);
    after = new LcSketch(sketch->interface, nullptr);
    before->scene = after->scene = sketch->scene;
    sketch->copyBackupTo(before);
    sketch->copyTo(after);
}

LcReferenceGuidesToolUndoCommand::~LcReferenceGuidesToolUndoCommand()
{
    delete before;
    delete after;
}

// Copies into the live sketch instead of replacing it, so the pointers to it held by the tool and
// by other commands stay valid. The reset has to follow the copy, since it takes the selection
// from the restored active line.
void LcReferenceGuidesToolUndoCommand::restore(const LcSketch* from)
{
    from->copyTo(sketch);
    guides->reset();
    if (interface)
        interface->repaint();
}

void LcReferenceGuidesToolUndoCommand::redo()
{
    LcToolUndoCommand::redo();
    // Tested after the base class has run; without an object the sketch is left untouched.
    if (!object)
        return;
    restore(after);
}

void LcReferenceGuidesToolUndoCommand::undo()
{
    LcToolUndoCommand::undo();
    if (!object)
        return;
    restore(before);
}
