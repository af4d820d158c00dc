/*
 * Gives a dock widget its own title bar, with close, expand and contract buttons, and ties forms
 * loaded into it to overridable hooks. The title bar reports clicks through signals, which the
 * dock answers by updating its state and calling its hooks. Changes of form values go through an
 * internal handler object that passes each one to the matching hook of the dock. A main window
 * that has the expected slots takes over closing and resizing; otherwise the dock does this work
 * itself. Forms are first loaded, then added, and can be searched and bound from then on.
 */
#include "ui/LcDockView.h"

#include "app/LcLog.h"
#include "framework/LcInterfaceHandler.h"
#include "framework/LcPreferences.h"
#include "ui/LcUiLoader.h"
#include "ui/Zovidiz.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The dock's form binding: the interface handlers' binding code, with its
// value hooks handed on to the dock's own.
class LcDockFormBinding : public LcInterfaceHandler
{
public:
    // Takes over the dock's object name as it is now, so the dock has to be named before this
    // object is made.
    explicit LcDockFormBinding(LcDockView* dock)
        : LcInterfaceHandler(dock->objectName(), nullptr, dock), dock(dock)
    {
    }

    // Each hook passes its arguments on unchanged; float values arrive in the dock's onDouble.
    void onButtonClicked(const QString& n) override { dock->onButton(n); }
    void onStringChanged(const QString& n, const QString& v) override { dock->onString(n, v); }
    void onBoolChanged(const QString& n, bool v) override { dock->onBoolean(n, v); }
    void onIntChanged(const QString& n, int v) override { dock->onInteger(n, v); }
    void onFloatChanged(const QString& n, float v) override { dock->onDouble(n, v); }
    void onColorChanged(const QString& n, const QColor& v) override { dock->onColor(n, v); }
    void onFalloffChanged(const QString& n, const LcFalloffControlParams& v) override
    {
        dock->onFalloff(n, v);
    }
    void onVector3DChanged(const QString& n, const QVector3D& v) override { dock->onVector3D(n, v); }
    void onPropertyChanged(const QString& n) override { dock->onPropertyChanged(n); }

private:
    LcDockView* dock;
};

// The name in styleHook becomes a property set to true, by which a style sheet can tell the
// buttons apart. It is set before the button is first shown, so the style applies without a second
// polish.
QPushButton* titleButton(QWidget* parent, const char* styleHook, Qt::CursorShape cursor)
{
    auto* button = new QPushButton(parent);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFlat(true);
    button->setProperty("little", true);
    button->setProperty("ignoredByInterfaceHandler", true);
    button->setProperty(styleHook, true);
    button->setCursor(cursor);
    return button;
}

// The signature must be in Qt's normalized form, as in slotClickMenu(QString,bool) without const
// or reference, or the slot is not found. Inherited slots count as well, and a null object has
// none.
bool hasSlot(const QObject* object, const char* signature)
{
    return object && object->metaObject()->indexOfSlot(signature) >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Title bar

LcDockViewTitleBar::LcDockViewTitleBar(QDockWidget* dock) : QWidget(dock), dock(dock)
{
    title = dock->windowTitle();
    label = new QLabel(title, this);
    QFont font = label->font();
    font.setWeight(75);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1").arg(QStringLiteral("#ffb45a")));

    closeButton = titleButton(this, "dockwidgetclose", Qt::ArrowCursor);
    closeButton->setObjectName(QStringLiteral("logWindow"));
    closeButton->setFocusPolicy(Qt::NoFocus);
    connect(closeButton, &QPushButton::released, this, &LcDockViewTitleBar::slotHideButtonClicked);

    expandButton = titleButton(this, "dockwidgetexpand", Qt::PointingHandCursor);
    expandButton->setFocusPolicy(Qt::NoFocus);
    connect(expandButton, &QPushButton::released, this, &LcDockViewTitleBar::slotExpandButtonClicked);

    contractButton = titleButton(this, "dockwidgetcontract", Qt::PointingHandCursor);
    connect(contractButton, &QPushButton::released, this,
            &LcDockViewTitleBar::slotContractButtonClicked);

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(4, 2, 2, 4);
    layout->addWidget(expandButton);
    layout->addWidget(contractButton);
    layout->addWidget(label);
    layout->addStretch();
    layout->addWidget(closeButton);

    setCursor(Qt::OpenHandCursor);
    // Only a floating dock can be contracted, so a docked one shows neither button.
    contractButton->setVisible(dock->isFloating());
    expandButton->hide();

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &LcDockViewTitleBar::slotShowContextMenu);

    // The dock creates its title bar inside its own constructor body, where it already counts as
    // an LcDockView, so the cast succeeds. Any other dock widget gets the bar without these
    // connections.
    if (auto* view = qobject_cast<LcDockView*>(dock)) {
        connect(this, &LcDockViewTitleBar::signalClickMenu, view, &LcDockView::slotClickMenu);
        connect(this, &LcDockViewTitleBar::signalExpandClicked, view, &LcDockView::slotExpandClicked);
        connect(this, &LcDockViewTitleBar::signalContractClicked, view,
                &LcDockView::slotContractClicked);
    }
}

