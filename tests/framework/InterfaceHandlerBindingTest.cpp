// Binding of form widgets to an interface handler's properties: which
// widgets are bound, what a user edit stores and which hooks it calls, the
// typed setters and their silent forms, and the bulk copies.
#include "FrameworkFixture.h"
#include "RecordingInterfaceHandler.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "support/HubFixture.h"
#include "ui/widgets/LcColorButton.h"
#include "ui/widgets/LcDoubleSpinBox.h"
#include "ui/widgets/LcFalloffControl.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

namespace {

// Clicks a check box or radio button on its indicator (its centre may lie
// outside the part that reacts when the layout stretches it).
void clickIndicator(QWidget* button)
{
    // Six pixels in from the left edge at half height: a button 20 pixels high is clicked at (6,
    // 10). The event takes the same way as a user's click, unlike setChecked.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
}

// Builds the path from the ZV_SOURCE_DIR macro, so the forms come from the source tree and not
// from the hub's own folder.
QString formPath(const QString& name)
{
    return QString::fromUtf8(ZV_SOURCE_DIR) + "/tests/framework/forms/" + name;
}

// Keeps the order and any duplicates of the list, so comparing the result also checks the order in
// which widgets were bound. Entries must not be null.
template <typename T>
QStringList namesOf(const QList<T*>& widgets)
{
    QStringList names;
    for (const T* w : widgets)
        names << w->objectName();
    return names;
}

// Gives each test a handler named "panel" with panel.ui already loaded, laid out in a host widget
// and bound. The store starts without the widgets' values: a property appears once an edit, a
// setter or an explicit read puts it there, and several tests rely on that absence.
class InterfaceHandlerBindingTest : public HubFixture
{
protected:
    // The base set-up comes first because the handler is built with the connection it provides.
    // The form comes last, since it needs both the host and the handler.
    void SetUp() override
    {
        HubFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->setLayout(new QVBoxLayout());
        handler = std::make_unique<RecordingInterfaceHandler>("panel", connection);
        panel = addForm("panel.ui");
    }

    // Takes things down in the reverse order of SetUp. The handler goes while the widgets it
    // points to still exist, and the hub behind its connection goes last.
    void TearDown() override
    {
        handler.reset();
        host.reset();
        HubFixture::TearDown();
    }

    // Loads, lays out and binds one more form. The host owns the returned widget, so callers must
    // not delete it. The handler keeps its earlier forms, so a second call adds to the bound
    // widgets and does not replace them.
    QWidget* addForm(const QString& file)
    {
        QWidget* form = handler->loadWidget(formPath(file), host.get());
        host->layout()->addWidget(form);
        handler->setupWidgets(form);
        return form;
    }

