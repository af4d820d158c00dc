#include "framework/LcLogDevice.h"

#include <QFile>

QString lcLogFileName = QString::fromLatin1(lcMainLogFileName);

LcLogDevice::LcLogDevice(QObject* logView) : logView(logView) {}

bool LcLogDevice::open(OpenMode mode)
{
    setOpenMode(mode);
    return true;
}

void LcLogDevice::close()
{
    setOpenMode(NotOpen);
}

qint64 LcLogDevice::readData(char*, qint64)
{
    return 0;
}

qint64 LcLogDevice::writeData(const char* data, qint64 size)
{
    if (sealed)
        return size;
    // Opened and closed for every statement, so each one is on disk at once
    // and survives a crash.
    QFile file(lcLogFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return -1;
    file.write(data, size);
    if (lineBreaks)
        file.write("\n", 1);
    file.close();

    Q_EMIT signalAddLogWidgetText(QString::fromUtf8(data, int(size)));
    if (lineBreaks)
        Q_EMIT signalAddLogWidgetText(QStringLiteral("\n"));
    return size;
}
