/*
 * Shows the scene's symmetry planes in a dock panel and turns list, button and number edits into
 * undoable changes of the active plane. An edit backs up the planes in the scene, changes them and
 * then pushes an undo command, in that order. Because undo steps refresh the views, a push can
 * lead back into refreshPlaneList() while an edit is still running. The changing flag postpones
 * such a refresh, and the refreshing flag makes the list slots ignore signals caused by rebuilding
 * the rows. The scene holds the real state; rows only carry a plane's text and its name as the
 * lookup key.
 */
#include "ui/LcSymmetryOptionsView.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "ui/LcCamera.h"
#include "scene/LcSymmetryPlane.h"
#include "scene/LcSymmetryPlanesUndoCommand.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QDebug>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>

LcSymmetryOptionsView::LcSymmetryOptionsView(QMainWindow* mainWindow, LcConnection* connection,
                                             Qt::DockWidgetArea area)
    : LcDockView(QStringLiteral("Symmetry Options"), QStringLiteral("symmetryOptionsView"), mainWindow,
                 connection ? connection->preferences : nullptr, area),
      connection(connection)
{
    if (connection)
    {
        scene = connection->scene;
        interface = connection->interface;
    }
    setMinimumHeight(1);
    // The scroll area and the tiny minimum heights let the dock shrink below the form's size,
    // while the resizable setting lets the form grow with the dock.
    auto* scroll = new QScrollArea(this);
    scroll->setMinimumHeight(1);
    scroll->setWidgetResizable(true);
    scroll->setContentsMargins(0, 0, 0, 0);
    form = loadUiForm("ui/symmetry.ui", scroll);
    if (form)
        scroll->setWidget(form);
    setWidget(scroll);
    // Without a form the dock keeps its empty scroll area and nothing is connected.
    if (!form)
        return;
    // The form's push buttons reach onButton through the binding.
    addFormWidget(form);

    // The casts give null when a widget is missing or of another class, so each one is tested
    // before it is set up.
    planeList = qobject_cast<QTreeWidget*>(findWidget("symmetry_planesTreeWidget"));
    positionControl = qobject_cast<LcVector3DControl*>(findWidget("symmetry_pos"));
    normalControl = qobject_cast<LcVector3DControl*>(findWidget("symmetry_normal"));
    // A plane may face any way: the normal's components run from -1 to 1.
    if (normalControl)
    {
        normalControl->setRange(-1.0f, 1.0f);
        normalControl->setSingleStep(0.001f);
        normalControl->setDecimals(3);
        connect(normalControl, &LcVector3DControl::signalValueChanged, this,
                &LcSymmetryOptionsView::slotNormalChanged);
    }
    if (positionControl)
    {
        positionControl->setRange(-10.0f, 10.0f);
        positionControl->setSingleStep(0.001f);
        positionControl->setDecimals(3);
        connect(positionControl, &LcVector3DControl::signalValueChanged, this,
                &LcSymmetryOptionsView::slotPosChanged);
    }
    if (planeList)
    {
        // Loaded before the first refresh, which puts it on the rows of read-only planes. The path
        // is relative to the working directory.
        lockIcon = QIcon(QPixmap("icons/locked.png"));
        planeList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        connect(planeList, &QTreeWidget::itemChanged, this, &LcSymmetryOptionsView::slotItemChanged);
        connect(planeList, &QTreeWidget::itemSelectionChanged, this,
                &LcSymmetryOptionsView::slotItemSelectionChanged);
        refreshPlaneList();
    }
}

// Tells whether the rows match the planes one by one, in order, in text, name and editability, and
// hands back the active plane's row. Positions and normals are not compared, since the rows don't
// show them. The caller has to make sure that list and scene exist.
bool LcSymmetryOptionsView::rowsShowPlanes(QTreeWidgetItem*& activeRow) const
{
    activeRow = nullptr;
    if (planeList->topLevelItemCount() != scene->symmetryPlanes.size())
        return false;
    for (int i = 0; i < scene->symmetryPlanes.size(); ++i)
    {
        const LcSymmetryPlane* plane = scene->symmetryPlanes.at(i);
        QTreeWidgetItem* row = planeList->topLevelItem(i);
        // A row must be editable exactly when its plane is not read-only, so equal values of the
        // two mean a mismatch.
        if (row->text(0) != plane->text || row->data(0, Qt::UserRole).toString() != plane->name ||
            bool(row->flags() & Qt::ItemIsEditable) == plane->readOnly)
            return false;
        if (plane == scene->activeSymmetryPlane)
            activeRow = row;
    }
    // The current row must be the active plane's as well. Without an active plane both sides have
    // to be null.
    return planeList->currentItem() == activeRow;
}

