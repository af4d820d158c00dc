// The scene-object base: defaults, panels, forwarding to features, naming,
// visibility, commands from menus and shortcuts, deletion and the box outline.
#include "SceneObjectFixture.h"

#include "common/LcUtils.h"

#include "framework/LcPreferences.h"
#include "ui/widgets/LcDropPanel.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using ObjectBaseTest = SceneObjectFixture;

// The form shared by the tests below, which look up its widgets by the names "showNormals",
// "resetView" and "name".
QString objectForm()
{
    return testDataPath("forms/object.ui");
}

}  // namespace

TEST_F(ObjectBaseTest, NewObjectStartsOutsideTheSceneWithNeutralState)
{
    // Built directly and not added to the scene, so the id stays 0. The scene is nevertheless its
    // QObject parent, reached through the connection.
    LcObject object("Plain", connection);
    EXPECT_EQ(object.objectId, 0u);
    EXPECT_FALSE(object.selected);
    EXPECT_TRUE(object.visible);
    EXPECT_FALSE(object.central);
    EXPECT_FALSE(object.busy);
    EXPECT_EQ(object.lastToolId, "NONE");
    EXPECT_TRUE(object.features.isEmpty());
    EXPECT_TRUE(object.actions.isEmpty());
    // The base class makes no row for the scene tree, so there is none to return afterwards
    // either.
    EXPECT_EQ(object.createTreeItem(), nullptr);
    EXPECT_EQ(object.getTreeItem(), nullptr);
    EXPECT_EQ(object.className, "LcObject");
    EXPECT_EQ(object.friendlyName, "Object");
    EXPECT_EQ(object.commandTarget, "all");
    EXPECT_EQ(object.elementTag, "object");
    EXPECT_EQ(object.listTag, "objects");
    EXPECT_FALSE(object.savedInScene);
    // Without a reference-mesh box the view-unit scale is neutral.
    EXPECT_FLOAT_EQ(object.unitScale, 1.0f);
    EXPECT_TRUE(object.getBoolProperty("visible"));
    // The flags are also kept as boolean properties, not just as members.
    EXPECT_TRUE(isBoolProperty(object.properties, "selected"));
    EXPECT_FALSE(object.getBoolProperty("selected"));
    EXPECT_EQ(object.parent(), scene);
}

TEST_F(ObjectBaseTest, SelectionFlagAlwaysNotifiesAndVisibilityAlwaysSendsEventSix)
{
    TestObject* object = addObject("Body");
    QSignalSpy selectedSpy(object, &LcObject::signalObjectSelected);
    journal.clear();
    // The object is not selected to begin with, so this call changes nothing and still has to emit
    // the signal once, with the object's id.
    object->setSelected(false);
    ASSERT_EQ(selectedSpy.count(), 1);
    EXPECT_EQ(selectedSpy.at(0).at(0).value<uint32_t>(), object->objectId);
    EXPECT_EQ(journal, QStringList({"selected 0"}));

    // Event 6 travels through the hub, the main window and the scene back to
    // the object, also when the flag does not change.
    object->events.clear();
    object->eventData.clear();
    // The object is visible already, so the first call repeats the current state; both calls still
    // deliver an event, and each passes the object itself as data.
    object->setVisibleFlag(true);
    object->setVisibleFlag(false);
    EXPECT_EQ(object->events, QList<int>({6, 6}));
    EXPECT_EQ(object->eventData, QList<void*>({object, object}));
    EXPECT_FALSE(object->visible);
}

