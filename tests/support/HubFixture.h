#pragma once

// Header only, so test programs link it before the program libraries.
//
// LcTestHub: a hub as tests use it, without a main window. For its lifetime:
// a fresh temporary folder is the current folder (the log goes to
// "zovidiz_log.txt" in it) and the system temporary path (TMPDIR), a
// scripted dialog responder answers every dialog, and an LcInterface with no
// main window, log view, progress bar or preferences plus an LcConnection
// with no scene are ready. Everything that would reach the main window does
// nothing; undo commands pushed to it are deleted unrun.
//
// HubFixture: the same as a GoogleTest fixture.

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "support/LcScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

class LcTestHub
{
public:
    LcTestHub()
    {
        previousFolder = QDir::currentPath();
        hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
        previousTmpDir = qgetenv("TMPDIR");
        QDir::setCurrent(folder.path());
        QDir().mkpath("tmp");
        qputenv("TMPDIR", QFile::encodeName(folder.filePath("tmp")));
        interface = new LcInterface(nullptr, nullptr, nullptr, nullptr);
        connection = new LcConnection(nullptr, interface, nullptr);
    }

    ~LcTestHub()
    {
        delete connection;
        delete interface;
        if (hadTmpDir)
            qputenv("TMPDIR", previousTmpDir);
        else
            qunsetenv("TMPDIR");
        QDir::setCurrent(previousFolder);
    }

    LcTestHub(const LcTestHub&) = delete;
    LcTestHub& operator=(const LcTestHub&) = delete;

    // The temporary folder (the current folder while the hub lives).
    QString path() const { return folder.path(); }

    // The whole log file, or its lines (without line ends).
    QString logText() const
    {
        QFile file(folder.filePath("zovidiz_log.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }
    QStringList logLines() const
    {
        QStringList lines = logText().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Empties the log file.
    void clearLogFile() const
    {
        QFile file(folder.filePath("zovidiz_log.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.close();
    }

    QTemporaryDir folder;
    LcScriptedDialogs dialogs;
    LcInterface* interface = nullptr;
    LcConnection* connection = nullptr;

private:
    QString previousFolder;
    bool hadTmpDir = false;
    QByteArray previousTmpDir;
};

#ifdef ZV_DATA_DIR
// Copies a file of the factory data folder into the current (test) folder.
inline void copyFactoryFile(const QString& relative)
{
    QDir().mkpath(QFileInfo(relative).path());
    QFile::remove(relative);
    ASSERT_TRUE(QFile::copy(QString(ZV_DATA_DIR) + "/" + relative, relative)) << relative.toStdString();
}
#endif

class HubFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hub = new LcTestHub();
        interface = hub->interface;
        connection = hub->connection;
    }
    void TearDown() override
    {
        delete hub;
        hub = nullptr;
        interface = nullptr;
        connection = nullptr;
    }

    LcTestHub* hub = nullptr;
    LcInterface* interface = nullptr;
    LcConnection* connection = nullptr;
};
