// The dock views of the real main window, built on a copy of the factory
// data folder: titles, areas, the title bar's buttons and menu, the form
// binding, the scene tree, the inspector and the tool options.
#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcBakeView.h"
#include "ui/LcDockView.h"
#include "ui/LcInspectorView.h"
#include "ui/LcLogWidget.h"
#include "ui/LcSceneTreeView.h"
#include "ui/LcToolOptionsView.h"
#include "ui/Zovidiz.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(path, target);
    }
}

// Answers the next context menu that opens: picks the entry of that object
// name, or closes the menu when there is none. Records the entries seen.
// Retries until the menu is up (it opens right after this is armed).
void pickFromNextMenu(const QString& entry, QStringList* seen = nullptr, int attempts = 100)
{
    QTimer::singleShot(20, [entry, seen, attempts]() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (attempts > 1)
                pickFromNextMenu(entry, seen, attempts - 1);
            return;
        }
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (seen)
                seen->append(action->objectName());
            if (action->objectName() == entry)
                chosen = action;
        }
        if (!chosen) {
            menu->close();
            return;
        }
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

class DockViewsTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        copyTree(ZV_DATA_DIR, hub->path());
        window = std::make_unique<Zovidiz>(hub->path(), hub->path(), true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        HubFixture::TearDown();
    }
    LcDockView* dock(const QString& name) { return window->findChild<LcDockView*>(name); }
    LcReferenceMesh* addReference(const QString& name, int groups)
    {
        auto* reference = new LcReferenceMesh(name, window->connection);
        while (int(reference->groups.size()) < groups) {
            auto* group = new LcReferenceMeshGroup;
            group->name = QStringLiteral("group%1").arg(reference->groups.size());
            reference->groups.push_back(group);
        }
        window->scene->addObject(reference, 0);
        return reference;
    }

    std::unique_ptr<Zovidiz> window;
};

TEST_F(DockViewsTest, EveryDockHasItsTitleNameAndArea)
{
    struct Case
    {
        const char* name;
        const char* title;
        Qt::DockWidgetArea area;
    };
    const Case cases[] = {
        {"logView", "Log", Qt::RightDockWidgetArea},
        {"historyView", "History", Qt::RightDockWidgetArea},
        {"sceneView", "Scene", Qt::LeftDockWidgetArea},
        {"inspectorView", "Inspector", Qt::RightDockWidgetArea},
        {"toolOptionsView", "Tool Options", Qt::LeftDockWidgetArea},
        {"bakeView", "Bake Maps", Qt::RightDockWidgetArea},
    };
    for (const Case& c : cases) {
        LcDockView* view = dock(c.name);
        ASSERT_TRUE(view) << c.name;
        EXPECT_EQ(view->windowTitle(), c.title) << c.name;
        EXPECT_EQ(view->titleBar->label->text(), c.title) << c.name;
        EXPECT_EQ(window->dockWidgetArea(view), c.area) << c.name;
        EXPECT_EQ(view->area, c.area) << c.name;
        EXPECT_TRUE(view->property("isLcDockWidget").toBool()) << c.name;
        EXPECT_FALSE(view->features() & QDockWidget::DockWidgetClosable) << c.name;
        EXPECT_EQ(view->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea) << c.name;
    }
    EXPECT_TRUE(qobject_cast<LcSceneTreeView*>(dock("sceneView")));
    EXPECT_TRUE(qobject_cast<LcInspectorView*>(dock("inspectorView")));
    EXPECT_TRUE(qobject_cast<LcToolOptionsView*>(dock("toolOptionsView")));
    EXPECT_TRUE(qobject_cast<LcBakeView*>(dock("bakeView")));
    EXPECT_EQ(window->logDock->widget(), static_cast<QWidget*>(window->logWidget));

    // The title detail has a trailing blank; the reset drops the detail.
    LcDockView* log = dock("logView");
    log->setTitleDetail("x");
    EXPECT_EQ(log->titleBar->label->text(), "Log (x) ");
    log->resetTitle();
    EXPECT_EQ(log->titleBar->label->text(), "Log");
}

