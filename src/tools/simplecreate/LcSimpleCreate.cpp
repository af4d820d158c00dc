#include "tools/simplecreate/LcSimpleCreate.h"

LcSimpleCreate::LcSimpleCreate(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcSimpleCreate::activated() {}

void LcSimpleCreate::deactivated() {}
