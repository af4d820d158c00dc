/*
 * Swaps object panels in and out of one scroll area, with a placeholder when there is none to
 * show. QScrollArea::setWidget deletes the widget it held, so the old one is first taken out with
 * takeWidget. Scroll positions live in the object, written when its panel leaves and read back
 * when it returns. The guarded pointer to the shown object turns null by itself when that object
 * is destroyed.
 */
#include "ui/LcInspectorView.h"

#include "app/LcConnection.h"
#include "framework/LcObject.h"

#include <QScrollArea>
#include <QScrollBar>

LcInspectorView::LcInspectorView(QMainWindow* mainWindow, LcConnection* connection,
                                 Qt::DockWidgetArea area)
    : LcDockView(tr("Inspector"), QStringLiteral("inspectorView"), mainWindow,
                 connection ? connection->preferences : nullptr, area),
      connection(connection)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
    }
    setMinimumHeight(1);

    scrollArea = new QScrollArea(this);
    scrollArea->setMinimumHeight(1);
    scrollArea->setWidgetResizable(true);
    scrollArea->setContentsMargins(0, 0, 0, 0);
    scrollArea->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    scrollArea->setCursor(Qt::ClosedHandCursor);
    setWidget(scrollArea);

    QScroller::grabGesture(scrollArea->viewport(), QScroller::LeftMouseButtonGesture);
    connect(QScroller::scroller(scrollArea->viewport()), &QScroller::stateChanged, this,
            &LcInspectorView::slotScrollerStateChanged);

    placeholder = buildPlaceholder(tr("No object selected"), nullptr);
    showInScrollArea(placeholder);
}

LcInspectorView::~LcInspectorView()
{
    // The scroll area would delete what it holds: panels belong to their
    // objects, the placeholder to this dock.
    scrollArea->takeWidget();
    delete placeholder;
}

void LcInspectorView::showInScrollArea(QWidget* widget)
{
    scrollArea->setWidget(widget);
    widget->show();
}

void LcInspectorView::takeShownPanel()
{
    if (!shown)
        return;
    // The positions are read while the panel is still inside, because the range of the bars
    // depends on it.
    shown->panelScroll[0] = scrollArea->horizontalScrollBar()->value();
    shown->panelScroll[1] = scrollArea->verticalScrollBar()->value();
    if (QWidget* panel = scrollArea->takeWidget()) {
        panel->hide();
        // Out of the scroll area the panel has no parent again: its object owns it.
        panel->setParent(nullptr);
    }
}

void LcInspectorView::setObject(LcObject* object)
{
    if (object && object == shown)
        return;
    if (shown) {
        takeShownPanel();
    } else if (scrollArea->widget() == placeholder) {
        // Left inside, the placeholder would be deleted by the next setWidget, though it is needed
        // again later.
        scrollArea->takeWidget();
        placeholder->hide();
    }
    shown = object;
    // An object without a panel still counts as shown, so shownObject returns it while the
    // placeholder is visible.
    if (!object || !object->inspectorPanel) {
        showInScrollArea(placeholder);
        return;
    }
    showInScrollArea(object->inspectorPanel);
    // An object destroyed without clearObject (the whole scene cleared)
    // takes its panel with it: the placeholder comes back.
    connect(object, &QObject::destroyed, this, &LcInspectorView::showPlaceholderIfEmpty,
            Qt::UniqueConnection);
    // Restored only once the panel is in the scroll area, as setValue clamps to the current range
    // of the bar.
    scrollArea->verticalScrollBar()->setValue(object->panelScroll[1]);
    scrollArea->horizontalScrollBar()->setValue(object->panelScroll[0]);
    object->refreshColorButtons();
}

void LcInspectorView::clearObject()
{
    if (shown && scrollArea->widget() == shown->inspectorPanel && shown->inspectorPanel) {
        QWidget* panel = scrollArea->takeWidget();
        // The object's pointer is cleared along with the panel, so it is not left dangling.
        shown->inspectorPanel = nullptr;
        delete panel;
    } else if (scrollArea->widget() != placeholder) {
        scrollArea->takeWidget();
    }
    shown = nullptr;
    if (scrollArea->widget() != placeholder)
        showInScrollArea(placeholder);
}

void LcInspectorView::showPlaceholderIfEmpty()
{
    // Objects shown earlier stay connected, so one of them may be destroyed while another's panel
    // is visible; that panel must then stay.
    if (!scrollArea->widget())
        showInScrollArea(placeholder);
}

void LcInspectorView::slotScrollerStateChanged(QScroller::State state)
{
    scrollArea->setCursor(state == QScroller::Inactive ? Qt::OpenHandCursor : Qt::ClosedHandCursor);
}