TEST_F(DockViewsTest, CloseButtonHidesTheDockThroughItsViewCommand)
{
    LcDockView* view = dock("sceneView");
    view->show();
    QSignalSpy clicks(view, &LcDockView::signalClickMenu);
    QTest::mouseClick(view->titleBar->closeButton, Qt::LeftButton);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].toString(), "sceneView");
    EXPECT_FALSE(clicks[0][1].toBool());
    EXPECT_FALSE(view->isVisible());
    // With the window's view menu, the dock's check item goes off too.
    for (QAction* item : window->findChildren<QAction*>("sceneView")) {
        if (item->isCheckable()) {
            EXPECT_FALSE(item->isChecked());
        }
    }
}

TEST_F(DockViewsTest, FloatingDockContractsAndExpandsToItsHeight)
{
    LcDockView* view = dock("historyView");
    view->show();
    view->setFloating(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->titleBar->contractButton->isVisible(); }));
    EXPECT_FALSE(view->titleBar->expandButton->isVisible());
    view->resize(320, 240);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->height() == 240; }));

    QTest::mouseClick(view->titleBar->contractButton, Qt::LeftButton);
    EXPECT_TRUE(view->contracted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->height() < 60; }));
    EXPECT_TRUE(view->titleBar->expandButton->isVisible());
    EXPECT_FALSE(view->titleBar->contractButton->isVisible());

    QTest::mouseClick(view->titleBar->expandButton, Qt::LeftButton);
    EXPECT_FALSE(view->contracted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->height() == 240; }));
    EXPECT_TRUE(view->titleBar->contractButton->isVisible());

    // Docking again hides both buttons.
    view->setFloating(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->titleBar->contractButton->isVisible(); }));
    EXPECT_FALSE(view->titleBar->expandButton->isVisible());
}

TEST_F(DockViewsTest, VisibleInFullscreenIsSetFromTheTitleBarMenuAndKept)
{
    LcDockView* view = dock("inspectorView");
    EXPECT_FALSE(view->property("visibleInFullscreen").toBool());
    EXPECT_TRUE(dock("toolOptionsView")->property("visibleInFullscreen").toBool());
    QStringList seen;
    pickFromNextMenu("visibleInFullscreen", &seen);
    view->titleBar->slotShowContextMenu(QPoint(5, 5));
    EXPECT_EQ(seen, QStringList{"visibleInFullscreen"});
    EXPECT_TRUE(view->property("visibleInFullscreen").toBool());

    window->toggleFullscreen();
    window->toggleFullscreen();
    EXPECT_TRUE(view->property("visibleInFullscreen").toBool());

    pickFromNextMenu("visibleInFullscreen");
    view->titleBar->slotShowContextMenu(QPoint(5, 5));
    EXPECT_FALSE(view->property("visibleInFullscreen").toBool());
}

// A dock that records its hooks.
class RecordingDock : public LcDockView
{
public:
    RecordingDock(QMainWindow* window, LcPreferences* preferences)
        : LcDockView("Rec", "recordingView", window, preferences, Qt::LeftDockWidgetArea)
    {
    }
    void onButton(const QString& n) override { calls << "button:" + n; }
    void onBoolean(const QString& n, bool v) override { calls << QString("bool:%1=%2").arg(n).arg(v); }
    void onInteger(const QString& n, int v) override { calls << QString("int:%1=%2").arg(n).arg(v); }
    void onPropertyChanged(const QString& n) override { calls << "prop:" + n; }
    void onShowView(bool v) override { calls << QString("show:%1").arg(v); }
    void onContract(bool before) override { calls << QString("contract:%1:%2").arg(before).arg(contracted); }
    void onExpand(bool before) override { calls << QString("expand:%1:%2").arg(before).arg(contracted); }
    QStringList calls;
};