// Brings list and controls in line with the scene. With keepRows, matching rows are left in place
// and only the active plane's values are shown again; otherwise the list is built anew.
void LcSymmetryOptionsView::refreshPlaneList(bool keepRows)
{
    if (!planeList || !scene)
        return;
    // Rebuilding now would delete rows that the running edit may still use. The request is only
    // noted, and the edit refreshes when it is done.
    if (changing)
    {
        refreshPending = true;
        return;
    }
    // Setting texts, flags and the current row makes the tree emit its change signals; while this
    // is true the list slots ignore them, so a rebuild is not taken for a rename or a selection.
    refreshing = true;
    QTreeWidgetItem* activeRow = nullptr;
    // Every undo step refreshes the views, and few change a plane: rows that
    // show the planes already are not built again.
    if (keepRows && rowsShowPlanes(activeRow))
    {
        // Still needed with unchanged rows: undoing a move, for example, alters the position but
        // nothing the rows show.
        showActivePlane(activeRow);
        refreshing = false;
        return;
    }
    planeList->clear();
    // rowsShowPlanes() may have set this to a row that clear() has just deleted.
    activeRow = nullptr;
    for (LcSymmetryPlane* plane : qAsConst(scene->symmetryPlanes))
    {
        auto* row = new QTreeWidgetItem(planeList);
        row->setText(0, plane->text);
        row->setData(0, Qt::UserRole, plane->name);
        if (plane->readOnly)
        {
            row->setIcon(0, lockIcon);
            row->setToolTip(0, "Read-only");
        }
        else
        {
            // Tree items are not editable by default, so only planes that may be renamed get the
            // editable flag; read-only rows keep the default flags.
            row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        }
        if (plane == scene->activeSymmetryPlane)
            activeRow = row;
    }
    showActivePlane(activeRow);
    refreshing = false;
}

// Called while refreshing is true, because setCurrentItem() emits a selection change. Without an
// active plane, the delete button and the number controls stay as they were.
void LcSymmetryOptionsView::showActivePlane(QTreeWidgetItem* activeRow)
{
    if (LcSymmetryPlane* active = scene->activeSymmetryPlane)
    {
        setWidgetVisible("symmetry_delete", !active->readOnly);
        if (activeRow)
        {
            planeList->setCurrentItem(activeRow);
            if (positionControl)
                positionControl->setValue(active->position.x, active->position.y, active->position.z);
            showActiveNormal();
        }
    }
}

void LcSymmetryOptionsView::showActiveNormal()
{
    if (normalControl && scene && scene->activeSymmetryPlane)
    {
        const Point3& n = scene->activeSymmetryPlane->normal;
        normalControl->setValue(n.x, n.y, n.z);
    }
}

// Finds the point for Move To and Look At: the first selected vertex in the mesh's vertex order,
// otherwise the camera's pivot. When it returns false, the point is left untouched.
bool LcSymmetryOptionsView::getTargetPoint(Point3& point) const
{
    if (!scene)
        return false;
    // The cast gives null for no selection or for an object that is not a mesh, and the search
    // goes on with the camera.
    if (auto* mesh = qobject_cast<LcMesh*>(scene->selectedObject))
    {
        for (const LcMesh::Vertex& vertex : mesh->vertices)
        {
            if (vertex.selected)
            {
                point = vertex.position;
                return true;
            }
        }
    }
    // The view was last framed on a point rather than on the whole central
    // object: that point.
    if (!scene->centerOnCentralObject && scene->activeCamera)
    {
        point = scene->activeCamera->getPivot();
        return true;
    }
    return false;
}

void LcSymmetryOptionsView::onShowView(bool shown)
{
    if (scene)
        scene->symmetryViewShown = shown;
    if (shown)
        refreshPlaneList();
}

void LcSymmetryOptionsView::updateView()
{
    refreshPlaneList(true);
}

// The caller must have called backupSymmetryPlanes() before changing anything and must have
// finished the change.
void LcSymmetryOptionsView::push(const QString& text)
{
    if (interface)
        interface->pushUndoCommand(new LcSymmetryPlanesUndoCommand(text, connection));
}

