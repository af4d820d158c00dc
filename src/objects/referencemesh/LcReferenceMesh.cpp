/*
 * Joins the mesh data class to the scene and the user interface. Widget and property changes
 * arrive in onPropertyChanged, which copies them into the fields that are drawn, while button
 * clicks and tree rows are turned into undo commands. A group index runs through selection, rows
 * and commands: 0 stands for the whole mesh, 1 and up for a single group. Edits of a group go
 * through pushGroupChange, edits of the whole mesh through the property store. Ray, plane and
 * closest point queries go to the hierarchy in bvh and report nothing found while there is none.
 */
#include "objects/referencemesh/LcReferenceMesh.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcProgramFolders.h"
#include "common/LcTempFolder.h"
#include "common/LcUtils.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMeshUndo.h"
#include "common/LcRay.h"
#include "scene/LcScene.h"
#include "scene/LcVisibilityUndoCommands.h"
#include "spatial/LcBVH.h"
#include "ui/LcShader.h"
#include "ui/LcTexture.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"
#include "framework/LcProperties.h"
#include "framework/LcSelectionRecord.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <QDir>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QWidget>

#include <cmath>
#include <tuple>

QString LcReferenceMesh::dataRoot;

namespace {

// The hub's services for the data class; every member copes without a hub.
LcReferenceMeshLog hubLog(LcInterfaceServices* hub)
{
    LcReferenceMeshLog log;
    // The callbacks stay empty without a hub. With one, each lambda keeps the bare pointer, so the
    // hub has to outlive the log made here.
    if (!hub)
        return log;
    log.line = [hub](const QString& text) { lcLog(hub, qPrintable(text)); };
    log.restartTaskTimer = [hub]() { hub->restartTaskTimer(); };
    log.logTaskTime = [hub]() { hub->logTaskTime(); };
    log.alertOutOfMemory = [hub]() { hub->alertOutOfMemory(); };
    log.progress = [hub](const QString& text, int percent) { hub->setProgress(text, percent); };
    log.endProgress = [hub]() { hub->endProgress(); };
    log.takeCancelRequest = [hub]() { return hub->takeCancelRequest(); };
    log.alert = [hub](const QString& text) { hub->alertText(text); };
    log.setBusyCursor = [hub]() { hub->setBusyCursor(); };
    log.restoreCursor = [hub]() { hub->restoreCursor(); };
    return log;
}

} // namespace

// The order of the steps matters: the preferences set the colours, the panels are added and bound,
// the widgets get their first values from those fields, and only then are the widgets read into
// the properties.
LcReferenceMesh::LcReferenceMesh(const QString& meshName, const QString& path,
                                 LcConnection* connection)
    : LcObject(LcReferenceMeshData::baseNameOf(meshName), connection),
      LcReferenceMeshData(meshName, path, hubLog(connection ? connection->interface : nullptr))
{
    className = QStringLiteral("LcReferenceMesh");
    friendlyName = QStringLiteral("Reference Mesh");
    commandTarget = QStringLiteral("referencemesh");
    elementTag = QStringLiteral("referencemesh");
    listTag = QStringLiteral("referencemeshes");
    savedInScene = true;
    saveOrder = 0;
    lcLog(interface, "File base path:", qPrintable(fileFolder));
    if (preferences)
    {
        bool clamped = false;
        batchSize = batchSizeFromPreference(preferences->getInt("batchSize"), &clamped);
        // batchSize already holds the reduced value here, so the log names the size in use and not
        // the one in the preferences.
        if (clamped)
            lcLog(interface, "Warning:", "batchSize above 65534, using", batchSize);
        yUp = preferences->getBool("yUp");
        color = preferences->getColor("referenceColor");
        selectedGroupColor = preferences->getColor("referenceColorSelectedGroup");
        specularColor = preferences->getColor("referenceColorSpecular");
        outlineColor = preferences->getColor("referenceColorOutline");
        wireframeColor = preferences->getColor("referenceWireframeColor");
    }
    else
        color = QColor(180, 180, 180);
    // Kept as the name that the resetName button goes back to.
    LcObject::initialName = LcObject::name;
    const QString data = dataFolder();
    icon = QIcon(data + "/icons/referencemesh.png");
    groupIcon = QIcon(data + "/icons/referencemeshgroup.png");
    addPanel(data + "/ui/common.ui", true);
    addPanel(data + "/ui/referencemesh/stats.ui", true);
    addDropPanel(QStringLiteral("masking"), QStringLiteral("Masking"), QString(),
                 data + "/ui/referencemesh/masking.ui", true);
    addPanel(data + "/ui/referencemesh/bake.ui", false);
    // Has to follow the addPanel calls, as the setters below address the widgets of those forms by
    // name.
    bindWidgets();
    {
        // Initial values are no user edits.
        const bool recording = undoRecording;
        undoRecording = false;
        setButtonCheckedSilent("visible", true);
        setButtonCheckedSilent("central", false);
        setTextValueSilent("name", LcObject::name);
        setTextValueSilent("friendlyClassName", QStringLiteral("Reference Mesh"));
        setTextValueSilent("initialName", LcObject::name);
        setColorValueSilent("color", color);
        // A percentage: onPropertyChanged divides it by 100, so 70 becomes an intensity of 0.7.
        // The masking_intensityReset button uses the same 70, and the two should stay equal.
        setIntValueSilent("masking_intensity", 70);
        setButtonCheckedSilent("masking_showInViewport", true);
        setIntValueSilent("masking_curvatureRadius", 2);
        setButtonCheckedSilent("masking_curvatureValley", true);
        setLabelText("masking_curvatureFalloff", QStringLiteral("Masking Curve"));
        // Puts back the earlier state instead of plain true, so recording stays off if it was off
        // before.
        undoRecording = recording;
    }
    setToolTip(filePath);
    active = false;
    useTexture = false;
    readWidgetsIntoProperties();
    // The import cache lives in the program's private temporary folder.
    cacheFolder = lcTempFolder();
}

