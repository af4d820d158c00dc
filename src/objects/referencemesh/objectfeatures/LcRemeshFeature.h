#pragma once

#include "framework/LcObjectFeature.h"

// The "Remesh" feature of a reference mesh.
class LcRemesh : public LcObjectFeature
{
    Q_OBJECT
public:
    LcRemesh(const QString& name, LcConnection* connection, LcObject* object);
};
