/*
 * Runs a texture bake from start to finish: it makes the cage, reads the options, reserves one
 * buffer per chosen map, samples the triangles, renders hardware occlusion and writes the maps one
 * kind at a time. generateMaps drives these steps in a fixed order, and they share `state`, whose
 * option flags are switched off as kinds drop out. Memory is estimated in bytes per texel before a
 * buffer is asked for, so a map that is too large fails with a message. Escape is latched in
 * `cancelled`, which the steps check and which leads to stop(). Triangle sampling runs on a worker
 * thread while the calling thread keeps progress and events going; other long steps get their
 * turns through TurnHook.
 */
#include "objects/mesh/objectfeatures/LcBakeDriver.h"

#include "objects/mesh/objectfeatures/LcBakeHao.h"
#include "objects/mesh/objectfeatures/bake/LcBakePostProcess.h"

#include <tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace
{

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Messages for one map kind, and whether failing to get its buffer ends the run (`stops`) or only
// drops that map. Colour has no row in the table below, because its messages depend on the colour
// type and its failure ends the run in any case.
struct KindText
{
    LcBakeKind kind;
    const char* allocLog;
    const char* allocFailure;
    bool stops;
};

const KindText kKindTexts[] = {
    {LcBakeKind::Curvature, "Alloc curvature map buffer...", "Curvature map buffer creation failed!", true},
    {LcBakeKind::Normal, "Alloc normal map buffer...", "Normal map buffer creation failed!", true},
    {LcBakeKind::Cavity, "Alloc cavity normal buffer...", "Cavity normal buffer creation failed!", true},
    {LcBakeKind::Displacement, "Alloc displacement map buffer...", "Displacement map buffer creation failed!",
     false},
    {LcBakeKind::Hao, "Alloc ambient occlusion map buffer...", "Ambient occlusion map buffer creation failed!",
     false},
    {LcBakeKind::Sao, "Alloc software ambient occlusion map buffer...",
     "Software ambient occlusion map buffer creation failed!", false},
    {LcBakeKind::Transmission, "Alloc transmission map buffer...", "Transmission map buffer creation failed!",
     false},
};

struct ColorText
{
    const char* typeLog;
    const char* allocLog;
    const char* allocFailure;
};

// By colorType: 0 group colours, 1 vertex colours, 2 texture, 3 mask.
const ColorText kColorTexts[4] = {
    {"Color map type: Groups Colors", "Alloc groups color map buffer...", "Groups color map buffer creation failed!"},
    {"Color map type: Vertex Colors", "Alloc vcolors color map buffer...",
     "Vertex colors color map buffer creation failed!"},
    {"Color map type: Texture", "Alloc texture color map buffer...", "Texture color map buffer creation failed!"},
    {"Color map type: Mask", "Alloc mask color map buffer...", "Mask color map buffer creation failed!"},
};

}  // namespace

// Index 0 gives 32 (1 << 5), 4 gives 512 and 9 gives 16384 (1 << 14). An index outside 0 to 9
// falls back to 512, which also keeps the shift within range.
int bakeMapSizeFromIndex(int index)
{
    return index >= 0 && index <= 9 ? 1 << (5 + index) : 512;
}

// Precision 1 and unknown values share the middle size, 512.
int bakeShadowSizeFromPrecision(int precision)
{
    switch (precision)
    {
    case 0:
        return 256;
    case 2:
        return 1024;
    default:
        return 512;
    }
}

// The option's index runs in another order than colorType: 0 is texture (2), 1 is vertex colours
// (1), 2 is group colours (0), and everything else is mask (3). The result is therefore always a
// valid index into kColorTexts.
int bakeColorTypeFromIndex(int index)
{
    switch (index)
    {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 0;
    default:
        return 3;
    }
}

namespace
{
// The coverage mask, and the byte image of the kind being written.
constexpr size_t kMaskBytesPerTexel = 1;
constexpr size_t kImageBytesPerTexel = 3;
} // namespace

// Bytes per texel that a kind's sampling buffers keep until the buffers are freed. The figures
// must match the channel counts in allocateKind: with 4-byte floats, 12 for normal and colour, 32
// for the two four-channel occlusion buffers, and 4 for the single-channel kinds. A changed
// channel count there needs the same change here, or the budget check goes wrong.
size_t bakeKindBytesPerTexel(LcBakeKind kind)
{
    const size_t f = sizeof(float);
    switch (kind)
    {
    case LcBakeKind::Normal:
    case LcBakeKind::Color:
        return 3 * f;
    case LcBakeKind::Hao:
        // Positions and normals.
        return 8 * f;
    default:
        return f;
    }
}

