/*
 * Exercises a typed store of named properties that sits on a QObject. Values go in through typed
 * setters, setProperty, putValue or copyProperties, and come back through typed getters or through
 * free functions that also accept a plain QObject. A QSignalSpy on signalChanged tells the writes
 * that notify from those that stay quiet. Names, type names and values are compared as ordered
 * lists, so the order of insertion is part of what is checked.
 */
#include "framework/LcProperties.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Takes the first argument of each recorded emission, in the order of emission, so one list
// comparison checks both the names and the number of signals. The watched signal must carry at
// least one argument.
QStringList changedNames(const QSignalSpy& spy)
{
    QStringList names;
    for (const QList<QVariant>& args : spy)
        names << args.at(0).toString();
    return names;
}

}  // namespace

TEST(LcProperties, MissingNamesReadAsKindDefaults)
{
    LcProperties store(nullptr);
    EXPECT_EQ(store.getInt("missing"), 0);
    EXPECT_EQ(store.getFloat("missing"), 0.0f);
    EXPECT_FALSE(store.getBool("missing"));
    EXPECT_TRUE(store.getString("missing").isEmpty());
    // A missing colour reads as opaque black, which is a valid QColor. A value that is present but
    // cannot become a colour reads as an invalid one instead, so callers can tell the two cases
    // apart.
    EXPECT_EQ(store.getColor("missing"), QColor(0, 0, 0, 255));
    EXPECT_EQ(store.getVector3D("missing"), QVector3D(0, 0, 0));
    EXPECT_EQ(store.getFalloff("missing"), LcFalloffControlParams(0.5f, 1.0f, 0.5f, 0.0f));
}

TEST(LcProperties, EachKindStoresItsOwnVariantType)
{
    LcProperties store(nullptr);
    store.setInt("i", 3);
    store.setFloat("f", 0.5f);
    store.setBool("b", true);
    store.setString("s", "text");
    store.setColor("c", QColor(1, 2, 3, 4));
    store.setVector3D("v", QVector3D(1, 2, 3));
    store.setFalloff("fo", LcFalloffControlParams(0.1f, 0.2f, 0.3f, 0.4f));

    // The type names follow the order of the setter calls above. The float must be stored as a
    // float: going through a double would change its entry to "double".
    EXPECT_EQ(getPropertyTypeNames(&store),
              QStringList({"int", "float", "bool", "QString", "QColor", "QVector3D",
                           "LcFalloffControlParams"}));
    EXPECT_EQ(store.getInt("i"), 3);
    EXPECT_EQ(store.getFloat("f"), 0.5f);
    EXPECT_TRUE(store.getBool("b"));
    EXPECT_EQ(store.getString("s"), "text");
    EXPECT_EQ(store.getColor("c"), QColor(1, 2, 3, 4));
    EXPECT_EQ(store.getVector3D("v"), QVector3D(1, 2, 3));
    EXPECT_EQ(store.getFalloff("fo"), LcFalloffControlParams(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(getPropertyValue(&store, "i").toInt(), 3);
}

TEST(LcProperties, ReadingAnotherKindConvertsOrFallsBack)
{
    LcProperties store(nullptr);
    store.setString("number", "12");
    store.setString("notAColour", "no such colour");
    store.setString("colourName", "red");
    store.setInt("integer", 7);
    store.setBool("flag", true);

    // The text "12" is parsed on reading and gives 12 or 12.0f; the stored value itself remains a
    // string.
    EXPECT_EQ(store.getInt("number"), 12);
    EXPECT_EQ(store.getFloat("number"), 12.0f);
    EXPECT_FALSE(store.getColor("notAColour").isValid());
    EXPECT_FALSE(store.getColor("integer").isValid());
    EXPECT_EQ(store.getColor("colourName"), QColor(Qt::red));
    EXPECT_EQ(store.getString("integer"), "7");
    // An integer has no conversion to a vector or a falloff, so the getter hands back a
    // default-constructed value although the name exists.
    EXPECT_EQ(store.getVector3D("integer"), QVector3D());
    EXPECT_EQ(store.getFalloff("integer"), LcFalloffControlParams());
    EXPECT_EQ(store.getInt("flag"), 1);
}

TEST(LcProperties, SignalOnEverySetUnlessSilent)
{
    LcProperties store(nullptr);
    QSignalSpy spy(&store, &LcProperties::signalChanged);

    store.setInt("undoLevels", 5);
    store.setInt("undoLevels", 5);  // unchanged value still signals
    EXPECT_EQ(changedNames(spy), QStringList({"undoLevels", "undoLevels"}));

    spy.clear();
    // The flag holds back the signal but not the write: 9 and "x" are both stored. It stays set
    // until it is reset.
    store.silent = true;
    store.setInt("undoLevels", 9);
    store.setStringByQString("label", "x");
    store.silent = false;
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store.getInt("undoLevels"), 9);
    EXPECT_EQ(store.getString("label"), "x");
}

TEST(LcProperties, ToggleBoolOnlyTogglesBooleans)
{
    LcProperties store(nullptr);
    store.setInt("count", 1);
    store.setBool("flag", false);
    // The spy is created after the two setters, so their signals do not count.
    QSignalSpy spy(&store, &LcProperties::signalChanged);

    // A toggle needs an existing boolean. An integer keeps its value, an unknown name is not
    // created, and neither case signals.
    store.toggleBool("count");
    store.toggleBool("missing");
    store.toggleBoolByQString("missingToo");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store.getInt("count"), 1);
    EXPECT_FALSE(hasProperty(&store, "missing"));

    store.toggleBoolByQString("flag");
    EXPECT_TRUE(store.getBool("flag"));
    EXPECT_EQ(changedNames(spy), QStringList({"flag"}));
}

