#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class LcInterface;
class QAction;

// The recently opened or saved files, newest first, kept in "recentfiles.dat"
// of the data folder: UTF-8, one path per line, LF line ends (a trailing CR
// from another system is dropped when reading). The list read from the file
// is kept whole; an addition cuts it to `maxEntries`.
class LcRecentFiles
{
public:
    static constexpr int maxEntries = 30;
    static constexpr const char* menuName = "recentFiles";
    static constexpr const char* actionPrefix = "recentFile_";

    explicit LcRecentFiles(LcInterface* interface, const QString& fileName = "recentfiles.dat");

    // Reads the file; false, with a warning, when it cannot be opened (the
    // list is then empty).
    bool load();
    // Writes every entry through a save file, so a failed write leaves the
    // old file whole; false, with a warning, on failure.
    bool save() const;
    // Puts the path at the front once (exact, case-sensitive comparison) and
    // keeps at most `maxEntries`.
    void add(const QString& path);

    const QStringList& paths() const { return entries; }

    // Brings the menu entries "recentFile_<i>" up to date for the first
    // min(count, maxEntries) paths: `find` looks an entry up by object name,
    // `create` makes a missing one (null when there is no menu). The path is
    // the entry's data; its text shows the path with '&' escaped. Returns
    // the entries made now.
    QList<QAction*> updateActions(const std::function<QAction*(const QString& name)>& find,
                                  const std::function<QAction*(const QString& name)>& create) const;

    // The path an entry stands for.
    static QString actionPath(const QAction* action);

private:
    LcInterface* interface = nullptr;
    QString fileName;
    QStringList entries;
};