// One string serves as name and as file path; the main constructor shortens it with baseNameOf for
// the object's name.
LcReferenceMesh::LcReferenceMesh(const QString& meshName, LcConnection* connection)
    : LcReferenceMesh(meshName, meshName, connection)
{
}

LcReferenceMesh::~LcReferenceMesh()
{
    lcLog(interface, "Clear reference mesh:", qPrintable(LcObject::name));
    clear();
    lcLog(interface, "Done");
    shaders.clear();
    texture.reset();
}

// Gives 0 when no group is selected and also when there are no groups at all. Callers take 0 as
// the whole mesh, so the result is no proof that groups[0] exists.
int LcReferenceMesh::getSelectedGroupIndex() const
{
    for (size_t i = 0; i < groups.size(); ++i)
    {
        if (groups[i]->selected)
            return int(i);
    }
    return 0;
}

void LcReferenceMesh::getSelectionData(QVariant& data)
{
    // The same plain index that select() reads back with toInt().
    data = getSelectedGroupIndex();
}

// A negative position, or one at or past the end, appends. With three children, position 1 inserts
// before the second and position 3 appends. The list owns the child from here on: onDelete() frees
// it.
LcMesh* LcReferenceMesh::createChildMesh(const QString& meshName, int groupIndex, int position)
{
    auto* mesh = new LcMesh(meshName, this, groupIndex, connection);
    if (position < 0 || position >= childMeshes.size())
        childMeshes.append(mesh);
    else
        childMeshes.insert(position, mesh);
    return mesh;
}

QString LcReferenceMesh::getInfoText()
{
    return QStringLiteral("Vertices:\t%1\nTriangles:\t%2").arg(vertexCount).arg(triangleCount);
}

