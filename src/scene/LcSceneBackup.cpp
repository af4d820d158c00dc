// The scene backup beside its file and the recovery record.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "scene/LcAtomicFile.h"
#include "ui/LcCamera.h"

#include <QFileInfo>

QString LcScene::backupPath(const QString& sceneName)
{
    const QFileInfo info(sceneName);
    // The base name ends at the first dot: head.a.lcs and head.b.lcs share head.bak.
    return info.absolutePath() + QStringLiteral("/") + info.baseName() + QStringLiteral(".bak");
}

void LcScene::saveBackup()
{
    if (saved || untitled || name.isEmpty())
        return;
    const QString path = backupPath(name);
    // The record must never name a backup that was not written: after a
    // failed write it keeps naming the last good one.
    if (!writeSceneFile(path, true))
        return;
    if (lcWriteFileAtomically(recoveryFilePath, (path + QStringLiteral("\n")).toUtf8()) !=
        LcAtomicWriteResult::Ok)
        lcLog(interface, "Warning:", "Failed to open recovery file for writing!");
}

bool LcScene::loadBackup(const QString& path)
{
    newScene(true);
    lcLog(interface, "Load backup file", path);
    if (!readSceneFile(path)) {
        lcLog(interface, "Error:", "Couldn't load scene backup file", path);
        newScene(true);
        if (interface)
            interface->alert("Couldn't load scene backup file!");
        return false;
    }
    saved = false;
    untitled = true;
    centerCamera();
    updateWindowTitle();
    lcLog(interface, "Done");
    return true;
}
