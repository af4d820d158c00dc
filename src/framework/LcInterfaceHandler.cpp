/*
 * Ties the widgets of loaded forms to a typed property store, with the widget's object name as the
 * property name. setupWidgets finds the widgets, connects them and writes stored values into them.
 * A user's change then reaches a slot, which may update a linked widget and record an undo step,
 * stores the value and calls the hooks. Program changes go through the typed setters, which write
 * widgets and store; their Silent variants touch the widgets alone. Both directions share the
 * undoRecording flag, which keeps bulk writes out of the undo history.
 */
#include "framework/LcInterfaceHandler.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcInterfaceHandlerPropertyUndoCommand.h"
#include "ui/LcUiLoader.h"
#include "ui/widgets/LcColorButton.h"
#include "ui/widgets/LcFalloffControl.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDial>
#include <QDoubleSpinBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>

namespace {


// Sets a widget with its signals blocked just around the change, leaving the
// blocking state as it was found.
template <typename Widget, typename Change>
void setBlocked(Widget* widget, Change change)
{
    // A widget that is already blocked gives true here and so stays blocked at the end. Passing
    // false there would let signals out in the middle of an outer block.
    const bool wasBlocked = widget->blockSignals(true);
    change(widget);
    widget->blockSignals(wasBlocked);
}

template <typename Widget>
bool named(const Widget* widget, const QString& name)
{
    return widget && widget->objectName() == name;
}

// Disconnects every signal the object's classes declare beyond QObject's
// own: "destroyed" keeps its receivers, so helpers that watch for the end of
// the object (a label's buddy, guarded pointers of other components) still
// hear of it.
void disconnectOwnSignals(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    // Method indexes run from the base class upwards, so starting at QObject's own count skips
    // destroyed and objectNameChanged. metaObject is virtual, so the signals of the most derived
    // class are covered too.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            QObject::disconnect(object, method, nullptr, QMetaMethod());
    }
}

// An inner editor of a composite input widget (spin box, combo box, key
// sequence edit): binding it on its own would store a value under its
// internal name and cut the connections its owner relies on.
bool isInnerEditor(const QLineEdit* edit)
{
    // A line edit without a parent gives null in all three casts and counts as an ordinary edit.
    const QWidget* owner = edit->parentWidget();
    return qobject_cast<const QAbstractSpinBox*>(owner) || qobject_cast<const QComboBox*>(owner) ||
           qobject_cast<const QKeySequenceEdit*>(owner);
}

}  // namespace

bool isIgnoredByInterfaceHandler(const LcInterfaceHandler*, const QWidget* widget)
{
    // Null counts as ignored, so callers can pass a pointer on without testing it first.
    if (!widget)
        return true;
    const QVariant ignored = widget->property("ignoredByInterfaceHandler");
    // The property must be present and true. A widget that carries it with the value false is
    // bound like one without it.
    return ignored.isValid() && ignored.toBool();
}

LcInterfaceHandler::LcInterfaceHandler(const QString& name, LcConnection* connection,
                                       QObject* parent)
    : QObject(parent), connection(connection), name(name)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
    // The store is a QObject child of the handler and is destroyed with it. It has to exist before
    // the first form arrives, since binding ends by writing the stored values to the widgets.
    properties = new LcProperties(this);
    connect(properties, &LcProperties::signalChanged, this,
            &LcInterfaceHandler::slotOnPropertyChanged, Qt::AutoConnection);
}

LcInterfaceHandler::~LcInterfaceHandler() = default;

// ---------------------------------------------------------------------------
// Forms and binding

void LcInterfaceHandler::setupWidgets(QWidget* form)
{
    if (!form)
        return;
    forms.append(form);
    // A form destroyed before its handler leaves the list, so a later
    // rebinding or unbinding never reaches it.
    connect(form, &QObject::destroyed, this, [this, form]() { forms.removeAll(form); });
    // Binds over the whole list of forms, not just the new one, because the widget lists are
    // emptied and rebuilt. Only descendants of a form are found; the form widget itself is never
    // bound.
    bindWidgets();
    // Remembers the tooltip as it is after binding. When a further form is set up this runs again
    // for the earlier forms too, and their remembered text becomes the tooltip of that moment.
    for (QWidget* widget : qAsConst(boundWidgets))
        widget->setProperty("initialToolTip", widget->toolTip());
}

// Empties the lists and deletes nothing, as the widgets belong to their forms. The list of forms
// is left alone: bindWidgets walks it right afterwards to fill these lists again.
void LcInterfaceHandler::clearWidgetLists()
{
    pushButtons.clear();
    checkBoxes.clear();
    radioButtons.clear();
    lineEdits.clear();
    keySequenceEdits.clear();
    labels.clear();
    textEdits.clear();
    plainTextEdits.clear();
    spinBoxes.clear();
    dials.clear();
    sliders.clear();
    doubleSpinBoxes.clear();
    comboBoxes.clear();
    colorButtons.clear();
    falloffControls.clear();
    vector3DControls.clear();
    boundWidgets.clear();
}

