/*
 * Checks how a preference store writes typed properties to text files, reads them back and decides
 * which file each one is saved to. Tests put input files on disk with the fixture's helpers, load
 * them into an LcPreferences store, change values, save, then compare the raw lines, property
 * names and log messages with exact expectations. A load records the source file of its
 * properties, and saveAll later writes to those files, so tests of saveAll load or copy sources
 * first. The fixture's log is shared within a test, so it is cleared just before the calls whose
 * messages are checked.
 */
#include "FrameworkFixture.h"

#include "framework/LcPreferences.h"

#include <QDirIterator>
#include <QPointF>
#include <QSignalSpy>

#include <cmath>

namespace {

class LcPreferencesTest : public FrameworkFixture
{
};

// One property together with the exact text line it must be written as. The type held in the
// QVariant selects the type attribute, so the C++ type of the literal matters as much as its
// value.
struct LineCase
{
    const char* name;
    QVariant value;
    const char* line;
};

QVector<LineCase> lineCases()
{
    // The f suffix on 0.25f matters: a double is not one of the seven written kinds. The vector
    // and falloff numbers show the rounding to six significant digits: 0.1234567 becomes 0.123457,
    // -2.0 loses its decimals and 1e-7 turns into 1e-07. The four colour components all differ, so
    // a swapped channel would show up.
    return {
        {"undoLevels", QVariant(50), R"(<property name="undoLevels" type="int" value="50" />)"},
        {"mouseZoom", QVariant(0.25f), R"(<property name="mouseZoom" type="float" value="0.25" />)"},
        {"yUp", QVariant(true), R"(<property name="yUp" type="bool" value="true" />)"},
        {"steadyMouse", QVariant(false), R"(<property name="steadyMouse" type="bool" value="false" />)"},
        {"title", QVariant(QString("Zovidiz 3")), R"(<property name="title" type="string" value="Zovidiz 3" />)"},
        {"meshColor", QVariant::fromValue(QColor(10, 20, 30, 40)),
         R"(<property name="meshColor" type="color" red="10" green="20" blue="30" alpha="40" />)"},
        {"lightPosition", QVariant::fromValue(QVector3D(0.1234567f, -2.0f, 1e-7f)),
         R"(<property name="lightPosition" type="vec3" x="0.123457" y="-2" z="1e-07" />)"},
        {"falloff", QVariant::fromValue(LcFalloffControlParams(0.1f, 0.9f, 0.6666667f, 0.0f)),
         R"(<property name="falloff" type="falloff" p1x="0.1" p1y="0.9" p2x="0.666667" p2y="0" />)"},
    };
}

// Values read back from a file: floats written with six significant digits.
void expectSameValue(const QVariant& expected, const QVariant& actual)
{
    // Types are compared first because a QVariant comparison may convert between types in some Qt
    // versions. A failed ASSERT leaves just this helper; the calling test carries on with its next
    // row.
    ASSERT_STREQ(actual.typeName(), expected.typeName());
    if (expected.userType() == QMetaType::QVector3D) {
        const QVector3D a = actual.value<QVector3D>(), e = expected.value<QVector3D>();
        // The tolerance is absolute up to magnitude 1 and relative above it. For 0.1234567 read
        // back as 0.123457 the difference is about 3e-7, below 1e-6; for -2 the limit grows to
        // 2e-6.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[k], e[k], 1e-6f * std::max(1.0f, std::fabs(e[k])));
    } else if (expected.userType() == qMetaTypeId<LcFalloffControlParams>()) {
        const auto a = actual.value<LcFalloffControlParams>(), e = expected.value<LcFalloffControlParams>();
        EXPECT_NEAR(a.p1x, e.p1x, 1e-6f);
        EXPECT_NEAR(a.p1y, e.p1y, 1e-6f);
        EXPECT_NEAR(a.p2x, e.p2x, 1e-6f);
        EXPECT_NEAR(a.p2y, e.p2y, 1e-6f);
    } else {
        // The remaining kinds must match exactly. That works for the float row too, since 0.25 has
        // an exact binary form and survives the trip through decimal text.
        EXPECT_EQ(actual, expected);
    }
}

}  // namespace

