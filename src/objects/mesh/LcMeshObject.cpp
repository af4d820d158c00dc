// The mesh as a scene object: panels, actions, button commands, property
// reactions, scene-tree row, selection, duplication and statistics.
#include "objects/mesh/LcMesh.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcPreferences.h"
#include "framework/LcSelectionRecord.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcGeometryClipboard.h"
#include "scene/LcScene.h"
#include "scene/LcVisibilityUndoCommands.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QCheckBox>

namespace {

struct PanelForm
{
    const char* form;
    const char* title;  // null: a plain panel
    const char* toolTip;
    const char* panelName;
    bool inspector;
};

const PanelForm meshPanels[] = {
    {"ui/common.ui", nullptr, nullptr, nullptr, true},
    {"ui/mesh/stats.ui", nullptr, nullptr, nullptr, true},
    {"ui/mesh/select.ui", "Select", "Select Components", "select", true},
    {"ui/mesh/modify.ui", "Modify", "Modify Mesh", "modify", true},
    {"ui/mesh/morpher.ui", "Morpher", "Morpher", "morpher", true},
    {"ui/mesh/bake_general.ui", nullptr, nullptr, nullptr, false},
    {"ui/mesh/bake_normal.ui", "Normals", "Normal Map Settings", "bakeNormal", false},
    {"ui/mesh/bake_displacement.ui", "Displacement", "Displacement Map Settings", "bakeDisplacement", false},
    {"ui/mesh/bake_hao.ui", "Hardware Ambient Occlusion", "Hardware Ambient Occlusion Map Settings", "bakeHardwareAO", false},
    {"ui/mesh/bake_sao.ui", "Software Ambient Occlusion", "Software Ambient Occlusion Map Settings", "bakeSoftwareAO", false},
    {"ui/mesh/bake_color.ui", "Color", "Color Map Settings", "bakeColor", false},
    {"ui/mesh/bake_curvature.ui", "Curvature", "Curvature Map Settings", "bakeCurvature", false},
    {"ui/mesh/bake_transmission.ui", "Transmission", "Transmission Map Settings", "bakeTransmission", false},
    {"ui/mesh/bake_cavity.ui", "Cavity", "Cavity Map Settings", "bakeCavity", false},
};

}  // namespace

void LcMesh::buildSceneObject()
{
    for (const PanelForm& p : meshPanels) {
        if (!p.title)
            addPanel(QString::fromLatin1(p.form), p.inspector);
        else
            addDropPanel(QString::fromLatin1(p.panelName), QString::fromLatin1(p.title),
                         QString::fromLatin1(p.toolTip), QString::fromLatin1(p.form), p.inspector);
    }
    setButtonChecked(QStringLiteral("visible"), true);
    setTextValue(QStringLiteral("name"), name);
    setTextValue(QStringLiteral("friendlyClassName"), QStringLiteral("Mesh"));
    setButtonChecked(QStringLiteral("mesh_showVertexIndices"), false);
    readWidgetsIntoProperties();
    // Reactions run only for values the forms hold.
    if (properties) {
        if (hasProperty(properties, QStringLiteral("mesh_showVertexIndices")))
            showVertexIndices = properties->getBool("mesh_showVertexIndices");
        if (hasProperty(properties, QStringLiteral("mesh_showNormals")))
            showNormals = properties->getBool("mesh_showNormals");
        if (hasProperty(properties, QStringLiteral("mesh_normalsSize")) && scene)
            normalsSize = scene->viewToSceneLength(float(properties->getInt("mesh_normalsSize")), true);
    }
    initActions();
}

void LcMesh::initActions()
{
    actions.clear();
    addObjectAction(QStringLiteral("Isolate"),
                    QStringLiteral("Sets the mesh as central and hides all the other meshes"),
                    QStringLiteral("isolate"), false, false);
    addObjectAction(QStringLiteral("Export"), QStringLiteral("Export mesh"),
                    QStringLiteral("exportMesh"), false, false);
    addObjectAction(QStringLiteral("Export Back"),
                    QStringLiteral("Export mesh back to it's location, in case it was loaded or "
                                   "exported before"),
                    QStringLiteral("exportMeshBack"), false, false);
    addObjectAction(QStringLiteral("Duplicate"), QStringLiteral("Duplicate mesh"),
                    QStringLiteral("duplicateMesh"), false, false);
    addObjectAction(QStringLiteral("Reload"),
                    QStringLiteral("Reload this mesh from disk, in case it was loaded or exported "
                                   "before"),
                    QStringLiteral("mesh_reload"), false, false);
    addObjectAction(QStringLiteral("Delete"), QStringLiteral("Delete mesh"),
                    QStringLiteral("deleteObject"), false, false);
}

