/*
 * Echoes keyboard and mouse input on a see-through panel: a key text with four older lines below
 * it, beside a mouse picture whose three button labels switch between two pixmaps each. Key events
 * and key sequences both end in the key label and currentText, and pushLine then copies
 * currentText into the history by moving texts from label to label. The input methods return at
 * once while the widget is hidden. keyLabel and textBox have to exist before addLineLabel runs,
 * since it uses both.
 */
#include "ui/LcHelperWidget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QVBoxLayout>

namespace
{
// Works on a copy of the base, so the family is kept; the size is in pixels and does not follow
// the screen's font resolution.
QFont helperFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(15);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

const char* buttonStyle = "background-color: transparent; margin: 0; padding: 0; border: none";
}  // namespace

LcHelperWidget::LcHelperWidget(LcInterface* interface, QWidget* mainWindow)
    : QWidget(mainWindow), interface(interface)
{
    // Qt shows a child along with its parent unless the child was hidden explicitly, so this keeps
    // the overlay away until it is asked for.
    hide();
    // A missing picture stays empty.
    background.load("icons/helper/bg.png");
    left.load("icons/helper/left.png");
    middle.load("icons/helper/middle.png");
    right.load("icons/helper/right.png");
    leftDown.load("icons/helper/left_hover.png");
    middleDown.load("icons/helper/middle_hover.png");
    rightDown.load("icons/helper/right_hover.png");

    setMouseTracking(false);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Pointer events go to the viewport below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(500, 100);
    setStyleSheet("margin: 0; padding: 0; background-color: transparent;");
    hide();

    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);

    mouseLabel = new QLabel(this);
    mouseLabel->setPixmap(background);
    mouseLabel->setMargin(0);
    mouseLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    mouseLabel->setFixedHeight(100);
    mouseLabel->setFixedWidth(65);
    mouseLabel->setStyleSheet("background-color: transparent; margin: 0; padding: 0; border: none; "
                              "width: 65px; height: 100px;");
    auto* mouseBox = new QVBoxLayout(mouseLabel);
    mouseBox->setSpacing(0);
    mouseBox->setContentsMargins(0, 0, 0, 0);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(0);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    // The labels are children of mouseLabel and so lie over its background picture; the stretches
    // added after them keep them at the top left.
    auto makeButton = [this, buttonRow](const QPixmap& picture) {
        auto* label = new QLabel(mouseLabel);
        label->setPixmap(picture);
        label->setMargin(0);
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        label->setStyleSheet(buttonStyle);
        buttonRow->addWidget(label);
        return label;
    };
    leftLabel = makeButton(left);
    middleLabel = makeButton(middle);
    rightLabel = makeButton(right);
    buttonRow->addStretch();
    mouseBox->addLayout(buttonRow);
    mouseBox->addStretch();
    row->addWidget(mouseLabel);

    textBox = new QVBoxLayout();
    keyLabel = new QLabel(this);
    keyLabel->setFont(helperFont(keyLabel->font()));
    keyLabel->setStyleSheet("color : #fbae51; background-color : rgba(25, 25, 25, 0.7); padding: 4px;");
    keyLabel->setText(QString());
    textBox->addWidget(keyLabel);
    // The order of these calls fixes lineLabels: index 0 is the newest line and the most opaque,
    // index 3 the oldest and faintest.
    addLineLabel(QString(), 0.65, 0.5);
    addLineLabel(QString(), 0.55, 0.4);
    addLineLabel(QString(), 0.45, 0.3);
    addLineLabel(QString(), 0.35, 0.2);
    textBox->addStretch();
    row->addLayout(textBox);
    row->addStretch();
    update();
}

LcHelperWidget::~LcHelperWidget() = default;

void LcHelperWidget::addLineLabel(const QString& text, double textOpacity, double backgroundOpacity)
{
    auto* label = new QLabel(this);
    label->setFont(helperFont(keyLabel ? keyLabel->font() : label->font()));
    // The 'g' format with a plain %1 writes a decimal point in any locale, which the style sheet
    // syntax needs.
    label->setStyleSheet(QString("color : rgba(255, 255, 255, %1); background-color : rgba(20, 20, 20, %2); "
                                 "padding: 4px;")
                             .arg(textOpacity, 0, 'g', 6)
                             .arg(backgroundOpacity, 0, 'g', 6));
    label->setText(text);
    textBox->addWidget(label);
    lineLabels.append(label);
}

void LcHelperWidget::pushLine()
{
    if (isHidden() || currentText.isEmpty() || lineLabels.isEmpty())
        return;
    // Pressing Ctrl+Z twice in a row gives one line, while Ctrl+Z, Ctrl+Y, Ctrl+Z gives three.
    if (currentText == lineLabels.first()->text())
        return;
    // Goes from the oldest label to the newest so that each text is read before it is overwritten:
    // A, B, C, D becomes A, A, B, C, and the new text then replaces the first A.
    for (int i = lineLabels.size() - 1; i > 0; --i)
        lineLabels[i]->setText(lineLabels[i - 1]->text());
    lineLabels.first()->setText(currentText);
}

void LcHelperWidget::showKeySequence(const QKeySequence& sequence)
{
    if (isHidden())
        return;
    currentText = sequence.toString(QKeySequence::PortableText);
    keyLabel->setText(currentText);
    pushLine();
}

void LcHelperWidget::onKeyEvent(QKeyEvent* event, bool pressed)
{
    if (isHidden() || !event || event->isAutoRepeat())
        return;
    // One release clears the current text even while other keys are held: letting go of Z after
    // Ctrl+Z empties the key label though Ctrl is still down. The history stays.
    if (!pressed)
    {
        currentText.clear();
        keyLabel->clear();
        return;
    }
    // The mask drops flags such as the keypad modifier, which would otherwise become part of the
    // key code below.
    const int modifiers = int(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                    Qt::AltModifier | Qt::MetaModifier));
    const int key = event->key();
    const bool modifierKey = key == Qt::Key_Shift || key == Qt::Key_Control ||
                             key == Qt::Key_Meta || key == Qt::Key_Alt;
    QString text;
    if (modifierKey)
    {
        // The toolkit writes no text for modifiers without a key; the same
        // names and order as its key sequences.
        if (modifiers & Qt::MetaModifier)
            text += "Meta+";
        if (modifiers & Qt::ControlModifier)
            text += "Ctrl+";
        if (modifiers & Qt::AltModifier)
            text += "Alt+";
        if (modifiers & Qt::ShiftModifier)
            text += "Shift+";
    }
    else
    {
        text = QKeySequence(key | modifiers).toString(QKeySequence::PortableText);
    }
    // Ctrl and Shift held without a key give "Ctrl+Shift+", shown as "Ctrl+Shift".
    if (text.endsWith('+'))
        text.chop(1);
    keyLabel->setText(text);
    currentText = text;
    // Modifiers alone are shown but not recorded, so pressing Ctrl and then Z adds only "Ctrl+Z"
    // to the history.
    if (!modifierKey)
        pushLine();
}

void LcHelperWidget::showButtons(Qt::MouseButtons buttons)
{
    if (isHidden())
        return;
    // The argument is the whole set of held buttons, so setting all three labels also returns
    // released ones to their plain picture.
    leftLabel->setPixmap(buttons & Qt::LeftButton ? leftDown : left);
    middleLabel->setPixmap(buttons & Qt::MiddleButton ? middleDown : middle);
    rightLabel->setPixmap(buttons & Qt::RightButton ? rightDown : right);
    update();
}