TEST_F(LcPreferencesTest, AllSevenKindsRoundTripThroughTheExactLineFormat)
{
    LcPreferences store(hub.get(), nullptr);
    for (const LineCase& c : lineCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LcPreferences::writePropertyLine(c.name, c.value), QString::fromUtf8(c.line));
        store.setValue(c.name, c.value);
    }

    ASSERT_TRUE(store.save(path("all.xml")));
    // save() puts a declaration line before the properties and keeps the order in which they were
    // set, so the expected list is this line followed by the table rows in sequence.
    QStringList expected{R"(<?xml version="1.0" ?>)"};
    for (const LineCase& c : lineCases())
        expected << QString::fromUtf8(c.line);
    EXPECT_EQ(readLines("all.xml"), expected);

    LcPreferences loaded(path("all.xml"), hub.get(), true, nullptr);
    // Both sides are ordered lists, so this also fails if loading changes the order of the
    // properties.
    EXPECT_EQ(getPropertyNames(&loaded), getPropertyNames(&store));
    for (const LineCase& c : lineCases()) {
        SCOPED_TRACE(c.name);
        expectSameValue(c.value, getPropertyValue(&loaded, c.name));
    }
    // Exact equality is right here: the file holds the text 0.123457, which parses to the same
    // float as the literal. The seventh digit of the original 0.1234567 is lost once the value has
    // been saved.
    EXPECT_EQ(loaded.getVector3D("lightPosition").x(), 0.123457f);
}

TEST_F(LcPreferencesTest, UnlistedTypesAreWrittenWithoutValueAndReadAsStrings)
{
    // A type outside the seven kinds is written under its C++ type name with no value attribute,
    // so the contents of the point do not reach the file.
    EXPECT_EQ(LcPreferences::writePropertyLine("corner", QVariant(QPointF(1, 2))),
              R"(<property name="corner" type="QPointF" />)");

    // The input has several top-level elements and no declaration, which a strict XML document
    // would not allow but the loader must accept, because saveAll produces files of this shape.
    writeFile("odd.xml", R"(<property name="scale" type="double" value="2.5" />
<property name="empty" type="double" />
<property name="upper" type="Int" value="7" />
)");
    LcPreferences store(hub.get(), nullptr);
    ASSERT_TRUE(store.load(path("odd.xml")));
    // An unlisted type keeps its value as text, so 2.5 is not turned into a number. A missing
    // value gives an empty string rather than no property, and type names are case-sensitive: Int
    // is not int.
    EXPECT_EQ(getPropertyValue(&store, "scale"), QVariant(QString("2.5")));
    EXPECT_EQ(getPropertyValue(&store, "empty"), QVariant(QString()));
    EXPECT_EQ(getPropertyValue(&store, "upper"), QVariant(QString("7")));
}

