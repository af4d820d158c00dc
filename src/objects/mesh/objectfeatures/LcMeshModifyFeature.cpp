#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"

LcMeshModify::LcMeshModify(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshModify");
}
