// The program's own widgets driven with synthetic input on real widgets.
#include "framework/LcObject.h"
#include "support/LcScriptedDialogs.h"
#include "ui/widgets/LcColorButton.h"
#include "ui/widgets/LcDoubleSpinBox.h"
#include "ui/widgets/LcDropPanel.h"
#include "ui/widgets/LcFalloffControl.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"
#include "ui/widgets/LcVBoxLayout.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
class ColorButtonTest : public ::testing::Test
{
protected:
    LcScriptedDialogs dialogs;
};

// Sends a mouse move with the given buttons held (QTest moves the real cursor
// instead, which is asynchronous under X).
void moveMouse(QWidget* widget, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void expectButtonBrush(const LcColorButton& button, const QColor& color)
{
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(button.palette().brush(group, QPalette::Button).color(), color) << group;
}
}  // namespace

TEST_F(ColorButtonTest, ShowsItsColourWithoutSignalling)
{
    LcColorButton button;
    EXPECT_EQ(button.getColor(), QColor(255, 0, 0, 255));
    EXPECT_EQ(button.styleSheet(), "color: #313132; background-color: #ff0000");
    expectButtonBrush(button, QColor(255, 0, 0));

    QSignalSpy spy(&button, &LcColorButton::signalColorChanged);
    button.setColor(QColor(10, 200, 30));
    EXPECT_EQ(button.styleSheet(), "color: #313132; background-color: #0ac81e");
    expectButtonBrush(button, QColor(10, 200, 30));
    EXPECT_EQ(button.property("color").value<QColor>(), QColor(10, 200, 30));

    button.setStyleSheet(QString());
    button.refreshStyle();
    EXPECT_EQ(button.styleSheet(), "color: #313132; background-color: #0ac81e");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

TEST_F(ColorButtonTest, ReleaseAlwaysSignalsTheResultingColour)
{
    struct Case
    {
        const char* what;
        QColor answer;
        QColor expected;
        int signals;
    };
    const Case cases[] = {
        {"valid pick", QColor(0, 0, 255), QColor(0, 0, 255), 1},
        {"cancelled dialog", QColor(), QColor(1, 2, 3), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LcColorButton button;
        button.resize(40, 20);
        button.show();
        button.setColor(QColor(1, 2, 3));
        // The binding drops every clicked() connection; the dialog must still open.
        button.disconnect();
        QSignalSpy colorSpy(&button, &LcColorButton::signalColorChanged);
        QSignalSpy clickSpy(&button, &QPushButton::clicked);
        dialogs.calls.clear();
        dialogs.answerColor(c.answer);

        QTest::mouseClick(&button, Qt::LeftButton);

        const auto asked = dialogs.callsOf("color");
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].text, "#010203");  // the initial colour
        EXPECT_EQ(button.getColor(), c.expected);
        ASSERT_EQ(colorSpy.count(), c.signals);
        if (c.signals) {
            EXPECT_EQ(colorSpy.at(0).at(0).value<QColor>(), c.expected);
        }
        EXPECT_EQ(clickSpy.count(), 0);
        EXPECT_FALSE(button.isDown());
    }
}

TEST_F(ColorButtonTest, ReleaseOutsideTheButtonOpensNoDialog)
{
    LcColorButton button;
    button.resize(40, 20);
    button.show();
    dialogs.answerColor(QColor(0, 255, 0));
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(dialogs.calls.isEmpty());
    EXPECT_EQ(button.getColor(), QColor(255, 0, 0));
    EXPECT_FALSE(button.isDown());
}

TEST(DoubleSpinBox, ReportsTypedValueOnlyWhenEditingEnds)
{
    LcDoubleSpinBox spin;
    EXPECT_FALSE(spin.keyboardTracking());
    QLineEdit* edit = spin.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->property("ignoredByInterfaceHandler").toBool());

    spin.show();
    spin.setFocus();
    QSignalSpy spy(&spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    edit->selectAll();
    QTest::keyClicks(edit, "12.5");
    EXPECT_EQ(spy.count(), 0);
    QTest::keyClick(&spin, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), 12.5);
}

