#include "framework/LcModule.h"

#include "app/LcInterface.h"
#include "framework/LcPreferences.h"

#include <QDebug>

namespace {

template <typename... Items>
void logItems(const LcInterface* hub, const Items&... items)
{
    if (!hub || !hub->logDevice)
        return;
    QDebug statement(hub->logDevice);
    (statement << ... << items);
}

}  // namespace

LcModule::LcModule(const QString& name, LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(name, connection, parent)
{
    if (preferences)
        connect(preferences, &LcProperties::signalChanged, this, &LcModule::slotOnPreferenceChanged);
}

LcModule::~LcModule() = default;

void LcModule::initialize()
{
    logItems(interface, name);
}

void LcModule::shutdown()
{
    // A module that has shut down hears no more preference changes.
    if (preferences)
        disconnect(preferences, nullptr, this, nullptr);
    qDeleteAll(children);
    children.clear();
    delete properties;
    properties = nullptr;
}

bool LcModule::runCommand(const QString&)
{
    return false;
}

void LcModule::pieMenuCommand(const QString& command)
{
    logItems(interface, "Module", name, "pie menu command", command);
}

void LcModule::pieMenuCheckCommand(const QString& command, bool checked)
{
    logItems(interface, "Module", name, "pie menu check command", command, checked);
}

void LcModule::shortcut(const QString& command)
{
    logItems(interface, "Module", name, "shortcut", command);
}

void LcModule::slotOnPreferenceChanged(const QString& n)
{
    onPreferenceChanged(n);
    notifyPreferenceChanged(n);
}

void LcModule::onObjectSelected(LcObject*) {}
void LcModule::processEvent(const LcEvent&) {}
void LcModule::viewChanged() {}
void LcModule::notifyPreferenceChanged(const QString&) {}
void LcModule::onPreferenceChanged(const QString&) {}
void LcModule::initializeGL() {}
