#include "tools/bridge/LcBridge.h"

LcBridge::LcBridge(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcBridge::activated() {}

void LcBridge::deactivated() {}
