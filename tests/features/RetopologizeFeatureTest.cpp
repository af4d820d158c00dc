// The retopologize feature through the program's window: a run on a real
// reference mesh, the display modes, one undo step for the created mesh,
// export, failures, Escape during a run and the guard around its hooks.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "framework/LcFeatureRun.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/objectfeatures/LcRetopologizeFeature.h"
#include "support/MeshInvariants.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <Eigen/Geometry>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QOpenGLFunctions_2_0>
#include <QSpinBox>
#include <QUndoStack>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace
{
class RetopologizeFeatureTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        if (!window)
            return;
        reference = loadReference("ball.obj", sphereObj(1.0f, 32, 64));
        ASSERT_NE(reference, nullptr);
        retopo = feature<LcRetopologize>(reference);
        ASSERT_NE(retopo, nullptr);
        setTarget(600);
    }

    void setTarget(int faces)
    {
        auto* spin = qobject_cast<QSpinBox*>(reference->findWidget("retopologize_numFaces"));
        ASSERT_NE(spin, nullptr);
        spin->setValue(faces);
    }

    // Every directed quad edge once, and its reverse once: closed.
    static bool closedQuads(const LcEigenMesh& mesh)
    {
        std::map<std::pair<int, int>, int> directed;
        for (uint32_t f = 0; f < mesh.numFaces; ++f)
        {
            if (mesh.cornerCounts[f] != 4)
                return false;
            for (int k = 0; k < 4; ++k)
                ++directed[{mesh.F(f, k), mesh.F(f, (k + 1) % 4)}];
        }
        for (const auto& e : directed)
            if (e.second != 1 || !directed.count({e.first.second, e.first.first}))
                return false;
        return true;
    }

    // Clicks the process button of `run`'s owner and calls `atTick` at the
    // run's first tick, the worker held before the pipeline until then: a
    // small run in a warm process can otherwise end before its first tick.
    // Returns whether `atTick` was called.
    bool processWithFirstTick(LcReferenceMesh* owner, LcRetopologize* run, const std::function<void()>& atTick)
    {
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> open = gate->get_future().share();
        bool ticked = false;
        run->onWorkerStart = [open]() { open.wait(); };
        run->onRunTick = [&]() {
            if (ticked)
                return;
            ticked = true;
            atTick();
            gate->set_value();
        };
        click(owner, "retopologize_process");
        run->onRunTick = nullptr;
        run->onWorkerStart = nullptr;
        return ticked;
    }

    LcReferenceMesh* reference = nullptr;
    LcRetopologize* retopo = nullptr;
};
}  // namespace

TEST_F(RetopologizeFeatureTest, RunShowsAClosedQuadResultAndDisplayModesActAtOnce)
{
    click(reference, "retopologize_process");
    ASSERT_TRUE(retopo->hasResult()) << hub->logText().toStdString();
    EXPECT_TRUE(retopo->busy);
    EXPECT_TRUE(reference->hasBusyFeature());
    EXPECT_TRUE(closedQuads(*retopo->resultMesh));
    EXPECT_NEAR(double(retopo->resultMesh->numFaces), 600.0, 150.0);
    for (const char* line : {"PM...", "EX...", "Smooth quad mesh...", "Final quad count"})
        EXPECT_TRUE(hub->logText().contains(line)) << line;
    QString text;
    ASSERT_TRUE(retopo->getInfoText(text));
    EXPECT_EQ(text, "Vertices:\t" + QString::number(retopo->resultMesh->numVertices) + "\nFaces:\t\t" +
                        QString::number(retopo->resultMesh->numFaces));

    click(reference, "retopologize_showOriginal");
    EXPECT_FALSE(retopo->busy);
    EXPECT_EQ(retopo->displayMode, 1);
    click(reference, "retopologize_showBoth");
    EXPECT_FALSE(retopo->busy);
    EXPECT_EQ(retopo->displayMode, 2);
    click(reference, "retopologize_showResult");
    EXPECT_TRUE(retopo->busy);
    // Expanding changes nothing; collapsing drops the result.
    reference->notifyDropPanel("retopologize", true);
    EXPECT_TRUE(retopo->hasResult());
    reference->notifyDropPanel("retopologize", false);
    EXPECT_FALSE(retopo->hasResult());
    EXPECT_FALSE(retopo->busy);
}

