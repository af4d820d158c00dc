/*
 * Loads typed properties from XML files into the store inherited from LcProperties and writes them
 * back. Loading also records in propertyFiles which path each name came from; saveAll uses those
 * pairs to send every recorded value back to its own file, while save puts the whole store into
 * one file. readValue and writePropertyLine are the two halves of the format, so a type added to
 * one needs its counterpart in the other. The getters log a missing name before asking the base
 * class.
 */
#include "framework/LcPreferences.h"

#include "framework/LcLog.h"
#include "common/LcUtils.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <tinyxml2.h>

namespace {


// The trailing space separates this attribute from the next one or from the closing slash, so
// callers simply append the results.
QString attribute(const char* name, const QString& value)
{
    return QString::fromLatin1(name) + QLatin1String("=\"") + lcEscapeXmlAttribute(value) + QLatin1String("\" ");
}

// Six significant digits hide the noise of widening to double: 0.1f is written as 0.1, not
// 0.10000000149. Further digits are lost, so 1234567 becomes 1.23457e+06.
QString number6(float value)
{
    return QString::number(double(value), 'g', 6);
}

int intAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    int value = 0;
    if (e->QueryIntAttribute(name, &value) != tinyxml2::XML_SUCCESS)
        return 0;
    return value;
}

// Floats are parsed in the C locale whatever the process locale is.
float floatAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* text = e->Attribute(name);
    if (!text)
        return 0.0f;
    bool ok = false;
    const float value = QByteArray(text).toFloat(&ok);
    return ok ? value : 0.0f;
}

QString textAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* text = e->Attribute(name);
    return text ? QString::fromUtf8(text) : QString();
}

// QColor turns invalid when a component is out of range, hence the clamp: 300 gives 255 and -5
// gives 0. A missing component is 0 as well, so a colour without alpha loads fully transparent.
int colorComponent(const tinyxml2::XMLElement* e, const char* name)
{
    return std::clamp(intAttribute(e, name), 0, 255);
}

// The C++ type placed in the variant matters, because writePropertyLine later derives the file's
// type from it. A value of unknown type becomes a QString and is therefore saved as "string".
QVariant readValue(const tinyxml2::XMLElement* e, const QString& type)
{
    if (type == QLatin1String("int"))
        return QVariant(intAttribute(e, "value"));
    if (type == QLatin1String("float"))
        return QVariant(floatAttribute(e, "value"));
    if (type == QLatin1String("bool")) {
        bool value = false;
        if (e->QueryBoolAttribute("value", &value) != tinyxml2::XML_SUCCESS)
            value = false;
        return QVariant(value);
    }
    if (type == QLatin1String("color")) {
        const QColor c(colorComponent(e, "red"), colorComponent(e, "green"),
                       colorComponent(e, "blue"), colorComponent(e, "alpha"));
        return QVariant::fromValue(c);
    }
    if (type == QLatin1String("vec3")) {
        return QVariant::fromValue(QVector3D(floatAttribute(e, "x"), floatAttribute(e, "y"),
                                             floatAttribute(e, "z")));
    }
    if (type == QLatin1String("falloff")) {
        return QVariant::fromValue(LcFalloffControlParams(
            floatAttribute(e, "p1x"), floatAttribute(e, "p1y"), floatAttribute(e, "p2x"),
            floatAttribute(e, "p2y")));
    }
    // "string" and every unknown type are kept as text.
    return QVariant(textAttribute(e, "value"));
}

// Compares paths as text after making them absolute and removing dots, so "data/../a.xml" equals
// "a.xml" and neither file has to exist. An empty path equals only another empty one; without that
// check it would be resolved against the working directory.
bool sameFile(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (a.isEmpty() || b.isEmpty())
        return false;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
           == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

}  // namespace

LcPreferences::LcPreferences(const QString& filePath, LcInterfaceServices* interface, bool loadNow,
                             QObject* parent)
    : LcProperties(parent), interface(interface)
{
    // The result of the load is not kept: after a failure the object is still usable, with
    // whatever the store held before.
    if (loadNow)
        load(filePath);
    // From here on setValue emits signalChanged.
    silent = false;
}

LcPreferences::LcPreferences(LcInterfaceServices* interface, QObject* parent)
    : LcProperties(parent), interface(interface)
{
}

LcPreferences::LcPreferences(QObject* parent) : LcProperties(parent) {}

LcPreferences::~LcPreferences() = default;

