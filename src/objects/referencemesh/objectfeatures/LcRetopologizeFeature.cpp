#include "objects/referencemesh/objectfeatures/LcRetopologizeFeature.h"

#include "framework/LcObject.h"

LcRetopologize::LcRetopologize(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcRetopologize");
    if (object)
        object->addFeatureDropPanel(QStringLiteral("retopologize"), QStringLiteral("Retopologize"),
                             QStringLiteral("Automatic Retopology"), QStringLiteral("ui/referencemesh/retopologize.ui"), true);
}
