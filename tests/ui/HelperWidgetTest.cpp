// The demonstration overlay: key combinations, the last four commands and
// the mouse buttons.
#include "support/HubFixture.h"
#include "ui/LcHelperWidget.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QTest>

namespace
{
// Texts come back in the order of lineLabels, so index 0 is the newest command and index 3 the
// oldest.
QStringList lineTexts(const LcHelperWidget& helper)
{
    QStringList texts;
    for (const QLabel* label : helper.lineLabels)
        texts << label->text();
    return texts;
}

// Calls onKeyEvent directly, so neither keyboard focus nor the event loop plays a part. The
// modifiers go in exactly as given; the caller decides whether they show the state before or after
// the press.
void key(LcHelperWidget& helper, int key, Qt::KeyboardModifiers modifiers, bool pressed,
         bool repeat = false)
{
    QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, QString(), repeat);
    helper.onKeyEvent(&event, pressed);
}
}  // namespace

class HelperWidget : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        // The icons go to a path relative to the current directory, and are in place before the
        // widget is constructed below.
        QDir().mkpath("icons/helper");
        for (const QString& name : QDir(ZV_DATA_DIR "/icons/helper").entryList(QDir::Files))
            QFile::copy(ZV_DATA_DIR "/icons/helper/" + name, "icons/helper/" + name);
        parent = std::make_unique<QWidget>();
        parent->resize(800, 600);
        parent->show();
        helper = new LcHelperWidget(interface, parent.get());
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the parent, which was handed to the overlay, goes before the
        // base fixture is taken down.
        parent.reset();
        HubFixture::TearDown();
    }
    std::unique_ptr<QWidget> parent;
    LcHelperWidget* helper = nullptr;
};

TEST_F(HelperWidget, HiddenOverlayChangesNothing)
{
    EXPECT_TRUE(helper->isHidden());
    key(*helper, Qt::Key_S, Qt::ControlModifier, true);
    helper->showKeySequence(QKeySequence("Ctrl+Z"));
    // Set by hand so that pushLine has a text it could push; with an empty one the check on the
    // lines would prove nothing.
    helper->currentText = "Ctrl+Z";
    helper->pushLine();
    EXPECT_EQ(helper->keyLabel->text(), "");
    EXPECT_EQ(lineTexts(*helper), QStringList({"", "", "", ""}));
}

TEST_F(HelperWidget, KeysShowTheCombinationAndPushCompleteOnesOnce)
{
    helper->show();
    // As the window system reports it: the state before the press (the
    // toolkit adds the pressed modifier itself).
    key(*helper, Qt::Key_Control, Qt::NoModifier, true);
    EXPECT_EQ(helper->keyLabel->text(), "Ctrl");  // the trailing "+" removed
    EXPECT_EQ(lineTexts(*helper), QStringList({"", "", "", ""}));

    key(*helper, Qt::Key_S, Qt::ControlModifier, true);
    EXPECT_EQ(helper->keyLabel->text(), "Ctrl+S");
    key(*helper, Qt::Key_S, Qt::ControlModifier, true, true);  // auto-repeat: nothing
    key(*helper, Qt::Key_S, Qt::ControlModifier, false);
    EXPECT_EQ(helper->keyLabel->text(), "");  // release clears the key, not the lines
    key(*helper, Qt::Key_S, Qt::ControlModifier, true);  // the same again: pushed once
    EXPECT_EQ(lineTexts(*helper), QStringList({"Ctrl+S", "", "", ""}));

    // Newest first; a fifth line drops the oldest; opacity stays by position.
    const QString oldestStyle = helper->lineLabels.last()->styleSheet();
    // With "Ctrl+S" already there, these make five commands for four labels. "Ctrl+S" falls off
    // the end and "A" becomes the oldest.
    for (const char* sequence : {"A", "Shift+B", "Alt+C", "Ctrl+Shift+D"})
        helper->showKeySequence(QKeySequence(sequence));
    EXPECT_EQ(lineTexts(*helper), QStringList({"Ctrl+Shift+D", "Alt+C", "Shift+B", "A"}));
    // Only the texts move from label to label. The style belongs to the position, so the last
    // label looks as it did before the pushes.
    EXPECT_EQ(helper->lineLabels.last()->styleSheet(), oldestStyle);
    EXPECT_EQ(helper->lineLabels.first()->styleSheet(),
              "color : rgba(255, 255, 255, 0.65); background-color : rgba(20, 20, 20, 0.5); padding: 4px;");
}

TEST_F(HelperWidget, HeldMouseButtonsLightUp)
{
    helper->show();
    // Equal cache keys mean the same pixmap contents, so the keys tell a swapped picture from an
    // untouched one without comparing pixels.
    const qint64 leftUp = helper->leftLabel->pixmap()->cacheKey();
    const qint64 rightUp = helper->rightLabel->pixmap()->cacheKey();
    // Two buttons at once: the argument is the whole held state, and the right label must stay as
    // it was.
    helper->showButtons(Qt::LeftButton | Qt::MiddleButton);
    EXPECT_NE(helper->leftLabel->pixmap()->cacheKey(), leftUp);
    EXPECT_EQ(helper->rightLabel->pixmap()->cacheKey(), rightUp);
    helper->showButtons(Qt::NoButton);
    EXPECT_EQ(helper->leftLabel->pixmap()->cacheKey(), leftUp);
}