// Each branch for a single button returns on its own; just the mask buttons are meant to reach the
// end. An unknown name falls through as well, but leaves text empty and changed false, so it
// brings neither an undo step nor a repaint.
void LcReferenceMesh::onButtonClicked(const QString& button)
{
    if (button == QLatin1String("resetColor"))
        return resetColor();
    if (button == QLatin1String("masking_intensityReset"))
    {
        setIntValue("masking_intensity", 70);
        return;
    }
    if (button == QLatin1String("setTextureFile"))
    {
        QString file;
        // The chain stops at a cancelled dialog, an empty file name or a failed load, so the path
        // shown in the panel changes only once the texture is in place.
        if (interface &&
            interface->getOpenFileName(file, QStringLiteral("Load Reference Mesh Texture"),
                                       QString(), QStringLiteral("Targa Image Files (*.tga)")) &&
            !file.isEmpty() && loadTexture(file))
            setTextValueSilent("textureFilePath", file);
        return;
    }
    if (button == QLatin1String("resetTexture"))
    {
        // The context is made current first because reset() destroys the texture object right
        // here.
        makeCurrentForGpu();
        texture.reset();
        textureLoaded = false;
        setButtonChecked("reference_useTexture", false);
        setTextValueSilent("textureFilePath", QString());
        return;
    }
    if (button == QLatin1String("resetName"))
    {
        const int index = getSelectedGroupIndex();
        if (index != 0)
        {
            // A group command always carries name, visibility and colour together, so the two that
            // do not change are passed with their present values.
            LcReferenceMeshGroup& group = *groups[size_t(index)];
            pushGroupChange(QStringLiteral("Reset Group Name"), index, group.initialName,
                            group.visible, group.color);
        }
        else
        {
            // The undo step is pushed by hand with its own text. Recording is then off while the
            // name is set, so that the same change does not become a second step.
            pushPropertyUndo(QStringLiteral("Reset Reference Name"), QStringLiteral("name"),
                             LcObject::initialName);
            const bool recording = undoRecording;
            undoRecording = false;
            setTextValue("name", LcObject::initialName);
            undoRecording = recording;
        }
        return;
    }
    if (button == QLatin1String("isolate"))
    {
        auto* command = new LcIsolateUndoCommand(QStringLiteral("Isolate Reference"), objectId,
                                                 getSelectedGroupIndex(), connection);
        // The hub takes over the command. Without a hub it is deleted unrun, so nothing is
        // isolated then, unlike the mask and group commands, which run once even without a hub.
        if (interface)
            interface->pushUndoCommand(command);
        else
            delete command;
        return;
    }
    if (interface && (button == QLatin1String("replaceReference") ||
                      button == QLatin1String("reloadReference")))
    {
        // The button's name doubles as the name of the hub's command, so both spellings have to
        // stay the same.
        interface->exec(button);
        return;
    }
    if (interface && (button == QLatin1String("referenceMesh_export") ||
                      button == QLatin1String("exportReference")))
    {
        QString file;
        if (interface->getSaveFileName(file, QStringLiteral("Export Reference Mesh"), QString(),
                                       QStringLiteral("Zovidiz Reference Mesh Files (*.lcr);;Obj "
                                                      "Files (*.obj);;Fbx Files (*.fbx)")) &&
            !file.isEmpty())
            save(file);
        return;
    }
    if (interface && button == QLatin1String("referenceMesh_delete"))
    {
        interface->exec(QStringLiteral("deleteSelectedObject"));
        return;
    }
    // Whole-mesh mask edits: one undo step each, views held meanwhile.
    bool changed = false;
    QString text;
    {
        // The blocker lives only to the end of this inner block. It must be gone before the undo
        // command and the repaint below, or that repaint would fall into the time when views are
        // held.
        LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Repaint |
                                                  LcInterfaceBlocker::UpdateViews);
        makeCurrentForGpu();
        if (button == QLatin1String("masking_invert"))
        {
            changed = invertMask();
            text = QStringLiteral("Invert Mask");
        }
        else if (button == QLatin1String("masking_blur"))
        {
            changed = blurMask();
            text = QStringLiteral("Blur Mask");
        }
        else if (button == QLatin1String("masking_clear"))
        {
            changed = clearMask();
            text = QStringLiteral("Clear Mask");
        }
    }
    // A mask edit that changed nothing, such as clearing an empty mask, leaves no undo step,
    // though the view is still repainted.
    if (changed)
        createMaskUndoCommand(text);
    if (!text.isEmpty() && interface)
        interface->repaint();
}

LcReferenceMesh* LcReferenceMesh::loadIntoScene(LcConnection* connection, const QString& meshName,
                                                const QString& path, uint32_t id)
{
    LcScene* scene = connection ? connection->scene : nullptr;
    if (!scene)
        return nullptr;
    // A scene that has a connection keeps it; only one without takes the caller's before the load
    // starts.
    if (!scene->connection)
        scene->connection = connection;
    return scene->loadReferenceMeshWithId(meshName, path, id);
}

// Takes the mesh out of everything that points to it, in this order: child meshes, tree rows, the
// scene's lists and pointers, and last the choice of a successor. The mesh object itself is not
// freed here.
void LcReferenceMesh::onDelete()
{
    lcLog(interface, qPrintable(LcObject::name), "deleting...");
    // Held until the function returns, so it also covers the selection of the next mesh at the
    // end.
    LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Undo);
    // Works on a copy with the member already emptied, so a child that touches childMeshes from
    // its onDelete() cannot disturb this loop.
    const QList<LcMesh*> children = childMeshes;
    childMeshes.clear();
    for (LcMesh* child : children)
    {
        // The scene's pointers to the child are cleared before it is deleted; otherwise
        // selectedObject or centralObject would point to freed memory.
        if (scene && scene->selectedObject == child)
            scene->selectObject(nullptr);
        if (scene && scene->centralObject == child)
            scene->centralObject = nullptr;
        // Without arguments this cuts all connections from the child's signals, so no slot reacts
        // to it while it is being taken down.
        child->disconnect();
        child->onDelete();
        if (scene)
            scene->objects.removeAll(child);
        delete child;
    }
    // The rows go with the mesh: a new scene or a later load must not find
    // them still in the tree.
    forgetChildTreeItems();
    // The group rows were created under this row, and a tree item deletes its children with it.
    // They had to go first, or the groups would be left with pointers to freed rows.
    if (treeItem)
    {
        treeItem->object = nullptr;
        delete treeItem;
        treeItem = nullptr;
    }
    if (!scene)
        return;
    // The list holds LcReferenceSurface pointers, so the mesh is looked up through that base.
    // Removing it before the loop below also keeps the mesh from being chosen as its own
    // successor.
    scene->referenceMeshes.removeAll(static_cast<LcReferenceSurface*>(this));
    if (scene->activeReferenceMesh == this)
        scene->activeReferenceMesh = nullptr;
    if (scene->centralObject == this)
        scene->setCentralObject(nullptr);
    if (scene->selectedObject == this)
        scene->selectObject(nullptr);
    // The next reference mesh takes the deleted one's place: active,
    // selected and central.
    for (LcReferenceSurface* other : qAsConst(scene->referenceMeshes))
        if (auto* first = dynamic_cast<LcReferenceMesh*>(other))
        {
            // Takes the first LcReferenceMesh in list order and skips surfaces of other types. If
            // none is left, the scene stays without an active mesh.
            scene->selectReferenceMesh(first);
            scene->setCentralObject(first);
            break;
        }
}