TEST_F(ObjectBaseTest, PanelChangesReachTheKindThenEachFeatureThenTheSignal)
{
    TestObject* object = addObject("Body");
    object->addPanel(objectForm(), true);
    journal.clear();
    // Attaching happens inside the call, so the order in which features are added is the order in
    // which they are later told of changes.
    object->addObjectFeature(new RecordingFeature("first", connection, object, journal));
    object->addObjectFeature(new RecordingFeature("second", connection, object, journal));
    EXPECT_EQ(journal, QStringList({"first attached", "second attached"}));
    QObject::connect(object, &LcObject::signalBoolChanged, [&](uint32_t id, const QString& n, bool value) {
        journal << QStringLiteral("signal %1 %2 %3").arg(id).arg(n).arg(value);
    });

    // The simulated clicks need a panel that is really on screen and laid out, hence the wait
    // before the widgets are used.
    object->inspectorPanel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(object->inspectorPanel));
    auto* normals = qobject_cast<QCheckBox*>(object->findWidget("showNormals"));
    auto* reset = qobject_cast<QPushButton*>(object->findWidget("resetView"));
    ASSERT_TRUE(normals && reset);

    journal.clear();
    // A check box without text reacts on its indicator only.
    QTest::mouseClick(normals, Qt::LeftButton, {}, QPoint(6, normals->height() / 2));
    QTest::mouseClick(reset, Qt::LeftButton);
    window->globalPreferences->setBool("wireframe", true);
    // The order depends on the kind of change. A boolean reaches the object first, then the
    // features, then the signal. A button reaches the features first and the object last. A global
    // preference is passed to the features, with no entry from the object.
    EXPECT_EQ(journal, QStringList({"object bool showNormals 1", "first bool showNormals 1",
                                    "second bool showNormals 1", "signal 1 showNormals 1",
                                    "first button resetView", "second button resetView",
                                    "object button resetView", "first preference wireframe",
                                    "second preference wireframe"}));
    EXPECT_TRUE(object->getBoolProperty("showNormals"));
}

TEST_F(ObjectBaseTest, DropPanelsForwardTheirStateAndMissingFormsGivePlaceholders)
{
    TestObject* object = addObject("Body");
    object->addObjectFeature(new RecordingFeature("feature", connection, object, journal));
    LcDropPanel* panel = object->addDropPanel("featurePanel", "Feature", "Runs the feature",
                                              testDataPath("forms/feature.ui"), true);
    ASSERT_EQ(object->dropPanels, QList<LcDropPanel*>({panel}));
    EXPECT_NE(object->findWidget("feature_enabled"), nullptr);
    journal.clear();
    // Opening or closing the panel is reported to the features under the panel's name, not under
    // its title.
    QTest::mouseClick(panel->getDropButton(), Qt::LeftButton);
    EXPECT_EQ(journal, QStringList({"feature drop featurePanel 1"}));

    clearLog();
    const QString missing = testDataPath("forms/missing.ui");
    // A form that cannot be loaded still yields a widget, so callers need no null check. It is
    // added to the panel list like a real one, and the false places it in bakePanel.
    QWidget* placeholder = object->addPanel(missing, false);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(object->panels.last(), placeholder);
    EXPECT_EQ(placeholder->parentWidget(), object->bakePanel);
    // The warning has to contain the path, so that the missing form can be identified from the
    // log.
    EXPECT_FALSE(logLines().filter("Warning:").filter(missing).isEmpty());
}

TEST_F(ObjectBaseTest, BusyFeatureMakesTheObjectBusyAtOnce)
{
    TestObject* object = addObject("Body");
    EXPECT_FALSE(object->hasBusyFeature());
    auto* idle = new RecordingFeature("idle", connection, object, journal);
    auto* worker = new RecordingFeature("worker", connection, object, journal);
    object->addObjectFeature(idle);
    object->addObjectFeature(worker);
    // Nothing is called between setting the flag and asking, so hasBusyFeature must look at the
    // features each time and not keep a stored answer. One busy feature out of two is enough.
    worker->busy = true;
    EXPECT_TRUE(object->hasBusyFeature());
    worker->busy = false;
    EXPECT_FALSE(object->hasBusyFeature());
}