TEST(LcProperties, ReplacingAKindKeepsThePosition)
{
    LcProperties store(nullptr);
    store.setInt("a", 1);
    store.setInt("b", 2);
    // Writing a colour over the integer "a" changes the type in its slot, so the order stays a, b
    // while the types become QColor, int. The search by type then finds only "b" as an int.
    store.setColor("a", QColor(Qt::blue));
    EXPECT_EQ(getPropertyNames(&store), QStringList({"a", "b"}));
    EXPECT_EQ(getPropertyTypeNames(&store), QStringList({"QColor", "int"}));
    EXPECT_EQ(getPropertyNamesOfType(&store, "int"), QStringList({"b"}));
    EXPECT_TRUE(getPropertyNamesOfType(&store, "bool").isEmpty());
    EXPECT_FALSE(isBoolProperty(&store, "b"));
}

TEST(LcProperties, UnicodeNamesTravelAsUtf8)
{
    LcProperties store(nullptr);
    QSignalSpy spy(&store, &LcProperties::signalChanged);
    // The five characters take seven bytes in UTF-8, because ö and ß need two each. The store, the
    // name list and the signal argument must all decode them the same way.
    const QString name = QString::fromUtf8("größe");
    store.setIntByQString(name, 4);
    EXPECT_EQ(store.getIntByQString(name), 4);
    EXPECT_EQ(getPropertyNames(&store), QStringList({name}));
    EXPECT_EQ(changedNames(spy), QStringList({name}));
}

TEST(LcProperties, CopyPropertiesMakesAnExactSilentCopy)
{
    LcProperties source(nullptr);
    source.setInt("x", 1);
    source.setBool("y", true);
    source.setString("z", "s");
    LcProperties target(nullptr);
    target.setString("z", "old");
    target.setInt("onlyInTarget", 3);
    QSignalSpy spy(&target, &LcProperties::signalChanged);

    // The target ends up with exactly x, y, z in the source's order, although its own z was there
    // first. Its old z value is replaced and onlyInTarget is dropped.
    copyProperties(&target, &source);

    EXPECT_EQ(getPropertyNames(&target), getPropertyNames(&source));
    EXPECT_EQ(getPropertyValues(&target), getPropertyValues(&source));
    EXPECT_FALSE(hasProperty(&target, "onlyInTarget"));
    EXPECT_EQ(spy.count(), 0);
}

