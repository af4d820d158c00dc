// The symmetry options dock in the main window: read-only built-in planes,
// duplicates, the undo step of every action and refused normals.
#include "app/LcInterface.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "scene/LcSymmetryPlane.h"
#include "support/HubFixture.h"
#include "support/TestText.h"
#include "ui/LcCamera.h"
#include "ui/LcSymmetryOptionsView.h"
#include "ui/Zovidiz.h"
#include "ui/widgets/LcDoubleSpinBox.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUndoStack>

#include <memory>

// Drives the symmetry panel through its own widgets inside a complete main window and checks what
// reaches the scene, the list rows, the alerts and the undo stack. An edit goes from a button, row
// or spin box through the view into the active plane and leaves a step on the window's undo stack;
// undo and redo then have to show in the rows again. SetUp builds the window and takes view and
// scene from it, so both pointers are meant for use only until TearDown resets the window.
class SymmetryView : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        // The relative folders lie under the working directory and are filled before the window is
        // built, so the form and the lock icon are in place when it is constructed.
        QDir().mkpath("ui");
        QDir().mkpath("icons");
        QFile::copy(ZV_DATA_DIR "/ui/symmetry.ui", "ui/symmetry.ui");
        QFile::copy(ZV_DATA_DIR "/icons/locked.png", "icons/locked.png");
        window = std::make_unique<Zovidiz>(hub->path(), hub->path(), false);
        view = window->symmetryOptionsView;
        scene = window->scene;
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // these pointers unchecked.
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->planeList, nullptr);
        ASSERT_NE(view->normalControl, nullptr);
    }
    void TearDown() override
    {
        // The window goes first, so its destructor runs before the base fixture is torn down.
        window.reset();
        HubFixture::TearDown();
    }

    // Gives the internal names in scene order, not the texts shown in the rows: a plane renamed to
    // "Mirror" is still "x_1" here.
    QStringList names() const
    {
        QStringList list;
        for (const LcSymmetryPlane* plane : scene->symmetryPlanes)
            list << plane->name;
        return list;
    }
    // Messages add up over a test, so callers compare the whole list, its last entry or its
    // growth.
    QStringList alerts() const
    {
        QStringList texts;
        for (const auto& call : hub->dialogs.callsOf("message"))
            texts << call.text;
        return texts;
    }
    // QPushButton::click() also works on a hidden button, so a refusal can be tested where the
    // button is not shown. The name has to exist in the form, as the found pointer is used at
    // once.
    void click(const QString& name) { view->form->findChild<QPushButton*>(name)->click(); }
    // The view can react between the boxes: going from (1, 0, 0) to (0, 1, 0), the x box alone
    // first gives (0, 0, 0).
    void typeNormal(float x, float y, float z)
    {
        // One spin box after the other, as the user types them.
        view->normalControl->getSpinBox(0)->setValue(x);
        view->normalControl->getSpinBox(1)->setValue(y);
        view->normalControl->getSpinBox(2)->setValue(z);
    }
    // QUndoStack::count() includes undone commands until a new push drops them, so undoing does
    // not lower this number.
    int steps() const { return window->undoStack->count(); }

    std::unique_ptr<Zovidiz> window;
    LcSymmetryOptionsView* view = nullptr;
    LcScene* scene = nullptr;
};

TEST_F(SymmetryView, BuiltInPlanesAreLocked)
{
    ASSERT_EQ(names(), QStringList({"x", "y", "z"}));
    ASSERT_EQ(view->planeList->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        QTreeWidgetItem* row = view->planeList->topLevelItem(i);
        EXPECT_FALSE(row->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(row->toolTip(0), "Read-only");
        EXPECT_FALSE(row->icon(0).isNull());
    }
    EXPECT_TRUE(view->form->findChild<QWidget*>("symmetry_delete")->isHidden());

    // With an active reference mesh, the "Load a reference mesh first!" alert cannot take the
    // place of the read-only one.
    auto* reference = new LcReferenceMesh("ref", window->connection);
    scene->addObject(reference, 5);
    scene->activeReferenceMesh = reference;
    click("symmetry_delete");
    click("symmetry_centerToReference");
    click("symmetry_moveTo");
    click("symmetry_lookAt");
    typeNormal(0, 1, 0);
    // Four alerts answer five actions, so at least one action ends without an alert; the checks
    // below show that it changed nothing either.
    EXPECT_EQ(alerts(), QStringList({"Can't delete a read-only symmetry plane!",
                                     "Can't edit a read-only symmetry plane!",
                                     "Can't edit a read-only symmetry plane!",
                                     "Can't edit a read-only symmetry plane!"}));
    EXPECT_EQ(names(), QStringList({"x", "y", "z"}));
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(1, 0, 0));
    // The typed normal must not stay in the boxes: the control shows the stored one again.
    EXPECT_EQ(view->normalControl->getValue(), QVector3D(1, 0, 0));
    EXPECT_EQ(steps(), 0);
}

