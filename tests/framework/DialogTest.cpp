// The dialog frame with its bottom buttons, run modally, and the callback
// handler that serves its buttons.
#include "FrameworkFixture.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcDialog.h"
#include "framework/LcLambdaInterfaceHandler.h"
#include "support/HubFixture.h"

#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Drives a dialog and its button handler on real widgets. makeDialog loads the form, adds the
// bottom buttons and binds the handler last, so that there are widgets to bind. The handler's
// callbacks append to clicks, while buttons marked as returning end the modal loop with their own
// number. execWith queues an action into that loop, and the tests then compare the exit code,
// clicks and the hub's log. The fixture keeps the handler, so it outlives the dialog held by the
// test body.
class DialogTest : public HubFixture
{
protected:
    // A dialog as the program builds one: a form, "Restore Defaults" left to
    // the handler, a stretch, then "Save" and "Cancel" closing it.
    std::unique_ptr<LcDialog> makeDialog(QWidget* parent = nullptr)
    {
        auto dialog = std::make_unique<LcDialog>("Preferences", true, false, parent);
        dialog->loadForm(QString::fromUtf8(ZV_SOURCE_DIR) + "/tests/framework/forms/second.ui",
                         interface);
        // The number becomes the button's returnValue and the flag decides who serves it: true
        // closes the dialog with that number and keeps the handler away, false leaves the button
        // to the handler.
        dialog->addBottomButton("Restore Defaults", "restoreDefaults", 2, false);
        dialog->addButtonStretch();
        dialog->addBottomButton("Save", "save", 1, true);
        dialog->addBottomButton("Cancel", "cancel", 0, true);
        handler = std::make_unique<LcLambdaInterfaceHandler>("Preferences", connection);
        handler->addButtonCallback("restoreDefaults", [this] { clicks << "restore 1"; });
        // A second callback under the same name must add to the first, not replace it.
        handler->addButtonCallback("restoreDefaults", [this] { clicks << "restore 2"; });
        // This button is marked as ignored by the handler, so the callback must stay silent;
        // "cancel" appearing in clicks would mean the button was bound after all.
        handler->addButtonCallback("cancel", [this] { clicks << "cancel"; });
        handler->setupWidgets(dialog.get());
        return dialog;
    }

    // Looks a button up by its object name, the second argument of addBottomButton. An unknown
    // name records a failure and yields null, so callers that dereference the result must pass a
    // name makeDialog added.
    QPushButton* button(LcDialog& dialog, const QString& name)
    {
        for (QPushButton* b : dialog.bottomButtons)
            if (b->objectName() == name)
                return b;
        ADD_FAILURE() << "no button " << name.toStdString();
        return nullptr;
    }

    // Runs the dialog modally; the action runs once it is shown.
    int execWith(LcDialog& dialog, std::function<void()> action)
    {
        // exec() blocks, so the action is queued beforehand and fires once the modal loop runs.
        QTimer::singleShot(0, &dialog, [&dialog, action] {
            if (QTest::qWaitForWindowExposed(&dialog))
                action();
            // If the action leaves the dialog open, it is closed 200 ms later with -1, a value no
            // button returns, so a failing test reports a wrong result instead of hanging.
            if (dialog.isVisible())
                QTimer::singleShot(200, &dialog, [&dialog] { dialog.done(-1); });
        });
        return dialog.exec();
    }

    std::unique_ptr<LcLambdaInterfaceHandler> handler;
    QStringList clicks;
};

}  // namespace

