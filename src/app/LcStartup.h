#pragma once

#include "framework/LcLogDevice.h"
#include "framework/LcProgramFolders.h"

#include <QString>

#include <memory>

class QLockFile;
class QTextStream;

// Process-wide values written once by main before the main window exists.
extern int lcThreadCount;       // the toolkit's ideal thread count
// Another Zovidiz holds the data folder's instance lock.
extern bool lcSecondInstance;
// The folder the program was started in, before the data folder became
// current: relative paths on the command line are the user's, from there.
extern QString lcStartFolder;

// Sets the heap's policy for the whole process; called first thing by main.
// Blocks below 32 MiB come from the heap, and up to 128 MiB freed at its top
// stays mapped: an interactive run (a preview, a tool's drag) frees and
// allocates the same tens of megabytes again on every click, and each page
// given back to the system costs a fault and its zeroing when written
// again, which on a busy machine took longer than the run's own work.
// Larger blocks are mapped and unmapped on their own as before.
void lcTuneAllocator();

// The previous run's log, kept for one more run.
constexpr const char* lcPreviousLogFileName = "zovidiz_log.prev.txt";

constexpr int lcBuildNumber = 27290;
// When this program was compiled, as "MM/dd/yy hh:mm:ss".
QString lcBuildDate();

// The default data folder: the writable application-data location with
// "3" appended to the path text itself (not as a sub-folder).
QString lcDefaultDataFolder();

struct LcFolderChoice
{
    QString dataFolder;  // what the main window receives; empty when portable
    bool portable = true;
};

// Start-up steps 4 to 7: enters the program folder, reads "appdata.json"
// there, enters the data folder when it exists and prints every message of
// these steps to `out`. Leaves the current folder at the data folder, or at
// the program folder when the data folder is empty, missing or cannot be
// entered.
LcFolderChoice lcSetUpFolders(const QString& programFolder, QTextStream& out);

// The crash test on the previous run's log: reads "zovidiz_log.txt" of the
// current folder, prints "LAST LINE " and "Was crashed " (or "Failed to
// open log file!") and returns whether the last line differs from the
// clean-exit marker "Zovidiz shutdown". No log file: not crashed.
bool lcPreviousRunCrashed(QTextStream& out);

// Empties this run's log. The main log's earlier content (the previous
// run's log, possibly a crashed one) is first moved to
// "zovidiz_log.prev.txt", replacing the one kept before.
void lcStartFreshLog();

// Empty when the folder can be written; otherwise the message that says
// what will not work.
QString lcDataFolderProblem(const QString& folder);

// Takes the data folder's instance lock ("zovidiz.lock" in the current
// folder) for the life of `lock`. False when another running Zovidiz holds
// it; a lock left by a process that is gone is taken over.
bool lcLockDataFolder(std::unique_ptr<QLockFile>& lock);

// True when a desktop OpenGL context of version 2.0 or above can be made
// with the default surface format.
bool lcHasDesktopGL20();

// The crash-report offer: asks whether to send a report and, on Yes, asks
// for a comment and an e-mail address. Returns true on Yes; cancelled
// inputs leave their texts empty.
bool lcAskCrashReport(QString& comment, QString& email);
