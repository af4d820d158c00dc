#include "tools/referencemask/LcReferenceMask.h"

LcReferenceMask::LcReferenceMask(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcReferenceMesh");
}

void LcReferenceMask::activated() {}

void LcReferenceMask::deactivated() {}
