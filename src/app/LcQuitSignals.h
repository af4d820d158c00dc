#pragma once

#include <functional>

class QObject;

// Turns SIGTERM, SIGHUP and SIGINT (logout, kill, Ctrl+C in a terminal)
// into a call of `onQuit` with the signal number from the event loop of the
// thread that owns `context`, so the program can end its session normally.
// The signal handler only writes the number into a pipe. When `context` is
// destroyed the signals get their default action back. False when the pipe
// or a handler cannot be set up.
bool lcInstallQuitSignals(QObject* context, std::function<void(int)> onQuit);

// The name of one of those signals ("SIGTERM", ...).
const char* lcQuitSignalName(int sig);
