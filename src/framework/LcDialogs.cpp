/*
 * Puts the toolkit's modal dialogs behind one replaceable interface. Callers go through
 * LcDialogs::current(), which yields the installed implementation or, when there is none, the
 * static Qt one kept here. install() swaps a plain pointer and hands back the earlier one, so that
 * a caller can put it back afterwards.
 */
#include "framework/LcDialogs.h"

#include <QDialog>

#include <QColorDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>

namespace
{
class LcQtDialogs : public LcDialogs
{
public:
    void message(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool question(QWidget* parent, const QString& title, const QString& text) override
    {
        // Closing the box without pressing Yes gives another result and so counts as No.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::NoButton) == QMessageBox::Yes;
    }

    bool getText(QWidget* parent, const LcTextInputRequest& request, QString& text) override
    {
        QInputDialog dialog(parent);
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setOption(QInputDialog::UsePlainTextEditForTextInput, request.multiLine);
        dialog.setTextEchoMode(QLineEdit::Normal);
        if (!request.cancelButtonText.isEmpty())
            dialog.setCancelButtonText(request.cancelButtonText);
        dialog.setWindowTitle(request.title);
        dialog.setLabelText(request.label);
        dialog.setTextValue(request.text);
        if (request.centerOnScreen)
        {
            // Shown first so that the dialog has its laid-out size when it is centred; exec() then
            // runs the visible dialog modally.
            dialog.show();
            lcCenterOnScreen(&dialog);
        }
        // On cancel the caller's text stays as it was.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        text = dialog.textValue();
        return true;
    }

    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }

    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override
    {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    }

    QColor getColor(const QColor& initial) override
    {
        return QColorDialog::getColor(initial, nullptr, QString());
    }
};

LcQtDialogs qtDialogs;
// Null stands for qtDialogs, so install(nullptr) is enough to return to it.
LcDialogs* installed = nullptr;
}  // namespace

int LcDialogs::runDialog(QDialog* dialog)
{
    // A null dialog gives 0, the same value as QDialog::Rejected.
    return dialog ? dialog->exec() : 0;
}

LcDialogs& LcDialogs::current()
{
    return installed ? *installed : static_cast<LcDialogs&>(qtDialogs);
}

LcDialogs* LcDialogs::install(LcDialogs* dialogs)
{
    LcDialogs* previous = installed;
    installed = dialogs;
    return previous;
}

void lcCenterOnScreen(QWidget* widget)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!widget || !screen)
        return;
    const QRect geometry = screen->geometry();
    // On a screen 1920 wide, a widget 400 wide goes to x = 1520 / 2 = 760.
    widget->move((geometry.width() - widget->width()) / 2, (geometry.height() - widget->height()) / 2);
}
