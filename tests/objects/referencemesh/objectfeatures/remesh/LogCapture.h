#pragma once

// Collects the log texts a remesh kernel sends through its callback, joined;
// progress reports are left out.
#include "objects/referencemesh/objectfeatures/remesh/KernelLog.h"

#include <string>

namespace remeshtest
{

struct LogCapture
{
    std::string text;
    ProgressCallback sink()
    {
        return [this](const std::string& t, float value) {
            if (is_log_text(value))
                text += t;
        };
    }
};

} // namespace remeshtest
