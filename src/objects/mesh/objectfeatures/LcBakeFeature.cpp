/*
 * Connects the map baking code to the scene, the interface hub and the owner's property store.
 * Button, switch, number and preference events arrive at LcBake, which copies properties and
 * preferences into state.options and then rebuilds the cage or starts a run. A run goes through
 * SceneDriver, which works on the same LcBakeState and answers the driver's hooks with this
 * scene's meshes, dialogs and timers. While runActive is set, releaseGL only records the request
 * in releaseDeferred, and onButtonClicked carries it out after the run. The cage preview is drawn
 * from a display list that has the cage distance compiled in, so a new distance has to drop that
 * list.
 */
#include "objects/mesh/objectfeatures/LcBakeFeature.h"

#include "common/LcGLDraw.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcBakeDriver.h"
#include "objects/mesh/objectfeatures/LcBakeHaoGL.h"
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"
#include "objects/mesh/objectfeatures/bake/LcBakeCurvature.h"
#include "objects/mesh/objectfeatures/bake/LcBakeDirections.h"
#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTreeRays.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QOpenGLContext>

#include <mutex>
#include <utility>
#include <vector>

namespace
{

const QString kPanelId;  // the bake panel has no drop panel of its own

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The bake run against the program's scene, hub and property store.
class SceneDriver : public LcBakeDriver
{
public:
    // Passes bake.state on by reference, so what the run computes is directly visible to LcBake,
    // for example the directions that draw shows. The hub is fetched anew for each run and may be
    // null, hence the tests in the hooks below.
    explicit SceneDriver(LcBake& bake) : LcBakeDriver(bake.state), bake(bake), hub(bake.interface) {}

protected:
    void log(const std::string& text) override { lcLog(hub, qs(text)); }
    void alert(const std::string& text) override
    {
        if (hub)
            hub->alertText(qs(text));
    }
    void setProgress(const std::string& text, int value) override
    {
        if (hub)
            hub->setProgress(qs(text), value);
    }
    void endProgress() override
    {
        if (hub)
            hub->endProgress();
    }
    void processEvents() override { LcFeatureRun::letUserEventsRun(); }
    // Uses the same timer number, 0, as logStepTime; the two must agree for the logged time to
    // belong to the step started here.
    void startStepTimer(const std::string& label) override
    {
        if (hub)
            hub->startStepTimer(0, qs(label));
    }
    void logStepTime() override
    {
        if (hub)
            hub->logStepTime(0);
    }
    void restartTaskTimer() override
    {
        if (hub)
            hub->restartTaskTimer();
    }
    void logTaskTime() override
    {
        if (hub)
            hub->logTaskTime();
    }
    void updateViews() override
    {
        if (hub)
            hub->updateViews();
    }
    // Without a hub there is nobody to ask, so the run counts as not cancelled.
    bool cancelRequested() override { return hub && hub->isCancelRequested(); }
    bool getBool(const char* key) override { return bake.object->getBoolProperty(QLatin1String(key)); }
    int getInt(const char* key) override { return bake.object->getIntProperty(QLatin1String(key)); }
    std::string getString(const char* key) override
    {
        return bake.object->getStringProperty(QLatin1String(key)).toStdString();
    }
    // Without a scene the view unit is taken as one scene unit: 250 thousandths become 0.25.
    float viewToScene(float thousandths) override
    {
        return bake.scene ? bake.scene->viewToSceneLength(thousandths, true) : thousandths / 1000.0f;
    }
    void generateCage() override { bake.generateCage(); }
    // Rebuilds both lists from the scene at each call; they are cleared first, since the appends
    // below would otherwise pile up duplicates from an earlier run. The order of occluderMeshes
    // matters later: traceTexels and loadReferenceColormap both walk it to number the sources.
    void gatherMeshLists() override
    {
        bake.occluderMeshes.clear();
        bake.sourceMeshes.clear();
        std::vector<LcReferenceMesh*> all;
        // Surfaces that are not LcReferenceMesh fail the cast and take no part in the bake.
        // Without a scene the list stays empty and only the owner's reference mesh can be added.
        if (bake.scene)
            for (LcReferenceSurface* surface : qAsConst(bake.scene->referenceMeshes))
                if (auto* mesh = dynamic_cast<LcReferenceMesh*>(surface))
                    all.push_back(mesh);
        LcMesh* mesh = bake.owner();
        std::vector<LcReferenceMesh*> occluders, sources;
        // A null owner mesh is allowed: the split then works on the scene's meshes alone. The
        // bake_ao_dummy property marks a mesh that occludes but gives no source detail.
        bakeSplitMeshLists(
            all, mesh ? mesh->referenceMesh : nullptr,
            [](LcReferenceMesh* m) { return m->getBoolProperty(QStringLiteral("bake_ao_dummy")); }, occluders,
            sources);
        for (LcReferenceMesh* m : occluders)
            bake.occluderMeshes.append(m);
        for (LcReferenceMesh* m : sources)
            bake.sourceMeshes.append(m);
    }
    int maxTextureSize() override { return LcBakeHaoGL::maxTextureSize(bake.scene); }
    // Joins the sources into one vertex and one triangle matrix in two passes: the first filters
    // and counts so that the matrices can be sized once, the second copies. A cancel during the
    // copy returns before bakeInitCurvatureMesh is called.
    void initCurvatureMesh() override
    {
        // The work mesh is made of the visible sources' triangles.
        std::vector<const LcReferenceMeshData*> meshes;
        Eigen::Index vertices = 0, triangles = 0;
        for (const QPointer<LcReferenceMesh>& mesh : qAsConst(bake.sourceMeshes))
        {
            if (!mesh || !mesh->visible || !mesh->positions || !mesh->triangles)
                continue;
            // The second pass runs over this filtered list, not over sourceMeshes, so its counts
            // match the matrix sizes even though the event loop may turn in between.
            meshes.push_back(mesh.data());
            vertices += Eigen::Index(mesh->vertexCount);
            triangles += Eigen::Index(mesh->triangleCount);
        }
        Eigen::MatrixXd V(vertices, 3);
        Eigen::MatrixXi F(triangles, 3);
        Eigen::Index v0 = 0, f = 0;
        // A scan of millions of triangles: the copy looks at the event loop
        // every chunk, as the work mesh does after it.
        constexpr uint32_t chunk = 65536;
        for (const LcReferenceMeshData* mesh : meshes)
        {
            for (uint32_t v = 0; v < mesh->vertexCount; ++v)
            {
                // True at v = 0 as well, so each mesh with vertices polls for a cancel at least
                // once, however small it is.
                if (v % chunk == 0 && state.report.yieldCancelled())
                    return;
                for (int c = 0; c < 3; ++c)
                    V(v0 + Eigen::Index(v), c) = double(mesh->positions[size_t(v) * 3 + size_t(c)]);
            }
            for (uint32_t t = 0; t < mesh->triangleCount; ++t, ++f)
            {
                if (t % chunk == 0 && state.report.yieldCancelled())
                    return;
                // Corner numbers are local to their mesh and are shifted by the vertices already
                // copied. With a first mesh of 4 vertices, v0 is 4 for the second, and its corners
                // 0, 1, 2 become 4, 5, 6.
                for (int c = 0; c < 3; ++c)
                    F(f, c) = int(v0 + Eigen::Index(mesh->triangles[t].cornerVertices[c]));
            }
            // Must come after the triangle loop, which still needs the offset of the current mesh.
            v0 += Eigen::Index(mesh->vertexCount);
        }
        bakeInitCurvatureMesh(state, V, F, getInt("bake_curvature_detail"), getInt("bake_curvature_radius"),
                              getInt("bake_curvature_smooth"), getInt("bake_curvature_type"), state.report);
    }
    int loadReferenceColormap() override { return bake.loadReferenceColormap(); }
    // Looks only at the reference mesh of the baked mesh, not at the other sources; no owner or no
    // reference mesh gives false.
    bool sourceHasVertexColors() override
    {
        LcMesh* mesh = bake.owner();
        return mesh && mesh->referenceMesh && mesh->referenceMesh->hasVertexColors;
    }
    bool sourceHasMask() override
    {
        LcMesh* mesh = bake.owner();
        return mesh && mesh->referenceMesh && mesh->referenceMesh->hasMask;
    }
    // Runs on a worker thread, so it must not touch the hub: messages are collected here and shown
    // by texelsJoined. Each occluder with a hierarchy becomes one LcBakeRayMesh that mostly
    // borrows pointers into the mesh's own arrays.
    bool traceTexels(LcBakeCancel& cancel) override
    {
        // The meshes are read through their own arrays and hierarchies,
        // which stay unchanged while the run holds the scene (deletes are
        // refused meanwhile).
        std::vector<LcBakeRayMesh> meshes;
        // Holds the converted mask values that m.mask points to. It is declared outside the loop
        // because those values have to last until bakeTexels has returned.
        std::vector<std::vector<float>> masks;
        masks.reserve(size_t(bake.occluderMeshes.size()));
        for (const QPointer<LcReferenceMesh>& mesh : qAsConst(bake.occluderMeshes))
        {
            if (!mesh || !mesh->bvh)
                continue;
            LcReferenceMeshData& data = *mesh;
            LcBakeRayMesh m;
            m.tree = data.bvh.get();
            // Invisible meshes are passed on too, with the flag cleared, instead of being dropped
            // here.
            m.visible = mesh->visible;
            m.source = bake.sourceMeshes.contains(mesh);
            m.triangleCount = data.triangleCount;
            m.vertexCount = data.vertexCount;
            m.triangles = data.triangles.get();
            m.positions = data.positions.get();
            m.normals = data.normals.get();
            m.normalCount = data.normalCount;
            // Colours are offered only if there is at least one for each vertex, so that a lookup
            // by vertex number stays within the array.
            m.colors = data.hasVertexColors && data.colorCount >= data.vertexCount ? data.colors.get() : nullptr;
            if (data.hasMask && data.mask)
            {
                masks.emplace_back(size_t(data.vertexCount));
                // Byte masks become floats from 0 to 1: 0 gives 0.0, 51 gives 0.2 and 255 gives
                // 1.0.
                for (uint32_t v = 0; v < data.vertexCount; ++v)
                    masks.back()[v] = float(data.mask[v]) / 255.0f;
                m.mask = masks.back().data();
            }
            m.texCoords = data.hasTexCoords ? data.texCoords.get() : nullptr;
            m.texCoordCount = data.texCoordCount;
            m.groups = &data.groups;
            meshes.push_back(m);
        }
        // Lines and alerts of the worker threads are handed to the GUI
        // thread after the loop.
        std::mutex mutex;
        std::vector<std::pair<bool, std::string>> messages;
        LcBakeReport report;
        // Several workers may report at once, so both callbacks append under the same mutex. The
        // flag in the pair tells the kinds apart: false for a log line, true for an alert.
        report.log = [&](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(false, text);
        };
        report.alert = [&](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(true, text);
        };
        bool ok = false;
        {
            LcBakeTreeRays rays(meshes);
            ok = bakeTexels(state, rays, report, cancel);
        }
        // The workers are done with the report by now, so the swap needs no lock. It hands the
        // lines to the member that texelsJoined empties on the GUI thread.
        pending.swap(messages);
        return ok;
    }
    // Shows the collected messages in the order in which they were appended, then clears them so
    // that a second call does not repeat them.
    void texelsJoined() override
    {
        for (const auto& message : pending)
        {
            if (message.first)
                alert(message.second);
            else
                log(message.second);
        }
        pending.clear();
    }
    bool renderHardwareOcclusion(int shadowSize) override { return bake.renderHardwareOcclusion(shadowSize); }

private:
    // A plain reference: the driver is a local of LcBake::generateMaps and so ends before the
    // LcBake it points to.
    LcBake& bake;
    LcInterfaceServices* hub;
    std::vector<std::pair<bool, std::string>> pending;
};

}  // namespace

