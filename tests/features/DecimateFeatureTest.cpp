// The decimate feature through the program's window: its panel coupling,
// runs, mesh creation with undo, export, and the guard around its hooks.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "framework/LcFeatureRun.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QDoubleSpinBox>
#include <QProgressBar>
#include <QSpinBox>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace
{

// Each test starts from a freshly loaded grid of 1000 triangles and its decimate feature, which
// SetUp finds and checks. The tests work as a user would: they set panel values, click the panel's
// buttons, and then read the feature's result and busy flag, the undo stack, the hub's log and the
// recorded dialogs. The helpers read a target from two sides, the stored property and the widget
// on screen, because the coupling of the targets has to show in the widgets.
class DecimateFeatureTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        // A skip or fatal assertion in the base set-up returns from that function alone, so
        // control comes back here even without a window, and everything below needs one.
        if (!window)
            return;
        // 25 × 20 quads: 1000 triangles.
        reference = loadReference("grid.obj", gridObj(25, 20));
        // A fatal failure in SetUp keeps the test body from running, so the tests use both
        // pointers without checking them again.
        ASSERT_NE(reference, nullptr);
        // The numbers in the tests rest on this count: 20 % gives the default target of 200, 30 %
        // gives 300 and 50 % gives 500.
        ASSERT_EQ(reference->triangleCount, 1000u);
        decimate = feature<LcDecimate>(reference);
        ASSERT_NE(decimate, nullptr);
    }

    int intProperty(const char* name) const { return reference->getIntProperty(name); }
    float floatProperty(const char* name) const { return reference->getFloatProperty(name); }
    // Reads the widget, not the property store. A missing widget or one of another type gives -1,
    // so a comparison fails instead of a null pointer being used.
    int shown(const char* name) const
    {
        auto* spin = qobject_cast<QSpinBox*>(reference->findWidget(name));
        return spin ? spin->value() : -1;
    }

    // The same for a spin box with decimals, again with -1 as the answer when there is none.
    double shownFloat(const char* name) const
    {
        auto* spin = qobject_cast<QDoubleSpinBox*>(reference->findWidget(name));
        return spin ? spin->value() : -1.0;
    }

    LcReferenceMesh* reference = nullptr;
    LcDecimate* decimate = nullptr;
};

}  // namespace

TEST_F(DecimateFeatureTest, AttachedDefaultsAndTheCouplingOfTheThreeTargets)
{
    // 20 % of the grid's 1000 triangles.
    EXPECT_EQ(intProperty("decimate_targetTriangles"), 200);
    EXPECT_EQ(intProperty("decimate_percent"), 20);
    EXPECT_FLOAT_EQ(floatProperty("decimate_percent_spin"), 20.0f);
    EXPECT_FALSE(decimate->hasResult());
    // The text is filled beforehand to show that a refused call leaves its argument alone.
    QString text = "untouched";
    EXPECT_FALSE(decimate->getInfoText(text));
    EXPECT_EQ(text, "untouched");

    // One target is stored and the other two are read back from their widgets: 50 % of 1000 is
    // 500.
    reference->setIntValue("decimate_percent", 50);
    EXPECT_EQ(shown("decimate_targetTriangles"), 500);
    EXPECT_DOUBLE_EQ(shownFloat("decimate_percent_spin"), 50.0);

    // A target at or above the count shows 99 %, the target keeps the entry.
    reference->setIntValue("decimate_targetTriangles", 5000);
    EXPECT_EQ(intProperty("decimate_targetTriangles"), 5000);
    // 5000 of 1000 triangles would come to 500 %, so the percentage stops at its upper end.
    EXPECT_EQ(shown("decimate_percent"), 99);
    EXPECT_DOUBLE_EQ(shownFloat("decimate_percent_spin"), 99.0);
}

