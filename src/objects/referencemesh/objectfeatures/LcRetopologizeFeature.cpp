/*
 * Runs the retopology of a reference mesh on a worker thread while the GUI thread goes on handling
 * events, then shows the resulting four-corner faces and offers them for a new mesh object or an
 * export. process() copies settings and geometry into plain input data, starts the worker and
 * polls it. Reports come back through a locked queue and progress through an atomic stage number,
 * while a cancel request goes in through an atomic flag. The display meshes are filled only after
 * the worker has ended, and always on the GUI thread. Hooks run inside runHook(), whose failure
 * path is reset().
 */
#include "objects/referencemesh/objectfeatures/LcRetopologizeFeature.h"

#include "common/LcEigenMesh.h"
#include "common/LcGLDraw.h"
#include "common/LcRay.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshHooksFromHub.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"
#include "scene/LcScene.h"
#include "scene/LcSymmetryPlane.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace
{
// The panel is added, guarded and recognised in onDropPanel() under this one id, so those uses
// have to agree.
const QString kPanel = QStringLiteral("retopologize");

// The panel's settings, read from the owner's store when a run starts (the
// panel is disabled while it lasts, so they cannot change under it).
class SnapshotSettings : public RetopoSettings
{
public:
    // Reads everything once on the GUI thread, so the worker never touches the owner's property
    // store. The list a key stands in decides which getter reads it. A key in none of the lists is
    // not copied, so a new setting has to be added here before a run can see it.
    explicit SnapshotSettings(const LcObject* owner)
    {
        static const char* const ints[] = {
            "retopologize_numFaces",          "retopologize_numFacesMult",     "retopologize_quality",
            "retopologize_smoothSteps",       "retopologize_adaptiveSmoothSteps", "retopologize_curvatureThresh",
            "retopologize_anisotropyFactor",  "retopologize_useHardFeaturesAngle"};
        static const char* const floats[] = {"retopologize_maskMultiplier", "retopologize_adaptiveMultiplier",
                                             "retopologize_anisotropyRatio", "retopologize_finalSmoothFactor"};
        static const char* const flags[] = {
            "retopologize_useMask",          "retopologize_adaptive",        "retopologize_sanityCheck",
            "retopologize_useAnisotropy",    "retopologize_useAnisotropyRatio", "retopologize_useGuides",
            "retopologize_useHardFeatures",  "retopologize_finalSmooth",     "retopologize_keepRidges",
            "retopologize_keepValleys",      "retopologize_keepBoth"};
        // Without an owner the map stays empty and every setting reads as 0.
        if (!owner)
            return;
        for (const char* key : ints)
            values[key] = owner->getIntProperty(QLatin1String(key));
        for (const char* key : floats)
            values[key] = double(owner->getFloatProperty(QLatin1String(key)));
        // Flags share the map of numbers as 1.0 and 0.0, so number() serves all three kinds.
        for (const char* key : flags)
            values[key] = owner->getBoolProperty(QLatin1String(key)) ? 1.0 : 0.0;
    }
    double number(const std::string& key) const override
    {
        // Looks the key up without inserting it, which keeps the map unchanged during a run. A key
        // that was not copied gives 0.0, the same as a stored zero or a flag that is off.
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }

private:
    // Written only in the constructor, so the worker can read it without a lock.
    std::map<std::string, double> values;
};

// What the worker reports, queued in order for the GUI thread: log lines
// (step times measured on the worker) and alerts.
class QueuedSink : public RetopoSink
{
public:
    // Keeps a reference to the flag, not a copy, so a cancel set later on the GUI thread is seen
    // here. The flag has to outlive the sink.
    explicit QueuedSink(const std::atomic<bool>& cancel) : cancel(cancel) {}

    void log(const std::string& line) override { push(false, line); }
    void alert(const std::string& message) override { push(true, message); }
    void startStepTimer(const std::string& label) override
    {
        // timerLabel and timer are not covered by the mutex: flush() leaves them alone, so they
        // belong to the thread that reports the steps.
        timerLabel = label;
        timer = std::chrono::steady_clock::now();
        push(false, label);
    }
    void logStepTime() override
    {
        // The steady clock is not affected by changes of the system time. std::to_string prints
        // six decimals, so a step "Smooth" of one and a half seconds is logged as "Smooth done in
        // 1.500000 seconds".
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - timer).count();
        push(false, timerLabel + " done in " + std::to_string(seconds) + " seconds");
    }
    bool cancelRequested() override { return cancel.load(); }
    const std::atomic<bool>* cancelFlag() const override { return &cancel; }

    // Passes the queued reports on to the hub (GUI thread).
    void flush(LcInterfaceServices* hub)
    {
        std::vector<std::pair<bool, std::string>> taken;
        {
            // The lock is held only for the swap. The hub is called afterwards, so a slow log or
            // an open alert does not hold up the worker in push().
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(queue);
        }
        // The queue has been emptied by now, so without a hub the reports are dropped instead of
        // piling up.
        if (!hub)
            return;
        for (const auto& entry : taken)
        {
            if (entry.first)
                hub->alertText(QString::fromStdString(entry.second));
            else
                hub->log(QString::fromStdString(entry.second));
        }
    }

private:
    const std::atomic<bool>& cancel;
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> queue;
    std::string timerLabel;
    std::chrono::steady_clock::time_point timer = std::chrono::steady_clock::now();

    void push(bool isAlert, const std::string& text)
    {
        // Log lines and alerts share one queue, so they reach the hub in the order in which the
        // worker made them.
        std::lock_guard<std::mutex> lock(mutex);
        queue.emplace_back(isAlert, text);
    }
};

