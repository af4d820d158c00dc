#include "tools/circle/LcCircle.h"

LcCircle::LcCircle(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcCircle::activated() {}

void LcCircle::deactivated() {}
