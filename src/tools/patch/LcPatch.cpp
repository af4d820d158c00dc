// The Patch tool: options, actions, keys and the undo command.
#include "tools/patch/LcPatch.h"

#include "common/LcUtils.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "framework/LcDeferredFrame.h"

#include <QCursor>

#include <algorithm>

// Turns the Patch panel's options, buttons, keys and wheel into edits of a single LcSketch, the
// network of lines and polygons, and records the edits as undo steps. An undoable action calls
// backup() first, changes the sketch, then calls pushStep(), whose command takes that backup as
// its state before. The state after is copied only when needed, by the next backup() or by the
// first undo, through a slot that the command owns and the tool watches as liveAfter. Undo and
// redo copy a stored network back into the same sketch and then call reset(), which renews the
// line pointers and indices held by the tool.
LcPatch::LcPatch(const QString& id, const QString& displayName, LcConnection* connection,
                 QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    sketch = new LcSketch(interface, this);
    sketch->scene = scene;
    // The lambda reads quiet each time it runs, so switching patch_dbg later takes effect without
    // setting the sink again.
    sketch->logSink = [this](const QString& text) {
        if (!quiet)
            lcLog(interface, text);
    };
    brush = new LcBrush(scene, interface, this);
    readWidgetsIntoProperties();
    const QString folder = QStringLiteral("tools/") + lowerId;
    weldCursor = loadCursor(folder + QStringLiteral("/cursor_weld.png"), 1, 1);
    intersectCursor = loadCursor(folder + QStringLiteral("/cursor_intersect.png"), 1, 1);
    if (preferences)
        workMeshColor = preferences->getColor("workMeshColor");
    quiet = !getBoolProperty(QStringLiteral("patch_dbg"));
    lineMode = getBoolProperty(QStringLiteral("patch_straightLines")) ? 1 : 0;
    sketch->projectPatch = getBoolProperty(QStringLiteral("patch_projectGeometry"));
    sketch->borderBlend = float(getIntProperty(QStringLiteral("patch_borderBlend"))) / 100.0f;
    // Comes last because reset() reads sketch->activeLine and, through readColors(), writes into
    // the sketch. The qualified name picks this class's version, which is also the one a virtual
    // call would reach during construction.
    LcPatch::reset();
}

LcPatch::~LcPatch()
{
    delete weldCursor;
    delete intersectCursor;
}

// --- Helpers ------------------------------------------------------------------------