// Rebuilds lists and connections from scratch, so it can run again whenever a form is added.
// Cutting a widget's old connections before making the new one keeps a change at one slot call.
// The slots are connected directly and so run inside the emitting call. writePropertiesToWidgets
// depends on that: a queued slot would run after undo recording had been switched back on, and
// would record a step for a change the user never made.
void LcInterfaceHandler::bindWidgets()
{
    // Only connections in which the handler is the sender; the store keeps
    // its connection to the handler.
    disconnectOwnSignals(this);

    clearWidgetLists();

    // Drops a found widget's earlier connections; false when it is ignored.
    auto take = [this](QWidget* widget) {
        // An ignored widget is turned away before the disconnect, so the connections its own user
        // made stay intact.
        if (isIgnoredByInterfaceHandler(this, widget))
            return false;
        // This also drops connections that other code made to the widget's signals. Such code has
        // to connect after the binding, and again after each later one.
        disconnectOwnSignals(widget);
        return true;
    };
    // Marks the line edit inside a spin box as ignored. The mark stays on the editor, so later
    // bindings skip it too. Both spin box loops stand before the line edit loop, which therefore
    // already sees the mark.
    auto markEditors = [this](QWidget* spinBox) {
        if (isIgnoredByInterfaceHandler(this, spinBox))
            return;
        for (QLineEdit* editor : spinBox->findChildren<QLineEdit*>())
            editor->setProperty("ignoredByInterfaceHandler", true);
    };

    for (QWidget* form : qAsConst(forms)) {
        if (!form)
            continue;
        for (LcVector3DControl* w : form->findChildren<LcVector3DControl*>()) {
            if (!take(w))
                continue;
            connect(w, &LcVector3DControl::signalValueChanged, this,
                    &LcInterfaceHandler::slotOnVector3D, Qt::DirectConnection);
            vector3DControls.append(w);
            boundWidgets.append(w);
        }
        for (LcFalloffControl* w : form->findChildren<LcFalloffControl*>()) {
            if (!take(w))
                continue;
            connect(w, &LcFalloffControl::signalChanged, this, &LcInterfaceHandler::slotOnFalloff,
                    Qt::DirectConnection);
            falloffControls.append(w);
            boundWidgets.append(w);
        }
        // Labels are listed so that setTextValue can reach them. They hold no input to report, so
        // they get no connection and keep the ones they have.
        for (QLabel* w : form->findChildren<QLabel*>()) {
            if (!isIgnoredByInterfaceHandler(this, w))
                labels.append(w);
        }
        for (QPushButton* w : form->findChildren<QPushButton*>()) {
            // The name is tested before take is called, because take would already have cut this
            // button's connections.
            if (w->objectName() == QLatin1String("preferences") || !take(w))
                continue;
            connect(w, &QPushButton::clicked, this, &LcInterfaceHandler::slotOnButton,
                    Qt::DirectConnection);
            pushButtons.append(w);
            boundWidgets.append(w);
        }
        for (LcColorButton* w : form->findChildren<LcColorButton*>()) {
            if (w->objectName() == QLatin1String("preferences") || !take(w))
                continue;
            connect(w, &LcColorButton::signalColorChanged, this, &LcInterfaceHandler::slotOnColor,
                    Qt::DirectConnection);
            colorButtons.append(w);
            boundWidgets.append(w);
        }
        for (QCheckBox* w : form->findChildren<QCheckBox*>()) {
            if (!take(w))
                continue;
            // clicked reports a click and not a setChecked call, so the setters do not run the
            // slot through a check box. They store the value themselves.
            connect(w, &QCheckBox::clicked, this, &LcInterfaceHandler::slotOnBoolean,
                    Qt::DirectConnection);
            checkBoxes.append(w);
            boundWidgets.append(w);
        }
        for (QRadioButton* w : form->findChildren<QRadioButton*>()) {
            if (!take(w))
                continue;
            // toggled fires for setChecked as well, and for the button that loses its mark.
            // Choosing one button where another was set gives two slot calls: false under the old
            // button's name, then true under the new one's.
            connect(w, &QRadioButton::toggled, this, &LcInterfaceHandler::slotOnBoolean,
                    Qt::DirectConnection);
            radioButtons.append(w);
            boundWidgets.append(w);
        }
        for (QSpinBox* w : form->findChildren<QSpinBox*>()) {
            markEditors(w);
            if (!take(w))
                continue;
            connect(w, QOverload<int>::of(&QSpinBox::valueChanged), this,
                    &LcInterfaceHandler::slotOnInteger, Qt::DirectConnection);
            spinBoxes.append(w);
            boundWidgets.append(w);
        }
        for (QDoubleSpinBox* w : form->findChildren<QDoubleSpinBox*>()) {
            markEditors(w);
            if (!take(w))
                continue;
            connect(w, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                    &LcInterfaceHandler::slotOnDouble, Qt::DirectConnection);
            doubleSpinBoxes.append(w);
            boundWidgets.append(w);
        }
        for (QLineEdit* w : form->findChildren<QLineEdit*>()) {
            if (isInnerEditor(w) || !take(w))
                continue;
            // editingFinished comes with Enter or the loss of focus, so a line edit delivers its
            // finished text. The two kinds of text editor below report after each change instead.
            connect(w, &QLineEdit::editingFinished, this, &LcInterfaceHandler::slotOnStringEdited,
                    Qt::DirectConnection);
            lineEdits.append(w);
            boundWidgets.append(w);
        }
        for (QKeySequenceEdit* w : form->findChildren<QKeySequenceEdit*>()) {
            if (!take(w))
                continue;
            connect(w, &QKeySequenceEdit::editingFinished, this,
                    &LcInterfaceHandler::slotOnKeySequenceEdited, Qt::DirectConnection);
            keySequenceEdits.append(w);
            boundWidgets.append(w);
        }
        for (QTextEdit* w : form->findChildren<QTextEdit*>()) {
            if (!take(w))
                continue;
            connect(w, &QTextEdit::textChanged, this, &LcInterfaceHandler::slotOnStringQTextEdit,
                    Qt::DirectConnection);
            textEdits.append(w);
            boundWidgets.append(w);
        }
        for (QPlainTextEdit* w : form->findChildren<QPlainTextEdit*>()) {
            if (!take(w))
                continue;
            connect(w, &QPlainTextEdit::textChanged, this,
                    &LcInterfaceHandler::slotOnStringQPlainTextEdit, Qt::DirectConnection);
            plainTextEdits.append(w);
            boundWidgets.append(w);
        }
        for (QDial* w : form->findChildren<QDial*>()) {
            if (!take(w))
                continue;
            connect(w, &QDial::valueChanged, this, &LcInterfaceHandler::slotOnInteger,
                    Qt::DirectConnection);
            dials.append(w);
        }
        for (QSlider* w : form->findChildren<QSlider*>()) {
            if (!take(w))
                continue;
            // Report only the value at which the user lets go of the handle.
            w->setTracking(false);
            connect(w, &QSlider::valueChanged, this, &LcInterfaceHandler::slotOnInteger,
                    Qt::DirectConnection);
            sliders.append(w);
            boundWidgets.append(w);
        }
        for (QComboBox* w : form->findChildren<QComboBox*>()) {
            if (!take(w))
                continue;
            // The stored value of a combo box is the index of its entry. Inserting or reordering
            // entries in a form therefore changes what an already stored number selects.
            connect(w, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &LcInterfaceHandler::slotOnInteger, Qt::DirectConnection);
            comboBoxes.append(w);
            boundWidgets.append(w);
        }
    }

    // Stored values win over those designed in the form: a name known to the store is written to
    // its widget, and other widgets keep the form's value. The connections are live by now, so
    // widgets that emit on a programmatic change run their slots during this call.
    writePropertiesToWidgetsOnLoad();
}

