// The scene document's wiring in the main window and the recovery offer
// after a crash.
#include "ui/Zovidiz.h"

#include "app/LcInterface.h"
#include "scene/LcScene.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUndoStack>

void Zovidiz::initSceneDocument()
{
    scene->recoveryFilePath = QDir(dataFolder).absoluteFilePath(QStringLiteral("recovery.dat"));
    // The window builds in the data folder, which is the current folder.
    if (!QFileInfo(dataFolder).isDir())
        scene->recoveryFilePath = QDir::current().absoluteFilePath(QStringLiteral("recovery.dat"));
    scene->createSceneReaders();
    // The cameras come with the view's OpenGL initialisation: made here,
    // before any context exists, they could never load their matrices.
    // A push or redo runs the command (and with it the backup) before the
    // index moves, so the first mesh edit after a save finds the scene still
    // saved and writes no backup.
    connect(undoStack, &QUndoStack::indexChanged, this, [this] {
        if (scene && !isSessionEnded())
            scene->setModified();
    });
}

bool Zovidiz::offerSceneRecovery()
{
    if (!crashed || !scene)
        return false;
    QFile record(scene->recoveryFilePath);
    if (!record.open(QIODevice::ReadOnly | QIODevice::Text)) {
        lcLog(interface, "Warning:", "Failed to open recovery file!");
        return false;
    }
    // One line; anything longer than a path is not a record of ours.
    const QString path = QString::fromUtf8(record.readLine(64 * 1024)).trimmed();
    record.close();
    if (path.isEmpty())
        return false;
    if (!interface->question(
            QStringLiteral("Would you like to recover the last scene you where working on?")))
        return false;
    if (loadThroughScene(QStringLiteral("backup"), path))
        return true;
    interface->alert("Couldn't recover the scene data!");
    return false;
}