LcMesh* LcPatch::workMesh() const
{
    // The object may be deleted while the tool is active: the pointer is
    // valid only while it is still the tool's object and in the scene.
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    // The loop compares addresses and does not read through mesh, so a mesh that is no longer
    // listed in the scene simply gives null.
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

void LcPatch::dbg(const QString& text) const
{
    if (!quiet)
        lcLog(interface, text);
}

// The copy has no parent, which leaves the shared pointer as its owner. It is handed out as const
// because one copy can serve as the state after of one step and the state before of the next.
std::shared_ptr<const LcSketch> LcPatch::networkCopy() const
{
    auto copy = std::make_shared<LcSketch>(sketch->interface, nullptr);
    copy->scene = sketch->scene;
    sketch->copyTo(copy.get());
    return copy;
}

// Must run before the network is changed. If the action then turns out to change nothing, no step
// is pushed and the unused copy stays until the next backup replaces it.
void LcPatch::backup()
{
    // The sketch's own backup is not used: the copy is shared with the last
    // step's state after when the network is still that state.
    sketch->clearBackupLines();
    backupNetwork = networkCopy();
    // With step A pushed and step B about to start, the copy made here becomes both A's state
    // after and B's state before, so two steps share one copy. If A's command is already gone,
    // lock() gives null and the copy serves B alone.
    if (const std::shared_ptr<LcPatchNetworkSlot> slot = liveAfter.lock(); slot && !slot->network)
        slot->network = backupNetwork;
    // The edit that follows makes the live network differ from the last step's result, so the link
    // has to end here.
    liveAfter.reset();
    // Saved along with the network because an action may zero loftLineId before it pushes its
    // step.
    savedLoftLineId = loftLineId;
}

// Call it after the edit is complete: the command's constructor takes the backup and reads the
// current loftLineId as the value for redo. Without an interface or an object the edit stays in
// the sketch but no step is recorded.
void LcPatch::pushStep(const QString& text)
{
    if (!interface || !object)
        return;
    interface->pushUndoCommand(new LcPatchToolUndoCommand(text, this, sketch));
}

// The hover is held as indices into the sketch's lines, so actions that add, remove or split lines
// call this. Otherwise an old index could still be in range and point to a different line.
void LcPatch::clearHover()
{
    hoverKind = 0;
    hoverIndex = -1;
    hoverPoint = -1;
}

void LcPatch::deselect()
{
    sketch->setActiveLine(-1, nullptr);
}

// Mode 1 is weld, 2 is intersect and 0 is neither; deriving both toggles from the one number keeps
// them from being on together. The panel buttons are not touched here, so callers set those
// themselves.
void LcPatch::setEditMode(int mode)
{
    editMode = mode;
    weldToggle = mode == 1;
    intersectToggle = mode == 2;
    setCursor(mode == 1 ? weldCursor : mode == 2 ? intersectCursor : nullptr);
}

// Gives null for -1 and for an index past the end, which lets callers pass the hover index without
// checking it first.
LcSketchLine* LcPatch::lineAt(int index) const
{
    return index >= 0 && index < int(sketch->lines.size()) ? sketch->lines[size_t(index)] : nullptr;
}

// selectedLine is a plain pointer that can outlive its line, so it is looked up among the sketch's
// lines by address before it is handed out.
LcSketchLine* LcPatch::liveSelectedLine() const
{
    return selectedLine && lineIndex(selectedLine) >= 0 ? selectedLine : nullptr;
}

int LcPatch::lineIndex(const LcSketchLine* line) const
{
    return line ? indexOfLine(line, sketch->lines) : -1;
}

// For use after lines have been removed: it drops the selection, the hover and the loft line,
// where an id of 0 means none.
void LcPatch::clearLinesState()
{
    leftHeld = false;
    selectedLine = nullptr;
    highlightFound = false;
    highlightAdded = false;
    clearHover();
    loftLineId = 0;
}

// --- Options ------------------------------------------------------------------------

void LcPatch::readColors()
{
    // Without preferences the colours and sizes keep their present values, while the options below
    // are still read.
    if (preferences) {
        guideLinesColor = preferences->getColor("guideLinesColor");
        selectedGuideLinesColor = preferences->getColor("selectedGuideLinesColor");
        loftGuideLinesColor = preferences->getColor("loftGuideLinesColor");
        guidePointsColor = preferences->getColor("guidePointsColor");
        selectedGuidePointsColor = preferences->getColor("selectedGuidePointsColor");
        guideSelectedPointsColor = preferences->getColor("guideSelectedPointsColor");
        guidesPointSize = preferences->getFloat("guidesPointSize");
        guidesSelectedPointSize = preferences->getFloat("guidesSelectedPointSize");
        guidesSelectedEndsPointSize = preferences->getFloat("guidesSelectedEndsPointSize");
        guidesLineWidth = preferences->getFloat("guidesLineWidth");
        guidesSelectedLineWidth = preferences->getFloat("guidesSelectedLineWidth");
        highlightPointSize = preferences->getFloat("highlightPointSize");
        highlightLineWidth = preferences->getFloat("highlightLineWidth");
    }
    // The widgets hold whole percentages and the members hold fractions, so 35 becomes 0.35.
    smoothing = float(getIntProperty(QStringLiteral("patch_smoothing"))) / 100.0f;
    brushSmoothing = float(getIntProperty(QStringLiteral("patch_brushSmoothing"))) / 100.0f;
    brushRadius = getIntProperty(QStringLiteral("patch_brushRadius"));
    // The count is kept within 1 to 30: 0 becomes 1 and 45 becomes 30.
    defaultNumDivisions = std::clamp(getIntProperty(QStringLiteral("patch_defaultNumDivisions")), 1, 30);
    // Only stores the flag. Removing polygons that no longer fit and rebuilding the network are
    // done in onBoolChanged(), when the option itself changes.
    sketch->allowTriangles = getBoolProperty(QStringLiteral("patch_allowTriangles"));
    alwaysShow = getBoolProperty(QStringLiteral("patch_alwaysShow"));
    allowGeometryLines = getBoolProperty(QStringLiteral("patch_allowGeometryLines"));
    projectLines = getBoolProperty(QStringLiteral("patch_projectLines"));
    screenProject = getBoolProperty(QStringLiteral("patch_screenProject"));
    loftNumDivisions = std::clamp(getIntProperty(QStringLiteral("patch_loftNumDivisions")), 1, 30);
    loft = getBoolProperty(QStringLiteral("patch_loft"));
    loftAuto = getBoolProperty(QStringLiteral("patch_loftAuto"));
    loftAutoFromFirst = getBoolProperty(QStringLiteral("patch_loftAutoFromFirst"));
    loftConstrain = getBoolProperty(QStringLiteral("patch_loftConstrain"));
    loftAllowGeometryLines = getBoolProperty(QStringLiteral("patch_loftAllowGeometryLines"));
    // The division widgets edit the active line, so they are enabled only when there is one and it
    // is not a geometry line.
    LcSketchLine* line = sketch->activeLine;
    const bool editable = line && !line->divisions.isGeometry;
    setWidgetEnabled(QStringLiteral("patch_selectedNumDivisions"), editable);
    setWidgetEnabled(QStringLiteral("patch_selectedNumDivisions_spin"), editable);
    if (editable) {
        setIntValueSilent(QStringLiteral("patch_selectedNumDivisions"), line->getNumDivisions());
        setIntValueSilent(QStringLiteral("patch_selectedNumDivisions_spin"), line->getNumDivisions());
    }
}

// An id of 0 means no polygon is selected. An id that is not found is treated the same way: the
// three widgets are disabled and the enable button keeps its last checked state.
void LcPatch::updatePolygonWidgets()
{
    const uint32_t id = sketch->selectedPolygonId();
    const LcSketchPolygon* polygon = id ? sketch->findPolygon(id) : nullptr;
    for (const char* name : {"patch_enablePolygon", "patch_prevPattern", "patch_nextPattern"})
        setWidgetEnabled(QString::fromLatin1(name), polygon != nullptr);
    if (polygon)
        setButtonCheckedSilent(QStringLiteral("patch_enablePolygon"), polygon->enabled);
}

// With no active line the widgets show the count of the hovered line but stay disabled, as a
// read-only display. An active geometry line disables them and leaves the number as it was; any
// other active line enables them with its own count.
void LcPatch::updateDivisionWidgets()
{
    const QString slider = QStringLiteral("patch_selectedNumDivisions");
    const QString spin = QStringLiteral("patch_selectedNumDivisions_spin");
    LcSketchLine* line = sketch->activeLine;
    if (!line) {
        if (hoverKind == 1 && lineAt(hoverIndex)) {
            setIntValueSilent(slider, lineAt(hoverIndex)->getNumDivisions());
            setIntValueSilent(spin, lineAt(hoverIndex)->getNumDivisions());
        }
        setWidgetEnabled(slider, false);
        setWidgetEnabled(spin, false);
    } else if (line->divisions.isGeometry) {
        setWidgetEnabled(slider, false);
        setWidgetEnabled(spin, false);
    } else {
        setWidgetEnabled(slider, true);
        setWidgetEnabled(spin, true);
        setIntValueSilent(slider, line->getNumDivisions());
        setIntValueSilent(spin, line->getNumDivisions());
    }
    updatePolygonWidgets();
}

void LcPatch::onIntChanged(const QString& name, int value)
{
    if (name == QLatin1String("patch_density")) {
        // Higher density gives smaller spacing: 0 gives a view length of 10, 50 gives 5.5 and 100
        // gives 1, then converted to scene units. reset() repeats this formula, so the two must be
        // changed together.
        spacing = viewToSceneLength(float((100.0 - double(value) / 100.0 * 90.0) * 0.1), true);
        lcLog(interface, "Point spacing:", spacing);
    } else if (name == QLatin1String("patch_selectedNumDivisions") ||
               name == QLatin1String("patch_selectedNumDivisions_spin")) {
        if (sketch->activeLine)
            setLineDivisions(value, false);
    } else if (name == QLatin1String("patch_borderBlend")) {
        sketch->borderBlend = float(value) / 100.0f;
        sketch->updateAllPolygons();
    } else if (name == QLatin1String("patch_brushRadius") ||
               name == QLatin1String("patch_brushRadius_spin")) {
        brushRadius = value;
        // The slider and the spin box show one value, so a change in either is written to both.
        setIntValueSilent(QStringLiteral("patch_brushRadius"), value);
        setIntValueSilent(QStringLiteral("patch_brushRadius_spin"), value);
        // Has to happen before onPropertyChanged() below, because readColors() sets brushRadius
        // again from the patch_brushRadius property.
        if (properties) {
            properties->setIntByQString(QStringLiteral("patch_brushRadius"), value);
            properties->setIntByQString(QStringLiteral("patch_brushRadius_spin"), value);
        }
    }
    // The default and loft division counts are read with every option below.
    onPropertyChanged(name);
    // The loft division count under its other name (the form holds one).
    if (name == QLatin1String("patch_netNumDivisions"))
        loftNumDivisions = std::clamp(value, 1, 30);
}

// The value passed in is ignored, since readColors() reads the float options again from their
// properties.
void LcPatch::onFloatChanged(const QString& name, float)
{
    onPropertyChanged(name);
}

// Reads the whole set of options again whichever one changed, so a new option read in readColors()
// needs no branch here.
void LcPatch::onPropertyChanged(const QString&)
{
    readColors();
    if (interface)
        interface->repaint();
}

// Sets members straight from the value passed in and does not go through readColors(), so a new
// boolean option needs its own branch here to take effect at once.
void LcPatch::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("patch_freeHand")) {
        // Switching free hand off leaves lineMode alone; the patch_straightLines branch is the one
        // that sets it both ways.
        if (value)
            lineMode = 0;
    } else if (name == QLatin1String("patch_straightLines")) {
        lineMode = value ? 1 : 0;
    } else if (name == QLatin1String("patch_dbg")) {
        quiet = !value;
    } else if (name == QLatin1String("patch_projectLines")) {
        projectLines = value;
    } else if (name == QLatin1String("patch_screenProject")) {
        screenProject = value;
    } else if (name == QLatin1String("patch_projectGeometry")) {
        sketch->projectPatch = value;
    } else if (name == QLatin1String("patch_allowGeometryLines")) {
        allowGeometryLines = value;
    } else if (name == QLatin1String("patch_netAllowGeometryLines") ||
               name == QLatin1String("patch_loftAllowGeometryLines")) {
        loftAllowGeometryLines = value;
    } else if (name == QLatin1String("patch_alwaysShow")) {
        alwaysShow = value;
    } else if (name == QLatin1String("patch_allowTriangles")) {
        // The order matters: the new rule must be in place before polygons are checked against it,
        // and the network is rebuilt from what is left.
        sketch->allowTriangles = value;
        sketch->removeInvalidPolygons();
        sketch->rebuildNetwork(nullptr);
    } else if (name == QLatin1String("patch_loft")) {
        loft = value;
        // Runs when the option is switched off as well as on, with loft already holding the new
        // value.
        addLoftLine();
    } else if (name == QLatin1String("patch_loftAuto")) {
        loftAuto = value;
    } else if (name == QLatin1String("patch_loftAutoFromFirst")) {
        loftAutoFromFirst = value;
    } else if (name == QLatin1String("patch_loftConstrain")) {
        loftConstrain = value;
    } else if (name == QLatin1String("patch_weld")) {
        // Welding works on the active line, so without one the mode does not change. For a
        // geometry line the mode goes to 0 and the button is unchecked again. The intersect button
        // is cleared in both cases because one mode excludes the other.
        if (sketch->activeLine) {
            if (sketch->activeLine->divisions.isGeometry) {
                setEditMode(0);
                setButtonCheckedSilent(QStringLiteral("patch_weld"), false);
            } else {
                setEditMode(value ? 1 : 0);
            }
            setButtonCheckedSilent(QStringLiteral("patch_intersect"), false);
        }
    } else if (name == QLatin1String("patch_intersect")) {
        if (sketch->activeLine) {
            if (sketch->activeLine->divisions.isGeometry) {
                setEditMode(0);
                setButtonCheckedSilent(QStringLiteral("patch_intersect"), false);
            } else {
                setEditMode(value ? 2 : 0);
            }
            setButtonCheckedSilent(QStringLiteral("patch_weld"), false);
        }
    } else if (name == QLatin1String("patch_enablePolygon")) {
        const uint32_t id = sketch->selectedPolygonId();
        if (id) {
            for (const char* widget : {"patch_enablePolygon", "patch_prevPattern", "patch_nextPattern"})
                setWidgetEnabled(QString::fromLatin1(widget), true);
            lcLog(interface, "Enable polygon", id, value);
            backup();
            LcSketchPolygon* polygon = sketch->findPolygon(id);
            // A step is pushed only if the flag really changes, so setting a polygon to the state
            // it already has adds nothing to the undo history.
            if (polygon && polygon->enabled != value) {
                polygon->enabled = value;
                pushStep(value ? QStringLiteral("Enable Patch Polygon")
                               : QStringLiteral("Disable Patch Polygon"));
            }
        } else {
            lcLogStatement(interface) << "Warning:" << "No polygon to enable!";
            for (const char* widget : {"patch_enablePolygon", "patch_prevPattern", "patch_nextPattern"})
                setWidgetEnabled(QString::fromLatin1(widget), false);
        }
    }
    if (interface)
        interface->repaint();
}

