// Loading and saving scene files through their dialogs.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "ui/LcCamera.h"

#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "scene/LcAtomicFile.h"
#include "scene/LcSymmetryPlane.h"
#include "sketch/LcSketch.h"

#include <QFileInfo>
#include <QTemporaryDir>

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
    // Scenes are named by their absolute path: backups go beside them.
    return replaceSceneFromFile(QFileInfo(path).absoluteFilePath());
}

bool LcScene::loadSceneFromDialog()
{
    if (!mayReplaceScene(*this))
        return false;
    QString path;
    if (!interface ||
        !interface->getOpenFileName(path, QStringLiteral("Load Scene"), QString(), QString::fromLatin1(kSceneFilter)))
        return false;
    return replaceSceneFromFile(QFileInfo(path).absoluteFilePath());
}

bool LcScene::holdsSceneContent() const
{
    for (const LcObject* o : objects)
        if (o->savedInScene)
            return true;
    if (mainSketch && !mainSketch->lines.empty())
        return true;
    for (const LcSymmetryPlane* plane : symmetryPlanes)
        if (!plane->readOnly)
            return true;
    return false;
}

bool LcScene::replaceSceneFromFile(const QString& path)
{
    const auto failed = [&](const QString& reason) {
        lcLog(interface, "Error:", "Couldn't load scene file", path, reason);
        if (interface)
            interface->alertText(QStringLiteral("Couldn't load scene file!\n%1\n%2").arg(path, reason));
        return false;
    };
    // Whatever can be known from the file alone is checked before the open
    // scene is touched: a file that fails here leaves it as it was.
    QString reason;
    if (!checkSceneFile(path, reason))
        return failed(reason);

    // What an object's own reader refuses only shows while reading: the open
    // scene is kept as a scene file of its own and read back if that happens.
    QTemporaryDir keep;
    const QString keptPath = keep.isValid() ? keep.filePath(QStringLiteral("kept.lcs")) : QString();
    const bool hadContent = holdsSceneContent();
    const bool kept = hadContent && !keptPath.isEmpty() && writeSceneFile(keptPath, true);
    const QString keptName = name;
    const bool keptSaved = saved;
    const bool keptUntitled = untitled;
    const bool keptYUp = yUp;
    const QString keptRecovered = recoveredBackupPath;
    if (hadContent && !kept) {
        lcLog(interface, "Warning:", "The open scene could not be kept aside");
        return failed(QStringLiteral("The open scene could not be kept aside."));
    }

    newScene(true);
    sceneReadError.clear();
    if (readSceneFile(path)) {
        finishSceneLoad(*this, path);
        return true;
    }
    reason = sceneReadError.isEmpty() ? QStringLiteral("The file could not be read.") : sceneReadError;
    newScene(true);
    bool restored = !kept;
    if (kept && !(restored = readSceneFile(keptPath))) {
        newScene(true);
        lcLog(interface, "Warning:", "The open scene could not be read back");
    }
    if (restored) {
        name = keptName;
        saved = keptSaved;
        untitled = keptUntitled;
        recoveredBackupPath = keptRecovered;
        // The failed file may have switched the axes: the open scene's own.
        yUp = keptYUp;
        if (preferences)
            preferences->setBool("yUp", keptYUp);
    }
    updateWindowTitle();
    if (interface) {
        interface->updateViews();
        interface->repaint();
    }
    return failed(reason);
}

bool LcScene::checkSceneFile(const QString& path, QString& reason) const
{
    QByteArray data;
    QString error;
    if (!lcReadRegularFile(path, data, &error)) {
        reason = QStringLiteral("The file could not be opened for reading. %1").arg(error).trimmed();
        return false;
    }
    return checkSceneDocument(data, reason);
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
    const QString previousName = name;
    saved = true;
    untitled = false;
    name = path;
    // Saved, the scene is newer than any backup of it, under either name.
    discardBackups(path);
    if (previousName != path && !previousName.isEmpty())
        discardBackups(previousName);
    updateWindowTitle();
    if (interface)
        interface->addRecentFile(path);
    return true;
}
