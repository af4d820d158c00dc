/*
 * Shows the scene's objects as rows of a dock tree and passes clicks, renames, drops and context
 * menu choices on to the objects. rebuildTree() brings the rows in line with the scene and ends by
 * storing a snapshot of what is shown; updateView() compares a fresh snapshot with it and rebuilds
 * only on a difference. The tree's edit signals are disconnected during a rebuild, so row changes
 * made by code do not come back as user edits. Slots resolve a row through liveObject() before
 * they use its object.
 */
#include "ui/LcSceneTreeView.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcObject.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

namespace {

// The object of a row, when the row is an object's and the object is still
// in the scene: rows may outlive a deleted object until the next refresh.
LcObject* liveObject(LcScene* scene, QTreeWidgetItem* row)
{
    // The cast also yields null for a null row, so callers may pass the result of itemAt()
    // unchecked.
    auto* objectRow = dynamic_cast<LcObjectTreeWidgetItem*>(row);
    if (!objectRow || !objectRow->object || !scene)
        return nullptr;
    // The pointer is only compared with the scene's entries, not followed, so the test also works
    // when the object has already been deleted.
    return scene->objects.contains(objectRow->object) ? objectRow->object : nullptr;
}

}  // namespace

LcSceneTreeView::LcSceneTreeView(QMainWindow* mainWindow, LcConnection* connection,
                                 Qt::DockWidgetArea area)
    : LcDockView(tr("Scene"), QStringLiteral("sceneView"), mainWindow,
                 connection ? connection->preferences : nullptr, area),
      connection(connection)
{
    // Without a connection, scene and interface are not set here, which is why later code tests
    // both before use.
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
    }
    lcLog(interface, "Init scene view...");

    tree = new LcSceneViewTreeWidget(this);
    tree->setAlternatingRowColors(true);
    tree->setIndentation(10);
    tree->setMinimumHeight(1);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setAnimated(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, &LcSceneTreeView::slotShowContextMenu);

    setMinimumHeight(1);
    setMinimumWidth(100);
    // Needs the tree created above, and also makes the first signal connections and the first
    // snapshot.
    rebuildTree();

    setContentsMargins(2, 1, 2, 2);
    tree->setMinimumWidth(100);
    tree->setAcceptDrops(true);
    tree->setDragEnabled(true);
    tree->setDragDropMode(QAbstractItemView::InternalMove);
    setWidget(tree);
    lcLog(interface, "Done");
}

void LcSceneTreeView::connectTree(bool on)
{
    // Disconnecting signals that were not connected does nothing, so the first rebuild may come
    // through here before any connection exists.
    if (!on) {
        disconnect(tree, &QTreeWidget::itemChanged, this, &LcSceneTreeView::slotItemChanged);
        disconnect(tree, &QTreeWidget::itemClicked, this, &LcSceneTreeView::slotItemClicked);
        disconnect(tree, &QTreeWidget::itemDoubleClicked, this,
                   &LcSceneTreeView::slotItemDoubleClicked);
        disconnect(tree, &LcSceneViewTreeWidget::signalDragDrop, this,
                   &LcSceneTreeView::slotDragDrop);
        return;
    }
    // UniqueConnection keeps a repeated call from connecting a slot twice, which would run it
    // twice for one signal.
    connect(tree, &QTreeWidget::itemChanged, this, &LcSceneTreeView::slotItemChanged,
            Qt::UniqueConnection);
    connect(tree, &LcSceneViewTreeWidget::signalDragDrop, this, &LcSceneTreeView::slotDragDrop,
            Qt::UniqueConnection);
    connect(tree, &QTreeWidget::itemClicked, this, &LcSceneTreeView::slotItemClicked,
            Qt::UniqueConnection);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &LcSceneTreeView::slotItemDoubleClicked,
            Qt::UniqueConnection);
}

void LcSceneTreeView::rebuildTree()
{
    // The pointer from the previous build may refer to a row that no longer exists; it is found
    // again below.
    selectedRow = nullptr;
    // Rows being built must not reach the scene as application events, nor
    // the view's own slots as user edits.
    const bool eventsWereBlocked = interface && interface->isProcessEventsBlocked();
    // The earlier state is saved and put back at the end instead of being cleared, so a caller
    // that had already blocked events keeps them blocked.
    if (interface)
        interface->setProcessEventsBlocked(true);
    // Comes before the header and the rows are touched, because setting a row's text or other data
    // emits itemChanged, which slotItemChanged would take for a rename.
    connectTree(false);
    initTreeHeader();

    if (scene) {
        // Iterating over a copy of the list keeps the loop valid should the scene's own list
        // change while rows are created.
        const QList<LcObject*> objects = scene->objects;
        for (LcObject* object : objects) {
            object->treeWidget = tree;
            // When several objects are selected, the last one with a row wins, since the tree
            // allows a single selected row. currentlyShown() picks its selected row the same way.
            if (object->createTreeItem() && object->selected)
                selectedRow = object->getTreeItem();
        }
    }
    if (selectedRow) {
        tree->clearSelection();
        tree->setCurrentItem(selectedRow);
        selectedRow->setExpanded(true);
        // A top-level row has a null parent, for which expandToItem() does nothing.
        expandToItem(selectedRow->parent());
    }
    for (int column = 0; column < 3; ++column)
        tree->resizeColumnToContents(column);

    // Reconnected only after selection, expansion and column widths are settled.
    connectTree(true);
    if (interface)
        interface->setProcessEventsBlocked(eventsWereBlocked);
    // Taken last, so that it includes the current row and the expansion set above; an earlier
    // snapshot would differ from the next one and cause a needless rebuild.
    shown = currentlyShown();
}