LcBake::LcBake(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcBake");
    friendlyName = QStringLiteral("Bake Maps");
    // Copied into a local so that the callbacks capture the pointer itself. They keep the hub
    // known at construction; a later change of the member would not reach them.
    LcInterfaceServices* hub = interface;
    state.report.log = [hub](const std::string& text) { lcLog(hub, qs(text)); };
    state.report.alert = [hub](const std::string& text) {
        if (hub)
            hub->alertText(qs(text));
    };
    state.report.setText = [this](const std::string& key, const std::string& text) {
        if (this->object)
            this->object->setTextValue(qs(key), qs(text));
    };
    state.report.endProgress = [hub]() {
        if (hub)
            hub->endProgress();
    };
    state.saoDirections.resize(1000);
    state.saoWeights.resize(1000);
    state.transmissionDirections.resize(1000);
    state.transmissionWeights.resize(1000);
}

LcBake::~LcBake()
{
    // Without the viewport's context the display list and the programs are
    // left to the context (they go with it).
    if (scene)
        scene->makeViewportCurrent();
    releaseGL();
}

// Null when the feature sits on no object or on one that is not an LcMesh; callers have to test
// the result.
LcMesh* LcBake::owner() const
{
    return qobject_cast<LcMesh*>(object);
}

bool LcBake::isRunning() const
{
    return runActive;
}

