#include "objects/mesh/objectfeatures/LcBakeFeature.h"

LcBake::LcBake(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcBake");
}