TEST_F(DialogTest, BottomButtonsCarryTheirResultAndBindingFlags)
{
    auto dialog = makeDialog();
    // The mask drops the hint bits, so just the window type is compared.
    EXPECT_EQ(dialog->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    ASSERT_EQ(dialog->bottomButtons.size(), 3);
    QPushButton* save = button(*dialog, "save");
    EXPECT_EQ(save->text(), "Save");
    EXPECT_EQ(save->property("returnValue").toInt(), 1);
    EXPECT_TRUE(save->property("shouldReturn").toBool());
    EXPECT_TRUE(save->property("ignoredByInterfaceHandler").toBool());
    // Invalid means the property was never set, which is stricter than being false.
    EXPECT_FALSE(button(*dialog, "restoreDefaults")->property("ignoredByInterfaceHandler").isValid());
    EXPECT_EQ(save->minimumWidth(), 60);
    EXPECT_FALSE(save->autoDefault());

    // Only the button left to the handler is bound; the form's widgets are too.
    EXPECT_EQ(handler->pushButtons.size(), 1);
    EXPECT_EQ(handler->pushButtons.first()->objectName(), "restoreDefaults");
    // Four is the number of spin boxes in second.ui; editing that form can change it.
    EXPECT_EQ(handler->spinBoxes.size(), 4);

    dialog->setDefaultButton("save");
    EXPECT_TRUE(save->isDefault());
    // An unknown name clears the previous default instead of leaving "save" in place.
    dialog->setDefaultButton("nothing");
    for (QPushButton* b : dialog->bottomButtons)
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
}

TEST_F(DialogTest, HandlerButtonsKeepTheDialogOpenAndReturningButtonsEndIt)
{
    auto dialog = makeDialog();
    bool openAfterRestore = false;
    const int result = execWith(*dialog, [&] {
        QTest::mouseClick(button(*dialog, "restoreDefaults"), Qt::LeftButton);
        // Visibility is sampled inside the loop, because after exec() returns the dialog is closed
        // either way.
        openAfterRestore = dialog->isVisible();
        // Escape is swallowed; the dialog stays open.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        openAfterRestore = openAfterRestore && dialog->isVisible();
        QTest::mouseClick(button(*dialog, "cancel"), Qt::LeftButton);
    });
    EXPECT_TRUE(openAfterRestore);
    EXPECT_EQ(result, 0);
    // Both callbacks of the name, in order; the returning button never reached the handler.
    EXPECT_EQ(clicks, QStringList({"restore 1", "restore 2"}));
    // One click gives one log line, even though two callbacks ran.
    EXPECT_EQ(hub->logLines().filter("Button \"Preferences\" \"restoreDefaults\"").size(), 1);
}

TEST_F(DialogTest, ReturnPressesTheDefaultButton)
{
    auto dialog = makeDialog();
    dialog->setDefaultButton("save");
    // The key goes to the dialog itself, so a result of 1 can come only through the default
    // button, "save".
    const int result = execWith(*dialog, [&] { QTest::keyClick(dialog.get(), Qt::Key_Return); });
    EXPECT_EQ(result, 1);
}

TEST_F(DialogTest, DialogOpensCentredOverItsParent)
{
    QWidget parent;
    parent.setGeometry(100, 80, 900, 700);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    auto dialog = makeDialog(&parent);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Uses the geometry the window really got; as requested it would give (100 + 450, 80 + 350) =
    // (550, 430). The tolerance of 2 allows for halves rounded down on both axes.
    const QPoint parentCentre(parent.x() + parent.width() / 2, parent.y() + parent.height() / 2);
    const QPoint dialogCentre(dialog->x() + dialog->width() / 2, dialog->y() + dialog->height() / 2);
    EXPECT_LE((parentCentre - dialogCentre).manhattanLength(), 2)
        << dialogCentre.x() << "," << dialogCentre.y();
}

TEST_F(DialogTest, MissingFormGivesAnEmptyContentAndAWarning)
{
    LcDialog dialog("About", false, false, nullptr);
    const QString missing = hub->path() + "/ui/about.ui";
    QWidget* content = dialog.loadForm(missing, interface);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(dialog.contentWidget, content);
    EXPECT_EQ(content->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // Filtering twice requires the single warning to name the missing path.
    EXPECT_EQ(hub->logLines().filter("Warning:").filter(missing).size(), 1);
}

TEST_F(DialogTest, ScrollableDialogShowsItsFormInTheScrollArea)
{
    LcDialog dialog("Turntable", false, true, nullptr);
    ASSERT_NE(dialog.scrollArea, nullptr);
    QWidget* form = dialog.loadForm(
        QString::fromUtf8(ZV_SOURCE_DIR) + "/tests/framework/forms/second.ui", interface);
    EXPECT_EQ(dialog.scrollArea->widget(), form);
}
