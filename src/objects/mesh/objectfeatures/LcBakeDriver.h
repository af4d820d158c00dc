#pragma once

// One bake run: options, checks, buffers, the texel loop off the GUI thread,
// the hardware occlusion, post-processing and the release of the buffers.
// What the run needs of the scene, the window and the graphics context comes
// through the virtual hooks, so the run's rules (messages, stops and skips,
// the memory budget, cancelling) can be exercised with a fake host.

#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// Map size from a size index: 0 .. 9 give 32 .. 16384 texels, anything else 512.
int bakeMapSizeFromIndex(int index);
// Depth map size of the hardware occlusion: 0 256, 1 512, 2 1024, else 512.
int bakeShadowSizeFromPrecision(int precision);
// The colour type from the panel's index: 0 texture (2), 1 vertex colours
// (1), 2 group colours (0), anything else mask (3).
int bakeColorTypeFromIndex(int index);

// The source and occluder lists of a run: every reference mesh occludes;
// those not marked occluder-only are sources; the baked mesh's own reference
// mesh is always both.
template <typename Mesh, typename IsOccluderOnly>
void bakeSplitMeshLists(const std::vector<Mesh*>& sceneMeshes, Mesh* owner, IsOccluderOnly occluderOnly,
                        std::vector<Mesh*>& occluders, std::vector<Mesh*>& sources)
{
    occluders.clear();
    sources.clear();
    for (Mesh* mesh : sceneMeshes)
    {
        occluders.push_back(mesh);
        if (!occluderOnly(mesh))
            sources.push_back(mesh);
    }
    if (!owner)
        return;
    auto holds = [owner](const std::vector<Mesh*>& list) {
        for (Mesh* mesh : list)
            if (mesh == owner)
                return true;
        return false;
    };
    if (!holds(occluders))
        occluders.push_back(owner);
    if (!holds(sources))
        sources.push_back(owner);
}

// The map kinds in the order of the buffers.
enum class LcBakeKind
{
    Curvature,
    Normal,
    Cavity,
    Displacement,
    Hao,
    Sao,
    Transmission,
    Color,
};

// A run's memory, per texel. Some buffers are held from their allocation
// to the run's end; others come and go one after another (the hardware
// pass's read-back, cavity's map with a byte image, the padding's masks,
// the byte image of the kind being written), so the peak is what is held
// plus the largest of those, not their sum.
//   Bytes per texel a kind holds to the end of the run.
size_t bakeKindBytesPerTexel(LcBakeKind kind);
//   Bytes per texel a kind adds for a while on top of all that is held
//   (0: no more than the byte image any kind's writing adds).
size_t bakeKindPassingBytesPerTexel(LcBakeKind kind);
//   What every run with maps needs: the coverage mask, and the byte image
//   a kind is written from (the padding's two mask bytes are freed before
//   it is made).
size_t bakeSharedBytesPerTexel(const LcBakeOptions& options);
// The file writers' own buffers (chunks of rows, the TIFF library's state):
// a few MiB whatever the map's size.
constexpr size_t kBakeWriterBytes = size_t(8) << 20;
// The peak heap of a run of `texels` texels with `kinds` on.
double bakePeakBytes(size_t texels, std::initializer_list<LcBakeKind> kinds);

class LcBakeDriver
{
public:
    explicit LcBakeDriver(LcBakeState& state);
    virtual ~LcBakeDriver() = default;

    // The whole run. Every way out ends the progress display and frees the
    // buffers.
    void generateMaps();

    LcBakeState& state;
    // Set when the run was stopped with Escape.
    bool cancelled = false;
    // The longest the GUI thread waited between two progress reports while
    // the texel loop ran (milliseconds).
    double longestWaitMs = 0.0;
    // Work on the GUI thread (post-processing) lets the event loop run at
    // most this often (milliseconds).
    double turnIntervalMs = 40.0;

    // Reads the option keys of the run into the state (steps 5 to 11).
    void readOptions();
    void warning(const std::string& text);

protected:
    // Log and dialogs.
    virtual void log(const std::string& text) = 0;
    virtual void alert(const std::string& text) = 0;
    virtual void setProgress(const std::string& text, int value) = 0;
    virtual void endProgress() = 0;
    // Lets the event loop run while the GUI thread waits.
    virtual void processEvents() {}
    virtual void startStepTimer(const std::string& label) { log(label); }
    virtual void logStepTime() {}
    virtual void restartTaskTimer() {}
    virtual void logTaskTime() {}
    virtual void updateViews() {}
    virtual bool cancelRequested() = 0;

    // Options of the owner's property store, read when the run needs them.
    virtual bool getBool(const char* key) = 0;
    virtual int getInt(const char* key) = 0;
    virtual std::string getString(const char* key) = 0;
    // A length in thousandths of the view unit in scene units.
    virtual float viewToScene(float thousandths) = 0;

    // Step 1: the cage and the triangles.
    virtual void generateCage() = 0;
    // Step 3: the source and occluder lists.
    virtual void gatherMeshLists() = 0;
    // 0 when there is no graphics context.
    virtual int maxTextureSize() = 0;
    // The curvature work mesh (after the curvature buffer).
    virtual void initCurvatureMesh() {}
    // The colour map's precondition per colour type.
    virtual int loadReferenceColormap() { return 0; }
    virtual bool sourceHasVertexColors() { return false; }
    virtual bool sourceHasMask() { return false; }
    // Half of physical memory: a kind whose buffers would pass it counts as
    // that kind's allocation failure.
    virtual size_t memoryBudget();
    // One buffer; false when it cannot be had (never throws).
    virtual bool allocate(LcBakeKind kind, LcBakeBuffer& buffer, size_t texels, int channels, float fill);
    // Sample offsets, direction sets and the per-triangle loop. Runs off the
    // GUI thread: it counts finished triangles in `cancel` and polls its
    // flag. False when it was cancelled or had nothing to bake.
    virtual bool traceTexels(LcBakeCancel& cancel) = 0;
    // Back on the GUI thread after the texel loop (also after an exception).
    virtual void texelsJoined() {}
    // Light directions and the hardware occlusion; false: no map.
    virtual bool renderHardwareOcclusion(int shadowSize) = 0;
    // Pads, converts and writes the maps whose switches are on.
    virtual void postProcessAndWrite();

private:
    // Gives report.pause to the state while it lives: the long steps the
    // state runs on the GUI thread call it between chunks, which shows the
    // progress text and value, turns the event loop and polls Escape.
    struct TurnHook
    {
        TurnHook(LcBakeDriver& driver, const char* text, int value);
        ~TurnHook();
        TurnHook(const TurnHook&) = delete;
        TurnHook& operator=(const TurnHook&) = delete;
        LcBakeDriver& driver;
    };

    bool allocateBuffers();
    // `held` and `passing` are the run's bytes per texel so far (see
    // bakeKindBytesPerTexel); they grow when the kind's buffers are had.
    bool allocateKind(LcBakeKind kind, size_t& held, size_t& passing, size_t budget, size_t texels);
    bool runTexelLoop();
    bool postProcessEachKind();
    void stop();
    bool checkCancel();
};
