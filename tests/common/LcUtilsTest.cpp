/*
 * Checks the shared helper functions one group at a time: number formatting, file names and folder
 * listings, JSON reading, colours and palettes, float maxima, tokenizers and integer lists. The
 * groups share no fixture, and those that need files write them into a temporary folder of their
 * own. Much of what is pinned down is edge behaviour callers can come to depend on, such as
 * whether an output argument is replaced or kept on failure and what a return value does not tell.
 */
#include "common/LcUtils.h"

#include <QDir>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include "support/TestText.h"
#include <limits>



TEST(LcUtilsTest, FormatCountSwitchesToUnitsAtOneHundredThousand)
{
    // The unit is chosen before rounding: 999999 is still below a million, so it prints as 1000K
    // and not as 1.00M. The last case is the largest uint32_t.
    const struct
    {
        uint32_t count;
        const char* expected;
    } cases[] = {
        {0, "0"},          {99999, "99999"},   {100000, "100K"},     {250000, "250K"},
        {999999, "1000K"}, {1000000, "1.00M"}, {1500000, "1.50M"},   {4294967295u, "4.29B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatCount(c.count), QString(c.expected)) << c.count;
}

TEST(LcUtilsTest, FormatEngineeringKeepsFourDigitValuesUnscaled)
{
    // A whole number prints without decimals even though two are asked for, while 1234.5 gets
    // both. Scaled values keep the requested decimals, so 12345678 with one decimal becomes 12.3M.
    EXPECT_STREQ(formatEngineering(1234.0, 2, lcCountUnits), "1234");
    EXPECT_STREQ(formatEngineering(1234.5, 2, lcCountUnits), "1234.50");
    EXPECT_STREQ(formatEngineering(0.0, 2, lcCountUnits), "0");
    EXPECT_STREQ(formatEngineering(12345678.0, 1, lcCountUnits), "12.3M");
    // Beyond the 64-bit integers (the sanitizer build checks the conversion).
    EXPECT_STREQ(formatEngineering(1e20, 2, lcCountUnits), "100.00quintillion");
    EXPECT_STREQ(formatEngineering(-2.5e25, 1, lcCountUnits), "-25.0septillion");
    EXPECT_STREQ(formatEngineering(std::numeric_limits<double>::infinity(), 2, lcCountUnits), "inf");
}

TEST(LcUtilsTest, FileNameParts)
{
    // The base name ends at the first dot, so "final" is dropped along with the suffix.
    EXPECT_EQ(fileBaseName("/data/scan.final.obj"), "scan");
    EXPECT_EQ(fileSuffixLower("models/Head.OBJ"), "obj");
    EXPECT_EQ(fileSuffix("models/Head.OBJ"), "OBJ");
    EXPECT_EQ(fileSuffix("models/Kopf.Ä"), QString::fromUtf8("Ä"));
    EXPECT_EQ(fileName("a/b/c.tar.gz"), "c.tar.gz");
    EXPECT_EQ(fileAbsolutePath("/data/meshes/x.obj"), "/data/meshes");
}

TEST(LcUtilsTest, FolderListingIsBySizeAndSkipsFoldersAndLinks)
{
    // The sizes 300, 10 and 100 are picked so that ascending size (small, mid, big) differs from
    // alphabetical order (big, mid, small); a listing sorted by name would fail.
    QTemporaryDir dir;
    writeFile(dir.filePath("big.xml"), QByteArray(300, 'b'));
    writeFile(dir.filePath("small.xml"), QByteArray(10, 's'));
    writeFile(dir.filePath("mid.xml"), QByteArray(100, 'm'));
    QDir(dir.path()).mkdir("folder");
    QFile::link(dir.filePath("big.xml"), dir.filePath("link.xml"));

    // The list starts with an entry that must be gone afterwards: the listing replaces its output
    // and does not append. A missing folder empties it too, as the last check shows.
    QStringList names{"stale"};
    listFileNames(dir.path(), names);
    EXPECT_EQ(names, QStringList({"small.xml", "mid.xml", "big.xml"}));

    QStringList paths;
    listFilePaths(dir.path(), paths);
    ASSERT_EQ(paths.size(), 3);
    EXPECT_EQ(paths[0], dir.filePath("small.xml"));
    EXPECT_EQ(paths[2], dir.filePath("big.xml"));

    listFileNames(dir.filePath("missing"), names);
    EXPECT_TRUE(names.isEmpty());
}

TEST(LcUtilsTest, ReadJsonFileFailuresLeaveTheMapAndSayWhy)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("broken.json"), "{ \"portable\": ");
    writeFile(dir.filePath("array.json"), "[1, 2]");
    writeFile(dir.filePath("empty.json"), "{}");
    // Each file fails one stage later than the one before: opening, parsing, being an object,
    // having entries. An empty object therefore counts as a failure.
    const struct
    {
        const char* file;
        const char* message;
    } cases[] = {
        {"missing.json", "Failed to open file\n"},
        {"broken.json", "Failed to create JSON doc.\n"},
        {"array.json", "JSON is not an object.\n"},
        {"empty.json", "JSON object is empty.\n"},
    };
    for (const auto& c : cases)
    {
        QVariantMap map{{"kept", 1}};
        // The capture is opened and read back within each round, so every message is compared
        // alone; googletest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readJsonFile(dir.filePath(c.file), map)) << c.file;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(map, QVariantMap({{"kept", 1}})) << c.file;
    }
}

