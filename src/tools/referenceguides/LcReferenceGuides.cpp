#include "tools/referenceguides/LcReferenceGuides.h"

LcReferenceGuides::LcReferenceGuides(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcReferenceMesh");
}

void LcReferenceGuides::activated() {}

void LcReferenceGuides::deactivated() {}
