#pragma once

#include "framework/LcObjectFeature.h"

// The "Glue" feature of a reference mesh.
class LcGlue : public LcObjectFeature
{
    Q_OBJECT
public:
    LcGlue(const QString& name, LcConnection* connection, LcObject* object);
};
