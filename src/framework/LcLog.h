#pragma once

// Logging on its own: code that only writes log statements includes this,
// not the hub's header (which brings the OpenGL function table with it).
//
//   lcLog(interface, "Loaded", fileName, count);
//   lcLogStatement(interface) << "Warning:" << "text" << value;

#include <QDebug>

class LcInterfaceServices;

// One log statement on the hub's log device. Without a hub (tests, tools
// built on their own) the statement is discarded.
QDebug lcLogStatement(const LcInterfaceServices* hub);

// One log statement made of the given items, streamed in order.
template <typename... Items>
void lcLog(const LcInterfaceServices* hub, const Items&... items)
{
    QDebug statement = lcLogStatement(hub);
    (statement << ... << items);
}