TEST_F(DecimateFeatureTest, RunShowsTheResultCreateMakesAMeshWithUndoAndRedo)
{
    // The coupling turns 30 % into a target of 300 triangles, which the comparison further down
    // reads back as decimate_targetTriangles.
    reference->setIntValue("decimate_percent", 30);
    click(reference, "decimate_process");
    ASSERT_TRUE(decimate->hasResult()) << hub->logText().toStdString();
    // Busy here means that the result is on show, not that work is going on: the run is over by
    // now, and the flag stays set until the display changes or the result goes.
    EXPECT_TRUE(decimate->busy);
    EXPECT_TRUE(reference->hasBusyFeature());
    // The run may end a little below its target, so the count is held between two bounds instead
    // of being compared with 300.
    EXPECT_LE(decimate->result->numFaces, 300u);
    EXPECT_GT(decimate->result->numFaces, 200u);
    QString text;
    ASSERT_TRUE(decimate->getInfoText(text));
    EXPECT_TRUE(text.startsWith("Vertices:\t"));
    EXPECT_TRUE(text.contains("\nTriangles:\t" + QString::number(decimate->result->numFaces)));
    // Every face names a vertex of the result.
    for (uint32_t f = 0; f < decimate->result->numFaces; ++f)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_LT(uint32_t(decimate->result->F(f, c)), decimate->result->numVertices);
    // The result is the decimator's when filled record by record with the
    // panel's options.
    {
        // A second decimator gets the same input in the same order and the same options, so its
        // output can be compared exactly, without a tolerance. A change to how the feature fills
        // the decimator or reads its options has to be made here as well.
        QuadricDecimator d;
        d.reserve(int32_t(reference->vertexCount), int32_t(reference->triangleCount));
        for (uint32_t v = 0; v < reference->vertexCount; ++v)
        {
            // The mask value goes in with the position, whether or not the mask option is switched
            // on below.
            const Point3 p = reference->getVertexPosition(v);
            d.addVertex(p.x, p.y, p.z, reference->getMaskValue(v));
        }
        // The vertices went in by rising index, so the reference's corner indices hold for the
        // decimator unchanged.
        for (uint32_t t = 0; t < reference->triangleCount; ++t)
            d.addTriangle(int32_t(reference->triangles[t].cornerVertices[0]),
                          int32_t(reference->triangles[t].cornerVertices[1]),
                          int32_t(reference->triangles[t].cornerVertices[2]));
        d.edgeLengthLimitOn = reference->getBoolProperty("decimate_useEdgeLength");
        // The panel's length is in view units and is converted to scene units first. The decimator
        // takes the square of the limit, so a scene length of 3 is handed over as 9.
        const double limit =
            double(scene->viewToSceneLength(float(intProperty("decimate_edgeLength")), true));
        d.maxSquaredEdgeLength = limit * limit;
        d.uniformMode = reference->getBoolProperty("decimate_makeIso");
        // The panel counts in tens and values below 2 are raised: 160 gives 1600 iterations, 1
        // gives 20.
        d.iterations = 10 * std::max(2, intProperty("decimate_iterations"));
        // The interval is raised to at least 1, as the feature does with a warning.
        d.updatePeriod = std::max(1, intProperty("decimate_cleanup"));
        d.edgeFactorOn = reference->getBoolProperty("decimate_useEdgeFactor");
        d.edgeFactor = double(floatProperty("decimate_edgeFactor"));
        d.maskWeightingOn = reference->getBoolProperty("decimate_useMask");
        d.maskMultiplier = double(floatProperty("decimate_maskMultiplier"));
        ASSERT_TRUE(d.decimate(intProperty("decimate_targetTriangles")));
        // The counts are asserted before the loops, which index both sides with the same numbers.
        ASSERT_EQ(decimate->result->numVertices, uint32_t(d.vertexCount));
        ASSERT_EQ(decimate->result->numFaces, uint32_t(d.triangleCount));
        // The decimator's coordinates are narrowed to float before the comparison, since getVertex
        // gives float points.
        for (uint32_t v = 0; v < decimate->result->numVertices; ++v)
            EXPECT_EQ(decimate->result->getVertex(v),
                      Point3(float(d.vertices[v].x), float(d.vertices[v].y), float(d.vertices[v].z)));
        for (uint32_t f = 0; f < decimate->result->numFaces; ++f)
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(decimate->result->F(f, c), d.triangles[f].v[c]);
    }

    // Copied now, because creating the mesh discards the result it came from.
    const uint32_t faces = decimate->result->numFaces;
    const int stack = window->undoStack->count();
    click(reference, "decimate_createMesh");
    // Creating uses the result up: the feature goes back to having nothing to show, with display
    // mode 0 and the busy flag cleared.
    EXPECT_FALSE(decimate->hasResult());
    EXPECT_FALSE(decimate->busy);
    EXPECT_EQ(decimate->displayMode, 0);
    EXPECT_EQ(window->undoStack->count(), stack + 1);
    // The new mesh is left selected, which is how the test gets hold of it.
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "grid_decimated");
    EXPECT_EQ(created->faces.size(), size_t(faces));
    // Undo takes the object out of the scene, so the id is carried across undo and redo and the
    // pointer is looked up again afterwards.
    const uint32_t id = created->objectId;
    window->undoStack->undo();
    EXPECT_EQ(scene->findObject(id), nullptr);
    window->undoStack->redo();
    created = qobject_cast<LcMesh*>(scene->findObject(id));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->faces.size(), size_t(faces));
}

