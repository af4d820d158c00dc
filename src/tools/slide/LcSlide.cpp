#include "tools/slide/LcSlide.h"

LcSlide::LcSlide(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcSlide::activated() {}

void LcSlide::deactivated() {}
