/*
 * Picks the working folder, probes and locks the data folder, judges from the log how the last
 * session ended, and sets a few process-wide values. lcSetUpFolders changes the current directory,
 * and the lock file has a relative name, so the folders must be set up before the lock is taken.
 * lcPreviousRunCrashed has to read the main log before lcStartFreshLog moves it aside. Messages go
 * to the stream the caller passes in.
 */
#include "app/LcStartup.h"

#include "app/LcDialogs.h"
#include "common/LcUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QVariantMap>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int lcThreadCount = QThread::idealThreadCount();
bool lcSecondInstance = false;
QString lcStartFolder;

QString lcDefaultDataFolder()
{
    // The digit joins the last path component without a separator: a location ending in "/name"
    // becomes "/name3".
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "3";
}

LcFolderChoice lcSetUpFolders(const QString& programFolder, QTextStream& out)
{
    LcFolderChoice choice;
    // Kept only when appdata.json cannot be read; otherwise one of the branches below replaces it.
    choice.dataFolder = programFolder;

    out << "Set working folder to bin " << programFolder << Qt::endl;
    if (!QDir::setCurrent(programFolder))
        out << "Couldn't change the current directory to bin!" << Qt::endl;

    QVariantMap appData;
    // The name is relative, so this depends on the change to the program folder above.
    if (!readJsonFile("appdata.json", appData))
    {
        // Opened again just to tell a file with unusable content from one that cannot be opened.
        QFile probe("appdata.json");
        if (probe.open(QIODevice::ReadOnly))
            out << "Failed to read appdata.json file: not a JSON object with settings!" << Qt::endl;
        else
            out << "Failed to open appdata.json file!" << Qt::endl;
        choice.portable = true;
    }
    else
    {
        bool portable = true;
        QString folderText;
        const QVariant portableValue = appData.value("portable");
        // Without a "portable" key the run stays portable and "data_folder" is not looked at. With
        // {"portable": false} alone, the text stays empty and the default data folder is taken
        // below.
        if (portableValue.isValid())
        {
            // Numbers and booleans alike: true counts as 1.
            portable = portableValue.toInt() != 0;
            const QVariant folderValue = appData.value("data_folder");
            if (folderValue.isValid())
                folderText = folderValue.toString();
        }
        out << "Portable " << (portable ? 1 : 0) << Qt::endl;
        out << "Data folder " << folderText << Qt::endl;
        choice.portable = portable;
        if (portable)
        {
            // Empty skips the second directory change, so the program folder stays current.
            choice.dataFolder = QString();
        }
        else
        {
            if (folderText.isEmpty())
            {
                folderText = lcDefaultDataFolder();
                out << "Data folder auto set to " << folderText << Qt::endl;
            }
            choice.dataFolder = folderText;
        }
    }

    if (!choice.dataFolder.isEmpty())
    {
        // The data folder is never created here; a missing one leaves the
        // program folder current.
        if (!QDir(choice.dataFolder).exists())
            out << "Path does not exist!" << Qt::endl;
        else if (QDir::setCurrent(choice.dataFolder))
            out << "App data folder set to " << choice.dataFolder << Qt::endl;
        else
            out << "Couldn't change the current directory to " << choice.dataFolder << Qt::endl;
    }

    out << "$APPDATA " << choice.dataFolder << Qt::endl;
    out << "$BIN " << programFolder << Qt::endl;
    out << "Version " << lcBuildNumber << Qt::endl;
    return choice;
}

