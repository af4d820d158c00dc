#include "objects/mesh/LcMeshHooksFromHub.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcPreferences.h"

#include <QDebug>

LcMeshHooks lcMeshHooks(const LcConnection* connection)
{
    LcMeshHooks hooks;
    if (!connection)
        return hooks;
    LcInterfaceServices* hub = connection->interface;
    LcPreferences* preferences = connection->preferences;
    if (hub)
    {
        hooks.line = [hub](const QString& text) { lcLog(hub, qPrintable(text)); };
        hooks.assertFailed = [hub](const char* expression, const char* file, int line) {
            hub->assertFailed(expression, false, file, line, QString(), false);
        };
        hooks.alert = [hub](const QString& text) { hub->alertText(text); };
        hooks.getSaveFileName = [hub](QString& fileName, const QString& caption, const QString& filter) {
            return hub->getSaveFileName(fileName, caption, QString(), filter);
        };
        hooks.startStepTimer = [hub](int index, const QString& label) { hub->startStepTimer(index, label); };
        hooks.logStepTime = [hub](int index) { hub->logStepTime(index); };
    }
    if (preferences)
        hooks.yUp = [preferences]() { return preferences->getBool("yUp"); };
    return hooks;
}
