// The remesh feature through the program's window: a run from its panel,
// drawing, mesh creation with undo, export, cancellation and refused input.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "framework/LcFeatureRun.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/objectfeatures/LcRemeshFeature.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "support/MeshInvariants.h"
#include "support/ProcessThreads.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <QImage>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace
{

class RemeshFeatureTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        if (!window)
            return;
        reference = loadReference("ball.obj", sphereObj(1.0f, 32, 64));
        ASSERT_NE(reference, nullptr);
        remesh = feature<LcRemesh>(reference);
        ASSERT_NE(remesh, nullptr);
        reference->setIntValue("remesher_numFaces", 600);
    }

    QImage frame()
    {
        window->viewport->update();
        return window->viewport->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }

    bool alerted() const { return !hub->dialogs.callsOf("message").isEmpty(); }

    LcReferenceMesh* reference = nullptr;
    LcRemesh* remesh = nullptr;
};

}  // namespace

TEST_F(RemeshFeatureTest, RunDrawsTheResultInsteadOfTheReference)
{
    const QImage empty = [&] {
        reference->setButtonChecked("visible", false);
        const QImage image = frame();
        reference->setButtonChecked("visible", true);
        return image;
    }();
    hub->clearLogFile();
    click(reference, "remesher_process");
    ASSERT_TRUE(remesh->hasResult()) << hub->logText().toStdString();
    EXPECT_TRUE(remesh->busy);
    EXPECT_TRUE(reference->hasBusyFeature()) << "the reference is hidden in mode 0";
    EXPECT_EQ(remesh->displayMode, 0);
    EXPECT_NEAR(double(remesh->result->numFaces), 600.0, 0.25 * 600);
    for (uint32_t f = 0; f < remesh->result->numFaces; ++f)
        for (uint32_t c = 0; c < remesh->result->cornerCounts[f]; ++c)
            ASSERT_LT(uint32_t(remesh->result->F(f, c)), remesh->result->numVertices);
    const QString log = hub->logText();
    for (const char* line : {"Init matrices...", "Init mesh...", "Preprocess..", "Extract graph",
                             "Extract faces", "Convert faces", "Processed", "Set out mesh vertices",
                             "Set out mesh faces", "Done face transfer", "Done in"})
        EXPECT_TRUE(log.contains(line)) << line;
    QString text;
    ASSERT_TRUE(remesh->getInfoText(text));
    EXPECT_TRUE(text.contains("\nFaces:\t" + QString::number(remesh->result->numFaces)));

    const QImage shown = frame();
    const QPoint centre(shown.width() / 2, shown.height() / 2);
    EXPECT_NE(shown.pixel(centre), empty.pixel(centre)) << "the result is drawn";

    // Collapsing the panel discards the result; expanding does nothing.
    reference->notifyDropPanel("remesh", true);
    EXPECT_TRUE(remesh->hasResult());
    reference->notifyDropPanel("remesh", false);
    EXPECT_FALSE(remesh->hasResult());
    EXPECT_EQ(remesh->displayMode, 1);
    EXPECT_FALSE(reference->hasBusyFeature());
}

