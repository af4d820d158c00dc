#pragma once

#include "framework/LcFeature.h"

class LcObject;

// A feature attached to one scene object: a Qt child of the object,
// destroyed with it, driven by the object's forwarding of panel changes,
// preference changes, events and drawing.
class LcObjectFeature : public LcFeature
{
    Q_OBJECT
public:
    LcObjectFeature(const QString& name, LcConnection* connection, LcObject* object);
    ~LcObjectFeature() override;

    // The owning object (also the Qt parent).
    LcObject* object = nullptr;
    // Set while the feature runs a long operation: the object then reports
    // itself busy and its tool gets no mouse or wheel input.
    bool busy = false;

    // Called in each render pass (0 to 6) of the owning object.
    virtual void draw(int pass);
    // The reference mesh under the owning mesh was reloaded or replaced.
    virtual void onReferenceChanged();
    // The camera moved.
    virtual void viewChanged();
    // Called once when the object has added the feature to its list.
    virtual void onAttached();
    // A feature with a result writes its statistics into the text and
    // returns true; the base leaves the text and returns false.
    virtual bool getInfoText(QString& text);
};