TEST_F(ObjectBaseTest, MenuActionsAndShortcutsActOnThePanel)
{
    TestObject* object = addObject("Body");
    object->addPanel(objectForm(), true);
    auto* normals = qobject_cast<QCheckBox*>(object->findWidget("showNormals"));
    ASSERT_NE(normals, nullptr);
    // Brings the form's state into the properties before any command runs. A shortcut later
    // chooses between toggling and clicking by whether a boolean property of its name exists.
    object->readWidgetsIntoProperties();

    journal.clear();
    // A checkable entry checks the box of its name; a plain one clicks.
    object->runMenuAction(nullptr, "showNormals", true, true);
    EXPECT_TRUE(normals->isChecked());
    EXPECT_TRUE(object->getBoolProperty("showNormals"));
    object->runMenuAction(nullptr, "resetView", false, false);
    // There is no line for showNormals: the menu changes the box and the property without calling
    // the object's handler for booleans, which a real mouse click does reach.
    EXPECT_EQ(journal, QStringList({"object button resetView"}));

    // A shortcut inverts a boolean property, or runs the button of its name
    // (which may not exist).
    journal.clear();
    // The property was true from the menu action above, so the toggle gives false, and the check
    // box has to follow the property.
    object->activateShortcut("showNormals");
    EXPECT_FALSE(object->getBoolProperty("showNormals"));
    EXPECT_FALSE(normals->isChecked());
    object->activateShortcut("resetView");
    // The object's button handler is called with the name even though the form has no such button.
    object->activateShortcut("noSuchButton");
    EXPECT_EQ(journal, QStringList({"object button resetView", "object button noSuchButton"}));

    // Pie-menu commands take the same roads.
    EXPECT_TRUE(object->pieMenuCheckCommand("showNormals", true));
    EXPECT_TRUE(normals->isChecked());
    // The result tells the caller whether a box of that name was found.
    EXPECT_FALSE(object->pieMenuCheckCommand("noSuchBox", true));
}

TEST_F(ObjectBaseTest, RenamingRecordsOneStepUnlessToldNotTo)
{
    TestObject* object = addObject("Body");
    object->addPanel(objectForm(), true);
    auto* nameEdit = qobject_cast<QLineEdit*>(object->findWidget("name"));
    ASSERT_NE(nameEdit, nullptr);

    // True suppresses the undo step. The name and the line edit change all the same, but the stack
    // stays empty.
    object->setName("Quiet", true);
    EXPECT_EQ(object->name, "Quiet");
    EXPECT_EQ(nameEdit->text(), "Quiet");
    EXPECT_EQ(stack->count(), 0);

    object->setName("Torso", false);
    EXPECT_EQ(object->name, "Torso");
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->command(0)->text(), "Change Object Name");

    // Renaming from the scene tree takes the row's text, with a step.
    LcSceneViewTreeWidget tree;
    auto* row = new LcObjectTreeWidgetItem(&tree, object, false, false, false);
    row->setText(0, "Chest");
    // The new name is read from the text in column 0 of the row, so that text has to be set first.
    object->renameFromTreeItem(row);
    EXPECT_EQ(object->name, "Chest");
    EXPECT_EQ(stack->count(), 2);

    // The names ran Body, Quiet, Torso, Chest, and only the last two changes were recorded. Two
    // undos therefore lead to Torso and then Quiet, never back to Body.
    stack->undo();
    EXPECT_EQ(object->name, "Torso");
    stack->undo();
    EXPECT_EQ(object->name, "Quiet");
    EXPECT_EQ(nameEdit->text(), "Quiet");
    stack->redo();
    EXPECT_EQ(object->name, "Torso");
    // Undo and redo apply the name without recording it again; otherwise the count would grow
    // beyond 2.
    EXPECT_EQ(stack->count(), 2);
    // The local tree destroys its rows at the end of the test, so the row is cut loose from the
    // object first.
    row->object = nullptr;
}