TEST(Vector3DControl, SetValueIsSilentAndShowsTheVector)
{
    LcVector3DControl control;
    EXPECT_EQ(control.getValue(), QVector3D(0, 0, 0));
    QSignalSpy spy(&control, &LcVector3DControl::signalValueChanged);
    control.setValue(1.5f, 2.25f, 3.0f);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(control.getValue(), QVector3D(1.5f, 2.25f, 3.0f));
    for (int axis = 0; axis < 3; ++axis) {
        LcDoubleSpinBox* spin = control.getSpinBox(axis);
        ASSERT_NE(spin, nullptr);
        EXPECT_TRUE(spin->property("ignoredByInterfaceHandler").toBool());
        EXPECT_EQ(spin->parentWidget(), &control);
    }
    EXPECT_DOUBLE_EQ(control.getSpinBox(1)->value(), 2.25);
    const QStringList labels = {"x:", "y:", "z:"};
    QStringList shown;
    for (QLabel* label : control.findChildren<QLabel*>())
        shown << label->text();
    EXPECT_EQ(shown, labels);
}

TEST(Vector3DControl, TypingOneComponentEmitsTheWholeVector)
{
    LcVector3DControl control;
    control.setRange(-10.0f, 10.0f);
    control.setDecimals(3);
    control.setValue(1.0f, 2.0f, 3.0f);
    control.show();
    QSignalSpy spy(&control, &LcVector3DControl::signalValueChanged);

    LcDoubleSpinBox* spinY = control.getSpinBox(1);
    spinY->setFocus();
    QLineEdit* edit = spinY->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, "-4.125");
    EXPECT_EQ(spy.count(), 0);
    QTest::keyClick(spinY, Qt::Key_Enter);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QVector3D>(), QVector3D(1.0f, -4.125f, 3.0f));

    // Stepping with the arrow key reports at once.
    control.setSingleStep(0.5f);
    QTest::keyClick(control.getSpinBox(2), Qt::Key_Up);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<QVector3D>(), QVector3D(1.0f, -4.125f, 3.5f));
}

TEST(VBoxLayout, AsksForNoHeightWhateverItHolds)
{
    QWidget host;
    auto* layout = new LcVBoxLayout();
    host.setLayout(layout);
    EXPECT_EQ(layout->sizeHint(), QSize(200, 0));
    auto* tall = new QLabel("tall");
    tall->setMinimumSize(300, 150);
    layout->addWidget(tall);
    layout->addWidget(new QPushButton("button"));
    EXPECT_EQ(layout->sizeHint(), QSize(200, 0));
    EXPECT_EQ(layout->minimumSize(), QSize(200, 0));
}

namespace
{
// Clicks the drop button and waits for the 70 ms animation to settle and,
// when opening, for the layout to give the content its height (a top-level
// resize goes through the window system, which takes its time under load).
void clickAndSettle(LcDropPanel& panel, int targetHeight)
{
    QTest::mouseClick(panel.getDropButton(), Qt::LeftButton);
    QWidget* container = panel.getContainerWidget();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return container->minimumHeight() == targetHeight && container->height() >= targetHeight; },
        10000));
}
}  // namespace

