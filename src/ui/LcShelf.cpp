/*
 * Builds the slim toolbar docks: the shelf with its drag grip, the buttons meant for its row and
 * the gaps between them. A button collects its entries through addMenuItem(), and
 * buildDropDownMenu() then turns them into actions connected to the main window. Enter and leave
 * events swap a button's two icons; `hoverShown` records which one is up, so that refresh() can
 * put the normal one back.
 */
#include "ui/LcShelf.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>

LcShelfTitleBar::LcShelfTitleBar(QWidget* parent) : QWidget(parent)
{
    setContentsMargins(0, 0, 0, 0);
    auto* layout = new QHBoxLayout(this);
    layout->setMargin(0);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grip = new QWidget(this);
    // The fixed height wins over the expanding policy set next, so the strip grows in width only.
    grip->setFixedHeight(5);
    grip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(grip);
    setCursor(Qt::OpenHandCursor);
}

void LcShelfTitleBar::mousePressEvent(QMouseEvent* event)
{
    // An ignored mouse event travels on to the parent widget, here the shelf that installed this
    // title bar.
    event->ignore();
}

void LcShelfTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    event->ignore();
}

void LcShelfTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}

LcShelf::LcShelf(const QString& name, const QString& text, LcInterface* interface, QWidget* mainWindow)
    : QDockWidget(text, mainWindow), interface(interface)
{
    setObjectName(name);
    setWindowTitle(text);
    setFloating(false);
    // Movable alone means the user can neither close the shelf nor float it, only move it within
    // the top area.
    setFeatures(QDockWidget::DockWidgetMovable);
    setAllowedAreas(Qt::TopDockWidgetArea);
    auto* inner = new QWidget(this);
    row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    setWidget(inner);
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Equal limits pin the height to 40 and replace the minimum height of 1 set above; the minimum
    // width of 1 stays.
    setMinimumHeight(40);
    setMaximumHeight(40);
    setTitleBarWidget(new LcShelfTitleBar(this));
    setProperty("isLcDockWidget", false);
    setStyleSheet(QStringLiteral("padding: 0px; margin: 0px; spacing: 0px;"));
    if (mainWindow)
        installEventFilter(mainWindow);
}

void LcShelf::mouseMoveEvent(QMouseEvent*) {}

void LcShelf::mouseReleaseEvent(QMouseEvent*) {}

LcShelfButton::LcShelfButton(const QString& name, const QString& text, const QString& imageName,
                             QWidget* parent)
    : QToolButton(parent)
{
    setText(text);
    setObjectName(name);
    setFixedWidth(35);
    setFixedHeight(35);
    setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::NoFocus);
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    QFont small = font();
    small.setPixelSize(10);
    setFont(small);
    setIconSize(QSize(24, 24));
    if (imageName.isEmpty())
        return;
    // The image name "Save" gives "icons/toolbars/save.png" and "icons/toolbars/save_h.png", both
    // relative to the working directory.
    const QString base = QStringLiteral("icons/toolbars/") + imageName.toLower();
    const QString normalPath = base + QStringLiteral(".png");
    const QString hoverPath = base + QStringLiteral("_h.png");
    // A missing image leaves the button showing its text.
    const bool normalLoaded = QFileInfo::exists(normalPath);
    const bool hoverLoaded = QFileInfo::exists(hoverPath);
    if (normalLoaded)
        normalIcon = QIcon(normalPath);
    if (hoverLoaded)
        hoverIcon = QIcon(hoverPath);
    // With only one image loaded, hovering would swap in an empty icon or be unable to swap back,
    // so the effect needs both.
    hasHoverImage = normalLoaded && hoverLoaded;
    setIcon(normalIcon);
}

LcShelfButton::~LcShelfButton()
{
    qDeleteAll(items);
    // A menu made here has no parent: it goes with its button.
    if (QMenu* dropDown = menu()) {
        setMenu(nullptr);
        delete dropDown;
    }
}

void LcShelfButton::addMenuItem(const QString& name, const QString& text, bool checkable,
                                bool checked, bool separator)
{
    items.append(new LcShelfMenuItem{name, text, checkable, checked, separator});
}

// Call this once, after the last addMenuItem(): a menu that is already set is kept, and each call
// appends all items to it.
void LcShelfButton::buildDropDownMenu(QObject* mainWindow)
{
    if (items.isEmpty())
        return;
    QMenu* dropDown = menu();
    const bool made = !dropDown;
    if (made)
        dropDown = new QMenu(text());
    // Finding the slot by name spares this code the main window's class. Without the slot the
    // entries still appear but are not connected.
    const bool hasSlot =
        mainWindow && mainWindow->metaObject()->indexOfSlot("slotShelfButtonMenuItemClicked()") >= 0;
    for (const LcShelfMenuItem* item : qAsConst(items)) {
        if (item->separator) {
            dropDown->addSeparator();
            continue;
        }
        QAction* action = dropDown->addAction(item->text);
        // triggered() is connected without arguments, so the object name is what identifies the
        // chosen entry.
        action->setObjectName(item->name);
        if (item->checkable) {
            action->setCheckable(true);
            action->setChecked(item->checked);
        }
        dropDownActions.append(action);
        if (hasSlot)
            connect(action, SIGNAL(triggered()), mainWindow, SLOT(slotShelfButtonMenuItemClicked()));
    }
    if (made)
        setMenu(dropDown);
}

void LcShelfButton::refresh()
{
    if (hasHoverImage && hoverShown) {
        setIcon(normalIcon);
        hoverShown = false;
    }
    // repaint() draws at once, where update() would only queue a paint event.
    repaint();
}

void LcShelfButton::enterEvent(QEvent* event)
{
    if (hasHoverImage) {
        setIcon(hoverIcon);
        hoverShown = true;
    }
    update();
    QToolButton::enterEvent(event);
}

void LcShelfButton::leaveEvent(QEvent* event)
{
    if (hasHoverImage) {
        setIcon(normalIcon);
        hoverShown = false;
    }
    update();
    QToolButton::leaveEvent(event);
}

LcShelfSpacer::LcShelfSpacer(int width, int height)
    : QSpacerItem(width, height, QSizePolicy::Minimum, QSizePolicy::Minimum), storedWidth(width)
{
}
