#pragma once

#include "framework/LcObjectFeature.h"

// The "MeshModify" feature of a mesh.
class LcMeshModify : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshModify(const QString& name, LcConnection* connection, LcObject* object);
};
