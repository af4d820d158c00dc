// The dialogs of the command module: About, Preferences and (until the
// camera exists) the turntable's checks.
#include "app/LcCore.h"
#include "app/LcCoreHandlers.h"

#include "app/LcDialogs.h"
#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcDialog.h"
#include "framework/LcLambdaInterfaceHandler.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "ui/Zovidiz.h"

#include <QDesktopServices>
#include <QDir>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>

namespace {
const char* const webSiteUrl = "https://zovidiz.org";
}  // namespace

// --- About -------------------------------------------------------------------

void LcCore::showAboutDialog()
{
    auto* dialog = new LcDialog(QStringLiteral("About Zovidiz"), false, false, nullptr);
    dialog->setWindowFlags(Qt::Dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->loadForm(QStringLiteral("ui/about.ui"), interface);
    dialog->addButtonStretch();
    dialog->addBottomButton(QStringLiteral("Close"), QStringLiteral("about_close"), 0, true);
    dialog->setDefaultButton(QStringLiteral("about_close"));
    auto* handler = new LcLambdaInterfaceHandler(QStringLiteral("about_lambdaHandler"), connection);
    handler->setupWidgets(dialog);
    handler->setTextValue(QStringLiteral("about_version"),
                          QStringLiteral("3") + QStringLiteral(".") + QStringLiteral("00") +
                              QStringLiteral(" ") + QStringLiteral("RC1"));
    handler->setTextValue(QStringLiteral("about_buildNumber"), QStringLiteral("27290"));
    handler->setTextValue(QStringLiteral("about_buildDate"), QStringLiteral("01/17/22 10:34:56"));
    handler->addButtonCallback(QStringLiteral("about_website"), [dialog]() {
        // Opening the browser never waits for it.
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(webSiteUrl)));
        dialog->done(1);
    });
    LcDialogs::current().runDialog(dialog);
    handler->disconnect();
    delete handler;
    delete dialog;
}

// --- Preferences ---------------------------------------------------------------

LcPreferencesHandler::LcPreferencesHandler(LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(QStringLiteral("name"), connection, parent)
{
    workingCopy = new LcPreferences(interface, this);
    if (preferences)
        copyPreferences(workingCopy, preferences);
}

void LcPreferencesHandler::onButtonClicked(const QString& button)
{
    if (button != QLatin1String("preferences_restoreDefaults"))
        return;
    lcLog(interface, "Restore default preferences...");
    if (interface)
        interface->loadPreferences(QStringLiteral("defaults/preferences/"), workingCopy);
    writePropertiesToWidgets(workingCopy);
    lcLog(interface, "Done");
}

void LcPreferencesHandler::onPropertyChanged(const QString& changed)
{
    const QByteArray key = changed.toUtf8();
    if (!hasProperty(workingCopy, changed) || !properties)
        return;
    // Straight into the copy's store: nobody listens to the copy.
    workingCopy->QObject::setProperty(key.constData(), properties->property(key.constData()));
}

void LcCore::showPreferencesDialog()
{
    QWidget* mainWindow = interface ? interface->getMainWindow() : nullptr;
    auto* dialog = new LcDialog(QStringLiteral("Preferences"), true, false, mainWindow);
    auto* handler = new LcPreferencesHandler(connection);
    dialog->addBottomButton(QStringLiteral("Restore Defaults"),
                            QStringLiteral("preferences_restoreDefaults"), 2, false);
    dialog->addButtonStretch();
    dialog->addBottomButton(QStringLiteral("Save"), QStringLiteral("preferences_save"), 1, true);
    dialog->addBottomButton(QStringLiteral("Cancel"), QStringLiteral("preferences_cancel"), 0, true);

    auto* tabs = new QTabWidget();
    tabs->setObjectName(QStringLiteral("preferencesTabs"));
    QStringList paths = QDir(QStringLiteral("ui/preferences"))
                            .entryList(QStringList() << QStringLiteral("*.ui"), QDir::Files, QDir::Name);
    std::sort(paths.begin(), paths.end());
    for (const QString& file : qAsConst(paths)) {
        QWidget* form = handler->loadWidget(QStringLiteral("ui/preferences/") + file, tabs);
        tabs->addTab(form, form->windowTitle());
    }
    dialog->setContentWidget(tabs);
    dialog->setDefaultButton(QStringLiteral("preferences_save"));
    handler->setupWidgets(dialog);
    if (preferences)
        handler->writePropertiesToWidgets(preferences);

    dialog->open();
    if (interface)
        interface->centerOnScreen(dialog);
    const int result = LcDialogs::current().runDialog(dialog);
    if (result == 1 && preferences) {
        for (const QString& key : getPropertyNames(handler->workingCopy)) {
            if (hasProperty(preferences, key))
                preferences->setValue(key, getPropertyValue(handler->workingCopy, key));
        }
        preferences->saveAll();
        lcLog(interface, "Reload preferences...");
        if (interface)
            interface->reloadGlobalPreferences();
        lcLog(interface, "Done");
    }
    delete handler;
    delete dialog;
}

// --- Shortcuts -----------------------------------------------------------------

void LcCore::showShortcutsDialog()
{
    // The shortcut tree needs the main window's shortcut manager dialog
    // support; until then the tool shortcuts are only bound again.
    lcLog(interface, "Warning:", "Command not available yet:", "hotkeys");
    if (interface)
        interface->assignToolShortcuts();
}

// --- Turntable -----------------------------------------------------------------

LcTurntableHandler::LcTurntableHandler(LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(QStringLiteral("name"), connection, parent)
{
}

void LcTurntableHandler::onButtonClicked(const QString&)
{
    // Every button needs the camera first.
    lcLog(interface, "Warning:", "No active camera!");
    if (interface)
        interface->alert("No active camera!");
}

void LcCore::showTurntableDialog()
{
    lcLog(interface, "Warning:", "Command not available yet:", "turntable");
}

void LcCore::renderTurntable(LcTurntableHandler* handler)
{
    Q_UNUSED(handler)
    lcLog(interface, "Create turntable animation");
    // The scene has no camera yet: the rendering stops at its first check.
    lcLog(interface, "Warning:", "No active camera!");
    if (interface)
        interface->alert("No active camera!");
}
