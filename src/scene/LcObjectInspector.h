#pragma once

class LcObject;

// The panel that shows the selected object, as the scene drives it: the
// window registers its inspector here, so the scene never knows the dock.
class LcObjectInspector
{
public:
    virtual ~LcObjectInspector() = default;

    virtual void setObject(LcObject* object) = 0;
    virtual void clearObject() = 0;
    virtual LcObject* shownObject() const = 0;
};
