/*
 * Builds a dialog from nested layouts: a content area on top, an optional stretch, and a row of
 * buttons below. The constructor fills the content area with an empty placeholder, which loadForm
 * and setContentWidget exchange for the real content, through the scroll area when there is one. A
 * bottom button carries its result code and closing flag as dynamic properties, and one shared
 * click slot reads them back to decide whether the dialog ends.
 */
#include "framework/LcDialog.h"

#include "framework/LcInterfaceServices.h"
#include "ui/LcUiLoader.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QVBoxLayout>

LcDialog::LcDialog(const QString& title, bool addStretch, bool scrollable, QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Tool);
    setWindowTitle(title);

    mainLayout = new QVBoxLayout();
    setLayout(mainLayout);
    contentLayout = new QVBoxLayout();
    mainLayout->addLayout(contentLayout);
    if (addStretch)
        mainLayout->addStretch(1);
    buttonLayout = new QHBoxLayout();
    mainLayout->addLayout(buttonLayout);

    contentWidget = new QWidget();
    if (scrollable) {
        // The content scrolls inside the area, also by dragging it.
        scrollArea = new QScrollArea(this);
        // With so low a minimum the dialog can be made much shorter than its content, which then
        // scrolls.
        scrollArea->setMinimumHeight(1);
        scrollArea->setWidgetResizable(true);
        scrollArea->setContentsMargins(0, 0, 0, 0);
        scrollArea->setCursor(Qt::ClosedHandCursor);
        scrollArea->setWidget(contentWidget);
        contentLayout->addWidget(scrollArea);
        QScroller::grabGesture(scrollArea->viewport(), QScroller::LeftMouseButtonGesture);
    } else {
        contentLayout->addWidget(contentWidget);
    }

    if (parent)
        centerOverParent();
}

LcDialog::~LcDialog() = default;

void LcDialog::centerOverParent()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // pos() of a window is in screen coordinates already, while that of an embedded widget is
    // relative to its own parent, so its corner has to be mapped.
    const QPoint origin = parent->isWindow() ? parent->pos() : parent->mapToGlobal(QPoint(0, 0));
    // For a parent at x = 100 that is 800 wide and a dialog 300 wide, x becomes 100 + 500 / 2 =
    // 350.
    move(origin.x() + (parent->width() - width()) / 2,
         origin.y() + (parent->height() - height()) / 2);
}

void LcDialog::showEvent(QShowEvent* event)
{
    // The size is final only now that the content and buttons are in place;
    // centring with the size at construction would leave the dialog off centre.
    if (!shownOnce) {
        shownOnce = true;
        centerOverParent();
    }
    QDialog::showEvent(event);
}

QWidget* LcDialog::loadForm(const QString& path, LcInterfaceServices* interface)
{
    QWidget* form =
        LcUiLoader::loadForm(path, nullptr, interface ? interface->logDevice : nullptr);
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setContentWidget(form);
    return form;
}

void LcDialog::setContentWidget(QWidget* widget)
{
    // Setting the current content again must do nothing: without this test a childless widget
    // would reach deleteLater below while still being the content.
    if (!widget || widget == contentWidget)
        return;
    QWidget* previous = contentWidget;
    contentWidget = widget;
    if (scrollArea) {
        // The area deletes the widget it showed before.
        scrollArea->setWidget(widget);
        return;
    }
    contentLayout->addWidget(widget);
    // The empty content of a new dialog only held the place.
    if (previous && previous->children().isEmpty() && previous->layout() == nullptr)
        previous->deleteLater();
}

QPushButton* LcDialog::addBottomButton(const QString& label, const QString& name, int returnValue,
                                       bool shouldReturn)
{
    auto* button = new QPushButton(label, this);
    button->setProperty("returnValue", returnValue);
    button->setProperty("shouldReturn", shouldReturn);
    button->setMinimumWidth(60);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press whichever has the focus. Switching it off leaves the choice to setDefaultButton.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (shouldReturn)
        button->setProperty("ignoredByInterfaceHandler", true);
    button->setObjectName(name);
    buttonLayout->addWidget(button);
    connect(button, &QPushButton::clicked, this, &LcDialog::slotOnBottomButtonClicked);
    bottomButtons.append(button);
    return button;
}

void LcDialog::addButtonStretch()
{
    buttonLayout->addStretch(1);
}

void LcDialog::setDefaultButton(const QString& name)
{
    // A name that matches no button leaves the dialog without a default button.
    for (QPushButton* button : qAsConst(bottomButtons))
        button->setDefault(button->objectName() == name);
}

void LcDialog::slotOnBottomButtonClicked(bool)
{
    // sender() is null when the slot is called directly instead of by a signal, and then there are
    // no properties to read.
    QObject* button = sender();
    if (!button)
        return;
    const int returnValue = button->property("returnValue").toInt();
    if (button->property("shouldReturn").toBool())
        done(returnValue);
}

void LcDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler would reject the dialog on Escape, so the key is accepted here and
        // not passed on.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
