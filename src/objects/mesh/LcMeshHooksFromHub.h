#pragma once

#include "common/LcMeshHooks.h"

class LcConnection;

// The hooks of the matrix mesh wired to the application: the hub's log,
// assertion report, alerts, file dialog and step timers, and the global
// preference "yUp". A null connection (or hub) gives empty hooks.
LcMeshHooks lcMeshHooks(const LcConnection* connection);
