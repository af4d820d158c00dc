#pragma once

#include "common/MatrixTypes.h"

#include <string>

// The kernels' log texts travel through their progress callback, marked by
// the value kLogText (positive, where progress increments are 0 or
// negative); the application writes them to the standard output as given.
// A piece that ends a line carries its "\n". Without a callback the kernels
// write nothing.
constexpr float kLogText = 1.0f;

inline bool is_log_text(float value) { return value == kLogText; }

inline void log_text(const ProgressCallback& progress, const std::string& text)
{
    if (progress)
        progress(text, kLogText);
}
