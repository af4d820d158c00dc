#include "tools/tubes/LcTubes.h"

LcTubes::LcTubes(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcTubes::activated() {}

void LcTubes::deactivated() {}
