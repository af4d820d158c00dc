#pragma once

#include "framework/LcObjectFeature.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <QColor>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <random>

class LcMesh;
class LcReferenceMesh;
class LcBakeHaoDevice;

// "Bake Maps": bakes texture maps from the reference meshes of the scene onto
// the texture layout of its mesh. It owns the working state of the bake,
// shows the cage in the viewport, and runs the bake from the Bake Maps panel.
//
// Every hook runs under the feature's run guard: the bake lets the event
// loop turn while it works, and a second Generate, a cage switch or a file
// button pressed then must not start inside the running bake.
class LcBake : public LcObjectFeature
{
    Q_OBJECT
public:
    LcBake(const QString& name, LcConnection* connection, LcObject* object);
    ~LcBake() override;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void onPreferenceChanged(const QString& name) override;
    void draw(int pass) override;
    void onAttached() override;

    void initParams();
    void generateCage();
    void generateMaps();
    // Drops the cage, the working state, the buffers and the display list.
    void releaseGL();
    void freeBuffers();
    int loadReferenceColormap();
    // The hardware occlusion over `aoDirections`; false: no map.
    bool renderHardwareOcclusion(int shadowSize);

    LcMesh* owner() const;
    // The panel's bake is running (its hooks are ignored meanwhile).
    bool isRunning() const;

    LcBakeState state;
    bool showCage = false;
    bool showCageWireframe = false;
    unsigned cageList = 0;
    bool cageListValid = false;
    QColor workMeshColor;
    QColor workMeshSpecular;
    QList<QPointer<LcReferenceMesh>> occluderMeshes;
    QList<QPointer<LcReferenceMesh>> sourceMeshes;
    // The random draws of the light directions (never seeded, so runs repeat).
    std::mt19937 random;
    // Set when the last run was stopped with Escape.
    bool lastRunCancelled = false;

    // Test seam: the graphics device of the hardware occlusion (the real one
    // when it returns null).
    std::function<std::unique_ptr<LcBakeHaoDevice>(LcBakeHaoDevice& real)> wrapHaoDevice;

private:
    // Runs a hook under the run guard and the exception boundary.
    bool guarded(const std::function<void()>& body);
    // A release asked for while a run holds the buffers, done at its end.
    bool releaseDeferred = false;
    bool runFinished = false;
    // A bake run is under way (set for the whole of generateMaps).
    bool runActive = false;
    void readColor(const char* key, QColor& color);
};
