/*
 * Keeps the state, options, panel actions and undo steps of a tool that edits sketch lines and
 * builds mesh geometry from them. An edit saves the sketch with backupState(), changes it and then
 * calls pushStep(), whose command copies both the backup and the current lines, so this order must
 * be kept. Options are cached in fields by readColors(), which re-reads them from the properties
 * after changes. apply() raises `building` around the build, and the panel and key handlers return
 * early while it is set. Undo and redo copy a whole sketch back and then reset the tool's picks.
 */
#include "tools/draw/LcDraw.h"

#include "common/LcUtils.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "sketch/LcSketchOld.h"
#include "framework/LcDeferredFrame.h"
#include "tools/common/LcStrokeLines.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>

namespace {

// Swallows the user's keys, clicks and wheel while a build runs the event
// loop through its progress updates: Return, a click, undo or apply could
// otherwise re-enter the build or change the mesh under it.
class LcBuildInputGuard : public QObject
{
public:
    using QObject::QObject;
    // Returning true ends an event's delivery. Everything not listed, such as paint and timer
    // events, passes through, so the progress display can still update during the build. Installed
    // on the application object, the filter sees events before their receivers do.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

LcDraw::LcDraw(const QString& id, const QString& displayName, LcConnection* connection,
               QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    sketch = new LcSketch(interface, this);
    sketch->scene = scene;
    brush = new LcBrush(scene, interface, this);
    for (LcSketchOld*& r : recorders)
        r = new LcSketchOld(this);
    const QString folder = QStringLiteral("tools/") + lowerId;
    drawCursor = loadCursor(folder + QStringLiteral("/cursor.png"), 1, 1);
    weldCursor = loadCursor(folder + QStringLiteral("/cursor_weld.png"), 1, 1);
    intersectCursor = loadCursor(folder + QStringLiteral("/cursor_intersect.png"), 1, 1);
    // The widgets must be read into the properties first, because readColors() and the choice of
    // newLineType below take their values from there.
    readWidgetsIntoProperties();
    // A starting value; updatePointSpacing() replaces it when reset() runs on activation.
    pointSpacing = 0.1f;
    readColors();
    // Loft wins if both loft and sweep are set, and with neither set new lines are plain.
    newLineType = getBoolProperty(QStringLiteral("draw_loft"))
                      ? LoftLine
                      : getBoolProperty(QStringLiteral("draw_sweep")) ? SweepLine : PlainLine;
}

LcDraw::~LcDraw()
{
    delete drawCursor;
    delete weldCursor;
    delete intersectCursor;
}

// --- Lines and options --------------------------------------------------------------

int LcDraw::getLineType(LcSketchLine* line)
{
    if (!line)
        return PlainLine;
    // Reading can write: a line that has no type yet gets PlainLine stored, so later reads find
    // the property.
    if (!hasProperty(line, QStringLiteral("type")))
        line->setInt("type", PlainLine);
    return line->getInt("type");
}

void LcDraw::setLineType(LcSketchLine* line, int type)
{
    if (line)
        line->setInt("type", type);
}

void LcDraw::updatePointSpacing()
{
    const float density = float(getIntProperty(QStringLiteral("draw_density")));
    // A higher density gives a shorter spacing. Before the conversion to scene length, density 0
    // gives 100 * 0.05 = 5, density 50 gives 60 * 0.05 = 3 and density 100 gives 20 * 0.05 = 1.
    pointSpacing = viewToSceneLength((100.0f - density / 100.0f * 80.0f) * 0.05f, true);
}

// Reads the tool options as well as the colours, and drops the hover and section state as a side
// effect. Percent values become fractions, so a smoothing of 50 is stored as 0.5. Without
// preferences the colours and sizes keep their former values.
void LcDraw::readColors()
{
    smoothing = getFloatProperty(QStringLiteral("draw_smoothing")) / 100.0f;
    brushSmoothing = getFloatProperty(QStringLiteral("draw_brushSmoothing")) / 100.0f;
    pointCount = getIntProperty(QStringLiteral("draw_points"));
    sweepSteps = getIntProperty(QStringLiteral("draw_sweepSteps"));
    autoInvert = getBoolProperty(QStringLiteral("draw_autoInvert"));
    forceStartEnd = getBoolProperty(QStringLiteral("draw_forceStartEnd"));
    brushRadius = getIntProperty(QStringLiteral("draw_brushRadius"));
    sectionState = 0;
    hoveredFound = false;
    if (preferences) {
        selectedLinesColor = preferences->getColor("selectedGuideLinesColor");
        gradientColor1 = preferences->getColor("guideLinesGradientColor1");
        gradientColor2 = preferences->getColor("guideLinesGradientColor2");
        loftColor = preferences->getColor("guideLinesLoftColor");
        sweepColor = preferences->getColor("guideLinesSweepColor");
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
    }
}

// Gives all lines the same sample count. Edits that change a line's course call this before
// pushStep(), so the copy kept for redo already holds the resampled lines.
void LcDraw::resampleLines()
{
    // The form holds the count at 2 or more; a smaller count is taken as 2.
    const int count = std::max(2, getIntProperty(QStringLiteral("draw_points")));
    for (LcSketchLine* line : sketch->lines)
        line->resampleToCount(count);
}

// Clears picks and gesture state but leaves the sketch's lines alone. It also runs after an undo
// or redo has replaced the sketch's content.
void LcDraw::reset()
{
    updatePointSpacing();
    nearFound = false;
    brushFound = false;
    drawing = false;
    middleHeld = false;
    brushStroke = false;
    joined = false;
    joinedPairs.clear();
    pressStartedGesture = false;
    // Rebuilt from the active line rather than kept, so no line pointer taken before an undo or
    // redo stays in the selection.
    selectedLines.clear();
    if (sketch->activeLine)
        selectedLines.push_back(sketch->activeLine);
    sectionState = 0;
    readColors();
    weldLock = false;
    // The value -1 means none, and lineAt() turns it into a null pointer.
    targetLine = nearLine = nearPoint = brushLine = -1;
    crossing = false;
}

void LcDraw::activated()
{
    // An object of another class gives null here. getWorkMesh() then returns null too, and apply()
    // does nothing.
    workMesh = dynamic_cast<LcMesh*>(object);
    reset();
    resampleLines();
    lcLog(interface, "Tool", displayName, "activated");
}

void LcDraw::deactivated()
{
    // Only the mesh is let go; the sketch keeps its lines for the next activation.
    workMesh = nullptr;
    lcLog(interface, "Tool", displayName, "deactivated");
}

// Changes the mode and the cursor only. Callers must set the buttons, the properties and weldLock
// themselves.
void LcDraw::setMode(int newMode)
{
    mode = newMode;
    setCursor(mode == ModeWeld ? weldCursor : mode == ModeIntersect ? intersectCursor : drawCursor);
}

// The buttons are set silently, so the matching properties are written here as well to keep the
// two in step.
void LcDraw::setModeButtons(bool weld, bool intersect)
{
    setButtonCheckedSilent(QStringLiteral("draw_weld"), weld);
    setButtonCheckedSilent(QStringLiteral("draw_intersect"), intersect);
    if (properties) {
        properties->setBoolByQString(QStringLiteral("draw_weld"), weld);
        properties->setBoolByQString(QStringLiteral("draw_intersect"), intersect);
    }
}

// Returns the mesh only while the tool is active, the mesh is still the current object and the
// scene still lists it. The stored pointer is compared, not read, so this also works after the
// mesh has been deleted. Callers must handle null.
LcMesh* LcDraw::getWorkMesh() const
{
    if (!active || !workMesh || object != workMesh || !scene)
        return nullptr;
    // A mesh deleted under the tool is no longer in the scene's list.
    for (const LcObject* candidate : scene->objects)
        if (candidate == workMesh)
            return workMesh;
    return nullptr;
}

int LcDraw::indexOfActiveLine() const
{
    return sketch->activeLineIndex();
}

LcSketchLine* LcDraw::lineAt(int index) const
{
    return index >= 0 && index < int(sketch->lines.size()) ? sketch->lines[size_t(index)] : nullptr;
}

// Records the edit just made. The command copies the sketch's backup as its "before" state and the
// present lines as its "after" state, so backupState() must have run before the edit and the edit
// must be complete. Without an interface or an object no step is recorded.
void LcDraw::pushStep(const char* text)
{
    if (!interface || !object)
        return;
    interface->pushUndoCommand(new LcDrawToolUndoCommand(QString::fromLatin1(text), this, sketch));
}

// Losing the active line counts as an undo step of its own, although no line changes shape. With
// no active line nothing is recorded.
void LcDraw::deselectActiveLine()
{
    if (!sketch->activeLine)
        return;
    sketch->backupState();
    sketch->setActiveLine(-1, nullptr);
    selectedLines.clear();
    lcLog(interface, "Deselect Draw Line");
    pushStep("Deselect Draw Line");
}

void LcDraw::refreshNormals(LcSketchLine* line)
{
    if (line)
        projectSamplesOnReference(scene, *line, false);
}

// Null stands for the active line. The backup and the undo step are left to the caller, and false
// tells it that no line was added, so no step should be pushed.
bool LcDraw::addMirroredLine(LcSketchLine* line)
{
    hoveredFound = false;
    if (!line)
        line = sketch->activeLine;
    if (!scene || !scene->symmetry || !line)
        return false;
    // The active line's type is used when there is one, even if another line was passed in.
    const int type = getLineType(sketch->activeLine ? sketch->activeLine : line);
    LcSketchLine* copy = addMirroredCopy(scene, *sketch, *line);
    if (!copy)
        return false;
    setLineType(copy, type);
    return true;
}

void LcDraw::onBoolChanged(const QString& name, bool value)
{
    if (building)
        return;
    if (name == QLatin1String("draw_line") || name == QLatin1String("draw_loft") ||
        name == QLatin1String("draw_sweep")) {
        // The three are exclusive: the button turned on names the type (the
        // one turned off may report after it).
        if (value)
            newLineType = name == QLatin1String("draw_line") ? PlainLine
                          : name == QLatin1String("draw_loft") ? LoftLine
                                                               : SweepLine;
    } else if (name == QLatin1String("draw_weld")) {
        // Switching weld either way also clears intersect, and the intersect branch does the same
        // for weld, so at most one of the two stays on. Switching either one off leads back to
        // draw mode.
        setMode(value ? ModeWeld : ModeDraw);
        weldLock = value;
        setButtonCheckedSilent(QStringLiteral("draw_intersect"), false);
        if (properties)
            properties->setBoolByQString(QStringLiteral("draw_intersect"), false);
    } else if (name == QLatin1String("draw_intersect")) {
        setMode(value ? ModeIntersect : ModeDraw);
        weldLock = false;
        setButtonCheckedSilent(QStringLiteral("draw_weld"), false);
        if (properties)
            properties->setBoolByQString(QStringLiteral("draw_weld"), false);
    } else if (name == QLatin1String("draw_creaseSelected")) {
        // The backup has to hold the old crease value, so it is taken before the assignment even
        // though a step follows only with an active line.
        sketch->backupState();
        if (sketch->activeLine)
            sketch->activeLine->type = value ? 1 : 0;
        lcLog(interface, "Draw Crease", value);
        // A crease change without an active line changes nothing: no step.
        if (sketch->activeLine)
            pushStep(value ? "Crease Draw Line" : "Uncrease Draw Line");
    } else if (name == QLatin1String("draw_preview")) {
        if (value) {
            buildGeometry(false);
        } else {
            for (LcSketchOld* r : recorders)
                r->clear();
        }
    } else if (name == QLatin1String("draw_autoInvert") || name == QLatin1String("draw_forceStartEnd")) {
        // Refreshes the cached autoInvert and forceStartEnd from the properties.
        readColors();
    }
    if (interface)
        interface->repaint();
}

void LcDraw::onIntChanged(const QString& name, int value)
{
    if (building)
        return;
    if (name == QLatin1String("draw_points")) {
        pointCount = value;
        resampleLines();
    } else if (name == QLatin1String("draw_sweepSteps")) {
        sweepSteps = value;
    } else if (name == QLatin1String("draw_brushRadius") ||
               name == QLatin1String("draw_brushRadius_spin")) {
        brushRadius = value;
        // The slider and its spin box show one value.
        setIntValueSilent(QStringLiteral("draw_brushRadius"), value);
        setIntValueSilent(QStringLiteral("draw_brushRadius_spin"), value);
        // onPropertyChanged() below ends in readColors(), which reloads brushRadius from the
        // draw_brushRadius property. Without this write, a change made in the spin box could be
        // replaced by the slider's older value.
        if (properties) {
            properties->setIntByQString(QStringLiteral("draw_brushRadius"), value);
            properties->setIntByQString(QStringLiteral("draw_brushRadius_spin"), value);
        }
    } else if (name == QLatin1String("draw_density")) {
        updatePointSpacing();
    }
    onPropertyChanged(name);
    if (interface)
        interface->repaint();
}

// The new value is not used directly; readColors() fetches it from the properties.
void LcDraw::onFloatChanged(const QString& name, float)
{
    onPropertyChanged(name);
}

void LcDraw::onPropertyChanged(const QString& name)
{
    if (name == QLatin1String("draw_density"))
        updatePointSpacing();
    readColors();
}

void LcDraw::onButtonClicked(const QString& name)
{
    // A build runs the event loop through its progress: nothing may start
    // another edit until it has ended.
    if (building || !scene)
        return;
    // The frames of the build, its step and the action itself come as one
    // frame after the click: each would draw the whole scene inside it.
    const LcDeferredFrame oneFrameAfter(interface);
    LcSketchLine* active = sketch->activeLine;
    // Projecting and smoothing leave the hover result in place; other actions drop it.
    if (name != QLatin1String("draw_projectOnSymmetryPlane") && name != QLatin1String("draw_smooth"))
        hoveredFound = false;
    if (name == QLatin1String("draw_projectOnSymmetryPlane")) {
        if (active) {
            sketch->backupState();
            // A false result means nothing is recorded, so an action without effect adds no undo
            // step. The branches for mirror, close and cut follow the same rule.
            if (projectLineOnSymmetryPlane(scene, *active)) {
                resampleLines();
                pushStep("Project Line On Symmetry Plane");
            }
        }
    } else if (name == QLatin1String("draw_apply")) {
        apply();
    } else if (name == QLatin1String("draw_clearAll")) {
        sketch->backupState();
        if (!sketch->lines.empty()) {
            sketch->clear();
            drawing = false;
            // The selection may still point at the lines just removed, so it is emptied together
            // with the pick flags.
            selectedLines.clear();
            nearFound = joined = false;
            pushStep("Clear Draw Lines");
        }
    } else if (name == QLatin1String("draw_clearSelected")) {
        sketch->backupState();
        if (active && sketch->deleteLine(active)) {
            drawing = false;
            selectedLines.clear();
            nearFound = joined = false;
            pushStep("Delete Draw Line");
        }
    } else if (name == QLatin1String("draw_mirror")) {
        if (!scene->symmetry) {
            lcLogStatement(interface) << "Warning:" << "Symmetry not activated!";
            if (interface)
                interface->alert("Symmetry mode not active!");
        } else {
            sketch->backupState();
            if (addMirroredLine()) {
                resampleLines();
                pushStep("Mirror Draw Line");
            }
        }
    } else if (name == QLatin1String("draw_close")) {
        sketch->backupState();
        if (active && closeLineOntoFirst(*active)) {
            resampleLines();
            pushStep("Close Draw Line");
        }
    } else if (name == QLatin1String("draw_invert")) {
        if (active) {
            sketch->backupState();
            active->reverse();
            resampleLines();
            pushStep("Invert Draw Line");
        }
    } else if (name == QLatin1String("draw_smooth")) {
        sketch->backupState();
        bool any = false;
        // Works on the whole selection, not just the active line. Smoothing moves points, so each
        // line is projected onto the reference again afterwards. `any` stays false when the
        // selection is empty or its lines have no samples, and then no step is pushed.
        for (LcSketchLine* line : selectedLines) {
            line->smoothPoints(smoothing, frozenPoints);
            refreshNormals(line);
            any = any || !line->samples.empty();
        }
        if (any) {
            resampleLines();
            pushStep("Smooth Draw Line");
        }
    } else if (name == QLatin1String("draw_cut")) {
        // Splitting needs a chosen point on the active line; a negative index means there is none.
        if (active && active->activePointIndex >= 0) {
            sketch->backupState();
            if (sketch->splitLine(active, active->activePointIndex)) {
                resampleLines();
                pushStep("Cut Draw Line");
            }
        }
    } else if (name == QLatin1String("draw_setLine") || name == QLatin1String("draw_setLoft") ||
               name == QLatin1String("draw_setSweep")) {
        const int type = name == QLatin1String("draw_setLine")   ? PlainLine
                         : name == QLatin1String("draw_setLoft") ? LoftLine
                                                                 : SweepLine;
        // Choosing the type a line already has records nothing. A type change moves no points, so
        // no resampling is needed.
        if (active && getLineType(active) != type) {
            sketch->backupState();
            setLineType(active, type);
            pushStep("Change Line Type");
        }
    }
}

void LcDraw::progress(const QString& text, int value)
{
    // The window paces the bar's updates itself: every call still runs its
    // event pass (Escape, the input guard).
    if (interface)
        interface->setProgress(text, value);
    if (progressHook)
        progressHook();
}

void LcDraw::endProgress()
{
    if (interface)
        interface->endProgress();
}

// Builds geometry from the sketch into the work mesh as one undo step of the mesh, not of the
// sketch. The mesh backup comes first because the build changes the mesh.
void LcDraw::apply()
{
    LcMesh* mesh = getWorkMesh();
    if (!mesh || building)
        return;
    mesh->backupGeometry();
    // While the build runs the event loop, the mesh reports busy (no input
    // reaches the tool, the overlay is not drawn) and the user's keys and
    // clicks are held back, so nothing re-enters the build or undoes under it.
    building = true;
    // The former busy state is put back after the build instead of a plain false, so a mesh that
    // was already busy stays so.
    const bool wasBusy = mesh->busy;
    mesh->busy = true;
    LcBuildInputGuard guard;
    QCoreApplication::instance()->installEventFilter(&guard);
    // Points at a local object, so it is valid only until it is cleared after the build.
    inputGuard = &guard;
    const bool added = buildGeometry(true);
    QCoreApplication::instance()->removeEventFilter(&guard);
    inputGuard = nullptr;
    mesh->busy = wasBusy;
    building = false;
    // A build that added nothing leaves no undo step, but the recorders are emptied in either
    // case.
    if (added)
        mesh->pushUndoCommand(QStringLiteral("Draw Create Geometry"));
    for (LcSketchOld* r : recorders)
        r->clear();
}

// --- Keys ------------------------------------------------------------------------

void LcDraw::ctrlPressed()
{
    // Weld mode by key needs an active line. ctrlReleased() has no such test, so welding ends even
    // if the line was deleted while the key was held.
    if (building || !sketch->activeLine)
        return;
    setMode(ModeWeld);
    setButtonCheckedSilent(QStringLiteral("draw_weld"), true);
    if (properties)
        properties->setBoolByQString(QStringLiteral("draw_weld"), true);
    weldLock = true;
}

void LcDraw::ctrlReleased()
{
    if (building)
        return;
    setMode(ModeDraw);
    setButtonCheckedSilent(QStringLiteral("draw_weld"), false);
    if (properties)
        properties->setBoolByQString(QStringLiteral("draw_weld"), false);
    weldLock = false;
}

void LcDraw::deletePressed()
{
    if (building)
        return;
    hoveredFound = false;
    // Without an active line there is nothing to delete: no empty step.
    if (!sketch->activeLine)
        return;
    sketch->backupState();
    sketch->deleteLine(sketch->activeLine);
    drawing = false;
    selectedLines.clear();
    nearFound = joined = false;
    pushStep("Delete Draw Line");
    if (interface)
        interface->repaint();
}

// Leaves weld and intersect mode without touching the lines or the active line.
void LcDraw::escapePressed()
{
    if (building)
        return;
    setMode(ModeDraw);
    setModeButtons(false, false);
    weldLock = false;
}

void LcDraw::returnPressed()
{
    // Goes through the button handler, so Return gets the same building check and single deferred
    // frame as a click on Apply.
    onButtonClicked(QStringLiteral("draw_apply"));
}

// --- The undo command ------------------------------------------------------------

LcDrawToolUndoCommand::LcDrawToolUndoCommand(const QString& text, LcDraw* tool, LcSketch* sketch)
    : LcToolUndoCommand(text, tool), draw(tool), sketch(sketch)
{
    // Both copies have no parent and belong to the command, whose destructor deletes them. They
    // are whole sketches, so undoing does not depend on which lines the edit touched.
    before = new LcSketch(sketch->interface, nullptr);
    after = new LcSketch(sketch->interface, nullptr);
    before->scene = after->scene = sketch->scene;
    sketch->copyBackupTo(before);
    sketch->copyTo(after);
}

LcDrawToolUndoCommand::~LcDrawToolUndoCommand()
{
    delete before;
    delete after;
}

// The copy must come first: reset() takes the selection from the active line of the restored
// sketch, and resampling then applies the point count set now, which may differ from the one in
// use when the step was made.
void LcDrawToolUndoCommand::restore(const LcSketch* from)
{
    from->copyTo(sketch);
    draw->reset();
    draw->resampleLines();
    if (interface)
        interface->repaint();
}

void LcDrawToolUndoCommand::redo()
{
    LcToolUndoCommand::redo();
    // During a build the lines are left as they are, since replacing them would pull them from
    // under the running build. undo() holds to the same rule.
    if (!object || draw->isBuilding())
        return;
    restore(after);
}

void LcDrawToolUndoCommand::undo()
{
    LcToolUndoCommand::undo();
    if (!object || draw->isBuilding())
        return;
    restore(before);
}