void LcMesh::onButtonClicked(const QString& button)
{
    auto is = [&button](const char* a, const char* b = nullptr) {
        return button == QLatin1String(a) || (b && button == QLatin1String(b));
    };
    if (is("mesh_reload")) {
        backupGeometry();
        undoRecording = false;
        if (filePath.isEmpty()) {
            if (interface)
                interface->alert("This mesh was not loaded from disk! Please export it first.");
        } else if (loadFromFile(filePath, false)) {
            // A failed load has left the mesh as it was: nothing to push.
            undoRecording = true;
            pushUndoCommand(QStringLiteral("Reload Mesh"));
        }
        undoRecording = true;
    } else if (is("isolate")) {
        auto* command = new LcIsolateUndoCommand(QStringLiteral("Isolate Mesh"), objectId, 0,
                                                 connection);
        if (interface)
            interface->pushUndoCommand(command);
        else
            delete command;
    } else if (is("duplicateMesh", "mesh_duplicate")) {
        duplicate();
    } else if (is("resetName")) {
        setTextValue(QStringLiteral("name"), initialName);
    } else if (is("exportMesh", "mesh_export")) {
        exportWithDialog(false);
    } else if (is("exportMeshBack", "mesh_export_back")) {
        exportWithDialog(true);
    } else if (is("mesh_delete")) {
        if (interface)
            interface->exec(QStringLiteral("deleteSelectedObject"));
    } else if (is("select_pathEdges") || is("select_pathDistance")) {
        const bool byDistance = is("select_pathDistance");
        backupGeometry();
        if (selectPath(byDistance))
            pushUndoCommand(QStringLiteral("Select Path"));
        else
            log() << "Warning:" << "Couldn't select path!";
    } else if (is("copyGeometry", "modify_copyGeometry") || is("cutGeometry", "modify_cutGeometry") ||
               is("pasteGeometry", "modify_pasteGeometry")) {
        runGeometryClipboardCommand(*this, button);
    } else if (is("modify_clear", "clearMesh")) {
        if (vertices.empty()) {
            log() << "Warning:" << "No geometry to clear!";
            return;
        }
        backupGeometry();
        vertices.clear();
        edges.clear();
        faces.clear();
        texCoords.clear();
        vertexCount = edgeCount = faceCount = texCoordCount = 0;
        freeRenderData();
        pushUndoCommand(QStringLiteral("Clear Mesh"));
    }
}

void LcMesh::onPropertyChanged(const QString& changed)
{
    if (!properties)
        return;
    if (changed == QLatin1String("visible")) {
        setVisibleFlag(properties->getBool("visible"));
        if (treeItem && treeItem->checkBoxVisible) {
            const bool blocked = treeItem->checkBoxVisible->blockSignals(true);
            treeItem->checkBoxVisible->setChecked(visible);
            treeItem->checkBoxVisible->blockSignals(blocked);
        }
    } else if (changed == QLatin1String("name")) {
        name = properties->getString("name");
        setObjectName(name);
        if (treeItem)
            treeItem->setText(0, name);
    } else if (changed == QLatin1String("initialName")) {
        initialName = properties->getString("initialName");
    } else if (changed == QLatin1String("mesh_showVertexIndices")) {
        showVertexIndices = properties->getBool("mesh_showVertexIndices");
    } else if (changed == QLatin1String("mesh_showNormals") ||
               changed == QLatin1String("mesh_normalsSize")) {
        if (changed == QLatin1String("mesh_showNormals"))
            showNormals = properties->getBool("mesh_showNormals");
        const float size = float(properties->getInt("mesh_normalsSize"));
        normalsSize = scene ? scene->viewToSceneLength(size, true) : size / 1000.0f;
    }
    if (interface)
        interface->repaint();
}

void LcMesh::setName(const QString& newName, bool noUndo)
{
    if (!noUndo)
        pushPropertyUndo(QStringLiteral("Change Mesh Name"), QStringLiteral("name"), newName);
    const bool recording = undoRecording;
    undoRecording = false;
    setTextValue(QStringLiteral("name"), newName);
    undoRecording = recording;
}

bool LcMesh::isVisible() const
{
    if (!visible || !meshesHiddenByReference || !referenceMesh)
        return visible;
    if (!referenceMesh->isVisible())
        return false;
    if (groupIndex == 0)
        return true;
    if (groupIndex > 0 && size_t(groupIndex) < referenceMesh->groups.size())
        return referenceMesh->groups[size_t(groupIndex)]->visible;
    return true;
}

bool LcMesh::hasBusyFeature()
{
    for (const LcObjectFeature* feature : qAsConst(features)) {
        if (feature->busy)
            return true;
    }
    return busy;
}

void LcMesh::select(const QVariant& selectionData)
{
    Q_UNUSED(selectionData)
    if (scene) {
        scene->selectObject(this);
        scene->setActiveReferenceMesh(referenceMesh, true);
    }
    if (interface)
        interface->processEvent(5, nullptr);
}

void LcMesh::onSelectedChanged(bool value)
{
    Q_UNUSED(value)
    if (scene)
        scene->selectReferenceMeshGroup(referenceMesh, groupIndex);
    if (interface) {
        interface->updateViews();
        interface->repaint();
    }
}

void LcMesh::onPreferenceChanged(const QString& changed)
{
    Q_UNUSED(changed)
    if (preferences)
        meshesHiddenByReference = preferences->getBool("meshesHiddenByReference");
}

