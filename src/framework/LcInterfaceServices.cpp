/*
 * Saves and restores the hub's blocking switches by scope, and opens log statements that also work
 * without a hub. The blocker reads the four switches before it sets the flagged ones, so nested
 * blockers must end in reverse order, as locals do.
 */
#include "framework/LcInterfaceServices.h"

LcInterfaceBlocker::LcInterfaceBlocker(LcInterfaceServices* interface, int flags) : interface(interface)
{
    if (!interface)
        return;
    undo = interface->isUndoBlocked();
    repaint = interface->isRepaintBlocked();
    updateViews = interface->isUpdateViewsBlocked();
    events = interface->isProcessEventsBlocked();
    if (flags & Undo)
        interface->setUndoBlocked(true);
    if (flags & Repaint)
        interface->setRepaintBlocked(true);
    if (flags & UpdateViews)
        interface->setUpdateViewsBlocked(true);
    if (flags & Events)
        interface->setProcessEventsBlocked(true);
}

LcInterfaceBlocker::~LcInterfaceBlocker()
{
    if (!interface)
        return;
    // Unflagged switches are written back too, so a change made to one of them inside the scope
    // does not outlast it.
    interface->setUndoBlocked(undo);
    interface->setRepaintBlocked(repaint);
    interface->setUpdateViewsBlocked(updateViews);
    interface->setProcessEventsBlocked(events);
}

namespace {

// Swallows the statements of code that runs without a hub.
class LcDiscardingDevice : public QIODevice
{
public:
    LcDiscardingDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override { return size; }
};

}  // namespace

QDebug lcLogStatement(const LcInterfaceServices* hub)
{
    if (hub && hub->logDevice)
        return QDebug(hub->logDevice);
    // Static because the returned QDebug keeps a pointer to the device after this function ends.
    static LcDiscardingDevice discard;
    return QDebug(&discard);
}
