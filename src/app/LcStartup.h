#pragma once

#include <QString>

class QTextStream;

// Process-wide values written once by main before the main window exists.
extern int lcThreadCount;       // the toolkit's ideal thread count
extern QString lcProgramFolder; // folder of the executable
extern QString lcDataFolder;    // empty in portable mode
extern bool lcPortable;

constexpr int lcBuildNumber = 27290;
constexpr const char* lcBuildDate = "01/17/22 10:34:56";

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

// True when a desktop OpenGL context of version 2.0 or above can be made
// with the default surface format.
bool lcHasDesktopGL20();

// The crash-report offer: asks whether to send a report and, on Yes, asks
// for a comment and an e-mail address. Returns true on Yes; cancelled
// inputs leave their texts empty.
bool lcAskCrashReport(QString& comment, QString& email);