// Collects what the tree depends on: one entry for each object, further entries for the groups of
// reference meshes, the current row and whether the selected branch is open. A new property shown
// in a row has to be recorded here too, or updateView() will not notice when it changes.
LcSceneTreeView::Shown LcSceneTreeView::currentlyShown() const
{
    Shown now;
    now.current = tree->currentItem();
    if (!scene)
        return now;
    const QTreeWidgetItem* selected = nullptr;
    for (LcObject* object : scene->objects) {
        ShownRow entry;
        entry.owner = object;
        entry.row = object->getTreeItem();
        entry.name = object->getName();
        entry.toolTip = object->toolTip;
        // The cache key stands in for the icon's content, so icons are compared by number and not
        // pixel by pixel.
        entry.icon = object->icon.cacheKey();
        entry.selected = object->selected;
        entry.visible = object->visible;
        entry.central = object->central;
        if (auto* mesh = qobject_cast<LcMesh*>(object)) {
            // Parent and index are recorded so that a mesh moved to another reference mesh or
            // group counts as a change even if its name stays the same.
            entry.parent = mesh->referenceMesh;
            entry.index = mesh->groupIndex;
        }
        if (object->selected && entry.row)
            selected = entry.row;
        now.rows.push_back(entry);
        if (auto* reference = qobject_cast<LcReferenceMesh*>(object)) {
            // Starts at 1, so group 0 gets no entry of its own.
            for (size_t i = 1; i < reference->groups.size(); ++i) {
                const LcReferenceMeshGroup& group = *reference->groups[i];
                ShownRow row;
                // The group's address serves as its identity, as the object's address does for
                // object entries.
                row.owner = &group;
                row.row = group.treeItem;
                row.parent = object;
                row.name = group.name;
                row.color = group.color;
                row.index = int(i);
                row.visible = group.visible;
                now.rows.push_back(row);
            }
        }
    }
    // Stays true when nothing is selected. Otherwise one folded row anywhere from the selected row
    // up to the top makes it false, which differs from the stored snapshot and leads to a rebuild
    // that unfolds the branch.
    now.selectedChainExpanded = true;
    for (const QTreeWidgetItem* row = selected; row; row = row->parent())
        now.selectedChainExpanded = now.selectedChainExpanded && row->isExpanded();
    return now;
}

void LcSceneTreeView::updateView()
{
    // Most refreshes follow undo steps that change no object (a mesh edit,
    // a tool's step): a rebuild then would set every row to what it shows
    // already and lay the tree out again. It runs only when something it
    // shows changed, or the user moved the current row or folded the
    // selected row's branch, which a rebuild puts back.
    if (currentlyShown() == shown)
        return;
    // rebuildTree() renews the stored snapshot itself, so nothing is left to update here.
    rebuildTree();
}

void LcSceneTreeView::lockTree(bool locked)
{
    tree->setEnabled(!locked);
}

void LcSceneTreeView::initTreeHeader()
{
    // Runs on every refresh: only what differs is set, since a header style
    // sheet set again re-polishes the header.
    const QStringList labels = {tr("Name"), tr("Center"), tr("Visible"), tr("Color")};
    QTreeWidgetItem* headerItem = tree->headerItem();
    // The column count is checked first; the loop then stops at the first label that differs.
    bool same = tree->columnCount() == labels.size();
    for (int column = 0; same && column < labels.size(); ++column)
        same = headerItem->text(column) == labels.at(column);
    if (!same)
        tree->setHeaderLabels(labels);
    QHeaderView* header = tree->header();
    // The name column takes the spare width and the other three fit their contents. Stretching of
    // the last section is switched off below, so that the colour column does not claim that width
    // as well.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    const QString style = QStringLiteral("background-color: #29292b");
    if (header->styleSheet() != style)
        header->setStyleSheet(style);
    header->setStretchLastSection(false);
}

void LcSceneTreeView::expandToItem(QTreeWidgetItem* row)
{
    for (; row; row = row->parent())
        row->setExpanded(true);
}

void LcSceneTreeView::slotItemClicked(QTreeWidgetItem* row, int column)
{
    if (!row || column < 0)
        return;
    LcObject* object = liveObject(scene, row);
    if (!object)
        return;
    // View updates are held back while the selection changes, and a single repaint follows.
    // Restoring the saved state keeps a block set by an outer caller in force.
    const bool viewsWereBlocked = interface && interface->isUpdateViewsBlocked();
    if (interface)
        interface->setUpdateViewsBlocked(true);
    // A click in another column leaves the selection alone but still repaints.
    if (column == 0)
        object->selectWithUndo(static_cast<LcObjectTreeWidgetItem*>(row));
    if (interface) {
        interface->setUpdateViewsBlocked(viewsWereBlocked);
        interface->repaint();
    }
}