// Bytes per texel a kind needs on top of its held buffers for only part of the run. Callers take
// the largest of these instead of their sum, since the passing buffers of different kinds are not
// counted as alive together. Kinds that return 0 are covered by the byte image, which callers use
// as the starting value.
size_t bakeKindPassingBytesPerTexel(LcBakeKind kind)
{
    switch (kind)
    {
    case LcBakeKind::Hao:
        // The renderer's read-back and encoded normals, before any map is
        // written.
        return bakeHardwareOcclusionScratchBytes(1);
    // With 4-byte floats this comes to 7 bytes: 4 for the float map and 3 for a byte image.
    case LcBakeKind::Cavity:
        // The map post-processing makes from the sampled buffer stays to
        // the run's end: under its own byte image and every later kind's.
        return sizeof(float) + kImageBytesPerTexel;
    default:
        return 0;
    }
}

size_t bakeSharedBytesPerTexel(const LcBakeOptions&)
{
    return kMaskBytesPerTexel + kImageBytesPerTexel;
}

// Estimates the peak by the same sum allocateKind uses: everything held, plus the largest passing
// need, plus the writers' fixed part. For normal and cavity, held is 1 + 12 + 4 = 17 and passing
// is max(3, 0, 7) = 7, so 24 bytes per texel. The product is formed in double, so a huge map
// cannot wrap around. A kind listed twice is counted twice.
double bakePeakBytes(size_t texels, std::initializer_list<LcBakeKind> kinds)
{
    size_t held = kMaskBytesPerTexel;
    size_t passing = kImageBytesPerTexel;
    for (LcBakeKind kind : kinds)
    {
        held += bakeKindBytesPerTexel(kind);
        passing = std::max(passing, bakeKindPassingBytesPerTexel(kind));
    }
    return double(texels) * double(held + passing) + double(kBakeWriterBytes);
}

LcBakeDriver::LcBakeDriver(LcBakeState& state) : state(state) {}

void LcBakeDriver::warning(const std::string& text)
{
    log("Warning: " + text);
    alert(text);
}

// Half of the physical memory, or no limit when the system does not report it. With 4194304 pages
// of 4096 bytes this gives 2097152 * 4096 = 8589934592 bytes. Pages are halved before multiplying,
// which keeps the product smaller.
size_t LcBakeDriver::memoryBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<size_t>::max();
    return size_t(pages) / 2 * size_t(pageSize);
}

bool LcBakeDriver::allocate(LcBakeKind kind, LcBakeBuffer& buffer, size_t texels, int channels, float fill)
{
    (void)kind;
    return buffer.allocate(texels, channels, fill);
}

void LcBakeDriver::postProcessAndWrite()
{
    bakePostProcessAndWrite(state);
}

// Common exit for a run that ends early. generateMaps calls it on its early returns, so helpers
// such as allocateBuffers can return false and leave their buffers in `state` for it to free.
void LcBakeDriver::stop()
{
    state.freeBuffers();
    endProgress();
}

// Polls for Escape and latches the answer: once `cancelled` is set it stays true until
// generateMaps starts again, so later calls neither poll nor log a second time.
bool LcBakeDriver::checkCancel()
{
    if (cancelled)
        return true;
    if (!cancelRequested())
        return false;
    cancelled = true;
    log("Bake cancelled");
    return true;
}

