#include "objects/mesh/objectfeatures/LcMeshSelectFeature.h"

LcMeshSelect::LcMeshSelect(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshSelect");
}
