// The subdivision feature through the program's window: a quad cage above
// a reference plane, previewed, projected, created as a mesh and exported.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "objects/mesh/LcMesh.h"
#include "framework/LcFeatureRun.h"
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"
#include "ui/widgets/LcDropPanel.h"

#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>

namespace
{

class SubdivisionFeatureTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        if (!window)
            return;
        reference = loadReference("plane.obj", gridObj(8, 8));
        ASSERT_NE(reference, nullptr);
        // A 2 × 2 quad cage 0.1 above the plane.
        const QString path = hub->path() + "/cage.obj";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("v -0.5 -0.5 0.1\nv 0 -0.5 0.1\nv 0.5 -0.5 0.1\nv -0.5 0 0.1\nv 0 0 0.1\nv 0.5 0 0.1\n"
                   "v -0.5 0.5 0.1\nv 0 0.5 0.1\nv 0.5 0.5 0.1\n"
                   "f 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n");
        file.close();
        cage = scene->loadMesh(path);
        ASSERT_NE(cage, nullptr);
        ASSERT_EQ(cage->faces.size(), 4u);
        subdivision = feature<LcMeshSubdivision>(cage);
        ASSERT_NE(subdivision, nullptr);
        setInt("subdivision_levels", 2);
    }

    void setInt(const char* name, int value)
    {
        auto* spin = qobject_cast<QSpinBox*>(cage->findWidget(name));
        ASSERT_NE(spin, nullptr);
        spin->setValue(value);
    }
    void check(const char* name, bool on)
    {
        auto* box = qobject_cast<QAbstractButton*>(cage->findWidget(name));
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != on)
            box->click();
    }

    LcReferenceMesh* reference = nullptr;
    LcMesh* cage = nullptr;
    LcMeshSubdivision* subdivision = nullptr;
};

}  // namespace

TEST_F(SubdivisionFeatureTest, PreviewIsProjectedOntoThePlaneAndHidesOnlyWhatItHid)
{
    check("subdivision_project", true);
    check("subdivision_hideReferences", true);
    click(cage, "subdivision_generate");
    ASSERT_TRUE(subdivision->previewMesh->visible) << hub->logText().toStdString();
    EXPECT_EQ(subdivision->previewMesh->numFaces, 64u);
    for (uint32_t v = 0; v < subdivision->previewMesh->numVertices; ++v)
        EXPECT_NEAR(subdivision->previewMesh->V(v, 2), 0.0, 1e-5);
    EXPECT_TRUE(subdivision->busy);
    EXPECT_TRUE(cage->hasBusyFeature());
    EXPECT_TRUE(reference->hasBusyFeature());
    QString text;
    ASSERT_TRUE(subdivision->getInfoText(text));
    EXPECT_EQ(text, "Vertices:\t81\nFaces:\t\t64");

    // Turning the option off shows the used reference again.
    check("subdivision_hideReferences", false);
    EXPECT_FALSE(reference->hasBusyFeature());

    // A reference hidden by someone else stays hidden when the feature clears.
    LcReferenceMesh* other = loadReference("other.obj", gridObj(2, 2));
    ASSERT_NE(other, nullptr);
    other->busy = true;
    check("subdivision_hideReferences", true);
    EXPECT_TRUE(reference->hasBusyFeature());
    click(cage, "subdivision_clear");
    EXPECT_FALSE(subdivision->previewMesh->visible);
    EXPECT_FALSE(subdivision->busy);
    EXPECT_FALSE(reference->hasBusyFeature());
    EXPECT_TRUE(other->busy);
}

TEST_F(SubdivisionFeatureTest, CreateMakesASubdivMeshWithUndoAndRedo)
{
    const int stack = window->undoStack->count();
    click(cage, "subdivision_createMesh");
    ASSERT_EQ(window->undoStack->count(), stack + 1) << hub->logText().toStdString();
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "cage_subdiv");
    EXPECT_EQ(created->faces.size(), 64u);
    // Without UVs in the cage every corner names the one (0, 0).
    EXPECT_EQ(created->texCoords.size(), 1u);
    EXPECT_FALSE(subdivision->previewMesh->visible);
    const uint32_t id = created->objectId;
    window->undoStack->undo();
    EXPECT_EQ(scene->findObject(id), nullptr);
    window->undoStack->redo();
    created = qobject_cast<LcMesh*>(scene->findObject(id));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->faces.size(), 64u);
}

