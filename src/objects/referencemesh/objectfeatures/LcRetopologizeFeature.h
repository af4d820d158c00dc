#pragma once

#include "framework/LcObjectFeature.h"
#include "objects/referencemesh/objectfeatures/retopologize/RetopoState.h"

#include <QColor>

#include <atomic>
#include <functional>
#include <vector>

class LcEigenMesh;
class LcReferenceMesh;

// The "Retopologize" feature of a reference mesh: runs the retopology
// pipeline (work mesh, cross field, parametrisation, quad extraction,
// smoothing) on the reference, shows the quad result on top of or instead of
// the reference, and turns it into a new mesh ("_retopo", one undo step) or
// exports it.
//
// The pipeline runs on a worker thread over its own working state; the GUI
// thread waits in a loop that shows progress, passes the worker's log lines
// on in order and lets the event loop run about every 100 ms, so Escape
// reaches the run: the worker's steps poll the cancel flag and the run ends
// with the reference shown again. While the run lasts its hooks are ignored,
// its panel is disabled and the owner cannot be deleted (LcFeatureRun).
class LcRetopologize : public LcObjectFeature
{
    Q_OBJECT
public:
    LcRetopologize(const QString& name, LcConnection* connection, LcObject* object);
    ~LcRetopologize() override;

    // Display copy of the prepared work mesh; `visible` says it has data.
    LcEigenMesh* workMesh = nullptr;
    // The quad result; `visible` says it has data.
    LcEigenMesh* resultMesh = nullptr;
    std::vector<RetopoQualityLevel> qualityLevels;
    QColor workMeshColor, workMeshSpecular, workMeshWireColor;
    bool smoothShade = true;
    bool showWireframe = false;
    // 0 result only, 1 reference only, 2 both.
    int displayMode = 0;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onDropPanel(const QString& panelName, bool expanded) override;
    void draw(int pass) override;
    void onAttached() override;
    bool getInfoText(QString& text) override;

    bool hasResult() const;
    // Drops the result and the work mesh and shows the reference again.
    void reset();
    // The process button: one whole run; true when a result was made.
    bool process();
    // The create-mesh button; true when a mesh was pushed as an undo step.
    bool createRetopologizedMesh();
    // The export button; true when the result was written.
    bool exportResult();

    // Called on the GUI thread about every 100 ms while a run waits for its
    // worker, after the worker's log lines were passed on (tests use it to
    // act in the middle of a run).
    std::function<void()> onRunTick;
    // Called on the worker thread before the pipeline starts (tests hold the
    // run there until the first tick, which a small run on a fast machine
    // could otherwise end before).
    std::function<void()> onWorkerStart;

private:
    std::atomic<bool> cancelFlag{false};

    LcReferenceMesh* referenceMesh() const;
    bool runHook(const std::function<void()>& body);
    void readColors();
    void repaint();
    void buildInput(RetopoInput& input) const;
};