void LcMesh::mouseMove(int x, int y, bool left, bool right, bool middle)
{
    Q_UNUSED(x)
    Q_UNUSED(y)
    Q_UNUSED(left)
    Q_UNUSED(right)
    Q_UNUSED(middle)
    if (showVertexIndices)
        projectVerticesToScreen(true, false);
}

LcObjectTreeWidgetItem* LcMesh::createTreeItem()
{
    auto* tree = qobject_cast<LcSceneViewTreeWidget*>(treeWidget);
    if (!treeItem && tree) {
        QTreeWidgetItem* parentRow = referenceMesh ? referenceMesh->treeItem : nullptr;
        if (referenceMesh && groupIndex != 0 && parentRow) {
            // The group rows sit under the reference mesh's row in group order.
            const int row = groupIndex - 1;
            if (row >= 0 && row < parentRow->childCount())
                parentRow = parentRow->child(row);
        }
        treeItem = new LcObjectTreeWidgetItem(tree, this, false, true, false, -1, parentRow);
        if (treeItem->checkBoxVisible)
            connect(treeItem->checkBoxVisible, &QCheckBox::clicked, this,
                    &LcObject::slotCheckBoxVisibleClicked);
        treeItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                           Qt::ItemIsEnabled);
    }
    if (!treeItem)
        return nullptr;
    treeItem->selected = selected;
    treeItem->setSelected(selected);
    if (treeItem->checkBoxVisible) {
        const bool blocked = treeItem->checkBoxVisible->blockSignals(true);
        treeItem->checkBoxVisible->setChecked(visible);
        treeItem->checkBoxVisible->blockSignals(blocked);
    }
    treeItem->setText(0, name);
    return treeItem;
}

void LcMesh::selectWithUndo(LcObjectTreeWidgetItem* row)
{
    const QString rowName = row && row->object ? row->object->getName() : name;
    if (interface)
        interface->pushUndoCommand(new LcObjectSelectUndoCommand(
            QStringLiteral("Select Mesh (") + rowName + QStringLiteral(")"),
            LcSelectionRecord::fromObject(this), connection));
}

void LcMesh::renameFromTreeItem(LcObjectTreeWidgetItem* row)
{
    if (row)
        setName(row->text(0), false);
}

void LcMesh::dropOnTreeItem(LcObjectTreeWidgetItem* target)
{
    if (!target || !target->object || !scene)
        return;
    int group = 0;
    if (target->properties)
        group = target->properties->getInt("groupIndex");
    if (target->object->className == QLatin1String("LcReferenceMesh")) {
        scene->moveMeshToReferenceMesh(objectId, target->object->objectId, group);
    } else if (target->object->className == QLatin1String("LcMesh")) {
        auto* other = static_cast<LcMesh*>(target->object);
        if (other->referenceMesh)
            scene->moveMeshToReferenceMesh(objectId, other->referenceMesh->objectId, group);
    }
    if (treeItem) {
        treeItem->object = nullptr;
        delete treeItem;
        treeItem = nullptr;
    }
}

QString LcMesh::getInfoText()
{
    int triangles = 0;
    int selectedTriangles = 0;
    int selectedFaces = 0;
    for (const Face& f : faces) {
        if (f.selected)
            ++selectedFaces;
        if (f.count == 3) {
            ++triangles;
            if (f.selected)
                ++selectedTriangles;
        }
    }
    int selectedEdges = 0;
    for (const Edge& e : edges)
        selectedEdges += e.selected ? 1 : 0;
    int selectedVertices = 0;
    for (const Vertex& v : vertices)
        selectedVertices += v.selected ? 1 : 0;
    auto line = [](const char* label, int chosen, size_t total) {
        return QString::fromLatin1(label) + QString::number(chosen) + QLatin1Char('/') +
               QString::number(qulonglong(total));
    };
    return line("Vertices:\t", selectedVertices, vertices.size()) + QLatin1Char('\n') +
           line("Edges:\t\t", selectedEdges, edges.size()) + QLatin1Char('\n') +
           line("Faces:\t\t", selectedFaces, faces.size()) + QLatin1Char('\n') +
           line("Triangles:\t", selectedTriangles, size_t(triangles));
}

void LcMesh::duplicate()
{
    QString newName;
    if (!interface || !interface->getText(QStringLiteral("New Mesh Name:"), name, newName) ||
        newName.isEmpty())
        return;
    auto* command = new LcMeshCreateUndoCommand(QStringLiteral("Duplicate Mesh"), connection);
    auto* copy = scene ? qobject_cast<LcMesh*>(scene->findObject(command->objectId)) : nullptr;
    if (copy) {
        copy->setName(newName, true);
        if (copy->fillFromMesh(int(vertices.size()), int(texCoords.size()), int(faces.size()), this,
                               this, this, true))
            command->takeSnapshot();
    }
    interface->pushUndoCommand(command);
}

void LcMesh::notifyObjectFeatures(LcObject* object)
{
    if (!object)
        return;
    const QList<LcObjectFeature*> list = object->features;
    for (LcObjectFeature* feature : list)
        feature->onReferenceChanged();
}
