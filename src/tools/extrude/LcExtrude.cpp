#include "tools/extrude/LcExtrude.h"

LcExtrude::LcExtrude(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcExtrude::activated() {}

void LcExtrude::deactivated() {}
