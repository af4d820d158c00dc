// The dialogs of the command module.
#include "app/LcCore.h"

#include "app/LcInterface.h"

void LcCore::showAboutDialog()
{
    lcLog(interface, "Warning:", "Command not available yet:", "about");
}

void LcCore::showPreferencesDialog()
{
    lcLog(interface, "Warning:", "Command not available yet:", "preferences");
}

void LcCore::showShortcutsDialog()
{
    lcLog(interface, "Warning:", "Command not available yet:", "hotkeys");
}

void LcCore::showTurntableDialog()
{
    lcLog(interface, "Warning:", "Command not available yet:", "turntable");
}

void LcCore::renderTurntable(LcTurntableHandler*) {}
