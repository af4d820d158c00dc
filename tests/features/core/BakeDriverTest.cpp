// The bake run's rules with a fake host: messages, stops and skips, the
// memory budget, cancelling, and the hardware occlusion protocol with a
// counting device.

#include "objects/mesh/objectfeatures/LcBakeDriver.h"
#include "objects/mesh/objectfeatures/LcBakeHao.h"
#include "objects/mesh/objectfeatures/bake/LcBakeCurvature.h"
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace
{

// Stands in for the program's window and widgets: settings come from the maps below, log lines and
// alerts are kept in lists, and the heavy steps are replaced by short stubs unless a test asks for
// the real ones. A test fills the fields, calls generateMaps() of the base once, then reads what
// was recorded. Escape is simulated by setting cancelNow, which nothing here sets back, so each
// run needs a fresh driver.
class FakeDriver : public LcBakeDriver
{
public:
    explicit FakeDriver(LcBakeState& s) : LcBakeDriver(s) {}

    // Keyed by the full setting name, such as "bake_sizeX". A key that is absent reads as 0, or as
    // an empty string from the map below, so a test sets just what it cares about.
    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
    // Presence is the value: a name in the set reads as true, any other as false.
    std::set<std::string> bools;
    std::vector<std::string> lines, alerts;
    // Kinds whose buffer is refused before the base is asked, so a failure can be forced whatever
    // the budget.
    std::set<LcBakeKind> failingKinds;
    // 2^40 bytes, far more than these small maps need, so the budget refuses nothing until a test
    // lowers it.
    size_t budget = size_t(1) << 40;
    int maxTexture = 8192;
    // A flag and not a count: any setProgress() makes it 1 and one endProgress() makes it 0. It
    // reads 0 after a run only if the progress was closed after its last update.
    int progressOpen = 0;
    bool cancelAtTexels = false;
    bool cancelAtPost = false;
    // With realPost the real post-processing writes the files; Escape is
    // pressed at this event-loop turn inside it (-1: never).
    bool realPost = false;
    int escapeAtPostTurn = -1;
    int postTurns = 0;
    bool haoOk = true;
    // Counts calls of the stubbed post-processing. With realPost set it stays 0, and the files on
    // disk are what a test looks at.
    int postCalls = 0;
    // With realCage the real cage is made, subdivided twice, from
    // cageSource; with realCurvature the real work mesh from curvatureV/F.
    // Escape is pressed at the given event-loop turn inside them.
    bool realCage = false, realCurvature = false;
    LcBakeSourceMesh cageSource;
    Eigen::MatrixXd curvatureV;
    Eigen::MatrixXi curvatureF;
    int escapeAtCageTurn = -1, escapeAtCurvatureTurn = -1;
    int cageTurns = 0, curvatureTurns = 0;
    std::vector<std::string> written;
    // Triangles the stub cage holds. Zero still marks the cage as ready, which is how the "No
    // geometry to bake to!" stop is reached.
    int gatheredTriangles = 2;
    // Bytes of the state's buffers when the texel loop starts.
    size_t heldAtTexels = 0;

    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

protected:
    void log(const std::string& text) override { lines.push_back(text); }
    void alert(const std::string& text) override { alerts.push_back(text); }
    void setProgress(const std::string&, int) override { progressOpen = 1; }
    void endProgress() override { progressOpen = 0; }
    // A counter advances only while its own step runs, so turn numbers are relative to that step
    // and turns elsewhere in the run don't shift them. The increment comes before the comparison:
    // the first turn is 1, and -1 can't match.
    void processEvents() override
    {
        if (inPost && ++postTurns == escapeAtPostTurn)
            cancelNow = true;
        if (inCage && ++cageTurns == escapeAtCageTurn)
            cancelNow = true;
        if (inCurvature && ++curvatureTurns == escapeAtCurvatureTurn)
            cancelNow = true;
    }
    bool cancelRequested() override { return cancelNow; }
    bool getBool(const char* key) override { return bools.count(key) != 0; }
    int getInt(const char* key) override { return ints.count(key) ? ints[key] : 0; }
    std::string getString(const char* key) override { return strings.count(key) ? strings[key] : ""; }
    // A fixed scale in place of the view's own: 500 thousandths become 0.5 scene units.
    float viewToScene(float thousandths) override { return thousandths / 1000.0f; }
    void generateCage() override
    {
        if (realCage)
        {
            inCage = true;
            // Written into the options directly, just before the cage is made, because the tests
            // set no subdivision keys and the options are read from the settings during the run.
            // Two levels turn one quad into 16.
            state.options.subdivide = true;
            state.options.subdivideLevels = 2;
            bakeGenerateCage(state, cageSource);
            inCage = false;
            return;
        }
        // Default-made triangles are enough here, since the stubbed texel loop uses only their
        // number.
        state.triangles.assign(size_t(gatheredTriangles), LcBakeTriangle());
        state.cageReady = true;
    }
    // Without realCurvature nothing is built. The tests that bake a curvature map then check just
    // its buffer and its messages, not its content.
    void initCurvatureMesh() override
    {
        if (!realCurvature)
            return;
        inCurvature = true;
        bakeInitCurvatureMesh(state, curvatureV, curvatureF, 1, 2, 1, 0, state.report);
        inCurvature = false;
    }
    void gatherMeshLists() override {}
    int maxTextureSize() override { return maxTexture; }
    size_t memoryBudget() override { return budget; }
    bool allocate(LcBakeKind kind, LcBakeBuffer& buffer, size_t texels, int channels, float fill) override
    {
        // Other kinds go on to the base's allocate(), so its real memory accounting still applies
        // to them.
        if (failingKinds.count(kind))
            return false;
        return LcBakeDriver::allocate(kind, buffer, texels, channels, fill);
    }
    // Replaces the ray casting: it measures the buffers held at this moment, optionally plays an
    // Escape, and reports the whole mesh as finished. It returns false when the run was cancelled.
    bool traceTexels(LcBakeCancel& cancel) override
    {
        const LcBakeState& s = state;
        // The mask is counted as one byte per texel, the maps below as one float per channel. A
        // buffer that was not allocated should add nothing, so the sum follows the kinds that are
        // on.
        heldAtTexels = s.coverageMask.texels;
        for (const LcBakeBuffer* b : {&s.normalMap, &s.displacementMap, &s.haoPositions, &s.haoNormals, &s.saoMap,
                                      &s.colorMap, &s.cavityBuffer, &s.curvatureMap, &s.transmissionMap})
            heldAtTexels += b->texels * size_t(b->channels) * sizeof(float);
        if (cancelAtTexels)
            cancelNow = true;
        // Waits for the GUI side to pass the cancel on, as a real loop polls
        // it between triangles.
        while (cancelAtTexels && !cancel.cancelled.load())
            std::this_thread::yield();
        // Set to the full count even after a cancel, so the cancelled flag and the return value
        // are what tell the two endings apart.
        cancel.finishedTriangles = state.triangles.size();
        return !cancel.cancelled.load();
    }
    // Stands for the whole hardware pass and gives no message of its own. The device protocol
    // itself is tested further down with CountingDevice.
    bool renderHardwareOcclusion(int) override { return haoOk; }
    // Records which map it was called for, or runs the real post-processing between the two inPost
    // marks so that its event-loop turns are counted. The stub notes the options that are on at
    // the moment of the call. The cancel test expects just "normal" after the first call although
    // three maps were requested, so the driver has to present one map per call.
    void postProcessAndWrite() override
    {
        if (realPost)
        {
            inPost = true;
            LcBakeDriver::postProcessAndWrite();
            inPost = false;
            return;
        }
        // Every call is counted, but only five kinds leave a name in the list. Curvature, cavity
        // and transmission show up in the count alone.
        ++postCalls;
        const LcBakeOptions& o = state.options;
        if (o.bakeNormal)
            written.push_back("normal");
        if (o.bakeDisplacement)
            written.push_back("displacement");
        if (o.bakeHao)
            written.push_back("hao");
        if (o.bakeSao)
            written.push_back("sao");
        if (o.bakeColor)
            written.push_back("color");
        // Set after the names are recorded, so the Escape falls between two files: the current one
        // counts as written and the next must not start.
        if (cancelAtPost)
            cancelNow = true;
    }

private:
    bool cancelNow = false;
    bool inPost = false, inCage = false, inCurvature = false;
};

// One bake with its state and driver. The state is declared first because the driver keeps working
// on it by reference, and members are constructed in the order of their declaration and destroyed
// in reverse.
struct BakeRun
{
    LcBakeState state;
    FakeDriver driver{state};
    BakeRun()
    {
        // Size index 0 means 32, so a run has 32 × 32 = 1024 texels unless the test chooses
        // another index.
        driver.ints["bake_sizeX"] = 0;
        driver.ints["bake_sizeY"] = 0;
    }
    // Requests one map: "normal" sets bake_normal_generate and gives it the file name normal.tga.
    // Without a file the name reads as empty, which is the missing-name case.
    void on(const std::string& kind, bool withFile = true)
    {
        driver.bools.insert("bake_" + kind + "_generate");
        if (withFile)
            driver.strings["bake_" + kind + "_file"] = kind + ".tga";
    }
};

// True when none of the state's ten buffers holds memory. Asked after a run of any outcome, since
// stops, skips, cancels and successes all have to release them.
bool buffersFree(const LcBakeState& s)
{
    return !s.coverageMask && !s.normalMap && !s.displacementMap && !s.haoPositions && !s.haoNormals && !s.saoMap
           && !s.colorMap && !s.cavityBuffer && !s.curvatureMap && !s.transmissionMap;
}

}  // namespace