void LcSymmetryOptionsView::onButton(const QString& name)
{
    if (!scene || !interface)
        return;
    // Set before the first change, so that refreshes caused by a push wait until the branch is
    // done. The backup is taken for each button, even if the branch then pushes nothing.
    changing = true;
    scene->backupSymmetryPlanes();
    LcSymmetryPlane* active = scene->activeSymmetryPlane;
    auto log = [this]() { return QDebug(interface->logDevice); };
    if (name == "symmetry_duplicate")
    {
        log() << "Duplicate symmetry plane";
        if (active)
        {
            const QString newName = scene->makeUniqueSymmetryPlaneName(active);
            const QString newText = scene->makeUniqueSymmetryPlaneText(active);
            if (!scene->addSymmetryPlane(newName, newText, active->position, active->normal, 0))
            {
                interface->alert("Couldn't create symmetry plane!");
                log() << "Error:" << "Couldn't create symmetry plane!";
                changing = false;
                return;
            }
            // Selected before the push, so adding and selecting the copy share one undo command.
            scene->selectSymmetryPlane(newName);
            push("Duplicate Symmetry Plane");
        }
        log() << "Done";
    }
    else if (name == "symmetry_delete")
    {
        log() << "Delete symmetry plane";
        if (active && active->readOnly)
        {
            log() << "Error:" << "Can't delete a read-only symmetry plane";
            interface->alert("Can't delete a read-only symmetry plane!");
        }
        else if (active)
        {
            scene->deleteSymmetryPlane(active->name);
            push("Delete Symmetry Plane");
            interface->repaint();
        }
        log() << "Done";
    }
    else if (name == "symmetry_moveTo" || name == "symmetry_lookAt")
    {
        // Cleared first, since refreshPlaneList() would otherwise only note the request. The
        // backup taken above serves the change made in moveOrOrient().
        changing = false;
        moveOrOrient(name == "symmetry_moveTo");
        refreshPlaneList();
        return;
    }
    else if (name == "symmetry_centerToReference")
    {
        log() << "Center symmetry plane";
        LcReferenceMesh* reference = scene->activeReferenceMesh;
        if (!reference)
        {
            interface->alert("Load a reference mesh first!");
        }
        else if (active && active->readOnly)
        {
            log() << "Error:" << "Can't edit a read-only symmetry plane";
            interface->alert("Can't edit a read-only symmetry plane!");
        }
        else if (active)
        {
            active->position = Point3(reference->center[0], reference->center[1], reference->center[2]);
            push("Center Symmetry Plane");
        }
        interface->repaint();
        log() << "Done";
    }
    // The flag has to fall before the refresh, or the refresh would be postponed again. A noted
    // request is dropped because this full rebuild covers it.
    changing = false;
    refreshPending = false;
    refreshPlaneList();
}

// Moves the active plane to the target point, or turns it so that its normal points from its
// position to the target. It relies on onButton() having checked scene and interface and having
// backed up the planes.
void LcSymmetryOptionsView::moveOrOrient(bool move)
{
    auto log = [this]() { return QDebug(interface->logDevice); };
    log() << (move ? "Move symmetry plane" : "Orient symmetry plane");
    LcSymmetryPlane* active = scene->activeSymmetryPlane;
    if (!scene->activeReferenceMesh)
    {
        interface->alert("You must have one vertex selected!");
    }
    else if (active && active->readOnly)
    {
        log() << "Error:" << "Can't edit a read-only symmetry plane";
        interface->alert("Can't edit a read-only symmetry plane!");
    }
    else if (active)
    {
        Point3 target;
        if (!getTargetPoint(target))
        {
            interface->alert("You must have one vertex selected or a camera focus point!");
            return;
        }
        if (move)
        {
            active->position = target;
            push("Move Symmetry Plane");
        }
        else
        {
            // From position (1, 0, 0) to target (1, 3, 4) the direction is (0, 3, 4) with length
            // 5, so the normal becomes (0, 0.6, 0.8). Dividing by the length keeps the normal at
            // unit length; a target at the position itself has no direction and would divide by
            // zero.
            const Point3 direction = target - active->position;
            const float length = direction.length();
            if (length == 0.0f)
            {
                // A plane without a normal mirrors nothing.
                log() << "Warning:" << "The target point lies on the plane; the normal is kept";
                interface->alert("The target point lies on the plane: the plane keeps its normal.");
            }
            else
            {
                active->normal = direction / length;
                push("Orient Symmetry Plane");
            }
        }
    }
    interface->repaint();
    log() << "Done";
}

