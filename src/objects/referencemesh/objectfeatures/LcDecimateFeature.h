#pragma once

#include "framework/LcObjectFeature.h"

// The "Decimate" feature of a reference mesh.
class LcDecimate : public LcObjectFeature
{
    Q_OBJECT
public:
    LcDecimate(const QString& name, LcConnection* connection, LcObject* object);
};