TEST_F(DockViewsTest, FormBindingFollowsNamesLinksAndIgnoreMarks)
{
    RecordingDock view(window.get(), window->globalPreferences);
    ASSERT_EQ(view.loadUiForm("nowhere/missing.ui", &view), nullptr);
    EXPECT_TRUE(hub->logText().contains("Warning:")) << hub->logText().toStdString();
    EXPECT_TRUE(hub->logText().contains("nowhere/missing.ui"));

    QWidget* form = view.loadUiForm(ZV_SOURCE_DIR "/tests/ui/forms/dockbinding.ui", &view);
    ASSERT_TRUE(form);
    view.addFormWidget(form);
    // Binding twice never doubles a connection.
    view.bindWidgets();
    view.setWidget(form);
    view.show();

    auto* flag = form->findChild<QCheckBox*>("flag");
    auto* ignored = form->findChild<QCheckBox*>("ignored");
    const QList<QSpinBox*> counts = form->findChildren<QSpinBox*>("count");
    ASSERT_TRUE(flag && ignored);
    ASSERT_EQ(counts.size(), 2);

    // Ignored widgets and buttons named "preferences" are not bound.
    LcInterfaceHandler* binding = view.binding();
    EXPECT_FALSE(binding->checkBoxes.contains(ignored));
    EXPECT_FALSE(binding->boundWidgets.contains(ignored));
    EXPECT_FALSE(view.setButtonChecked("ignored", true));
    EXPECT_FALSE(ignored->isChecked());
    for (QPushButton* button : binding->pushButtons)
        EXPECT_NE(button->objectName(), "preferences");

    // A link checks the checkable widgets of the linked name silently;
    // widgets of that name of other kinds stay as they were. The property
    // hook runs before the typed hook, each once.
    view.calls.clear();
    flag->click();
    EXPECT_EQ(view.calls, QStringList({"prop:flag", "bool:flag=1"}));
    EXPECT_TRUE(form->findChild<QPushButton*>("mirror")->isChecked());
    EXPECT_TRUE(form->findChild<QCheckBox*>("mirror")->isChecked());
    EXPECT_EQ(form->findChild<QLineEdit*>("mirror")->text(), "");
    EXPECT_FALSE(view.properties->getBool("mirror"));

    // Same-name widgets stay in step without a second hook call.
    view.calls.clear();
    counts[0]->setValue(7);
    EXPECT_EQ(counts[1]->value(), 7);
    EXPECT_EQ(view.calls, QStringList({"prop:count", "int:count=7"}));

    // A plain button only runs its hook and stores nothing.
    view.calls.clear();
    QTest::mouseClick(form->findChild<QPushButton*>("run"), Qt::LeftButton);
    EXPECT_EQ(view.calls, QStringList({"button:run"}));
    EXPECT_FALSE(getPropertyNames(view.properties).contains("run"));

    // The setters reach every widget of the name and store the value; a
    // second form bound later shows the stored values at once.
    EXPECT_TRUE(view.setIntValue("count", 3));
    EXPECT_EQ(counts[0]->value(), 3);
    EXPECT_EQ(counts[1]->value(), 3);
    QWidget* second = view.loadUiForm(ZV_SOURCE_DIR "/tests/ui/forms/dockbinding.ui", &view);
    view.addFormWidget(second);
    EXPECT_EQ(second->findChild<QSpinBox*>("count")->value(), 3);
    EXPECT_TRUE(second->findChild<QCheckBox*>("flag")->isChecked());
    EXPECT_EQ(view.findWidget("flag"), flag);
    view.setWidgetVisible("run", false);
    EXPECT_TRUE(form->findChild<QPushButton*>("run")->isHidden());

    // The hub shows and hides docks by name and tells them.
    view.calls.clear();
    window->interface->setWindowVisible("recordingView", false);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.calls, QStringList({"show:0"}));
}