// The run's options as the panel sets them: the mode switches decide the
// faces' corners, the crease switch the normals (its angle alone does
// nothing), the smoothing count the engine's smoothing step.
TEST_F(RemeshFeatureTest, PanelOptionsReachTheRun)
{
    struct Case
    {
        const char* label;
        bool quads, allowTriangles, crease;
        int smoothing;
        int corners;         // every face's corner count; 0: any of 3 to 5
        const char* normals; // the log's normals step
    };
    const Case cases[] = {
        {"triangles", false, true, false, 2, 3, "Generate smooth normals"},
        {"pure quads", true, false, false, 2, 4, "Generate smooth normals"},
        {"creases, no smoothing", true, true, true, 0, 0, "Generate crease normals 20"},
    };
    reference->setIntValue("remesher_creaseAngle", 20);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        reference->setButtonChecked("remesher_makeQuads", c.quads);
        reference->setButtonChecked("remesher_allowTriangles", c.allowTriangles);
        reference->setButtonChecked("remesher_crease", c.crease);
        reference->setIntValue("remesher_smoothing", c.smoothing);
        hub->clearLogFile();
        testing::internal::CaptureStdout();
        click(reference, "remesher_process");
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(remesh->hasResult()) << hub->logText().toStdString();
        for (uint32_t f = 0; f < remesh->result->numFaces; ++f)
        {
            const uint32_t n = remesh->result->cornerCounts[f];
            if (c.corners)
                ASSERT_EQ(n, uint32_t(c.corners)) << f;
            else
                ASSERT_TRUE(n >= 3 && n <= 4) << f;  // pentagons are split after the transfer
        }
        EXPECT_TRUE(hub->logText().contains(c.normals)) << hub->logText().toStdString();
        EXPECT_EQ(console.find("Step 10: Running") != std::string::npos, c.smoothing > 0);
        EXPECT_EQ(console.find("Step 9: Regular subdivision") != std::string::npos, c.quads && !c.allowTriangles);
    }
}

// The panel's switches after a run: the wire and shading check boxes reach
// the drawing, the radios change only the mode and the busy flag (never the
// result), and Reset discards the result.
TEST_F(RemeshFeatureTest, PanelSwitchesAndResetReachTheFeature)
{
    click(reference, "remesher_process");
    ASSERT_TRUE(remesh->hasResult());
    ASSERT_TRUE(remesh->wireframe) << "the form's initial value";
    const QImage wired = frame();
    click(reference, "remesher_wireframe");
    EXPECT_FALSE(remesh->wireframe);
    EXPECT_NE(frame(), wired) << "the wire overlay is gone";
    ASSERT_TRUE(remesh->smoothShade);
    click(reference, "remesher_smoothShade");
    EXPECT_FALSE(remesh->smoothShade);

    const uint32_t faces = remesh->result->numFaces;
    struct Mode
    {
        const char* radio;
        int mode;
        bool busy;
    };
    for (const Mode m : {Mode{"remesher_showOriginal", 1, false}, Mode{"remesher_showBoth", 2, false},
                         Mode{"remesher_showResult", 0, true}})
    {
        click(reference, m.radio);
        EXPECT_EQ(remesh->displayMode, m.mode) << m.radio;
        EXPECT_EQ(remesh->busy, m.busy) << m.radio;
        EXPECT_EQ(reference->hasBusyFeature(), m.busy) << m.radio;
        ASSERT_TRUE(remesh->hasResult()) << m.radio;
        EXPECT_EQ(remesh->result->numFaces, faces) << m.radio;
    }

    click(reference, "remesher_reset");
    EXPECT_FALSE(remesh->hasResult());
    EXPECT_EQ(remesh->displayMode, 1);
    EXPECT_FALSE(remesh->busy);
    EXPECT_FALSE(reference->hasBusyFeature());
}

// The shipped bunny, a closed scan, through the panel: the result takes the
// reference's place, lands near the target, stays closed with the bunny's
// Euler characteristic, and becomes a sound "bunny_remeshed" mesh.
TEST_F(RemeshFeatureTest, TheBunnyStaysClosedAndBecomesASoundMesh)
{
    const QString path = QStringLiteral("/usr/share/glmark2/models/bunny.obj");
    if (!QFile::exists(path))
        GTEST_SKIP() << "glmark2-data is not installed";
    reference->setButtonChecked("visible", false);
    LcReferenceMesh* bunny = loadReferenceFile(path);
    ASSERT_NE(bunny, nullptr);
    LcRemesh* run = feature<LcRemesh>(bunny);
    ASSERT_NE(run, nullptr);
    bunny->setIntValue("remesher_numFaces", 1000);
    click(bunny, "remesher_process");
    ASSERT_TRUE(run->hasResult()) << hub->logText().toStdString();
    EXPECT_TRUE(bunny->hasBusyFeature());
    const LcEigenMesh& out = *run->result;
    EXPECT_NEAR(double(out.numFaces), 1000.0, 150.0);
    std::map<std::pair<int, int>, int> edges;
    for (uint32_t f = 0; f < out.numFaces; ++f)
        for (uint32_t c = 0; c < out.cornerCounts[f]; ++c)
        {
            const int a = out.F(f, c), b = out.F(f, (c + 1) % out.cornerCounts[f]);
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& e : edges)
        ASSERT_EQ(e.second, 2) << "edge " << e.first.first << "-" << e.first.second;
    EXPECT_EQ(long(out.numVertices) - long(edges.size()) + long(out.numFaces), 2);

    click(bunny, "remesher_createMesh");
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "bunny_remeshed");
    EXPECT_TRUE(meshInvariantsHold(*created));
}

