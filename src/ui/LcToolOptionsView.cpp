/*
 * Shows the active tool's options panel inside the dock and swaps it as the tool or the folded
 * state changes. setTool records the tool and, when the dock is open, installs its panel or the
 * placeholder; onContract shrinks the dock and onExpand installs the panel of whichever tool is
 * current by then. Panels are only borrowed, and the tool is held through a QPointer, which
 * becomes null if the tool is deleted.
 */
#include "ui/LcToolOptionsView.h"

#include "app/LcConnection.h"

#include <algorithm>

LcToolOptionsView::LcToolOptionsView(QMainWindow* mainWindow, LcConnection* connection,
                                     Qt::DockWidgetArea area)
    : LcDockView(tr("Tool Options"), QStringLiteral("toolOptionsView"), mainWindow,
                 connection ? connection->preferences : nullptr, area),
      connection(connection)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
    }
    setMinimumHeight(1);
    setMinimumWidth(20);

    placeholder = buildPlaceholder(tr("No tool selected"), this);
    setWidget(placeholder);

    setProperty("visibleInFullscreen", true);
}

// A panel with minimum width 200, no base height and a size hint of 240 gives 200 by 240. The
// height is at least 1, since a widget without a layout can have a hint of -1.
QSize LcToolOptionsView::panelSize(const QWidget* panel)
{
    const int height = panel->baseSize().height() > 0 ? panel->baseSize().height()
                                                       : panel->sizeHint().height();
    return QSize(panel->minimumWidth(), std::max(height, 1));
}

void LcToolOptionsView::showWidget(QWidget* newWidget)
{
    QWidget* old = widget();
    if (old == newWidget)
        return;
    setWidget(newWidget);
    if (old && old != placeholder) {
        old->hide();
        // The tool owns its panel; the dock must not delete it.
        old->setParent(nullptr);
    }
}

void LcToolOptionsView::setTool(LcTool* newTool)
{
    // Stored before the folded check, so that onExpand can find the tool's panel later.
    tool = newTool;
    if (!newTool) {
        if (!contracted) {
            showWidget(placeholder);
            placeholder->show();
        }
        resetTitle();
        return;
    }
    setTitleDetail(newTool->getDisplayName());
    if (contracted)
        return;
    QWidget* panel = newTool->optionsWidget;
    if (!panel) {
        showWidget(placeholder);
        placeholder->show();
        return;
    }
    showWidget(panel);
    panel->show();
    const QSize size = panelSize(panel);
    setMinimumSize(size);
    // The minimum width just set decides the final width.
    resize(30, size.height());
}

void LcToolOptionsView::onContract(bool before)
{
    if (!before)
        return;
    if (tool && tool->optionsWidget) {
        QWidget* panel = tool->optionsWidget;
        // The minimum has to drop first, or the old one would stop the resize to a height of 1.
        setMinimumSize(panel->minimumWidth(), 1);
        resize(panel->minimumWidth(), 1);
        panel->hide();
    } else if (!tool) {
        placeholder->hide();
        setMinimumHeight(1);
        resize(width(), 1);
    }
}

void LcToolOptionsView::onExpand(bool before)
{
    if (!before)
        return;
    if (tool && tool->optionsWidget) {
        QWidget* panel = tool->optionsWidget;
        // The panel may belong to a tool chosen while the dock was folded, so it is installed here
        // and not just shown.
        showWidget(panel);
        const QSize size = panelSize(panel);
        setMinimumSize(size);
        panel->show();
        setMinimumSize(size);
        resize(size);
    } else if (!tool && !contracted) {
        showWidget(placeholder);
        placeholder->show();
    }
}

void LcToolOptionsView::onSetFloating(bool)
{
    if (tool && tool->optionsWidget)
        setMinimumSize(panelSize(tool->optionsWidget));
}