TEST_F(DockViewsTest, FoldHooksRunBeforeAndAfterTheAnimation)
{
    RecordingDock view(window.get(), window->globalPreferences);
    view.show();
    view.setFloating(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.titleBar->contractButton->isVisible(); }));
    QTest::mouseClick(view.titleBar->contractButton, Qt::LeftButton);
    QTest::mouseClick(view.titleBar->expandButton, Qt::LeftButton);
    // The dock's flag is set before its hooks run.
    EXPECT_EQ(view.calls, QStringList({"contract:1:1", "contract:0:1", "expand:1:0", "expand:0:0"}));
}

class SceneTreeTest : public DockViewsTest
{
protected:
    void SetUp() override
    {
        DockViewsTest::SetUp();
        a = addReference("alpha", 2);
        b = addReference("beta", 3);
        window->scene->setActiveReferenceMesh(a, true);
        mesh = window->scene->createMesh("m", a, 0, 0, -1);
        ASSERT_TRUE(mesh);
        window->interface->updateViews();
        tree = window->sceneView->tree;
        tree->expandAll();
        window->undoStack->clear();
    }
    // A point on the row's name, scrolled into view. The row's rectangle
    // spans every column, and the name column gets what the other columns
    // leave of the dock's width, which changes with the window's layout: the
    // point is the middle of the name cell as laid out now.
    QPoint nameCell(QTreeWidgetItem* row)
    {
        tree->scrollToItem(row);
        const QRect rect = tree->visualItemRect(row);
        const int nameRight = tree->header()->sectionViewportPosition(0) + tree->columnWidth(0);
        return QPoint((rect.left() + nameRight) / 2, rect.center().y());
    }
    LcReferenceMesh* a = nullptr;
    LcReferenceMesh* b = nullptr;
    LcMesh* mesh = nullptr;
    QTreeWidget* tree = nullptr;
};

TEST_F(SceneTreeTest, RowsFollowTheSceneAndAClickSelectsAsOneStep)
{
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->headerItem()->text(3), "Color");
    ASSERT_TRUE(mesh->treeItem);
    EXPECT_EQ(mesh->treeItem->parent(), a->treeItem);
    EXPECT_EQ(b->treeItem->childCount(), 2);  // the groups after the first

    window->scene->selectObject(nullptr);
    window->interface->updateViews();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      nameCell(b->treeItem));
    EXPECT_EQ(window->scene->selectedObject, b);
    EXPECT_EQ(window->undoStack->count(), 1);
    // Nothing was selected before the step: undo finds no object to go back
    // to and keeps the selection.
    window->interface->undo();
    EXPECT_EQ(window->scene->selectedObject, b);

    // A rebuild with a selected mesh shows its row as the only selected one,
    // with its parents expanded.
    window->scene->selectObject(mesh);
    window->interface->updateViews();
    EXPECT_EQ(tree->currentItem(), mesh->treeItem);
    EXPECT_TRUE(a->treeItem->isExpanded());
}

TEST_F(SceneTreeTest, DoubleClickEditsTheNameAsAnUndoStep)
{
    // The expansion is animated.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->visualItemRect(mesh->treeItem).isEmpty(); }));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, nameCell(mesh->treeItem));
    EXPECT_EQ(window->scene->selectedObject, mesh);
    EXPECT_EQ(window->undoStack->count(), 1);
    // Selecting a mesh shows the tool bar and its tool's options, which may
    // widen the dock area and move the name cell.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, nameCell(mesh->treeItem));
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = tree->viewport()->findChild<QLineEdit*>()); }));
    editor->selectAll();
    QTest::keyClicks(editor, "renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mesh->getName() == QString("renamed"); }));
    window->interface->undo();
    EXPECT_EQ(mesh->getName(), "m");
}