QWidget* LcInterfaceHandler::loadWidget(const QString& path, QWidget* parent)
{
    lcLog(interface, "Load widget from", path);
    // The program's own loader: it knows the program's widgets by class name
    // and loads no plugin libraries from outside the program.
    QWidget* form = LcUiLoader::loadForm(path, parent, interface ? interface->logDevice : nullptr);
    // An explicit minimum replaces the minimum size hint in a layout, so the form can be squeezed
    // below the height its contents ask for. Zero would not do this, as Qt reads it as no minimum
    // set.
    if (form)
        form->setMinimumHeight(1);
    // The form is not bound yet and may be null. The caller passes it to setupWidgets, which
    // tolerates null.
    return form;
}

// Searches the forms in the order they were set up, so for a name used in two forms the earlier
// form wins. It walks the widget tree and not the bound lists, and so also finds ignored widgets
// and kinds that are never bound.
QWidget* LcInterfaceHandler::findWidget(const QString& widgetName) const
{
    for (QWidget* form : forms) {
        if (!form)
            continue;
        // Depth first, each child before its own children (the order binding
        // walks in; findChild would look at all direct children first).
        const QList<QWidget*> found = form->findChildren<QWidget*>(widgetName);
        if (!found.isEmpty())
            return found.first();
    }
    return nullptr;
}

// Where several widgets share the name, just the first one found is switched. An unknown name does
// nothing.
void LcInterfaceHandler::setWidgetEnabled(const QString& widgetName, bool enabled)
{
    if (QWidget* widget = findWidget(widgetName))
        widget->setEnabled(enabled);
}

// This getter and the four below read the store, not the widgets. The slots store a value before
// they call the typed hooks, so a hook that asks for its own property here already gets the new
// value.
int LcInterfaceHandler::getIntProperty(const QString& n) const
{
    return properties->getIntByQString(n);
}

float LcInterfaceHandler::getFloatProperty(const QString& n) const
{
    return properties->getFloatByQString(n);
}

bool LcInterfaceHandler::getBoolProperty(const QString& n) const
{
    return properties->getBoolByQString(n);
}

QString LcInterfaceHandler::getStringProperty(const QString& n) const
{
    return properties->getStringByQString(n);
}

QColor LcInterfaceHandler::getColorProperty(const QString& n) const
{
    return properties->getColorByQString(n);
}

// ---------------------------------------------------------------------------
// Bulk copies

namespace {

// Visits every bound widget in the fixed reading order and writes its value
// into the store, for all names or for one.
void readWidgets(LcInterfaceHandler& h, const QString* only)
{
    LcProperties* store = h.properties;
    auto wanted = [only](const QWidget* w) { return !only || w->objectName() == *only; };

    // The loops write one after another, so for a shared name the later kind has the last word.
    // With a spin box at 5 and a slider at 7 under one name, the store ends with 7.
    for (LcFalloffControl* w : qAsConst(h.falloffControls))
        if (wanted(w))
            store->setFalloffByQString(w->objectName(), w->getParams());
    for (LcColorButton* w : qAsConst(h.colorButtons))
        if (wanted(w))
            store->setColorByQString(w->objectName(), w->getColor());
    for (QLineEdit* w : qAsConst(h.lineEdits))
        if (wanted(w))
            store->setStringByQString(w->objectName(), w->text());
    for (QKeySequenceEdit* w : qAsConst(h.keySequenceEdits))
        if (wanted(w))
            store->setStringByQString(w->objectName(),
                                      w->keySequence().toString(QKeySequence::PortableText));
    for (QTextEdit* w : qAsConst(h.textEdits))
        if (wanted(w))
            store->setStringByQString(w->objectName(), w->toPlainText());
    for (QPlainTextEdit* w : qAsConst(h.plainTextEdits))
        if (wanted(w))
            store->setStringByQString(w->objectName(), w->toPlainText());
    // A push button that cannot be checked has no state worth storing, so it is passed over.
    for (QPushButton* w : qAsConst(h.pushButtons))
        if (w->isCheckable() && wanted(w))
            store->setBoolByQString(w->objectName(), w->isChecked());
    for (QCheckBox* w : qAsConst(h.checkBoxes))
        if (wanted(w))
            store->setBoolByQString(w->objectName(), w->isChecked());
    for (QRadioButton* w : qAsConst(h.radioButtons))
        if (wanted(w))
            store->setBoolByQString(w->objectName(), w->isChecked());
    for (QSpinBox* w : qAsConst(h.spinBoxes))
        if (wanted(w))
            store->setIntByQString(w->objectName(), w->value());
    for (QDial* w : qAsConst(h.dials))
        if (wanted(w))
            store->setIntByQString(w->objectName(), w->value());
    for (QSlider* w : qAsConst(h.sliders))
        if (wanted(w))
            store->setIntByQString(w->objectName(), w->value());
    for (QComboBox* w : qAsConst(h.comboBoxes))
        if (wanted(w))
            store->setIntByQString(w->objectName(), w->currentIndex());
    // The store holds float, so the spin box's double is narrowed here just as slotOnDouble does
    // it. Both ways leave the same stored number.
    for (QDoubleSpinBox* w : qAsConst(h.doubleSpinBoxes))
        if (wanted(w))
            store->setFloatByQString(w->objectName(), static_cast<float>(w->value()));
}

}  // namespace