// --- Actions ------------------------------------------------------------------------

void LcPatch::onButtonClicked(const QString& name)
{
    // The panel's actions ask for one frame when they end instead of
    // drawing it inside the click.
    const LcDeferredFrame oneFrameAfter(interface);
    // Taken once, before any branch edits the network. The branches that delete lines do not read
    // it again afterwards, and new code here should keep to that.
    LcSketchLine* activeLine = sketch->activeLine;
    const bool editable = activeLine && !activeLine->divisions.isGeometry;
    if (name == QLatin1String("patch_fromSelected")) {
        // A hovered line wins over the active one, so a count can be picked up without changing
        // the selection.
        LcSketchLine* hovered = hoverKind == 1 ? lineAt(hoverIndex) : nullptr;
        LcSketchLine* from = hovered ? hovered : activeLine;
        if (from)
            setIntValue(QStringLiteral("patch_defaultNumDivisions"), from->getNumDivisions());
    } else if (name == QLatin1String("patch_toSelected")) {
        setLineDivisions(getIntProperty(QStringLiteral("patch_defaultNumDivisions")), true);
    } else if (name == QLatin1String("patch_quads")) {
        optimizeForQuads();
    } else if (name == QLatin1String("patch_nextPattern") || name == QLatin1String("patch_prevPattern")) {
        const uint32_t id = sketch->selectedPolygonId();
        if (id)
            stepPolygonPattern(id, name == QLatin1String("patch_nextPattern"));
    } else if (name == QLatin1String("patch_createGeometry")) {
        createGeometryAction();
    } else if (name == QLatin1String("patch_clearUnconnected")) {
        // Backed up before loftLineId is zeroed, so that undo brings back the earlier loft line
        // along with the deleted lines.
        backup();
        loftLineId = 0;
        if (sketch->deleteLinesWithoutPolygons() > 0) {
            clearHover();
            sketch->rebuildNetwork(nullptr);
            pushStep(QStringLiteral("Delete Unconnected Patch Lines"));
        }
    } else if (name == QLatin1String("patch_addGeometryLine")) {
        backup();
        // The backup comes first because success here is recorded as an added line, and the step's
        // state before must not contain it.
        if (checkSelection(nullptr)) {
            addLoftLine();
            sketch->rebuildNetwork(nullptr);
            clearHover();
            pushStep(QStringLiteral("Add Geometry Patch Line"));
        } else {
            const char* text = "Couldn't create geometry line. You need to have two vertices selected "
                               "and there must be a path between them.";
            lcLogStatement(interface) << "Warning:" << text;
            if (interface)
                interface->alert(text);
        }
    } else if (name == QLatin1String("patch_projectOnSymmetryPlane") ||
               name == QLatin1String("patch_projectEndsOnSymmetryPlane") ||
               name == QLatin1String("patch_projectEndOnSymmetryPlane")) {
        if (editable) {
            backup();
            auto project = [&]() {
                if (name == QLatin1String("patch_projectOnSymmetryPlane"))
                    return projectLineOnSymmetryPlane(activeLine);
                if (name == QLatin1String("patch_projectEndsOnSymmetryPlane"))
                    return projectLineEndsOnSymmetryPlane(activeLine);
                return projectSelectedEndOnSymmetryPlane(activeLine);
            };
            // The first result decides whether there is a step at all. The two further passes run
            // only after a success, and their results are ignored.
            if (project()) {
                project();
                project();
                // Divisions are updated from the moved points before the network is rebuilt from
                // the line.
                updateLineDivisions(nullptr);
                sketch->rebuildNetwork(activeLine);
                pushStep(name == QLatin1String("patch_projectOnSymmetryPlane")
                             ? QStringLiteral("Project Line On Symmetry Plane")
                         : name == QLatin1String("patch_projectEndsOnSymmetryPlane")
                             ? QStringLiteral("Project Line Ends On Symmetry Plane")
                             : QStringLiteral("Project Line End On Symmetry Plane"));
            }
        }
    } else if (name == QLatin1String("patch_clearAll")) {
        backup();
        if (!sketch->lines.empty()) {
            sketch->clear();
            clearLinesState();
            pushStep(QStringLiteral("Clear Patch Lines"));
        }
    } else if (name == QLatin1String("patch_clearSelected")) {
        backup();
        // Removing a line shifts the indices of those after it, so the hover and selection are
        // cleared before the rebuild.
        if (activeLine && sketch->deleteLine(activeLine)) {
            clearLinesState();
            sketch->rebuildNetwork(nullptr);
            pushStep(QStringLiteral("Delete Patch Line"));
        }
    } else if (name == QLatin1String("patch_mirror")) {
        if (scene && scene->symmetry) {
            clearHover();
        } else {
            lcLogStatement(interface) << "Warning:" << "Symmetry not activated!";
            if (interface)
                interface->alert("Symmetry mode not active!");
        }
    } else if (name == QLatin1String("patch_close")) {
        backup();
        // Needs at least six samples; a shorter line or a geometry line is left open and no step
        // is pushed.
        if (editable && activeLine->samples.size() > 5) {
            // A copy and not a reference, because a reference into the sample list could dangle if
            // adding a point makes the list grow.
            const LcSketchSample first = activeLine->samples.front();
            activeLine->addPoint(first.position, first.normal, true);
            activeLine->closed = true;
            clearHover();
            updateLineDivisions(nullptr);
            sketch->rebuildNetwork(activeLine);
            pushStep(QStringLiteral("Close Patch Line"));
        }
    } else if (name == QLatin1String("patch_smooth")) {
        // Acts on selectedLine, not on the sketch's active line, and checks that it is still in
        // the sketch before using the pointer.
        if (liveSelectedLine()) {
            backup();
            selectedLine->smoothPoints(smoothing, smoothIndices);
            // Smoothing moves the points, so they are projected afterwards, and the divisions are
            // then worked out from the final positions.
            projectLineOnReference(selectedLine);
            selectedLine->updateDivisions();
            // The loop runs over a copy of the ids, so a change to the line's own list while a
            // polygon is updated cannot upset it. Only the polygons on this line are updated; the
            // network is not rebuilt.
            if (!selectedLine->samples.empty())
                for (int32_t id : std::vector<int32_t>(selectedLine->polygonIds))
                    sketch->updatePolygon(uint32_t(id));
            pushStep(QStringLiteral("Smooth Patch Line"));
        }
    } else if (name == QLatin1String("patch_cut")) {
        if (editable && activeLine->activePointIndex >= 0) {
            backup();
            // The polygons are removed while the line is still in one piece. The rebuild after the
            // split then works from the separate parts.
            sketch->removeLinePolygons(activeLine);
            clearHover();
            sketch->splitLine(activeLine, activeLine->activePointIndex);
            updateLineDivisions(nullptr);
            sketch->rebuildNetwork(nullptr);
            deselect();
            pushStep(QStringLiteral("Cut Patch Line"));
        }
    } else if (name == QLatin1String("patch_loftSetDivs") || name == QLatin1String("patch_netSetDivs")) {
        // The active line's count comes first, then the hovered line's, and the default count is
        // used only when nothing is hovered. When something other than a line is hovered the count
        // stays -1 and the widget is left as it is.
        int count = -1;
        if (activeLine)
            count = activeLine->getNumDivisions();
        else if (hoverKind == 1 && lineAt(hoverIndex))
            count = lineAt(hoverIndex)->getNumDivisions();
        else if (hoverIndex < 0)
            count = defaultNumDivisions;
        dbg(QStringLiteral("Set net num divs %1").arg(count));
        // The widget the loft division count is read from.
        if (count >= 1)
            setIntValue(QStringLiteral("patch_loftNumDivisions"), count);
    }
}

