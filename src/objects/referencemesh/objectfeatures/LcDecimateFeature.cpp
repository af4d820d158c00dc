#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"

#include "framework/LcObject.h"

LcDecimate::LcDecimate(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcDecimate");
    if (object)
        object->addFeatureDropPanel(QStringLiteral("decimate"), QStringLiteral("Decimate"),
                             QStringLiteral("Decimate Mesh"), QStringLiteral("ui/referencemesh/decimate.ui"), true);
}