// The null name means no filter. The store's silent flag stays as the caller left it, unlike in
// the variant for one name below, which sets it around the copy.
void LcInterfaceHandler::readWidgetsIntoProperties()
{
    readWidgets(*this, nullptr);
}

void LcInterfaceHandler::readWidgetIntoProperty(const QString& widgetName)
{
    properties->silent = true;
    readWidgets(*this, &widgetName);
    properties->silent = false;
}

// The source may be the handler's own store or a different one. The typed setters write into
// properties as well as into the widgets, so the values of a different source end up in this
// handler's store too.
void LcInterfaceHandler::writePropertiesToWidgets(LcProperties* source)
{
    if (!source)
        return;
    // Names, types and values are fetched as three parallel lists before the first widget is
    // touched. Slots that write to the store during the loop therefore do not disturb the walk.
    const QStringList names = getPropertyNames(source);
    const QStringList types = getPropertyTypeNames(source);
    const QList<QVariant> values = getPropertyValues(source);

    // Widgets that emit on programmatic changes run their slots here; none of
    // that is a user's change, and this runs inside undo and redo of scene
    // objects, where a new undo step must never be pushed.
    const bool wasRecording = undoRecording;
    undoRecording = false;
    source->silent = true;
    // Index i has to exist in all three lists, so the shortest one sets the limit. Lengths of 5, 5
    // and 4 give four rounds.
    const int count = std::min({names.size(), types.size(), values.size()});
    for (int i = 0; i < count; ++i) {
        const QString& n = names.at(i);
        const QString& type = types.at(i);
        const QVariant& value = values.at(i);
        // The type name picks the setter, and an entry whose type is not listed here is passed
        // over. Hooks still run for widgets that emit on the change; it is undo recording that is
        // off. A new property type needs a branch here and in applyPropertyValue.
        if (type == QLatin1String("int"))
            setIntValue(n, value.toInt());
        else if (type == QLatin1String("float"))
            setFloatValue(n, value.toFloat());
        else if (type == QLatin1String("bool"))
            setButtonChecked(n, value.toBool());
        else if (type == QLatin1String("QString"))
            setTextValue(n, value.toString());
        else if (type == QLatin1String("QColor"))
            setColorValue(n, value.value<QColor>());
        else if (type == QLatin1String("LcFalloffControlParams"))
            setFalloffValue(n, value.value<LcFalloffControlParams>());
        else if (type == QLatin1String("QVector3D"))
            setVector3DValue(n, value.value<QVector3D>());
    }
    source->silent = false;
    // The old state is put back instead of true, so a copy nested in another one leaves recording
    // off until the outer copy ends.
    undoRecording = wasRecording;
}

void LcInterfaceHandler::writePropertiesToWidgetsOnLoad()
{
    writePropertiesToWidgets(properties);
}

// ---------------------------------------------------------------------------
// Typed setters

bool LcInterfaceHandler::setButtonChecked(const QString& n, bool checked)
{
    // Of the three kinds, the radio button alone is connected through a signal that setChecked
    // emits. A changed radio button therefore runs slotOnBoolean and its hooks, while push buttons
    // and check boxes change without them.
    bool matched = false;
    for (QPushButton* w : qAsConst(pushButtons))
        if (w->isCheckable() && named(w, n)) {
            w->setChecked(checked);
            matched = true;
        }
    for (QCheckBox* w : qAsConst(checkBoxes))
        if (named(w, n)) {
            w->setChecked(checked);
            matched = true;
        }
    for (QRadioButton* w : qAsConst(radioButtons))
        if (named(w, n)) {
            w->setChecked(checked);
            matched = true;
        }
    // The store is written last, and even if no widget matched. Written first, it would already
    // hold the new value when a widget above runs its slot; recordWidgetUndo would then see no
    // difference and leave out the undo step.
    properties->setBoolByQString(n, checked);
    return matched;
}

// Changes the widgets and leaves the store alone. The block covers the named button and not its
// neighbours: checking a radio button in an exclusive group unchecks the previous one, whose
// toggled signal still reaches slotOnBoolean.
void LcInterfaceHandler::setButtonCheckedSilent(const QString& n, bool checked)
{
    auto set = [checked](QAbstractButton* w) { w->setChecked(checked); };
    for (QPushButton* w : qAsConst(pushButtons))
        if (w->isCheckable() && named(w, n))
            setBlocked<QAbstractButton>(w, set);
    for (QCheckBox* w : qAsConst(checkBoxes))
        if (named(w, n))
            setBlocked<QAbstractButton>(w, set);
    for (QRadioButton* w : qAsConst(radioButtons))
        if (named(w, n))
            setBlocked<QAbstractButton>(w, set);
}

// Hooks run once even when several widgets share the name. Say a spin box and a slider both show 3
// and the new value is 5. The spin box emits, its slot stores 5, silently moves the slider to 5
// and calls the hooks. The slider loop then sets 5 again, which is no change and emits nothing. If
// the widgets already show the value, no hook runs and the store alone is written.
bool LcInterfaceHandler::setIntValue(const QString& n, int value)
{
    bool matched = false;
    for (QSpinBox* w : qAsConst(spinBoxes))
        if (named(w, n)) {
            w->setValue(value);
            matched = true;
        }
    for (QDial* w : qAsConst(dials))
        if (named(w, n)) {
            w->setValue(value);
            matched = true;
        }
    for (QSlider* w : qAsConst(sliders))
        if (named(w, n)) {
            w->setValue(value);
            matched = true;
        }
    for (QComboBox* w : qAsConst(comboBoxes))
        if (named(w, n)) {
            w->setCurrentIndex(value);
            matched = true;
        }
    properties->setIntByQString(n, value);
    return matched;
}

