#pragma once

#include <QColor>
#include <QString>

class QDialog;
class QWidget;

// What a text-input dialog shows.
struct LcTextInputRequest
{
    QString title;
    QString label;
    QString text;              // initial text
    QString cancelButtonText;  // empty: the toolkit's own
    bool multiLine = false;    // a plain-text editor instead of a line edit
    bool centerOnScreen = false;
};

// The one road to every modal dialog of the hub and of start-up: message
// boxes, yes/no questions, text input, file and colour choosers. The default
// implementation shows the toolkit's dialogs; tests install a responder that
// answers without blocking.
class LcDialogs
{
public:
    virtual ~LcDialogs() = default;

    // A message box with an OK button.
    virtual void message(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question box without a default button; true only for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // A text-input dialog; true when accepted, with the entered text in `text`.
    virtual bool getText(QWidget* parent, const LcTextInputRequest& request, QString& text) = 0;
    // File choosers; an empty name when cancelled.
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) = 0;
    // The colour chooser; an invalid colour when cancelled.
    virtual QColor getColor(const QColor& initial) = 0;
    // Runs one of the program's own dialogs modally and returns its result
    // (the toolkit's exec by default).
    virtual int runDialog(QDialog* dialog);

    // The dialogs in use (the toolkit's own unless another was installed).
    static LcDialogs& current();
    // Installs `dialogs` (not owned; null restores the toolkit's own) and
    // returns the previously installed one (null for the toolkit's own).
    static LcDialogs* install(LcDialogs* dialogs);
};

// Centres the widget on the primary screen: x = (screen width - widget
// width) / 2, y likewise; the screen's own offset is not added.
void lcCenterOnScreen(QWidget* widget);