// Copies vertices and faces through the target's setters, narrowing positions from double to
// float. Each face is taken with four corners, so the source needs four columns in F.
void copyResult(const LcEigenMesh& from, LcEigenMesh& to)
{
    to.clear();
    to.resizeVertices(from.numVertices, false);
    for (uint32_t i = 0; i < from.numVertices; ++i)
        to.setVertex(i, float(from.V(i, 0)), float(from.V(i, 1)), float(from.V(i, 2)));
    to.resizeFaces(from.numFaces, 4, false);
    for (uint32_t f = 0; f < from.numFaces; ++f)
    {
        to.setFaceCornerCount(f, 4);
        for (uint32_t c = 0; c < 4; ++c)
            to.setFaceVertex(f, c, from.F(f, c));
    }
    // Needs all positions and corners in place, so it comes after both loops.
    to.computeNormals();
    // A run without faces leaves the mesh invisible, so it does not count as a result.
    to.visible = from.numFaces > 0;
}
}

LcRetopologize::LcRetopologize(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcRetopologize");
    friendlyName = QStringLiteral("Retopologize");
    if (object)
        object->addFeatureDropPanel(kPanel, QStringLiteral("Retopologize"), QStringLiteral("Retopologize"),
                                    QStringLiteral("ui/referencemesh/retopologize.ui"), true);
    workMesh = new LcEigenMesh(lcMeshHooks(connection), this);
    resultMesh = new LcEigenMesh(lcMeshHooks(connection), this);
    workMesh->enableVertexColors(true);
    // Puts the panel's starting values into the store, from which onAttached() and
    // SnapshotSettings read.
    if (object)
        object->readWidgetsIntoProperties();
    readColors();
    displayMode = 0;
}

LcRetopologize::~LcRetopologize()
{
    cancelFlag = true;
    if (workMesh)
        workMesh->clear();
    if (resultMesh)
        resultMesh->clear();
}

LcReferenceMesh* LcRetopologize::referenceMesh() const
{
    return qobject_cast<LcReferenceMesh*>(object);
}

bool LcRetopologize::hasResult() const
{
    // Tests the face count as well as the flag, so a mesh with vertices alone is neither drawn nor
    // turned into a mesh object.
    return resultMesh && resultMesh->visible && resultMesh->numFaces > 0;
}

bool LcRetopologize::runHook(const std::function<void()>& body)
{
    // An exception that process() passes on from the worker ends up here and is answered with
    // reset().
    return LcFeatureRun::guarded(this, kPanel, body, [this]() { reset(); });
}

void LcRetopologize::readColors()
{
    if (!preferences)
        return;
    workMeshColor = preferences->getColor("workMeshColor");
    workMeshSpecular = preferences->getColor("workMeshSpecular");
    workMeshWireColor = preferences->getColor("workMeshWireColor");
}

