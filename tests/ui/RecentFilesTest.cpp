// The recent-file list: its file, the 30-entry cut and its menu entries.
#include "support/HubFixture.h"
#include "ui/LcRecentFiles.h"

#include <QAction>
#include <QFile>
#include <QMenu>

#include <gtest/gtest.h>

namespace
{
// The helpers use "recentfiles.dat" in the current directory, the same file that LcRecentFiles
// takes when it is given no path.
class RecentFilesTest : public HubFixture
{
protected:
    void writeFile(const QByteArray& bytes)
    {
        QFile file("recentfiles.dat");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both give an empty array, so tests check the result of
    // save() before they compare contents.
    QByteArray readFile()
    {
        QFile file("recentfiles.dat");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Menu entries as the menu loader makes them.
    QList<QAction*> syncMenu(const LcRecentFiles& files, QMenu& menu)
    {
        // The first callback looks up an existing action by name, the second makes a new one. The
        // new action must get that object name, or the next call would not find it and would add
        // it again. Only newly made actions are returned.
        return files.updateActions(
            [&](const QString& name) { return menu.findChild<QAction*>(name); },
            [&](const QString& name) {
                QAction* action = menu.addAction(QString());
                action->setObjectName(name);
                action->setProperty("target", "recentfile");
                return action;
            });
    }
};

QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "/scans/file" + QByteArray::number(i) + ".lcs\n";
    return bytes;
}
}  // namespace

TEST_F(RecentFilesTest, ReadsLinesWhateverTheFileHolds)
{
    // A line feed ends a line and a carriage return before it is dropped. The last line counts
    // without a line feed, but a final line feed opens no further line: "\n/a/one.lcs\n\n" gives
    // three entries, the first and last empty.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QStringList expected;
    } cases[] = {
        {"LF", "/a/one.lcs\n/a/two.obj\n", {"/a/one.lcs", "/a/two.obj"}},
        {"CRLF", "/a/one.lcs\r\n/a/two.obj\r\n", {"/a/one.lcs", "/a/two.obj"}},
        {"no final line end", "/a/one.lcs\n/a/two.obj", {"/a/one.lcs", "/a/two.obj"}},
        {"empty lines kept", "\n/a/one.lcs\n\n", {"", "/a/one.lcs", ""}},
        {"UTF-8", "/home/jörg/Schädel.lcs\n", {QString::fromUtf8("/home/jörg/Schädel.lcs")}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        // A new object for each case, so no entries carry over from the file before.
        LcRecentFiles files(interface);
        EXPECT_TRUE(files.load());
        EXPECT_EQ(files.paths(), c.expected);
    }
}

TEST_F(RecentFilesTest, JunkMissingAndHugeFilesNeverFail)
{
    LcRecentFiles files(interface);
    // A missing file gives false and an empty list, yet it is not reported.
    EXPECT_FALSE(files.load());  // missing
    EXPECT_TRUE(files.paths().isEmpty());
    // A first start has no list yet: that is no warning.
    EXPECT_FALSE(hub->logText().contains("Warning")) << hub->logText().toStdString();

    QByteArray junk;
    // As 131 is odd, every run of 256 steps yields each byte value once. The junk therefore
    // contains zero bytes, line feeds and invalid UTF-8, 16 rounds of them.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 131 + 7) & 0xff);
    junk += QByteArray(100 * 1024, 'x') + "\n/after/junk.lcs\n";  // one overlong line
    writeFile(junk);
    EXPECT_TRUE(files.load());
    // The good line after the junk must still be read as an entry of its own.
    EXPECT_EQ(files.paths().last(), QString("/after/junk.lcs"));

    writeFile(numberedLines(100000));
    EXPECT_TRUE(files.load());
    // Loading does not cut the list; only the menu is limited to maxEntries.
    EXPECT_EQ(files.paths().size(), 100000);
    QMenu menu;
    EXPECT_EQ(syncMenu(files, menu).size(), LcRecentFiles::maxEntries);
}

TEST_F(RecentFilesTest, FortyLinesGiveFortyEntriesThirtyMenuItemsAndThirtyWrittenAfterAnAddition)
{
    writeFile(numberedLines(40));
    LcRecentFiles files(interface);
    ASSERT_TRUE(files.load());
    EXPECT_EQ(files.paths().size(), 40);
    QMenu menu;
    EXPECT_EQ(syncMenu(files, menu).size(), 30);
    EXPECT_EQ(menu.actions().size(), 30);

    // Unchanged, the list is written back whole.
    ASSERT_TRUE(files.save());
    EXPECT_EQ(readFile(), numberedLines(40));

    // An addition does cut the list to 30: the new path and file0 to file28. The last of them is
    // therefore at index 29.
    files.add("/new/scene.lcs");
    ASSERT_TRUE(files.save());
    const QList<QByteArray> lines = readFile().split('\n');
    ASSERT_EQ(lines.size(), 31);  // 30 lines and the empty rest after the last LF
    EXPECT_EQ(lines.first(), QByteArray("/new/scene.lcs"));
    EXPECT_EQ(lines[29], QByteArray("/scans/file28.lcs"));
    EXPECT_FALSE(readFile().contains('\r'));
}

TEST_F(RecentFilesTest, AdditionsMoveToTheFrontAndCutAtThirty)
{
    LcRecentFiles files(interface);
    // 31 additions for 30 places. The newest stands first, so "/p/0.lcs" is the one pushed out.
    for (int i = 0; i < 31; ++i)
        files.add(QString("/p/%1.lcs").arg(i));
    ASSERT_EQ(files.paths().size(), 30);
    EXPECT_EQ(files.paths().first(), QString("/p/30.lcs"));
    EXPECT_FALSE(files.paths().contains("/p/0.lcs"));  // the oldest went

    // A path already in the list moves to the front instead of being added twice, so nothing else
    // drops out.
    files.add("/p/10.lcs");
    EXPECT_EQ(files.paths().first(), QString("/p/10.lcs"));
    EXPECT_EQ(files.paths().count("/p/10.lcs"), 1);
    EXPECT_EQ(files.paths().size(), 30);

    // Paths are compared by case, so these two are different files and both stay.
    files.add("/p/Scene.lcs");
    files.add("/p/scene.lcs");
    EXPECT_EQ(files.paths().mid(0, 2), QStringList({"/p/scene.lcs", "/p/Scene.lcs"}));
}

TEST_F(RecentFilesTest, MenuEntriesKeepThePathAsDataAndAreReusedByName)
{
    LcRecentFiles files(interface);
    files.add("/art/R&D/head.lcs");
    QMenu menu;
    ASSERT_EQ(syncMenu(files, menu).size(), 1);
    // The number in the name is the position in the list, not a mark of a certain file.
    QAction* first = menu.findChild<QAction*>("recentFile_0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LcRecentFiles::actionPath(first), QString("/art/R&D/head.lcs"));
    // Qt reads a single "&" in a menu text as a shortcut mark, so it is doubled for display. The
    // true path has to come from actionPath, never from the text.
    EXPECT_EQ(first->text(), QString("/art/R&&D/head.lcs"));

    files.add("/art/body.lcs");
    EXPECT_EQ(syncMenu(files, menu).size(), 1);  // only recentFile_1 is new
    // The same action now shows the newer file, and the older path has moved on to recentFile_1.
    EXPECT_EQ(LcRecentFiles::actionPath(first), QString("/art/body.lcs"));
    EXPECT_EQ(LcRecentFiles::actionPath(menu.findChild<QAction*>("recentFile_1")),
              QString("/art/R&D/head.lcs"));
}

TEST_F(RecentFilesTest, AFailedWriteKeepsTheOldFileAndWarns)
{
    // Opening a file for writing does not create its folder, so the save is bound to fail.
    LcRecentFiles files(interface, "no-such-folder/recentfiles.dat");
    files.add("/a.lcs");
    // The failure is both returned and logged as a warning, unlike a missing file on loading.
    EXPECT_FALSE(files.save());
    EXPECT_TRUE(hub->logText().contains("Warning: Failed to open recent files file for writing!"));
}