TEST_F(RemeshFeatureTest, CreateRemeshedMeshIsOneUndoStep)
{
    click(reference, "remesher_process");
    ASSERT_TRUE(remesh->hasResult());
    const uint32_t faces = remesh->result->numFaces;
    const int stack = window->undoStack->count();
    click(reference, "remesher_createMesh");
    EXPECT_FALSE(remesh->hasResult());
    EXPECT_EQ(remesh->displayMode, 1);
    EXPECT_EQ(window->undoStack->count(), stack + 1);
    EXPECT_EQ(window->undoStack->undoText(), "Create Remeshed Mesh");
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "ball_remeshed");
    EXPECT_EQ(created->faces.size(), size_t(faces));
    EXPECT_TRUE(meshInvariantsHold(*created));
    const uint32_t id = created->objectId;
    window->undoStack->undo();
    EXPECT_EQ(scene->findObject(id), nullptr);
    window->undoStack->redo();
    created = qobject_cast<LcMesh*>(scene->findObject(id));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->faces.size(), size_t(faces));
}

TEST_F(RemeshFeatureTest, ExportReadsBackWithTheSameFacesAndLoadsAsReference)
{
    click(reference, "remesher_process");
    ASSERT_TRUE(remesh->hasResult());
    const uint32_t faces = remesh->result->numFaces, vertices = remesh->result->numVertices;
    const QString path = hub->path() + "/remeshed.obj";
    hub->dialogs.answerFile(path);
    ASSERT_TRUE(remesh->exportResult());
    Assimp::Importer importer;
    const aiScene* read = importer.ReadFile(path.toStdString(), 0);
    ASSERT_NE(read, nullptr);
    unsigned total = 0, totalVertices = 0;
    for (unsigned m = 0; m < read->mNumMeshes; ++m)
        total += read->mMeshes[m]->mNumFaces;
    EXPECT_EQ(total, faces);
    // No stray points: every written vertex belongs to a face.
    std::vector<bool> used(vertices, false);
    for (uint32_t f = 0; f < faces; ++f)
        for (uint32_t c = 0; c < remesh->result->cornerCounts[f]; ++c)
            used[size_t(remesh->result->F(f, c))] = true;
    for (bool u : used)
        totalVertices += u;
    EXPECT_EQ(totalVertices, vertices);

    reference->setButtonChecked("remesher_loadAsReference", true);
    const int references = scene->referenceMeshes.size();
    const int stack = window->undoStack->count();
    hub->dialogs.answerFile(hub->path() + "/again.obj");
    click(reference, "remesher_save");
    EXPECT_EQ(scene->referenceMeshes.size(), references + 1);
    EXPECT_EQ(window->undoStack->count(), stack + 1);
    EXPECT_FALSE(remesh->hasResult()) << "a written result is discarded";
    window->undoStack->undo();
    EXPECT_EQ(scene->referenceMeshes.size(), references);
    window->undoStack->redo();
    EXPECT_EQ(scene->referenceMeshes.size(), references + 1);
}

