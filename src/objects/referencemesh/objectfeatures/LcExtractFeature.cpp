#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"

#include "framework/LcObject.h"

LcExtract::LcExtract(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcExtract");
    if (object)
        object->addFeatureDropPanel(QStringLiteral("extract"), QStringLiteral("Extract"),
                             QStringLiteral("Extract Masked Area"), QStringLiteral("ui/referencemesh/maskextract.ui"), true);
}
