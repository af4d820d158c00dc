#pragma once

#include "ui/LcDockView.h"

class LcConnection;
class LcInterface;
class LcInterfaceServices;
class LcSceneViewTreeWidget;
class LcScene;
class QTreeWidgetItem;

// The dock "Scene": a tree with a row per reference mesh, per further group
// of it and per mesh, in the columns "Name", "Center", "Visible" and
// "Color". The objects build and refresh their own rows; the view turns
// clicks, renames, drops and context-menu choices into the objects' calls.
// (The scene's viewport services are a different class, LcSceneView.)
class LcSceneTreeView : public LcDockView
{
    Q_OBJECT
public:
    LcSceneTreeView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area);

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcSceneViewTreeWidget* tree = nullptr;
    // The selected object's row found by the last refresh, or null.
    QTreeWidgetItem* selectedRow = nullptr;

    // Builds missing rows and refreshes the others, in the scene's order.
    void rebuildTree();
    void updateView() override;
    void lockTree(bool locked);
    void initTreeHeader();
    // Expands the row and every row above it.
    void expandToItem(QTreeWidgetItem* row);

public Q_SLOTS:
    void slotItemClicked(QTreeWidgetItem* row, int column);
    void slotItemDoubleClicked(QTreeWidgetItem* row, int column);
    void slotItemChanged(QTreeWidgetItem* row, int column);
    void slotDragDrop(QTreeWidgetItem* source, QTreeWidgetItem* destination);
    void slotShowContextMenu(const QPoint& position);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void connectTree(bool on);
};