// Copies the settings into state.options. Derived values are not set here: the half spreads follow
// in allocateBuffers and searchBothWays in generateMaps, so those steps must run after this one.
void LcBakeDriver::readOptions()
{
    LcBakeOptions& o = state.options;
    o.normalFile = getString("bake_normal_file");
    o.displacementFile = getString("bake_displacement_file");
    o.haoFile = getString("bake_hao_file");
    o.saoFile = getString("bake_sao_file");
    o.colorFile = getString("bake_color_file");
    o.cavityFile = getString("bake_cavity_file");
    o.curvatureFile = getString("bake_curvature_file");
    o.transmissionFile = getString("bake_transmission_file");

    const int method = getInt("bake_searchMethod");
    // Any value other than 1 or 2 becomes method 0, the one for which generateMaps turns on
    // searchBothWays.
    o.searchMethod = method == 1 || method == 2 ? method : 0;
    log("Search method " + std::to_string(o.searchMethod));

    o.bakeNormal = getBool("bake_normal_generate");
    o.bakeDisplacement = getBool("bake_displacement_generate");
    o.bakeHao = getBool("bake_hao_generate");
    o.bakeSao = getBool("bake_sao_generate");
    o.bakeColor = getBool("bake_color_generate");
    o.bakeCavity = getBool("bake_cavity_generate");
    o.bakeCurvature = getBool("bake_curvature_generate");
    o.bakeTransmission = getBool("bake_transmission_generate");
    log(std::string("Generate normal map ") + boolText(o.bakeNormal));
    log(std::string("Generate displacement map ") + boolText(o.bakeDisplacement));
    log(std::string("Generate hardware ambient occlusion map ") + boolText(o.bakeHao));
    log(std::string("Generate software ambient occlusion map ") + boolText(o.bakeSao));
    log(std::string("Generate color map ") + boolText(o.bakeColor));
    log(std::string("Generate cavity map ") + boolText(o.bakeCavity));
    log(std::string("Generate curvature map ") + boolText(o.bakeCurvature));
    log(std::string("Generate transmission map ") + boolText(o.bakeTransmission));

    o.saoSamples = getInt("bake_sao_samples");
    o.saoSpread = getInt("bake_sao_spread");
    o.saoNormalize = getBool("bake_sao_normalize") ? 1 : 0;
    o.saoSkylight = getBool("bake_sao_skylight") ? 1 : 0;
    o.saoSkylightLambertian = getBool("bake_sao_skylightLambertian") ? 1 : 0;
    o.saoSearchDistance = viewToScene(float(getInt("bake_sao_searchDistance")));
    // A distance of zero means no limit. The small tolerance stands in for an exact comparison
    // with zero after the unit conversion.
    if (std::fabs(o.saoSearchDistance) < 1e-10f)
        o.saoSearchDistance = std::numeric_limits<float>::infinity();
    o.transmissionSamples = getInt("bake_transmission_samples");
    o.transmissionSpread = getInt("bake_transmission_spread");
    o.transmissionNormalize = getBool("bake_transmission_normalize");
    o.transmissionSearchDistance = viewToScene(float(getInt("bake_transmission_searchDistance")));
    o.colorType = bakeColorTypeFromIndex(getInt("bake_color_type"));

    o.normalFlipRed = getBool("bake_normal_flipRed");
    o.normalFlipGreen = getBool("bake_normal_flipGreen");
    o.normalSwapRedGreen = getBool("bake_normal_swapRedGreen");
    o.searchDistance = viewToScene(float(getInt("bake_searchDist")));
    o.mapWidth = bakeMapSizeFromIndex(getInt("bake_sizeX"));
    o.mapHeight = bakeMapSizeFromIndex(getInt("bake_sizeY"));
    o.normalTangentSpace = getBool("bake_normal_tangentSpace");
    o.edgeExtent = getInt("bake_edgeExtent");
}

