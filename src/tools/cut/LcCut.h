#pragma once

#include "framework/LcTool.h"

// The "Cut" tool; works on objects of class "LcMesh".
class LcCut : public LcTool
{
    Q_OBJECT
public:
    LcCut(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