// --- Activation and keys ------------------------------------------------------------

void LcPatch::activated()
{
    // The cast gives null when the object is not an LcMesh, and workMesh() then returns null too.
    mesh = dynamic_cast<LcMesh*>(object);
    updatePolygonWidgets();
    reset();
    lcLog(interface, "Tool", displayName, "activated");
}

// Drops only the mesh pointer. The sketch keeps its lines, so they are still there at the next
// activation.
void LcPatch::deactivated()
{
    mesh = nullptr;
    lcLog(interface, "Tool", displayName, "deactivated");
}

// Returns the pointer and key state to rest without changing the lines. It runs on construction,
// on activation and after every network restore, so it must not assume that earlier line pointers
// or indices still hold.
void LcPatch::reset()
{
    const double density = double(getIntProperty(QStringLiteral("patch_density")));
    spacing = viewToSceneLength(float((100.0 - density / 100.0 * 90.0) * 0.1), true);
    leftHeld = false;
    leftPressSeen = false;
    middleHeld = false;
    shiftAtPress = false;
    highlightFound = false;
    highlightAdded = false;
    shiftTargetFound = false;
    weldToggle = false;
    intersectToggle = false;
    straightState = 0;
    // Taken afresh from the sketch, because after a restore the old pointer may belong to a line
    // that was replaced.
    selectedLine = sketch->activeLine;
    readColors();
    // An index of -1 means none.
    targetLine = highlightLine = highlightPoint = -1;
    shiftTargetLine = strokeStartLine = strokeStartPoint = -1;
    loftLineId = 0;
}