LcUndoCommand* LcReferenceMesh::createDeleteUndoCommand()
{
    // The command gets the object's id and not its pointer, as the mesh it deletes will not be
    // there to point to.
    return new LcReferenceMeshDeleteUndoCommand(
        QStringLiteral("Delete Reference (") + LcObject::name + QStringLiteral(")"), objectId,
        connection);
}

QString LcReferenceMesh::dataFolder()
{
    // A set dataRoot wins over the program's folder. It is static, so it holds for all reference
    // meshes at once.
    if (!dataRoot.isEmpty())
        return dataRoot;
    // The start-up makes the data folder the current one in every mode (in
    // portable mode, where no folder is named, it is the program's own
    // folder), and every object's forms and data files are read from it.
    return lcDataFolder.isEmpty() ? QDir::currentPath() : lcDataFolder;
}

void LcReferenceMesh::initActions()
{
    // Emptied first, so a second call does not list the actions twice.
    actions.clear();
    addObjectAction("Isolate", "Sets the mesh as central and hides all the other meshes",
                    "isolate", false, false);
    addObjectAction("Reset Color", "Reset the reference mesh color to the default one",
                    "resetColor", false, false);
    addObjectAction("Reset Name",
                    "Reset the reference mesh name to the default one (the file name without "
                    "the extension)",
                    "resetName", false, false);
    addObjectAction("Replace", "Replace this reference mesh with another one",
                    "replaceReference", false, false);
    addObjectAction("Reload", "Reload this reference mesh from disk", "reloadReference", false,
                    false);
    addObjectAction("Delete",
                    "Delete this reference mesh. If it has any meshes as children, you'll need to "
                    "relocate them to another reference mesh or delete them too",
                    "deleteObject", false, false);
}

// Copies one changed property from the store into its plain field. A new property that affects the
// picture needs both a branch here and a place in the tuple below: without the branch the field
// stays old, without the tuple entry no repaint follows.
void LcReferenceMesh::onPropertyChanged(const QString& property)
{
    const auto is = [&](const char* n) { return property == QLatin1String(n); };
    // What the frame shows of this object. The store announces every write,
    // also of the value it holds already (a feature's button stores its whole
    // panel first): a frame is drawn only when something drawn changed, each
    // being the whole scene again.
    const auto drawn = [this]() {
        // isValid() is compared next to rgba() because an invalid QColor gives the same rgba as
        // opaque black, and a change between the two would go unseen.
        return std::make_tuple(visible, LcObject::name, contour, central, smoothShade, boundingBox,
                               useVertexColors, wireframe, color.rgba(), color.isValid(), maskingIntensity,
                               maskingShowInViewport, curvatureMode);
    };
    // Taken before any branch writes a field. Storing "visible" as true when it is true already
    // gives two equal tuples, and no frame is drawn.
    const auto before = drawn();
    bool repaint = true;
    if (is("reference_useTexture"))
    {
        useTexture = getBoolProperty(property);
        repaint = false;
    }
    else if (is("visible"))
        setVisibleFlag(getBoolProperty(property));
    else if (is("name"))
    {
        // Both base classes have a name of their own, which is why the qualified names are needed.
        // They are set together so that they never drift apart here.
        LcObject::name = getStringProperty(property);
        LcReferenceMeshData::name = LcObject::name;
    }
    else if (is("initialName"))
    {
        LcObject::initialName = getStringProperty(property);
        repaint = false;
    }
    else if (is("reference_contour"))
        contour = getBoolProperty(property);
    else if (is("central"))
        setCentralFlag(getBoolProperty(property));
    else if (is("reference_smoothShade"))
        smoothShade = getBoolProperty(property);
    else if (is("reference_boundingBox"))
        boundingBox = getBoolProperty(property);
    else if (is("reference_useVertexColors"))
        useVertexColors = getBoolProperty(property);
    else if (is("reference_wireframe"))
        wireframe = getBoolProperty(property);
    else if (is("color"))
        color = getColorProperty(property);
    else if (is("masking_intensity"))
        maskingIntensity = float(getIntProperty(property)) / 100.0f;
    else if (is("masking_showInViewport"))
        maskingShowInViewport = getBoolProperty(property);
    else if (is("masking_curvatureValley") || is("masking_curvatureCrease") ||
             is("masking_curvatureCombined"))
    {
        // The call names one property, but the mode depends on all three. Reading all of them back
        // from the widgets first avoids a decision based on an old value of the other two.
        for (const char* n :
             {"masking_curvatureValley", "masking_curvatureCrease", "masking_curvatureCombined"})
            readWidgetIntoProperty(QString::fromLatin1(n));
        // Valley gives 0, crease 1 and combined 2, tested in that order, so the first one set
        // wins. If none is set, the earlier mode stays.
        if (getBoolProperty("masking_curvatureValley"))
            curvatureMode = 0;
        else if (getBoolProperty("masking_curvatureCrease"))
            curvatureMode = 1;
        else if (getBoolProperty("masking_curvatureCombined"))
            curvatureMode = 2;
    }
    else
        repaint = false;
    if (repaint && interface && drawn() != before)
        interface->repaint();
}