TEST(DropPanel, StartsCollapsedAndTogglesToTheContentHeight)
{
    struct Case
    {
        const char* what;
        QSize baseSize;
        bool useHint;
    };
    const Case cases[] = {
        {"form with a base size", QSize(180, 120), false},
        // A form without a base size would never open; it opens to its hint.
        {"form without a base size", QSize(0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* content = new QLabel("content\nof\nthe\npanel");
        content->setBaseSize(c.baseSize);
        LcDropPanel panel("panelName", "Title", "Tip", content);
        EXPECT_EQ(panel.objectName(), "panelName");
        EXPECT_EQ(panel.getDropButton()->text(), "Title");
        EXPECT_EQ(panel.getDropButton()->toolTip(), "Tip");
        EXPECT_EQ(panel.getDropButton()->font().weight(), 75);
        EXPECT_TRUE(panel.getDropButton()->property("dropdown").toBool());
        EXPECT_EQ(content->parentWidget(), panel.getContainerWidget());

        panel.show();
        QApplication::processEvents();
        EXPECT_FALSE(panel.isExpanded());
        EXPECT_EQ(panel.getContainerWidget()->height(), 0);

        const int h = c.useHint ? content->sizeHint().height() : c.baseSize.height();
        ASSERT_GT(h, 0);
        QSignalSpy spy(&panel, &LcDropPanel::signalExpandDropPanel);

        clickAndSettle(panel, h);
        EXPECT_TRUE(panel.isExpanded());
        EXPECT_EQ(panel.getContainerWidget()->minimumHeight(), h);
        EXPECT_GE(panel.getContainerWidget()->height(), h);
        EXPECT_TRUE(panel.getDropButton()->property("dropdowndropped").toBool());

        clickAndSettle(panel, 0);
        EXPECT_FALSE(panel.isExpanded());
        EXPECT_FALSE(panel.getDropButton()->property("dropdowndropped").toBool());

        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy.at(0).at(0).toString(), "panelName");
        EXPECT_TRUE(spy.at(0).at(1).toBool());
        EXPECT_EQ(spy.at(1).at(0).toString(), "panelName");
        EXPECT_FALSE(spy.at(1).at(1).toBool());
    }
}

namespace
{
// A falloff control whose curve area is 200 by 100 pixels (half = 100);
// widget coordinates are curve-area coordinates plus 5.
class FalloffTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control.resize(210, 110);
        control.show();
        QApplication::processEvents();
    }

    static QPoint widgetPos(int areaX, int areaY) { return QPoint(areaX + 5, areaY + 5); }

    // Hover, press, move by (dx, dy) with the button held, release.
    void drag(QPoint from, QPoint by)
    {
        moveMouse(&control, from);
        QTest::mousePress(&control, Qt::LeftButton, {}, from);
        if (!by.isNull())
            moveMouse(&control, from + by, Qt::LeftButton);
        QTest::mouseRelease(&control, Qt::LeftButton, {}, from + by);
    }

    static void expectParams(const LcFalloffControlParams& p, float p1x, float p1y, float p2x,
                             float p2y)
    {
        EXPECT_FLOAT_EQ(p.p1x, p1x);
        EXPECT_FLOAT_EQ(p.p1y, p1y);
        EXPECT_FLOAT_EQ(p.p2x, p2x);
        EXPECT_FLOAT_EQ(p.p2y, p2y);
    }

    LcFalloffControl control;
};
}  // namespace

TEST_F(FalloffTest, DefaultsAndSetParamsWithoutSignal)
{
    expectParams(control.getParams(), 0.5f, 1.0f, 0.5f, 0.0f);
    QLabel* title = control.findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Falloff Control");
    control.setTitle("Masking Curve");
    EXPECT_EQ(title->text(), "Masking Curve");

    QSignalSpy spy(&control, &LcFalloffControl::signalChanged);
    control.setParams(LcFalloffControlParams(-0.2f, 1.5f, 0.3f, 0.4f));
    expectParams(control.getParams(), -0.2f, 1.5f, 0.3f, 0.4f);
    EXPECT_EQ(spy.count(), 0);

    // The next drag of that point clamps it: handle 1 sits left of the
    // centre at (80, 50); a one-pixel drag to the right brings x to 0.
    control.setParams(LcFalloffControlParams(-0.2f, 0.5f, 0.3f, 0.4f));
    drag(widgetPos(80, 50), QPoint(1, 0));
    ASSERT_EQ(spy.count(), 1);
    expectParams(spy.at(0).at(0).value<LcFalloffControlParams>(), 0.0f, 0.5f, 0.3f, 0.4f);
}

