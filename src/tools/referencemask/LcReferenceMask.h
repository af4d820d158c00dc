#pragma once

#include "framework/LcTool.h"

// The "ReferenceMask" tool; works on objects of class "LcReferenceMesh".
class LcReferenceMask : public LcTool
{
    Q_OBJECT
public:
    LcReferenceMask(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
