/*
 * Divides a millisecond count into larger units while it lies strictly above each limit, so
 * exactly 1000 still prints as "1000.0ms".
 */
#include "Timing.h"

#include <cmath>
#include <cstdio>

std::string format_duration(double x, bool precise)
{
    if (!std::isfinite(x))
        return "inf";
    const char* unit = "ms";
    if (x > 1000)
    {
        x /= 1000;
        unit = "s";
        if (x > 60)
        {
            x /= 60;
            unit = "m";
            if (x > 60)
            {
                x /= 60;
                unit = "h";
                // Days begin above 12 hours, not 24, so 13 hours print as "0.5d".
                if (x > 12)
                {
                    x /= 24;
                    unit = "d";
                }
            }
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, precise ? "%.4f%s" : "%.1f%s", x, unit);
    return text;
}
