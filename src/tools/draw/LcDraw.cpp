#include "tools/draw/LcDraw.h"

LcDraw::LcDraw(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcDraw::activated() {}

void LcDraw::deactivated() {}
