#pragma once

#include <QString>

#include <functional>

// How the matrix mesh and its renderer reach the application without
// depending on it: every member may be empty (tests, benchmarks), and then
// the call does nothing (a dialog counts as cancelled, yUp as true). The
// mesh library builds one from a connection (lcMeshHooks).
struct LcMeshHooks
{
    // One log statement, items already joined by single blanks.
    std::function<void(const QString&)> line;
    // A failed consistency check: expression, source file, line.
    std::function<void(const char*, const char*, int)> assertFailed;
    std::function<void(const QString&)> alert;
    // Asks for a file to write; false when cancelled.
    std::function<bool(QString& fileName, const QString& caption, const QString& filter)> getSaveFileName;
    std::function<void(int, const QString&)> startStepTimer;
    std::function<void(int)> logStepTime;
    // The global preference "yUp".
    std::function<bool()> yUp;

    void log(const QString& text) const
    {
        if (line)
            line(text);
    }
};