void LcSymmetryOptionsView::slotItemSelectionChanged()
{
    // The list empties as the window goes: that is no user's choice, and
    // nothing may log or push after the shutdown line.
    if (refreshing || !scene || !interface || interface->closing)
        return;
    QDebug(interface->logDevice) << "Select symmetry plane";
    changing = true;
    scene->backupSymmetryPlanes();
    const QList<QTreeWidgetItem*> rows = planeList->selectedItems();
    // An empty selection changes and pushes nothing, so the active plane stays active.
    if (!rows.isEmpty())
    {
        const QString name = rows.first()->data(0, Qt::UserRole).toString();
        if (!name.isEmpty())
        {
            scene->selectSymmetryPlane(name);
            push("Select Symmetry Plane");
            interface->repaint();
        }
    }
    changing = false;
    // Only a refresh requested during the edit is made up for here; without one the rows stay as
    // they are.
    if (refreshPending)
    {
        refreshPending = false;
        refreshPlaneList();
    }
    QDebug(interface->logDevice) << "Done";
}

void LcSymmetryOptionsView::slotItemChanged(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column)
    if (refreshing || !scene || !interface || !item)
        return;
    QDebug(interface->logDevice) << "Rename symmetry plane";
    changing = true;
    scene->backupSymmetryPlanes();
    // The name in the row's data finds the plane, as the text has already been changed by the
    // user. Only the plane's text is renamed; the name stays its key.
    const QString name = item->data(0, Qt::UserRole).toString();
    if (LcSymmetryPlane* plane = name.isEmpty() ? nullptr : scene->findSymmetryPlane(name))
    {
        plane->text = item->text(0);
        push("Rename Symmetry Plane");
    }
    changing = false;
    // The queued refresh below is a full one and replaces any request noted during the edit.
    refreshPending = false;
    // Refreshed after the edit has finished: the edited row goes away.
    QMetaObject::invokeMethod(this, [this] { refreshPlaneList(); }, Qt::QueuedConnection);
    QDebug(interface->logDevice) << "Done";
}

// Stores the entered vector at unit length and writes it back to the control, so editing one
// component also shifts the others: changing x to 0.5 on (0, 1, 0) gives length 1.118 and a normal
// of about (0.447, 0.894, 0).
void LcSymmetryOptionsView::slotNormalChanged(QVector3D value)
{
    if (!scene || !interface)
        return;
    QDebug(interface->logDevice) << "Modify symmetry plane normal";
    if (LcSymmetryPlane* active = scene->activeSymmetryPlane)
    {
        Point3 normal(value.x(), value.y(), value.z());
        const float length = normal.length();
        if (length == 0.0f)
        {
            // A plane without a normal mirrors nothing: refused, the old
            // normal stays and is shown again.
            QDebug(interface->logDevice) << "Warning:" << "A symmetry plane needs a normal; the zero normal is refused";
            showActiveNormal();
        }
        else if (active->readOnly)
        {
            QDebug(interface->logDevice) << "Error:" << "Can't edit a read-only symmetry plane";
            showActiveNormal();
        }
        else
        {
            // Backed up only once the value is accepted; a refused edit leaves the scene's backup
            // alone and pushes nothing.
            scene->backupSymmetryPlanes();
            active->normal = normal / length;
            showActiveNormal();
            push("Modify Symmetry Plane");
        }
    }
    interface->repaint();
}

void LcSymmetryOptionsView::slotPosChanged(QVector3D value)
{
    if (!scene || !interface)
        return;
    QDebug(interface->logDevice) << "Modify symmetry plane position";
    if (LcSymmetryPlane* active = scene->activeSymmetryPlane)
    {
        if (active->readOnly)
        {
            QDebug(interface->logDevice) << "Error:" << "Can't edit a read-only symmetry plane";
            // The control already shows the refused value, so the plane's own position is put
            // back.
            positionControl->setValue(active->position.x, active->position.y, active->position.z);
        }
        else
        {
            scene->backupSymmetryPlanes();
            active->position = Point3(value.x(), value.y(), value.z());
            push("Modify Symmetry Plane");
        }
    }
    interface->repaint();
    QDebug(interface->logDevice) << "Done";
}
