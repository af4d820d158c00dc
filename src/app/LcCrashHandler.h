#pragma once

#include <QString>

// The file suffix of crash reports in the report folder; the main window
// picks reports up by it.
constexpr const char* lcCrashReportSuffix = ".zcr";

// Installs the crash handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT. On such a signal it writes a report (application name, signal,
// stack trace, path and last 64 KiB of the attached log) into `reportFolder` (created when
// missing) using only async-signal-safe calls, then lets the process die of
// the signal. All paths are fixed here, at install time. Returns false when
// the handler could not be installed.
bool lcInstallCrashHandler(const QString& appName, const QString& reportFolder, const QString& logFile);
