#include "objects/mesh/objectfeatures/LcMeshMorpherFeature.h"

LcMeshMorpher::LcMeshMorpher(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshMorpher");
}