TEST_F(FalloffTest, DraggingAHandleClampsAndSignalsOnceOnRelease)
{
    QSignalSpy spy(&control, &LcFalloffControl::signalChanged);
    // Handle 1 of the default curve is at (150, 0); drag it far above and right.
    moveMouse(&control, widgetPos(150, 0));
    EXPECT_EQ(control.getActiveHandle(), 2);
    QTest::mousePress(&control, Qt::LeftButton, {}, widgetPos(150, 0));
    moveMouse(&control, widgetPos(170, -10), Qt::LeftButton);
    expectParams(control.getParams(), 0.7f, 1.0f, 0.5f, 0.0f);
    moveMouse(&control, widgetPos(400, -300), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0);
    QTest::mouseRelease(&control, Qt::LeftButton, {}, widgetPos(400, -300));
    ASSERT_EQ(spy.count(), 1);
    expectParams(spy.at(0).at(0).value<LcFalloffControlParams>(), 1.0f, 1.0f, 0.5f, 0.0f);

    // Handle 2 at (150, 100) dragged left and up by a quarter in each direction.
    drag(widgetPos(150, 100), QPoint(-25, -25));
    ASSERT_EQ(spy.count(), 2);
    expectParams(spy.at(1).at(0).value<LcFalloffControlParams>(), 1.0f, 1.0f, 0.25f, 0.25f);
}

TEST_F(FalloffTest, PressAndReleaseSignalOnlyOnAHandle)
{
    struct Case
    {
        const char* what;
        QPoint at;
        int signals;
        int handle;
    };
    const Case cases[] = {
        {"on handle 1, within 5 pixels", QPoint(155, 5), 1, 2},
        {"on handle 2", QPoint(146, 97), 1, 3},
        {"6 pixels from handle 1", QPoint(156, 0), 0, 0},
        {"away from both handles", QPoint(60, 60), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control.setParams(LcFalloffControlParams());
        QSignalSpy spy(&control, &LcFalloffControl::signalChanged);
        drag(widgetPos(c.at.x(), c.at.y()), QPoint());
        EXPECT_EQ(control.getActiveHandle(), c.handle);
        ASSERT_EQ(spy.count(), c.signals);
        if (c.signals) {
            expectParams(spy.at(0).at(0).value<LcFalloffControlParams>(), 0.5f, 1.0f, 0.5f, 0.0f);
        }
    }
}

TEST_F(FalloffTest, OverlappingHandlesGrabHandleTwo)
{
    // Handles at (150, 50) and (152, 50): the pointer at (151, 50) is in both boxes.
    control.setParams(LcFalloffControlParams(0.5f, 0.5f, 0.52f, 0.5f));
    QSignalSpy spy(&control, &LcFalloffControl::signalChanged);
    drag(widgetPos(151, 50), QPoint(10, 0));
    ASSERT_EQ(spy.count(), 1);
    expectParams(control.getParams(), 0.5f, 0.5f, 0.62f, 0.5f);
}

TEST_F(FalloffTest, FilledCurveIsSymmetricAboutTheCentre)
{
    const QImage image = control.grab().toImage();
    ASSERT_EQ(image.width(), 210);
    const QColor fill = control.palette().color(QPalette::Highlight);
    auto isFill = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                   std::abs(c.blue() - fill.blue()) < 40;
    };

    // Rows clear of the title label and of the handles and guide lines.
    int compared = 0, mismatched = 0;
    for (int y = 30; y <= 100; ++y) {
        // The centre line x = half lies between widget columns 104 and 105.
        for (int k = 0; k < 100; ++k) {
            ++compared;
            mismatched += isFill(105 + k, y) != isFill(104 - k, y);
        }
        EXPECT_TRUE(isFill(104, y) && isFill(105, y)) << "centre, row " << y;
        EXPECT_FALSE(isFill(5, y) || isFill(6, y) || isFill(203, y) || isFill(204, y))
            << "rims, row " << y;
    }
    EXPECT_LT(mismatched, compared / 100);
}

