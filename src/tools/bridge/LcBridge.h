#pragma once

#include "framework/LcTool.h"

// The "Bridge" tool; works on objects of class "LcMesh".
class LcBridge : public LcTool
{
    Q_OBJECT
public:
    LcBridge(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