TEST(LcProperties, RemovingANameKeepsTheRestFindable)
{
    // Removal shifts the later values down; each must still be found under
    // its own name, and a name added afterwards goes last.
    LcProperties store(nullptr);
    for (const char* name : {"a", "b", "c", "d"})
        store.setString(name, name);
    // An invalid QVariant removes the name, as it does with QObject::setProperty. Removing an
    // unknown name has no effect.
    store.putValue("b", QVariant());
    store.putValue("missing", QVariant());
    EXPECT_EQ(getPropertyNames(&store), QStringList({"a", "c", "d"}));
    EXPECT_FALSE(hasProperty(&store, "b"));
    EXPECT_EQ(store.getString("c"), "c");
    EXPECT_EQ(store.getString("d"), "d");
    store.setInt("b", 7);
    EXPECT_EQ(getPropertyNames(&store), QStringList({"a", "c", "d", "b"}));
    EXPECT_EQ(store.getInt("b"), 7);
}

TEST(LcProperties, ToolkitSetPropertyLandsInTheStoreSilently)
{
    LcProperties store(nullptr);
    store.setInt("first", 1);
    QSignalSpy spy(&store, &LcProperties::signalChanged);
    store.setProperty("first", 5);
    store.setProperty("second", QString("two"));
    EXPECT_EQ(getPropertyNames(&store), QStringList({"first", "second"}));
    EXPECT_EQ(store.getInt("first"), 5);
    EXPECT_EQ(store.getString("second"), "two");
    // QObject's own list of dynamic properties stays empty, so the values are held in the store
    // alone and not in two places.
    EXPECT_TRUE(store.dynamicPropertyNames().isEmpty());
    EXPECT_EQ(spy.count(), 0);
}

TEST(LcProperties, CopyPropertiesBetweenAStoreAndAPlainObject)
{
    QObject plain;
    plain.setProperty("p", 1);
    plain.setProperty("q", true);
    LcProperties store(nullptr);
    store.setString("old", "x");
    copyProperties(&store, &plain);
    EXPECT_EQ(getPropertyNames(&store), QStringList({"p", "q"}));
    EXPECT_EQ(getPropertyValues(&store), getPropertyValues(&plain));

    QObject back;
    back.setProperty("stale", 3);
    store.setInt("r", 4);
    // The copy also works towards a plain object: "stale" disappears, and the r added to the store
    // meanwhile arrives after p and q.
    copyProperties(&back, &store);
    EXPECT_EQ(getPropertyNames(&back), QStringList({"p", "q", "r"}));
    EXPECT_EQ(back.property("r").toInt(), 4);
}

TEST(LcProperties, FreeFunctionsSeeOnlyDynamicProperties)
{
    QObject plain;
    plain.setObjectName("named");
    // objectName is a declared property of QObject, so QObject::property would find it; the free
    // functions leave it out.
    EXPECT_FALSE(hasProperty(&plain, "objectName"));
    EXPECT_FALSE(getPropertyValue(&plain, "objectName").isValid());
    plain.setProperty("visible", true);
    EXPECT_TRUE(isBoolProperty(&plain, "visible"));
    EXPECT_EQ(getPropertyValue(&plain, "visible"), QVariant(true));
}

TEST(LcProperties, AppendUniqueString)
{
    QVector<QString> names{"a"};
    // The result tells whether the string was added; a duplicate leaves the list as it was.
    EXPECT_FALSE(appendUniqueString("a", names));
    EXPECT_TRUE(appendUniqueString("b", names));
    EXPECT_EQ(names, QVector<QString>({"a", "b"}));
}

TEST(LcProperties, FalloffTravelsInVariantsUnderItsName)
{
    const QVariant v = QVariant::fromValue(LcFalloffControlParams(0.2f, 0.8f, 0.7f, 0.1f));
    EXPECT_STREQ(v.typeName(), "LcFalloffControlParams");
    EXPECT_EQ(QMetaType::type("LcFalloffControlParams"), registerFalloffControlParamsType());
    // An integer cannot convert to the falloff type, which is the case where getFalloff falls back
    // to its default.
    EXPECT_FALSE(QVariant(5).canConvert<LcFalloffControlParams>());
}
