#pragma once

#include "framework/LcObjectFeature.h"

// The "Bake" feature of a mesh.
class LcBake : public LcObjectFeature
{
    Q_OBJECT
public:
    LcBake(const QString& name, LcConnection* connection, LcObject* object);
};