TEST_F(RetopologizeFeatureTest, CreatedMeshIsOneUndoStepNamedAfterTheReference)
{
    click(reference, "retopologize_process");
    ASSERT_TRUE(retopo->hasResult()) << hub->logText().toStdString();
    const uint32_t faces = retopo->resultMesh->numFaces, vertices = retopo->resultMesh->numVertices;
    const int stack = window->undoStack->count();
    click(reference, "retopologize_createMesh");
    EXPECT_FALSE(retopo->hasResult());
    EXPECT_FALSE(retopo->busy);
    EXPECT_EQ(window->undoStack->count(), stack + 1);
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "ball_retopo");
    EXPECT_EQ(created->faces.size(), size_t(faces));
    EXPECT_EQ(created->vertices.size(), size_t(vertices));
    EXPECT_TRUE(meshInvariantsHold(*created));
    const uint32_t id = created->objectId;
    window->undoStack->undo();
    EXPECT_EQ(scene->findObject(id), nullptr);
    window->undoStack->redo();
    created = qobject_cast<LcMesh*>(scene->findObject(id));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->faces.size(), size_t(faces));
    EXPECT_TRUE(meshInvariantsHold(*created));
}

TEST_F(RetopologizeFeatureTest, CreateWithoutResultWarnsAndAddsNothing)
{
    const int objects = scene->getObjects().size();
    const int stack = window->undoStack->count();
    hub->clearLogFile();
    click(reference, "retopologize_createMesh");
    EXPECT_EQ(scene->getObjects().size(), objects);
    EXPECT_EQ(window->undoStack->count(), stack);
    EXPECT_TRUE(hub->logText().contains("Warning: No retopology result to create a mesh from."));
    ASSERT_FALSE(hub->dialogs.callsOf("message").isEmpty());
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text, "No retopology result to create a mesh from.");
}

// All groups hidden: nothing to work on; the run ends with an alert that
// names it, no result, and the reference shown.
TEST_F(RetopologizeFeatureTest, NothingVisibleFailsWithAnAlert)
{
    for (LcReferenceMeshGroup* group : reference->groups)
        group->visible = false;
    hub->clearLogFile();
    click(reference, "retopologize_process");
    EXPECT_FALSE(retopo->hasResult());
    EXPECT_FALSE(retopo->busy);
    EXPECT_TRUE(hub->logText().contains("Error: Retopology failed: no visible triangles to work on."));
    ASSERT_FALSE(hub->dialogs.callsOf("message").isEmpty());
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text, "Retopology failed: no visible triangles to work on.");
    EXPECT_FALSE(LcFeatureRun::anyRunning());
}

// Escape in the middle of a run (as the main window turns the key into a
// cancel request) during the parametrisation: the run stops, nothing is
// kept, no worker is left, the reference is shown.
TEST_F(RetopologizeFeatureTest, EscapeDuringARunLeavesNoResult)
{
    // Escape at the first tick of the wait loop. Waiting for a later step
    // ("PM...") raced on a loaded machine: the worker could finish the
    // remaining steps of this small mesh between two ticks, so the cancel
    // came after the result.
    hub->clearLogFile();
    EXPECT_TRUE(processWithFirstTick(reference, retopo, [&]() { window->interface->requestCancel(); }));
    EXPECT_FALSE(retopo->hasResult());
    EXPECT_FALSE(retopo->busy);
    EXPECT_FALSE(reference->hasBusyFeature());
    EXPECT_TRUE(hub->logText().contains("Retopology cancelled"));
    EXPECT_FALSE(LcFeatureRun::anyRunning());
}