// An ignored mouse event travels on to the dock widget, which handles dragging and floating by the
// title bar. Accepting it in this or the next two handlers would stop that.
void LcDockViewTitleBar::mousePressEvent(QMouseEvent* event)
{
    event->ignore();
}

void LcDockViewTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    event->ignore();
}

void LcDockViewTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}

// The window title itself never holds the detail, so reading it again is enough to remove it.
void LcDockViewTitleBar::resetTitle()
{
    title = dock->windowTitle();
    label->setText(title);
}

void LcDockViewTitleBar::setTitleDetail(const QString& detail)
{
    // Starts from the window title each time, so details replace each other: title Bake and detail
    // 3 give Bake (3), with a trailing space.
    title = dock->windowTitle() + QStringLiteral(" (") + detail + QStringLiteral(") ");
    label->setText(title);
}

// Only asks for the dock to be closed; whether it is hidden here or by the main window is decided
// in slotClickMenu of the dock.
void LcDockViewTitleBar::slotHideButtonClicked()
{
    Q_EMIT signalClickMenu(dock->objectName(), false);
}

// While floating, exactly one of the two buttons is visible, depending on the contracted flag.
// Docking hides both and forgets the contraction, so a dock that floats again starts with the
// contract button.
void LcDockViewTitleBar::slotSetFloating(bool floating)
{
    if (floating) {
        expandButton->setVisible(contracted);
        contractButton->setVisible(!contracted);
    } else {
        expandButton->hide();
        contractButton->hide();
        contracted = false;
    }
}

void LcDockViewTitleBar::slotShowContextMenu(const QPoint& position)
{
    QMenu menu(this);
    QAction* action = menu.addAction(tr("Visible In Fullscreen"));
    action->setObjectName(QStringLiteral("visibleInFullscreen"));
    action->setCheckable(true);
    action->setChecked(dock->property("visibleInFullscreen").toBool());
    // exec waits until the menu closes and returns null if nothing was chosen, which leaves the
    // property alone. Choosing the entry has already toggled its check mark, so isChecked gives
    // the new state.
    if (menu.exec(mapToGlobal(position)) == action)
        dock->setProperty("visibleInFullscreen", action->isChecked());
}

