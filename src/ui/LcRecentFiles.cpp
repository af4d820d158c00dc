/*
 * Keeps a list of paths in memory, reads and writes it as a text file, and mirrors it into menu
 * actions. load() replaces the list, add() changes it in memory without writing, so an addition
 * reaches the disk only when save() is called. Actions are named by position, so after the order
 * changes updateActions() has to run again to give each one its new text and path.
 */
#include "ui/LcRecentFiles.h"

#include "app/LcInterface.h"

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QSaveFile>

namespace
{
// No path is this long; a longer line is junk and is passed over.
constexpr qint64 maxLineBytes = 32 * 1024;
// Lines logged one by one; the rest are counted.
constexpr int loggedLines = LcRecentFiles::maxEntries;
}  // namespace

LcRecentFiles::LcRecentFiles(LcInterface* interface, const QString& fileName)
    : interface(interface), fileName(fileName)
{
}

bool LcRecentFiles::load()
{
    QDebug(interface->logDevice) << "Init recent files...";
    entries.clear();
    QFile file(fileName);
    if (!file.exists())
    {
        // Nothing opened or saved yet (a first start): not a fault.
        QDebug(interface->logDevice) << "No recent files yet";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly))
    {
        QDebug(interface->logDevice) << "Warning:" << "Failed to open recent files file!";
        return false;
    }
    while (!file.atEnd())
    {
        // The two extra bytes leave room for CR and LF after a path of exactly maxLineBytes.
        QByteArray line = file.readLine(maxLineBytes + 2);
        if (line.isEmpty() && !file.atEnd())
            break;  // read error
        // The last line may lack a newline; reaching the end of the file completes it as well.
        const bool complete = line.endsWith('\n') || file.atEnd();
        if (!complete)
        {
            // Skip the rest of an overlong line.
            while (!file.atEnd() && !file.readLine(maxLineBytes + 2).endsWith('\n'))
            {
            }
            continue;
        }
        if (line.endsWith('\n'))
            line.chop(1);
        // Runs after the LF is cut, since in a CRLF ending the CR only then becomes the last byte.
        if (line.endsWith('\r'))
            line.chop(1);
        entries.append(QString::fromUtf8(line));
        if (entries.size() <= loggedLines)
            QDebug(interface->logDevice) << "Recent file" << entries.last();
    }
    if (entries.size() > loggedLines)
        QDebug(interface->logDevice) << "Recent files not listed" << entries.size() - loggedLines;
    QDebug(interface->logDevice) << "Done";
    return true;
}

bool LcRecentFiles::save() const
{
    QDebug(interface->logDevice) << "Save recent files...";
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly))
    {
        // Results of the single writes are not checked here: QSaveFile remembers a write error and
        // commit() then returns false.
        for (const QString& path : entries)
            file.write(path.toUtf8() + '\n');
        if (file.commit())
        {
            QDebug(interface->logDevice) << "Done";
            return true;
        }
    }
    QDebug(interface->logDevice) << "Warning:" << "Failed to open recent files file for writing!";
    return false;
}

void LcRecentFiles::add(const QString& path)
{
    entries.removeAll(path);
    entries.prepend(path);
    // A loop, because load() does not cap the list: 45 loaded paths shrink to 30 at the first
    // addition.
    while (entries.size() > maxEntries)
        entries.removeLast();
}

QList<QAction*> LcRecentFiles::updateActions(
    const std::function<QAction*(const QString& name)>& find,
    const std::function<QAction*(const QString& name)>& create) const
{
    QList<QAction*> made;
    const int count = std::min<int>(entries.size(), maxEntries);
    for (int i = 0; i < count; ++i)
    {
        const QString name = actionPrefix + QString::number(i);
        QAction* action = find(name);
        if (!action)
        {
            action = create(name);
            if (!action)
                continue;
            made.append(action);
        }
        QString text = entries[i];
        // The replacement edits the copy in text, so "a&b" is shown through "a&&b" while the data
        // keeps the real path for actionPath().
        action->setText(text.replace('&', "&&"));
        action->setData(entries[i]);
    }
    return made;
}

QString LcRecentFiles::actionPath(const QAction* action)
{
    return action ? action->data().toString() : QString();
}