void LcRetopologize::repaint()
{
    if (interface)
        interface->repaint();
}

void LcRetopologize::onAttached()
{
    runHook([this]() {
        // Starts from an empty state before the stored shading flags are taken over; later changes
        // of those flags arrive through onBoolChanged().
        reset();
        if (object)
        {
            smoothShade = object->getBoolProperty(QStringLiteral("retopologize_smoothShade"));
            showWireframe = object->getBoolProperty(QStringLiteral("retopologize_wireframe"));
        }
        qualityLevels = retopoQualityLevels();
    });
}

void LcRetopologize::reset()
{
    // process() calls this before it starts, so the previous result is gone even when the new run
    // fails or is cancelled.
    if (resultMesh)
    {
        resultMesh->clear();
        resultMesh->visible = false;
    }
    if (workMesh)
    {
        workMesh->clear();
        workMesh->visible = false;
    }
    busy = false;
    displayMode = 0;
    repaint();
}

namespace
{
// Every widget of the reference mesh reaches every feature of it; this
// feature's own are named with its prefix.
bool isRetopologizeWidget(const QString& name)
{
    // The underscore is part of the test, so a name that merely begins with the same letters does
    // not match.
    return name.startsWith(QLatin1String("retopologize_"));
}
}  // namespace

void LcRetopologize::onButtonClicked(const QString& name)
{
    // Storing the panel's values for another feature's button would cost
    // that click a pass over all widgets, each value announced again.
    if (!isRetopologizeWidget(name))
        return;
    runHook([&]() {
        if (!object)
            return;
        // Must come before process(), because SnapshotSettings reads the owner's properties and
        // not the widgets.
        object->readWidgetsIntoProperties();
        if (name == QLatin1String("retopologize_process"))
            process();
        else if (name == QLatin1String("retopologize_reset"))
            reset();
        else if (name == QLatin1String("retopologize_createMesh"))
            createRetopologizedMesh();
        else if (name == QLatin1String("retopologize_exportMesh"))
            exportResult();
    });
}

void LcRetopologize::onBoolChanged(const QString& name, bool value)
{
    // Another widget's switch changes nothing drawn here: no frame for it.
    if (!isRetopologizeWidget(name))
        return;
    // The radios count only when switched on. Going from result to both sends
    // "retopologize_showResult" with false, which matches no branch, and "retopologize_showBoth"
    // with true, which sets mode 2.
    runHook([&]() {
        if (name == QLatin1String("retopologize_smoothShade"))
            smoothShade = value;
        else if (name == QLatin1String("retopologize_wireframe"))
            showWireframe = value;
        else if (value && name == QLatin1String("retopologize_showResult"))
        {
            // Without a result there is nothing to show in the reference's
            // place: the reference stays visible.
            busy = hasResult();
            displayMode = 0;
        }
        else if (value && name == QLatin1String("retopologize_showOriginal"))
        {
            // With busy off the reference is visible again. The mode for both does the same, while
            // the result mode sets busy only if there is a result.
            busy = false;
            displayMode = 1;
        }
        else if (value && name == QLatin1String("retopologize_showBoth"))
        {
            busy = false;
            displayMode = 2;
        }
        repaint();
    });
}

void LcRetopologize::onDropPanel(const QString& panelName, bool expanded)
{
    runHook([&]() {
        // Folding this panel discards the result; other panels and unfolding have no effect.
        if (panelName == kPanel && !expanded)
            reset();
    });
}

bool LcRetopologize::getInfoText(QString& text)
{
    if (!hasResult())
        return false;
    text = QStringLiteral("Vertices:\t") + QString::number(resultMesh->numVertices) + QStringLiteral("\nFaces:\t\t") +
           QString::number(resultMesh->numFaces);
    return true;
}