TEST_F(DecimateFeatureTest, CreateWithoutResultWarnsAndAddsNothing)
{
    const int objects = scene->getObjects().size();
    // Cleared so that the warning found below comes from this click.
    hub->clearLogFile();
    click(reference, "decimate_createMesh");
    EXPECT_EQ(scene->getObjects().size(), objects);
    EXPECT_TRUE(hub->logText().contains("Warning: No valid decimated mesh!"));
    // Asserted first, because last() needs a list that is not empty.
    ASSERT_FALSE(hub->dialogs.callsOf("message").isEmpty());
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text, "No valid decimated mesh!");
}

TEST_F(DecimateFeatureTest, RadiosCollapseAndResetDiscardOrHideAsTheyShould)
{
    click(reference, "decimate_process");
    ASSERT_TRUE(decimate->hasResult());
    // Showing both meshes clears the busy flag but keeps the result, so the next click can show it
    // alone again without a new run.
    click(reference, "decimate_showBoth");
    EXPECT_FALSE(decimate->busy);
    EXPECT_EQ(decimate->displayMode, 2);
    EXPECT_TRUE(decimate->hasResult());
    click(reference, "decimate_showResult");
    EXPECT_TRUE(decimate->busy);
    // Expanding changes nothing; collapsing discards the result.
    reference->notifyDropPanel("decimate", true);
    EXPECT_TRUE(decimate->hasResult());
    // Collapsing the panel drops the result and clears the busy flag with it.
    reference->notifyDropPanel("decimate", false);
    EXPECT_FALSE(decimate->hasResult());
    EXPECT_FALSE(decimate->busy);
}

TEST_F(DecimateFeatureTest, CancelledRunLeavesNoResult)
{
    // Escape pressed while progress shows, before the decimator's first poll.
    window->interface->setProgress("Working", 5);
    // The request is already pending when the click starts the run. The run has to end on it and
    // leave neither a result nor the busy flag.
    window->interface->requestCancel();
    click(reference, "decimate_process");
    EXPECT_FALSE(decimate->hasResult());
    EXPECT_FALSE(decimate->busy);
}

// A user's first run takes the form's initial iterations: enough small
// threshold steps for strong reductions of dense scans to keep their shape.
TEST_F(DecimateFeatureTest, AFreshPanelRunsWith1600IterationsAndCleanupEvery5)
{
    // The panel holds a tenth of the iterations, so 160 here appears as 1600 in the log.
    EXPECT_EQ(intProperty("decimate_iterations"), 160);
    EXPECT_EQ(intProperty("decimate_cleanup"), 5);
    hub->clearLogFile();
    click(reference, "decimate_process");
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains("Iterations 1600")) << log.toStdString();
    EXPECT_TRUE(log.contains("Cleanup interval 5"));
    EXPECT_TRUE(decimate->hasResult());
}

TEST_F(DecimateFeatureTest, OutOfRangeIterationsAndCleanupAreRaisedWithAWarning)
{
    // A form whose ranges let them through (the factory form does not).
    for (const char* name : {"decimate_iterations", "decimate_cleanup"})
        qobject_cast<QSpinBox*>(reference->findWidget(name))->setMinimum(0);
    // 1 in the panel stands for 10 iterations, which is below the least of 20, so the warning
    // names 10 and not the panel's 1.
    reference->setIntValue("decimate_iterations", 1);
    reference->setIntValue("decimate_cleanup", 0);
    hub->clearLogFile();
    click(reference, "decimate_process");
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains("Warning: Iterations 10 raised to 20")) << log.toStdString();
    EXPECT_TRUE(log.contains("Warning: Cleanup interval 0 raised to 1"));
    // The warning's wording, "Iterations 10 raised to 20", does not contain this text, so the
    // match has to come from another line that gives the raised value.
    EXPECT_TRUE(log.contains("Iterations 20"));
    EXPECT_TRUE(decimate->hasResult());
}