TEST_F(SubdivisionFeatureTest, ExportWritesAFileAndACancelledDialogSaysSo)
{
    const QString path = hub->path() + "/subdiv.obj";
    hub->dialogs.answerFile(path);
    click(cage, "subdivision_exportMesh");
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    // No answer: the dialog counts as cancelled.
    click(cage, "subdivision_exportMesh");
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text, "Couldn't save file!");
}

TEST_F(SubdivisionFeatureTest, RefusedAndEmptyRunsChangeNothing)
{
    // Twelve levels of four quads would be about 67 million faces.
    auto* spin = qobject_cast<QSpinBox*>(cage->findWidget("subdivision_levels"));
    spin->setMaximum(20);
    spin->setValue(12);
    const int objects = scene->getObjects().size();
    click(cage, "subdivision_createMesh");
    EXPECT_EQ(scene->getObjects().size(), objects);
    EXPECT_TRUE(hub->dialogs.callsOf("message").last().text.contains("too many"));
    EXPECT_FALSE(subdivision->previewMesh->visible);

    // An Escape during the run: no new mesh either.
    spin->setValue(2);
    window->interface->setProgress("Working", 5);
    window->interface->requestCancel();
    click(cage, "subdivision_createMesh");
    EXPECT_EQ(scene->getObjects().size(), objects);
}

namespace
{
// Paints of the widgets it watches while the feature runs, and after.
struct RunPaints : QObject
{
    const LcObjectFeature* feature = nullptr;
    int duringRun = 0, after = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++(LcFeatureRun::isRunning(feature) ? duringRun : after);
        return false;
    }
};
}  // namespace

// A preview click is over in a fraction of a second. Its progress bar is
// shown and its panel disabled for the run, but nothing of the window is
// drawn until the run has lasted the quiet start: each drawing would
// compose the whole window once more. The frame that shows the result
// draws the panel enabled again.
TEST_F(SubdivisionFeatureTest, AShortPreviewDrawsNothingOfTheWindowDuringItsQuietStart)
{
    LcDropPanel* panel = nullptr;
    for (LcDropPanel* p : qAsConst(cage->dropPanels))
        if (p && p->getPanelName() == "subdivision")
            panel = p;
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    QProgressBar* bar = window->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // A widget changed just before the click (the spin box here) asks for a
    // repaint, as every line the run logs does of the log view: drawn during
    // the run, any of them puts the whole window on screen again.
    auto* levels = qobject_cast<QSpinBox*>(cage->findWidget("subdivision_levels"));
    ASSERT_NE(levels, nullptr);
    RunPaints paints;
    paints.feature = subdivision;
    for (QWidget* w : {static_cast<QWidget*>(panel), static_cast<QWidget*>(window->statusBar()),
                       static_cast<QWidget*>(bar), static_cast<QWidget*>(window),
                       static_cast<QWidget*>(levels)})
        w->installEventFilter(&paints);
    // What the run looks like from its progress values.
    bool barShown = false, panelDisabled = false;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (value > 0 && value < 100 && LcFeatureRun::isRunning(subdivision))
        {
            barShown = barShown || bar->isVisible();
            panelDisabled = panelDisabled || !panel->isEnabled();
        }
    });
    const int quietStart = LcFeatureRun::panelFirstDrawMs;
    for (const int startMs : {3600 * 1000, 0})
    {
        LcFeatureRun::panelFirstDrawMs = startMs;
        hubInterface->progressBarFirstDrawMs = startMs;
        QTest::qWait(20);
        paints.duringRun = paints.after = 0;
        barShown = panelDisabled = false;
        levels->setValue(levels->value() + 1);
        levels->setValue(levels->value() - 1);
        click(cage, "subdivision_generate");
        ASSERT_TRUE(subdivision->previewMesh->visible);
        EXPECT_TRUE(barShown && panelDisabled) << startMs;
        EXPECT_TRUE(bar->isHidden());
        EXPECT_TRUE(panel->isEnabled());
        EXPECT_TRUE(panel->updatesEnabled());
        QTest::qWait(20);
        if (startMs > 0)
            EXPECT_EQ(paints.duringRun, 0);
        else
            EXPECT_GT(paints.duringRun, 0);
        EXPECT_GT(paints.after, 0) << startMs;
    }
    LcFeatureRun::panelFirstDrawMs = quietStart;
}
