#pragma once

#include "framework/LcObjectFeature.h"

// The "MeshSubdivision" feature of a mesh.
class LcMeshSubdivision : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshSubdivision(const QString& name, LcConnection* connection, LcObject* object);
};
