#pragma once

#include "ui/LcDockView.h"

#include <QColor>
#include <QString>

#include <vector>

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
    // One entry of what a refresh shows: an object's or a group's row and
    // the values the row is built from.
    struct ShownRow
    {
        const void* owner = nullptr;
        const QTreeWidgetItem* row = nullptr;
        const void* parent = nullptr;
        QString name;
        QString toolTip;
        qint64 icon = 0;
        QColor color;
        int index = 0;
        bool selected = false;
        bool visible = false;
        bool central = false;
        bool operator==(const ShownRow& o) const
        {
            return owner == o.owner && row == o.row && parent == o.parent && name == o.name &&
                   toolTip == o.toolTip && icon == o.icon && color == o.color && index == o.index && selected == o.selected &&
                   visible == o.visible && central == o.central;
        }
    };
    struct Shown
    {
        std::vector<ShownRow> rows;
        const QTreeWidgetItem* current = nullptr;
        bool selectedChainExpanded = false;
        bool operator==(const Shown& o) const
        {
            return rows == o.rows && current == o.current &&
                   selectedChainExpanded == o.selectedChainExpanded;
        }
    };
    // What a rebuild would show now: the scene's objects in order with
    // their rows, names, flags and groups, and the tree's current row and
    // the expansion a rebuild gives the selected row.
    Shown currentlyShown() const;

    void connectTree(bool on);
    // As of the last rebuild.
    Shown shown;
};