TEST(BakeDriver, SizeIndexPrecisionAndColourTypeTables)
{
    const int sizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(bakeMapSizeFromIndex(k), sizes[k]);
    // An index outside the table on either side gives 512, the size of index 4. The precision
    // table below likewise falls back to its middle size.
    EXPECT_EQ(bakeMapSizeFromIndex(10), 512);
    EXPECT_EQ(bakeMapSizeFromIndex(-1), 512);
    EXPECT_EQ(bakeShadowSizeFromPrecision(0), 256);
    EXPECT_EQ(bakeShadowSizeFromPrecision(1), 512);
    EXPECT_EQ(bakeShadowSizeFromPrecision(2), 1024);
    EXPECT_EQ(bakeShadowSizeFromPrecision(7), 512);
    // The first three indices map in reverse order, and an index past them gives 3.
    EXPECT_EQ(bakeColorTypeFromIndex(0), 2);
    EXPECT_EQ(bakeColorTypeFromIndex(1), 1);
    EXPECT_EQ(bakeColorTypeFromIndex(2), 0);
    EXPECT_EQ(bakeColorTypeFromIndex(9), 3);
}

TEST(BakeDriver, SourceAndOccluderListsHonourOccluderOnlyAndTheOwner)
{
    int a = 0, b = 0, c = 0;
    std::vector<int*> scene = {&a, &b, &c};
    std::set<int*> dummies = {&b, &c};
    std::vector<int*> occluders, sources;
    // c is the owner's reference mesh: a source even when marked occluder-only.
    bakeSplitMeshLists(scene, &c, [&](int* m) { return dummies.count(m) != 0; }, occluders, sources);
    EXPECT_EQ(occluders, (std::vector<int*>{&a, &b, &c}));
    EXPECT_EQ(sources, (std::vector<int*>{&a, &c}));
    // An owner outside the scene's list is added to both, once.
    int d = 0;
    // The same output lists are passed again still filled from the first call. Expecting a, b, c,
    // d and not a, b, c twice shows that the lists are replaced, not appended to. c is no longer
    // the owner here, so its occluder-only mark now keeps it out of the sources.
    bakeSplitMeshLists(scene, &d, [&](int* m) { return dummies.count(m) != 0; }, occluders, sources);
    EXPECT_EQ(occluders, (std::vector<int*>{&a, &b, &c, &d}));
    EXPECT_EQ(sources, (std::vector<int*>{&a, &d}));
}

