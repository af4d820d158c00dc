#pragma once

#include <QTextEdit>

// The log view. Building it starts this run's log file in the current
// folder (the data folder), keeping the previous run's log as
// "zovidiz_log.prev.txt": every log statement of this run is appended to it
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
