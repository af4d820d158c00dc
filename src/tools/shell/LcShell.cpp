#include "tools/shell/LcShell.h"

LcShell::LcShell(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcShell::activated() {}

void LcShell::deactivated() {}