// The panel's settings live in the owner's property store: deleting the
// reference mesh and undoing the delete brings back a reference whose panel
// and store hold the values changed before, and whose feature reads them.
TEST_F(RetopologizeFeatureTest, PanelSettingsComeBackWithTheReference)
{
    qobject_cast<QSpinBox*>(reference->findWidget("retopologize_numFaces"))->setValue(1234);
    qobject_cast<QComboBox*>(reference->findWidget("retopologize_quality"))->setCurrentIndex(1);
    qobject_cast<QDoubleSpinBox*>(reference->findWidget("retopologize_finalSmoothFactor"))->setValue(0.35);
    qobject_cast<QAbstractButton*>(reference->findWidget("retopologize_useHardFeatures"))->setChecked(true);
    qobject_cast<QAbstractButton*>(reference->findWidget("retopologize_keepValleys"))->setChecked(true);
    reference->readWidgetsIntoProperties();

    const QString name = reference->getName();
    scene->selectObject(reference);
    window->interface->exec("deleteSelectedObject");
    ASSERT_FALSE(scene->referenceMeshes.contains(reference));
    window->undoStack->undo();
    ASSERT_EQ(scene->referenceMeshes.size(), 1);
    auto* back = dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes.last());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getName(), name);
    ASSERT_NE(feature<LcRetopologize>(back), nullptr);

    EXPECT_EQ(qobject_cast<QSpinBox*>(back->findWidget("retopologize_numFaces"))->value(), 1234);
    EXPECT_EQ(qobject_cast<QComboBox*>(back->findWidget("retopologize_quality"))->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(back->findWidget("retopologize_finalSmoothFactor"))->value(), 0.35);
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(back->findWidget("retopologize_useHardFeatures"))->isChecked());
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(back->findWidget("retopologize_keepValleys"))->isChecked());
    back->readWidgetsIntoProperties();
    EXPECT_EQ(back->getIntProperty("retopologize_numFaces"), 1234);
    EXPECT_EQ(back->getIntProperty("retopologize_quality"), 1);
    EXPECT_FLOAT_EQ(back->getFloatProperty("retopologize_finalSmoothFactor"), 0.35f);
    EXPECT_TRUE(back->getBoolProperty("retopologize_useHardFeatures"));
    EXPECT_TRUE(back->getBoolProperty("retopologize_keepValleys"));
}

// OBJ text with every face's corners moved on by `offset` vertices, so two
// texts join into one file.
static QByteArray shiftedFaces(const QByteArray& text, int offset)
{
    QByteArray out;
    for (const QByteArray& line : text.split('\n'))
    {
        if (!line.startsWith("f "))
        {
            if (!line.isEmpty())
                out += line + "\n";
            continue;
        }
        QByteArray face = "f";
        for (const QByteArray& corner : line.mid(2).split(' '))
            face += " " + QByteArray::number(corner.toInt() + offset);
        out += face + "\n";
    }
    return out;
}

static int vertexLines(const QByteArray& text)
{
    int count = 0;
    for (const QByteArray& line : text.split('\n'))
        count += line.startsWith("v ");
    return count;
}