// Without an active line nothing is deleted or recorded, but the held button, selection and
// highlight are still cleared.
void LcPatch::deletePressed()
{
    clearHover();
    if (sketch->activeLine) {
        backup();
        sketch->deleteLine(sketch->activeLine);
        sketch->rebuildNetwork(nullptr);
        // Runs after the rebuild and before the push, so its changes belong to the same undo step
        // as the deletion.
        sketch->disconnectMovedLineEnds();
        pushStep(QStringLiteral("Delete Patch Line"));
    }
    leftHeld = false;
    selectedLine = nullptr;
    highlightFound = false;
    highlightAdded = false;
    if (interface)
        interface->repaint();
}

void LcPatch::escapePressed()
{
    editMode = 0;
    setButtonChecked(QStringLiteral("patch_weld"), false);
    weldToggle = false;
    setButtonChecked(QStringLiteral("patch_intersect"), false);
    intersectToggle = false;
    // Repeated at the end so that the mode, both toggles and the cursor are back at rest whatever
    // the button changes above have triggered.
    setEditMode(0);
}

void LcPatch::returnPressed()
{
    // Goes through the button handler, so the key has the same single deferred frame as a click.
    onButtonClicked(QStringLiteral("patch_createGeometry"));
}

// Welding by key has the same condition as the button: an active line that is not a geometry line.
// Otherwise the press does nothing.
void LcPatch::ctrlPressed()
{
    if (sketch->activeLine && !sketch->activeLine->divisions.isGeometry) {
        setEditMode(1);
        setButtonCheckedSilent(QStringLiteral("patch_weld"), true);
    }
}

