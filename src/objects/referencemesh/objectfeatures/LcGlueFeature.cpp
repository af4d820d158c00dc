#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"

#include "framework/LcObject.h"

LcGlue::LcGlue(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcGlue");
    if (object)
        object->addFeatureDropPanel(QStringLiteral("glue"), QStringLiteral("Glue"),
                             QStringLiteral("Glue Meshes"), QStringLiteral("ui/referencemesh/glue.ui"), true);
}
