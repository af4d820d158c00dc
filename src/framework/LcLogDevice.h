#pragma once

#include <QIODevice>
#include <QString>

// The log file of this run, relative to the data folder: "zovidiz_log.txt",
// or a name of its own for a second instance on the same data folder.
extern QString lcLogFileName;
constexpr const char* lcMainLogFileName = "zovidiz_log.txt";

// The log device: every log statement of the program is a QDebug opened on
// it; the statement is appended to the log file (`lcLogFileName`) and shown
// in the log view when the QDebug is destroyed.
class LcLogDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit LcLogDevice(QObject* logView);

    bool open(OpenMode mode) override;
    void close() override;

    bool lineBreaks = true;
    QObject* logView = nullptr;
    // Set once the clean-exit line is written: the next start reads that
    // line as the last one, so nothing may follow it.
    bool sealed = false;

Q_SIGNALS:
    void signalAddLogWidgetText(const QString& text);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
};
