// The tool bar: clicks and selection, icons for hover and checked state,
// tool tips with the selection key.
#include "support/HubFixture.h"
#include "ui/LcToolBar.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a real tool bar with synthetic clicks and hover events and checks what its buttons show
// and what the bar emits. The fixture writes two plain-coloured icons for one tool before it
// builds the bar, so a test can tell from a single pixel which icon is in use. The second tool
// gets no files and stands for the case without icons. The bar is rebuilt for every test, so no
// selection carries over from one to the next.
void writeIcon(const QString& path, Qt::GlobalColor color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    // An ASSERT leaves only this helper: a failed save is recorded as a failure, but SetUp carries
    // on.
    ASSERT_TRUE(image.save(path));
}

class ToolBarTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        // Icons are read from the lower-cased id's folder.
        QDir().mkpath("tools/simpleedit");
        // Both files are written before addToolButton runs, so they exist whenever the button
        // reads them.
        writeIcon("tools/simpleedit/icon.png", Qt::red);
        writeIcon("tools/simpleedit/icon_h.png", Qt::green);
        bar = new LcToolBar("Tools", interface, nullptr, nullptr, nullptr);
        edit = bar->addToolButton("SimpleEdit", "Edit");
        draw = bar->addToolButton("Draw", "Draw");
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));
    }
    void TearDown() override
    {
        // The reverse of SetUp: the bar goes before the base fixture it was built on.
        delete bar;
        HubFixture::TearDown();
    }
    LcToolBar* bar = nullptr;
    LcToolButton* edit = nullptr;
    LcToolButton* draw = nullptr;
};

// Asks for the icon at its file size of 8 by 8, so nothing is scaled and the centre pixel has the
// fill colour exactly. A null icon has no pixel to read, so test that with isNull().
QRgb iconColor(const QIcon& icon)
{
    return icon.pixmap(8, 8).toImage().pixel(4, 4);
}

}  // namespace

TEST_F(ToolBarTest, ClicksSelectAndTheActiveToolStaysChecked)
{
    // The spy counts over the whole test, so each expected count includes the earlier selections.
    QSignalSpy selected(bar, &LcToolBar::signalToolSelected);
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toString(), "SimpleEdit");
    EXPECT_TRUE(edit->isChecked());
    QTest::mouseClick(draw, Qt::LeftButton);
    EXPECT_EQ(selected.count(), 2);
    EXPECT_FALSE(edit->isChecked());
    // The active tool's button again: kept checked, nothing emitted.
    QTest::mouseClick(draw, Qt::LeftButton);
    EXPECT_EQ(selected.count(), 2);
    EXPECT_TRUE(draw->isChecked());

    // Selecting from code emits just as a click does: the count goes from 2 to 3.
    EXPECT_TRUE(bar->selectTool("SimpleEdit"));
    EXPECT_EQ(selected.count(), 3);
    EXPECT_TRUE(edit->isChecked());
    EXPECT_FALSE(draw->isChecked());
    // An unknown id: every button unchecked, nothing emitted.
    EXPECT_FALSE(bar->selectTool("simpleedit"));
    // The id above differs from a known one only in case, so ids are compared exactly, although
    // icon folders are lower-cased.
    EXPECT_EQ(selected.count(), 3);
    EXPECT_FALSE(edit->isChecked());
}

TEST_F(ToolBarTest, HoverAndCheckedButtonsShowTheHoverIcon)
{
    EXPECT_EQ(iconColor(edit->icon()), QColor(Qt::red).rgb());
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(edit, &enter);
    EXPECT_EQ(iconColor(edit->icon()), QColor(Qt::green).rgb());
    QApplication::sendEvent(edit, &leave);
    EXPECT_EQ(iconColor(edit->icon()), QColor(Qt::red).rgb());
    bar->selectTool("SimpleEdit");
    EXPECT_EQ(iconColor(edit->icon()), QColor(Qt::green).rgb());
    // On a checked button the leave event must not bring the red icon back.
    QApplication::sendEvent(edit, &enter);
    QApplication::sendEvent(edit, &leave);
    EXPECT_EQ(iconColor(edit->icon()), QColor(Qt::green).rgb());
    // Without icon files the button is empty but works.
    EXPECT_TRUE(draw->icon().isNull());
    EXPECT_TRUE(bar->selectTool("Draw"));
    // Selecting the other tool unchecks this one, and only that returns it to red.
    EXPECT_EQ(iconColor(edit->icon()), QColor(Qt::red).rgb());
}

TEST_F(ToolBarTest, ToolTipsAndVisibilityGoThroughTheBar)
{
    // The key goes on a second line in brackets; an empty key drops that line altogether.
    bar->setToolButtonToolTip("SimpleEdit", "Edit", "E");
    EXPECT_EQ(edit->toolTip(), "Edit\n( E )");
    bar->setToolButtonToolTip("SimpleEdit", "Edit", "");
    EXPECT_EQ(edit->toolTip(), "Edit");
    EXPECT_EQ(edit->action->objectName(), "SimpleEdit");
    EXPECT_EQ(edit->property("toolButton").toBool(), true);
    edit->setShown(false);
    EXPECT_FALSE(edit->action->isVisible());
    EXPECT_TRUE(edit->isHidden());
    edit->setShown(true);
    EXPECT_FALSE(edit->isHidden());
}
