#pragma once

#include "framework/LcModule.h"

#include <QString>
#include <QStringList>

class LcTurntableCamera;
class LcTurntableHandler;

// The command module: carries out the application's global commands by name
// and shows or hides the docks when their view preferences change.
class LcCore : public LcModule
{
    Q_OBJECT
public:
    LcCore(const QString& name, LcConnection* connection, QObject* parent = nullptr);

    // Runs the command of that exact name (case-sensitive). True for every
    // command of the table, whatever its outcome; false for other names.
    bool runCommand(const QString& command) override;
    void onPreferenceChanged(const QString& name) override;

    // Every command name, in the order they are compared.
    static const QStringList& commandNames();
    void showAboutDialog();
    void showPreferencesDialog();
    void showTurntableDialog();
    void renderTurntable(LcTurntableHandler* handler);
    // The camera the turntable turns (not owned); set by whoever owns the
    // scene's camera.
    LcTurntableCamera* turntableCamera = nullptr;

private:
    // The alert for the conditions of commands that need the active
    // reference mesh to put a mesh under; true when they hold.
    bool checkMeshParent();
};