TEST_F(SymmetryView, DuplicatesTakeTheFirstFreeNumberAndEveryActionUndoes)
{
    click("symmetry_duplicate");
    EXPECT_EQ(names(), QStringList({"x", "y", "z", "x_0"}));
    EXPECT_EQ(scene->activeSymmetryPlane->name, "x_0");
    EXPECT_EQ(scene->activeSymmetryPlane->text, "X_0");
    EXPECT_FALSE(view->form->findChild<QWidget*>("symmetry_delete")->isHidden());
    QTreeWidgetItem* row = view->planeList->topLevelItem(3);
    EXPECT_TRUE(row->flags() & Qt::ItemIsEditable);

    // Selecting a row is a step too; the next duplicate of "x" is "x_1".
    view->planeList->setCurrentItem(view->planeList->topLevelItem(0));
    EXPECT_EQ(scene->activeSymmetryPlane->name, "x");
    click("symmetry_duplicate");
    EXPECT_EQ(names(), QStringList({"x", "y", "z", "x_0", "x_1"}));

    // Rename, position, normal and delete of the new plane.
    row = view->planeList->topLevelItem(4);
    // Editing the row changes only the shown text; the name "x_1" stays the key for lookups.
    row->setText(0, "Mirror");
    EXPECT_EQ(scene->findSymmetryPlane("x_1")->text, "Mirror");
    view->positionControl->getSpinBox(1)->setValue(0.5);
    EXPECT_EQ(scene->activeSymmetryPlane->position, Point3(0, 0.5f, 0));
    typeNormal(-1, 0, 0);  // a negative normal is kept and shown as it is
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(-1, 0, 0));
    EXPECT_EQ(view->normalControl->getValue(), QVector3D(-1, 0, 0));
    click("symmetry_delete");
    EXPECT_EQ(names(), QStringList({"x", "y", "z", "x_0"}));

    // One "Select" entry stands for the one row chosen by hand: a duplicate becomes active without
    // a select step of its own.
    const QStringList texts = {"Duplicate Symmetry Plane", "Select Symmetry Plane",
                               "Duplicate Symmetry Plane", "Rename Symmetry Plane",
                               "Modify Symmetry Plane",   "Modify Symmetry Plane",
                               "Delete Symmetry Plane"};
    // Typing the normal changes one component: the x box alone makes a step.
    ASSERT_EQ(steps(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(window->undoStack->text(i), texts[i]);

    window->interface->undo();  // delete
    EXPECT_EQ(names(), QStringList({"x", "y", "z", "x_0", "x_1"}));
    EXPECT_EQ(scene->activeSymmetryPlane->name, "x_1");
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(-1, 0, 0));
    window->interface->undo();  // normal
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(1, 0, 0));
    window->interface->undo();  // position
    EXPECT_EQ(scene->activeSymmetryPlane->position, Point3(0, 0, 0));
    window->interface->undo();  // rename
    EXPECT_EQ(scene->findSymmetryPlane("x_1")->text, "X_1");
    window->interface->undo();  // second duplicate
    EXPECT_EQ(names(), QStringList({"x", "y", "z", "x_0"}));
    window->interface->undo();  // select
    EXPECT_EQ(scene->activeSymmetryPlane->name, "x_0");
    window->interface->undo();  // first duplicate
    EXPECT_EQ(names(), QStringList({"x", "y", "z"}));
    EXPECT_EQ(view->planeList->topLevelItemCount(), 3);

    for (int i = 0; i < texts.size(); ++i)
        window->interface->redo();
    // The last redone step is the delete, so "x_1" is made, changed and removed again, while "x_0"
    // keeps its own text.
    EXPECT_EQ(names(), QStringList({"x", "y", "z", "x_0"}));
    EXPECT_EQ(scene->findSymmetryPlane("x_0")->text, "X_0");
}

TEST_F(SymmetryView, TheListFollowsUndoStepsAndKeepsItsRowsThroughOthers)
{
    click("symmetry_duplicate");
    QTreeWidgetItem* row = view->planeList->topLevelItem(3);
    row->setText(0, "Mirror");
    QCoreApplication::processEvents();  // the refresh after the edit
    ASSERT_EQ(scene->findSymmetryPlane("x_0")->text, "Mirror");
    view->planeList->setCurrentItem(view->planeList->topLevelItem(1));
    ASSERT_EQ(scene->activeSymmetryPlane->name, "y");

    // A step of something else: the rows stay as they are.
    QSignalSpy reset(view->planeList->model(), &QAbstractItemModel::modelReset);
    // Clearing a QTreeWidget signals modelReset and taking rows out signals rowsRemoved, so a sum
    // of zero rules out a rebuild by either way.
    QSignalSpy removed(view->planeList->model(), &QAbstractItemModel::rowsRemoved);
    window->interface->pushUndoCommand(new LcUndoCommand("Elsewhere", window->connection));
    window->interface->undo();
    EXPECT_EQ(reset.count() + removed.count(), 0);
    // The user role holds the plane's name, which identifies the row whatever text it shows.
    EXPECT_EQ(view->planeList->currentItem()->data(0, Qt::UserRole).toString(), "y");

    // Undoing the selection and the rename shows in the rows.
    window->interface->undo();
    EXPECT_EQ(view->planeList->currentItem()->data(0, Qt::UserRole).toString(), "x_0");
    window->interface->undo();
    EXPECT_EQ(view->planeList->topLevelItem(3)->text(0), "X_0");
    window->interface->redo();
    EXPECT_EQ(view->planeList->topLevelItem(3)->text(0), "Mirror");
}

