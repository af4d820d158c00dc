#pragma once

#include <QTreeWidget>

class QButtonGroup;

// The tree of the scene view. Its exclusive button group holds the
// "Set Central" radio buttons of the object rows, so at most one is checked.
// A drop of the selected row onto another row is announced by signalDragDrop
// after the tree has moved the row.
class LcSceneViewTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit LcSceneViewTreeWidget(QWidget* parent = nullptr);

    QButtonGroup* getButtonGroup() const { return buttonGroup; }

Q_SIGNALS:
    // Emitted after a drop with the dragged (first selected) row and the
    // row under the drop position.
    void signalDragDrop(QTreeWidgetItem* source, QTreeWidgetItem* destination);

protected:
    void dropEvent(QDropEvent* event) override;

private:
    QButtonGroup* buttonGroup = nullptr;
};
