#pragma once

#include "app/LcInterface.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A private temporary folder made current (the hub appends its log file
// there) and a hub without main window, whose log statements are collected
// as lines without the trailing blank the debug stream adds.
class FrameworkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
        QDir::setCurrent(folder.path());
        hub = std::make_unique<LcInterface>(nullptr, nullptr, nullptr, nullptr);
        QObject::connect(hub->logDevice, &LcLogDevice::signalAddLogWidgetText,
                         [this](const QString& text) {
                             if (text != QLatin1String("\n"))
                                 log << text.trimmed();
                         });
    }

    void TearDown() override
    {
        hub.reset();
        QDir::setCurrent(previousFolder);
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    void writeFile(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QStringList readLines(const QString& name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Lines of the log that contain the text.
    QStringList logLinesWith(const QString& text) const { return log.filter(text); }

    QTemporaryDir folder;
    QString previousFolder;
    std::unique_ptr<LcInterface> hub;
    QStringList log;
};