TEST_F(LcPreferencesTest, MissingOrBadAttributesReadAsZero)
{
    writeFile("partial.xml", R"(<?xml version="1.0" ?>
<property name="noAlpha" type="color" red="255" green="128" blue="0" />
<property name="tooRed" type="color" red="300" green="-5" blue="0" alpha="255" />
<property name="notANumber" type="int" value="abc" />
<property name="noValue" type="float" />
<property name="yes" type="bool" value="True" />
<property name="one" type="bool" value="1" />
<property name="word" type="bool" value="yes" />
<property name="half" type="vec3" x="0.5" />
<property name="curve" type="falloff" p1x="0.25" />
<group><property name="nested" type="int" value="1" /></group>
<other name="notAProperty" type="int" value="1" />
)");
    LcPreferences store(hub.get(), nullptr);
    ASSERT_TRUE(store.load(path("partial.xml")));

    // A missing alpha counts as 0, which makes the colour fully transparent, not opaque.
    // Components outside 0 to 255 are clamped: 300 becomes 255 and -5 becomes 0.
    EXPECT_EQ(store.getColor("noAlpha"), QColor(255, 128, 0, 0));
    EXPECT_EQ(store.getColor("tooRed"), QColor(255, 0, 0, 255));
    // Unreadable or absent numbers still create the property with its declared type, so the
    // comparison is with an int 0 and a float 0 and not with an empty variant.
    EXPECT_EQ(getPropertyValue(&store, "notANumber"), QVariant(0));
    EXPECT_EQ(getPropertyValue(&store, "noValue"), QVariant(0.0f));
    // The spellings True and 1 count as true; another word such as yes reads as false without
    // making the load fail.
    EXPECT_TRUE(store.getBool("yes"));
    EXPECT_TRUE(store.getBool("one"));
    EXPECT_EQ(getPropertyValue(&store, "word"), QVariant(false));
    EXPECT_EQ(store.getVector3D("half"), QVector3D(0.5f, 0, 0));
    EXPECT_EQ(store.getFalloff("curve"), LcFalloffControlParams(0.25f, 0, 0, 0));
    // An element is taken as a property when it stands at the top level and is called property.
    // One inside a group, or one with another element name, is skipped without failing the load.
    EXPECT_FALSE(hasProperty(&store, "nested"));
    EXPECT_FALSE(hasProperty(&store, "notAProperty"));
}

TEST_F(LcPreferencesTest, MalformedFilesFailAndKeepTheStore)
{
    writeFile("empty.xml", "");
    // The closing bracket is left out so that parsing fails, whereas noProperty.xml below is well
    // formed but has no property element. The two must lead to different messages.
    writeFile("broken.xml", R"(<property name="a" type="int" value="1" )");
    writeFile("noProperty.xml", R"(<?xml version="1.0" ?><settings value="1" />)");
    struct Case
    {
        const char* file;
        const char* error;
    } cases[] = {
        {"missing.xml", "Couldn't open properties file!"},
        {"empty.xml", "Couldn't open properties file!"},
        {"broken.xml", "Couldn't open properties file!"},
        {"noProperty.xml", "Invalid properties file! No property!"},
    };

    LcPreferences store(hub.get(), nullptr);
    // This value is set before the failing loads to show that none of them clears or replaces what
    // the store already holds.
    store.setInt("kept", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.clear();
        EXPECT_FALSE(store.load(path(c.file)));
        // Every attempt logs exactly three messages, with Done closing the failed ones as well.
        // The ASSERT guards the indexing below and ends the whole test if the count differs.
        ASSERT_EQ(log.size(), 3);
        EXPECT_EQ(log[0], QString("Load preferences file \"%1\"").arg(path(c.file)));
        EXPECT_EQ(log[1], QString("Error: %1").arg(c.error));
        EXPECT_EQ(log[2], "Done");
    }
    // The value set by hand has survived, and it has no entry in propertyFiles: neither setInt nor
    // a failed load records a source.
    EXPECT_EQ(getPropertyNames(&store), QStringList({"kept"}));
    EXPECT_TRUE(store.propertyFiles.isEmpty());
}

