#pragma once

#include "framework/LcProperties.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector3D>

class LcColorButton;
class LcConnection;
class LcFalloffControl;
class LcInterfaceServices;
class LcPreferences;
class LcScene;
class LcVector3DControl;
class QCheckBox;
class QComboBox;
class QDial;
class QDoubleSpinBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTextEdit;
class QWidget;

// Base of every scene object, tool, module and dialog handler. It owns a
// property store and binds the widgets of the forms handed to it by object
// name: a widget's object name is the key of the property it shows (or, for
// a plain push button, the command it runs). A user change of a widget is
// written into the store and reported through the value hooks; the program
// shows values with the typed setters, whose silent forms change only what
// the widgets show.
//
// Dynamic properties read on widgets:
//   "ignoredByInterfaceHandler"  true: the widget is not bound at all
//   "linkWith"                   name of a second property whose widgets follow
//   "slave"                      present: the linked name is set through the
//                                normal setter (store written, widgets emit)
//   "undo"                       present: user changes become undo steps
//   "initialToolTip"             written at binding: the tool tip at that time
class LcInterfaceHandler : public QObject
{
    Q_OBJECT
public:
    LcInterfaceHandler(const QString& name, LcConnection* connection, QObject* parent = nullptr);
    ~LcInterfaceHandler() override;

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;

    QString className = QStringLiteral("LcInterfaceHandler");
    QString friendlyName = QStringLiteral("Interface Handler");
    // The handler's name in log lines and undo texts.
    QString name;

    // Forms handed to setupWidgets, in order; owned by their Qt parents.
    QList<QWidget*> forms;
    // The property store; a Qt child of the handler.
    LcProperties* properties = nullptr;

    // Bound widgets by kind (non-owning).
    QList<QPushButton*> pushButtons;
    QList<QCheckBox*> checkBoxes;
    QList<QRadioButton*> radioButtons;
    QList<QLineEdit*> lineEdits;
    QList<QKeySequenceEdit*> keySequenceEdits;
    QList<QLabel*> labels;
    QList<QTextEdit*> textEdits;
    QList<QPlainTextEdit*> plainTextEdits;
    QList<QSpinBox*> spinBoxes;
    QList<QDial*> dials;
    QList<QSlider*> sliders;
    QList<QDoubleSpinBox*> doubleSpinBoxes;
    QList<QComboBox*> comboBoxes;
    QList<LcColorButton*> colorButtons;
    QList<LcFalloffControl*> falloffControls;
    QList<LcVector3DControl*> vector3DControls;
    // Every widget binding connected, in binding order (no dials, no labels;
    // a colour button appears twice: as push button and as colour button).
    QList<QWidget*> boundWidgets;

    // While false, widget changes are not recorded as undo steps.
    bool undoRecording = true;

    // --- Forms and binding ---------------------------------------------------

    // Appends the form, rebinds all forms and remembers every bound widget's
    // tool tip in "initialToolTip". A null form is ignored.
    void setupWidgets(QWidget* form);
    // Rebinds every form: all earlier connections of bound widgets are
    // dropped first, so no widget is ever connected twice.
    void bindWidgets();
    // Loads a form file with the program's form loader, without binding it.
    // A file that cannot be opened or parsed logs "Warning:" with its path and
    // gives an empty placeholder widget, never null.
    QWidget* loadWidget(const QString& path, QWidget* parent);
    // The first descendant of the forms (forms in order, depth first) with
    // that object name, bound or not; null when there is none.
    QWidget* findWidget(const QString& name) const;
    void setWidgetEnabled(const QString& name, bool enabled);

    int getIntProperty(const QString& name) const;
    float getFloatProperty(const QString& name) const;
    bool getBoolProperty(const QString& name) const;
    QString getStringProperty(const QString& name) const;
    QColor getColorProperty(const QString& name) const;

    // Copies every bound widget's value into the store (store not silent).
    void readWidgetsIntoProperties();
    // The same for the widgets of one name, with the store silent.
    void readWidgetIntoProperty(const QString& name);
    // Shows every property of the source store in the widgets of the same
    // name through the normal setters. Undo recording is off meanwhile, so
    // this is safe to call from inside an undo or redo.
    void writePropertiesToWidgets(LcProperties* source);
    // The same from the handler's own store; bindWidgets calls it last.
    void writePropertiesToWidgetsOnLoad();

