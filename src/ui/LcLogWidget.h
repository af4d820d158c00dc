#pragma once

#include <QTextEdit>

// The log view. Building it empties "zovidiz_log.txt" in the current folder
// (the data folder): every log statement of this run is appended to it
// afterwards by the hub's log device, which also feeds slotAddText.
class LcLogWidget : public QTextEdit
{
    Q_OBJECT
public:
    explicit LcLogWidget(QWidget* parent = nullptr);

public Q_SLOTS:
    // Appends the text as plain text at the end (the text brings its own
    // line breaks) and scrolls to it.
    void slotAddText(const QString& text);
};
