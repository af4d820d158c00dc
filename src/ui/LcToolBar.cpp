/*
 * Builds the tool buttons and keeps exactly the chosen tool's button checked. A choice arrives
 * either as a click or through selectTool; both walk the buttons, set the checked state and the
 * icon together, emit signalToolSelected and then let the interface refresh focus and cursor. The
 * object name ties it together: it carries the tool id on the button, and matching is by that
 * name. The interface may be null, in which case only the bar itself is updated.
 */
#include "ui/LcToolBar.h"

#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"

#include <QAction>
#include <QFileInfo>
#include <QMainWindow>

LcToolButton::LcToolButton(const QString& id, const QString& displayName, LcInterface* interface,
                           QWidget* bar)
    : QPushButton(bar), interface(interface)
{
    // The id "Move" looks in "tools/move/", a path relative to the working directory; the object
    // name keeps the id's own case.
    const QString folder = QStringLiteral("tools/") + id.toLower() + QLatin1Char('/');
    // A missing file gives an empty icon; the button still works.
    auto iconFile = [](const QString& path) { return QFileInfo::exists(path) ? QIcon(path) : QIcon(); };
    normalIcon = iconFile(folder + QStringLiteral("icon.png"));
    hoverIcon = iconFile(folder + QStringLiteral("icon_h.png"));
    setIcon(normalIcon);
    setCheckable(true);
    setToolTip(displayName);
    setObjectName(id);
    setCursor(Qt::ArrowCursor);
    setProperty("toolButton", true);
    setIconSize(QSize(28, 28));
}

void LcToolButton::setShown(bool shown)
{
    // The bar lays its widgets out from the action's state later; the
    // button follows at once, so callers see the new state straight away.
    if (action)
        action->setVisible(shown);
    setVisible(shown);
}

void LcToolButton::slotToggled(bool checked)
{
    setIcon(checked ? hoverIcon : normalIcon);
}

void LcToolButton::enterEvent(QEvent* event)
{
    setIcon(hoverIcon);
    QPushButton::enterEvent(event);
}

void LcToolButton::leaveEvent(QEvent* event)
{
    // A checked button keeps the hover icon after the pointer has left.
    setIcon(isChecked() ? hoverIcon : normalIcon);
    QPushButton::leaveEvent(event);
}

LcToolBar::LcToolBar(QWidget* parent) : QToolBar(QStringLiteral("Tools"), parent)
{
    init();
}

LcToolBar::LcToolBar(const QString& title, LcInterface* interface, QWidget* parent,
                     LcExtensionManager* extensionManager, QObject* mainWindow)
    : QToolBar(title, parent), interface(interface), extensionManager(extensionManager),
      mainWindow(mainWindow)
{
    init();
    if (extensionManager)
        extensionManager->setToolBar(this);
}

void LcToolBar::init()
{
    setObjectName(QStringLiteral("toolBar"));
    setFloatable(true);
    setOrientation(Qt::Vertical);
    setAllowedAreas(Qt::AllToolBarAreas);
    setIconSize(QSize(28, 28));
}

LcToolButton* LcToolBar::addToolButton(const QString& id, const QString& displayName)
{
    // The button starts without a parent; addWidget puts it in the bar, which then owns it, and
    // returns the action that setShown needs later.
    auto* button = new LcToolButton(id, displayName, interface);
    if (mainWindow)
        button->installEventFilter(mainWindow);
    QAction* action = addWidget(button);
    action->setToolTip(displayName);
    action->setObjectName(id);
    button->action = action;
    // The clicked signal is used rather than toggled, so the setChecked calls below do not run the
    // slot again.
    connect(button, &QPushButton::clicked, this, &LcToolBar::slotToolButtonClicked);
    buttons.append(button);
    return button;
}

// Compares the exact id, including case, and gives null when no button matches.
LcToolButton* LcToolBar::findButton(const QString& id) const
{
    for (LcToolButton* button : buttons) {
        if (button->objectName() == id)
            return button;
    }
    return nullptr;
}

bool LcToolBar::selectTool(const QString& id)
{
    bool found = false;
    for (LcToolButton* button : findChildren<LcToolButton*>()) {
        if (button->objectName() == id) {
            // Setting the state from code does not emit clicked, so the signal below is the only
            // one sent for this selection.
            button->setChecked(true);
            Q_EMIT signalToolSelected(id);
            found = true;
        } else {
            button->setChecked(false);
        }
        // Changing the checked state does not change the icon by itself, so the icon is set by
        // hand for each button.
        button->slotToggled(button->isChecked());
    }
    updateGeometry();
    if (interface) {
        interface->focusViewport();
        interface->updateViewportCursor();
    }
    return found;
}

void LcToolBar::slotToolButtonClicked()
{
    // The slot serves all buttons and learns which one was clicked from the sender's object name.
    const QString id = sender() ? sender()->objectName() : QString();
    for (LcToolButton* button : findChildren<LcToolButton*>()) {
        // Qt flips a checkable button before it emits clicked. An inactive tool's button therefore
        // reads true here and is announced, while the active tool's button reads false and is
        // simply checked again. The state must be read before setChecked overwrites it.
        const bool checkedNow = button->isChecked();
        if (button->objectName() == id) {
            button->setChecked(true);
            // A click on the active tool's button only keeps it checked.
            if (checkedNow)
                Q_EMIT signalToolSelected(id);
        } else {
            button->setChecked(false);
        }
        button->slotToggled(button->isChecked());
        button->repaint();
    }
    if (interface) {
        interface->focusMainWindow();
        interface->updateViewportCursor();
    }
    updateGeometry();
    repaint();
    if (interface)
        interface->repaint();
}

void LcToolBar::setToolButtonToolTip(const QString& id, const QString& displayName,
                                     const QString& shortcutText)
{
    const QString tip = shortcutText.isEmpty()
                            ? displayName
                            : displayName + QStringLiteral("\n( ") + shortcutText + QStringLiteral(" )");
    for (LcToolButton* button : qAsConst(buttons)) {
        if (button->objectName() == id)
            button->setToolTip(tip);
    }
}

void LcToolBar::updateToolBar()
{
    updateGeometry();
    // Over the 3D view no layout sizes the bar: it fits its visible buttons
    // itself, or a bar first shown empty keeps an empty size.
    QWidget* parent = parentWidget();
    if (parent && !parent->layout() && !qobject_cast<QMainWindow*>(parent))
        adjustSize();
    update();
}

void LcToolBar::enterEvent(QEvent* event)
{
    // The helper is hidden while the pointer is over the bar and comes back in leaveEvent.
    if (interface)
        interface->showHelper(false);
    QToolBar::enterEvent(event);
}

void LcToolBar::leaveEvent(QEvent* event)
{
    if (interface) {
        interface->updateViewportCursor();
        interface->showHelper(true);
    }
    QToolBar::leaveEvent(event);
}
