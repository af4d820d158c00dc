#pragma once

#include "framework/LcTool.h"

// The "Patch" tool; works on objects of class "LcMesh".
class LcPatch : public LcTool
{
    Q_OBJECT
public:
    LcPatch(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