// The event handlers run their work through this, so that an exception ends in the cleanup below
// instead of leaving the handler. busy goes back to the value that the cage switch alone would
// give it.
bool LcBake::guarded(const std::function<void()>& body)
{
    return LcFeatureRun::guarded(this, kPanelId, body, [this]() {
        // An exception ended the run: its buffers go, the cage stays.
        state.freeBuffers();
        busy = showCage;
    });
}

// Without preferences the colour keeps the value it had.
void LcBake::readColor(const char* key, QColor& color)
{
    if (preferences)
        color = preferences->getColor(key);
}

// Copies the properties and preferences into state.options and the display fields. Call it before
// generateCage or generateMaps whenever a setting may have changed, as these work from the copied
// values and not from the store.
void LcBake::initParams()
{
    lcLog(interface, "Init params");
    LcBakeOptions& o = state.options;
    readColor("workMeshColor", workMeshColor);
    readColor("workMeshSpecular", workMeshSpecular);
    LcObject* own = object;
    showCage = own->getBoolProperty(QStringLiteral("bake_showCage"));
    showCageWireframe = own->getBoolProperty(QStringLiteral("bake_showCageWireframe"));
    const int cageDist = own->getIntProperty(QStringLiteral("bake_cageDist"));
    // The property is a whole number of thousandths of the view unit; without a scene 1500 becomes
    // 1.5. onIntChanged does the same conversion and has to stay in step with this line.
    o.cageDistance = scene ? scene->viewToSceneLength(float(cageDist), true) : float(cageDist) / 1000.0f;
    o.subdivide = own->getBoolProperty(QStringLiteral("bake_subdivide"));
    o.smoothUV = own->getBoolProperty(QStringLiteral("bake_smoothUV"));
    o.keepBorder = own->getBoolProperty(QStringLiteral("bake_keepBorder"));
    o.keepUVBorder = own->getBoolProperty(QStringLiteral("bake_keepUVBorder"));
    o.subdivideLevels = own->getIntProperty(QStringLiteral("bake_subdivideLevels"));
    o.useCustomCage = own->getBoolProperty(QStringLiteral("bake_useCustomCage"));
    o.cageFile = own->getStringProperty(QStringLiteral("bake_cageFile")).toStdString();
    auto pref = [this](const char* key) { return preferences && preferences->getBool(key); };
    // Tested in this order: the last split preference that is on wins.
    const char* splits[4] = {"split1", "split2", "splitLong", "splitShort"};
    // The stored mode is the index into splits: with split1 and splitLong both on, 0 is written
    // first and then replaced by 2. With none on, the mode stays as it was.
    for (int i = 0; i < 4; ++i)
        if (pref(splits[i]))
            o.splitMode = i;
    o.bitangentMode = pref("bitangentToNormal") ? 1 : 0;
    o.flipTangent = pref("flipTangent");
    o.flipBitangent = pref("flipBitangent");
    o.flipNormal = pref("flipNormal");
    o.flipTangentBitangent = pref("flipTangentBitangent");
    o.sampleCount = own->getIntProperty(QStringLiteral("bake_sampling"));
    // Despite the name these fields hold no bit count: the value is 1 with the 8-bit switch on and
    // 2 with it off.
    o.displacementBits = own->getBoolProperty(QStringLiteral("bake_displacement_8bit")) ? 1 : 2;
    o.saoBits = own->getBoolProperty(QStringLiteral("bake_sao_8bit")) ? 1 : 2;
    o.transmissionBits = own->getBoolProperty(QStringLiteral("bake_transmission_8bit")) ? 1 : 2;
    o.haoSkylightCoverage = own->getIntProperty(QStringLiteral("bake_hao_skylightCoverage"));
    o.haoQuality = own->getIntProperty(QStringLiteral("bake_hao_quality"));
    o.haoSkylightLambertian = own->getBoolProperty(QStringLiteral("bake_hao_skylightLambertian")) ? 1 : 0;
    o.haoNormalize = own->getBoolProperty(QStringLiteral("bake_hao_normalize")) ? 1 : 0;
    o.haoSkylight = own->getBoolProperty(QStringLiteral("bake_hao_skylight")) ? 1 : 0;
    lcLog(interface, "Done");
}

