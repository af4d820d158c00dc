// Loading and saving scene files through their dialogs.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "ui/LcCamera.h"

#include <QFileInfo>

namespace {
const char* const kSceneFilter = "Zovidiz Scene Files (*.lcs)";
}  // namespace

namespace {
// The question before an unsaved scene with reference meshes is replaced.
bool mayReplaceScene(LcScene& scene)
{
    if (scene.saved || scene.referenceMeshes.isEmpty() || !scene.interface)
        return true;
    return scene.interface->question(QStringLiteral("The scene is not saved, load another scene anyway?"));
}

void finishSceneLoad(LcScene& scene, const QString& path)
{
    scene.saved = true;
    scene.name = path;
    scene.untitled = false;
    if (scene.interface)
        scene.interface->addRecentFile(path);
    scene.updateWindowTitle();
    scene.centerCamera();
}
}  // namespace

bool LcScene::loadSceneFile(const QString& path)
{
    if (!mayReplaceScene(*this))
        return false;
    newScene(true);
    // Scenes are named by their absolute path: backups go beside them.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!readSceneFile(absolute)) {
        newScene(true);
        return false;
    }
    finishSceneLoad(*this, absolute);
    return true;
}

bool LcScene::loadSceneFromDialog()
{
    if (!mayReplaceScene(*this))
        return false;
    QString path;
    if (!interface ||
        !interface->getOpenFileName(path, QStringLiteral("Load Scene"), QString(), QString::fromLatin1(kSceneFilter)))
        return false;
    path = QFileInfo(path).absoluteFilePath();
    newScene(true);
    if (!readSceneFile(path)) {
        lcLog(interface, "Error:", "Couldn't load scene file", path);
        newScene(true);
        interface->alert("Couldn't load scene file!");
        return false;
    }
    finishSceneLoad(*this, path);
    return true;
}

bool LcScene::saveScene(bool saveAs)
{
    QString path = name;
    if (untitled || saveAs) {
        if (!interface || !interface->getSaveFileName(path, QStringLiteral("Save Scene As"), QString(),
                                                      QString::fromLatin1(kSceneFilter)))
            return false;
        path = QFileInfo(path).absoluteFilePath();
    }
    if (!writeSceneFile(path, false)) {
        lcLog(interface, "Error:", "Couldn't write scene file", path);
        if (interface)
            interface->alert("Couldn't write scene file!");
        return false;
    }
    saved = true;
    untitled = false;
    name = path;
    updateWindowTitle();
    if (interface)
        interface->addRecentFile(path);
    return true;
}