// Returns false, with the store and propertyFiles untouched, when the file cannot be read, is
// empty, does not parse or has no property. Otherwise the values are added to those already
// stored, so several files can be loaded in turn.
bool LcPreferences::load(const QString& filePath)
{
    lcLogStatement(interface) << "Load preferences file" << filePath;

    // Read through QFile so that any path the toolkit can open works, then
    // parse from memory (entities are processed).
    QFile file(filePath);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    tinyxml2::XMLDocument doc(true);
    if (content.isEmpty()
        || doc.Parse(content.constData(), size_t(content.size())) != tinyxml2::XML_SUCCESS) {
        lcLogStatement(interface) << "Error:" << "Couldn't open properties file!";
        lcLogStatement(interface) << "Done";
        return false;
    }

    // The property elements are siblings at the top level of the document, without a common root
    // element. An XML declaration before them is not an element and is skipped.
    const tinyxml2::XMLElement* first = doc.FirstChildElement("property");
    if (!first) {
        lcLogStatement(interface) << "Error:" << "Invalid properties file! No property!";
        lcLogStatement(interface) << "Done";
        return false;
    }

    // The names this file already recorded (it is being loaded again), found
    // in one pass: a lookup per property would make big files quadratic.
    QSet<QString> known;
    // Remembers the sameFile answer for each distinct path text: 500 recorded names from two files
    // need two path comparisons instead of 500.
    QHash<QString, bool> isThisFile;
    for (const auto& pair : qAsConst(propertyFiles)) {
        auto it = isThisFile.find(pair.second);
        if (it == isThisFile.end())
            it = isThisFile.insert(pair.second, sameFile(pair.second, filePath));
        if (it.value())
            known.insert(pair.first);
    }
    for (const tinyxml2::XMLElement* e = first; e; e = e->NextSiblingElement("property")) {
        const QString name = textAttribute(e, "name");
        if (name.isEmpty())
            continue;  // a nameless value cannot be stored or read back
        // A name that occurs twice in the file is recorded once, but each occurrence is still
        // stored, in file order.
        if (!known.contains(name)) {
            known.insert(name);
            propertyFiles.append(qMakePair(name, filePath));
        }
        putValue(name.toUtf8(), readValue(e, textAttribute(e, "type")));
    }

    lcLogStatement(interface) << "Done";
    return true;
}

// Maps the variant's type name to the name readValue expects. The names int, float and bool are
// the same on both sides and pass through.
QString LcPreferences::fileTypeName(const QString& variantTypeName)
{
    if (variantTypeName == QLatin1String("QString"))
        return QStringLiteral("string");
    if (variantTypeName == QLatin1String("QColor"))
        return QStringLiteral("color");
    if (variantTypeName == QLatin1String("QVector3D"))
        return QStringLiteral("vec3");
    if (variantTypeName == QLatin1String("LcFalloffControlParams"))
        return QStringLiteral("falloff");
    return variantTypeName;
}