// Copies the owner's vertices, texture coordinates and faces into a plain LcBakeSourceMesh for
// bakeGenerateCage. Without an owner mesh the source goes in empty.
void LcBake::generateCage()
{
    // The cage and the triangles are rebuilt: the compiled preview goes.
    releaseGL();
    LcBakeSourceMesh source;
    if (LcMesh* mesh = owner())
    {
        source.positions.reserve(mesh->vertices.size());
        for (const LcMesh::Vertex& v : mesh->vertices)
            source.positions.push_back(v.position);
        // Two floats per entry, u then v: texture coordinate 3 lies at positions 6 and 7.
        source.texCoords.reserve(mesh->texCoords.size() * 2);
        for (const LcMesh::TexCoord& t : mesh->texCoords)
        {
            source.texCoords.push_back(t.u);
            source.texCoords.push_back(t.v);
        }
        source.faces.reserve(mesh->faces.size());
        for (const LcMesh::Face& f : mesh->faces)
        {
            LcBakeSourceFace face;
            face.cornerCount = f.count;
            // All four slots are copied whatever the face; cornerCount tells how many of them
            // count.
            for (int k = 0; k < 4; ++k)
            {
                face.vertexIndex[k] = f.vertices[k];
                face.texCoordIndex[k] = f.texCoords[k];
            }
            source.faces.push_back(face);
        }
    }
    bakeGenerateCage(state, source);
}

