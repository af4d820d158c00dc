#pragma once

#include "framework/LcTool.h"

// The "Slice" tool; works on objects of class "LcMesh".
class LcSlice : public LcTool
{
    Q_OBJECT
public:
    LcSlice(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
