#pragma once

#include "framework/LcToolPanels.h"
#include "framework/LcTool.h"
#include "ui/LcDockView.h"

#include <QPointer>

class LcConnection;
class LcInterface;
class LcInterfaceServices;
class LcScene;

// The dock "Tool Options": the options panel of the active tool as the
// dock's widget, sized from the panel, with the tool's name in the title.
// With no tool it shows "No tool selected". While the dock is folded its
// widget stays hidden and a new tool only changes the title; the panel goes
// in at the next expand.
class LcToolOptionsView : public LcDockView, public LcToolOptionsPanel
{
    Q_OBJECT
public:
    LcToolOptionsView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area);

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    QWidget* placeholder = nullptr;

    void setTool(LcTool* tool) override;
    LcTool* getTool() const { return tool; }

    void onContract(bool before) override;
    void onExpand(bool before) override;
    void onSetFloating(bool floating) override;

private:
    // The panel's minimum width and base height (its size hint's height when
    // it has no base size).
    static QSize panelSize(const QWidget* panel);
    // Makes the widget the dock's; a tool panel it replaces goes back to its tool.
    void showWidget(QWidget* widget);
    QPointer<LcTool> tool;
};