// Checks the budget for one kind, allocates its buffers and adds its cost to `held` and `passing`.
// The result says whether the run may go on, not whether the buffer exists: a kind that does not
// stop the run has its option switched off and still returns true. Later code must therefore look
// at the option flag before using the buffer.
bool LcBakeDriver::allocateKind(LcBakeKind kind, size_t& held, size_t& passing, size_t budget, size_t texels)
{
    LcBakeOptions& o = state.options;
    const KindText* text = nullptr;
    for (const KindText& t : kKindTexts)
        if (t.kind == kind)
            text = &t;
    // For colour, `text` stays null because the table has no such row, so each message below is
    // taken from `color` first. The clamp keeps the index within the four entries.
    const ColorText* color = kind == LcBakeKind::Color ? &kColorTexts[std::min(3, std::max(0, o.colorType))] : nullptr;
    const char* allocLog = color ? color->allocLog : text->allocLog;
    const char* failure = color ? color->allocFailure : text->allocFailure;
    const bool stops = color ? true : text->stops;

    log(allocLog);
    // A buffer past the budget would be handed out by overcommit and end the
    // process when it is touched: it counts as this kind's failure. The
    // run's peak with this kind is all that is held with it, plus the
    // largest passing buffer, plus the writers' own.
    const size_t kindHeld = bakeKindBytesPerTexel(kind);
    const size_t runPassing = std::max(passing, bakeKindPassingBytesPerTexel(kind));
    const size_t perTexel = held + kindHeld + runPassing;
    // The first test keeps the unsigned subtraction from wrapping, and dividing the budget avoids
    // overflow in texels * perTexel. perTexel cannot be zero, since `held` starts at the mask's
    // one byte. For a normal map allocated first it is 1 + 12 + 3 = 16, so 2048 x 2048 texels need
    // 67108864 bytes plus the writers' part.
    const bool fits = budget >= kBakeWriterBytes && texels <= (budget - kBakeWriterBytes) / perTexel;
    bool ok = false;
    if (!fits)
    {
        const double need = double(texels) * double(perTexel) + double(kBakeWriterBytes);
        // The cap lies just below 2^64, because converting a larger double to uint64_t is
        // undefined.
        log("Memory needed " + std::to_string(uint64_t(std::min(need, 1.8e19))) + " bytes, budget "
            + std::to_string(uint64_t(budget)) + " bytes");
    }
    else
    {
        switch (kind)
        {
        case LcBakeKind::Curvature:
            ok = allocate(kind, state.curvatureMap, texels, 1, 0.0f);
            break;
        case LcBakeKind::Normal:
            ok = allocate(kind, state.normalMap, texels, 3, kBakeEmpty);
            break;
        case LcBakeKind::Cavity:
            ok = allocate(kind, state.cavityBuffer, texels, 1, 0.0f);
            break;
        case LcBakeKind::Displacement:
            ok = allocate(kind, state.displacementMap, texels, 1, kBakeEmpty);
            break;
        case LcBakeKind::Hao:
            // Both buffers are needed. If the second fails, the first may already hold memory,
            // which is why the failure branch releases the two of them.
            ok = allocate(kind, state.haoPositions, texels, 4, 0.0f)
                 && allocate(kind, state.haoNormals, texels, 4, 0.0f);
            break;
        case LcBakeKind::Sao:
            ok = allocate(kind, state.saoMap, texels, 1, kBakeEmpty);
            break;
        case LcBakeKind::Transmission:
            ok = allocate(kind, state.transmissionMap, texels, 1, kBakeEmpty);
            break;
        case LcBakeKind::Color:
            ok = allocate(kind, state.colorMap, texels, 3, o.colorType == 0 ? -1.0f : kBakeEmpty);
            break;
        }
    }
    if (ok)
    {
        // Charged only on success, so a dropped kind leaves its share of the budget to the kinds
        // that come after it.
        held += kindHeld;
        passing = runPassing;
        log("Done");
        return true;
    }
    warning(failure);
    if (stops)
        return false;
    switch (kind)
    {
    case LcBakeKind::Displacement:
        o.bakeDisplacement = false;
        state.displacementMap.release();
        break;
    case LcBakeKind::Hao:
        o.bakeHao = false;
        state.haoPositions.release();
        state.haoNormals.release();
        break;
    case LcBakeKind::Sao:
        o.bakeSao = false;
        state.saoMap.release();
        break;
    case LcBakeKind::Transmission:
        o.bakeTransmission = false;
        state.transmissionMap.release();
        break;
    default:
        break;
    }
    return true;
}