TEST_F(SceneTreeTest, DropOnAnotherReferenceMeshGroupMovesAndSelects)
{
    LcObjectTreeWidgetItem* groupRow = b->groups[2]->treeItem;
    ASSERT_TRUE(groupRow);
    Q_EMIT window->sceneView->tree->signalDragDrop(mesh->treeItem, groupRow);
    ASSERT_TRUE(b->childMeshes.contains(mesh));
    EXPECT_FALSE(a->childMeshes.contains(mesh));
    EXPECT_EQ(window->scene->selectedObject, mesh);
    ASSERT_TRUE(mesh->treeItem);
    EXPECT_EQ(mesh->treeItem->parent(), groupRow);
}

TEST_F(SceneTreeTest, ContextMenuDeleteIsOneStepAndUndoRestores)
{
    QStringList seen;
    pickFromNextMenu("deleteObject", &seen);
    const uint32_t id = mesh->objectId;
    window->sceneView->slotShowContextMenu(nameCell(mesh->treeItem));
    EXPECT_TRUE(seen.contains("deleteObject"));
    EXPECT_TRUE(a->childMeshes.isEmpty());
    // The selection by the menu and the deletion.
    EXPECT_EQ(window->undoStack->count(), 2);
    window->interface->undo();
    ASSERT_EQ(a->childMeshes.size(), 1);
    EXPECT_EQ(a->childMeshes[0]->objectId, id);
    EXPECT_EQ(a->childMeshes[0]->getName(), "m");

    // A menu request on empty space does nothing.
    const int steps = window->undoStack->count();
    window->sceneView->slotShowContextMenu(QPoint(5, tree->viewport()->height() - 2));
    EXPECT_EQ(window->undoStack->count(), steps);
}

TEST_F(SceneTreeTest, VisibilityCentreAndColourControls)
{
    LcObjectTreeWidgetItem* rowA = a->treeItem;
    LcObjectTreeWidgetItem* rowB = b->treeItem;
    ASSERT_TRUE(rowA->checkBoxVisible && rowA->radioButtonCenter && rowB->buttonColor);

    rowB->checkBoxVisible->click();
    EXPECT_FALSE(b->isVisible());
    rowB->checkBoxVisible->click();
    EXPECT_TRUE(b->isVisible());

    rowA->radioButtonCenter->click();
    EXPECT_EQ(window->scene->centralObject, a);
    rowB->radioButtonCenter->click();
    EXPECT_EQ(window->scene->centralObject, b);
    EXPECT_FALSE(rowA->radioButtonCenter->isChecked());

    EXPECT_EQ(rowB->buttonColor->size(), QSize(22, 22));
    hub->dialogs.answerColor(QColor(10, 200, 30));
    QTest::mouseClick(rowB->buttonColor, Qt::LeftButton);
    EXPECT_EQ(hub->dialogs.callsOf("color").size(), 1);
    EXPECT_EQ(b->getColorProperty("color"), QColor(10, 200, 30));

    // Group rows show their group's colour after every refresh.
    for (const QColor& colour : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::red)}) {
        b->groups[1]->color = colour;
        window->interface->updateViews();
        EXPECT_EQ(getButtonColor(b->groups[1]->treeItem->buttonColor), colour);
        EXPECT_TRUE(b->groups[1]->treeItem->buttonColor->styleSheet().contains(colour.name()));
    }
}