void LcRetopologize::buildInput(RetopoInput& in) const
{
    LcReferenceMesh* reference = referenceMesh();
    // Without a reference, or without its arrays, the input stays as it was passed in, which in
    // process() means default-constructed.
    if (!reference || !reference->positions || !reference->triangles)
        return;
    const uint32_t n = reference->vertexCount, m = reference->triangleCount;
    in.vertices.resize(n, 3);
    // positions is a flat array of x, y, z triples: vertex 2 with c = 1 is element 3 * 2 + 1 = 7.
    // The index is computed in size_t so that a large mesh does not overflow 32 bits.
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            in.vertices(i, c) = double(reference->positions[size_t(3) * i + size_t(c)]);
    in.triangles.resize(m, 3);
    for (uint32_t t = 0; t < m; ++t)
        for (int c = 0; c < 3; ++c)
            in.triangles(t, c) = int(reference->triangles[t].cornerVertices[c]);
    // Without a mask maskValues is left alone.
    if (reference->hasMask && reference->mask)
    {
        in.maskValues.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            in.maskValues[i] = double(reference->getMaskValue(i));
    }
    for (const LcReferenceMeshGroup* group : reference->groups)
    {
        RetopoGroup g;
        // A null group still gets an entry, empty and invisible. This keeps the positions in
        // in.groups the same as in the reference, which the selected group's index depends on.
        g.visible = group && group->visible;
        // Triangle numbers at or beyond m are left out, since they would point past the rows of
        // in.triangles.
        if (group)
            for (uint32_t t : group->triangles)
                if (t < m)
                    g.triangles.push_back(int(t));
        in.groups.push_back(std::move(g));
    }
    in.selectedGroup = reference->getSelectedGroupIndex();
    // The owner's hierarchy is only read during the run: its deletion is
    // refused and tools leave a busy owner alone.
    in.intersect = [reference](const Eigen::Vector3d& o, const Eigen::Vector3d& d, int& triangle, double& u,
                               double& v) {
        // The ray works in float, so origin and direction are narrowed from double here.
        LcRay ray(Point3(float(o.x()), float(o.y()), float(o.z())), Point3(float(d.x()), float(d.y()), float(d.z())));
        LcReferenceSurface::TriangleHit hit;
        // On a miss the three outputs keep what the caller had in them, so they may be used only
        // after a true return.
        if (!reference->intersectRay(ray, true, false, hit))
            return false;
        triangle = int(hit.triangle);
        u = double(hit.u);
        v = double(hit.v);
        return true;
    };
    // Needs both the scene's symmetry switch and an active plane; otherwise the symmetry fields
    // keep their defaults. The plane is copied, so the run does not look at the scene again.
    if (scene && scene->symmetry && scene->activeSymmetryPlane)
    {
        const LcSymmetryPlane* plane = scene->activeSymmetryPlane;
        in.symmetryOn = true;
        in.symmetryPoint = Eigen::Vector3d(plane->position.x, plane->position.y, plane->position.z);
        in.symmetryNormal = Eigen::Vector3d(plane->normal.x, plane->normal.y, plane->normal.z);
    }
    if (scene && scene->mainSketch)
        for (const LcSketchLine* line : scene->mainSketch->lines)
        {
            if (!line)
                continue;
            // Each line becomes its own list of points in the line's order. A line without samples
            // still adds an empty list.
            std::vector<Eigen::Vector3d> samples;
            for (const LcSketchSample& s : line->samples)
                samples.emplace_back(s.position.x, s.position.y, s.position.z);
            in.sketchLines.push_back(std::move(samples));
        }
}