TEST(LcUtilsTest, ReadJsonFileConvertsValues)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("appdata.json"),
              "{\"portable\": true, \"count\": 3, \"data_folder\": \"D:/Zovidiz Data\", \"none\": null}");
    QVariantMap map{{"old", 1}};
    ASSERT_TRUE(readJsonFile(dir.filePath("appdata.json"), map));
    // On success the old entries are dropped, not merged with those of the file.
    EXPECT_FALSE(map.contains("old"));
    EXPECT_EQ(map.value("portable").toInt(), 1);
    // JSON has a single number type, so even a whole 3 arrives as a double. A null keeps its key
    // but holds an invalid variant, so contains() and isValid() answer different questions.
    EXPECT_EQ(map.value("count").type(), QVariant::Double);
    EXPECT_EQ(map.value("data_folder").toString(), "D:/Zovidiz Data");
    EXPECT_TRUE(map.contains("none"));
    EXPECT_FALSE(map.value("none").isValid());
}

TEST(LcUtilsTest, ParseJsonObject)
{
    QVariantMap map{{"old", 1}};
    EXPECT_TRUE(parseJsonObject("{\"success\": true, \"buildNumber\": 27300}", map));
    EXPECT_EQ(map.value("buildNumber").toInt(), 27300);
    EXPECT_FALSE(parseJsonObject("[1]", map));
    // Unlike readJsonFile, which keeps the caller's map on failure, this one leaves it empty when
    // the text is an array.
    EXPECT_TRUE(map.isEmpty());
    EXPECT_FALSE(parseJsonObject("not json", map));
}

TEST(LcUtilsTest, RandomColors)
{
    std::srand(7);
    for (int i = 0; i < 2000; ++i)
    {
        const QColor any = randomColor(false);
        EXPECT_LT(any.red(), 255);
        EXPECT_LT(any.green(), 255);
        EXPECT_LT(any.blue(), 255);
        EXPECT_EQ(any.alpha(), 255);

        // Hue only: fully saturated and bright.
        const QColor hue = randomColor(true);
        const int high = std::max({hue.red(), hue.green(), hue.blue()});
        const int low = std::min({hue.red(), hue.green(), hue.blue()});
        EXPECT_EQ(high, 255);
        EXPECT_EQ(low, 0);
    }
}

TEST(LcUtilsTest, DarkPaletteSetsTheTableAndLeavesOtherRoles)
{
    QPalette palette;
    // A marker colour in a role outside the table, to show that the palette is modified in place
    // and not rebuilt.
    palette.setColor(QPalette::ToolTipBase, QColor("#123456"));
    setDarkPalette(palette);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor("#29292b"));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Button), QColor("#2C2C2E"));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), QColor("#929292"));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText), QColor("#858585"));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor("#858585"));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), QColor("#B2B2B2"));
    EXPECT_EQ(palette.color(QPalette::ToolTipBase), QColor("#123456"));
}

