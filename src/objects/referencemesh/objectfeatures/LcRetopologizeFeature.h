#pragma once

#include "framework/LcObjectFeature.h"

// The "Retopologize" feature of a reference mesh.
class LcRetopologize : public LcObjectFeature
{
    Q_OBJECT
public:
    LcRetopologize(const QString& name, LcConnection* connection, LcObject* object);
};