    // Needed by tests that send real clicks and keys, because focus and layout are settled only
    // once the window is exposed. A failed ASSERT here leaves just this helper; the calling test
    // goes on with the failure recorded.
    void showHost()
    {
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    // Searches the whole tree below the given form, or below the panel when none is given. A
    // missing widget is reported by name, and null is still returned to the caller.
    template <typename T>
    T* widget(const QString& name, QWidget* form = nullptr) const
    {
        T* found = (form ? form : panel)->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Asks the store and not the widget, so a test can tell a value that is merely shown from one
    // that was saved. Where absence matters, the tests use hasProperty instead.
    QVariant stored(const QString& name) const
    {
        return getPropertyValue(handler->properties, name);
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<RecordingInterfaceHandler> handler;
    // Owned by the host through its layout; the pointer is no longer valid once the host is reset.
    QWidget* panel = nullptr;
};

}  // namespace

TEST_F(InterfaceHandlerBindingTest, WidgetsAreSortedIntoKindListsByClassAndName)
{
    EXPECT_EQ(namesOf(handler->pushButtons),
              QStringList({"newScene", "mesh_wireframe", "mesh_color"}));
    EXPECT_EQ(namesOf(handler->colorButtons), QStringList({"mesh_color"}));
    // A color button is a push button too and stands in both kind lists above, so it is counted
    // twice among the bound widgets.
    EXPECT_EQ(handler->boundWidgets.count(widget<LcColorButton>("mesh_color")), 2);
    EXPECT_EQ(namesOf(handler->checkBoxes),
              QStringList({"mesh_showNormals", "mesh_xray", "shown_box"}));
    EXPECT_EQ(namesOf(handler->radioButtons), QStringList({"symmetry_x", "symmetry_y"}));
    EXPECT_EQ(namesOf(handler->spinBoxes),
              QStringList({"decimate_targetTriangles", "patch_defaultNumDivisions"}));
    EXPECT_EQ(namesOf(handler->doubleSpinBoxes), QStringList({"decimate_ratio"}));
    EXPECT_EQ(namesOf(handler->comboBoxes), QStringList({"modify_mode", "modify_preset"}));
    EXPECT_EQ(namesOf(handler->falloffControls), QStringList({"masking_falloff"}));
    EXPECT_EQ(namesOf(handler->vector3DControls), QStringList({"transform_position"}));
    EXPECT_EQ(namesOf(handler->textEdits), QStringList({"notes_rich"}));
    EXPECT_EQ(namesOf(handler->plainTextEdits), QStringList({"notes_plain"}));
    EXPECT_TRUE(namesOf(handler->labels).contains("mesh_statistics"));

    // Editors inside spin boxes (also a vector control's), editable combo boxes and
    // key-sequence edits are never bound as line edits.
    EXPECT_EQ(namesOf(handler->lineEdits), QStringList({"name"}));
    auto* spinEditor = widget<QSpinBox>("decimate_targetTriangles")->findChild<QLineEdit*>();
    ASSERT_NE(spinEditor, nullptr);
    EXPECT_TRUE(spinEditor->property("ignoredByInterfaceHandler").toBool());

    // Dials are bound but not listed among the bound widgets; labels are never connected.
    auto* dial = widget<QDial>("patch_angle");
    EXPECT_EQ(handler->dials, QList<QDial*>({dial}));
    EXPECT_FALSE(handler->boundWidgets.contains(dial));
    EXPECT_FALSE(handler->boundWidgets.contains(widget<QLabel>("mesh_statistics")));

    // Classes outside the binding table stay unbound even with property-like names.
    const QStringList bound = namesOf(handler->boundWidgets);
    for (const char* name : {"mesh_smooth", "options_group", "progress", "ignored_box", "preferences"})
        EXPECT_FALSE(bound.contains(name)) << name;

    // Without tracking, a slider reports its value when it is released and not during the drag.
    // The drag in the user edit test depends on this.
    EXPECT_FALSE(widget<QSlider>("patch_smoothing")->hasTracking());
    EXPECT_EQ(widget<QCheckBox>("mesh_showNormals")->property("initialToolTip").toString(),
              "Show normals");
}

TEST_F(InterfaceHandlerBindingTest, FormConnectionsOfBoundWidgetsAreDroppedAndIgnoredOnesKept)
{
    auto* progress = widget<QProgressBar>("progress");
    auto* ignored = widget<QCheckBox>("ignored_box");
    // If a form connection from this spin box to the progress bar had survived the binding, the
    // bar would follow to 42 instead of staying at 0.
    widget<QSpinBox>("decimate_targetTriangles")->setValue(42);
    EXPECT_EQ(progress->value(), 0);
    ignored->setChecked(true);
    // isHidden is true for a child only after an explicit hide, so the host not being shown cannot
    // produce this result. It shows that the ignored box kept its form connection.
    EXPECT_TRUE(progress->isHidden());
    EXPECT_FALSE(hasProperty(handler->properties, "ignored_box"));

    // Watchers of a widget's or the handler's end still hear of it after rebinding.
    handler->bindWidgets();
    auto* label = widget<QLabel>("label_target");
    ASSERT_EQ(label->buddy(), widget<QSpinBox>("decimate_targetTriangles"));
    delete widget<QSpinBox>("decimate_targetTriangles");
    EXPECT_EQ(label->buddy(), nullptr);
    bool handlerGone = false;
    // Connected before the next bindWidgets call on purpose, so that rebinding has the chance to
    // drop it and the test would notice.
    QObject::connect(handler.get(), &QObject::destroyed, [&handlerGone] { handlerGone = true; });
    handler->bindWidgets();
    // Ends the handler early; the reset in TearDown then finds it empty and does nothing.
    handler.reset();
    EXPECT_TRUE(handlerGone);
}

TEST_F(InterfaceHandlerBindingTest, ButtonClicksStoreValuesAndCallHooksInOrder)
{
    showHost();
    clickIndicator(widget<QCheckBox>("mesh_showNormals"));
    EXPECT_EQ(stored("mesh_showNormals"), QVariant(true));
    // The general property hooks run before the typed ones, and within each pair "on" comes before
    // "notify".
    EXPECT_EQ(handler->calls, QStringList({"onPropertyChanged mesh_showNormals",
                                           "notifyPropertyChanged mesh_showNormals",
                                           "onBoolChanged mesh_showNormals true",
                                           "notifyBoolChanged mesh_showNormals true"}));

    handler->calls.clear();
    QTest::mouseClick(widget<QPushButton>("newScene"), Qt::LeftButton);
    // Commands go the other way round: "notify" comes before "on". No general property hook is
    // called, because a command has no value to store.
    EXPECT_EQ(handler->calls,
              QStringList({"notifyButtonClicked newScene", "onButtonClicked newScene"}));
    EXPECT_FALSE(hasProperty(handler->properties, "newScene"));

    handler->calls.clear();
    // A push button with a checked state is handled like a check box: its click stores a bool and
    // calls the bool hooks.
    QTest::mouseClick(widget<QPushButton>("mesh_wireframe"), Qt::LeftButton);
    EXPECT_EQ(stored("mesh_wireframe"), QVariant(true));
    EXPECT_EQ(handler->callsOf("onBoolChanged"), QStringList({"onBoolChanged mesh_wireframe true"}));

    // A radio switch reports both buttons: the one switched off and the one switched on.
    clickIndicator(widget<QRadioButton>("symmetry_y"));
    EXPECT_EQ(stored("symmetry_x"), QVariant(false));
    EXPECT_EQ(stored("symmetry_y"), QVariant(true));

    const QStringList log = hub->logLines();
    EXPECT_TRUE(log.filter("Bool \"panel\" \"mesh_showNormals\" true").size() == 1);
    EXPECT_TRUE(log.filter("Button \"panel\" \"newScene\"").size() == 1);
}

TEST_F(InterfaceHandlerBindingTest, UserEditsOfEachKindAreStoredUnderTheWidgetName)
{
    showHost();

    auto* combo = widget<QComboBox>("modify_mode");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    // The combo box starts at index 0, so two Down presses lead to 2. The stored value is the
    // index, not the text.
    EXPECT_EQ(stored("modify_mode"), QVariant(2));

    // A drag from 10 to 50 reports only the value at the release.
    auto* slider = widget<QSlider>("patch_smoothing");
    slider->setSliderDown(true);
    slider->setSliderPosition(30);
    slider->setSliderPosition(50);
    slider->setSliderDown(false);
    EXPECT_EQ(handler->callsOf("onIntChanged patch_smoothing"),
              QStringList({"onIntChanged patch_smoothing 50"}));

    auto* line = widget<QLineEdit>("name");
    line->setFocus();
    // The form fills in "Mesh"; selecting it lets the typed text replace it instead of being added
    // to it.
    line->selectAll();
    QTest::keyClicks(line, "Cube");
    EXPECT_FALSE(hasProperty(handler->properties, "name"));  // only when editing ends
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(stored("name"), QVariant(QString("Cube")));

    // Typing into a text editor keeps the caret where the user types.
    auto* rich = widget<QTextEdit>("notes_rich");
    rich->setFocus();
    QTest::keyClicks(rich, "abc");
    // Each key changes the store. If that wrote the text back and put the caret at the start, "b"
    // would land before "a" and "c" before both, giving "cba".
    EXPECT_EQ(rich->toPlainText(), "abc");
    EXPECT_EQ(stored("notes_rich"), QVariant(QString("abc")));
    auto* plain = widget<QPlainTextEdit>("notes_plain");
    plain->setFocus();
    QTest::keyClicks(plain, "xyz");
    EXPECT_EQ(plain->toPlainText(), "xyz");
    EXPECT_EQ(stored("notes_plain"), QVariant(QString("xyz")));

    // A key sequence is stored as portable text once the edit settles.
    auto* keys = widget<QKeySequenceEdit>("shortcut_key");
    keys->setFocus();
    QTest::keyClick(keys, Qt::Key_K, Qt::ControlModifier);
    // The edit waits for further keys before it reports, so the store is polled for up to five
    // seconds and the wait ends as soon as the property exists.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasProperty(handler->properties, "shortcut_key"); },
                                5000));
    EXPECT_EQ(stored("shortcut_key"), QVariant(QString("Ctrl+K")));

