#include "ui/LcLogWidget.h"

#include <QFile>
#include <QTextCursor>

LcLogWidget::LcLogWidget(QWidget* parent) : QTextEdit(parent)
{
    QFile file("zovidiz_log.txt");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

void LcLogWidget::slotAddText(const QString& text)
{
    moveCursor(QTextCursor::End);
    insertPlainText(text);
    moveCursor(QTextCursor::End);
    update();
}
