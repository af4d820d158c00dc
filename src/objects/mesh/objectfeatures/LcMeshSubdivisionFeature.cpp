#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"

#include "framework/LcObject.h"

LcMeshSubdivision::LcMeshSubdivision(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshSubdivision");
    if (object)
        object->addFeatureDropPanel(QStringLiteral("subdivision"), QStringLiteral("Subdivision"),
                             QStringLiteral("Subdivision Surface"), QStringLiteral("ui/mesh/subdivision.ui"), true);
}
