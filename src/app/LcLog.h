#pragma once

// Logging is declared with the framework; this adds the hub's own overloads
// for callers that hold the concrete hub.
#include "framework/LcLog.h"

#include <cstddef>

class LcInterface;

QDebug lcLogStatement(const LcInterface* hub);
// Without a hub: discarded, as with a null hub of either kind.
inline QDebug lcLogStatement(std::nullptr_t)
{
    return lcLogStatement(static_cast<const LcInterfaceServices*>(nullptr));
}

template <typename... Items>
void lcLog(const LcInterface* hub, const Items&... items)
{
    QDebug statement = lcLogStatement(hub);
    (statement << ... << items);
}
template <typename... Items>
void lcLog(std::nullptr_t, const Items&... items)
{
    lcLog(static_cast<const LcInterfaceServices*>(nullptr), items...);
}
