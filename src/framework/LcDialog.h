#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class LcInterfaceServices;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The frame of the program's own dialogs: a tool window with a content area
// that takes a form and a row of bottom buttons. A bottom button either
// closes the dialog with its result code ("shouldReturn" true, "returnValue"
// the code; such buttons carry "ignoredByInterfaceHandler" so the dialog's
// interface handler leaves them alone) or is left to the interface handler.
// Escape does not close the dialog; Return and Enter press the default button.
class LcDialog : public QDialog
{
    Q_OBJECT
public:
    // A given parent is the window the dialog opens centred over.
    LcDialog(const QString& title, bool addStretch, bool scrollable, QWidget* parent = nullptr);
    ~LcDialog() override;

    QList<QPushButton*> bottomButtons;
    QWidget* contentWidget = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    // Scrollable dialogs only: the area that shows the content.
    QScrollArea* scrollArea = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QHBoxLayout* buttonLayout = nullptr;

    // Loads a form file as the content. A form that cannot be loaded logs
    // "Warning:" with its path (on the hub's log when given) and leaves an
    // empty placeholder as the content. Returns the content widget.
    QWidget* loadForm(const QString& path, LcInterfaceServices* interface = nullptr);
    // Makes a widget built in code the content.
    void setContentWidget(QWidget* widget);

    QPushButton* addBottomButton(const QString& label, const QString& name, int returnValue,
                                 bool shouldReturn);
    // Separates the buttons added before from those added after.
    void addButtonStretch();
    // The bottom button of that name becomes the default, all others not.
    void setDefaultButton(const QString& name);

public Q_SLOTS:
    void slotOnBottomButtonClicked(bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void centerOverParent();
    bool shownOnce = false;
};