// Bad input through the window: each gets an alert or a valid result (quads
// of four distinct vertices with a finite, non-zero area); nothing in the
// scene is lost, the reference is shown again and no run is left; Escape
// still ends a second run.
TEST_F(RetopologizeFeatureTest, BadInputGivesAnAlertOrValidQuads)
{
    const QByteArray ball = sphereObj(1.0f, 24, 48);
    const int ballVertices = vertexLines(ball);
    // The second vertex (on the first ring) becomes NaN.
    QByteArray nanBall = ball;
    const int second = nanBall.indexOf("\nv ") + 1;
    nanBall.replace(second, nanBall.indexOf('\n', second) - second, "v nan nan nan");
    // A fin on the edge between the north pole and the first ring vertex:
    // three triangles share that edge.
    const QByteArray fin = ball + "v 0.3 0 1.6\nf 1 2 " + QByteArray::number(ballVertices + 1) + "\n";
    // A speck far smaller than a quad beside the ball.
    const QByteArray speck = ball + shiftedFaces(sphereObj(0.004f, 6, 12, 3.0f), ballVertices);
    const QString noTriangles = QStringLiteral("Retopology failed: no visible triangles to work on.");
    struct Case
    {
        const char* label;
        QString file;      // a file to load, or
        QByteArray text;   // OBJ text
        int target;
        QString alert;     // the alert it must give; empty: alert or result
        std::function<void(LcReferenceMesh*)> prepare;
    };
    // The shipped pond.0.ply point cloud is cut short (its last vertex
    // records are missing): the load itself refuses it with an alert and
    // adds nothing. The smaller points.ply reaches the feature.
    const QString pond = QStringLiteral("/usr/share/assimp/models/PLY/pond.0.ply");
    if (QFile::exists(pond))
    {
        const int objects = scene->getObjects().size();
        hub->dialogs.calls.clear();
        EXPECT_EQ(loadReferenceFile(pond), nullptr);
        ASSERT_FALSE(hub->dialogs.callsOf("message").isEmpty());
        EXPECT_TRUE(hub->dialogs.callsOf("message").last().text.startsWith("Couldn't load the reference mesh"));
        EXPECT_EQ(scene->getObjects().size(), objects);
    }
    const QString points = QStringLiteral("/usr/share/assimp/models/PLY/points.ply");
    const std::vector<Case> cases = {
        {"point cloud", points, {}, 600, noTriangles, nullptr},
        {"empty selected group", {}, "g empty\ng ball\n" + ball, 600, noTriangles,
         [&](LcReferenceMesh* r) {
             for (size_t g = 1; g < r->groups.size(); ++g)
                 if (r->groups[g]->name == "empty" && r->groups[g]->triangles.empty())
                     scene->selectReferenceMeshGroup(r, int(g));
             ASSERT_GT(r->getSelectedGroupIndex(), 0) << "no empty group";
         }},
        {"NaN vertex", {}, nanBall, 600, {}, nullptr},
        {"non-manifold edge", {}, fin, 600, {}, nullptr},
        {"part thinner than a quad", {}, speck, 400, {}, nullptr},
        {"one triangle", {}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 600, {}, nullptr},
        {"target 1", {}, ball, 1, {}, nullptr},
        {"target 10^9", {}, ball, 1000000000, {}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        if (!c.file.isEmpty() && !QFile::exists(c.file))
        {
            ADD_FAILURE() << "missing test model " << c.file.toStdString();
            continue;
        }
        LcReferenceMesh* input = c.file.isEmpty()
                                     ? loadReference(QString::fromLatin1(c.label).replace(' ', '_') + ".obj", c.text)
                                     : loadReferenceFile(c.file);
        ASSERT_NE(input, nullptr) << hub->logText().toStdString();
        auto* run = feature<LcRetopologize>(input);
        ASSERT_NE(run, nullptr);
        auto* spin = qobject_cast<QSpinBox*>(input->findWidget("retopologize_numFaces"));
        ASSERT_NE(spin, nullptr);
        spin->setValue(c.target);
        ASSERT_EQ(spin->value(), c.target);
        if (c.prepare)
            c.prepare(input);
        const int objects = scene->getObjects().size();
        hub->clearLogFile();
        hub->dialogs.calls.clear();

        click(input, "retopologize_process");
        const auto alerts = hub->dialogs.callsOf("message");
        EXPECT_FALSE(LcFeatureRun::anyRunning());
        EXPECT_EQ(scene->getObjects().size(), objects);
        if (!c.alert.isEmpty())
        {
            ASSERT_FALSE(alerts.isEmpty()) << hub->logText().toStdString();
            EXPECT_EQ(alerts.last().text, c.alert);
        }
        if (run->hasResult())
        {
            const LcEigenMesh& quads = *run->resultMesh;
            for (uint32_t f = 0; f < quads.numFaces; ++f)
            {
                ASSERT_EQ(quads.cornerCounts[f], 4u) << f;
                std::set<int> corners;
                for (int k = 0; k < 4; ++k)
                {
                    const int v = quads.F(f, k);
                    ASSERT_TRUE(v >= 0 && uint32_t(v) < quads.numVertices) << f;
                    corners.insert(v);
                }
                EXPECT_EQ(corners.size(), 4u) << f;
                const Eigen::Vector3d p[4] = {quads.V.row(quads.F(f, 0)).cast<double>().transpose(),
                                              quads.V.row(quads.F(f, 1)).cast<double>().transpose(),
                                              quads.V.row(quads.F(f, 2)).cast<double>().transpose(),
                                              quads.V.row(quads.F(f, 3)).cast<double>().transpose()};
                const double area = 0.5 * (p[2] - p[0]).cross(p[3] - p[1]).norm();
                EXPECT_TRUE(std::isfinite(area) && area > 0.0) << f;
            }
        }
        else
        {
            EXPECT_FALSE(alerts.isEmpty()) << "neither a result nor an alert";
            EXPECT_FALSE(input->hasBusyFeature());
            EXPECT_TRUE(hub->logText().contains("Error:"));
        }

        // Escape at the first tick of a second run: nothing kept, the
        // reference shown, no run left.
        EXPECT_TRUE(processWithFirstTick(input, run, [&]() { window->interface->requestCancel(); }));
        EXPECT_TRUE(hub->logText().contains("Retopology cancelled"));
        EXPECT_FALSE(run->hasResult());
        EXPECT_FALSE(input->hasBusyFeature());
        EXPECT_FALSE(LcFeatureRun::anyRunning());
        EXPECT_EQ(scene->getObjects().size(), objects);
    }
}

// Quitting during a run: the run stops first (nothing half-made kept, no
// worker left, the reference shown) and the quit comes back once the run has
// unwound. Closing the window then asks about the unsaved scene as usual, and
// "No" keeps the whole scene; the quit command ends the session cleanly.
TEST_F(RetopologizeFeatureTest, QuittingDuringARunStopsTheRunFirst)
{
    const int objects = scene->getObjects().size();
    auto quitAtFirstTick = [&](const std::function<void()>& quit, const std::function<bool()>& settled) {
        hub->clearLogFile();
        hub->dialogs.calls.clear();
        EXPECT_TRUE(processWithFirstTick(reference, retopo, [&]() {
            quit();
            EXPECT_FALSE(window->isSessionEnded());
        }));
        EXPECT_FALSE(retopo->hasResult());
        EXPECT_FALSE(reference->hasBusyFeature());
        EXPECT_FALSE(LcFeatureRun::anyRunning());
        EXPECT_TRUE(hub->logText().contains("Retopology cancelled")) << hub->logText().toStdString();
        // The put-off quit comes back through the event loop.
        for (int i = 0; i < 250 && !settled(); ++i)
            QTest::qWait(20);
    };

    hub->dialogs.answerQuestion(false);
    quitAtFirstTick([&]() { window->close(); }, [&]() { return !hub->dialogs.callsOf("question").isEmpty(); });
    ASSERT_EQ(hub->dialogs.callsOf("question").size(), 1);
    EXPECT_EQ(hub->dialogs.callsOf("question").last().text, "The scene is not saved, quit anyway?");
    EXPECT_FALSE(window->isSessionEnded());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(scene->getObjects().size(), objects);
    EXPECT_TRUE(scene->referenceMeshes.contains(reference));

    hub->dialogs.answerQuestion(true);
    quitAtFirstTick([&]() { window->quit(true); }, [&]() { return window->isSessionEnded(); });
    EXPECT_TRUE(window->isSessionEnded());
}

// During a run its buttons, radios and collapse are ignored, its panel is
// disabled and the owner cannot be deleted.
TEST_F(RetopologizeFeatureTest, HooksAreIgnoredAndDeleteRefusedDuringARun)
{
    const int objects = scene->getObjects().size();
    scene->selectObject(reference);
    EXPECT_TRUE(processWithFirstTick(reference, retopo, [&]() {
        QWidget* panel = reference->findWidget("retopologize_process");
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->isEnabled());
        retopo->onButtonClicked("retopologize_process");
        retopo->onBoolChanged("retopologize_showOriginal", true);
        retopo->onDropPanel("retopologize", false);
        window->interface->exec("deleteSelectedObject");
        EXPECT_EQ(scene->getObjects().size(), objects);
    }));
    EXPECT_TRUE(retopo->hasResult()) << hub->logText().toStdString();
    EXPECT_EQ(retopo->displayMode, 0);
    ASSERT_FALSE(hub->dialogs.callsOf("message").isEmpty());
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text, "Can't delete an object while a feature is running!");
}