    // --- Typed setters -------------------------------------------------------
    // Normal form: sets every widget of that name (signals not blocked), then
    // writes the store; true when a widget matched. Silent form: sets the
    // widgets with their signals blocked and leaves the store alone.

    bool setButtonChecked(const QString& name, bool checked);
    void setButtonCheckedSilent(const QString& name, bool checked);
    bool setIntValue(const QString& name, int value);
    void setIntValueSilent(const QString& name, int value);
    bool setFloatValue(const QString& name, float value);
    void setFloatValueSilent(const QString& name, float value);
    bool setTextValue(const QString& name, const QString& text);
    void setTextValueSilent(const QString& name, const QString& text);
    bool setColorValue(const QString& name, const QColor& color);
    void setColorValueSilent(const QString& name, const QColor& color);
    bool setFalloffValue(const QString& name, const LcFalloffControlParams& params);
    void setFalloffValueSilent(const QString& name, const LcFalloffControlParams& params);
    bool setVector3DValue(const QString& name, const QVector3D& value);
    void setVector3DValueSilent(const QString& name, const QVector3D& value);

    // Titles a falloff control; false for any other widget or none.
    bool setLabelText(const QString& name, const QString& text);
    void refreshColorButtons();
    // Negates the stored boolean and shows it; true when a widget matched.
    bool toggleBool(const QString& name);
    // Shows and stores a value through the setter of its type; false for an
    // unknown type.
    bool applyPropertyValue(const QString& name, const QVariant& value);

    // --- Undo ----------------------------------------------------------------

    // Records a user change of the widget as an undo step when recording is
    // on, the widget carries "undo" and the store already holds the property.
    void recordWidgetUndo(QWidget* widget, const QVariant& value);
    // Pushes a step for a change the program makes itself, under the same
    // conditions (a widget of that name carrying "undo"); true when pushed.
    bool pushPropertyUndo(const QString& text, const QString& name, const QVariant& value);
    // As pushPropertyUndo with the text built from the widget's "what's this".
    bool pushPropertyValueUndo(const QString& name, const QVariant& value);

    // --- Hooks (empty here) --------------------------------------------------

    virtual void onButtonClicked(const QString& name);
    virtual void onStringChanged(const QString& name, const QString& value);
    virtual void onBoolChanged(const QString& name, bool value);
    virtual void onIntChanged(const QString& name, int value);
    virtual void onFloatChanged(const QString& name, float value);
    virtual void onColorChanged(const QString& name, const QColor& value);
    virtual void onFalloffChanged(const QString& name, const LcFalloffControlParams& value);
    virtual void onVector3DChanged(const QString& name, const QVector3D& value);
    virtual void onPropertyChanged(const QString& name);

    // Companion calls through which objects pass changes on to their features.
    virtual void notifyButtonClicked(const QString& name);
    virtual void notifyStringChanged(const QString& name, const QString& value);
    virtual void notifyBoolChanged(const QString& name, bool value);
    virtual void notifyIntChanged(const QString& name, int value);
    virtual void notifyFloatChanged(const QString& name, float value);
    virtual void notifyColorChanged(const QString& name, const QColor& value);
    virtual void notifyFalloffChanged(const QString& name, const LcFalloffControlParams& value);
    virtual void notifyVector3DChanged(const QString& name, const QVector3D& value);
    virtual void notifyPropertyChanged(const QString& name);

public Q_SLOTS:
    void slotOnButton(bool checked);
    void slotOnStringEdited();
    void slotOnKeySequenceEdited();
    void slotOnString(const QString& text);
    void slotOnStringQTextEdit();
    void slotOnStringQPlainTextEdit();
    void slotOnBoolean(bool value);
    void slotOnInteger(int value);
    void slotOnDouble(double value);
    void slotOnFalloff(LcFalloffControlParams params);
    void slotOnPropertyChanged(const QString& name);
    void slotOnColor(QColor color);
    void slotOnVector3D(QVector3D value);

protected:
    // Empties every list of bound widgets, by kind and all together.
    void clearWidgetLists();

private:
    // The shared steps of the text slots.
    void handleString(QWidget* sender, const QString& value);
    QString undoText(const QWidget* widget) const;
    void pushPropertyCommand(const QString& text, const QString& name, const QVariant& value);
};

// True when the widget carries "ignoredByInterfaceHandler" and it converts
// to true. The handler is not consulted.
bool isIgnoredByInterfaceHandler(const LcInterfaceHandler* handler, const QWidget* widget);
