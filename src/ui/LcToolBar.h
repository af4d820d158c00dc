#pragma once

#include "framework/LcToolPanels.h"
#include <QIcon>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QToolBar>

class LcExtensionManager;
class LcInterface;
class QAction;

// One checkable button of the tool bar; its object name is the tool id. It
// shows the hover icon while the pointer is over it and while it is checked.
class LcToolButton : public QPushButton
{
    Q_OBJECT
public:
    LcToolButton(const QString& id, const QString& displayName, LcInterface* interface,
                 QWidget* bar = nullptr);

    LcInterface* interface = nullptr;
    QIcon normalIcon;
    QIcon hoverIcon;
    // The bar's action for the button (null outside a bar): a widget in a
    // tool bar is shown and hidden through its action.
    QAction* action = nullptr;

    // Shows or hides the button in its bar.
    void setShown(bool shown);

public Q_SLOTS:
    // The icon for the state: hover icon when checked, normal otherwise.
    void slotToggled(bool checked);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The vertical strip of tool buttons through which the user picks the active
// tool. A click on a button, or a tool selected from anywhere else, ends in
// signalToolSelected with the tool id; the extension manager activates it.
class LcToolBar : public QToolBar, public LcToolBarServices
{
    Q_OBJECT
public:
    explicit LcToolBar(QWidget* parent = nullptr);
    // The event filter (the main window) watches every button.
    LcToolBar(const QString& title, LcInterface* interface, QWidget* parent,
              LcExtensionManager* extensionManager, QObject* mainWindow);

    LcInterface* interface = nullptr;
    LcExtensionManager* extensionManager = nullptr;
    QObject* mainWindow = nullptr;
    QList<LcToolButton*> buttons;

    // A new button named after the tool id with the display name as tip;
    // icons "tools/<id lower case>/icon.png" and "icon_h.png".
    LcToolButton* addToolButton(const QString& id, const QString& displayName) override;
    LcToolButton* findButton(const QString& id) const;
    // Checks the button of the id, unchecks every other one and emits
    // signalToolSelected; false (nothing emitted) when no button has the id.
    bool selectTool(const QString& id) override;
    // "Name", or "Name\n( Key )" with a shortcut.
    void setToolButtonToolTip(const QString& id, const QString& displayName,
                              const QString& shortcutText) override;
    void updateToolBar() override;
    QWidget* toolBarWidget() override { return this; }
    void setToolButtonShown(LcToolButton* button, bool shown) override { button->setShown(shown); }

Q_SIGNALS:
    void signalToolSelected(const QString& id);

public Q_SLOTS:
    void slotToolButtonClicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void init();
};
