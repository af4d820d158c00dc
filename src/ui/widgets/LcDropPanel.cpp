/*
 * Builds the title button and the container once in the constructor, then leaves the movement to
 * the click slot. The slot animates the container's minimum height between 0 and
 * getContentHeight(), and the surrounding layouts follow it. The expanded flag picks the
 * direction, and the button's dropdowndropped property repeats it for style sheets, so the two
 * must change together. The signal goes out last, when both hold the new state but the slide may
 * still be running.
 */
#include "ui/widgets/LcDropPanel.h"

#include "ui/widgets/LcVBoxLayout.h"

#include <QFont>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace
{
const int animationMs = 70;
}

LcDropPanel::LcDropPanel(const QString& panelName, const QString& title, const QString& toolTip,
                         QWidget* contentWidget, QWidget* parent)
    : QWidget(parent), title(title), toolTip(toolTip), panelName(panelName),
      contentWidget(contentWidget)
{
    setObjectName(panelName);
    expanded = false;

    setContentsMargins(6, 6, 6, 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setStyleSheet(
        QStringLiteral(" QWidget#baseWidget:pressed{ border:none;} QWidget#baseWidget {border: none; "
                       "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 %1, "
                       "stop: 1 %2);};")
            .arg(QStringLiteral("#353538"), QStringLiteral("#29292b")));

    baseWidget = new QWidget(this);
    baseWidget->setObjectName(QStringLiteral("baseWidget"));
    baseLayout = new QVBoxLayout(baseWidget);
    baseLayout->setContentsMargins(0, 0, 0, 0);
    baseLayout->setSpacing(0);

    dropButton = new QPushButton(title, baseWidget);
    QFont font = dropButton->font();
    font.setWeight(75);
    dropButton->setFont(font);
    dropButton->setObjectName(QStringLiteral("dropButton"));
    dropButton->setProperty("dropdown", true);
    dropButton->setProperty("dropdowndropped", false);
    dropButton->setLayoutDirection(Qt::LeftToRight);
    dropButton->setContentsMargins(0, 0, 0, 0);
    dropButton->setFlat(true);
    dropButton->setCursor(Qt::PointingHandCursor);
    dropButton->setToolTip(toolTip);
    connect(dropButton, &QPushButton::clicked, this, &LcDropPanel::slotExpandButtonClicked);
    baseLayout->addWidget(dropButton);

    containerWidget = new QWidget(baseWidget);
    containerWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    containerWidget->setMinimumHeight(0);
    containerWidget->setContentsMargins(0, 0, 0, 0);
    baseLayout->addWidget(containerWidget);

    // LcVBoxLayout hints no height for what it holds, so the container stays shut while its
    // minimum height is 0. A plain QVBoxLayout would pass the content's height on and keep the
    // panel open.
    contentLayout = new LcVBoxLayout();
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    if (contentWidget)
        contentLayout->addWidget(contentWidget);
    // Setting the layout makes the container the parent of the content widget, so the content is
    // deleted along with the panel.
    containerWidget->setLayout(contentLayout);

    outerLayout = new QVBoxLayout();
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->setSpacing(0);
    outerLayout->addWidget(baseWidget);
    setLayout(outerLayout);
}

int LcDropPanel::getContentHeight() const
{
    if (!contentWidget)
        return 0;
    const int base = contentWidget->baseSize().height();
    // A base height of 0 falls back to the hint: base 0 with hint 120 gives 120, base 90 with hint
    // 120 gives 90.
    return base > 0 ? base : contentWidget->sizeHint().height();
}

void LcDropPanel::slotExpandButtonClicked(bool)
{
    const int h = getContentHeight();
    auto* animation = new QPropertyAnimation(containerWidget, "minimumHeight", this);
    animation->setDuration(animationMs);
    if (expanded) {
        animation->setStartValue(h);
        animation->setEndValue(0);
        // The animation deletes itself when it ends, so repeated clicks do not pile up children on
        // the panel.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        dropButton->setProperty("dropdowndropped", false);
        // Style sheet rules that test a property are matched when the widget is polished, so the
        // new value shows only after this pair of calls.
        dropButton->style()->unpolish(dropButton);
        dropButton->style()->polish(dropButton);
        expanded = false;
        updateGeometry();
    } else {
        animation->setStartValue(0);
        animation->setEndValue(h);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        dropButton->setProperty("dropdowndropped", true);
        dropButton->style()->unpolish(dropButton);
        dropButton->style()->polish(dropButton);
        expanded = true;
        updateGeometry();
        adjustSize();
        if (layout())
            layout()->update();
    }
    Q_EMIT signalExpandDropPanel(panelName, expanded);
}
