#pragma once

#include <QString>

// The program's private temporary folder, ending in "/": a folder named
// "zovidiz-<user id>" in the system temporary path (which honours TMPDIR),
// created with mode 0700. It is only used when it is a real folder, not a
// symbolic link, owned by this user and closed to everyone else; when that
// name is taken by anything else a fresh private folder is made beside it.
// Empty when no private folder can be had.
QString lcTempFolder();

// The system temporary path (TMPDIR when it names an existing folder,
// otherwise /tmp).
QString lcTempBasePath();