void LcBake::freeBuffers()
{
    state.freeBuffers();
}

// Drops the geometry, the compiled preview and the mesh lists. The caller makes the viewport's
// context current first, because glDeleteLists works on the current context.
void LcBake::releaseGL()
{
    if (isRunning())
    {
        // The run reads the geometry and the buffers: the release waits for its end.
        releaseDeferred = true;
        return;
    }
    state.releaseGeometry();
    if (cageList && QOpenGLContext::currentContext() && prepareGL())
        glDeleteLists(cageList, 1);
    // Forgotten even if the list could not be deleted above, so that a number from one context is
    // not later called or deleted in another.
    cageList = 0;
    cageListValid = false;
    occluderMeshes.clear();
    sourceMeshes.clear();
}

// Returns how many images were read, which can be less than the number of entries in
// referenceImages.
int LcBake::loadReferenceColormap()
{
    // One entry per source the rays number (the visible sources with a
    // hierarchy, in list order), so a hit's source index finds its image.
    state.referenceImages.clear();
    int loaded = 0;
    for (const QPointer<LcReferenceMesh>& mesh : qAsConst(occluderMeshes))
    {
        // Meshes that are skipped here take no number. With occluders A, B and C, where B only
        // occludes, A gets entry 0 and C entry 1.
        if (!mesh || !mesh->bvh || !mesh->visible || !sourceMeshes.contains(mesh))
            continue;
        LcBakeTgaRead read;
        if (mesh->textureLoaded && !mesh->textureFilePath.isEmpty())
        {
            lcLog(interface, "Load reference colormap", mesh->textureFilePath);
            read = bakeReadTga(mesh->textureFilePath.toStdString());
            if (read.status == LcTgaStatusRead)
            {
                lcLog(interface, "Done");
                ++loaded;
            }
            else
            {
                if (const char* message = bakeTgaStatusMessage(read.status); message && *message)
                    state.report.warning(message);
                // Replaces the failed read with an empty one, so that nothing half read is used as
                // an image.
                read = LcBakeTgaRead();
            }
        }
        // Runs for sources without a texture too: leaving the entry out would shift the images of
        // all later sources by one.
        state.referenceImages.push_back(std::move(read));
    }
    return loaded;
}

