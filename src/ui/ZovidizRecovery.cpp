// The scene document's wiring in the main window and the recovery offer
// after a crash.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "scene/LcScene.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUndoStack>

void Zovidiz::initSceneDocument()
{
    // Without a data folder of its own the program keeps no record: it
    // never writes one into whatever folder happens to be current.
    if (!dataFolder.isEmpty() && QFileInfo(dataFolder).isDir())
        scene->recoveryFilePath = QDir(dataFolder).absoluteFilePath(QStringLiteral("recovery.dat"));
    scene->createSceneReaders();
    // The cameras come with the view's OpenGL initialisation: made here,
    // before any context exists, they could never load their matrices.
    // Every step of the stack (push, undo, redo) changes the scene: it is
    // marked modified first, then backed up at once, so a crash before the
    // next event loses nothing.
    connect(undoStack, &QUndoStack::indexChanged, this, [this] {
        if (!scene || isSessionEnded())
            return;
        scene->setModified();
        writeSceneBackup();
    });
}

bool Zovidiz::offerSceneRecovery()
{
    if (!scene)
        return false;
    if (!crashed) {
        // A session that ended cleanly may still leave a record (a quit
        // signal with unsaved edits): the backup it names is this
        // program's own, to be replaced or removed like one written now.
        // A second copy on the same data folder leaves the first one's alone.
        QString path, sceneFile;
        if (!secondInstance && scene->readRecoveryRecord(path, sceneFile) && !path.isEmpty())
            scene->ownBackupPaths.insert(path);
        return false;
    }
    QString path, sceneFile;
    if (!scene->readRecoveryRecord(path, sceneFile)) {
        lcLog(interface, "Warning:", "Failed to open recovery file!");
        return false;
    }
    if (path.isEmpty())
        return false;
    const QFileInfo backup(path);
    const QFileInfo file(sceneFile);
    // A backup that is gone, or older than its scene file, holds nothing
    // the file does not: the record is stale. Equal times (coarse file
    // system clocks) still offer it: a needless question loses nothing.
    if (!backup.isFile() || (!sceneFile.isEmpty() && file.exists() &&
                             backup.lastModified() < file.lastModified())) {
        lcLog(interface, "Recovery record is stale, removed", path);
        QFile::remove(scene->recoveryFilePath);
        return false;
    }
    // Whatever the answer, the backup is ours to replace or remove from now on.
    scene->ownBackupPaths.insert(path);
    if (!interface->question(
            QStringLiteral("Would you like to recover the last scene you were working on?\n\n%1\n(saved %2)")
                .arg(QDir::toNativeSeparators(path),
                     QLocale().toString(backup.lastModified(), QLocale::LongFormat)))) {
        scene->discardAllBackups();
        return false;
    }
    if (loadThroughScene(QStringLiteral("backup"), path))
        return true;
    interface->alert("Couldn't recover the scene data!");
    return false;
}