// Needs no condition, since the line may have been deselected while the key was down. It ends
// whichever mode is on.
void LcPatch::ctrlReleased()
{
    setEditMode(0);
    setButtonCheckedSilent(QStringLiteral("patch_weld"), false);
}

void LcPatch::wheelMoved(int step, bool, bool, bool)
{
    // Mid-navigation the hover is stale: no division changes then.
    if (interface && interface->cameraNavigating)
        return;
    // Only the sign of the step counts, so a step of 3 makes one call, just as 1 does, and 0 takes
    // the decrease branch. Shift is asked from the interface; the flags passed in are not used.
    const bool shift = interface && interface->isShiftPressed();
    if (step > 0)
        increaseDivisions(shift);
    else
        decreaseDivisions(shift);
}

// --- The undo command ---------------------------------------------------------------

LcPatchToolUndoCommand::LcPatchToolUndoCommand(const QString& text, LcPatch* tool, LcSketch* sketch)
    : LcToolUndoCommand(text, tool), patch(tool), sketch(sketch)
{
    // The backup is not needed once the step is recorded (the push's redo
    // would drop it): it becomes the state before as it is. Without one the
    // state before is an empty network, as an empty backup copies.
    before = tool->backupNetwork;
    if (!before) {
        auto empty = std::make_shared<LcSketch>(sketch->interface, nullptr);
        empty->scene = sketch->scene;
        before = empty;
    }
    // Handed over, not shared: the next step has to make its own backup and cannot pick up this
    // one by mistake.
    tool->backupNetwork.reset();
    // Starts empty, so pushing a step copies no network. The next backup() fills it through
    // liveAfter, or undo() does if no backup came in between.
    after = std::make_shared<LcPatchNetworkSlot>();
    tool->liveAfter = after;
    // The first id is the one saved by backup(), the second the one left by the edit, so both
    // directions restore the loft line that went with their network.
    loftBefore = tool->savedLoftLineId;
    loftAfter = tool->loftLineId;
}

