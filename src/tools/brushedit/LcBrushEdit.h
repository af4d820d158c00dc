#pragma once

#include "framework/LcTool.h"

// The "BrushEdit" tool; works on objects of class "LcMesh".
class LcBrushEdit : public LcTool
{
    Q_OBJECT
public:
    LcBrushEdit(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