TEST_F(ObjectBaseTest, VisibilityCheckBoxOfTheRowIsAnUndoStep)
{
    TestObject* object = addObject("Body");
    object->addPanel(objectForm(), true);
    object->readWidgetsIntoProperties();
    // Makes sure that the box starts out checked, so that the click below is a change from true to
    // false.
    object->setButtonChecked("visible", true);

    object->slotCheckBoxVisibleClicked(false);
    EXPECT_FALSE(object->visible);
    ASSERT_EQ(stack->count(), 1);
    // The step text names the object and a readable label for the property, not the property name
    // "visible".
    EXPECT_EQ(stack->command(0)->text(), "Value Changed (Body, Visibility)");
    stack->undo();
    EXPECT_TRUE(object->visible);
    stack->redo();
    EXPECT_FALSE(object->visible);
}

TEST_F(ObjectBaseTest, DeletingLeavesOtherSelectionsAloneAndClearsItsOwn)
{
    TestObject* kept = addObject("Kept");
    TestObject* other = addObject("Other");
    // The id is saved now because the object is gone after the deletion, while its name is still
    // expected in the log.
    const uint32_t otherId = other->objectId;
    scene->selectObject(kept);

    clearLog();
    scene->deleteObject(otherId);
    EXPECT_EQ(scene->selectedObject, kept);
    EXPECT_TRUE(kept->selected);
    EXPECT_EQ(scene->objects, QList<LcObject*>({kept}));
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("Delete object \"Other\" ( \"LcTestObject\" )"));
    EXPECT_TRUE(lines.contains("Done"));

    // Makes the object central as well as selected, so that its deletion has two scene pointers to
    // clear.
    scene->setCentralObject(kept);
    scene->deleteObject(kept->objectId);
    EXPECT_EQ(scene->selectedObject, nullptr);
    EXPECT_EQ(scene->centralObject, nullptr);
    EXPECT_TRUE(scene->objects.isEmpty());

    clearLog();
    // An unknown id ends in a warning and deletes nothing.
    scene->deleteObject(99);
    EXPECT_TRUE(logLines().contains("Warning: Couldn't find object!"));

    // A caller's own block survives; asked to, the deletion leaves its blocks on.
    interface->setRepaintBlocked(true);
    // Deletion blocks repaint, view updates and event processing while it works. Afterwards it
    // lifts only the blocks it set itself, so the repaint block set above stays and the other two
    // are off.
    scene->deleteObject(addObject("A")->objectId);
    EXPECT_TRUE(interface->isRepaintBlocked());
    EXPECT_FALSE(interface->isUpdateViewsBlocked());
    EXPECT_FALSE(interface->isProcessEventsBlocked());
    interface->setRepaintBlocked(false);
    // With true as second argument, all three blocks remain on after the call, and lifting them is
    // left to the caller.
    scene->deleteObject(addObject("B")->objectId, true);
    EXPECT_TRUE(interface->isRepaintBlocked());
    EXPECT_TRUE(interface->isUpdateViewsBlocked());
    EXPECT_TRUE(interface->isProcessEventsBlocked());
}

TEST_F(ObjectBaseTest, ToolTipReachesThePanelAndTheRow)
{
    TestObject* object = addObject("Body");
    object->addPanel(objectForm(), true);
    LcSceneViewTreeWidget tree;
    auto* row = new LcObjectTreeWidgetItem(&tree, object, false, false, false);
    // The tool tip reaches the row through this pointer, so the link has to exist before
    // setToolTip is called.
    object->treeItem = row;
    object->setToolTip("1200 triangles");
    EXPECT_EQ(object->toolTip, "1200 triangles");
    EXPECT_EQ(object->getStringProperty("toolTip"), "1200 triangles");
    EXPECT_EQ(row->toolTip(0), "1200 triangles");
    row->object = nullptr;
    // The object outlives the local tree, so its pointer to the row is cleared too and not left
    // pointing at a destroyed item.
    object->treeItem = nullptr;
}