TEST(SceneViewTreeWidget, RadioButtonsOfRowsAreExclusive)
{
    LcSceneViewTreeWidget tree;
    EXPECT_EQ(tree.objectName(), "lcSceneViewTreeWidget");
    EXPECT_EQ(tree.iconSize(), QSize(20, 20));
    tree.setColumnCount(2);
    QRadioButton* buttons[2];
    for (QRadioButton*& button : buttons) {
        auto* item = new QTreeWidgetItem(&tree, QStringList("row"));
        button = new QRadioButton();
        tree.getButtonGroup()->addButton(button);
        tree.setItemWidget(item, 1, button);
    }
    tree.resize(200, 200);
    tree.show();
    QApplication::processEvents();
    // Click on the indicators at the left of the (text-less) buttons.
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, QPoint(7, buttons[0]->height() / 2));
    EXPECT_TRUE(buttons[0]->isChecked());
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, QPoint(7, buttons[1]->height() / 2));
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_TRUE(buttons[1]->isChecked());
}

namespace
{
// A drop event sent from a test never reaches the tree through the
// application (that needs a drag in progress), so the test calls the
// tree's handler itself.
class DropTarget : public LcSceneViewTreeWidget
{
public:
    using LcSceneViewTreeWidget::dropEvent;
};
}  // namespace

TEST(SceneViewTreeWidget, DropSignalsSourceAndDestination)
{
    // Set up as the scene view does.
    DropTarget tree;
    tree.setAcceptDrops(true);
    tree.setDragEnabled(true);
    tree.setDragDropMode(QAbstractItemView::InternalMove);
    tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* a = new QTreeWidgetItem(&tree, QStringList("a"));
    auto* b = new QTreeWidgetItem(&tree, QStringList("b"));
    new QTreeWidgetItem(&tree, QStringList("c"));
    tree.resize(200, 300);
    tree.show();
    QApplication::processEvents();
    QVector<QPair<QTreeWidgetItem*, QTreeWidgetItem*>> drops;
    QObject::connect(&tree, &LcSceneViewTreeWidget::signalDragDrop,
                     [&](QTreeWidgetItem* source, QTreeWidgetItem* destination) {
                         drops.append(qMakePair(source, destination));
                     });

    auto drop = [&](QPoint at) {
        std::unique_ptr<QMimeData> data(new QMimeData);
        QDropEvent event(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        tree.dropEvent(&event);
    };
    const QPoint onB = tree.visualItemRect(b).center();
    const QPoint belowRows(100, 280);

    drop(onB);  // nothing selected
    drop(belowRows);
    a->setSelected(true);
    drop(belowRows);  // no row under the drop
    EXPECT_TRUE(drops.isEmpty());
    EXPECT_EQ(tree.selectionMode(), QAbstractItemView::ExtendedSelection);

    drop(onB);
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0].first, a);
    EXPECT_EQ(drops[0].second, b);
    EXPECT_EQ(tree.selectionMode(), QAbstractItemView::SingleSelection);
}

namespace
{
struct RowFixture
{
    LcSceneViewTreeWidget tree;
    std::vector<std::unique_ptr<LcObject>> objects;

    RowFixture()
    {
        tree.setColumnCount(4);
        tree.resize(400, 300);
    }

    LcObject* makeObject(const QString& name, bool central = false, bool visible = true,
                         QColor color = QColor(20, 40, 60))
    {
        objects.push_back(std::make_unique<LcObject>(name, nullptr));
        LcObject* object = objects.back().get();
        object->central = central;
        object->visible = visible;
        object->color = color;
        object->toolTip = name + " tip";
        return object;
    }
};
}  // namespace