// Collects the occluders, the scale and the centre, fills state.aoDirections and lets
// bakeHardwareOcclusion render from them. False means the passes did not complete, for example
// after a cancel.
bool LcBake::renderHardwareOcclusion(int shadowSize)
{
    if (interface)
    {
        interface->repaint();
        interface->updateViews();
    }
    LcBakeHaoGL::Setup setup;
    setup.scene = scene;
    for (const QPointer<LcReferenceMesh>& mesh : qAsConst(occluderMeshes))
        if (mesh)
            setup.occluders.append(mesh.data());
    // With no reference mesh on the owner, unitScale and centre keep the defaults of Setup.
    if (LcMesh* mesh = owner(); mesh && mesh->referenceMesh)
    {
        const LcReferenceMeshData& data = *mesh->referenceMesh;
        setup.unitScale = data.unitScale;
        setup.centre = Point3(data.center[0], data.center[1], data.center[2]);
    }
    // 200 thousandths of the view unit, which is the 0.2 used without a scene.
    setup.depthOffset = scene ? scene->viewToSceneLength(200.0f, true) : 0.2f;
    LcBakeHaoGL real(setup);
    // An optional hook can put its own device around the real one; if it is unset or returns null,
    // the real one is used directly. real is declared first so that it outlives a wrapper that
    // refers to it.
    std::unique_ptr<LcBakeHaoDevice> wrapped = wrapHaoDevice ? wrapHaoDevice(real) : nullptr;
    LcBakeHaoDevice& device = wrapped ? *wrapped : real;
    LcBakeHaoReport report;
    LcInterfaceServices* hub = interface;
    report.log = [hub](const std::string& text) { lcLog(hub, qs(text)); };
    report.warning = [this](const std::string& text) { state.report.warning(text); };
    // The passes run on the GUI thread: between directions the event loop
    // gets a turn every 50 ms, so that Escape reaches the run while it lasts.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // Returns true only if the event loop got its turn. The clock restarts after the events are
    // handled, so the time they take does not count towards the next 50 ms.
    report.letEventsRun = [&sinceEvents]() {
        if (sinceEvents.elapsed() < 50)
            return false;
        LcFeatureRun::letUserEventsRun();
        sinceEvents.restart();
        return true;
    };
    report.cancelled = [hub]() { return hub && hub->isCancelRequested(); };
    const LcBakeOptions& o = state.options;
    // The quality setting fixes the number of directions: 3 asks for 301. The result stays in the
    // state after the run, where draw shows it as points.
    bakeAoDirections(state.aoDirections, o.haoQuality * 100 + 1, 10.0f, o.haoSkylight != 0, o.haoSkylightCoverage,
                     random);
    const LcBakeHaoResult result = bakeHardwareOcclusion(device, state, state.aoDirections, shadowSize, report);
    if (interface)
        interface->repaint();
    return result.complete;
}

void LcBake::generateMaps()
{
    // Holds runActive for the length of the run and clears it on every way out, exceptions
    // included. If it stayed set, releaseGL would go on deferring for good.
    struct Active
    {
        bool& flag;
        explicit Active(bool& f) : flag(f) { flag = true; }
        ~Active() { flag = false; }
    } active(runActive);
    SceneDriver driver(*this);
    driver.generateMaps();
    // Reached only if the run returns normally; after an exception the field keeps the result of
    // the run before.
    lastRunCancelled = driver.cancelled;
}

void LcBake::onAttached()
{
    guarded([this]() {
        initParams();
    });
}

