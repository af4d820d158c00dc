/*
 * Defines the folder globals, which start as empty paths in portable mode.
 */
#include "framework/LcProgramFolders.h"

QString lcProgramFolder;
QString lcDataFolder;
bool lcPortable = true;
