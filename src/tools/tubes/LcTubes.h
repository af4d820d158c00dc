#pragma once

#include "framework/LcTool.h"

// The "Tubes" tool; works on objects of class "LcMesh".
class LcTubes : public LcTool
{
    Q_OBJECT
public:
    LcTubes(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
