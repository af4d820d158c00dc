#pragma once

#include <dirent.h>

namespace test {

// The threads this process has now: a run that joins its workers leaves no
// more than it found.
inline int processThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace test