TEST_F(ObjectBaseTest, BoxOutlineLeavesOrdinaryBlendingForTheNextDrawing)
{
    // Objects are also built before the viewport has a context (loading a
    // scene at start-up): their OpenGL set-up then happens at the first draw.
    for (const bool builtWithContext : {true, false})
    {
        SCOPED_TRACE(builtWithContext ? "built with a context" : "built before any context");
        std::unique_ptr<TestObject> early;
        // Declared ahead of the context, this object is also destroyed after it, so its destructor
        // has to cope without a current context.
        if (!builtWithContext)
            early = std::make_unique<TestObject>("Box", connection);
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        ASSERT_TRUE(context.create());
        ASSERT_TRUE(context.makeCurrent(&surface));
        {
            // The inner block ends before doneCurrent, so the framebuffer and the late object
            // release their OpenGL resources while the context is still current.
            QOpenGLFramebufferObject target(64, 64);
            ASSERT_TRUE(target.bind());
            std::unique_ptr<TestObject> late;
            if (builtWithContext)
                late = std::make_unique<TestObject>("Box", connection);
            TestObject& object = builtWithContext ? *late : *early;
            // Lighting is switched on beforehand so that the check below proves that drawing the
            // outline turns it off.
            context.functions()->glEnable(GL_LIGHTING);
            object.boxSize[0] = 1.0f;
            object.boxSize[1] = 1.0f;
            object.drawBoxOutline();
            // The queries below go through the object's own OpenGL functions, so these must be
            // ready first.
            ASSERT_TRUE(object.prepareGL());
            GLint source = 0, destination = 0;
            object.glGetIntegerv(GL_BLEND_SRC, &source);
            object.glGetIntegerv(GL_BLEND_DST, &destination);
            EXPECT_EQ(source, GL_SRC_ALPHA);
            EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
            EXPECT_TRUE(object.glIsEnabled(GL_BLEND));
            EXPECT_FALSE(object.glIsEnabled(GL_LIGHTING));
            EXPECT_FALSE(object.glIsEnabled(GL_LINE_SMOOTH));
            EXPECT_FALSE(object.glIsEnabled(GL_POINT_SMOOTH));
            // Comes last so that it also covers errors raised by the drawing and by the queries
            // above.
            EXPECT_EQ(object.glGetError(), GLenum(GL_NO_ERROR));
            target.release();
        }
        context.doneCurrent();
    }
}

TEST_F(ObjectBaseTest, ColourButtonOfTheRowPicksFromItsOwnColour)
{
    TestObject* object = addObject("Body");
    QPushButton button;
    setColorButtonStyle(&button, QColor(10, 20, 30));
    QObject::connect(&button, &QPushButton::clicked, object, &LcObject::slotButtonColorClicked);

    // The answer has to be in place before the click, because click() runs the slot, and the
    // colour choice with it, before it returns.
    hub.dialogs.answerColor(QColor(200, 0, 0));
    button.click();
    EXPECT_EQ(object->getColorProperty("color"), QColor(200, 0, 0));
    EXPECT_EQ(getButtonColor(&button), QColor(200, 0, 0));

    // Cancelled: the colour the button had stays.
    hub.dialogs.answerColor(QColor());
    button.click();
    EXPECT_EQ(object->getColorProperty("color"), QColor(200, 0, 0));
    EXPECT_EQ(getButtonColor(&button), QColor(200, 0, 0));
}

TEST_F(ObjectBaseTest, ObjectsStartWithTheShippedBlankIcon)
{
    // The data folder as shipped is the current folder of a real run.
    ASSERT_TRUE(QDir().mkpath("icons"));
    // The copy has to precede the construction, because the object loads its icon from the current
    // folder when it is built. QFile::copy does not overwrite, so an icon already lying there
    // would fail the test here.
    ASSERT_TRUE(QFile::copy(QString(ZV_DATA_DIR) + "/icons/blank.png", "icons/blank.png"));
    TestObject object("Plain", connection);
    EXPECT_FALSE(object.icon.isNull());
    // A QIcon made from a file name is not null even when the file cannot be read. Only a pixmap
    // drawn from it proves that the image was loaded.
    EXPECT_FALSE(object.icon.pixmap(16, 16).isNull());
}