void LcReferenceMesh::setVertexColorsWidget(bool checkedAndEnabled)
{
    // One flag drives both the tick and the enabled state: with false the box is unticked and the
    // user cannot tick it again.
    setButtonChecked("reference_useVertexColors", checkedAndEnabled);
    setWidgetEnabled("reference_useVertexColors", checkedAndEnabled);
}

void LcReferenceMesh::resetColor()
{
    const int index = getSelectedGroupIndex();
    if (index != 0)
    {
        // A group goes back to its own defaultColor, the whole mesh to the preference as it is
        // now, which may differ from the one read when the mesh was created.
        LcReferenceMeshGroup& group = *groups[size_t(index)];
        pushGroupChange(QStringLiteral("Reset Group Color"), index, group.name, group.visible,
                        group.defaultColor);
    }
    else
    {
        const QColor initial =
            preferences ? preferences->getColor("referenceColor") : QColor(180, 180, 180);
        pushPropertyUndo(QStringLiteral("Reset Reference Color"), QStringLiteral("color"), initial);
        setColorValue("color", initial);
    }
    if (interface)
        interface->repaint();
}

bool LcReferenceMesh::loadTexture(const QString& path)
{
    makeCurrentForGpu();
    // Loads into a separate object that replaces the old texture only on success, so after a
    // failed load the earlier texture, its path and its flags are untouched.
    auto loaded = std::make_unique<LcTexture>();
    if (!loaded->load(path))
    {
        lcLog(interface, "Warning:", qPrintable(loaded->error));
        if (interface)
            interface->alertText(loaded->error);
        return false;
    }
    texture = std::move(loaded);
    textureLoaded = true;
    textureFilePath = path;
    setButtonChecked("reference_useTexture", true);
    useTexture = true;
    return true;
}

void LcReferenceMesh::setName(const QString& newName, bool noUndo)
{
    if (!noUndo)
        pushPropertyUndo(QStringLiteral("Change Reference Name"), QStringLiteral("name"), newName);
    // Recording is off in both cases: with noUndo no step is wanted, and without it the step has
    // just been pushed.
    const bool recording = undoRecording;
    undoRecording = false;
    setTextValue(QStringLiteral("name"), newName);
    undoRecording = recording;
}

