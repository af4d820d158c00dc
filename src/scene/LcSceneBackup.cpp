// The scene backup beside its file and the recovery record.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "scene/LcAtomicFile.h"
#include "ui/LcCamera.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Further names tried when a file of the plain backup name is the user's.
const int kBackupNameTries = 10;
}  // namespace

QString LcScene::backupPath(const QString& sceneName) const
{
    const QFileInfo info(sceneName);
    const QString stem = info.absolutePath() + QStringLiteral("/") + info.fileName();
    for (int n = 0; n < kBackupNameTries; ++n) {
        const QString candidate =
            n == 0 ? stem + QStringLiteral(".bak") : stem + QStringLiteral(".%1.bak").arg(n);
        const QFileInfo file(candidate);
        if (ownBackupPaths.contains(candidate) || (!file.exists() && !file.isSymLink()))
            return candidate;
    }
    return QString();
}

void LcScene::saveBackup()
{
    if (saved || untitled || name.isEmpty())
        return;
    const QString path = backupPath(name);
    if (path.isEmpty()) {
        lcLog(interface, "Warning:", "No free backup file name beside", name);
        return;
    }
    // The record must never name a backup that was not written: after a
    // failed write it keeps naming the last good one.
    if (!writeSceneFile(path, true))
        return;
    ownBackupPaths.insert(path);
    if (recoveryFilePath.isEmpty())
        return;
    if (lcWriteFileAtomically(recoveryFilePath, (path + QStringLiteral("\n") + name + QStringLiteral("\n")).toUtf8()) !=
        LcAtomicWriteResult::Ok)
        lcLog(interface, "Warning:", "Failed to open recovery file for writing!");
}

bool LcScene::readRecoveryRecord(QString& backup, QString& sceneFile) const
{
    backup.clear();
    sceneFile.clear();
    QFile record(recoveryFilePath);
    if (recoveryFilePath.isEmpty() || !record.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Two lines at most; anything longer than a path is not a record of ours.
    backup = QString::fromUtf8(record.readLine(64 * 1024)).trimmed();
    sceneFile = QString::fromUtf8(record.readLine(64 * 1024)).trimmed();
    return true;
}

namespace {
void removeRecordNaming(LcScene& scene, const QSet<QString>& backups)
{
    QString backup, sceneFile;
    if (scene.readRecoveryRecord(backup, sceneFile) && backups.contains(backup))
        QFile::remove(scene.recoveryFilePath);
}
}  // namespace

void LcScene::discardBackups(const QString& sceneName)
{
    const QFileInfo info(sceneName);
    const QString stem = info.absolutePath() + QStringLiteral("/") + info.fileName();
    QSet<QString> removed;
    for (const QString& path : qAsConst(ownBackupPaths)) {
        if (path == stem + QStringLiteral(".bak") ||
            (path.startsWith(stem + QStringLiteral(".")) && path.endsWith(QStringLiteral(".bak"))))
            removed.insert(path);
    }
    // A recovered scene saved under a name of its own no longer needs the
    // backup it came from.
    if (!recoveredBackupPath.isEmpty() && ownBackupPaths.contains(recoveredBackupPath))
        removed.insert(recoveredBackupPath);
    recoveredBackupPath.clear();
    removeRecordNaming(*this, removed);
    for (const QString& path : qAsConst(removed)) {
        QFile::remove(path);
        ownBackupPaths.remove(path);
    }
}

void LcScene::discardAllBackups()
{
    recoveredBackupPath.clear();
    removeRecordNaming(*this, ownBackupPaths);
    for (const QString& path : qAsConst(ownBackupPaths))
        QFile::remove(path);
    ownBackupPaths.clear();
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
    // The backup stays until the recovered scene is saved or the program
    // quits cleanly: until then it is the only copy on disk.
    ownBackupPaths.insert(path);
    recoveredBackupPath = path;
    saved = false;
    untitled = true;
    centerCamera();
    updateWindowTitle();
    lcLog(interface, "Done");
    return true;
}