// An int 5 called size gives the attributes name="size" type="int" value="5", in that order.
// Colours, vectors and falloffs have no value attribute but one attribute per component, under the
// names readValue asks for.
QString LcPreferences::writePropertyLine(const QString& name, const QVariant& value)
{
    const QString type = fileTypeName(QString::fromLatin1(value.typeName()));
    QString line = QLatin1String("<property ") + attribute("name", name) + attribute("type", type);

    if (type == QLatin1String("int") || type == QLatin1String("float")
        || type == QLatin1String("string")) {
        line += attribute("value", value.toString());
    } else if (type == QLatin1String("bool")) {
        line += attribute("value", value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (type == QLatin1String("color")) {
        const QColor c = value.value<QColor>();
        line += attribute("red", QString::number(c.red()));
        line += attribute("green", QString::number(c.green()));
        line += attribute("blue", QString::number(c.blue()));
        line += attribute("alpha", QString::number(c.alpha()));
    } else if (type == QLatin1String("vec3")) {
        const QVector3D v = value.value<QVector3D>();
        line += attribute("x", number6(v.x()));
        line += attribute("y", number6(v.y()));
        line += attribute("z", number6(v.z()));
    } else if (type == QLatin1String("falloff")) {
        const LcFalloffControlParams f = value.value<LcFalloffControlParams>();
        line += attribute("p1x", number6(f.p1x));
        line += attribute("p1y", number6(f.p1y));
        line += attribute("p2x", number6(f.p2x));
        line += attribute("p2y", number6(f.p2y));
    }
    line += QLatin1String("/>");
    return line;
}

// Writes every stored value, including those that belong to no file, and leaves propertyFiles
// alone, so a later saveAll does not write to this path on account of it.
bool LcPreferences::save(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        lcLogStatement(interface) << "Warning:" << "Error saving file!" << filePath;
        return false;
    }
    lcLogStatement(interface) << "Save" << filePath;

    QString text = QStringLiteral("<?xml version=\"1.0\" ?>\n");
    for (const QByteArray& name : storedNames())
        text += writePropertyLine(QString::fromUtf8(name), storedValue(name)) + QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // Buffered bytes may reach the disk only during close, so the error state is checked after it;
    // a full disk can show up here although write accepted all bytes.
    if (!written || file.error() != QFileDevice::NoError) {
        lcLogStatement(interface) << "Warning:" << "Error saving file!" << filePath;
        return false;
    }
    lcLogStatement(interface) << "Done";
    return true;
}

bool LcPreferences::saveAll()
{
    const QStringList files = getFileNames();
    lcLogStatement(interface) << "Saving preferences...";

    // Each file's names, in load order and once each, gathered in one pass.
    QHash<QString, QStringList> namesOfFile;
    QSet<QPair<QString, QString>> listed;
    for (const auto& pair : qAsConst(propertyFiles)) {
        // Names recorded without a path, or no longer in the store, are left out. A name recorded
        // under two files enters both lists: with x and y from a.xml and y and z from b.xml, y is
        // written to both with its one current value.
        if (pair.second.isEmpty() || !containsValue(pair.first.toUtf8()) || listed.contains(pair))
            continue;
        listed.insert(pair);
        namesOfFile[pair.second] << pair.first;
    }

    bool allWritten = true;
    for (const QString& path : files) {
        // getFileNames returns an empty path for values that have no file.
        if (path.isEmpty())
            continue;
        lcLogStatement(interface) << "Save for fileName" << path;

        const QStringList names = namesOfFile.value(path);
        QFile file(path);
        bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        if (written) {
            QString text;
            for (const QString& name : names)
                text += writePropertyLine(name, storedValue(name.toUtf8())) + QLatin1Char('\n');
            const QByteArray bytes = text.toUtf8();
            written = file.write(bytes) == bytes.size();
            file.close();
            written = written && file.error() == QFileDevice::NoError;
        }
        // A file that fails is logged and the loop goes on, so one unwritable file does not keep
        // the others from being saved; the return value still reports it.
        if (!written) {
            lcLogStatement(interface) << "Warning:" << "Error saving file!" << path;
            allWritten = false;
        }
        lcLogStatement(interface) << "Done";
    }

    lcLogStatement(interface) << "Done";
    return allWritten;
}

// Stores through putValue rather than setValue, so this method emits no signalChanged itself. An
// empty path is recorded too, but saveAll passes over it.
void LcPreferences::addTypedProperty(const QString& name, const QString& filePath,
                                     const QVariant& value)
{
    // A file loaded again only refreshes its values: recording the pair a
    // second time would make saveAll write the name twice into that file.
    const bool known = std::any_of(propertyFiles.cbegin(), propertyFiles.cend(), [&](const auto& p) {
        return p.first == name && sameFile(p.second, filePath);
    });
    if (!known)
        propertyFiles.append(qMakePair(name, filePath));
    putValue(name.toUtf8(), value);
}

// Does not record a file: a name first set here is written by save but not by saveAll. The signal
// follows the store, so a receiver reads the new value, and it is sent even when the value is
// unchanged.
void LcPreferences::setValue(const QString& name, const QVariant& value)
{
    putValue(name.toUtf8(), value);
    if (!silent)
        Q_EMIT signalChanged(name);
}

// Each stored name contributes the first path recorded for it, and each path is listed once, in
// the order of storedNames. Names without a record share one empty entry.
QStringList LcPreferences::getFileNames() const
{
    // The first file recorded for each name, looked up through one index.
    QHash<QString, QString> firstFile;
    for (const auto& pair : propertyFiles)
        if (!firstFile.contains(pair.first))
            firstFile.insert(pair.first, pair.second);
    QStringList files;
    QSet<QString> listed;
    for (const QByteArray& rawName : storedNames()) {
        const QString path = firstFile.value(QString::fromUtf8(rawName));
        if (!listed.contains(path)) {
            listed.insert(path);
            files << path;
        }
    }
    return files;
}

void LcPreferences::logIfMissing(const char* name) const
{
    // fromRawData wraps the caller's characters without copying them, which is fine because the
    // key is needed only for the length of this lookup.
    if (!containsValue(QByteArray::fromRawData(name, int(qstrlen(name)))))
        lcLogStatement(interface) << "Error getting" << name << "property";
}

// Like the getters below, this only adds the log line; the base class decides what a missing name
// returns.
int LcPreferences::getInt(const char* name) const
{
    logIfMissing(name);
    return LcProperties::getInt(name);
}

float LcPreferences::getFloat(const char* name) const
{
    logIfMissing(name);
    return LcProperties::getFloat(name);
}

bool LcPreferences::getBool(const char* name) const
{
    logIfMissing(name);
    return LcProperties::getBool(name);
}

QString LcPreferences::getString(const char* name) const
{
    logIfMissing(name);
    return LcProperties::getString(name);
}

QColor LcPreferences::getColor(const char* name) const
{
    logIfMissing(name);
    return LcProperties::getColor(name);
}

QVector3D LcPreferences::getVector3D(const char* name) const
{
    logIfMissing(name);
    return LcProperties::getVector3D(name);
}

// The target's file pairs are replaced, not merged, so its saveAll then writes to the source's
// files. Copying onto itself returns at once.
void copyPreferences(LcPreferences* target, const LcPreferences* source)
{
    if (target == source)
        return;
    copyProperties(target, source);
    target->propertyFiles = source->propertyFiles;
}