TEST_F(RemeshFeatureTest, EscapeLeavesNoResult)
{
    // Escape pressed while progress shows: the run stops at its first poll.
    // (That no optimiser thread outlives a cancelled run is checked on the
    // engine itself.)
    window->interface->setProgress("Working", 5);
    window->interface->requestCancel();
    hub->clearLogFile();
    click(reference, "remesher_process");
    EXPECT_FALSE(remesh->hasResult());
    EXPECT_FALSE(remesh->busy);
    EXPECT_TRUE(hub->logText().contains("Remeshing cancelled")) << hub->logText().toStdString();
    EXPECT_FALSE(LcFeatureRun::isRunning(remesh));
    // The next run is not cancelled by the old request.
    click(reference, "remesher_process");
    EXPECT_TRUE(remesh->hasResult());
}

// Escape while the optimiser works on the fields: its waits turn the event
// loop, so the key is seen there and the run stops with the optimiser's
// thread joined; a click on the panel's button that arrives meanwhile is
// ignored by the run guard.
TEST_F(RemeshFeatureTest, EscapeWhileOptimisingStopsTheRunAndAClickIsIgnored)
{
    // A whole run first, so that the task scheduler's threads exist before
    // the count.
    click(reference, "remesher_process");
    ASSERT_TRUE(remesh->hasResult());
    const int threadsBefore = test::processThreadCount();
    hub->clearLogFile();
    // The bar shows the run's first value (a change) whatever the last run left.
    window->progressBar->setValue(0);

    bool pressed = false, queued = false;
    // Handed on from one turn of the event loop to the next until the run
    // has started optimising; the turns inside the run carry it.
    std::function<void()> whileOptimising = [&]() {
        if (!LcFeatureRun::isRunning(remesh))
            return;
        if (!hub->logText().contains("Optimizing orientation field"))
        {
            QMetaObject::invokeMethod(window, whileOptimising, Qt::QueuedConnection);
            return;
        }
        remesh->onButtonClicked("remesher_process");
        window->interface->requestCancel();
        pressed = true;
    };
    const auto connection = QObject::connect(window->progressBar, &QProgressBar::valueChanged, [&](int value) {
        if (queued || value <= 0 || value >= 100 || !LcFeatureRun::isRunning(remesh))
            return;
        queued = true;
        QMetaObject::invokeMethod(window, whileOptimising, Qt::QueuedConnection);
    });
    click(reference, "remesher_process");
    QObject::disconnect(connection);

    ASSERT_TRUE(queued) << "the run showed no progress";
    EXPECT_TRUE(pressed) << "no turn of the event loop while optimising";
    const QString log = hub->logText();
    EXPECT_FALSE(remesh->hasResult());
    EXPECT_FALSE(remesh->busy);
    EXPECT_TRUE(log.contains("Remeshing cancelled")) << log.toStdString();
    EXPECT_FALSE(log.contains("Extract graph")) << log.toStdString();
    EXPECT_EQ(log.count("Init matrices..."), 1) << "the click inside the run started another";
    EXPECT_FALSE(LcFeatureRun::isRunning(remesh));
    EXPECT_EQ(window->interface->getProgressPercent(), 0);
    EXPECT_LE(test::processThreadCount(), threadsBefore) << "the optimiser's thread outlived the run";
}

