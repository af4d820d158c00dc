#pragma once

#include "framework/LcTool.h"

// The "Draw" tool; works on objects of class "LcMesh".
class LcDraw : public LcTool
{
    Q_OBJECT
public:
    LcDraw(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
