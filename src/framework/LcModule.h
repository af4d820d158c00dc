#pragma once

#include "framework/LcInterfaceHandler.h"

#include <QList>
#include <QString>

class LcObject;
struct LcEvent;

// A global command handler: receives global commands by name, application
// events, object selection, view changes and preference changes. Created
// and initialised by the registry once the OpenGL context exists and shut
// down when the registry is destroyed.
class LcModule : public LcInterfaceHandler
{
    Q_OBJECT
public:
    LcModule(const QString& name, LcConnection* connection, QObject* parent);
    ~LcModule() override;

    // Objects the module owns; shutdown deletes them.
    QList<QObject*> children;

    // Logs the module's name; called once right after creation.
    virtual void initialize();
    // Deletes the owned objects and the property store; the module is not
    // used afterwards.
    virtual void shutdown();
    virtual void onObjectSelected(LcObject* object);
    // True when the module took the command; the base takes none.
    virtual bool runCommand(const QString& command);
    virtual void processEvent(const LcEvent& event);
    virtual void viewChanged();
    virtual void notifyPreferenceChanged(const QString& name);
    virtual void onPreferenceChanged(const QString& name);
    virtual void initializeGL();
    // Pie-menu and keyboard commands reach modules through runCommand; these
    // only log.
    virtual void pieMenuCommand(const QString& command);
    virtual void pieMenuCheckCommand(const QString& command, bool checked);
    virtual void shortcut(const QString& command);

public Q_SLOTS:
    void slotOnPreferenceChanged(const QString& name);
};
