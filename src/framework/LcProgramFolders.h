#pragma once

#include <QString>

// The folders of this run, written once by main before the main window
// exists and read by every layer that finds files of the data folder.
extern QString lcProgramFolder; // folder of the executable
extern QString lcDataFolder;    // empty in portable mode
extern bool lcPortable;
