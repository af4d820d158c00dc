/*
 * Sets up the tree and its button group, and follows a completed drop with a signal naming both
 * rows.
 */
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QButtonGroup>
#include <QDropEvent>

LcSceneViewTreeWidget::LcSceneViewTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    buttonGroup = new QButtonGroup(this);
    setObjectName(QStringLiteral("lcSceneViewTreeWidget"));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setIconSize(QSize(20, 20));
}

void LcSceneViewTreeWidget::dropEvent(QDropEvent* event)
{
    // Both rows are looked up before the base class handles the drop, since moving rows can change
    // the selection and what lies under the pointer.
    QTreeWidgetItem* destination = itemAt(event->pos());
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (!destination || selected.isEmpty()) {
        event->ignore();
        return;
    }
    QTreeWidgetItem* source = selected.first();
    QTreeWidget::dropEvent(event);
    Q_EMIT signalDragDrop(source, destination);
    setSelectionMode(QAbstractItemView::SingleSelection);
}
