// Loading, reloading and replacing reference meshes.
#include "scene/LcScene.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "objects/referencemesh/LcReferenceMesh.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

LcConnection* connectionOf(LcScene* scene)
{
    if (!scene->connection)
        scene->connection =
            new LcConnection(scene, scene->interface, scene->preferences, scene);
    return scene->connection;
}

// Loads keep absolute, clean paths: a relative one would later resolve
// against whatever the current folder is.
QString cleanAbsolutePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void sendEvents(LcInterfaceServices* hub, int first, int second)
{
    if (!hub)
        return;
    hub->processEvent(first, nullptr);
    hub->processEvent(second, nullptr);
    hub->updateViews();
}

}  // namespace

LcReferenceMesh* LcScene::loadReferenceMeshWithId(const QString& name, const QString& path,
                                                  uint32_t id)
{
    if (interface) {
        // An Escape pressed before this load must not abort it.
        interface->clearCancelRequest();
        interface->restartExecTimer();
    }
    const QString filePath = cleanAbsolutePath(path);
    makeViewportCurrent();
    auto* mesh = new LcReferenceMesh(name, filePath, connectionOf(this));
    LcReferenceMesh* result = nullptr;
    if (mesh->load()) {
        referenceMeshes.append(mesh);
        if (interface)
            interface->logExecTime();
        addObject(mesh, id);
        result = mesh;
    } else {
        lcLog(interface, "Didn't read reference mesh (", filePath, ")");
        delete mesh;
    }
    sendEvents(interface, 2, 1);
    return result;
}

LcReferenceMesh* LcScene::loadReferenceMesh(const QString& path)
{
    LcReferenceMesh* mesh = loadReferenceMeshWithId(QFileInfo(path).fileName(), path, 0);
    if (!mesh)
        return nullptr;
    selectReferenceMesh(mesh);
    setCentralObject(mesh);
    selectObject(mesh);
    if (interface) {
        interface->processEvent(5, nullptr);
        interface->updateViews();
    }
    return mesh;
}

namespace {

// Reads the file into a fresh reference mesh and hands its geometry to the
// existing one only when the read succeeded, so a failure leaves the old
// geometry, name and path in place (emptying the mesh first would lose them).
bool loadIntoExisting(LcScene* scene, LcReferenceMesh* mesh, const QString& path, bool replace)
{
    LcInterfaceServices* hub = scene->interface;
    if (hub) {
        hub->clearCancelRequest();
        hub->restartExecTimer();
    }
    bool ok = false;
    {
        LcInterfaceBlocker blocker(hub, LcInterfaceBlocker::Repaint);
        const bool wasSelected = mesh->selected;
        const bool wasVisible = mesh->visible;
        lcLog(hub, replace ? "Replace reference" : "Reload reference", mesh->getName(),
              mesh->objectId);

        scene->makeViewportCurrent();
        auto fresh = std::make_unique<LcReferenceMesh>(QFileInfo(path).fileName(), path,
                                                       mesh->connection);
        fresh->yUp = mesh->yUp;
        fresh->batchSize = mesh->batchSize;
        fresh->cacheFolder = mesh->cacheFolder;
        ok = fresh->load();
        if (ok) {
            mesh->swapGeometry(*fresh);
            if (replace) {
                if (hub)
                    hub->logExecTime();
                const QString base = LcReferenceMeshData::baseNameOf(path);
                mesh->LcObject::name = base;
                mesh->LcObject::initialName = base;
                mesh->LcReferenceMeshData::name = base;
                mesh->LcReferenceMeshData::initialName = base;
                mesh->setTextValueSilent(QStringLiteral("name"), base);
                mesh->setTextValueSilent(QStringLiteral("initialName"), base);
                mesh->filePath = path;
                mesh->fileFolder = QFileInfo(path).absolutePath() + QStringLiteral("/");
                mesh->setToolTip(path);
            }
            if (wasSelected)
                scene->selectObject(mesh);
            mesh->setVisibleFlag(wasVisible);
            if (!replace && hub)
                hub->logExecTime();
            lcLog(hub, replace ? "Replaced reference" : "Reloaded reference", mesh->getName(),
                  mesh->objectId);
        } else {
            lcLog(hub, "Didn't read reference mesh (", path, ")");
        }
        // The fresh mesh leaves with the old geometry (or its failed read);
        // its GPU buffers go in the viewport's context.
        scene->makeViewportCurrent();
        fresh.reset();
    }
    sendEvents(hub, replace ? 4 : 3, 1);
    if (ok)
        mesh->refreshChildMeshes();
    return ok;
}

}  // namespace

bool LcScene::reloadReferenceMesh(LcReferenceMesh* referenceMesh)
{
    if (!referenceMesh)
        return false;
    return loadIntoExisting(this, referenceMesh, referenceMesh->filePath, false);
}

bool LcScene::replaceReferenceMesh(LcReferenceMesh* referenceMesh, const QString& path)
{
    if (!referenceMesh)
        return false;
    return loadIntoExisting(this, referenceMesh, cleanAbsolutePath(path), true);
}