// Reserves buffers in a fixed order, which also decides who gets the memory first: each kind is
// checked against what the earlier ones hold. Returns false when a required buffer fails or when
// Escape is seen during curvature preparation; the caller then calls stop().
bool LcBakeDriver::allocateBuffers()
{
    LcBakeOptions& o = state.options;
    const size_t texels = state.texelCount();
    const size_t budget = memoryBudget();
    // The mask is held; a byte image comes and goes with every kind written.
    size_t held = kMaskBytesPerTexel;
    size_t passing = kImageBytesPerTexel;

    if (o.bakeCurvature)
    {
        if (!allocateKind(LcBakeKind::Curvature, held, passing, budget, texels))
            return false;
        // The hook lives only to the end of this block, so its pause callback is gone before the
        // next kind is handled.
        const TurnHook turns(*this, "Baking Maps...", 1);
        initCurvatureMesh();
        if (cancelled)
            return false;
    }
    if (o.bakeNormal && !allocateKind(LcBakeKind::Normal, held, passing, budget, texels))
        return false;
    if (o.bakeCavity && !allocateKind(LcBakeKind::Cavity, held, passing, budget, texels))
        return false;
    // The result is ignored here and for the two occlusion kinds and transmission: their table
    // rows do not stop the run, so allocateKind returns true for them and clears the option on
    // failure.
    if (o.bakeDisplacement)
        allocateKind(LcBakeKind::Displacement, held, passing, budget, texels);
    if (o.bakeHao)
        allocateKind(LcBakeKind::Hao, held, passing, budget, texels);
    if (o.bakeSao)
    {
        allocateKind(LcBakeKind::Sao, held, passing, budget, texels);
        o.saoHalfSpread = float(o.saoSpread) * 0.5f;
    }
    if (o.bakeTransmission)
    {
        allocateKind(LcBakeKind::Transmission, held, passing, budget, texels);
        o.transmissionHalfSpread = float(o.transmissionSpread) * 0.5f;
    }
    if (o.bakeColor)
    {
        const int type = std::min(3, std::max(0, o.colorType));
        log(kColorTexts[type].typeLog);
        bool ready = true;
        // The colour source is checked before memory is reserved. A missing source only drops the
        // colour map, whereas a failed allocation for it ends the whole run.
        if (type == 2)
        {
            const int loaded = loadReferenceColormap();
            log("Loaded " + std::to_string(loaded) + " reference textures");
            if (loaded == 0)
            {
                warning("No reference texture loaded, skipping colormap baking.");
                ready = false;
            }
        }
        else if (type == 1 && !sourceHasVertexColors())
        {
            warning("Reference mesh has no vertex colors, skipping colormap baking.");
            ready = false;
        }
        else if (type == 3 && !sourceHasMask())
        {
            warning("Reference mesh has no mask, skipping colormap baking.");
            ready = false;
        }
        if (!ready)
            o.bakeColor = false;
        else if (!allocateKind(LcBakeKind::Color, held, passing, budget, texels))
            return false;
    }
    return true;
}

// Samples the triangles on a worker thread while this thread wakes about every 40 ms to show
// progress, handle events and look for Escape. Returns what traceTexels reported, or false on
// cancel; the caller tells the two apart by `cancelled`. The worker uses locals by reference, so
// it must be joined before they go out of scope.
bool LcBakeDriver::runTexelLoop()
{
    const size_t total = state.triangles.size();
    LcBakeCancel cancel;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;

    // The loop runs in an arena of its own off the GUI thread, so the window
    // keeps drawing and Escape reaches the run while the triangles are cast.
    std::thread worker([&]() {
        try
        {
            tbb::task_arena arena;
            arena.execute([&]() { ran = traceTexels(cancel); });
        }
        catch (...)
        {
            // An exception that left the thread function would terminate the process, so it is
            // carried over and thrown again on the calling thread after the join.
            error = std::current_exception();
        }
        // `done` changes under the mutex and the wait tests it as its predicate, so a worker that
        // finishes before the wait begins is still noticed.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        wake.notify_all();
    });

    auto last = std::chrono::steady_clock::now();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, std::chrono::milliseconds(40), [&]() { return done; }))
                break;
        }
        const auto now = std::chrono::steady_clock::now();
        // Records the longest gap between two turns of this loop, a measure of how long the window
        // went without handling events.
        longestWaitMs = std::max(longestWaitMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        const size_t count = std::min(cancel.finishedTriangles.load(), total);
        // Sampling fills the range from 1 to 50 percent: with half the triangles finished it is 1
        // + int(24.5) = 25, with all of them 50. An empty list stays at 1 and avoids dividing by
        // zero.
        const int value = total ? 1 + int(49.0 * double(count) / double(total)) : 1;
        setProgress("Baking Maps...", std::min(50, std::max(1, value)));
        processEvents();
        // Escape is passed to the worker through the shared flag. The loop does not leave here; it
        // goes on taking turns until the worker has wound down and set `done`.
        if (!cancel.cancelled.load() && cancelRequested())
            cancel.cancelled.store(true);
    }
    worker.join();
    // Runs after the join and before any rethrow, so it is reached on success, cancel and error
    // alike.
    texelsJoined();
    if (error)
        std::rethrow_exception(error);
    if (cancel.cancelled.load())
    {
        cancelled = true;
        log("Bake cancelled");
        return false;
    }
    return ran;
}