TEST(LcUtilsTest, ColorButtonStyleAndColorFloats)
{
    QWidget button;
    setColorButtonStyle(&button, QColor(255, 0, 128));
    EXPECT_EQ(getButtonColor(&button), QColor(255, 0, 128));
    EXPECT_EQ(button.styleSheet(), "color: #313132; background-color: #ff0080");

    float rgba[4];
    // Channels are divided by 255: 51 becomes 0.2 and 102 becomes 0.4.
    colorToFloat4(rgba, QColor(255, 0, 51, 102));
    EXPECT_FLOAT_EQ(rgba[0], 1.0f);
    EXPECT_FLOAT_EQ(rgba[1], 0.0f);
    EXPECT_FLOAT_EQ(rgba[2], 0.2f);
    EXPECT_FLOAT_EQ(rgba[3], 0.4f);
}

TEST(LcUtilsTest, FloatHelpers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(absFloat(-2.5f), 2.5f);
    EXPECT_EQ(maxFloat(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(maxFloat(3.0f, 2.0f), 3.0f);
    EXPECT_EQ(maxFloat(nan, 1.0f), 1.0f);  // unordered: the second
    // A comparison with NaN is false either way round, so the second argument is returned
    // whichever of the two is NaN.
    EXPECT_TRUE(std::isnan(maxFloat(1.0f, nan)));
}

TEST(LcUtilsTest, TokenizersKeepTheirOwnPositions)
{
    char separatorsOnly[] = "  \t ";
    EXPECT_EQ(nextToken(separatorsOnly, " \t"), nullptr);
    EXPECT_EQ(nextToken(nullptr, " \t"), nullptr);

    // The OBJ reader splits a face line by blanks and each corner by slashes.
    char line[] = "f 1/2/3  4//6\n";
    EXPECT_STREQ(nextToken(line, " \n"), "f");
    char* corner = nextToken(nullptr, " \n");
    ASSERT_STREQ(corner, "1/2/3");
    // The inner tokenizer walks the corner while the outer one keeps its place in the line. With
    // one shared position, the next call for the line would continue inside the corner.
    EXPECT_STREQ(nextTokenAlt(corner, "/"), "1");
    EXPECT_STREQ(nextTokenAlt(nullptr, "/"), "2");
    corner = nextToken(nullptr, " \n");
    ASSERT_STREQ(corner, "4//6");
    EXPECT_STREQ(nextTokenAlt(nullptr, "/"), "3");  // still in the first corner
    EXPECT_EQ(nextTokenAlt(nullptr, "/"), nullptr);
    EXPECT_STREQ(nextTokenAlt(corner, "/"), "4");
    // The empty field between the two slashes is skipped, so the tokens of "4//6" are the same as
    // those of "4/6"; a caller that must tell them apart has to look at the text itself.
    EXPECT_STREQ(nextTokenAlt(nullptr, "/"), "6");
    EXPECT_EQ(nextToken(nullptr, " \n"), nullptr);
    EXPECT_EQ(nextToken(nullptr, " \n"), nullptr);
}

TEST(LcUtilsTest, IntegerLists)
{
    std::vector<int32_t> list{3, 1};
    // The result is true whether or not the value was added, so it can't be used to detect a
    // duplicate. removeInt likewise returns true for an absent value, and it removes every
    // occurrence while keeping the order of the rest.
    EXPECT_TRUE(appendUniqueInt(list, 5));
    EXPECT_TRUE(appendUniqueInt(list, 5));
    EXPECT_EQ(list, (std::vector<int32_t>{3, 1, 5}));
    list = {1, 2, 1, 3, 1};
    EXPECT_TRUE(removeInt(list, 1));
    EXPECT_EQ(list, (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(removeInt(list, 9));
    EXPECT_EQ(list, (std::vector<int32_t>{2, 3}));

    QVector<int32_t> qlist{4};
    appendUniqueInt(qlist, 4);
    appendUniqueInt(qlist, 2);
    EXPECT_EQ(qlist, (QVector<int32_t>{4, 2}));
    removeInt(qlist, 4);
    EXPECT_EQ(qlist, (QVector<int32_t>{2}));
}
