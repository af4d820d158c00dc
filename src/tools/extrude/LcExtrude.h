#pragma once

#include "framework/LcTool.h"

// The "Extrude" tool; works on objects of class "LcMesh".
class LcExtrude : public LcTool
{
    Q_OBJECT
public:
    LcExtrude(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
