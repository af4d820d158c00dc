#pragma once

#include <QString>
#include <QWidget>

class LcVBoxLayout;
class QPushButton;
class QVBoxLayout;

// A collapsible panel: a bold title button over a container that slides open
// and shut (70 ms) around the content widget. It starts collapsed, showing
// only the button; each click toggles it.
class LcDropPanel : public QWidget
{
    Q_OBJECT
public:
    LcDropPanel(const QString& panelName, const QString& title, const QString& toolTip,
                QWidget* contentWidget, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded; }
    QString getPanelName() const { return panelName; }
    QWidget* getContentWidget() const { return contentWidget; }
    QPushButton* getDropButton() const { return dropButton; }
    QWidget* getContainerWidget() const { return containerWidget; }

    // The height the container opens to: the content's base size height, or
    // its size hint when the form sets no base size.
    int getContentHeight() const;

Q_SIGNALS:
    // Emitted after each toggle with the panel name and the new state.
    void signalExpandDropPanel(QString panelName, bool expanded);

public Q_SLOTS:
    // Toggles the panel; the argument is not used.
    void slotExpandButtonClicked(bool checked);

private:
    QString title;
    QString toolTip;
    QString panelName;
    bool expanded = false;
    QWidget* contentWidget = nullptr;
    QVBoxLayout* baseLayout = nullptr;
    QVBoxLayout* outerLayout = nullptr;
    QPushButton* dropButton = nullptr;
    QWidget* baseWidget = nullptr;
    QWidget* containerWidget = nullptr;
    LcVBoxLayout* contentLayout = nullptr;
};