void lcStartFreshLog()
{
    if (lcLogFileName == QLatin1String(lcMainLogFileName) && QFile::exists(lcLogFileName))
    {
        // QFile::rename does not overwrite an existing file, so the older copy has to go first.
        QFile::remove(lcPreviousLogFileName);
        QFile::rename(lcLogFileName, lcPreviousLogFileName);
    }
    // Truncate also empties the log when the rename failed or the log has another name.
    QFile file(lcLogFileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

QString lcDataFolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return QString("The data folder %1 cannot be read: preferences, forms and tools are missing.")
            .arg(folder);
    // Tried for real: permission bits say nothing about read-only file
    // systems, and nothing at all to the superuser.
    QTemporaryFile probe(QDir(folder).filePath("zovidiz_write_test_XXXXXX"));
    // Opening creates a uniquely named file, which the destructor removes on return.
    if (!probe.open())
        return QString("The data folder %1 cannot be written: this run keeps no log, saves no "
                       "preferences or layout and leaves no crash report.")
            .arg(folder);
    return QString();
}

// True means the start may go on, with or without a lock. The caller must keep a non-null lock
// alive, since destroying it releases the folder.
bool lcLockDataFolder(std::unique_ptr<QLockFile>& lock)
{
    // A lock whose process is gone on this host counts as stale at once.
    lock = std::make_unique<QLockFile>(QStringLiteral("zovidiz.lock"));
    if (lock->tryLock(0))
        return true;
    // Unwritable folders cannot hold a lock; that is reported on its own.
    const bool heldByOther = lock->error() == QLockFile::LockFailedError;
    // Destroys the object that holds the error, so the error is read before this.
    lock.reset();
    return !heldByOther;
}

bool lcPreviousRunCrashed(QTextStream& out)
{
    QFile log(lcMainLogFileName);
    if (!log.exists())
    {
        // The first start: no earlier session, so nothing can have crashed.
        out << "No earlier log" << Qt::endl;
        out << "Was crashed " << 0 << Qt::endl;
        return false;
    }
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        out << "Failed to open log file!" << Qt::endl;
        out << "Was crashed " << 0 << Qt::endl;
        return false;
    }
    QTextStream in(&log);
    QString lastLine;
    while (!in.atEnd())
        lastLine = in.readLine();
    log.close();
    out << "LAST LINE " << lastLine << Qt::endl;
    // An existing but empty log leaves lastLine empty and so counts as a crash.
    const bool crashed = lastLine != "Zovidiz shutdown";
    out << "Was crashed " << (crashed ? 1 : 0) << Qt::endl;
    return crashed;
}

bool lcHasDesktopGL20()
{
    QOpenGLContext context;
    if (!context.create() || context.isOpenGLES())
        return false;
    // After create() this is the format actually obtained: 1.4 fails, 2.0 and 3.3 pass.
    const QSurfaceFormat format = context.format();
    return format.majorVersion() >= 2;
}

// True means the user agreed to a report, even if both later prompts are declined; a declined
// prompt leaves its argument as the caller passed it.
bool lcAskCrashReport(QString& comment, QString& email)
{
    LcDialogs& dialogs = LcDialogs::current();
    const QString text = QStringLiteral(
        "It looks like the previous Zovidiz session crashed.\n"
        "Would like to send us a crash report, for further investigation?\n"
        "All the data sent is confidential.");
    if (!dialogs.question(nullptr, QStringLiteral("Zovidiz"), text))
        return false;

    LcTextInputRequest request;
    request.title = QStringLiteral("Zovidiz Crash Report");
    request.centerOnScreen = true;

    request.multiLine = true;
    request.cancelButtonText = QStringLiteral("No Comment");
    request.label = QStringLiteral("Would you like to make a comment about the application crash?");
    QString entered;
    if (dialogs.getText(nullptr, request, entered))
        comment = entered;

    request.multiLine = false;
    request.cancelButtonText = QStringLiteral("No email");
    request.label = QStringLiteral("Email Address:");
    request.text.clear();
    entered.clear();
    if (dialogs.getText(nullptr, request, entered))
        email = entered;
    return true;
}

// Both values are in bytes. Blocks below 32 MiB normally come from the heap, where freed memory
// can be reused, and up to 128 MiB free at the heap's top is kept before going back to the system.
// Without glibc this does nothing.
void lcTuneAllocator()
{
#ifdef __GLIBC__
    // Setting either value turns off the allocator's own adjustment of
    // both; without the first, every block above 128 KiB would then be
    // mapped afresh.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}