// Does not store the value. A caller that wants it kept writes the store itself, as slotOnInteger
// does just before calling this.
void LcInterfaceHandler::setIntValueSilent(const QString& n, int value)
{
    for (QSpinBox* w : qAsConst(spinBoxes))
        if (named(w, n))
            setBlocked(w, [value](QSpinBox* s) { s->setValue(value); });
    for (QDial* w : qAsConst(dials))
        if (named(w, n))
            setBlocked(w, [value](QDial* d) { d->setValue(value); });
    for (QSlider* w : qAsConst(sliders))
        if (named(w, n))
            setBlocked(w, [value](QSlider* s) { s->setValue(value); });
    for (QComboBox* w : qAsConst(comboBoxes))
        if (named(w, n))
            setBlocked(w, [value](QComboBox* c) { c->setCurrentIndex(value); });
}

bool LcInterfaceHandler::setFloatValue(const QString& n, float value)
{
    bool matched = false;
    for (QDoubleSpinBox* w : qAsConst(doubleSpinBoxes))
        if (named(w, n)) {
            w->setValue(static_cast<double>(value));
            matched = true;
        }
    // Writing last also keeps the full precision. A spin box with two decimals shows 1.234 as 1.23
    // and its slot stores 1.23; this line then puts 1.234 into the store.
    properties->setFloatByQString(n, value);
    return matched;
}

void LcInterfaceHandler::setFloatValueSilent(const QString& n, float value)
{
    for (QDoubleSpinBox* w : qAsConst(doubleSpinBoxes))
        if (named(w, n))
            setBlocked(w, [value](QDoubleSpinBox* s) { s->setValue(static_cast<double>(value)); });
}

namespace {

// Text and plain-text editors are only rewritten when their text differs:
// rewriting the editor the user is typing in would move the caret to the
// start after every key.
void setEditorText(QTextEdit* w, const QString& text)
{
    if (w->toPlainText() != text)
        w->setText(text);
}

void setEditorText(QPlainTextEdit* w, const QString& text)
{
    if (w->toPlainText() != text)
        w->setPlainText(text);
}

}  // namespace

bool LcInterfaceHandler::setTextValue(const QString& n, const QString& text)
{
    // What the text means depends on the widget: the content of an editor, the caption of a button
    // or the words of a label. Line edits and key sequence edits do not emit editingFinished when
    // set by code, so their slots stay still. The two kinds of text editor emit textChanged when
    // rewritten, and their slots run.
    bool matched = false;
    for (QPushButton* w : qAsConst(pushButtons))
        if (named(w, n)) {
            w->setText(text);
            matched = true;
        }
    for (QLineEdit* w : qAsConst(lineEdits))
        if (named(w, n)) {
            w->setText(text);
            matched = true;
        }
    for (QKeySequenceEdit* w : qAsConst(keySequenceEdits))
        if (named(w, n)) {
            w->setKeySequence(QKeySequence(text, QKeySequence::NativeText));
            matched = true;
        }
    for (QTextEdit* w : qAsConst(textEdits))
        if (named(w, n)) {
            setEditorText(w, text);
            matched = true;
        }
    for (QPlainTextEdit* w : qAsConst(plainTextEdits))
        if (named(w, n)) {
            setEditorText(w, text);
            matched = true;
        }
    for (QLabel* w : qAsConst(labels))
        if (named(w, n)) {
            w->setText(text);
            matched = true;
        }
    if (!matched) {
        // The fallback applies when no listed widget with text has the name. It asks findWidget,
        // so it takes the first widget of that name in the forms and reaches a falloff control
        // even if that control is ignored.
        if (auto* falloff = qobject_cast<LcFalloffControl*>(findWidget(n))) {
            falloff->setTitle(text);
            matched = true;
        }
    }
    // Captions, labels and falloff titles are stored under the widget's name like typed text, so
    // the next binding writes them to the widget again.
    properties->setStringByQString(n, text);
    return matched;
}

// Covers buttons and labels as well as editors. handleString calls it after each text change, so a
// label that shares the name of a line edit shows the entered text without any further code.
void LcInterfaceHandler::setTextValueSilent(const QString& n, const QString& text)
{
    for (QPushButton* w : qAsConst(pushButtons))
        if (named(w, n))
            setBlocked(w, [&text](QPushButton* b) { b->setText(text); });
    for (QLineEdit* w : qAsConst(lineEdits))
        if (named(w, n))
            setBlocked(w, [&text](QLineEdit* e) { e->setText(text); });
    for (QKeySequenceEdit* w : qAsConst(keySequenceEdits))
        if (named(w, n))
            setBlocked(w, [&text](QKeySequenceEdit* e) {
                e->setKeySequence(QKeySequence(text, QKeySequence::NativeText));
            });
    for (QTextEdit* w : qAsConst(textEdits))
        if (named(w, n))
            setBlocked(w, [&text](QTextEdit* e) { setEditorText(e, text); });
    for (QPlainTextEdit* w : qAsConst(plainTextEdits))
        if (named(w, n))
            setBlocked(w, [&text](QPlainTextEdit* e) { setEditorText(e, text); });
    for (QLabel* w : qAsConst(labels))
        if (named(w, n))
            setBlocked(w, [&text](QLabel* l) { l->setText(text); });
}