// The shipped bunny as reference mesh: the result is exported (the OBJ read
// back holds the same quads) and created as "bunny_retopo" in one undo step.
TEST_F(RetopologizeFeatureTest, BunnyGivesQuadsThatExportAndBecomeOneMesh)
{
    const QString bunny = QStringLiteral("/usr/share/glmark2/models/bunny.obj");
    if (!QFile::exists(bunny))
        GTEST_SKIP() << "glmark2-data is not installed";
    LcReferenceMesh* rabbit = loadReferenceFile(bunny);
    ASSERT_NE(rabbit, nullptr);
    auto* run = feature<LcRetopologize>(rabbit);
    ASSERT_NE(run, nullptr);
    qobject_cast<QSpinBox*>(rabbit->findWidget("retopologize_numFaces"))->setValue(1500);
    click(rabbit, "retopologize_process");
    ASSERT_TRUE(run->hasResult()) << hub->logText().toStdString();
    EXPECT_TRUE(rabbit->hasBusyFeature());
    const uint32_t faces = run->resultMesh->numFaces;
    EXPECT_GT(faces, 1000u);
    EXPECT_LT(faces, 2000u);
    for (uint32_t f = 0; f < faces; ++f)
        EXPECT_EQ(run->resultMesh->cornerCounts[f], 4u);

    const QString path = hub->path() + "/bunny_quads.obj";
    hub->dialogs.answerFile(path);
    ASSERT_TRUE(run->exportResult());
    EXPECT_FALSE(run->hasResult());
    Assimp::Importer importer;
    const aiScene* read = importer.ReadFile(path.toStdString(), 0);
    ASSERT_NE(read, nullptr);
    unsigned quads = 0, total = 0;
    for (unsigned m = 0; m < read->mNumMeshes; ++m)
        for (unsigned f = 0; f < read->mMeshes[m]->mNumFaces; ++f)
        {
            ++total;
            quads += read->mMeshes[m]->mFaces[f].mNumIndices == 4;
        }
    EXPECT_EQ(total, faces);
    EXPECT_EQ(quads, faces);

    click(rabbit, "retopologize_process");
    ASSERT_TRUE(run->hasResult()) << hub->logText().toStdString();
    const int stack = window->undoStack->count();
    click(rabbit, "retopologize_createMesh");
    EXPECT_EQ(window->undoStack->count(), stack + 1);
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "bunny_retopo");
    EXPECT_TRUE(meshInvariantsHold(*created));
    EXPECT_FALSE(rabbit->hasBusyFeature());
}

