#pragma once

#include "framework/LcProperties.h"

#include <QColor>
#include <QDockWidget>
#include <QList>
#include <QRect>
#include <QString>
#include <QVector3D>

class LcDockView;
class LcInterfaceHandler;
class LcPreferences;
class QLabel;
class QMainWindow;
class QPushButton;

// The title bar of every dock view: a coloured bold title, a close button
// and, while the dock floats, contract and expand buttons that fold the dock
// to no height and back with a short animation.
class LcDockViewTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit LcDockViewTitleBar(QDockWidget* dock);

    void resetTitle();
    // The window title, a blank, the detail in parentheses and a trailing blank.
    void setTitleDetail(const QString& detail);
    QString titleText() const { return title; }

    QDockWidget* dock = nullptr;
    QLabel* label = nullptr;
    // The floating dock's geometry when it was last contracted.
    QRect rememberedGeometry;
    bool contracted = false;
    QPushButton* closeButton = nullptr;
    QPushButton* expandButton = nullptr;
    QPushButton* contractButton = nullptr;

Q_SIGNALS:
    void signalClickMenu(const QString& name, bool checked);
    void signalExpandClicked(bool before);
    void signalContractClicked(bool before);

public Q_SLOTS:
    void slotHideButtonClicked();
    void slotSetFloating(bool floating);
    void slotShowContextMenu(const QPoint& position);
    void slotContractButtonClicked();
    void slotExpandButtonClicked();

protected:
    // Presses, releases and moves go on to the dock, which is dragged by them.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void animateHeight(int height);
    QString title;
};

// Base of the program's dock panels. It binds the widgets of the forms it is
// given by object name to its property set, exactly as the interface
// handlers of scene objects and tools do (the same binding code), and turns
// edits, preference changes, floating, folding and refreshing into virtual
// hooks for its subclasses.
//
// Its close button asks the main window to run the view command named after
// the dock, unchecked; a main window without that command hides the dock.
class LcDockView : public QDockWidget
{
    Q_OBJECT
public:
    LcDockView(const QString& title, const QString& objectName, QMainWindow* mainWindow,
               LcPreferences* preferences, Qt::DockWidgetArea area);
    ~LcDockView() override;

    LcPreferences* preferences = nullptr;
    QMainWindow* mainWindow = nullptr;
    Qt::DockWidgetArea area = Qt::NoDockWidgetArea;
    LcDockViewTitleBar* titleBar = nullptr;
    bool contracted = false;
    QList<QWidget*> formWidgets;
    // Holds one value per bound widget name once it was edited or set.
    LcProperties* properties = nullptr;

    // The binding: the lists of bound widgets by kind and all together.
    LcInterfaceHandler* binding() const { return handler; }

    // --- Forms ---------------------------------------------------------------

    // Loads the form without binding it; null (with a "Warning:" naming the
    // path) when the file cannot be opened or parsed.
    QWidget* loadUiForm(const QString& path, QWidget* parent);
    // Appends the form and binds every form again; null is ignored.
    void addFormWidget(QWidget* widget);
    // First descendant of the forms with that name (the forms themselves are
    // not matched), or null.
    QWidget* findWidget(const QString& name) const;
    void setWidgetVisible(const QString& name, bool visible);
    // Rebinds every form (no connection is ever doubled), then writes the
    // property set into the widgets.
    void bindWidgets();
    void writePropertiesToWidgets();

    // --- Typed setters -------------------------------------------------------
    // Normal form: widgets of that name are set with their signals on, the
    // value is stored; true when a widget had the name. Silent form: widgets
    // only, signals blocked.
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
    void setVector3DValueSilent(const QString& name, const QVector3D& value);

    // --- Other operations ----------------------------------------------------

    // Schedules a repaint of the dock and everything in it, then runs
    // updateView.
    void refreshView();
    void notifyFloating(bool floating);
    void resetTitle();
    void setTitleDetail(const QString& detail);

    // --- Hooks (empty here) --------------------------------------------------
public Q_SLOTS:
    virtual void slotOnPreferenceChanged(const QString& name);

public:
    virtual void onSetFloating(bool floating);
    Q_INVOKABLE virtual void onShowView(bool visible);
    virtual void updateView();
    virtual void onExpand(bool before);
    virtual void onContract(bool before);
    virtual void onButton(const QString& name);
    virtual void onString(const QString& name, const QString& value);
    virtual void onBoolean(const QString& name, bool value);
    virtual void onInteger(const QString& name, int value);
    virtual void onDouble(const QString& name, float value);
    virtual void onColor(const QString& name, const QColor& value);
    virtual void onFalloff(const QString& name, const LcFalloffControlParams& value);
    virtual void onVector3D(const QString& name, const QVector3D& value);
    virtual void onPropertyChanged(const QString& name);

Q_SIGNALS:
    void signalSetFloating(bool floating);
    void signalClickMenu(const QString& name, bool checked);

public Q_SLOTS:
    void slotClickMenu(const QString& name, bool checked);
    void slotSetFloating(bool floating);
    void slotDockLocationChanged(Qt::DockWidgetArea area);
    void slotExpandClicked(bool before);
    void slotContractClicked(bool before);

protected:
    void enterEvent(QEvent* event) override;
    // A centred line of text at the top, for a dock with nothing to show.
    static QWidget* buildPlaceholder(const QString& text, QWidget* parent);

private:
    LcInterfaceHandler* handler = nullptr;
};