TEST_F(LcPreferencesTest, TwoFilesDefiningOneName)
{
    writeFile("a.xml", R"(<property name="undoLevels" type="int" value="10" />
<property name="yUp" type="bool" value="true" />
)");
    writeFile("b.xml", R"(<property name="undoLevels" type="int" value="99" />
<property name="fov" type="int" value="45" />
)");
    writeFile("c.xml", R"(<property name="fov" type="int" value="30" />
)");
    LcPreferences store(hub.get(), nullptr);
    QSignalSpy spy(&store, &LcProperties::signalChanged);
    ASSERT_TRUE(store.load(path("a.xml")));
    ASSERT_TRUE(store.load(path("b.xml")));
    ASSERT_TRUE(store.load(path("c.xml")));
    EXPECT_EQ(spy.count(), 0);  // loading is silent

    // The file loaded last decides the value: 99 from b.xml replaces 10, and 30 from c.xml
    // replaces 45.
    EXPECT_EQ(store.getInt("undoLevels"), 99);
    EXPECT_EQ(store.getInt("fov"), 30);
    // undoLevels and yUp first came from a.xml, fov from b.xml; c.xml only
    // redefined a name, so it is not a source of its own.
    EXPECT_EQ(store.getFileNames(), QStringList({path("a.xml"), path("b.xml")}));

    store.setValue("undoLevels", 7);
    store.setValue("fov", 60);
    // The file is overwritten with text that is no property line, so any write to it by saveAll
    // would be noticed below.
    writeFile("c.xml", "untouched");
    ASSERT_TRUE(store.saveAll());

    EXPECT_EQ(readLines("a.xml"), QStringList({R"(<property name="undoLevels" type="int" value="7" />)",
                                               R"(<property name="yUp" type="bool" value="true" />)"}));
    // undoLevels is written to both a.xml and b.xml, since both define it, and both receive the
    // current value 7 instead of their old 10 and 99.
    EXPECT_EQ(readLines("b.xml"), QStringList({R"(<property name="undoLevels" type="int" value="7" />)",
                                               R"(<property name="fov" type="int" value="60" />)"}));
    EXPECT_EQ(readLines("c.xml"), QStringList({"untouched"}));
}

TEST_F(LcPreferencesTest, ReloadingAFileReplacesItsValuesInsteadOfDoublingThem)
{
    writeFile("general.xml", R"(<property name="undoLevels" type="int" value="50" />
<property name="maximizeOnStart" type="bool" value="true" />
)");
    LcPreferences store(hub.get(), nullptr);
    ASSERT_TRUE(store.load(path("general.xml")));
    store.setValue("undoLevels", 20);
    // Save, then reload as the preferences dialog does, twice over.
    for (int round = 0; round < 2; ++round) {
        // Saving has to come before loading: the file still holds 50 at first, and a load would
        // replace the 20 set above.
        ASSERT_TRUE(store.saveAll());
        ASSERT_TRUE(store.load(path("general.xml")));
        // QDir::filePath leaves the "./" in place, so the same file arrives under a second
        // spelling. It must be recognised as the same source, or each property would be recorded
        // and saved again.
        ASSERT_TRUE(store.load(QDir(folder.path()).filePath("./general.xml")));
    }
    ASSERT_TRUE(store.saveAll());

    EXPECT_EQ(readLines("general.xml"),
              QStringList({R"(<property name="undoLevels" type="int" value="20" />)",
                           R"(<property name="maximizeOnStart" type="bool" value="true" />)"}));
    // One entry for each of the two properties, even after five loads of the file.
    EXPECT_EQ(store.propertyFiles.size(), 2);
    EXPECT_EQ(store.getInt("undoLevels"), 20);
}

