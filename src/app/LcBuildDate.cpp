// The build's own date, taken from the compiler when this file is compiled.
#include "app/LcStartup.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>

QString lcBuildDate()
{
    // __DATE__ is "Mmm dd yyyy" with English month names, whatever the locale.
    static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QString text = QStringLiteral(__DATE__).simplified();
    const QStringList parts = text.split(QLatin1Char(' '));
    QDate date;
    if (parts.size() == 3)
        date = QDate(parts[2].toInt(), months.indexOf(parts[0]) + 1, parts[1].toInt());
    const QTime time = QTime::fromString(QStringLiteral(__TIME__), QStringLiteral("hh:mm:ss"));
    return QDateTime(date, time).toString(QStringLiteral("MM/dd/yy hh:mm:ss"));
}