void LcSceneTreeView::slotItemDoubleClicked(QTreeWidgetItem* row, int column)
{
    if (!row || column != 0)
        return;
    LcObject* object = liveObject(scene, row);
    if (!object)
        return;
    object->renameFromTreeItem(static_cast<LcObjectTreeWidgetItem*>(row));
    lcLog(interface, "Double click on text", object->getName(), column);
}

void LcSceneTreeView::slotItemChanged(QTreeWidgetItem* row, int column)
{
    if (!row || column != 0)
        return;
    // By now the row already holds the edited text, and the object gets the row to work from.
    LcObject* object = liveObject(scene, row);
    if (!object)
        return;
    object->renameFromTreeItem(static_cast<LcObjectTreeWidgetItem*>(row));
    lcLog(interface, "Item changed", object->getName(), column);
}

void LcSceneTreeView::slotDragDrop(QTreeWidgetItem* source, QTreeWidgetItem* destination)
{
    LcObject* object = liveObject(scene, source);
    auto* target = dynamic_cast<LcObjectTreeWidgetItem*>(destination);
    if (!object || !target || !liveObject(scene, destination)) {
        // A drop that cannot be carried out still rebuilds, so the tree goes back to showing the
        // scene's own structure.
        rebuildTree();
        return;
    }
    // Read before the drop, so that selecting again afterwards goes by id and does not rely on the
    // object pointer.
    const uint32_t id = object->objectId;
    const bool repaintWasBlocked = interface && interface->isRepaintBlocked();
    if (interface)
        interface->setRepaintBlocked(true);
    object->dropOnTreeItem(target);
    scene->selectObjectById(id);
    if (interface)
        interface->setRepaintBlocked(repaintWasBlocked);
    // Called directly and not through updateView(), so the rows are brought in line whether or not
    // the snapshot differs.
    rebuildTree();
}

void LcSceneTreeView::slotShowContextMenu(const QPoint& position)
{
    QTreeWidgetItem* row = tree->itemAt(position);
    LcObject* object = liveObject(scene, row);
    if (!object)
        return;
    auto* objectRow = static_cast<LcObjectTreeWidgetItem*>(row);

    const bool viewsWereBlocked = interface && interface->isUpdateViewsBlocked();
    if (interface)
        interface->setUpdateViewsBlocked(true);
    // The row is selected before the menu opens; the delete branch below relies on this, as it
    // works on the tree's selection.
    object->selectWithUndo(objectRow);
    // Restored before the menu is shown, so updates are not held back for as long as it stays
    // open.
    if (interface)
        interface->setUpdateViewsBlocked(viewsWereBlocked);

    // Has to run before the loop below reads the object's actions.
    object->initActions();
    QMenu menu(this);
    for (const LcObjectAction& record : qAsConst(object->actions)) {
        QAction* action = menu.addAction(record.label);
        action->setToolTip(record.toolTip);
        action->setStatusTip(record.toolTip);
        // The record's id travels as the object name; the chosen action is recognised by it
        // further down, independent of the translated label.
        action->setObjectName(record.id);
        if (record.checkable) {
            action->setCheckable(true);
            action->setChecked(record.checked);
        }
    }
    // The position is relative to the viewport, as itemAt() above also expects, so it is the
    // viewport that maps it to the screen.
    QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(position));
    // Null means the menu was dismissed; the selection made above remains.
    if (!chosen)
        return;

    if (chosen->objectName() == QLatin1String("deleteObject")) {
        const QList<QTreeWidgetItem*> rows = tree->selectedItems();
        // The object is looked up again after the menu closes. With no selected row, or one whose
        // object has left the scene, nothing is deleted.
        LcObject* selected = rows.size() == 1 ? liveObject(scene, rows.first()) : nullptr;
        if (selected && LcFeatureRun::anyRunning()) {
            // A running feature reads the objects of the scene until it returns.
            if (interface)
                interface->alert("Can't delete an object while a feature is running!");
        } else if (selected) {
            lcLog(interface, "\nDelete object", selected->getName());
            // A null command means there is nothing to push, and the object stays. Otherwise the
            // deletion goes through the undo stack.
            if (LcUndoCommand* command = selected->createDeleteUndoCommand())
                interface->pushUndoCommand(command);
        }
        if (interface) {
            interface->processEvent(7, nullptr);
            interface->repaint();
        }
        return;
    }
    // The menu ran an event loop: the object may be gone since.
    if (LcObject* still = liveObject(scene, row))
        still->runMenuAction(objectRow, chosen->objectName(), chosen->isCheckable(),
                             chosen->isChecked());
}

void LcSceneTreeView::keyReleaseEvent(QKeyEvent* event)
{
    // Accepting the event stops Qt from passing key releases on to the parent widget.
    event->accept();
}