// Bad input through the panel: what the engine cannot run ends in an alert
// with its reason (through the feature's exception boundary: no result, the
// reference shown, progress ended, no run left); a triangle with a
// non-finite corner is left out with one warning and the rest remeshed.
TEST_F(RemeshFeatureTest, BadInputAlertsWithItsReasonOrIsLeftOut)
{
    const QByteArray ball = sphereObj(1.0f, 16, 32);
    const QString noTriangle = QStringLiteral("There is no triangle to remesh.");
    struct Case
    {
        const char* label;
        QString file;     // a file to load, or
        QByteArray text;  // OBJ text
        int target;
        QString alert;    // empty: a result is expected
        std::function<void(LcReferenceMesh*)> prepare;
    };
    // (Assimp's pond.0.ply point cloud is cut short: the load itself refuses
    // it, see the retopology feature's test. points.ply reaches the panel.)
    const std::vector<Case> cases = {
        {"target 0", {}, ball, 0, QStringLiteral("The target face count must be at least 1."), nullptr},
        {"target 10^9", {}, ball, 1000000000,
         QStringLiteral("The target face count is too high for this mesh: the refined input would not fit "
                        "into memory."),
         nullptr},
        {"point cloud", QStringLiteral("/usr/share/assimp/models/PLY/points.ply"), {}, 600, noTriangle, nullptr},
        {"inline point cloud", {}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\n", 600, noTriangle, nullptr},
        {"empty selected group", {}, "g empty\ng ball\n" + ball, 600, noTriangle,
         [&](LcReferenceMesh* r) {
             for (size_t g = 1; g < r->groups.size(); ++g)
                 if (r->groups[g]->name == "empty" && r->groups[g]->triangles.empty())
                     scene->selectReferenceMeshGroup(r, int(g));
             ASSERT_GT(r->getSelectedGroupIndex(), 0) << "no empty group";
         }},
        // (The file readers leave out such triangles themselves: the
        // position goes bad after the load.) A vertex of the first ring has
        // five triangles.
        {"NaN vertex", {}, ball, 300, {},
         [](LcReferenceMesh* r) { r->positions[3 * 1 + 1] = std::nanf(""); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        if (!c.file.isEmpty() && !QFile::exists(c.file))
        {
            ADD_FAILURE() << "missing test model " << c.file.toStdString();
            continue;
        }
        for (LcReferenceSurface* other : QList<LcReferenceSurface*>(scene->referenceMeshes))
            dynamic_cast<LcReferenceMesh*>(other)->setButtonChecked("visible", false);
        LcReferenceMesh* input = c.file.isEmpty()
                                     ? loadReference(QString::fromLatin1(c.label).replace(' ', '_') + ".obj", c.text)
                                     : loadReferenceFile(c.file);
        ASSERT_NE(input, nullptr) << hub->logText().toStdString();
        LcRemesh* run = feature<LcRemesh>(input);
        ASSERT_NE(run, nullptr);
        input->setIntValue("remesher_numFaces", c.target);
        if (c.prepare)
            c.prepare(input);
        hub->clearLogFile();
        hub->dialogs.calls.clear();
        click(input, "remesher_process");
        const auto alerts = hub->dialogs.callsOf("message");
        const QString log = hub->logText();
        EXPECT_FALSE(LcFeatureRun::isRunning(run));
        EXPECT_EQ(window->interface->getProgressPercent(), 0);
        if (!c.alert.isEmpty())
        {
            ASSERT_EQ(alerts.size(), 1) << log.toStdString();
            EXPECT_EQ(alerts.last().text, "Error: " + c.alert);
            EXPECT_TRUE(log.contains("Error:")) << log.toStdString();
            EXPECT_FALSE(run->hasResult());
            EXPECT_FALSE(run->busy);
            EXPECT_FALSE(input->hasBusyFeature()) << "the reference is shown again";
            continue;
        }
        EXPECT_TRUE(alerts.isEmpty());
        ASSERT_TRUE(run->hasResult()) << log.toStdString();
        // The triangles around the NaN vertex are left out, in one line.
        EXPECT_EQ(log.count("Warning:"), 1) << log.toStdString();
        EXPECT_TRUE(log.contains("Warning: 5 triangles with a missing or non-finite vertex left out"))
            << log.toStdString();
        for (uint32_t v = 0; v < run->result->numVertices; ++v)
            ASSERT_TRUE(run->result->V.row(v).allFinite()) << v;
        EXPECT_NEAR(double(run->result->numFaces), c.target, 0.25 * c.target);
        click(input, "remesher_reset");
    }
}

TEST_F(RemeshFeatureTest, NoVisibleGroupAlertsAndLeavesNoResult)
{
    ASSERT_FALSE(reference->groups.empty());
    // Hide every group: without a selection there is nothing to remesh.
    for (LcReferenceMeshGroup* g : reference->groups)
        g->visible = false;
    hub->dialogs.calls.clear();
    click(reference, "remesher_process");
    EXPECT_FALSE(remesh->hasResult());
    EXPECT_TRUE(alerted());
}

TEST_F(RemeshFeatureTest, HiddenSelectedGroupIsRemeshedHiddenUnselectedGroupIsNot)
{
    // The ball with its northern faces in group "north" and its southern
    // faces in group "south" (the faces run from pole to pole).
    QList<QByteArray> lines = sphereObj(1.0f, 32, 64).split('\n');
    int faces = 0;
    for (const QByteArray& line : lines)
        faces += line.startsWith("f ");
    QByteArray text;
    int face = 0;
    for (const QByteArray& line : lines)
    {
        if (line.startsWith("f "))
        {
            if (face == 0)
                text += "g north\n";
            if (face == faces / 2)
                text += "g south\n";
            ++face;
        }
        text += line + "\n";
    }
    LcReferenceMesh* split = loadReference("halves.obj", text);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->groups.size(), 3u);  // "world", "north", "south"
    LcRemesh* halves = feature<LcRemesh>(split);
    ASSERT_NE(halves, nullptr);
    split->setIntValue("remesher_numFaces", 300);
    auto zRange = [&]() {
        const Eigen::VectorXd z = halves->result->V.col(2);
        return std::make_pair(z.minCoeff(), z.maxCoeff());
    };

    // Selected and hidden: the southern half is remeshed all the same.
    for (LcReferenceMeshGroup* g : split->groups)
        g->selected = false;
    split->groups[2]->selected = true;
    split->groups[2]->visible = false;
    click(split, "remesher_process");
    ASSERT_TRUE(halves->hasResult()) << hub->logText().toStdString();
    EXPECT_LT(zRange().second, 0.2);
    EXPECT_LT(zRange().first, -0.9);

    // Nothing selected: the hidden southern half is left out.
    split->groups[2]->selected = false;
    click(split, "remesher_process");
    ASSERT_TRUE(halves->hasResult()) << hub->logText().toStdString();
    EXPECT_GT(zRange().first, -0.2);
    EXPECT_GT(zRange().second, 0.9);
}

// A sketch line that runs along a vertex normal gives that vertex no
// direction (its projection into the tangent plane has no length), while
// the other corners of the guided triangle get a unit tangent direction.
TEST_F(RemeshFeatureTest, GuideAlongAVertexNormalSetsNoConstraintThere)
{
    remesh->initMatrices();
    ASSERT_FALSE(remesh->faceToTriangle.empty());
    const LcReferenceMeshTriangle& t = reference->triangles[remesh->faceToTriangle[100]];
    const uint32_t v = t.cornerVertices[0];
    const Point3 p(reference->positions[3 * v], reference->positions[3 * v + 1],
                   reference->positions[3 * v + 2]);
    const Point3 n = reference->getVertexNormal(v);

    LcSketch sketch(interface, nullptr);
    auto* line = new LcSketchLine(interface, &sketch);
    line->type = 3;
    for (float step : {0.0f, 0.05f})
    {
        LcSketchSample sample;
        sample.position = Point3(p.x + step * n.x, p.y + step * n.y, p.z + step * n.z);
        line->samples.push_back(sample);
    }
    sketch.lines.push_back(line);
    LcSketch* saved = scene->mainSketch;
    scene->mainSketch = &sketch;
    const auto guides = remesh->guideConstraints();
    // A run that follows the line logs its step once.
    reference->setButtonChecked("remesher_useGuides", true);
    hub->clearLogFile();
    click(reference, "remesher_process");
    scene->mainSketch = saved;
    EXPECT_TRUE(remesh->hasResult());
    EXPECT_EQ(hub->logText().count("Build sketch directions..."), 1) << hub->logText().toStdString();

    ASSERT_FALSE(guides.empty());
    bool guidedHere = false;
    for (const auto& g : guides)
    {
        guidedHere = guidedHere || g.first == v;
        EXPECT_NEAR(g.second.norm(), 1.0f, 1e-5f);
        const Point3 gn = reference->getVertexNormal(g.first);
        EXPECT_NEAR(g.second.dot(Eigen::Vector3f(gn.x, gn.y, gn.z)), 0.0f, 1e-4f);
    }
    EXPECT_FALSE(guidedHere) << "vertex " << v << " got a direction from a guide along its normal";
}
