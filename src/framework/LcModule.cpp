/*
 * Ties a global module to the preference store and takes that link, its widgets and its owned
 * objects down again at shutdown. A preference change runs onPreferenceChanged first and
 * notifyPreferenceChanged second. The remaining hooks are defaults for subclasses: they do
 * nothing, decline the command or log it.
 */
#include "framework/LcModule.h"

#include "framework/LcLog.h"
#include "framework/LcPreferences.h"

#include <QDebug>
#include <QWidget>

LcModule::LcModule(const QString& name, LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(name, connection, parent)
{
    if (preferences)
        connect(preferences, &LcProperties::signalChanged, this, &LcModule::slotOnPreferenceChanged);
}

LcModule::~LcModule() = default;

void LcModule::initialize()
{
    lcLog(interface, name);
}

void LcModule::shutdown()
{
    // A module that has shut down hears no more preference changes.
    if (preferences)
        disconnect(preferences, nullptr, this, nullptr);
    // Nor any widget change: the store is gone.
    for (QWidget* form : qAsConst(forms))
    {
        if (!form)
            continue;
        disconnect(form, nullptr, this, nullptr);
        // Disconnecting the form does not cover its children, whose signals are connections of
        // their own; findChildren reaches them at every depth.
        for (QWidget* widget : form->findChildren<QWidget*>())
            disconnect(widget, nullptr, this, nullptr);
    }
    forms.clear();
    clearWidgetLists();
    // qDeleteAll leaves the dangling pointers in the list, so it must be cleared before anything
    // walks it again.
    qDeleteAll(children);
    children.clear();
    delete properties;
    // With the pointer null, a repeated shutdown deletes nothing here.
    properties = nullptr;
}

bool LcModule::runCommand(const QString&)
{
    return false;
}

void LcModule::pieMenuCommand(const QString& command)
{
    lcLog(interface, "Module", name, "pie menu command", command);
}

void LcModule::pieMenuCheckCommand(const QString& command, bool checked)
{
    lcLog(interface, "Module", name, "pie menu check command", command, checked);
}

void LcModule::shortcut(const QString& command)
{
    lcLog(interface, "Module", name, "shortcut", command);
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
