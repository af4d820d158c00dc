#pragma once

#include "framework/LcTool.h"

// The "Shell" tool; works on objects of class "LcMesh".
class LcShell : public LcTool
{
    Q_OBJECT
public:
    LcShell(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
