/*
 * Checks which folder lcTempFolder() returns and what it leaves on disk. The fixture gives each of
 * its tests an empty TMPDIR and works out the path expected inside it. Those tests leave that path
 * free or block it with a link or file, then call the function and inspect the result. The last
 * test sets TMPDIR itself, so it does without the fixture.
 */
#include "app/LcTempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Points the system temporary path at a fresh folder for one test.
class LcTempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(base.path()));
        // User id 1000 gives "<base>/zovidiz-1000", without the trailing slash that lcTempFolder()
        // adds.
        expected = base.path() + QString("/zovidiz-%1").arg(::geteuid());
    }
    void TearDown() override { qputenv("TMPDIR", previous); }

    // Permission bits of the path itself: lstat does not follow a link in the last component, and
    // the mask drops the file type. A failed lstat gives 0, which cannot match 0700.
    static mode_t modeOf(const QString& path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    QTemporaryDir base;
    QByteArray previous;
    QString expected;
};
}  // namespace

TEST_F(LcTempFolderTest, CreatesAPrivateFolderAndNarrowsAWideOne)
{
    EXPECT_EQ(lcTempFolder(), expected + "/");
    EXPECT_EQ(modeOf(expected), mode_t(0700));
    EXPECT_EQ(lcTempFolder(), expected + "/");  // the same folder again

    ::chmod(QFile::encodeName(expected).constData(), 0777);
    // The folder already exists here, so this call has to narrow its mode again as well as return
    // the path.
    EXPECT_EQ(lcTempFolder(), expected + "/");
    EXPECT_EQ(modeOf(expected), mode_t(0700));
}

TEST_F(LcTempFolderTest, NeverFollowsAPlantedLinkOrFile)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), expected));
    const QString folder = lcTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_NE(folder, expected + "/");
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The slash is cut off because lstat would follow a link named with a trailing slash.
    EXPECT_EQ(modeOf(folder.left(folder.size() - 1)), mode_t(0700));
    // Anything created through the link would show up here.
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(lcTempFolder(), folder);  // the replacement is kept for the process
}

TEST_F(LcTempFolderTest, AFileInTheWayGivesAFreshFolderBesideIt)
{
    QFile blocker(expected);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString replacement = lcTempFolder();
    EXPECT_TRUE(replacement.startsWith(expected + "-")) << replacement.toStdString();
    EXPECT_TRUE(QFileInfo(replacement).isDir());
    EXPECT_TRUE(QFileInfo(expected).isFile());
}

TEST_F(LcTempFolderTest, EmptyFallbacksOfEarlierRunsAreRemoved)
{
    QFile blocker(expected);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir().mkpath(expected + "-aaaaaa"));
    ASSERT_TRUE(QDir().mkpath(expected + "-bbbbbb/kept"));  // not empty: kept
    const QString replacement = lcTempFolder();
    ASSERT_FALSE(replacement.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(expected + "-aaaaaa"));
    EXPECT_TRUE(QFileInfo::exists(expected + "-bbbbbb/kept"));
    EXPECT_TRUE(QFileInfo(replacement).isDir());
}

TEST(LcTempFolder, TmpDirThatIsNoFolderFallsBackToTmp)
{
    const QByteArray previous = qgetenv("TMPDIR");
    // A missing path, an empty value and a path that is not a directory.
    for (const char* value : {"/no/such/folder", "", "/etc/hostname"})
    {
        SCOPED_TRACE(value);
        qputenv("TMPDIR", value);
        EXPECT_EQ(lcTempBasePath(), "/tmp");
        // Only the prefix is compared, as /tmp is shared and the name may carry a fallback suffix.
        EXPECT_TRUE(lcTempFolder().startsWith(QString("/tmp/zovidiz-%1").arg(::geteuid())))
            << lcTempFolder().toStdString();
    }
    qputenv("TMPDIR", previous);
}
