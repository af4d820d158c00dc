#include "tools/brushedit/LcBrushEdit.h"

LcBrushEdit::LcBrushEdit(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
}

void LcBrushEdit::activated() {}

void LcBrushEdit::deactivated() {}