// Creates the missing rows and refreshes the existing ones, so it can be called again after names,
// colours or groups have changed. Without a scene tree it hands back the row there is, which may
// be null.
LcObjectTreeWidgetItem* LcReferenceMesh::createTreeItem()
{
    auto* tree = qobject_cast<LcSceneViewTreeWidget*>(treeWidget);
    if (!tree)
        return treeItem;
    // The index is stored twice. The row's properties serve selectWithUndo() and
    // renameFromTreeItem(), which are given the row; the copy on the check box and the colour
    // button serves the slots, which know only their sender().
    auto wire = [this](LcObjectTreeWidgetItem* row, int index) {
        row->properties->setInt("groupIndex", index);
        if (row->checkBoxVisible)
        {
            row->checkBoxVisible->setProperty("groupIndex", index);
            connect(row->checkBoxVisible, &QCheckBox::clicked, this,
                    &LcReferenceMesh::slotCheckBoxVisibleClicked);
        }
        if (row->buttonColor)
        {
            row->buttonColor->setProperty("groupIndex", index);
            connect(row->buttonColor, &QPushButton::released, this,
                    &LcReferenceMesh::slotButtonColorClicked);
        }
    };
    const bool existed = treeItem != nullptr;
    if (!existed)
    {
        treeItem = new LcObjectTreeWidgetItem(tree, this, true, true, true);
        if (treeItem->radioButtonCenter)
            connect(treeItem->radioButtonCenter, &QRadioButton::clicked, this,
                    &LcObject::slotRadioButtonCenterClicked);
        wire(treeItem, 0);
    }
    // Starts at 1 because index 0 is the mesh's own row above.
    for (size_t i = 1; i < groups.size(); ++i)
    {
        LcReferenceMeshGroup& group = *groups[i];
        // The signals are connected only when a row is created, so repeated calls do not make one
        // click arrive several times.
        if (!group.treeItem)
        {
            group.treeItem = new LcObjectTreeWidgetItem(tree, this, false, true, true, -1, treeItem);
            group.treeItem->setIcon(0, groupIcon);
            wire(group.treeItem, int(i));
        }
        group.treeItem->setText(0, group.name);
        group.treeItem->setColorButtonStyle(group.color);
        // setChecked() does not emit clicked(), so bringing the box up to date does not start a
        // visibility change with its undo step.
        if (group.treeItem->checkBoxVisible)
            group.treeItem->checkBoxVisible->setChecked(group.visible);
    }
    if (existed)
    {
        if (treeItem->checkBoxVisible)
            treeItem->checkBoxVisible->setChecked(visible);
        if (treeItem->radioButtonCenter)
            treeItem->radioButtonCenter->setChecked(central);
        treeItem->setText(0, LcObject::name);
    }
    treeItem->selected = selected;
    return treeItem;
}

void LcReferenceMesh::select(const QVariant& selectionData)
{
    // An empty QVariant converts to 0 and so selects the whole mesh. An index beyond the last
    // group does the same, as no group then matches in the loop below.
    const int index = selectionData.toInt();
    if (scene)
        scene->selectObject(this);
    // The scene keeps one selected group at most: this mesh's, by index.
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i]->selected = index > 0 && int(i) == index;
    if (scene)
    {
        // Goes through all objects of the scene, so that every other reference mesh loses its
        // active state when this one gains it.
        for (LcObject* o : qAsConst(scene->objects))
            if (auto* other = dynamic_cast<LcReferenceMesh*>(o))
                other->setActive(other == this);
        scene->activeReferenceMesh = this;
    }
    if (interface)
        interface->processEvent(5, nullptr);
}

void LcReferenceMesh::selectWithUndo(LcObjectTreeWidgetItem* row)
{
    // A row without properties counts as the mesh's own row.
    const int index = row && row->properties ? row->properties->getInt("groupIndex") : 0;
    LcSelectionRecord record;
    record.objectId = objectId;
    record.selectionData = index;
    const QString text =
        index > 0 && size_t(index) < groups.size()
            ? QStringLiteral("Select Group (") + LcObject::name + QStringLiteral(", ") +
                  groups[size_t(index)]->name + QStringLiteral(")")
            : QStringLiteral("Select Reference (") + LcObject::name + QStringLiteral(")");
    // With a hub the selecting is left to the command, which carries id and index in its record.
    // Without one the mesh is selected directly and no step is kept.
    if (interface)
        interface->pushUndoCommand(new LcObjectSelectUndoCommand(text, record, connection));
    else
        select(index);
}

void LcReferenceMesh::renameFromTreeItem(LcObjectTreeWidgetItem* row)
{
    // An emptied label is no new name: the rename is dropped.
    if (!row || row->text(0).isEmpty())
        return;
    // Index 0, or one that fits no group, renames the mesh itself.
    const int index = row->properties ? row->properties->getInt("groupIndex") : 0;
    if (index > 0 && size_t(index) < groups.size())
    {
        const LcReferenceMeshGroup& group = *groups[size_t(index)];
        pushGroupChange(QStringLiteral("Change Group Name"), index, row->text(0), group.visible,
                        group.color);
        return;
    }
    setName(row->text(0), false);
}

// The pointers are set to null after the rows are deleted, which is also what makes
// createTreeItem() build new rows later.
void LcReferenceMesh::forgetChildTreeItems()
{
    for (LcReferenceMeshGroup* group : groups)
    {
        if (group->treeItem)
        {
            group->treeItem->object = nullptr;
            delete group->treeItem;
            group->treeItem = nullptr;
        }
    }
}

// Gives the row of the selected group, or the mesh's own row when none is selected. Either can be
// null as long as createTreeItem() has not built it.
LcObjectTreeWidgetItem* LcReferenceMesh::getTreeItem()
{
    if (getSelectedGroupIndex() == 0)
        return treeItem;
    for (size_t i = 1; i < groups.size(); ++i)
        if (groups[i]->selected)
            return groups[i]->treeItem;
    return nullptr;
}

