#pragma once

#include "framework/LcTool.h"

// The "Slide" tool; works on objects of class "LcMesh".
class LcSlide : public LcTool
{
    Q_OBJECT
public:
    LcSlide(const QString& id, const QString& displayName, LcConnection* connection,
          QObject* parent = nullptr);

    void activated() override;
    void deactivated() override;
};
