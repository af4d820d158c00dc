#include "tools/patch/LcPatch.h"

LcPatch::LcPatch(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcPatch::activated() {}

void LcPatch::deactivated() {}
