#pragma once

#include "common/Point3.h"

#include "ui/LcDockView.h"

#include <QIcon>
#include <QVector3D>

class LcConnection;
class LcInterface;
class LcInterfaceServices;
class LcPreferences;
class LcScene;
class LcVector3DControl;
class QTreeWidget;
class QMainWindow;
class QTreeWidgetItem;

// The "Symmetry Options" dock: lists the scene's symmetry planes and edits
// them (pick the active one, rename, position and normal, duplicate,
// delete, move or turn toward a target point, centre on the reference
// mesh). Every change is one undo step of the scene's planes; the three
// built-in planes are read-only.
class LcSymmetryOptionsView : public LcDockView
{
    Q_OBJECT
public:
    LcSymmetryOptionsView(QMainWindow* mainWindow, LcConnection* connection,
                          Qt::DockWidgetArea area = Qt::LeftDockWidgetArea);

    // Lists the scene's planes anew and shows the active one's position and
    // normal. keepRows keeps rows that already show the planes as they are
    // (text, name, lock, the active plane's row current).
    void refreshPlaneList(bool keepRows = false);
    // The selected mesh's first selected vertex, else the camera's focus
    // point; false when there is neither.
    bool getTargetPoint(Point3& point) const;

    QTreeWidget* planeList = nullptr;
    LcVector3DControl* positionControl = nullptr;
    LcVector3DControl* normalControl = nullptr;
    QWidget* form = nullptr;

    void onShowView(bool shown) override;
    void updateView() override;
    void onButton(const QString& name) override;

public Q_SLOTS:
    void slotItemSelectionChanged();
    void slotItemChanged(QTreeWidgetItem* item, int column);
    void slotPosChanged(QVector3D value);
    void slotNormalChanged(QVector3D value);

private:
    void push(const QString& text);
    void moveOrOrient(bool move);
    void showActiveNormal();
    // True when the rows show the scene's planes in order with the active
    // plane's row current; activeRow gets that row (null without one).
    bool rowsShowPlanes(QTreeWidgetItem*& activeRow) const;
    // The delete button, the active row and its position and normal.
    void showActivePlane(QTreeWidgetItem* activeRow);

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    QIcon lockIcon;
    bool refreshing = false;
    // True while a change of the view runs: a refresh asked for meanwhile
    // (the scene updates all views) waits until it is done.
    bool changing = false;
    bool refreshPending = false;
};