TEST_F(SymmetryView, ZeroNormalIsRefused)
{
    // A duplicate is editable, so the refusals below cannot come from the read-only check.
    click("symmetry_duplicate");
    const int before = steps();
    hub->clearLogFile();
    view->normalControl->setValue(0, 1, 0);  // shown, not yet stored
    // The signal is sent by hand with a zero vector. The control must return to the stored (1, 0,
    // 0), not to the (0, 1, 0) it was just showing.
    Q_EMIT view->normalControl->signalValueChanged(QVector3D(0, 0, 0));
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(1, 0, 0));
    EXPECT_EQ(view->normalControl->getValue(), QVector3D(1, 0, 0));
    EXPECT_EQ(steps(), before);
    EXPECT_TRUE(hub->logText().contains("Warning:"));

    // Orienting toward a point on the plane's own position.
    auto* reference = new LcReferenceMesh("ref", window->connection);
    scene->addObject(reference, 5);
    scene->activeReferenceMesh = reference;
    auto* mesh = new LcMesh("m", reference, 0, window->connection);
    scene->addObject(mesh, 6);
    // Vertex 0 stays unselected, so "first selected" means index 1, not simply the first vertex.
    mesh->vertices.resize(3);
    mesh->vertices[1].position = Point3(0.25f, 0, 0);
    mesh->vertices[1].selected = 1;
    mesh->vertices[2].position = Point3(3, 0, 0);
    mesh->vertices[2].selected = 1;
    scene->selectedObject = mesh;
    click("symmetry_moveTo");  // the first selected vertex
    EXPECT_EQ(scene->activeSymmetryPlane->position, Point3(0.25f, 0, 0));
    click("symmetry_lookAt");
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(1, 0, 0));
    // The normal alone proves little: aiming at vertex 2 would give (2.75, 0, 0), which also
    // points along x. The step count shows that only the move was recorded.
    EXPECT_EQ(steps(), before + 1);
    // Stack indexes start at zero, so index "before" is the first step pushed after the count was
    // taken.
    EXPECT_EQ(window->undoStack->text(before), "Move Symmetry Plane");

    // Nothing to aim at.
    scene->selectedObject = nullptr;
    click("symmetry_moveTo");
    EXPECT_EQ(alerts().last(), "You must have one vertex selected or a camera focus point!");
    EXPECT_EQ(steps(), before + 1);

    // A view framed on a point aims at that point; a mesh without a
    // selected vertex falls back to it too. Framing the whole object again
    // takes the point away.
    scene->createCameras();
    ASSERT_NE(scene->activeCamera, nullptr);
    scene->activeCamera->focusOn(Point3(0, 2, 0));
    // The focus point counts as a target only while this flag is false; setting it to true further
    // down brings the alert back.
    scene->centerOnCentralObject = false;
    mesh->vertices[1].selected = 0;
    mesh->vertices[2].selected = 0;
    scene->selectedObject = mesh;
    const int alertCount = alerts().size();
    click("symmetry_moveTo");
    EXPECT_EQ(scene->activeSymmetryPlane->position, Point3(0, 2, 0));
    // Set directly, without an undo step, to take the plane off the focus point. The direction is
    // then (0, 2, 0), normalized to (0, 1, 0); from the moved position it would be zero.
    scene->activeSymmetryPlane->position = Point3(0, 0, 0);
    click("symmetry_lookAt");
    EXPECT_EQ(scene->activeSymmetryPlane->normal, Point3(0, 1, 0));
    EXPECT_EQ(alerts().size(), alertCount);
    // One move and one orientation since the last count; the direct assignment adds nothing.
    EXPECT_EQ(steps(), before + 3);
    scene->centerOnCentralObject = true;
    click("symmetry_moveTo");
    EXPECT_EQ(alerts().size(), alertCount + 1);
    EXPECT_EQ(steps(), before + 3);
    scene->selectedObject = nullptr;

    scene->activeReferenceMesh = nullptr;
    click("symmetry_lookAt");
    EXPECT_EQ(alerts().last(), "You must have one vertex selected!");
    click("symmetry_centerToReference");
    EXPECT_EQ(alerts().last(), "Load a reference mesh first!");
    EXPECT_EQ(steps(), before + 3);
}
