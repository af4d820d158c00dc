#include "tools/cut/LcCut.h"

LcCut::LcCut(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcCut::activated() {}

void LcCut::deactivated() {}