// Keeps the top left corner and the width and changes only the height, over 70 milliseconds. The
// call returns at once; the animation runs from the event loop and deletes itself at the end.
void LcDockViewTitleBar::animateHeight(int height)
{
    auto* animation = new QPropertyAnimation(dock, "geometry", dock);
    const QRect from = dock->geometry();
    animation->setDuration(70);
    animation->setStartValue(from);
    animation->setEndValue(QRect(from.topLeft(), QSize(from.width(), height)));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LcDockViewTitleBar::slotContractButtonClicked()
{
    Q_EMIT signalContractClicked(true);
    // Must be read before the animation starts, as the geometry shrinks from then on and the
    // height to return to would be lost.
    if (dock->isFloating())
        rememberedGeometry = dock->geometry();
    // A target of 0 ends at the smallest height the dock allows, since Qt keeps a widget's
    // geometry within its size limits.
    animateHeight(0);
    contracted = true;
    contractButton->hide();
    expandButton->setVisible(dock->isFloating());
    // Sent after the animation has been started, not when it is done, so listeners may still see
    // the old height.
    Q_EMIT signalContractClicked(false);
}

void LcDockViewTitleBar::slotExpandButtonClicked()
{
    Q_EMIT signalExpandClicked(true);
    // Only the remembered height is used. Position and width come from the current geometry, so a
    // dock moved while contracted expands where it is now.
    animateHeight(rememberedGeometry.height());
    expandButton->hide();
    contracted = false;
    contractButton->setVisible(dock->isFloating());
    Q_EMIT signalExpandClicked(false);
}

// ---------------------------------------------------------------------------
// Dock view

LcDockView::LcDockView(const QString& title, const QString& objectName, QMainWindow* mainWindow,
                       LcPreferences* preferences, Qt::DockWidgetArea area)
    : QDockWidget(title, mainWindow), preferences(preferences), mainWindow(mainWindow), area(area)
{
    // Comes first because the form binding created below reads the name in its constructor.
    setObjectName(objectName);
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);

    titleBar = new LcDockViewTitleBar(this);
    setTitleBarWidget(titleBar);
    // Slots run in the order they were connected, so the title bar has its buttons right before
    // the dock's own slot calls onSetFloating.
    connect(this, &LcDockView::signalSetFloating, titleBar, &LcDockViewTitleBar::slotSetFloating);
    connect(this, &LcDockView::signalSetFloating, this, &LcDockView::slotSetFloating);
    connect(this, &QDockWidget::dockLocationChanged, this, &LcDockView::slotDockLocationChanged);

    if (mainWindow)
        mainWindow->addDockWidget(area, this);

    // A minimum of 1 lets the dock shrink almost to nothing when it is contracted.
    setMinimumHeight(1);
    setMinimumWidth(300);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    // The main window adjusts the dock's size when it floats or docks and
    // then calls notifyFloating; without that service the dock tells its
    // title bar itself.
    if (hasSlot(mainWindow, "slotDockResized(bool)"))
        connect(this, SIGNAL(topLevelChanged(bool)), mainWindow, SLOT(slotDockResized(bool)));
    else
        connect(this, &QDockWidget::topLevelChanged, this, &LcDockView::notifyFloating);
    // Connected by name, so the main window's class need not declare this slot. If it has none,
    // slotClickMenu hides the dock itself.
    if (hasSlot(mainWindow, "slotClickMenu(QString,bool)"))
        connect(this, SIGNAL(signalClickMenu(QString,bool)), mainWindow,
                SLOT(slotClickMenu(QString,bool)));

    setProperty("isLcDockWidget", true);
    // Brings title bar and area in line with the starting state, so it has to follow the
    // connections above. During construction a subclass does not exist yet, so this call reaches
    // only the empty onSetFloating of this class.
    Q_EMIT signalSetFloating(isFloating());

    if (preferences)
        connect(preferences, &LcProperties::signalChanged, this, &LcDockView::slotOnPreferenceChanged);

    // From here on the value setters below can be used, as they all go through the handler.
    handler = new LcDockFormBinding(this);
    properties = handler->properties;
    contracted = false;

    if (mainWindow) {
        installEventFilter(mainWindow);
        // Covers the widgets that exist now, such as the title bar and its buttons. Forms added
        // later do not get the filter from this loop.
        for (QWidget* widget : findChildren<QWidget*>())
            widget->installEventFilter(mainWindow);
    }
}

LcDockView::~LcDockView() = default;

// Returns null after logging the reason if the file cannot be opened or holds no usable form, so
// callers must be ready for null. A loaded form belongs to the given parent.
QWidget* LcDockView::loadUiForm(const QString& path, QWidget* parent)
{
    QFile file(path);
    QWidget* form = nullptr;
    QString reason;
    if (file.open(QIODevice::ReadOnly)) {
        LcUiLoader loader;
        form = loader.load(&file, parent);
        file.close();
        // The file opened but gave no form, so the loader knows the cause; when opening fails, the
        // file does.
        if (!form)
            reason = loader.errorString();
    } else {
        reason = file.errorString();
    }
    if (!form) {
        lcLog(preferences ? preferences->interface : nullptr, "Warning:", "Couldn't load form",
              path, reason);
        return nullptr;
    }
    // Keeps the form's own minimum height from blocking the dock's contraction.
    form->setMinimumHeight(1);
    return form;
}

// Null is accepted, so the result of loadUiForm can be passed on without a test.
void LcDockView::addFormWidget(QWidget* widget)
{
    if (!widget)
        return;
    formWidgets.append(widget);
    handler->setupWidgets(widget);
}

// Forms are searched in the order they were added, and the first match wins if a name occurs
// twice. Only widgets below a form are found, not the form itself by its own name.
QWidget* LcDockView::findWidget(const QString& name) const
{
    for (QWidget* form : formWidgets) {
        if (!form)
            continue;
        if (QWidget* found = form->findChild<QWidget*>(name))
            return found;
    }
    return nullptr;
}

void LcDockView::setWidgetVisible(const QString& name, bool visible)
{
    if (QWidget* widget = findWidget(name))
        widget->setVisible(visible);
}

void LcDockView::bindWidgets()
{
    handler->bindWidgets();
}

void LcDockView::writePropertiesToWidgets()
{
    handler->writePropertiesToWidgetsOnLoad();
}