void LcReferenceMesh::refreshChildMeshes()
{
    for (LcMesh* child : qAsConst(childMeshes))
        for (LcObjectFeature* feature : qAsConst(child->features))
            feature->onReferenceChanged();
}

void LcReferenceMesh::slotCheckBoxVisibleClicked(bool checked)
{
    const QObject* from = sender();
    // The index comes from the property that createTreeItem() put on the check box. A missing
    // sender or property reads as 0, the whole mesh.
    const int index = from ? from->property("groupIndex").toInt() : 0;
    if (index > 0 && size_t(index) < groups.size())
    {
        const LcReferenceMeshGroup& group = *groups[size_t(index)];
        pushGroupChange(QStringLiteral("Change Group Visibility"), index, group.name, checked,
                        group.color);
        if (interface)
            interface->processEvent(9, this);
    }
    else
    {
        // The step is pushed before the value is set. For a group there is no second call, since
        // the command itself carries the new visibility.
        pushPropertyValueUndo(QStringLiteral("visible"), checked);
        setButtonChecked(QStringLiteral("visible"), checked);
        if (interface)
            interface->processEvent(6, this);
    }
    if (interface)
        interface->repaint();
}

void LcReferenceMesh::slotButtonColorClicked()
{
    auto* button = qobject_cast<QWidget*>(sender());
    const QColor picked = pickSenderButtonColor();
    const int index = button ? button->property("groupIndex").toInt() : 0;
    if (index > 0 && size_t(index) < groups.size())
    {
        const LcReferenceMeshGroup& group = *groups[size_t(index)];
        pushGroupChange(QStringLiteral("Set Group Color"), index, group.name, group.visible,
                        picked);
    }
    else
    {
        pushPropertyUndo(QStringLiteral("Set Reference Color"), QStringLiteral("color"), picked);
        setColorValue(QStringLiteral("color"), picked);
        // The entry for group 0 has a colour field of its own, which takes the picked colour too.
        if (!groups.empty())
            groups[0]->color = picked;
    }
    if (interface)
        interface->repaint();
}

void LcReferenceMesh::makeCurrentForGpu()
{
    // Does nothing without a scene or a view, so callers need not check for a window first.
    if (scene && scene->view)
        scene->makeViewportCurrent();
}

void LcReferenceMesh::createMaskUndoCommand(const QString& text)
{
    if (!maskBackup)
    {
        // Callers back the mask up first; without one there is no change.
        Q_ASSERT_X(false, "createMaskUndoCommand", "no mask backup");
        // Q_ASSERT_X stops debug builds only; a release build comes here and returns without an
        // undo step.
        return;
    }
    auto* command = new LcReferenceMaskUndoCommand(text, objectId, connection);
    // The pairs have to be in the command before it is handed over, because it may be run at once.
    command->pairs = takeMaskChange();
    if (interface)
        interface->pushUndoCommand(command);
    else
    {
        command->redo();
        delete command;
    }
}

// Changes nothing itself: the new values reach the group when the command runs. Callers pass all
// three values, so a click on the visibility box sends the present name and colour along. Without
// a hub the command is run once and deleted, so the edit still happens but cannot be undone.
void LcReferenceMesh::pushGroupChange(const QString& text, int groupIndex, const QString& newName,
                                      bool newVisible, const QColor& newColor)
{
    auto* command = new LcReferenceMeshGroupUndoCommand(text, objectId, groupIndex, connection);
    command->newName = newName;
    command->newVisible = newVisible;
    command->newColor = newColor;
    if (interface)
        interface->pushUndoCommand(command);
    else
    {
        command->redo();
        delete command;
    }
}

// Builds the file name from the id and the ASCII letters, digits, '_' and '-' of the mesh name.
// Folder /tmp/x, id 7 and "My mesh.v2" give /tmp/x/7_Mymeshv2.lcr. Names that become equal this
// way, or empty, still differ by id.
QString LcReferenceMesh::deleteBackupPath(const QString& folder, uint32_t id, const QString& meshName)
{
    QString safe;
    // Cut to 100 characters before filtering. With an id of at most 10 digits, the '_' and ".lcr",
    // the file name has no more than 115 characters.
    for (const QChar c : meshName.left(100))
    {
        const ushort u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (keep)
            safe += c;
    }
    const QString base = QDir(folder).absolutePath();
    const QString path = QDir::cleanPath(base + "/" + QString::number(id) + "_" + safe + ".lcr");
    // The result must lie directly in the folder. Otherwise a null string is returned, which
    // callers have to check before writing.
    if (base.isEmpty() || QFileInfo(path).absolutePath() != base)
        return QString();
    return path;
}

// ---------------------------------------------------------------------------
// The surface the scene casts rays into