// This setter and the falloff and vector setters below keep the order of setButtonChecked: widgets
// first, store last. A false result means that no bound widget has the name; the value has been
// stored all the same.
bool LcInterfaceHandler::setColorValue(const QString& n, const QColor& color)
{
    bool matched = false;
    for (LcColorButton* w : qAsConst(colorButtons))
        if (named(w, n)) {
            w->setColor(color);
            matched = true;
        }
    properties->setColorByQString(n, color);
    return matched;
}

void LcInterfaceHandler::setColorValueSilent(const QString& n, const QColor& color)
{
    for (LcColorButton* w : qAsConst(colorButtons))
        if (named(w, n))
            setBlocked(w, [&color](LcColorButton* b) { b->setColor(color); });
}

bool LcInterfaceHandler::setFalloffValue(const QString& n, const LcFalloffControlParams& params)
{
    bool matched = false;
    for (LcFalloffControl* w : qAsConst(falloffControls))
        if (named(w, n)) {
            w->setParams(params);
            matched = true;
        }
    properties->setFalloffByQString(n, params);
    return matched;
}

void LcInterfaceHandler::setFalloffValueSilent(const QString& n,
                                               const LcFalloffControlParams& params)
{
    for (LcFalloffControl* w : qAsConst(falloffControls))
        if (named(w, n))
            setBlocked(w, [&params](LcFalloffControl* f) { f->setParams(params); });
}

bool LcInterfaceHandler::setVector3DValue(const QString& n, const QVector3D& value)
{
    bool matched = false;
    for (LcVector3DControl* w : qAsConst(vector3DControls))
        if (named(w, n)) {
            w->setValue(value.x(), value.y(), value.z());
            matched = true;
        }
    properties->setVector3DByQString(n, value);
    return matched;
}

void LcInterfaceHandler::setVector3DValueSilent(const QString& n, const QVector3D& value)
{
    for (LcVector3DControl* w : qAsConst(vector3DControls))
        if (named(w, n))
            setBlocked(w, [&value](LcVector3DControl* v) {
                v->setValue(value.x(), value.y(), value.z());
            });
}

// ---------------------------------------------------------------------------
// Widget operations

bool LcInterfaceHandler::setLabelText(const QString& n, const QString& text)
{
    // Works on falloff controls alone and changes their title without touching the store. For a
    // plain QLabel of this name it returns false; setTextValue is the way to set that one.
    auto* falloff = qobject_cast<LcFalloffControl*>(findWidget(n));
    if (!falloff)
        return false;
    falloff->setTitle(text);
    return true;
}

void LcInterfaceHandler::refreshColorButtons()
{
    for (LcColorButton* w : qAsConst(colorButtons))
        w->refreshStyle();
}

bool LcInterfaceHandler::toggleBool(const QString& n)
{
    // The new state comes from the store, not from a widget. With true stored, each widget of the
    // name is set to false, including one that already showed false, so widgets that had drifted
    // apart agree again.
    const bool state = !properties->getBoolByQString(n);
    bool matched = false;
    for (QPushButton* w : qAsConst(pushButtons))
        if (w->isCheckable() && named(w, n)) {
            w->setChecked(state);
            matched = true;
        }
    for (QCheckBox* w : qAsConst(checkBoxes))
        if (named(w, n)) {
            w->setChecked(state);
            matched = true;
        }
    for (QRadioButton* w : qAsConst(radioButtons))
        if (named(w, n)) {
            w->setChecked(state);
            matched = true;
        }
    properties->setBoolByQString(n, state);
    return matched;
}

bool LcInterfaceHandler::applyPropertyValue(const QString& n, const QVariant& value)
{
    // The type name inside the variant picks the setter, so the exact type matters: a float is
    // applied, whereas a double holding the same number matches no branch. An empty variant has no
    // type name and matches none either.
    const QString type = QString::fromLatin1(value.typeName());
    if (type == QLatin1String("QString"))
        return setTextValue(n, value.toString());
    if (type == QLatin1String("bool"))
        return setButtonChecked(n, value.toBool());
    if (type == QLatin1String("int"))
        return setIntValue(n, value.toInt());
    if (type == QLatin1String("float"))
        return setFloatValue(n, value.toFloat());
    if (type == QLatin1String("QColor"))
        return setColorValue(n, value.value<QColor>());
    if (type == QLatin1String("LcFalloffControlParams"))
        return setFalloffValue(n, value.value<LcFalloffControlParams>());
    if (type == QLatin1String("QVector3D"))
        return setVector3DValue(n, value.value<QVector3D>());
    // Nothing has been stored in this case. A false result from one of the setters above is
    // different: there the value is in the store and just no widget matched.
    return false;
}

// ---------------------------------------------------------------------------
// Undo

QString LcInterfaceHandler::undoText(const QWidget* widget) const
{
    // For a handler named "brush" and a widget whose whatsThis text is "Size", the result is
    // "Value Changed (brush, Size)". Without that text, or with a null widget, it is "Value
    // Changed (brush)".
    QString text = QStringLiteral("Value Changed (") + name;
    if (widget && !widget->whatsThis().isEmpty())
        text += QStringLiteral(", ") + widget->whatsThis();
    return text + QLatin1Char(')');
}

void LcInterfaceHandler::pushPropertyCommand(const QString& text, const QString& n,
                                             const QVariant& value)
{
    // Without an interface there is no place to push to, so the command is not even created.
    if (!interface)
        return;
    interface->pushUndoCommand(
        new LcInterfaceHandlerPropertyUndoCommand(text, this, n, value, connection));
}

void LcInterfaceHandler::recordWidgetUndo(QWidget* widget, const QVariant& value)
{
    // Has to be called before the slot stores the new value, because the test below compares the
    // report with what the store still holds. The flag is off during writePropertiesToWidgets, so
    // reports caused by bulk writes end here.
    if (!undoRecording || !widget)
        return;
    // The presence of the property is what counts, not its value: a widget with "undo" set to
    // false is recorded too.
    if (!widget->property("undo").isValid())
        return;
    const QString n = widget->objectName();
    // A name the store does not know yet has no earlier value to go back to, so its first report
    // makes no step.
    if (!hasProperty(properties, n))
        return;
    // A widget reporting the value it already shows is no edit: a line edit
    // reports again whenever it loses the focus (another window taking it,
    // a click elsewhere), which must not leave an empty step in the history.
    if (getPropertyValue(properties, n) == value)
        return;
    pushPropertyCommand(undoText(widget), n, value);
}