// The dock keeps no form values of its own: this and the following setters hand name and value to
// the handler.
bool LcDockView::setButtonChecked(const QString& n, bool v) { return handler->setButtonChecked(n, v); }
void LcDockView::setButtonCheckedSilent(const QString& n, bool v) { handler->setButtonCheckedSilent(n, v); }
bool LcDockView::setIntValue(const QString& n, int v) { return handler->setIntValue(n, v); }
void LcDockView::setIntValueSilent(const QString& n, int v) { handler->setIntValueSilent(n, v); }
bool LcDockView::setFloatValue(const QString& n, float v) { return handler->setFloatValue(n, v); }
void LcDockView::setFloatValueSilent(const QString& n, float v) { handler->setFloatValueSilent(n, v); }
bool LcDockView::setTextValue(const QString& n, const QString& v) { return handler->setTextValue(n, v); }
void LcDockView::setTextValueSilent(const QString& n, const QString& v) { handler->setTextValueSilent(n, v); }
bool LcDockView::setColorValue(const QString& n, const QColor& v) { return handler->setColorValue(n, v); }
void LcDockView::setColorValueSilent(const QString& n, const QColor& v) { handler->setColorValueSilent(n, v); }
bool LcDockView::setFalloffValue(const QString& n, const LcFalloffControlParams& v)
{
    return handler->setFalloffValue(n, v);
}
void LcDockView::setFalloffValueSilent(const QString& n, const LcFalloffControlParams& v)
{
    handler->setFalloffValueSilent(n, v);
}
void LcDockView::setVector3DValueSilent(const QString& n, const QVector3D& v)
{
    handler->setVector3DValueSilent(n, v);
}

void LcDockView::refreshView()
{
    // The dock's children are painted with it: one update of the dock
    // repaints every widget inside, without a walk over them (the inspector
    // and bake panels hold hundreds, and every undo step refreshes every
    // dock). Only an OpenGL widget would need an update of its own, and no
    // dock holds one.
    update();
    // update only schedules a repaint, so whatever updateView changes now is already part of it.
    updateView();
}

// Announces a new floating state to both title bar and dock. A main window with its own resize
// slot calls this once the size is adjusted; otherwise Qt's signal leads here directly.
void LcDockView::notifyFloating(bool floating)
{
    Q_EMIT signalSetFloating(floating);
}

void LcDockView::resetTitle()
{
    titleBar->resetTitle();
}

void LcDockView::setTitleDetail(const QString& detail)
{
    titleBar->setTitleDetail(detail);
}

// Empty defaults, so a dock without its own version of a hook simply passes over that event.
void LcDockView::slotOnPreferenceChanged(const QString&) {}
void LcDockView::onSetFloating(bool) {}
void LcDockView::onShowView(bool) {}
void LcDockView::updateView() {}
void LcDockView::onExpand(bool) {}
void LcDockView::onContract(bool) {}
void LcDockView::onButton(const QString&) {}
void LcDockView::onString(const QString&, const QString&) {}
void LcDockView::onBoolean(const QString&, bool) {}
void LcDockView::onInteger(const QString&, int) {}
void LcDockView::onDouble(const QString&, float) {}
void LcDockView::onColor(const QString&, const QColor&) {}
void LcDockView::onFalloff(const QString&, const LcFalloffControlParams&) {}
void LcDockView::onVector3D(const QString&, const QVector3D&) {}
void LcDockView::onPropertyChanged(const QString&) {}

void LcDockView::slotClickMenu(const QString& name, bool checked)
{
    // Without the main window's view commands the close button still closes.
    if (!hasSlot(mainWindow, "slotClickMenu(QString,bool)") && name == objectName() && !checked)
        hide();
    Q_EMIT signalClickMenu(name, checked);
}

void LcDockView::slotSetFloating(bool floating)
{
    // The area is refreshed before the hook, so onSetFloating already finds the current one.
    if (mainWindow)
        area = mainWindow->dockWidgetArea(this);
    onSetFloating(floating);
}

void LcDockView::slotDockLocationChanged(Qt::DockWidgetArea)
{
    // Asks the main window instead of using the argument, just as slotSetFloating does, so both
    // store the same answer.
    if (mainWindow)
        area = mainWindow->dockWidgetArea(this);
}

// Runs twice per click, with true before the animation starts and with false right after. The flag
// is already cleared in the first call, so onExpand must use its argument to tell the two apart.
void LcDockView::slotExpandClicked(bool before)
{
    contracted = false;
    onExpand(before);
    setFocus(Qt::OtherFocusReason);
}

// Mirrors slotExpandClicked: contracted is already true when onContract is first called, although
// the dock still has its full height.
void LcDockView::slotContractClicked(bool before)
{
    contracted = true;
    onContract(before);
    setFocus(Qt::OtherFocusReason);
}

void LcDockView::enterEvent(QEvent* event)
{
    QDockWidget::enterEvent(event);
    // The cast gives null for a missing main window or one of another class, and then nothing more
    // happens.
    if (auto* window = qobject_cast<Zovidiz*>(mainWindow))
        window->updateShelfButtons();
}

// The stretches on both sides centre the text, and the one below keeps it at the top. Label and
// layouts belong to the returned widget, which belongs to the parent; with a null parent the
// caller has to delete it.
QWidget* LcDockView::buildPlaceholder(const QString& text, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(new QLabel(text, widget));
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    return widget;
}
