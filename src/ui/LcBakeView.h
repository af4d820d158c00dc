#pragma once

#include "ui/LcDockView.h"

class LcConnection;

// The dock "Bake Maps" of the map baking. Until the baking builds its
// panels it is a plain dock view.
class LcBakeView : public LcDockView
{
    Q_OBJECT
public:
    LcBakeView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area);

    LcConnection* connection = nullptr;
};
