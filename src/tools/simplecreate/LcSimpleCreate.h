#pragma once

#include "framework/LcTool.h"

// The "SimpleCreate" tool; works on objects of class "LcMesh".
class LcSimpleCreate : public LcTool
{
    Q_OBJECT
public:
    LcSimpleCreate(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