TEST_F(SceneTreeTest, StepsWithoutObjectChangesLeaveTheTreeAndObjectStepsShow)
{
    window->scene->selectObject(mesh);
    window->interface->updateViews();
    ASSERT_EQ(tree->currentItem(), mesh->treeItem);

    // A mesh edit, its undo and redo: no row, selection or current row of
    // the tree is touched.
    QSignalSpy selection(tree->selectionModel(), &QItemSelectionModel::selectionChanged);
    QSignalSpy current(tree->selectionModel(), &QItemSelectionModel::currentChanged);
    QSignalSpy data(tree->model(), &QAbstractItemModel::dataChanged);
    mesh->backupGeometry();
    mesh->pushUndoCommand("Edit");
    window->interface->undo();
    window->interface->redo();
    EXPECT_EQ(window->undoStack->count(), 1);
    EXPECT_EQ(selection.count() + current.count() + data.count(), 0);
    EXPECT_EQ(tree->currentItem(), mesh->treeItem);

    // The current row moved by the user goes back to the selected object's
    // with the next refresh, as does a folded branch of it.
    tree->setCurrentItem(b->treeItem);
    window->interface->undo();
    EXPECT_EQ(tree->currentItem(), mesh->treeItem);
    a->treeItem->setExpanded(false);
    window->interface->redo();
    EXPECT_TRUE(a->treeItem->isExpanded());

    // Steps that change what the rows show, and their undo.
    mesh->setName("renamed", false);
    EXPECT_EQ(mesh->treeItem->text(0), "renamed");
    window->interface->undo();
    EXPECT_EQ(mesh->treeItem->text(0), "m");
    b->treeItem->checkBoxVisible->click();
    ASSERT_FALSE(b->isVisible());
    window->interface->undo();
    EXPECT_TRUE(b->isVisible());
    EXPECT_TRUE(b->treeItem->checkBoxVisible->isChecked());
    window->interface->redo();
    EXPECT_FALSE(b->treeItem->checkBoxVisible->isChecked());
}

TEST_F(SceneTreeTest, RowsOfObjectsNoLongerInTheSceneAreIgnored)
{
    // A row whose object left the scene (the object keeps its row until the
    // next refresh) and a row that lost its object.
    auto* outsider = new LcObject("outsider", window->connection);
    auto* strayRow = new LcObjectTreeWidgetItem(window->sceneView->tree, outsider, false, true, true);
    auto* orphanRow = new LcObjectTreeWidgetItem(window->sceneView->tree, outsider, false, true, true);
    orphanRow->object = nullptr;
    tree->expandAll();
    for (QTreeWidgetItem* row : {static_cast<QTreeWidgetItem*>(strayRow),
                                 static_cast<QTreeWidgetItem*>(orphanRow)}) {
        window->sceneView->slotItemClicked(row, 0);
        window->sceneView->slotItemDoubleClicked(row, 0);
        row->setText(0, "edited");
        window->sceneView->slotItemChanged(row, 0);
        window->sceneView->slotDragDrop(row, a->treeItem);
        window->sceneView->slotShowContextMenu(nameCell(row));
    }
    window->sceneView->slotItemClicked(nullptr, 0);
    window->sceneView->slotItemClicked(a->treeItem, -1);
    EXPECT_EQ(window->undoStack->count(), 0);
    EXPECT_EQ(outsider->getName(), "outsider");
    // The scene's objects are the three of the test plus its camera presets.
    EXPECT_EQ(window->scene->objects.size(), 3 + window->scene->cameras.size());
    delete strayRow;
    delete orphanRow;
    delete outsider;
}

// An object with a tall panel in the inspector.
LcObject* tallObject(Zovidiz& window, const QString& name)
{
    auto* object = new LcObject(name, window.connection);
    auto* filler = new QLabel(name);
    filler->setMinimumSize(1500, 3000);
    object->inspectorPanel->layout()->addWidget(filler);
    window.scene->addObject(object, 0);
    return object;
}