// Handles the panel's buttons: refresh, generate, the cage file and the map file choosers. Names
// without the bake_ prefix belong to others and return without a repaint.
void LcBake::onButtonClicked(const QString& name)
{
    if (!name.startsWith(QLatin1String("bake_")))
        return;
    guarded([this, &name]() {
        LcInterfaceServices* hub = interface;
        if (name == QLatin1String("bake_refresh"))
        {
            if (hub)
                hub->setProgress(QStringLiteral("Generating Cage Mesh..."), 1);
            initParams();
            generateCage();
            if (hub)
                hub->endProgress();
        }
        else if (name == QLatin1String("bake_generate"))
        {
            // The panel is out of use while the run lets the event loop turn.
            struct PanelOff
            {
                // A QPointer, because the event loop turns during the run and the widget may be
                // gone by the end; it then reads as null and is left alone.
                QPointer<QWidget> panel;
                bool wasEnabled;
                explicit PanelOff(QWidget* widget) : panel(widget), wasEnabled(widget && widget->isEnabled())
                {
                    if (panel)
                        panel->setEnabled(false);
                }
                ~PanelOff()
                {
                    // Puts back the earlier state instead of simply enabling, so a panel that was
                    // already off stays off. As a destructor it also runs when the run throws.
                    if (panel)
                        panel->setEnabled(wasEnabled);
                }
            } off(object->bakePanel);
            initParams();
            generateMaps();
        }
        if (releaseDeferred)
        {
            // The bake view was switched off during the run.
            releaseDeferred = false;
            runFinished = true;
        }
        else if (name == QLatin1String("bake_setCageFile"))
        {
            QString path;
            if (hub
                && hub->getOpenFileName(path, QStringLiteral("Select Custom Cage File"), QString(),
                                        QStringLiteral("Obj Files (*.obj)")))
            {
                // The path has to be stored before initParams, which reads bake_cageFile back from
                // the property. If the dialog is cancelled, the old path stays and nothing is
                // rebuilt.
                object->setTextValue(QStringLiteral("bake_cageFile"), path);
                hub->setProgress(QStringLiteral("Generating Cage Mesh..."), 1);
                if (state.options.useCustomCage)
                {
                    hub->setProgress(QStringLiteral("Generating Cage Mesh..."), 1);
                    initParams();
                    generateCage();
                    hub->endProgress();
                }
                hub->endProgress();
            }
        }
        else
        {
            struct FileButton
            {
                const char* button;
                const char* file;
                const char* caption;
                const char* eightBit;  // null: the filter does not depend on a switch
                const char* filter;
            };
            static const char* const both = "Targa Image Files (*.tga);;Tiff Image Files (*.tiff)";
            static const char* const tga = "Targa Image Files (*.tga)";
            // Ties each button to the property that receives the chosen path: bake_sao_setFile
            // fills bake_sao_file. Names not listed, such as bake_refresh, pass through the loop
            // without effect.
            static const FileButton buttons[] = {
                {"bake_normal_setFile", "bake_normal_file", "Set Normal Map File", nullptr, both},
                {"bake_displacement_setFile", "bake_displacement_file", "Set Displacement Map File",
                 "bake_displacement_8bit", both},
                {"bake_hao_setFile", "bake_hao_file", "Set Hardware Ambient Occlusion Map File", nullptr, tga},
                {"bake_curvature_setFile", "bake_curvature_file", "Set Curvature Map File", nullptr, tga},
                {"bake_sao_setFile", "bake_sao_file", "Set Software Ambient Occlusion Map File", "bake_sao_8bit",
                 both},
                {"bake_transmission_setFile", "bake_transmission_file", "Set Transmission Map File",
                 "bake_transmission_8bit", both},
                {"bake_color_setFile", "bake_color_file", "Set Color Map File", nullptr, tga},
                {"bake_cavity_setFile", "bake_cavity_file", "Set Cavity Map File", nullptr, tga},
            };
            for (const FileButton& b : buttons)
            {
                if (name != QLatin1String(b.button))
                    continue;
                // The float kinds offer only TIFF while their 8-bit switch
                // is off, as it is at the moment of the click.
                QString filter = QLatin1String(b.filter);
                if (b.eightBit && !object->getBoolProperty(QLatin1String(b.eightBit)))
                    filter = QStringLiteral("Tiff Image Files (*.tiff)");
                QString path;
                if (hub && hub->getSaveFileName(path, QLatin1String(b.caption), QString(), filter))
                    object->setTextValue(QLatin1String(b.file), path);
            }
        }
    });
    // By now generateMaps has returned and cleared runActive, so releaseGL really releases here
    // instead of deferring again.
    if (runFinished)
    {
        runFinished = false;
        if (scene)
            scene->makeViewportCurrent();
        releaseGL();
        busy = false;
    }
    if (interface)
        interface->repaint();
}

// Reacts to the cage switches. Other bake_ names change nothing here but still cause a repaint.
void LcBake::onBoolChanged(const QString& name, bool value)
{
    if (!name.startsWith(QLatin1String("bake_")))
        return;
    guarded([this, &name, value]() {
        LcInterfaceServices* hub = interface;
        if (name == QLatin1String("bake_showCage"))
        {
            showCage = value;
            // A cage that is ready is shown again as it is; only a missing one is built.
            if (value && !state.cageReady)
            {
                if (hub)
                    hub->setProgress(QStringLiteral("Generating Cage Mesh..."), 1);
                initParams();
                generateCage();
                if (hub)
                    hub->endProgress();
            }
            busy = value;
        }
        else if (name == QLatin1String("bake_showCageWireframe"))
        {
            // A repaint is enough, because draw sets the polygon mode outside the display list.
            showCageWireframe = value;
        }
        else if (name == QLatin1String("bake_useCustomCage"))
        {
            // Rebuilt even while the cage is hidden, since the switch changes the cage geometry
            // itself and not just its display.
            if (hub)
                hub->setProgress(QStringLiteral("Generating Cage Mesh..."), 1);
            initParams();
            generateCage();
            if (hub)
                hub->endProgress();
        }
    });
    if (interface)
        interface->repaint();
}