TEST(ObjectTreeWidgetItem, RowShowsTheObjectAndItsRequestedWidgets)
{
    struct Case
    {
        bool center, visible, color;
    };
    const Case cases[] = {{true, true, true}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.center << c.visible << c.color);
        RowFixture f;
        LcObject* object = f.makeObject("Bunny", true, false);
        auto* row = new LcObjectTreeWidgetItem(&f.tree, object, c.center, c.visible, c.color);
        EXPECT_EQ(row->type(), 0);
        EXPECT_EQ(row->text(0), "Bunny");
        EXPECT_EQ(row->toolTip(0), "Bunny tip");
        EXPECT_EQ(row->statusTip(0), "Bunny tip");
        EXPECT_TRUE(row->flags() & Qt::ItemIsEditable);
        EXPECT_TRUE(row->flags() & Qt::ItemIsDropEnabled);
        EXPECT_FALSE(row->selected);
        ASSERT_NE(row->properties, nullptr);
        EXPECT_EQ(f.tree.topLevelItem(0), row);

        EXPECT_EQ(f.tree.itemWidget(row, 1) != nullptr, c.center);
        EXPECT_EQ(f.tree.itemWidget(row, 2) != nullptr, c.visible);
        EXPECT_EQ(f.tree.itemWidget(row, 3) != nullptr, c.color);
        if (c.center) {
            EXPECT_TRUE(row->radioButtonCenter->isChecked());
            EXPECT_EQ(row->radioButtonCenter->toolTip(), "Set Central");
        }
        if (c.visible) {
            EXPECT_FALSE(row->checkBoxVisible->isChecked());
            EXPECT_EQ(row->checkBoxVisible->toolTip(), "Visibility");
        }
        if (c.color) {
            EXPECT_EQ(row->buttonColor->size(), QSize(22, 22));
            EXPECT_EQ(row->buttonColor->styleSheet(), "color: #313132; background-color: #14283c");
            EXPECT_EQ(row->buttonColor->palette().brush(QPalette::Button).color(),
                      QColor(20, 40, 60));
            EXPECT_EQ(row->buttonColor->toolTip(), "Change Color");
        }
    }
}

TEST(ObjectTreeWidgetItem, RowsArePlacedByIndexUnderTheirParent)
{
    RowFixture f;
    auto* first = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("first"), false, false, false);
    auto* second = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("second"), false, false, false);
    auto* front = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("front"), false, false, false, 0);
    EXPECT_EQ(f.tree.topLevelItem(0), front);
    EXPECT_EQ(f.tree.topLevelItem(1), first);
    EXPECT_EQ(f.tree.topLevelItem(2), second);

    auto* a = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("a"), false, true, true, -1, first);
    auto* b = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("b"), false, true, true, 0, first);
    // Past the end: appended rather than lost.
    auto* c = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("c"), false, true, true, 7, first);
    ASSERT_EQ(first->childCount(), 3);
    EXPECT_EQ(first->child(0), b);
    EXPECT_EQ(first->child(1), a);
    EXPECT_EQ(first->child(2), c);
    EXPECT_EQ(c->parentRow, first);
    EXPECT_NE(f.tree.itemWidget(c, 3), nullptr);
}

TEST(ObjectTreeWidgetItem, CenterButtonsOfAllRowsAreExclusive)
{
    RowFixture f;
    auto* one = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("one", true), true, true, true);
    auto* two = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("two"), true, true, true);
    auto* group = new LcObjectTreeWidgetItem(&f.tree, f.makeObject("group"), true, false, false,
                                             -1, one);
    f.tree.expandAll();
    f.tree.show();
    QApplication::processEvents();
    EXPECT_TRUE(one->radioButtonCenter->isChecked());

    for (LcObjectTreeWidgetItem* row : {two, group}) {
        QRadioButton* button = row->radioButtonCenter;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(7, button->height() / 2));
        EXPECT_TRUE(button->isChecked()) << row->text(0).toStdString();
        int checked = 0;
        for (LcObjectTreeWidgetItem* other : {one, two, group})
            checked += other->radioButtonCenter->isChecked();
        EXPECT_EQ(checked, 1);
    }
}
