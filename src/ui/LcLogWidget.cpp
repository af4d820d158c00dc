/*
 * Starts a fresh log once, then appends each text after moving the cursor, so no selection is
 * replaced.
 */
#include "ui/LcLogWidget.h"

#include "app/LcStartup.h"

#include <QFile>
#include <QTextCursor>

LcLogWidget::LcLogWidget(QWidget* parent) : QTextEdit(parent)
{
    lcStartFreshLog();
}

void LcLogWidget::slotAddText(const QString& text)
{
    moveCursor(QTextCursor::End);
    insertPlainText(text);
    moveCursor(QTextCursor::End);
    update();
}
