#pragma once

#include "framework/LcObjectFeature.h"

// The "MeshMorpher" feature of a mesh.
class LcMeshMorpher : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshMorpher(const QString& name, LcConnection* connection, LcObject* object);
};