TEST_F(DecimateFeatureTest, ExportWritesEachFormatAndCanLoadItBackAsAReference)
{
    click(reference, "decimate_process");
    ASSERT_TRUE(decimate->hasResult());
    const uint32_t faces = decimate->result->numFaces;
    for (const char* suffix : {"obj", "ply", "stl", "fbx"})
    {
        const QString path = hub->path() + "/out." + suffix;
        // The answer is set before the export asks for a file, so no dialog has to wait for a
        // user.
        hub->dialogs.answerFile(path);
        // Called directly, the export keeps the result, so the four formats share one run. The
        // button further down goes on to discard it.
        ASSERT_TRUE(decimate->exportResult()) << suffix;
        // Assimp reads the file back independently of the program's own loader. The importer owns
        // the scene it returns, so it has to live until the faces are counted.
        Assimp::Importer importer;
        const aiScene* read = importer.ReadFile(path.toStdString(), aiProcess_Triangulate);
        ASSERT_NE(read, nullptr) << suffix;
        // A file may come back as several meshes, so their faces are added up.
        unsigned total = 0;
        for (unsigned m = 0; m < read->mNumMeshes; ++m)
            total += read->mMeshes[m]->mNumFaces;
        EXPECT_EQ(total, faces) << suffix;
    }
    // With the option on, the written file comes back as a reference mesh in
    // one undo step; the save button then discards the result.
    reference->setButtonChecked("decimate_loadAsReference", true);
    const int references = scene->referenceMeshes.size();
    const int stack = window->undoStack->count();
    hub->dialogs.answerFile(hub->path() + "/again.obj");
    click(reference, "decimate_exportMesh");
    EXPECT_EQ(scene->referenceMeshes.size(), references + 1);
    // Writing the file is no undo step; the one step is the new reference, and undoing it takes
    // the reference away again.
    EXPECT_EQ(window->undoStack->count(), stack + 1);
    EXPECT_FALSE(decimate->hasResult());
    window->undoStack->undo();
    EXPECT_EQ(scene->referenceMeshes.size(), references);

    // Without a result: the warning and the alert.
    EXPECT_FALSE(decimate->exportResult());
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text,
              "No valid mesh for exporting, please generate one first.");
}

TEST_F(DecimateFeatureTest, HooksAreIgnoredAndDeleteRefusedWhileTheFeatureRuns)
{
    // Counts calls of the nested body and has to stay 0.
    int inner = 0;
    const int objects = scene->getObjects().size();
    // Selected so that the delete command has a target; without one, an unchanged object count
    // would prove nothing.
    scene->selectObject(reference);
    // The guard marks the feature as running while the body is executed, so everything in the body
    // behaves as if it arrived in the middle of a run.
    LcFeatureRun::guarded(decimate, "decimate", [&]() {
        // A click that reaches the panel while progress lets events run.
        decimate->onButtonClicked("decimate_process");
        EXPECT_FALSE(decimate->hasResult());
        // A nested guard on a running feature returns false and does not call its body.
        EXPECT_FALSE(LcFeatureRun::guarded(decimate, "", [&]() { ++inner; }, {}));
        window->interface->exec("deleteSelectedObject");
        EXPECT_EQ(scene->getObjects().size(), objects);
    }, {});
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text,
              "Can't delete an object while a feature is running!");
    // The mark is gone once the outer body has returned.
    EXPECT_FALSE(LcFeatureRun::anyRunning());
}