    // The vector control reports an edit of any of its spin boxes as one vector.
    auto* vector = widget<LcVector3DControl>("transform_position");
    // Index 1 is the y component. The value 2.5 has an exact float form, so the vectors can be
    // compared directly, with x and z still at 0.
    vector->getSpinBox(1)->setValue(2.5);
    EXPECT_EQ(stored("transform_position"), QVariant(QVector3D(0.0f, 2.5f, 0.0f)));

    // The answer has to be in place before the click, since the click is what asks for a color. In
    // the hook text 10, 20 and 30 appear as hex 0a, 14 and 1e.
    hub->dialogs.answerColor(QColor(10, 20, 30));
    QTest::mouseClick(widget<LcColorButton>("mesh_color"), Qt::LeftButton);
    EXPECT_EQ(stored("mesh_color"), QVariant(QColor(10, 20, 30)));
    EXPECT_EQ(handler->callsOf("onColorChanged"), QStringList({"onColorChanged mesh_color #0a141e"}));

    auto* falloff = widget<LcFalloffControl>("masking_falloff");
    const LcFalloffControlParams curve(0.2f, 0.9f, 0.7f, 0.1f);
    // Emits the control's signal by hand, so what is tested is the way from the signal to the
    // store and the hook, without any dragging in the curve.
    Q_EMIT falloff->signalChanged(curve);
    EXPECT_EQ(stored("masking_falloff").value<LcFalloffControlParams>(), curve);
    EXPECT_EQ(handler->callsOf("onFalloffChanged"), QStringList({"onFalloffChanged masking_falloff"}));
}

TEST_F(InterfaceHandlerBindingTest, ReadingWidgetsFillsTheStoreWithTypedValues)
{
    handler->readWidgetsIntoProperties();
    const QVariant ratio = stored("decimate_ratio");
    // The spin box works with doubles but the store holds a float. The type is checked by name
    // because toFloat would convert a double as well and hide the difference.
    EXPECT_STREQ(ratio.typeName(), "float");
    EXPECT_EQ(ratio.toFloat(), 0.1f);
    EXPECT_EQ(stored("modify_mode"), QVariant(0));
    EXPECT_EQ(stored("name"), QVariant(QString("Mesh")));
    EXPECT_EQ(stored("mesh_color"), QVariant(QColor(255, 0, 0)));
    // Vector controls and labels are left out of the bulk read, so an owner has to seed a vector
    // property itself.
    EXPECT_FALSE(hasProperty(handler->properties, "transform_position"));
    EXPECT_FALSE(hasProperty(handler->properties, "mesh_statistics"));

    // One name only, without announcing it.
    auto* spin = widget<QSpinBox>("patch_defaultNumDivisions");
    // With its signals blocked the widget changes to 9 unheard. Only the read below can then bring
    // the 9 into the store.
    spin->blockSignals(true);
    spin->setValue(9);
    spin->blockSignals(false);
    handler->calls.clear();
    handler->readWidgetIntoProperty("patch_defaultNumDivisions");
    EXPECT_EQ(stored("patch_defaultNumDivisions"), QVariant(9));
    EXPECT_TRUE(handler->calls.isEmpty());
    // The store must be announcing again after the read; left silent, it would keep later changes
    // from its listeners.
    EXPECT_FALSE(handler->properties->silent);
}

TEST_F(InterfaceHandlerBindingTest, AddingAFormRebindsAllAndSharedNamesFollowEachOther)
{
    QWidget* second = addForm("second.ui");
    auto* first = widget<QSpinBox>("decimate_targetTriangles");
    auto* other = widget<QSpinBox>("decimate_targetTriangles", second);

    handler->calls.clear();
    other->setValue(77);
    EXPECT_EQ(first->value(), 77);
    // One report for one edit: the first form's spin box follows to 77 without reporting the value
    // a second time.
    EXPECT_EQ(handler->callsOf("onIntChanged"),
              QStringList({"onIntChanged decimate_targetTriangles 77"}));
    first->setValue(78);
    EXPECT_EQ(other->value(), 78);
    // Two in total, the 77 from above and now the 78. An echo from the following widget would
    // raise the count.
    EXPECT_EQ(handler->callsOf("onIntChanged").size(), 2);

    // The earlier form wins a shared name; widgets outside the table are found too.
    EXPECT_EQ(handler->findWidget("options_group"), widget<QGroupBox>("options_group"));
    EXPECT_EQ(handler->findWidget("decimate_targetTriangles"), first);
    EXPECT_EQ(handler->findWidget("nothing"), nullptr);
}

TEST_F(InterfaceHandlerBindingTest, LinkedWidgetsFollowSilentlyOrAsSlaves)
{
    QWidget* second = addForm("second.ui");
    auto* follower = widget<QSpinBox>("link_follower", second);

    // Through this master the follower just shows the value: nothing is stored under its name.
    widget<QSpinBox>("link_master", second)->setValue(4);
    EXPECT_EQ(follower->value(), 4);
    EXPECT_FALSE(hasProperty(handler->properties, "link_follower"));

    // "slave" counts by presence, even holding false.
    widget<QSpinBox>("link_slaveMaster", second)->setValue(6);
    // The same follower, moved by the other master, now behaves as if it had been edited itself: 6
    // is stored under its own name and its int hook runs once.
    EXPECT_EQ(follower->value(), 6);
    EXPECT_EQ(stored("link_follower"), QVariant(6));
    EXPECT_EQ(handler->callsOf("onIntChanged link_follower"),
              QStringList({"onIntChanged link_follower 6"}));
}

TEST_F(InterfaceHandlerBindingTest, SettersShowValuesAndSilentSettersOnlyTheWidgets)
{
    auto* spin = widget<QSpinBox>("decimate_targetTriangles");
    handler->calls.clear();
    // No widget has been read into the store in this test, so the property is still absent and any
    // write by the silent setter would show.
    handler->setIntValueSilent("decimate_targetTriangles", 12);
    EXPECT_EQ(spin->value(), 12);
    EXPECT_FALSE(hasProperty(handler->properties, "decimate_targetTriangles"));
    EXPECT_TRUE(handler->calls.isEmpty());

    // The result tells whether a widget shows the value, not whether it was saved. With no widget
    // of that name the setter returns false, yet 3 is in the store.
    EXPECT_FALSE(handler->setIntValue("no_widget", 3));
    EXPECT_EQ(stored("no_widget"), QVariant(3));

    EXPECT_TRUE(handler->setIntValue("modify_mode", 1));
    EXPECT_EQ(widget<QComboBox>("modify_mode")->currentText(), "Flip");
    EXPECT_EQ(stored("modify_mode"), QVariant(1));

    // A check box set by the program runs no slot; the store takes the value from the setter.
    handler->calls.clear();
    EXPECT_TRUE(handler->setButtonChecked("mesh_showNormals", true));
    EXPECT_TRUE(widget<QCheckBox>("mesh_showNormals")->isChecked());
    EXPECT_TRUE(handler->callsOf("onBoolChanged").isEmpty());
    EXPECT_EQ(handler->callsOf("onPropertyChanged"),
              QStringList({"onPropertyChanged mesh_showNormals"}));
    // A plain command button is no check box.
    EXPECT_FALSE(handler->setButtonChecked("newScene", true));
    EXPECT_FALSE(widget<QPushButton>("newScene")->isChecked());

    // Where the text goes depends on the kind of widget: a button takes it as its caption, a key
    // sequence edit parses it as a sequence, and a label displays it.
    EXPECT_TRUE(handler->setTextValue("newScene", "Clear"));
    EXPECT_EQ(widget<QPushButton>("newScene")->text(), "Clear");
    EXPECT_TRUE(handler->setTextValue("shortcut_key", "Ctrl+L"));
    EXPECT_EQ(widget<QKeySequenceEdit>("shortcut_key")->keySequence(), QKeySequence("Ctrl+L"));
    EXPECT_TRUE(handler->setTextValue("mesh_statistics", "8 faces"));
    EXPECT_EQ(widget<QLabel>("mesh_statistics")->text(), "8 faces");

    // Text for a falloff control becomes its title, in the normal form only.
    auto* title = widget<LcFalloffControl>("masking_falloff")->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    handler->setTextValueSilent("masking_falloff", "Ignored");
    EXPECT_NE(title->text(), "Ignored");
    EXPECT_TRUE(handler->setTextValue("masking_falloff", "Masking Curve"));
    EXPECT_EQ(title->text(), "Masking Curve");
    EXPECT_TRUE(handler->setLabelText("masking_falloff", "Curve"));
    EXPECT_EQ(title->text(), "Curve");
    // A label is refused here although setTextValue accepts one above. For the falloff control
    // both calls change the title.
    EXPECT_FALSE(handler->setLabelText("mesh_statistics", "x"));

    // A missing property counts as false, so the first toggle stores true. The returned false
    // again means that no widget carries the name.
    EXPECT_FALSE(handler->toggleBool("missing_flag"));
    EXPECT_EQ(stored("missing_flag"), QVariant(true));
    EXPECT_TRUE(handler->toggleBool("mesh_wireframe"));
    EXPECT_TRUE(widget<QPushButton>("mesh_wireframe")->isChecked());

    // Silent setters leave a widget's own signal blocking as they found it.
    spin->blockSignals(true);
    handler->setIntValueSilent("decimate_targetTriangles", 13);
    EXPECT_TRUE(spin->signalsBlocked());
    spin->blockSignals(false);

    // The type held by the variant decides how the value is applied. A vector finds its control,
    // while the double 2.0 below is refused even though a spin box of that name exists, because
    // such values are kept as float.
    EXPECT_TRUE(handler->applyPropertyValue("transform_position", QVariant(QVector3D(1, 2, 3))));
    EXPECT_EQ(widget<LcVector3DControl>("transform_position")->getValue(), QVector3D(1, 2, 3));
    EXPECT_FALSE(handler->applyPropertyValue("decimate_ratio", QVariant(2.0)));  // double: no family
}

TEST_F(InterfaceHandlerBindingTest, WritingAStoreShowsItsValuesInTheWidgets)
{
    QSignalSpy changed(handler->properties, &LcProperties::signalChanged);
    // Fills the store unannounced, so the widgets can learn of these two values only from the load
    // call that follows.
    handler->properties->silent = true;
    handler->properties->setIntByQString("patch_defaultNumDivisions", 2);
    handler->properties->setFloatByQString("decimate_ratio", 0.25f);
    handler->properties->silent = false;
    handler->writePropertiesToWidgetsOnLoad();
    EXPECT_EQ(widget<QSpinBox>("patch_defaultNumDivisions")->value(), 2);
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("decimate_ratio")->value(), 0.25);
    // The load itself must not announce anything either, and the check after this one expects undo
    // recording to be on again.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(handler->undoRecording);

