#pragma once

#include "framework/LcObjectFeature.h"

// The "Extract" feature of a reference mesh.
class LcExtract : public LcObjectFeature
{
    Q_OBJECT
public:
    LcExtract(const QString& name, LcConnection* connection, LcObject* object);
};
