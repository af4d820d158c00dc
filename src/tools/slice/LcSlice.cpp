#include "tools/slice/LcSlice.h"

LcSlice::LcSlice(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcSlice::activated() {}

void LcSlice::deactivated() {}