bool LcInterfaceHandler::pushPropertyUndo(const QString& text, const QString& n,
                                          const QVariant& value)
{
    // Meant for changes that do not come from a widget's own report. Unlike recordWidgetUndo it
    // does not compare with the stored value, so the caller decides whether there is a change. It
    // sets neither widget nor store itself, and it tests the interface here so that true means a
    // command was handed over.
    if (!undoRecording || !interface)
        return false;
    QWidget* widget = findWidget(n);
    if (!widget || !widget->property("undo").isValid() || !hasProperty(properties, n))
        return false;
    pushPropertyCommand(text, n, value);
    return true;
}

bool LcInterfaceHandler::pushPropertyValueUndo(const QString& n, const QVariant& value)
{
    // The widget is needed here for the text of the step. The conditions for recording are left to
    // pushPropertyUndo, which looks the widget up again by its name.
    QWidget* widget = findWidget(n);
    if (!widget)
        return false;
    return pushPropertyUndo(undoText(widget), n, value);
}

// ---------------------------------------------------------------------------
// Hooks

void LcInterfaceHandler::onButtonClicked(const QString&) {}
void LcInterfaceHandler::onStringChanged(const QString&, const QString&) {}
void LcInterfaceHandler::onBoolChanged(const QString&, bool) {}
void LcInterfaceHandler::onIntChanged(const QString&, int) {}
void LcInterfaceHandler::onFloatChanged(const QString&, float) {}
void LcInterfaceHandler::onColorChanged(const QString&, const QColor&) {}
void LcInterfaceHandler::onFalloffChanged(const QString&, const LcFalloffControlParams&) {}
void LcInterfaceHandler::onVector3DChanged(const QString&, const QVector3D&) {}
void LcInterfaceHandler::onPropertyChanged(const QString&) {}

// These empty bodies and the ones above let the slots call both sets without a test. For a changed
// value the on hook runs before the notify hook; for a plain button click the order is reversed.
void LcInterfaceHandler::notifyButtonClicked(const QString&) {}
void LcInterfaceHandler::notifyStringChanged(const QString&, const QString&) {}
void LcInterfaceHandler::notifyBoolChanged(const QString&, bool) {}
void LcInterfaceHandler::notifyIntChanged(const QString&, int) {}
void LcInterfaceHandler::notifyFloatChanged(const QString&, float) {}
void LcInterfaceHandler::notifyColorChanged(const QString&, const QColor&) {}
void LcInterfaceHandler::notifyFalloffChanged(const QString&, const LcFalloffControlParams&) {}
void LcInterfaceHandler::notifyVector3DChanged(const QString&, const QVector3D&) {}
void LcInterfaceHandler::notifyPropertyChanged(const QString&) {}

// ---------------------------------------------------------------------------
// Slots

namespace {

// The widget named by "linkWith" on the sender, or an empty name.
QString linkedName(const QObject* sender)
{
    // Without the property the result is a null string, and that is what the callers test with
    // isNull before they touch a linked widget.
    const QVariant link = sender->property("linkWith");
    return link.isValid() ? link.toString() : QString();
}

bool isSlave(const QObject* sender)
{
    // Here too the presence of the property decides, whatever its value.
    return sender->property("slave").isValid();
}

}  // namespace

void LcInterfaceHandler::slotOnButton(bool)
{
    // sender() is null when the slot is called as a plain function outside any signal, and the
    // call then does nothing. The other slots depend on their sender in the same way, since it
    // supplies the property name.
    auto* button = qobject_cast<QAbstractButton*>(sender());
    if (!button)
        return;
    const QString n = button->objectName();
    // A checkable button is a stored value and reports through the bool hooks. It takes a shorter
    // path than slotOnBoolean: no link is followed and no undo step is recorded.
    if (button->isCheckable()) {
        const bool state = button->isChecked();
        lcLog(interface, "Check Button", name, n, state);
        properties->setBoolByQString(n, state);
        onBoolChanged(n, state);
        notifyBoolChanged(n, state);
        return;
    }
    lcLog(interface, "Button", name, n);
    // For a click without a state the notify hook goes first, so it has finished before
    // onButtonClicked starts its work.
    notifyButtonClicked(n);
    onButtonClicked(n);
}

// The slots for typed values share this pattern. First a linked widget is updated, then an undo
// step is recorded if the widget asks for one, then the value is stored, other widgets of the same
// name follow silently, and at last the two hooks run. The hooks stand at the end so that they
// find store and widgets already in agreement.
void LcInterfaceHandler::slotOnBoolean(bool value)
{
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget)
        return;
    const QString n = widget->objectName();
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        // A slave drives its link through the full setter, which stores the value under the linked
        // name as well and lets that widget report through its own signal. Otherwise just the look
        // of the linked widget follows, and the store entry of the linked name stays as it was.
        if (isSlave(widget))
            setButtonChecked(link, value);
        else
            setButtonCheckedSilent(link, value);
    }
    // This must stay ahead of the store write below. After it, old and new value would be equal
    // and no step would be recorded.
    recordWidgetUndo(widget, QVariant(value));
    lcLog(interface, "Bool", name, n, value);
    properties->setBoolByQString(n, value);
    setButtonCheckedSilent(n, value);
    onBoolChanged(n, value);
    notifyBoolChanged(n, value);
}