bool LcRetopologize::process()
{
    // Returns true only when a result is on display. A cancelled or failed run returns false after
    // a reset, and an exception of the worker is passed on to the hook.
    LcInterfaceServices* hub = interface;
    const QString progressText = QStringLiteral("Retopologizing...");
    if (hub)
    {
        hub->restartTaskTimer();
        // Clears a request left from before, which would otherwise stop the new run at its first
        // poll. cancelFlag is lowered below for the same reason.
        hub->clearCancelRequest();
        hub->setProgress(progressText, 1);
    }
    reset();
    readColors();
    cancelFlag = false;

    RetopoInput input;
    buildInput(input);
    const SnapshotSettings settings(object);
    QueuedSink sink(cancelFlag);
    RetopoState state;
    // The state only points at these locals. They are declared before the future, so they are
    // destroyed after it, and the destructor of a future from std::async waits for its task. Even
    // if an exception leaves the polling loop, the worker ends before its data goes away. Keep
    // that order of declarations.
    state.settings = &settings;
    state.sink = &sink;
    state.input = &input;
    state.qualityLevels = qualityLevels.empty() ? retopoQualityLevels() : qualityLevels;
    // The worker fills its own matrix mesh: the display copy is only touched
    // on this thread, after the worker ended.
    LcEigenMesh workerResult;
    // Written by the worker and read by the polling loop, hence atomic.
    std::atomic<int> stage(1);
    const std::function<void()> workerStart = onWorkerStart;
    // The async policy matters: a deferred task would make wait_for return "deferred" each time,
    // never "ready", and the loop below would not end.
    std::future<RetopoRun> worker = std::async(std::launch::async, [&]() {
        if (workerStart)
            workerStart();
        return runRetopology(state, workerResult, [&stage](int value) { stage = value; });
    });

    // Matches the value 1 already passed to setProgress above, so the first update comes with the
    // first real change.
    int shown = 1;
    // Each turn waits at most 100 ms, which bounds how long a report, a progress step or a cancel
    // request lies unnoticed between turns. The loop stops as soon as the worker is done, so a
    // stage reached in the last interval may never be displayed.
    while (worker.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    {
        sink.flush(hub);
        // Hands the hub's request to the flag the worker sees through the sink. The worker is not
        // interrupted; it has to look at the flag itself.
        if (hub && hub->isCancelRequested())
            cancelFlag = true;
        // Read once, so the test for 90 and the displayed progress use the same number even if the
        // worker moves on meanwhile.
        const int value = stage.load();
        if (value >= 90 && !busy)
            busy = true;  // from the extraction on the result takes the reference's place
        if (hub && value != shown)
        {
            shown = value;
            hub->setProgress(progressText, value);
        }
        // Keeps the window responsive. Events handled here can reach this feature again, which is
        // why its hooks are guarded and draw() checks for a running feature.
        LcFeatureRun::letUserEventsRun();
        if (onRunTick)
            onRunTick();
    }
    RetopoRun run;
    std::exception_ptr failure;
    try
    {
        // get() throws again here whatever the worker threw. It is held back until the last
        // reports have been flushed, so the log lines leading up to the failure are not lost.
        run = worker.get();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    sink.flush(hub);
    // Catches a request made during the last wait. It still counts, and a run that finished in the
    // meantime is discarded as cancelled.
    if (hub && hub->isCancelRequested())
        cancelFlag = true;
    if (failure)
        std::rethrow_exception(failure);  // into the feature's exception boundary

    const bool cancelled = run.status == RetopoStatus::Cancelled || cancelFlag.load();
    // Cancelling is looked at first, so a run that was both cancelled and failed logs the
    // cancellation and raises no error alert.
    if (cancelled || run.status != RetopoStatus::Ok)
    {
        // Also lowers busy, which the loop may have raised from stage 90 on, so the reference
        // appears again.
        reset();
        if (cancelled)
            lcLog(hub, "Retopology cancelled");
        else
        {
            lcLog(hub, "Error:", run.failure.c_str());
            if (hub)
                hub->alertText(QString::fromStdString(run.failure));
        }
        if (hub)
        {
            hub->endProgress();
            hub->clearCancelRequest();
        }
        return false;
    }

    // The prepared work mesh (display copy) and the result.
    workMesh->clear();
    // The worker has ended, so its matrices can be read here without a lock. Positions are
    // narrowed to float for display.
    workMesh->resizeVertices(uint32_t(state.workVertices.rows()), false);
    for (Eigen::Index i = 0; i < state.workVertices.rows(); ++i)
        workMesh->setVertex(uint32_t(i), float(state.workVertices(i, 0)), float(state.workVertices(i, 1)),
                            float(state.workVertices(i, 2)));
    workMesh->resizeFaces(uint32_t(state.workFaces.rows()), 3, false);
    for (Eigen::Index f = 0; f < state.workFaces.rows(); ++f)
    {
        workMesh->setFaceCornerCount(uint32_t(f), 3);
        for (int c = 0; c < 3; ++c)
            workMesh->setFaceVertex(uint32_t(f), uint32_t(c), state.workFaces(f, c));
    }
    workMesh->computeNormals();
    workMesh->visible = true;
    copyResult(workerResult, *resultMesh);
    busy = true;
    displayMode = 0;
    // Brings the radio in line with displayMode 0, which was just set directly.
    if (object)
        object->setButtonCheckedSilent(QStringLiteral("retopologize_showResult"), true);
    if (hub)
    {
        hub->endProgress();
        hub->logTaskTime();
        hub->clearCancelRequest();
    }
    repaint();
    return true;
}

bool LcRetopologize::createRetopologizedMesh()
{
    // Without a result, scene or owner nothing has been created yet, so there is no command to
    // take back.
    if (!hasResult() || !scene || !object)
    {
        lcLog(interface, "Warning:", "No retopology result to create a mesh from.");
        if (interface)
            interface->alertText(QStringLiteral("No retopology result to create a mesh from."));
        reset();
        return false;
    }
    auto* command = new LcMeshCreateUndoCommand(QStringLiteral("Create Retopologized Mesh"), connection);
    LcMesh* mesh = qobject_cast<LcMesh*>(scene->findObject(command->objectId));
    if (!mesh)
    {
        // The result stays, so the user can try again or export it.
        lcLog(interface, "Error:", "The new mesh for the retopology result was not found.");
        if (interface)
            interface->alertText(QStringLiteral("The new mesh for the retopology result was not found."));
        command->undo();
        delete command;
        return false;
    }
    // Name and content are both set before the snapshot below, so the undo step holds the finished
    // mesh.
    mesh->setName(object->getName() + QStringLiteral("_retopo"), true);
    const bool filled = mesh->fillFromEigenMesh(int(resultMesh->numVertices), 0, int(resultMesh->numFaces),
                                                resultMesh, resultMesh, true);
    if (!filled)
    {
        // Never an empty "_retopo" mesh: no undo step for nothing.
        command->undo();
        delete command;
        lcLog(interface, "Warning:", "No retopology result to create a mesh from.");
        if (interface)
            interface->alertText(QStringLiteral("No retopology result to create a mesh from."));
        reset();
        return false;
    }
    // Taken only after a successful fill. With an interface the command is handed over and must
    // not be deleted here; without one there is no undo list to take it, so it is deleted.
    command->takeSnapshot();
    if (interface)
        interface->pushUndoCommand(command);
    else
        delete command;
    reset();
    return true;
}

bool LcRetopologize::exportResult()
{
    bool written = false;
    if (hasResult())
        written = resultMesh->exportWithDialog(QStringLiteral("Export Retopologized Mesh"), false);
    reset();
    return written;
}

void LcRetopologize::draw(int pass)
{
    // While a run lasts nothing is drawn here, although events handled in the polling loop can ask
    // for frames.
    if (pass != 1 || LcFeatureRun::isRunning(this) || !hasResult() || displayMode == 1)
        return;
    if (!scene || !prepareGL())
        return;
    // Everything changed here comes back with the attributes.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    scene->releaseShaderProgram();
    glDisable(GL_LIGHTING);
    // With colour material on, the white set on the next line would replace the material colours
    // that follow.
    glDisable(GL_COLOR_MATERIAL);
    glColor3f(1.0f, 1.0f, 1.0f);
    setGlMaterialDiffuse(workMeshColor);
    setGlMaterialSpecular(workMeshSpecular);
    glEnable(GL_LIGHTING);
    if (showWireframe)
    {
        // Pushes the filled faces back a little so that the edges win the depth test. The fill
        // offset does not apply to polygons drawn as lines, so the second pass stays where it is.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
    }
    scene->bindShaderProgram(QLatin1String(smoothShade ? "basicspecular" : "basicflatspecular"));
    resultMesh->draw(0, false);
    if (showWireframe)
    {
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        // Leaves out faces turned away from the viewer, so the edges of the far side do not show
        // in the wire pass.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        scene->bindShaderProgram(QLatin1String("wireframe"));
        glEnable(GL_LIGHT0);
        glEnable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        setGlColor3(workMeshWireColor);
        glDisable(GL_LINE_SMOOTH);
        glLineWidth(1.0f);
        resultMesh->draw(0, false);
    }
    // The bound program is not part of the saved attributes, so it has to be released separately
    // from glPopAttrib().
    scene->releaseShaderProgram();
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glPopAttrib();
}