// Follows the cage distance without rebuilding the cage: state.triangles keep their unshifted
// positions, and draw adds the distance when it compiles the list.
void LcBake::onIntChanged(const QString& name, int value)
{
    if (name != QLatin1String("bake_cageDist"))
        return;
    guarded([this, value]() {
        state.options.cageDistance = scene ? scene->viewToSceneLength(float(value), true) : float(value) / 1000.0f;
        // Only the compiled preview goes; the next draw builds it at the new distance.
        if (cageListValid)
        {
            if (scene)
                scene->makeViewportCurrent();
            if (cageList && prepareGL())
                glDeleteLists(cageList, 1);
            cageList = 0;
            cageListValid = false;
        }
    });
    if (interface)
        interface->repaint();
}

// Follows the bakeView preference. Switching it on builds the cage if it is to be shown; switching
// it off releases the geometry and the preview.
void LcBake::onPreferenceChanged(const QString& name)
{
    if (name != QLatin1String("bakeView"))
        return;
    // Missing preferences count as switched off.
    const bool on = preferences && preferences->getBool("bakeView");
    if (isRunning())
    {
        // Switched off while a run holds the buffers: released at its end.
        if (!on)
            releaseDeferred = true;
        return;
    }
    guarded([this, on]() {
        if (on)
        {
            if (showCage)
            {
                initParams();
                generateCage();
                busy = true;
            }
        }
        else
        {
            if (scene)
                scene->makeViewportCurrent();
            releaseGL();
            busy = false;
        }
    });
    if (interface)
        interface->repaint();
}

// Draws the cage preview and the occlusion directions, in pass 5 only and only once a cage is
// ready. The list is compiled on the first draw after it was dropped and called directly after
// that.
void LcBake::draw(int pass)
{
    if (pass != 5 || !showCage || !state.cageReady || !prepareGL())
        return;
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    if (scene)
        scene->releaseShaderProgram();
    glDisable(GL_LIGHTING);
    if (scene)
        scene->bindShaderProgram(QStringLiteral("basicspecular"));
    glEnable(GL_COLOR_MATERIAL);
    setGlMaterialDiffuse(workMeshColor);
    setGlMaterialSpecular(workMeshSpecular);
    glLineWidth(1.0f);
    glEnable(GL_LIGHTING);
    if (showCageWireframe)
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (cageListValid)
    {
        glCallList(cageList);
    }
    else
    {
        cageList = glGenLists(1);
        // GL_COMPILE records without drawing, which is why the list is called once more below on
        // this first draw.
        glNewList(cageList, GL_COMPILE);
        const float d = state.options.cageDistance;
        glBegin(GL_TRIANGLES);
        for (const LcBakeTriangle& t : state.triangles)
        {
            for (int k = 0; k < 3; ++k)
            {
                const float* n = t.normal[k];
                const float* p = t.position[k];
                glNormal3f(n[0], n[1], n[2]);
                // Each corner moves along its own normal by the cage distance: position (1, 0, 0)
                // with normal (0, 0, 1) and a distance of 0.2 gives (1, 0, 0.2). The shifted
                // values are fixed in the list, so a new distance needs a new list.
                glVertex3f(p[0] + d * n[0], p[1] + d * n[1], p[2] + d * n[2]);
            }
        }
        glEnd();
        glEndList();
        cageListValid = true;
        glCallList(cageList);
    }
    // Set back whether or not wireframe was on, so that later drawing is filled again.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (scene)
        scene->releaseShaderProgram();
    // Lighting goes off so that the points show the plain red set next.
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 0.0f, 0.0f);
    glPointSize(3.0f);
    // Saves the matrix, because undoSceneTransform changes it for the points only; the glPopMatrix
    // below restores it for whatever is drawn next.
    glPushMatrix();
    if (scene)
        scene->undoSceneTransform();
    glBegin(GL_POINTS);
    // Empty until directions have been generated, in which case no points appear.
    for (const Point3& p : state.aoDirections)
        glVertex3f(p.x, p.y, p.z);
    glEnd();
    glPopMatrix();
}