// Calls postProcessAndWrite once per chosen kind with only that kind's flag set. With normal and
// software occlusion chosen there are two passes, the first with bakeNormal alone and the second
// with bakeSao alone. `saved` decides which kinds run, since the live flags are overwritten in
// every pass, and it is put back at the end even after a cancel.
bool LcBakeDriver::postProcessEachKind()
{
    // One kind at a time, so that Escape is honoured between two files and
    // no file is started after it.
    const LcBakeOptions saved = state.options;
    bool LcBakeOptions::*const order[] = {&LcBakeOptions::bakeNormal,   &LcBakeOptions::bakeColor,
                                          &LcBakeOptions::bakeCurvature, &LcBakeOptions::bakeDisplacement,
                                          &LcBakeOptions::bakeCavity,   &LcBakeOptions::bakeSao,
                                          &LcBakeOptions::bakeTransmission, &LcBakeOptions::bakeHao};
    bool complete = true;
    const TurnHook turns(*this, "Baking Maps...", 80);
    for (bool LcBakeOptions::*kind : order)
    {
        if (!(saved.*kind))
            continue;
        // Leaves the loop instead of returning, so that the saved options are still restored
        // below.
        if (checkCancel())
        {
            complete = false;
            break;
        }
        for (bool LcBakeOptions::*other : order)
            state.options.*other = false;
        state.options.*kind = true;
        postProcessAndWrite();
    }
    state.options = saved;
    // Escape during the last kind drops that map and ends the run as well.
    return complete && !cancelled;
}

// Installs a pause callback in state.report for as long as the hook lives; the callback returns
// true when the step should give up. The destructor clears it without restoring an earlier one, so
// hooks must follow one another and not be nested.
LcBakeDriver::TurnHook::TurnHook(LcBakeDriver& d, const char* text, int value) : driver(d)
{
    // Long steps on the GUI thread run in chunks: between them the window
    // gets a turn (at most every turnIntervalMs) and Escape is seen.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // The callback outlives this constructor, so it keeps its own copy of the text and shares
    // ownership of the time of the last turn.
    const std::string label = text;
    LcBakeDriver* self = &d;
    d.state.report.pause = [self, last, label, value]() {
        // After Escape the step only winds down: no further turns.
        if (self->cancelled)
            return true;
        const auto now = std::chrono::steady_clock::now();
        // Between turns Escape is not polled, so a step that calls pause very often pays only for
        // a clock reading.
        if (std::chrono::duration<double, std::milli>(now - *last).count() < self->turnIntervalMs)
            return self->cancelled;
        self->setProgress(label, value);
        self->processEvents();
        *last = std::chrono::steady_clock::now();
        return self->checkCancel();
    };
}

LcBakeDriver::TurnHook::~TurnHook()
{
    driver.state.report.pause = nullptr;
}

