#pragma once

#include "framework/LcInterfaceServices.h"

// Holds back the frames an action would draw inside its call and asks for
// one frame once it ends. A repaint draws the whole scene before it returns
// (the undo stack's change hook repaints on every pushed step, and so do the
// tools' own repaints), and a software-rendered frame of a reference of
// millions of triangles takes far longer than the edit itself. The frame
// the action needs is drawn by the event loop right after it instead.
// A caller's own block stays in place.
class LcDeferredFrame
{
public:
    explicit LcDeferredFrame(LcInterfaceServices* services)
        : interface(services), wasBlocked(services && services->isRepaintBlocked())
    {
        if (interface)
            interface->setRepaintBlocked(true);
    }
    ~LcDeferredFrame()
    {
        if (!interface)
            return;
        interface->setRepaintBlocked(wasBlocked);
        if (!wasBlocked)
            interface->updateViewportCursor();  // a frame request, drawn by the event loop
    }
    LcDeferredFrame(const LcDeferredFrame&) = delete;
    LcDeferredFrame& operator=(const LcDeferredFrame&) = delete;

private:
    LcInterfaceServices* interface = nullptr;
    bool wasBlocked = false;
};