// While a decimation runs its progress turns the event loop: what the user
// does then arrives inside the run. Another feature's run (the glue of the
// same scan, the decimation of another one), deleting the scan, and the
// commands that clear or rebuild the scene are all refused with an alert,
// once per action; the running decimation ends with its own result.
TEST_F(DecimateFeatureTest, OtherRunsAndSceneEditsAreRefusedWhileADecimationRuns)
{
    // 120 x 100 quads: long enough for several progress steps.
    LcReferenceMesh* big = loadReference("big.obj", gridObj(120, 100));
    ASSERT_NE(big, nullptr);
    LcDecimate* running = feature<LcDecimate>(big);
    LcGlue* glue = feature<LcGlue>(big);
    ASSERT_NE(glue, nullptr);
    // 10 % of 24000 triangles is a target of 2400, the upper bound checked at the end.
    big->setIntValue("decimate_percent", 10);
    const int objects = scene->getObjects().size();
    const int steps = window->undoStack->count();

    // Lets the actions go out once although the bar changes many times, and later shows that the
    // run displayed progress at all.
    bool sent = false;
    // Starts as false, so actions that are not delivered fail the test too.
    bool unchanged = false;
    QObject::connect(window->progressBar, &QProgressBar::valueChanged, [&](int value) {
        // A value strictly between 0 and 100 while this feature runs means the work is under way.
        // The same check keeps the last click of the test from sending the actions again.
        if (sent || value <= 0 || value >= 100 || !LcFeatureRun::isRunning(running))
            return;
        // Set before the call is queued, so the next change of the bar does not queue a second
        // one.
        sent = true;
        // Queued: the run's own event-loop pass delivers them, as it does
        // the user's clicks and keys.
        QMetaObject::invokeMethod(window, [&]() {
            click(big, "glue_process");
            click(reference, "decimate_process");
            // Makes the scan being decimated the target of the delete command.
            scene->selectObject(big);
            window->interface->exec("deleteSelectedObject");
            for (const char* command : {"newScene", "reloadReference", "mergeVisible"})
                window->interface->exec(command);
            // Taken inside the run, right after the refused actions. Looking the scan up by its id
            // also shows that it was not deleted and replaced.
            unchanged = !glue->hasResult() && !decimate->hasResult() &&
                        scene->getObjects().size() == objects && scene->findObject(big->objectId) == big;
        }, Qt::QueuedConnection);
    });
    click(big, "decimate_process");
    ASSERT_TRUE(sent) << "the run showed no progress";
    EXPECT_TRUE(unchanged);
    QStringList alerts;
    for (const auto& call : hub->dialogs.callsOf("message"))
        alerts << call.text;
    // Two clicks on features, one delete and three scene commands went in, and each kind has an
    // alert of its own, so the counts show one alert per action.
    EXPECT_EQ(alerts.count("Can't start a feature while another feature is running!"), 2) << alerts.join("|").toStdString();
    EXPECT_EQ(alerts.count("Can't delete an object while a feature is running!"), 1);
    EXPECT_EQ(alerts.count("Can't change the scene while a feature is running!"), 3);

    ASSERT_TRUE(running->hasResult());
    EXPECT_LE(running->result->numFaces, 2400u);
    EXPECT_GT(running->result->numFaces, 2000u);
    EXPECT_FALSE(glue->hasResult());
    EXPECT_FALSE(decimate->hasResult());
    // Neither the run nor a refused action leaves an undo step.
    EXPECT_EQ(window->undoStack->count(), steps);
    EXPECT_FALSE(LcFeatureRun::anyRunning());

    // Once the run is over the same click runs.
    click(reference, "decimate_process");
    EXPECT_TRUE(decimate->hasResult());
}

TEST_F(DecimateFeatureTest, ExceptionsOfAHookEndAsAnAlertAndAReset)
{
    click(reference, "decimate_process");
    ASSERT_TRUE(decimate->hasResult());
    struct Case
    {
        std::function<void()> body;
        QString alert;
    };
    // An allocation failure has a fixed text; a standard exception shows its own message after
    // "Error: ".
    const Case cases[] = {
        {[]() { throw std::bad_alloc(); }, "Couldn't allocate enough memory!"},
        {[]() { throw std::runtime_error("grid too fine"); }, "Error: grid too fine"},
    };
    for (const Case& c : cases)
    {
        // The pass before ended in a reset, so a new result is needed for the reset to have
        // something to discard.
        click(reference, "decimate_process");
        // Progress is left at 40 so that its return to 0 can be seen.
        window->interface->setProgress("Working", 40);
        // The last argument runs after the body has thrown. False here means that the body did not
        // finish, not that it was refused.
        EXPECT_FALSE(LcFeatureRun::guarded(decimate, "decimate", c.body, [&]() { decimate->reset(); }));
        EXPECT_EQ(hub->dialogs.callsOf("message").last().text, c.alert);
        EXPECT_FALSE(decimate->hasResult());
        EXPECT_FALSE(decimate->busy);
        EXPECT_EQ(window->interface->getProgressPercent(), 0);
        // The running mark is cleared on the way out of an exception too; otherwise later runs
        // would be refused.
        EXPECT_FALSE(LcFeatureRun::isRunning(decimate));
    }
}
