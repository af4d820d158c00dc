#pragma once

#include "framework/LcObjectFeature.h"

// The "MeshSelect" feature of a mesh.
class LcMeshSelect : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshSelect(const QString& name, LcConnection* connection, LcObject* object);
};
