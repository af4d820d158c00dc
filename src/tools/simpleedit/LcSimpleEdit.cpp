#include "tools/simpleedit/LcSimpleEdit.h"

LcSimpleEdit::LcSimpleEdit(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcSimpleEdit::activated() {}

void LcSimpleEdit::deactivated() {}
