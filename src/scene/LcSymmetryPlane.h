#pragma once

#include "common/Point3.h"

#include <QString>

#include <cstdint>

// One symmetry plane of the scene. The normal is used unnormalised.
struct LcSymmetryPlane
{
    Point3 normal;
    Point3 position;
    bool selected = false;  // the active plane
    QString name;           // unique among the planes
    QString text;           // label shown in the symmetry options view
    int32_t readOnly = 0;   // 1 for the three default planes
};
