#include "ui/LcBakeView.h"

#include "app/LcConnection.h"
#include "framework/LcObject.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPoint>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace
{

// The bake panel's remembered scroll position lives on its object, apart
// from the inspector's, so the two docks never move each other.
const char* const kScrollProperty = "bakePanelScroll";

QPoint scrollOf(const LcObject* object)
{
    return object->property(kScrollProperty).toPoint();
}

bool showsBakePanel(const LcObject* object)
{
    return object && object->bakePanel
           && (object->className == QLatin1String("LcMesh") || object->className == QLatin1String("LcReferenceMesh"));
}

}  // namespace

LcBakeView::LcBakeView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area)
    : LcDockView(tr("Bake Maps"), QStringLiteral("bakeView"), mainWindow,
                 connection ? connection->preferences : nullptr, area),
      connection(connection)
{
    if (connection)
    {
        preferences = connection->preferences;
        interface = connection->interface;
        scene = connection->scene;
    }
    setMinimumHeight(1);
    scrollArea = new QScrollArea(this);
    scrollArea->setMinimumHeight(1);
    scrollArea->setWidgetResizable(true);
    scrollArea->setContentsMargins(0, 0, 0, 0);
    scrollArea->setCursor(Qt::ClosedHandCursor);
    setWidget(scrollArea);
    QScroller::grabGesture(scrollArea->viewport(), QScroller::LeftMouseButtonGesture);
    connect(QScroller::scroller(scrollArea->viewport()), &QScroller::stateChanged, this,
            &LcBakeView::slotScrollerStateChanged);

    placeholder = new QWidget();
    auto* outer = new QVBoxLayout(placeholder);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(new QLabel(tr("No mesh or reference mesh selected"), placeholder));
    row->addStretch(1);
    outer->addLayout(row);
    showWidget(placeholder);
}

LcBakeView::~LcBakeView()
{
    // The scroll area deletes what it holds: the panels belong to their
    // objects, the placeholder to this dock.
    takeCurrentPanel();
    if (scrollArea->widget() == placeholder)
        scrollArea->takeWidget();
    delete placeholder;
}

void LcBakeView::showWidget(QWidget* widget)
{
    scrollArea->setWidget(widget);
    widget->show();
}

void LcBakeView::takeCurrentPanel()
{
    if (!current)
        return;
    current->setProperty(kScrollProperty, QPoint(scrollArea->horizontalScrollBar()->value(),
                                                 scrollArea->verticalScrollBar()->value()));
    if (current->bakePanel && scrollArea->widget() == current->bakePanel)
    {
        QWidget* panel = scrollArea->takeWidget();
        panel->hide();
        // Out of the scroll area the panel has no parent: its object owns it.
        panel->setParent(nullptr);
    }
}

void LcBakeView::setCurrentObject(LcObject* object)
{
    if (object && object == current)
        return;
    if (current)
        takeCurrentPanel();
    else if (scrollArea->widget() == placeholder)
    {
        scrollArea->takeWidget();
        placeholder->hide();
    }
    else
        scrollArea->takeWidget();  // a panel whose object is gone is never shown again
    current = nullptr;
    if (!showsBakePanel(object))
    {
        showWidget(placeholder);
        return;
    }
    current = object;
    showWidget(object->bakePanel);
    // An object destroyed without onObjectDeleted (the whole scene cleared)
    // takes its panel with it: the placeholder comes back.
    connect(object, &QObject::destroyed, this, &LcBakeView::showPlaceholderIfEmpty, Qt::UniqueConnection);
    const QPoint scroll = scrollOf(object);
    scrollArea->verticalScrollBar()->setValue(scroll.y());
    scrollArea->horizontalScrollBar()->setValue(scroll.x());
    object->refreshColorButtons();
}

void LcBakeView::onObjectDeleted()
{
    if (current && current->bakePanel && scrollArea->widget() == current->bakePanel)
    {
        QWidget* panel = scrollArea->takeWidget();
        current->bakePanel = nullptr;
        delete panel;
    }
    else if (scrollArea->widget() != placeholder)
        scrollArea->takeWidget();
    current = nullptr;
    if (scrollArea->widget() != placeholder)
        showWidget(placeholder);
}

void LcBakeView::showPlaceholderIfEmpty()
{
    if (!scrollArea->widget())
        showWidget(placeholder);
}

void LcBakeView::slotScrollerStateChanged(QScroller::State state)
{
    scrollArea->setCursor(state == QScroller::Inactive ? Qt::OpenHandCursor : Qt::ClosedHandCursor);
}
