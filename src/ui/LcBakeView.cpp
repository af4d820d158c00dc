#include "ui/LcBakeView.h"

#include "app/LcConnection.h"

LcBakeView::LcBakeView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area)
    : LcDockView(tr("Bake Maps"), QStringLiteral("bakeView"), mainWindow,
                 connection ? connection->preferences : nullptr, area),
      connection(connection)
{
}