// Runs one whole bake. The order matters: options are read after the cage and mesh lists are
// ready, cheap checks come before the large buffers, and every early return after the progress
// display starts goes through stop().
void LcBakeDriver::generateMaps()
{
    cancelled = false;
    LcBakeOptions& o = state.options;

    setProgress("Generating Cage Mesh...", 1);
    {
        const TurnHook turns(*this, "Generating Cage Mesh...", 1);
        generateCage();
    }
    // Escape seen while the cage was made ends the run here; ending the
    // progress display would forget it.
    if (cancelled)
    {
        stop();
        return;
    }
    endProgress();
    startStepTimer("Generate maps...");
    gatherMeshLists();
    if (state.triangles.empty())
    {
        warning("No geometry to bake to!");
        stop();
        return;
    }
    readOptions();
    if (!o.bakeNormal && !o.bakeDisplacement && !o.bakeHao && !o.bakeSao && !o.bakeColor && !o.bakeCavity
        && !o.bakeCurvature && !o.bakeTransmission)
    {
        warning("No maps selected!");
        stop();
        return;
    }
    log("Maps size " + std::to_string(o.mapWidth) + " " + std::to_string(o.mapHeight));

    const size_t texels = state.texelCount();
    const size_t shared = bakeSharedBytesPerTexel(o);
    // Early check for the mask and one byte image alone, 1 + 3 = 4 bytes per texel, so 8192 x 8192
    // needs 268435456 bytes. Each kind is checked again with its own cost in allocateKind.
    // Dividing the budget avoids overflow in the product.
    if (texels > memoryBudget() / shared)
        log("Memory needed " + std::to_string(uint64_t(double(texels) * double(shared))) + " bytes, budget "
            + std::to_string(uint64_t(memoryBudget())) + " bytes");
    if (texels > memoryBudget() / shared || !state.coverageMask.allocate(texels))
    {
        warning("Mask buffer creation failed");
        stop();
        return;
    }

    const int maxSize = maxTextureSize();
    log("Maximum texture size is " + std::to_string(maxSize));
    // The texture limit concerns only the hardware pass, so the other kinds keep the requested
    // size. Switching the flag off here also means that a missing occlusion file name no longer
    // ends the run below.
    if (o.bakeHao && (maxSize < o.mapWidth || maxSize < o.mapHeight))
    {
        o.bakeHao = false;
        const char* text = "Your hardware doesn't support this texture size, skipping hardware ambient occlusion.";
        log(text);
        alert(text);
    }

    struct Missing
    {
        bool on;
        const std::string& file;
        const char* message;
    };
    const Missing missing[] = {
        {o.bakeCurvature, o.curvatureFile, "No file name set for the curvature map!"},
        {o.bakeNormal, o.normalFile, "No file name set for the normal map!"},
        {o.bakeDisplacement, o.displacementFile, "No file name set for the displacement map!"},
        {o.bakeHao, o.haoFile, "No file name set for the ambient occlusion map!"},
        {o.bakeSao, o.saoFile, "No file name set for the software ambient occlusion map!"},
        {o.bakeTransmission, o.transmissionFile, "No file name set for the transmission map!"},
        {o.bakeCavity, o.cavityFile, "No file name set for the cavity map!"},
        {o.bakeColor, o.colorFile, "No file name set for the color map!"},
    };
    // Checked before any map buffer is allocated or texel sampled, so a forgotten name does not
    // cost a long bake. The first chosen kind without a name ends the run, even when the others
    // have one.
    for (const Missing& m : missing)
    {
        if (m.on && m.file.empty())
        {
            warning(m.message);
            stop();
            return;
        }
    }

    if (!allocateBuffers())
    {
        stop();
        return;
    }

    o.searchBothWays = o.searchMethod == 0;

    setProgress("Baking Maps...", 1);
    log("Trace...");
    restartTaskTimer();
    const bool traced = runTexelLoop();
    // Tested before `traced`, because runTexelLoop returns false for a cancel as well.
    if (cancelled)
    {
        stop();
        return;
    }
    logTaskTime();
    if (!traced)
    {
        // Nothing was sampled: the buffers would give empty maps that look
        // like a result.
        stop();
        return;
    }

    setProgress("Baking Maps...", 50);
    if (o.bakeHao && !checkCancel())
    {
        log("Trace hardware ambient occlusion...");
        restartTaskTimer();
        // A failed render drops only this map: with the flag off, postProcessEachKind skips it and
        // the sampled kinds are still written.
        if (!renderHardwareOcclusion(bakeShadowSizeFromPrecision(getInt("bake_hao_precision"))))
            o.bakeHao = false;
        logTaskTime();
    }
    // Catches Escape pressed before or during the occlusion pass, so that no file is started after
    // it.
    if (checkCancel())
    {
        stop();
        return;
    }

    setProgress("Baking Maps...", 80);
    if (!postProcessEachKind())
    {
        stop();
        return;
    }

    setProgress("Baking Maps...", 90);
    // Clears each inner set but keeps the number of sets in the outer container.
    auto empty = [](auto& sets) {
        for (auto& set : sets)
            set.clear();
    };
    if (o.bakeSao)
    {
        empty(state.saoDirections);
        empty(state.saoWeights);
    }
    if (o.bakeTransmission)
    {
        empty(state.transmissionDirections);
        empty(state.transmissionWeights);
    }
    // The buffers can go only now, because the per-kind passes above read the sampled data from
    // `state`.
    state.freeBuffers();
    logStepTime();
    updateViews();
    endProgress();
}