TEST_F(DockViewsTest, InspectorKeepsEachObjectsScrollPosition)
{
    LcInspectorView* inspector = window->inspectorView;
    QScrollArea* area = inspector->scrollArea;
    LcObject* first = tallObject(*window, "first");
    LcObject* second = tallObject(*window, "second");

    window->scene->selectObject(first);
    EXPECT_EQ(area->widget(), first->inspectorPanel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() > 500; }));
    area->verticalScrollBar()->setValue(400);
    area->horizontalScrollBar()->setValue(30);

    window->scene->selectObject(second);
    EXPECT_EQ(area->widget(), second->inspectorPanel);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    area->verticalScrollBar()->setValue(100);

    window->scene->selectObject(first);
    EXPECT_EQ(area->verticalScrollBar()->value(), 400);
    EXPECT_EQ(area->horizontalScrollBar()->value(), 30);
    // Shown again while shown: the current position stays.
    area->verticalScrollBar()->setValue(420);
    inspector->setObject(first);
    EXPECT_EQ(area->verticalScrollBar()->value(), 420);
    EXPECT_EQ(area->widget(), first->inspectorPanel);
    window->scene->selectObject(second);
    EXPECT_EQ(area->verticalScrollBar()->value(), 100);
    window->scene->selectObject(first);
    EXPECT_EQ(area->verticalScrollBar()->value(), 420);
    window->scene->selectObject(second);

    // No object: the placeholder; the panel is hidden, not destroyed.
    QPointer<QWidget> secondPanel = second->inspectorPanel;
    window->scene->selectObject(nullptr);
    ASSERT_TRUE(secondPanel);
    EXPECT_TRUE(secondPanel->isHidden());
    EXPECT_TRUE(area->widget()->findChild<QLabel*>()->text() == "No object selected");

    // Deleting the shown object destroys its panel and shows the placeholder.
    window->scene->selectObject(second);
    window->scene->deleteObject(second->objectId);
    EXPECT_FALSE(secondPanel);
    EXPECT_EQ(area->widget(), inspector->placeholder);
    EXPECT_EQ(inspector->shownObject(), nullptr);
    inspector->clearObject();
    EXPECT_EQ(area->widget(), inspector->placeholder);

    // Clearing the whole scene with an object shown leaves the placeholder.
    window->scene->selectObject(first);
    window->scene->clearObjects();
    EXPECT_EQ(area->widget(), inspector->placeholder);
}

TEST_F(DockViewsTest, ToolOptionsTitleAndFolding)
{
    LcToolOptionsView* options = window->toolOptionsView;
    LcTool* edit = window->extensionManager->findTool("SimpleEdit");
    LcTool* create = window->extensionManager->findTool("SimpleCreate");
    ASSERT_TRUE(edit && create && edit->optionsWidget && create->optionsWidget);

    options->setTool(edit);
    EXPECT_EQ(options->titleBar->label->text(), "Tool Options (" + edit->displayName + ") ");
    EXPECT_EQ(options->widget(), edit->optionsWidget);
    options->setTool(nullptr);
    EXPECT_EQ(options->titleBar->label->text(), "Tool Options");
    EXPECT_EQ(options->widget(), options->placeholder);
    // The replaced panel still belongs to its tool.
    EXPECT_EQ(edit->optionsWidget->parent(), nullptr);

    options->show();
    options->setTool(edit);
    options->setFloating(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return options->titleBar->contractButton->isVisible(); }));
    QTest::mouseClick(options->titleBar->contractButton, Qt::LeftButton);
    EXPECT_TRUE(edit->optionsWidget->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return options->height() < 60; }));

    // Folded: a new tool changes only the title; it comes in at the expand.
    options->setTool(create);
    EXPECT_EQ(options->titleBar->label->text(), "Tool Options (" + create->displayName + ") ");
    EXPECT_EQ(options->widget(), edit->optionsWidget);
    options->setTool(nullptr);
    EXPECT_EQ(options->titleBar->label->text(), "Tool Options");
    EXPECT_EQ(options->widget(), edit->optionsWidget);
    options->setTool(create);
    QTest::mouseClick(options->titleBar->expandButton, Qt::LeftButton);
    EXPECT_EQ(options->widget(), create->optionsWidget);
    EXPECT_FALSE(create->optionsWidget->isHidden());
    const int baseHeight = create->optionsWidget->sizeHint().height();
    EXPECT_TRUE(QTest::qWaitFor([&] { return options->height() >= baseHeight; }))
        << options->height() << " < " << baseHeight;
    options->setFloating(false);
}

}  // namespace
