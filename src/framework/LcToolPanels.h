#pragma once

#include <QString>

class LcTool;
class LcToolButton;
class QWidget;

// The tool bar as the registry drives it: one button per tool, the checked
// button, tool tips and visibility. The window's tool bar implements it and
// emits signalToolSelected(QString) when a button is pressed.
class LcToolBarServices
{
public:
    virtual ~LcToolBarServices() = default;

    // The bar itself, for showing, hiding and its signal.
    virtual QWidget* toolBarWidget() = 0;
    virtual LcToolButton* addToolButton(const QString& id, const QString& displayName) = 0;
    // Checks the tool's button and emits signalToolSelected; false (nothing
    // emitted) when no button has the id.
    virtual bool selectTool(const QString& id) = 0;
    virtual void setToolButtonToolTip(const QString& id, const QString& displayName,
                                      const QString& shortcut) = 0;
    virtual void updateToolBar() = 0;
    // Shows or hides one of the bar's buttons.
    virtual void setToolButtonShown(LcToolButton* button, bool shown) = 0;
};

// The panel that shows the active tool's options; the window's tool options
// dock implements it.
class LcToolOptionsPanel
{
public:
    virtual ~LcToolOptionsPanel() = default;

    virtual void setTool(LcTool* tool) = 0;
};
