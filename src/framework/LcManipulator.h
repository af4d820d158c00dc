#pragma once

// A transform gizmo whose handles the viewport picks with GL selection:
// drawForPicking draws each handle under its index as selection name.
class LcManipulator
{
public:
    virtual ~LcManipulator() = default;
    virtual void drawForPicking() = 0;
};