LcPatchToolUndoCommand::~LcPatchToolUndoCommand() = default;

// A null network stands for the push, when the sketch is already right; undo and later redos pass
// a stored network to copy in.
void LcPatchToolUndoCommand::restore(const LcSketch* from, uint32_t loftId)
{
    // On the push the sketch already holds the state after: it is left as
    // a copy back would leave it, without copying the network again.
    if (!from)
        sketch->settleAsCopied();
    else
        from->copyTo(sketch);
    // A copy back drops the backup, and the network is no step's live state.
    patch->backupNetwork.reset();
    // On the push the link must stay, because the next backup() still has to fill this step's
    // slot. After a copy back, a later backup must not write into it.
    if (from)
        patch->liveAfter.reset();
    patch->reset();
    // Must follow reset(), which sets loftLineId to 0.
    patch->loftLineId = loftId;
    if (interface)
        interface->repaint();
}

void LcPatchToolUndoCommand::undo()
{
    // If the object cannot be found again, the network and the tool are left untouched.
    if (!updateObjectPointer())
        return;
    // Not backed up since the push: the live network still is the state
    // after.
    if (!after->network)
        after->network = patch->networkCopy();
    // The state after has to be stored by now, because restore() overwrites the live network and
    // redo would have nothing to return to.
    LcToolUndoCommand::undo();
    restore(before.get(), loftBefore);
}

void LcPatchToolUndoCommand::redo()
{
    if (!updateObjectPointer())
        return;
    // Read before the base class call, which may change the flag. On the push the slot is still
    // empty; on a later redo it holds the network that undo() made sure was stored.
    const bool onPush = firstRedo;
    LcToolUndoCommand::redo();
    restore(onPush ? nullptr : after->network.get(), loftAfter);
}
