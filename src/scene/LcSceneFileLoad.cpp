// Opening files by their suffix: the command line, the recent files and
// files dropped on the window.
#include "scene/LcScene.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "objects/referencemesh/LcReferenceMeshUndo.h"

#include <QFileInfo>
#include <QStringList>

namespace {

QString lowerSuffix(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

}  // namespace

void LcScene::loadFile(const QString& path)
{
    lcLog(interface, "Load file", path);
    // FBX files are left out here: they open through the dialogs only.
    static const QStringList referenceSuffixes = {"obj", "ply", "off", "stl", "lcr"};
    const QString suffix = lowerSuffix(path);
    if (suffix == QLatin1String("lcs"))
        loadSceneFile(path);
    else if (referenceSuffixes.contains(suffix))
        loadReferenceMesh(path);
}

void LcScene::dropFile(const QString& path)
{
    const QString suffix = lowerSuffix(path);
    lcLog(interface, "File dropped on scene", path, suffix);
    if (suffix == QLatin1String("lcs")) {
        loadSceneFile(path);
    } else if (suffix == QLatin1String("obj") || suffix == QLatin1String("lcr")) {
        // Through the undo stack, so the drop can be taken back.
        if (!connection)
            connection = new LcConnection(this, interface, preferences, this);
        auto* command = new LcReferenceMeshLoadUndoCommand(path, connection);
        if (interface)
            interface->pushUndoCommand(command);
        else
            delete command;
    }
}