// The preview read back from the viewport: in mode 0 the quads replace the
// reference, in mode 1 only the reference shows (as without any result);
// drawing with the wire overlay leaves the GL state as it found it.
TEST_F(RetopologizeFeatureTest, PreviewReplacesTheReferenceAndRestoresTheGlState)
{
    auto frame = [&]() {
        window->viewport->update();
        return window->viewport->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    };
    const QImage plain = frame();
    click(reference, "retopologize_process");
    ASSERT_TRUE(retopo->hasResult()) << hub->logText().toStdString();
    reference->setButtonChecked("retopologize_wireframe", true);
    ASSERT_TRUE(retopo->showWireframe);
    const QImage result = frame();
    click(reference, "retopologize_showOriginal");
    const QImage original = frame();
    ASSERT_EQ(result.size(), plain.size());
    const int x = plain.width() / 2, y = plain.height() / 2;
    EXPECT_EQ(original.pixel(x, y), plain.pixel(x, y));
    EXPECT_NE(result.pixel(x, y), plain.pixel(x, y));
    click(reference, "retopologize_showResult");

    window->viewport->makeCurrent();
    QOpenGLFunctions_2_0 gl;
    ASSERT_TRUE(gl.initializeOpenGLFunctions());
    gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_LINE_SMOOTH);
    gl.glDisable(GL_POINT_SMOOTH);
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glLineWidth(3.0f);
    retopo->draw(1);
    GLint modes[2] = {0, 0};
    gl.glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_FILL);
    EXPECT_EQ(modes[1], GL_FILL);
    for (GLenum cap : {GLenum(GL_CULL_FACE), GLenum(GL_BLEND), GLenum(GL_LINE_SMOOTH), GLenum(GL_POINT_SMOOTH),
                       GLenum(GL_POLYGON_OFFSET_FILL)})
        EXPECT_FALSE(gl.glIsEnabled(cap)) << cap;
    GLfloat width = 0.0f;
    gl.glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 3.0f);
    GLint program = -1;
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    window->viewport->doneCurrent();
}