void LcInterfaceHandler::slotOnInteger(int value)
{
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget)
        return;
    const QString n = widget->objectName();
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        if (isSlave(widget))
            setIntValue(link, value);
        else
            setIntValueSilent(link, value);
    }
    lcLog(interface, "Int", name, n, value);
    recordWidgetUndo(widget, QVariant(value));
    properties->setIntByQString(n, value);
    // Brings widgets that share the name into line, such as a slider beside a spin box. With
    // signals blocked they do not report back, so the hooks below run once for the user's change.
    // For the sender itself this sets the value it already has.
    setIntValueSilent(n, value);
    onIntChanged(n, value);
    notifyIntChanged(n, value);
}

void LcInterfaceHandler::slotOnDouble(double value)
{
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget)
        return;
    const QString n = widget->objectName();
    // The value is narrowed once, and the link, undo step, store and hooks all get this same
    // float. The log line shows the double as the widget sent it.
    const float v = static_cast<float>(value);
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        if (isSlave(widget))
            setFloatValue(link, v);
        else
            setFloatValueSilent(link, v);
    }
    lcLog(interface, "Float", name, n, value);
    // The float matters here. The double 0.1 becomes about 0.1000000015 as a float, so comparing
    // the raw double with the stored number could see an edit where there is none.
    // applyPropertyValue also knows "float" and has no branch for "double".
    recordWidgetUndo(widget, QVariant(v));
    properties->setFloatByQString(n, v);
    // The float is widened again on its way back into the spin box, which rounds to its own number
    // of decimals: 0.1000000015 with two decimals is 0.10 again, so the display does not change.
    setFloatValueSilent(n, v);
    onFloatChanged(n, v);
    notifyFloatChanged(n, v);
}

// The common path of the text widgets; their slots differ just in how they fetch the text. The
// widget is passed in and not read from sender(), and must not be null, as it is used at once.
void LcInterfaceHandler::handleString(QWidget* widget, const QString& value)
{
    const QString n = widget->objectName();
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        if (isSlave(widget))
            setTextValue(link, value);
        else
            setTextValueSilent(link, value);
    }
    lcLog(interface, "String", name, n, value);
    recordWidgetUndo(widget, QVariant(value));
    properties->setStringByQString(n, value);
    // Runs while the user may still be typing in the sending editor. setEditorText finds the text
    // equal there and leaves the editor and its caret alone.
    setTextValueSilent(n, value);
    onStringChanged(n, value);
    notifyStringChanged(n, value);
}

void LcInterfaceHandler::slotOnString(const QString& text)
{
    // Reached only through the meta-object system; without a sending widget
    // there is no name to store the text under.
    if (auto* widget = qobject_cast<QWidget*>(sender()))
        handleString(widget, text);
}

void LcInterfaceHandler::slotOnStringEdited()
{
    if (auto* edit = qobject_cast<QLineEdit*>(sender()))
        handleString(edit, edit->text());
}

void LcInterfaceHandler::slotOnKeySequenceEdited()
{
    if (auto* edit = qobject_cast<QKeySequenceEdit*>(sender()))
        handleString(edit, edit->keySequence().toString(QKeySequence::PortableText));
}

void LcInterfaceHandler::slotOnStringQTextEdit()
{
    if (auto* edit = qobject_cast<QTextEdit*>(sender()))
        handleString(edit, edit->toPlainText());
}

void LcInterfaceHandler::slotOnStringQPlainTextEdit()
{
    if (auto* edit = qobject_cast<QPlainTextEdit*>(sender()))
        handleString(edit, edit->toPlainText());
}

void LcInterfaceHandler::slotOnColor(QColor color)
{
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget)
        return;
    const QString n = widget->objectName();
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        // The link is served before the sender's own value is stored. For a slave, the linked
        // widget's name is therefore already up to date in the store when the hooks of this slot
        // run.
        if (isSlave(widget))
            setColorValue(link, color);
        else
            setColorValueSilent(link, color);
    }
    lcLog(interface, "Color", name, n, color);
    recordWidgetUndo(widget, QVariant(color));
    properties->setColorByQString(n, color);
    setColorValueSilent(n, color);
    onColorChanged(n, color);
    notifyColorChanged(n, color);
}

void LcInterfaceHandler::slotOnFalloff(LcFalloffControlParams params)
{
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget)
        return;
    const QString n = widget->objectName();
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        if (isSlave(widget))
            setFalloffValue(link, params);
        else
            setFalloffValueSilent(link, params);
    }
    lcLog(interface, "Falloff", name, n);
    // The parameter struct is not a built-in variant type, so it needs fromValue where the other
    // slots can build the variant directly.
    recordWidgetUndo(widget, QVariant::fromValue(params));
    properties->setFalloffByQString(n, params);
    setFalloffValueSilent(n, params);
    onFalloffChanged(n, params);
    notifyFalloffChanged(n, params);
}

void LcInterfaceHandler::slotOnVector3D(QVector3D value)
{
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget)
        return;
    const QString n = widget->objectName();
    const QString link = linkedName(widget);
    if (!link.isNull()) {
        if (isSlave(widget))
            setVector3DValue(link, value);
        else
            setVector3DValueSilent(link, value);
    }
    lcLog(interface, "Vector 3D", name, n, value);
    recordWidgetUndo(widget, QVariant(value));
    // From here on the value counts as current: getters called in the hooks below return the new
    // vector, and a repeated report of the same value no longer differs from the store.
    properties->setVector3DByQString(n, value);
    setVector3DValueSilent(n, value);
    onVector3DChanged(n, value);
    notifyVector3DChanged(n, value);
}

// Driven by the store's signal and not by a widget, so it can also report values that were written
// without any widget of that name. It carries the name alone; a hook that needs the value reads it
// through a getter. One user change can thus arrive both here and through the hooks for its type.
void LcInterfaceHandler::slotOnPropertyChanged(const QString& n)
{
    onPropertyChanged(n);
    notifyPropertyChanged(n);
}
