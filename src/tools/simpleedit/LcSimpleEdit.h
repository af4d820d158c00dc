#pragma once

#include "framework/LcTool.h"

// The "SimpleEdit" tool; works on objects of class "LcMesh".
class LcSimpleEdit : public LcTool
{
    Q_OBJECT
public:
    LcSimpleEdit(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
