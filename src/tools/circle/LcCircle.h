#pragma once

#include "framework/LcTool.h"

// The "Circle" tool; works on objects of class "LcMesh".
class LcCircle : public LcTool
{
    Q_OBJECT
public:
    LcCircle(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
