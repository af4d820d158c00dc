#pragma once

// Numbers in the scene file's XML: floats as TinyXML-2's own "%.8g" text,
// with a ninth digit for the floats eight digits do not bring back exactly
// (about one in seventy), so a save and load never moves a vertex. Written
// without the C library's locale lookups, so a user's locale never changes
// a file.

#include "common/Point3.h"

#include <tinyxml2.h>

#include <charconv>
#include <cmath>

inline void lcPushFloatAttribute(tinyxml2::XMLPrinter& printer, const char* name, float value)
{
    char text[48];
    std::to_chars_result end =
        std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::general, 8);
    float back = 0.0f;
    const std::from_chars_result parsed = std::from_chars(text, end.ptr, back);
    if (std::isfinite(value) && (parsed.ec != std::errc() || back != value))
        end = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::general, 9);
    *end.ptr = '\0';
    printer.PushAttribute(name, text);
}

// A point with its normal as the attributes "px" "py" "pz" "nx" "ny" "nz".
inline void lcPushPointAttributes(tinyxml2::XMLPrinter& printer, const Point3& position,
                                  const Point3& normal)
{
    lcPushFloatAttribute(printer, "px", position.x);
    lcPushFloatAttribute(printer, "py", position.y);
    lcPushFloatAttribute(printer, "pz", position.z);
    lcPushFloatAttribute(printer, "nx", normal.x);
    lcPushFloatAttribute(printer, "ny", normal.y);
    lcPushFloatAttribute(printer, "nz", normal.z);
}