TEST_F(LcPreferencesTest, SpecialCharactersAreEscapedAndComeBackUnchanged)
{
    // The text includes a literal &amp; that must come back as those five characters, so its
    // ampersand has to be escaped once more. The line break and tab matter because a standard XML
    // parser turns raw ones inside an attribute into spaces.
    const QString tricky = QString::fromUtf8("a & b < \"c\" > 'd' &amp; ü\nnext\tline");
    LcPreferences store(hub.get(), nullptr);
    store.setValue("scenePath", tricky);
    store.setValue("odd\"name", 1);

    const QString line = LcPreferences::writePropertyLine("scenePath", tricky);
    // An unescaped quote would end the value attribute early.
    EXPECT_FALSE(line.contains("\"c\"")) << line.toStdString();
    EXPECT_TRUE(line.startsWith(R"(<property name="scenePath" type="string" value="a &amp; b &lt; &quot;c&quot;)"))
        << line.toStdString();

    ASSERT_TRUE(store.save(path("escaped.xml")));
    LcPreferences loaded(hub.get(), nullptr);
    ASSERT_TRUE(loaded.load(path("escaped.xml")));
    EXPECT_EQ(loaded.getString("scenePath"), tricky);
    // The name attribute needs the same escaping as the value, because this name contains a quote.
    EXPECT_EQ(loaded.getIntByQString("odd\"name"), 1);

    // The same through saveAll, which writes without a declaration line.
    loaded.setValue("scenePath", tricky + "!");
    ASSERT_TRUE(loaded.saveAll());
    LcPreferences again(path("escaped.xml"), hub.get(), true, nullptr);
    EXPECT_EQ(again.getString("scenePath"), tricky + "!");
    EXPECT_FALSE(readLines("escaped.xml").first().startsWith("<?xml"));
}

TEST_F(LcPreferencesTest, SaveAllReportsAFileItCannotWrite)
{
    QDir(folder.path()).mkdir("gone");
    writeFile("gone/lost.xml", R"(<property name="fov" type="int" value="45" />)");
    writeFile("kept.xml", R"(<property name="yUp" type="bool" value="true" />)");
    LcPreferences store(hub.get(), nullptr);
    ASSERT_TRUE(store.load(path("gone/lost.xml")));
    ASSERT_TRUE(store.load(path("kept.xml")));
    // With the folder gone the file cannot be created again, which forces a write error for one of
    // the two sources.
    ASSERT_TRUE(QDir(path("gone")).removeRecursively());
    store.setValue("yUp", false);

    log.clear();
    // One failed file makes the overall result false, yet the other file is still written, as the
    // kept.xml check shows.
    EXPECT_FALSE(store.saveAll());
    EXPECT_EQ(logLinesWith("Error saving file!"),
              QStringList({QString("Warning: Error saving file! \"%1\"").arg(path("gone/lost.xml"))}));
    EXPECT_EQ(readLines("kept.xml"), QStringList({R"(<property name="yUp" type="bool" value="false" />)"}));

    EXPECT_FALSE(store.save(path("gone/other.xml")));
}

TEST_F(LcPreferencesTest, PropertiesWithoutSourceFileAreNotWrittenBySaveAll)
{
    writeFile("a.xml", R"(<property name="fov" type="int" value="45" />)");
    LcPreferences store(hub.get(), nullptr);
    ASSERT_TRUE(store.load(path("a.xml")));
    store.setValue("runtimeOnly", true);
    store.setValue("fov", QVariant());  // removed: not written back
    store.setValue("fov", 50);          // added again, still from a.xml
    // A property without a source contributes an empty file name to this list. saveAll still
    // succeeds with that entry present and leaves runtimeOnly out of a.xml.
    EXPECT_EQ(store.getFileNames(), QStringList({QString(), path("a.xml")}));
    ASSERT_TRUE(store.saveAll());
    EXPECT_EQ(readLines("a.xml"), QStringList({R"(<property name="fov" type="int" value="50" />)"}));
}

TEST_F(LcPreferencesTest, GettersLogOnlyMissingNames)
{
    LcPreferences store(hub.get(), nullptr);
    store.setValue("label", QString("text"));
    log.clear();

    EXPECT_EQ(store.getInt("undoLevels"), 0);
    EXPECT_FALSE(store.getBoolByQString("maximizeOnStart"));
    // A missing colour gives opaque black and a message, while an existing property of another
    // type gives an invalid colour and no message. Callers can thus tell the two cases apart.
    EXPECT_EQ(store.getColor("meshColor"), QColor(0, 0, 0, 255));
    EXPECT_EQ(store.getFalloff("curve"), LcFalloffControlParams());  // no message
    EXPECT_FALSE(store.getColor("label").isValid());                 // exists: no message
    EXPECT_EQ(log, QStringList({"Error getting undoLevels property",
                                "Error getting maximizeOnStart property",
                                "Error getting meshColor property"}));

    // A plain store of a handler has no log.
    LcProperties plain(nullptr);
    EXPECT_EQ(plain.getInt("undoLevels"), 0);
}

TEST_F(LcPreferencesTest, SetValueSignalsUnlessSilent)
{
    LcPreferences store(hub.get(), nullptr);
    QSignalSpy spy(&store, &LcProperties::signalChanged);
    store.setValue("undoLevels", 5);
    store.setValue("undoLevels", 5);
    store.silent = true;
    store.setValue("undoLevels", 6);
    store.silent = false;
    store.setValue("undoLevels", QVariant());
    // The three signals come from the first set, the second set with an unchanged value, and the
    // removal through an empty QVariant. The set made while silent adds none.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(hasProperty(&store, "undoLevels"));
}

TEST_F(LcPreferencesTest, CopyPreferencesCopiesValuesAndSources)
{
    writeFile("a.xml", R"(<property name="fov" type="int" value="45" />
<property name="yUp" type="bool" value="true" />)");
    LcPreferences global(path("a.xml"), hub.get(), true, nullptr);
    LcPreferences working(hub.get(), nullptr);
    working.setValue("stale", 1);
    QSignalSpy spy(&working, &LcProperties::signalChanged);

    // The target comes first and the source second. The target's own properties are dropped, so
    // stale disappears, and no change signal is sent while copying.
    copyPreferences(&working, &global);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(getPropertyNames(&working), QStringList({"fov", "yUp"}));
    EXPECT_EQ(working.propertyFiles, global.propertyFiles);

    working.setValue("fov", 70);
    // This store has loaded no file itself; the copied source records are what let saveAll write
    // to a.xml.
    ASSERT_TRUE(working.saveAll());
    LcPreferences reread(path("a.xml"), hub.get(), true, nullptr);
    EXPECT_EQ(reread.getInt("fov"), 70);
}

TEST_F(LcPreferencesTest, FactoryPreferenceFilesLoadAndAgree)
{
    const QString data = QString::fromUtf8(ZV_DATA_DIR);
    for (const char* folderName : {"preferences", "defaults/preferences"}) {
        SCOPED_TRACE(folderName);
        const QDir dir(data + "/" + folderName);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        ASSERT_FALSE(files.isEmpty());
        LcPreferences store(hub.get(), nullptr);
        int elements = 0;
        for (const QString& file : files) {
            ASSERT_TRUE(store.load(dir.filePath(file))) << file.toStdString();
            QFile f(dir.filePath(file));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Elements are counted in the raw text, independently of the loader. A name defined
            // twice would be counted twice here but appear once in the store, and the comparison
            // after the loop would fail.
            elements += QString::fromUtf8(f.readAll()).count("<property ");
        }
        // Every name is defined by one file only.
        EXPECT_EQ(getPropertyNames(&store).size(), elements);

        struct Expected
        {
            const char* name;
            const char* type;
        } expected[] = {
            {"undoLevels", "int"}, {"maximizeOnStart", "bool"}, {"mouseInteractionModel", "int"},
            {"symmetryTolerance", "int"}, {"snapDistance", "int"}, {"yUp", "bool"},
            {"fov", "int"}, {"lightPosition", "QVector3D"}, {"mouseRotate", "float"},
            {"highlightColor", "QColor"}, {"showToolbar", "bool"}, {"sceneView", "bool"},
        };
        // The loaded type is checked because a mistyped type attribute would silently turn the
        // value into a string.
        for (const Expected& e : expected)
            EXPECT_STREQ(getPropertyValue(&store, e.name).typeName(), e.type) << e.name;
        EXPECT_EQ(store.getInt("undoLevels"), 50);
    }

    // The factory copies hold the same names and values as the user files.
    LcPreferences user(hub.get(), nullptr), factory(hub.get(), nullptr);
    // The results of load are not checked here, since the loop above has already asserted that
    // each of these files loads. Sorting by name gives both stores the same load order, which the
    // ordered comparisons below rely on.
    for (const QString& file : QDir(data + "/preferences").entryList(QDir::Files, QDir::Name))
        user.load(data + "/preferences/" + file);
    for (const QString& file : QDir(data + "/defaults/preferences").entryList(QDir::Files, QDir::Name))
        factory.load(data + "/defaults/preferences/" + file);
    EXPECT_EQ(getPropertyNames(&user), getPropertyNames(&factory));
    EXPECT_EQ(getPropertyValues(&user), getPropertyValues(&factory));
}

TEST_F(LcPreferencesTest, FilesWrittenOnWindowsLoad)
{
    // Byte-order mark, CR LF line ends and a non-ASCII value.
    writeFile("windows.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" ?>\r\n"
                             "<property name=\"undoLevels\" type=\"int\" value=\"30\" />\r\n"
                             "<property name=\"lastFolder\" type=\"string\" value=\"C:\\Scans\\K\xC3\xB6pfe\" />\r\n");
    LcPreferences store(hub.get(), nullptr);
    ASSERT_TRUE(store.load(path("windows.xml")));
    EXPECT_EQ(store.getInt("undoLevels"), 30);
    // The escape \xB6 ends before the p because p is not a hexadecimal digit; a letter from a to f
    // in that place would be taken into the escape.
    EXPECT_EQ(store.getString("lastFolder"), QString::fromUtf8("C:\\Scans\\K\xC3\xB6pfe"));
}

TEST_F(LcPreferencesTest, BigFileLoadsAndSavesWhole)
{
    // Many properties: each name is recorded once and saved once.
    const int count = 5000;
    QByteArray text = "<?xml version=\"1.0\" ?>\n";
    for (int i = 0; i < count; ++i)
        text += "<property name=\"p" + QByteArray::number(i) + "\" type=\"int\" value=\"" +
                QByteArray::number(i) + "\" />\n";
    writeFile("big.xml", text);
    // The store works without a hub. The bare file name below is resolved against the working
    // directory, so that must be the folder writeFile uses.
    LcPreferences store(nullptr, nullptr);
    ASSERT_TRUE(store.load("big.xml"));
    EXPECT_EQ(store.propertyFiles.size(), count);
    EXPECT_EQ(store.getInt("p4999"), 4999);
    // All 5000 properties share one source, which must be listed once, under the relative name it
    // was loaded with.
    EXPECT_EQ(store.getFileNames(), QStringList({"big.xml"}));
    ASSERT_TRUE(store.saveAll());
    LcPreferences again("big.xml", nullptr, true, nullptr);
    EXPECT_EQ(again.propertyFiles.size(), count);
    EXPECT_EQ(again.getInt("p1234"), 1234);
}

TEST_F(LcPreferencesTest, HundredThousandPropertiesRoundTrip)
{
    // A file of this size took minutes per pass while every look-up was a
    // linear search; it must come back whole and in order after two passes.
    const int count = 100000;
    QByteArray text = "<?xml version=\"1.0\" ?>\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Even numbers become int properties such as i0, odd ones string properties such as s99999
        // with value v99999. The names checked below follow from this.
        text += (i % 2 ? "<property name=\"s" + n + "\" type=\"string\" value=\"v" + n
                       : "<property name=\"i" + n + "\" type=\"int\" value=\"" + n)
                + "\" />\n";
    }
    writeFile("huge.xml", text);
    LcPreferences store(nullptr, nullptr);
    ASSERT_TRUE(store.load("huge.xml"));
    ASSERT_TRUE(store.saveAll());
    LcPreferences again("huge.xml", nullptr, true, nullptr);
    ASSERT_TRUE(again.load("huge.xml"));  // a second load only refreshes
    EXPECT_EQ(again.propertyFiles.size(), count);
    const QStringList names = getPropertyNames(&again);
    // An ASSERT, because first() and last() must not be called on an empty list.
    ASSERT_EQ(names.size(), count);
    EXPECT_EQ(names.first(), "i0");
    EXPECT_EQ(names.last(), "s99999");
    EXPECT_EQ(again.getInt("i99998"), 99998);
    EXPECT_EQ(again.getString("s54321"), "v54321");
    ASSERT_TRUE(again.save("copy.xml"));
    QFile copy("copy.xml");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // save() ends each line with a line feed: one for the declaration and one per property, 100001
    // in total.
    EXPECT_EQ(copy.readAll().count('\n'), count + 1);
}
