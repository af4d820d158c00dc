#pragma once

#include "framework/LcTool.h"

// The "ReferenceGuides" tool; works on objects of class "LcReferenceMesh".
class LcReferenceGuides : public LcTool
{
    Q_OBJECT
public:
    LcReferenceGuides(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