// Each case must end the run before post-processing. The message is expected both in the log, with
// "Warning: " before it, and as an alert without that prefix.
TEST(BakeDriver, StopMessagesAreWarnedTwiceAndLeaveNoBuffersOrProgress)
{
    struct Case
    {
        const char* name;
        std::function<void(BakeRun&)> setUp;
        const char* message;
    };
    // Each row prepares a fresh run in its own way. In the last one a budget of 100 bytes is below
    // the 1024 texels of the 32 × 32 mask, so the run fails at its very first buffer.
    const Case cases[] = {
        {"no geometry", [](BakeRun& r) { r.on("normal"); r.driver.gatheredTriangles = 0; }, "No geometry to bake to!"},
        {"no maps", [](BakeRun&) {}, "No maps selected!"},
        // Only the first missing name in the fixed order is named.
        {"missing names", [](BakeRun& r) { r.on("normal", false); r.on("curvature", false); r.on("color", false); },
         "No file name set for the curvature map!"},
        {"missing cavity", [](BakeRun& r) { r.on("normal"); r.on("cavity", false); }, "No file name set for the cavity map!"},
        {"normal buffer", [](BakeRun& r) { r.on("normal"); r.driver.failingKinds.insert(LcBakeKind::Normal); },
         "Normal map buffer creation failed!"},
        {"cavity buffer", [](BakeRun& r) { r.on("cavity"); r.driver.failingKinds.insert(LcBakeKind::Cavity); },
         "Cavity normal buffer creation failed!"},
        {"curvature buffer", [](BakeRun& r) { r.on("curvature"); r.driver.failingKinds.insert(LcBakeKind::Curvature); },
         "Curvature map buffer creation failed!"},
        {"group colour buffer",
         [](BakeRun& r) { r.on("color"); r.driver.ints["bake_color_type"] = 2; r.driver.failingKinds.insert(LcBakeKind::Color); },
         "Groups color map buffer creation failed!"},
        {"mask over budget", [](BakeRun& r) { r.on("normal"); r.driver.budget = 100; }, "Mask buffer creation failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BakeRun r;
        c.setUp(r);
        r.driver.generateMaps();
        EXPECT_TRUE(r.driver.has(std::string("Warning: ") + c.message));
        // An assertion and not an expectation, because back() on an empty list is undefined.
        ASSERT_FALSE(r.driver.alerts.empty());
        EXPECT_EQ(r.driver.alerts.back(), c.message);
        EXPECT_EQ(r.driver.postCalls, 0);
        EXPECT_EQ(r.driver.progressOpen, 0);
        EXPECT_TRUE(buffersFree(r.state));
    }
}

// Unlike the failures above, these cost one map and not the run. Each case also bakes the normal
// map, which must still be written.
TEST(BakeDriver, SkippedKindsDropOnlyThatMapAndTheOthersAreWritten)
{
    struct Case
    {
        const char* name;
        std::function<void(BakeRun&)> setUp;
        // Null when the case has no message to check: the stubbed renderer just returns false, and
        // the warnings of the real one are tested with the device.
        const char* message;
        // Whether the log line carries the "Warning: " prefix. The alert text is the same either
        // way.
        bool warningWord;
        const char* dropped;
    };
    // The texture size case sets a limit of 16, below the 32 texels of the map's side. The colour
    // cases fail because the state was given no texture, vertex colours or mask to read.
    const Case cases[] = {
        {"displacement buffer", [](BakeRun& r) { r.on("displacement"); r.driver.failingKinds.insert(LcBakeKind::Displacement); },
         "Displacement map buffer creation failed!", true, "displacement"},
        {"hao buffer", [](BakeRun& r) { r.on("hao"); r.driver.failingKinds.insert(LcBakeKind::Hao); },
         "Ambient occlusion map buffer creation failed!", true, "hao"},
        {"sao buffer", [](BakeRun& r) { r.on("sao"); r.driver.failingKinds.insert(LcBakeKind::Sao); },
         "Software ambient occlusion map buffer creation failed!", true, "sao"},
        // Above the texture limit the occlusion is skipped with a warning
        // that carries no "Warning:" word.
        {"texture size", [](BakeRun& r) { r.on("hao"); r.driver.maxTexture = 16; },
         "Your hardware doesn't support this texture size, skipping hardware ambient occlusion.", false, "hao"},
        {"no texture", [](BakeRun& r) { r.on("color"); r.driver.ints["bake_color_type"] = 0; },
         "No reference texture loaded, skipping colormap baking.", true, "color"},
        {"no vertex colours", [](BakeRun& r) { r.on("color"); r.driver.ints["bake_color_type"] = 1; },
         "Reference mesh has no vertex colors, skipping colormap baking.", true, "color"},
        {"no mask", [](BakeRun& r) { r.on("color"); r.driver.ints["bake_color_type"] = 3; },
         "Reference mesh has no mask, skipping colormap baking.", true, "color"},
        {"renderer failed", [](BakeRun& r) { r.on("hao"); r.driver.haoOk = false; }, nullptr, false, "hao"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BakeRun r;
        // The map that has to survive. It is requested before the case adds its own, so a failing
        // kind is never the only one.
        r.on("normal");
        c.setUp(r);
        r.driver.generateMaps();
        if (c.message)
        {
            ASSERT_FALSE(r.driver.alerts.empty());
            EXPECT_EQ(r.driver.alerts.back(), c.message);
            EXPECT_TRUE(r.driver.has(c.warningWord ? std::string("Warning: ") + c.message : std::string(c.message)));
        }
        EXPECT_NE(std::find(r.driver.written.begin(), r.driver.written.end(), "normal"), r.driver.written.end());
        EXPECT_EQ(std::find(r.driver.written.begin(), r.driver.written.end(), c.dropped), r.driver.written.end());
        EXPECT_TRUE(buffersFree(r.state));
        EXPECT_EQ(r.driver.progressOpen, 0);
    }
}

TEST(BakeDriver, AKindPastTheMemoryBudgetIsThatKindsFailureAndItsNeedIsLogged)
{
    BakeRun r;
    r.on("normal");
    r.on("displacement");
    // Index 4 of the size table.
    r.driver.ints["bake_sizeX"] = 4;  // 512 x 512
    r.driver.ints["bake_sizeY"] = 4;
    const size_t texels = 512 * 512;
    // Room for a run with the normal map alone, not for the displacement.
    r.driver.budget = size_t(bakePeakBytes(texels, {LcBakeKind::Normal})) + 2;
    r.driver.generateMaps();
    EXPECT_TRUE(r.driver.has("Warning: Displacement map buffer creation failed!"));
    bool needLogged = false;
    // rfind with position 0 can match only at the start of the line, so this tests for a prefix.
    // The figure that follows it is left open.
    for (const std::string& line : r.driver.lines)
        needLogged = needLogged || line.rfind("Memory needed ", 0) == 0;
    EXPECT_TRUE(needLogged);
    EXPECT_EQ(r.driver.written, std::vector<std::string>{"normal"});
}

TEST(BakeDriver, TheBudgetCheckRefusesExactlyPastThePredictedPeakOfAllKinds)
{
    // 1024 x 1024 with every kind on; group colours need no source data. The prediction must cover the buffers the run
    // holds when the texels are cast plus the hardware pass's scratch,
    // and the budget check must use that same figure: a budget of the
    // prediction lets every kind have its buffers, a byte less refuses
    // the colour map, the last one had (a kind that stops the run).
    const size_t texels = 1024 * 1024;
    const double predicted =
        bakePeakBytes(texels, {LcBakeKind::Curvature, LcBakeKind::Normal, LcBakeKind::Cavity, LcBakeKind::Displacement,
                               LcBakeKind::Hao, LcBakeKind::Sao, LcBakeKind::Transmission, LcBakeKind::Color});
    // Slack 0 gives the driver exactly the predicted bytes, slack 1 one byte less. Both runs are
    // otherwise the same, so the two together pin the limit to the byte.
    for (size_t slack : {size_t(0), size_t(1)})
    {
        SCOPED_TRACE(slack);
        BakeRun r;
        for (const char* kind :
             {"normal", "displacement", "hao", "sao", "color", "cavity", "curvature", "transmission"})
            r.on(kind);
        // Index 5 is 1024, which gives the texel count used for the prediction above.
        r.driver.ints["bake_sizeX"] = r.driver.ints["bake_sizeY"] = 5;
        r.driver.ints["bake_color_type"] = 2;
        r.driver.budget = size_t(predicted) - slack;
        r.driver.generateMaps();
        bool failed = false;
        for (const std::string& line : r.driver.alerts)
            failed = failed || line.find("creation failed") != std::string::npos;
        if (slack == 0)
        {
            EXPECT_FALSE(failed);
            // Eight requested kinds, one post-processing call for each.
            EXPECT_EQ(r.driver.postCalls, 8);
            // What the buffers really took, measured inside the texel loop, plus the scratch of
            // the hardware pass, which the stub doesn't allocate.
            const double needed = double(r.driver.heldAtTexels + bakeHardwareOcclusionScratchBytes(texels));
            EXPECT_LE(needed, predicted);
            // Near it: the rest is the writers' allowance and the byte
            // image, both smaller than one float map.
            EXPECT_GT(needed, predicted - double(kBakeWriterBytes) - 4.0 * double(texels));
        }
        else
        {
            ASSERT_FALSE(r.driver.alerts.empty());
            EXPECT_EQ(r.driver.alerts.back(), "Groups color map buffer creation failed!");
            EXPECT_EQ(r.driver.postCalls, 0);
            EXPECT_TRUE(buffersFree(r.state));
        }
    }
}

// The first block cancels while texels are cast, when no file has been started. The second cancels
// after the first of three maps, so exactly one name may be recorded.
TEST(BakeDriver, EscapeDuringTheTexelLoopOrBetweenFilesStopsWithNoFurtherFile)
{
    {
        BakeRun r;
        r.on("normal");
        r.driver.cancelAtTexels = true;
        r.driver.generateMaps();
        EXPECT_TRUE(r.driver.cancelled);
        EXPECT_TRUE(r.driver.has("Bake cancelled"));
        EXPECT_EQ(r.driver.postCalls, 0);
        EXPECT_TRUE(buffersFree(r.state));
        EXPECT_EQ(r.driver.progressOpen, 0);
    }
    {
        BakeRun r;
        r.on("normal");
        r.on("displacement");
        r.on("sao");
        r.driver.cancelAtPost = true;
        r.driver.generateMaps();
        EXPECT_TRUE(r.driver.cancelled);
        // The first file is complete; none is started after Escape.
        EXPECT_EQ(r.driver.written, std::vector<std::string>{"normal"});
        EXPECT_TRUE(buffersFree(r.state));
        EXPECT_EQ(r.driver.progressOpen, 0);
    }
}

// The files of a folder, hidden temporary files included.
std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    // A folder that can't be opened gives an empty set, the same as an empty folder.
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(BakeDriver, EscapeDuringPostProcessingDropsTheMapBeingMadeAndStartsNoOther)
{
    // Post-processing turns the event loop while it pads, converts and
    // writes; Escape at any of those turns ends the run there.
    struct Case
    {
        int escapeAt;
        std::set<std::string> files;
    };
    // The turn numbers follow the order of the work on the first map: padding, conversion, then
    // writing. A change in how often these steps turn the event loop can move an Escape into
    // another step.
    const Case cases[] = {
        {1, {}},                                   // padding of the normal map
        {2, {}},                                   // its conversion
        {4, {}},                                   // its file being written
        {1000, {"normal.tga", "displacement.tga"}},  // never: both maps are written
    };
    for (const Case& c : cases)
    {
        // A writable array and not a pointer to a literal, because mkdtemp() puts the folder's
        // final name over the six X in place. A new folder per case keeps one case's files out of
        // the next one's listing.
        char folderTemplate[] = "/tmp/zv_bake_escape_XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        const std::string folder = folderTemplate;
        BakeRun r;
        r.on("normal");
        r.on("displacement");
        r.driver.strings["bake_normal_file"] = folder + "/normal.tga";
        r.driver.strings["bake_displacement_file"] = folder + "/displacement.tga";
        r.driver.ints["bake_sizeX"] = r.driver.ints["bake_sizeY"] = 2;  // 128 x 128
        r.driver.ints["bake_edgeExtent"] = 4;
        r.driver.realPost = true;
        r.driver.escapeAtPostTurn = c.escapeAt;
        // With no minimum time between turns, the count depends on the steps and not on the speed
        // of the machine, so a turn number means the same place each time.
        r.driver.turnIntervalMs = 0.0;
        r.driver.generateMaps();
        // Compared before the clean-up and with hidden names included, so a temporary file left by
        // the interrupted writer would fail the case too.
        EXPECT_EQ(filesIn(folder), c.files) << c.escapeAt;
        // 1000 serves as never as long as a full run takes fewer turns than that.
        const bool escaped = c.escapeAt < 1000;
        EXPECT_EQ(r.driver.cancelled, escaped) << c.escapeAt;
        EXPECT_EQ(std::count(r.driver.lines.begin(), r.driver.lines.end(), "Bake cancelled"), escaped ? 1 : 0);
        // The message reads front() only when the check fails, and then the list has at least one
        // entry.
        EXPECT_TRUE(r.driver.alerts.empty()) << c.escapeAt << ": " << r.driver.alerts.front();
        EXPECT_TRUE(buffersFree(r.state));
        EXPECT_EQ(r.driver.progressOpen, 0);
        // A full run must reach at least turn 4, or the Escape at turn 4 would never be pressed. A
        // cancelled run may turn a few more times while it winds down, hence no exact count.
        EXPECT_GE(r.driver.postTurns, escaped ? c.escapeAt : 4);
        // The files go first because rmdir() removes only an empty folder.
        for (const std::string& name : filesIn(folder))
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
}

// An n × n grid of unit quads on z = 0 with one texture coordinate per
// vertex, and the same grid as triangles for the curvature work mesh.
LcBakeSourceMesh quadGrid(int n)
{
    LcBakeSourceMesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            // Vertices are stored row by row, so the one at (x, y) has index y * (n + 1) + x. The
            // faces below rely on this order.
            m.positions.emplace_back(float(x), float(y), 0.0f);
            // Two floats per vertex in one flat list, scaled to 0..1. n must be at least 1, as it
            // is the divisor.
            m.texCoords.push_back(float(x) / float(n));
            m.texCoords.push_back(float(y) / float(n));
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            LcBakeSourceFace f;
            f.cornerCount = 4;
            // The corners run counter-clockwise seen from +z. For n = 4, the quad at x = 1, y = 1
            // has the corners 6, 7, 12 and 11. The same numbers serve as texture indices, since
            // each vertex has its own coordinate pair.
            const int v[4] = {y * (n + 1) + x, y * (n + 1) + x + 1, (y + 1) * (n + 1) + x + 1, (y + 1) * (n + 1) + x};
            for (int c = 0; c < 4; ++c)
                f.vertexIndex[c] = f.texCoordIndex[c] = v[c];
            m.faces.push_back(f);
        }
    return m;
}

// Fills V with (n + 1)² points in the same row order as the quads and F with two triangles per
// cell. The heights wave within 0.05 of zero, so the surface is not flat and has curvature to work
// on. For n = 40 that is 1681 vertices and 3200 triangles.
void triangleGrid(int n, Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    V.resize((n + 1) * (n + 1), 3);
    F.resize(2 * n * n, 3);
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            V.row(y * (n + 1) + x) << x, y, 0.05 * std::sin(0.7 * x) * std::cos(0.5 * y);
    int f = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // a to d go round the cell counter-clockwise, and both triangles share the diagonal
            // from a to c. For n = 2 the first cell has 0, 1, 4, 3 and gives the triangles 0 1 4
            // and 0 4 3.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            F.row(f++) << a, b, c;
            F.row(f++) << a, c, d;
        }
}

TEST(BakeDriver, EscapeWhileTheCageIsSubdividedOrTheCurvatureMeshIsMadeEndsTheRunThere)
{
    // Both steps run on the GUI thread before the texel loop: they give the
    // window its turns, and Escape at any turn ends the run at once, with
    // nothing half-made kept and no file started.
    struct Case
    {
        const char* step;
        int escapeAt; // -1: never
    };
    // The Escape turns are spread from the first to a later one of each step, and a run without
    // Escape shows that the step does finish.
    const Case cases[] = {
        {"cage", 1}, {"cage", 4}, {"cage", 9}, {"cage", -1},
        {"curvature", 1}, {"curvature", 3}, {"curvature", -1},
    };
    for (const Case& c : cases)
    {
        const bool cage = std::string(c.step) == "cage";
        BakeRun r;
        // The requested map goes with the step under test: a normal map for the cage, a curvature
        // map for the curvature mesh.
        r.on(cage ? "normal" : "curvature");
        r.driver.turnIntervalMs = 0.0;
        // Only one of the two steps is real in a case; the other keeps its stub and its counter
        // stays at 0.
        r.driver.realCage = cage;
        r.driver.cageSource = quadGrid(4);
        r.driver.realCurvature = !cage;
        triangleGrid(40, r.driver.curvatureV, r.driver.curvatureF);
        (cage ? r.driver.escapeAtCageTurn : r.driver.escapeAtCurvatureTurn) = c.escapeAt;
        r.driver.generateMaps();
        const int turns = cage ? r.driver.cageTurns : r.driver.curvatureTurns;
        const std::string label = std::string(c.step) + " " + std::to_string(c.escapeAt);
        if (c.escapeAt < 0)
        {
            EXPECT_FALSE(r.driver.cancelled) << label;
            // More turns than the latest Escape of the table, 9 for the cage and 3 for the
            // curvature, so that each of those presses really happens inside the step.
            EXPECT_GT(turns, cage ? 9 : 4) << label; // the step had turns to give
            EXPECT_EQ(r.driver.postCalls, 1) << label;
            if (cage)
                EXPECT_EQ(r.state.faces.size(), size_t(16 * 16)) << label; // 16 quads, ×4 per level
            else
                EXPECT_FALSE(r.state.curvature.empty()) << label;
            continue;
        }
        EXPECT_TRUE(r.driver.cancelled) << label;
        // The step looked at the event loop no more after Escape.
        EXPECT_EQ(turns, c.escapeAt) << label;
        EXPECT_EQ(std::count(r.driver.lines.begin(), r.driver.lines.end(), "Bake cancelled"), 1) << label;
        EXPECT_EQ(r.driver.postCalls, 0) << label;
        EXPECT_TRUE(r.driver.alerts.empty()) << label;
        EXPECT_TRUE(buffersFree(r.state)) << label;
        EXPECT_EQ(r.driver.progressOpen, 0) << label;
        if (cage)
            EXPECT_TRUE(r.state.faces.empty()) << label;
        else
            EXPECT_TRUE(!r.state.curvatureBvh && r.state.curvature.empty()) << label;
    }
}

// Checks how raw settings become options. Index 10 is outside the size table and gives 512, index
// 3 gives 256, and the spread of 90 is stored as its half, 45.
TEST(BakeDriver, OptionsReadAtRunTime)
{
    BakeRun r;
    r.on("normal");
    r.on("sao");
    r.on("transmission");
    r.driver.ints["bake_sizeX"] = 10;
    r.driver.ints["bake_sizeY"] = 3;
    r.driver.ints["bake_searchMethod"] = 5;
    r.driver.ints["bake_sao_searchDistance"] = 0;
    r.driver.ints["bake_transmission_searchDistance"] = 0;
    r.driver.ints["bake_sao_spread"] = 90;
    r.driver.generateMaps();
    const LcBakeOptions& o = r.state.options;
    EXPECT_EQ(o.mapWidth, 512);
    EXPECT_EQ(o.mapHeight, 256);
    EXPECT_EQ(o.searchMethod, 0);
    EXPECT_TRUE(o.searchBothWays);
    // A distance of 0 means no limit for the software occlusion, while the transmission distance
    // just below keeps its 0. The two settings must not share one conversion.
    EXPECT_TRUE(std::isinf(o.saoSearchDistance));
    EXPECT_EQ(o.transmissionSearchDistance, 0.0f);
    EXPECT_FLOAT_EQ(o.saoHalfSpread, 45.0f);
    EXPECT_TRUE(r.driver.has("Maps size 512 256"));
    EXPECT_TRUE(r.driver.has("Generate normal map true"));
    EXPECT_TRUE(r.driver.has("Generate color map false"));
}

// ---------------------------------------------------------------------------
// Hardware occlusion protocol

namespace
{

// A device without graphics: it notes the calls of the occlusion run and does the accumulation on
// plain floats, so a test can check both the order of calls and the resulting sums. begin() and
// the depth and occlusion passes draw nothing; each texel's visibility comes from the list the
// test sets.
class CountingDevice : public LcBakeHaoDevice
{
public:
    int width = 0, height = 0;
    std::vector<int> readBackAfter;  // direction index of each read-back
    int directions = 0;
    std::vector<bool> loads;
    std::vector<float> weights;
    // Visibility the fake "renders" per texel (same for every direction).
    std::vector<float> visibility;
    std::vector<float> sum;
    // Formats with a lower enum value than this are reported as incomplete, which makes the run
    // fall back to later ones. The default accepts the first float format.
    LcBakeHaoTarget completeFrom = LcBakeHaoTarget::Float32;
    // Attachment that fails in every format, whatever completeFrom says; -1 for none.
    int failAttachment = -1;
    bool ended = false;
    bool begun = false;
    int resumes = 0;
    int directionsAtFirstResume = -1;

    bool begin() override { return begun = true; }
    bool createInputTextures(int w, int h, const float*, const uint8_t*, int) override
    {
        width = w;
        height = h;
        // The accumulated values, one per texel. The accumulation pass walks this list and reads
        // visibility by the same index, so visibility must have at least width × height entries.
        sum.assign(size_t(w * h), 0.0f);
        return true;
    }
    unsigned createAccumulationTargets(LcBakeHaoTarget format, const std::function<void(int)>& onAttachment,
                                       int& failedAt) override
    {
        for (int i = 0; i < 3; ++i)
        {
            // Called before the attachment can fail, so the log names the one being made when the
            // failure comes.
            onAttachment(i);
            if (i == failAttachment || int(format) < int(completeFrom))
            {
                // Tells the caller which of the three attachments stopped it, together with a
                // status that is not the complete one.
                failedAt = i;
                return 0x8CDD;
            }
        }
        failedAt = -1;
        return 0x8CD5;
    }
    void deleteAccumulationTargets() override {}
    unsigned accumulationStatus() override { return 0x8CD5; }
    unsigned createDepthTarget(int) override { return 0x8CD5; }
    void depthPass(const Point3&) override {}
    void occlusionPass(const Point3&, bool) override {}
    // load means start a new sum: what was accumulated before is dropped and this direction's
    // weighted visibility replaces it. Otherwise it is added. With visibility 0.5 and weight 1,
    // load then add gives 0.5 and then 1.0.
    void accumulationPass(bool load, float weight) override
    {
        loads.push_back(load);
        weights.push_back(weight);
        for (size_t p = 0; p < sum.size(); ++p)
            sum[p] = (load ? 0.0f : sum[p]) + weight * visibility[p];
        ++directions;
    }
    void readBack(float* red) override
    {
        // The direction just accumulated, counted from 0, since directions was already raised by
        // its pass. The sum is left as it is, so a following pass without load would count it
        // twice.
        readBackAfter.push_back(directions - 1);
        std::copy(sum.begin(), sum.end(), red);
    }
    void end() override { ended = true; }
    void resume() override
    {
        // The first resume is pinned to a number of finished directions, later ones are just
        // counted.
        if (resumes++ == 0)
            directionsAtFirstResume = directions;
    }
};

// One occlusion run on a small map with its device and collected messages. The default 4 × 2 map
// has eight texels, of which 3 and 7 are uncovered.
struct HaoRun
{
    LcBakeState state;
    CountingDevice device;
    std::vector<std::string> lines, warnings;
    LcBakeHaoReport report;

    explicit HaoRun(int w = 4, int h = 2)
    {
        state.options.mapWidth = w;
        state.options.mapHeight = h;
        const size_t texels = size_t(w * h);
        state.coverageMask.allocate(texels);
        state.haoPositions.allocate(texels, 4, 0.0f);
        state.haoNormals.allocate(texels, 4, 0.0f);
        device.visibility.assign(texels, 1.0f);
        for (size_t p = 0; p < texels; ++p)
        {
            state.coverageMask.data[p] = p % 4 != 3;  // every fourth texel uncovered
            // Normals point along +y, the way of the light directions that run() makes, so the
            // covered texels face the light.
            state.haoNormals.texel(p)[1] = 1.0f;
        }
        // The callbacks hold this object's address, so a HaoRun must stay where it was constructed
        // and not be copied or moved.
        report.log = [this](const std::string& t) { lines.push_back(t); };
        report.warning = [this](const std::string& t) { warnings.push_back(t); };
    }
    LcBakeHaoResult run(size_t n)
    {
        // All n directions are the same; the tests depend on how many there are, not on where they
        // point.
        std::vector<Point3> directions(n, Point3(0.0f, 10.0f, 0.0f));
        return bakeHardwareOcclusion(device, state, directions, 256, report);
    }
    // The result is read from the normals' buffer, one float per texel from its start, although
    // that buffer was allocated with four channels. So p is a plain texel index and the normals
    // themselves are gone after a complete run.
    float result(size_t p) const { return state.haoNormals.data[p]; }
};

}  // namespace

TEST(BakeHardwareOcclusion, ReadBacksFollowTheDirectionCount)
{
    struct Case
    {
        size_t n;
        std::vector<int> after;
    };
    // A read-back follows direction index 100, 200 and so on, and the last one. For 250 directions
    // the sums cover 101, 100 and 49 directions. With 101 the last index is also 100 and must be
    // read once, not twice.
    const Case cases[] = {{1, {0}}, {100, {99}}, {101, {100}}, {250, {100, 200, 249}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.n);
        HaoRun r;
        const LcBakeHaoResult result = r.run(c.n);
        ASSERT_TRUE(result.complete);
        EXPECT_EQ(r.device.readBackAfter, c.after);
        // A new sum starts with the first direction and after each read-back.
        EXPECT_TRUE(r.device.loads[0]);
        // The last read-back has no direction after it, so its following index is outside the list
        // of loads.
        for (int after : c.after)
            if (size_t(after + 1) < c.n)
                EXPECT_TRUE(r.device.loads[size_t(after + 1)]);
        EXPECT_TRUE(r.device.ended);
    }
}

TEST(BakeHardwareOcclusion, TheResultIsTheMeanVisibilityAndUncoveredTexelsAreEmpty)
{
    HaoRun r;
    for (size_t p = 0; p < r.device.visibility.size(); ++p)
        r.device.visibility[p] = p == 0 ? 0.1f : 1.0f;  // a dim texel: 0.1 per direction
    // 250 directions give three separate sums, so a mean of 1 also shows that they are joined with
    // the right weights.
    ASSERT_TRUE(r.run(250).complete);
    // A fully open texel reads 1, and directions under 0.2 still count.
    EXPECT_NEAR(r.result(1), 1.0f, 1e-4f);
    EXPECT_NEAR(r.result(0), 0.1f, 1e-4f);
    EXPECT_EQ(r.result(3), kBakeEmpty);
    EXPECT_EQ(r.result(7), kBakeEmpty);
}

// With every texel equal the range is zero and there is nothing to stretch, so the values must
// stay as they are and not be divided by that zero.
TEST(BakeHardwareOcclusion, NormalisationStretchesButKeepsEqualTexels)
{
    {
        HaoRun r;
        r.state.options.haoNormalize = 1;
        std::fill(r.device.visibility.begin(), r.device.visibility.end(), 0.5f);
        ASSERT_TRUE(r.run(10).complete);
        EXPECT_NEAR(r.result(0), 0.5f, 1e-5f);
        EXPECT_NEAR(r.result(6), 0.5f, 1e-5f);
    }
    {
        HaoRun r;
        r.state.options.haoNormalize = 1;
        // The covered texels span 0.25 to 0.75, so 0.5 becomes (0.5 - 0.25) / 0.5 = 0.5. The
        // uncovered texels hold 1.0 on purpose: if they counted towards the maximum, texel 2 would
        // reach only 0.67 and not 1.
        r.device.visibility = {0.25f, 0.5f, 0.75f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f};
        ASSERT_TRUE(r.run(10).complete);
        EXPECT_NEAR(r.result(0), 0.0f, 1e-5f);
        EXPECT_NEAR(r.result(2), 1.0f, 1e-5f);
        EXPECT_NEAR(r.result(1), 0.5f, 1e-5f);
        EXPECT_EQ(r.result(3), kBakeEmpty);
    }
}

TEST(BakeHardwareOcclusion, WithoutAFloatTargetEveryDirectionIsReadBackAtFullWeight)
{
    HaoRun r;
    r.device.completeFrom = LcBakeHaoTarget::Byte8;
    const LcBakeHaoResult result = r.run(5);
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(result.target, LcBakeHaoTarget::Byte8);
    // Each direction is read by itself and summed outside the device. A byte target can't hold the
    // small fractions of a shared sum, so the weight stays 1.
    EXPECT_EQ(r.device.readBackAfter, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(r.device.weights.front(), 1.0f);
    EXPECT_NEAR(r.result(0), 1.0f, 1e-5f);
}

TEST(BakeHardwareOcclusion, FailuresGiveNoMapAndEndTheDevice)
{
    {
        HaoRun r;
        // Since no format helps, the run has to give up after its fallbacks, before any direction
        // is rendered, and still end the device it began.
        r.device.failAttachment = 1;  // "ac" incomplete in every format
        const LcBakeHaoResult result = r.run(101);
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(r.warnings, std::vector<std::string>{"FBO error."});
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Create ac fbo..."), r.lines.end());
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Unsupported framebuffer format"), r.lines.end());
        EXPECT_EQ(r.device.directions, 0);
        EXPECT_TRUE(r.device.ended);
    }
    {
        HaoRun r;
        const LcBakeHaoResult result = r.run(0);
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(r.warnings,
                  std::vector<std::string>{"No light directions for hardware ambient occlusion (sky coverage 0)."});
        // The empty list is refused before the device is begun, so here there is nothing to end.
        EXPECT_FALSE(r.device.begun);
    }
    {
        HaoRun r;
        // Escape arrives while the event loop runs between two directions;
        // the device is set up again before the next pass or the end.
        int polls = 0;
        int turns = 0;
        // True tells the run that the event loop may have disturbed the device, so it must call
        // resume(). That happens here on every second turn, the first time on turn 2.
        r.report.letEventsRun = [&turns]() { return ++turns % 2 == 0; };
        // The fourth poll cancels. Polls 1 to 3 let directions 0 to 2 through, with turns after
        // the first, second and third of them. Turn 2 asks for the resume when two directions are
        // done, and turn 3 is followed by the cancelling poll.
        r.report.cancelled = [&polls]() { return ++polls > 3; };
        const LcBakeHaoResult result = r.run(50);
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(r.device.directions, 3);
        EXPECT_EQ(turns, 3);  // not before the first direction
        EXPECT_EQ(r.device.resumes, 1);
        EXPECT_EQ(r.device.directionsAtFirstResume, 2);
        EXPECT_TRUE(r.device.ended);
    }
}

TEST(BakeHardwareOcclusion, StatusTexts)
{
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CD6), "Framebuffer incomplete, incomplete attachment");
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CD7), "Framebuffer incomplete, missing attachment");
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CD9), "Framebuffer incomplete, attached images must have same dimensions");
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CDA), "Framebuffer incomplete, attached images must have same format");
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CDB), "Framebuffer incomplete, missing draw buffer");
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CDC), "Framebuffer incomplete, missing read buffer");
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CDD), "Unsupported framebuffer format");
    // The complete status and an unknown one both give an empty text, so an empty text alone
    // doesn't mean that the framebuffer is complete.
    EXPECT_STREQ(bakeFramebufferStatusText(0x8CD5), "");
    EXPECT_STREQ(bakeFramebufferStatusText(0x1234), "");
}