void LcReferenceMesh::setGroupFilter(int mode)
{
    // Parallel queries all pass the same mode: only a change is written, so
    // they never race on the hierarchy.
    if (bvh && bvh->filterMode != uint32_t(mode))
        bvh->filterMode = uint32_t(mode);
}

bool LcReferenceMesh::intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                                   TriangleHit& hit)
{
    if (!bvh)
        return false;
    // The query gets a copy, so the caller's ray stays as it is whatever happens to it there.
    LcRay copy = ray;
    uint32_t primitive = 0;
    float t = 0, u = 0, v = 0;
    // The hierarchy takes the two flags in the opposite order to this method: front faces first,
    // then both directions. Both are bool, so the compiler would not notice a swap. hit is written
    // only after a success.
    if (!bvh->intersectRay(copy, primitive, t, u, v, frontFacesOnly, bothDirections))
        return false;
    hit.triangle = primitive;
    hit.t = t;
    hit.u = u;
    hit.v = v;
    return true;
}

void LcReferenceMesh::intersectRayAll(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                                      std::vector<TriangleHit>& hits)
{
    if (!bvh)
        return;
    std::vector<LcBVHHit> found;
    bvh->intersectRayAll(ray, found, frontFacesOnly, bothDirections);
    // Appends to hits without clearing it, so a caller can gather the hits of several surfaces in
    // one list, and has to empty it before starting anew.
    for (const LcBVHHit& h : found)
        hits.push_back({h.primitive, h.t, h.u, h.v});
}

bool LcReferenceMesh::closestPoint(const Point3& point, float maxDistance, Point3& closest,
                                   uint32_t& triangle)
{
    if (!bvh)
        return false;
    // Signed, so that -1 can mean no triangle; it becomes unsigned only after the check. On
    // failure triangle is unchanged, but closest was passed on directly and should not be read.
    int32_t found = -1;
    if (!bvh->closestPoint(point, closest, found, maxDistance) || found < 0)
        return false;
    triangle = uint32_t(found);
    return true;
}

void LcReferenceMesh::getTrianglesAroundVertex(uint32_t vertex, std::vector<uint32_t>& triangles) const
{
    // Cleared before the checks, so a point cloud or an index out of range gives an empty list and
    // not the previous result.
    triangles.clear();
    // The test is against vertexLists and not vertexCount, as those lists may be shorter or empty.
    if (triangleCount > 0 && size_t(vertex) < vertexLists.size())
        getVertexAdjacency(vertex, triangles, true);
}

Point3 LcReferenceMesh::getTriangleNormal(uint32_t triangle) const
{
    // In a point cloud the index is taken as that of a vertex, so callers can ask for a normal the
    // same way for both kinds of mesh.
    if (triangleCount == 0)
        return getVertexNormal(triangle);
    if (triangle >= triangleCount)
        return Point3();
    // The qualified name is needed: a plain call would enter this method again without end.
    return LcReferenceMeshData::getTriangleNormal(triangle);
}

int32_t LcReferenceMesh::getTriangleGroup(uint32_t triangle) const
{
    // Also covers point clouds, where triangleCount is 0 and each index therefore belongs to group
    // 0.
    if (triangle >= triangleCount)
        return 0;
    return triangles[triangle].group;
}

bool LcReferenceMesh::closestVertex(const Point3& point, uint32_t& vertex)
{
    return bvh && bvh->closestVertex(point, vertex);
}

Point3 LcReferenceMesh::getVertexPosition(uint32_t vertex) const
{
    return LcReferenceMeshData::getVertexPosition(vertex);
}

Point3 LcReferenceMesh::getVertexNormal(uint32_t vertex) const
{
    if (vertex >= vertexCount)
        return Point3();
    // A point cloud has no triangles: its normals are per vertex.
    if (triangleCount == 0)
    {
        // normalCount is compared with a vertex index, so it counts whole normals and not floats.
        // Without a stored normal the unit vector (1, 0, 0) stands in, so callers still get a
        // direction.
        if (!normals || vertex >= normalCount)
            return Point3(1, 0, 0);
        // Three floats per vertex: vertex 4 reads entries 12, 13 and 14. The size_t cast keeps the
        // product from wrapping in 32 bits, which would start above vertex 1431655765.
        Point3 n(normals[3 * size_t(vertex)], normals[3 * size_t(vertex) + 1],
                 normals[3 * size_t(vertex) + 2]);
        // A stored normal of length zero has no direction and gets the same substitute.
        if (n.normalize() == 0.0f)
            return Point3(1, 0, 0);
        return n;
    }
    return LcReferenceMeshData::getVertexNormal(vertex);
}

bool LcReferenceMesh::intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                                     std::vector<LcLaserLine>& lines, int32_t meshIndex)
{
    // Without a hierarchy the result is false and lines is left as it was.
    return bvh && bvh->intersectPlane(planePoint, planeNormal, lines, meshIndex);
}
