#include "objects/referencemesh/objectfeatures/LcRemeshFeature.h"

#include "framework/LcObject.h"

LcRemesh::LcRemesh(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcRemesh");
    if (object)
        object->addFeatureDropPanel(QStringLiteral("remesh"), QStringLiteral("Remesh"),
                             QStringLiteral("Field-Aligned Remesh"), QStringLiteral("ui/referencemesh/remesh.ui"), true);
}