    // Another store's values are written into the handler's own store normally.
    LcProperties other(nullptr);
    other.setStringByQString("name", "Sphere");
    other.setColorByQString("mesh_color", QColor(1, 2, 3));
    handler->writePropertiesToWidgets(&other);
    EXPECT_EQ(widget<QLineEdit>("name")->text(), "Sphere");
    EXPECT_EQ(widget<LcColorButton>("mesh_color")->getColor(), QColor(1, 2, 3));
    EXPECT_EQ(stored("name"), QVariant(QString("Sphere")));
    // Exactly two, one for the name and one for the color. The spy watches the handler's own
    // store, so the values set on the other store are not counted.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(other.silent);
}

TEST_F(InterfaceHandlerBindingTest, MissingFormFileGivesAnEmptyPlaceholderAndAWarning)
{
    const QString missing = hub->path() + "/tools/none/main.ui";
    QWidget* form = handler->loadWidget(missing, host.get());
    // A missing file still gives a usable widget and not null, so callers can lay it out and bind
    // it like any other form.
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->children().isEmpty());
    handler->setupWidgets(form);
    // The panel from SetUp and the placeholder: an empty form is registered like a full one.
    EXPECT_EQ(handler->forms.size(), 2);

    const QStringList log = hub->logLines();
    EXPECT_EQ(log.filter("Load widget from").filter(missing).size(), 1);
    // Filtering twice keeps lines that hold both texts, so messages about other files cannot add
    // to the count.
    EXPECT_EQ(log.filter("Warning:").filter(missing).size(), 1);
}
