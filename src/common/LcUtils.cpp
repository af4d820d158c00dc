/*
 * Collects small, mostly independent helpers over Qt, the C library and OpenGL. The name and path
 * listings both draw their entries and order from listFilesBySize, and both JSON readers convert a
 * parsed object through toVariantMap, so they share its value rules. formatCount passes large
 * counts to formatEngineering and copies the text out of that function's static buffer. Static
 * buffers and the saved tokenizer positions are the state kept between calls, so the formatting
 * and tokenizing functions must not run on several threads at once.
 */
#include "common/LcUtils.h"

#include "common/Point3.h"

#include <QByteArray>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPalette>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// The base name ends at the first dot while the suffix starts after the last, so "part.v2.obj"
// gives "part" and "obj", and the middle piece is in neither.
QString fileBaseName(const QString& path)
{
    return QFileInfo(path).baseName();
}

QString fileSuffixLower(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

// A null path is replaced before the conversion, so null may be passed.
QString fileSuffix(const char* path)
{
    return QFileInfo(QString::fromUtf8(path ? path : "")).suffix();
}

QString fileName(const char* path)
{
    return QFileInfo(QString::fromUtf8(path ? path : "")).fileName();
}

// A relative path is resolved against the current working directory, so the result changes with
// it.
QString fileAbsolutePath(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

namespace
{
// JSON numbers become doubles (the toolkit would make whole numbers 64-bit
// integers) and null an invalid variant (the toolkit would make a valid
// variant holding a null pointer), as readers test with isValid.
QVariantMap toVariantMap(const QJsonObject& object)
{
    // Nested objects recurse and follow the same rules at every depth. Arrays take the last
    // branch, where the toolkit converts their elements in its own way.
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        const QJsonValue value = it.value();
        if (value.isNull())
            map.insert(it.key(), QVariant());
        else if (value.isDouble())
            map.insert(it.key(), QVariant(value.toDouble()));
        else if (value.isObject())
            map.insert(it.key(), toVariantMap(value.toObject()));
        else
            map.insert(it.key(), value.toVariant());
    }
    return map;
}

}  // namespace

QFileInfoList listFilesBySize(const QString& folder, QDir::Filters filters)
{
    QDir dir(folder);
    // The toolkit sorts by size largest first, equal sizes by name; reversed,
    // that is smallest first with equal sizes by name descending.
    return dir.entryInfoList(filters, QDir::Size | QDir::Reversed);
}

void listFileNames(const QString& folder, QStringList& names)
{
    names.clear();
    for (const QFileInfo& info : listFilesBySize(folder))
        names.append(info.fileName());
}

void listFilePaths(const QString& folder, QStringList& paths)
{
    // The output list is replaced, not extended. Each path is the folder as given joined with the
    // file name, so a relative folder yields relative paths.
    paths.clear();
    QDir dir(folder);
    for (const QFileInfo& info : listFilesBySize(folder))
        paths.append(dir.filePath(info.fileName()));
}

QCursor* loadCursor(const QString& imagePath, int hotX, int hotY)
{
    // No image, no cursor of its own: the caller keeps the arrow (a cursor
    // from an empty image is refused by the window system with a warning).
    const QPixmap image(imagePath);
    if (image.isNull())
        return nullptr;
    return new QCursor(image, hotX, hotY);
}

bool readJsonFile(const QString& fileName, QVariantMap& map)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        std::cerr << "Failed to open file" << std::endl;
        return false;
    }
    QTextStream stream(&file);
    const QString text = stream.readAll();
    file.close();

    // The stream has already decoded the file to text; it is encoded again because the parser
    // takes UTF-8 bytes.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isNull())
    {
        std::cerr << "Failed to create JSON doc." << std::endl;
        return false;
    }
    // An array at the top level is valid JSON and passes the null test above, but it has no keys
    // to fill the map with.
    if (!doc.isObject())
    {
        std::cerr << "JSON is not an object." << std::endl;
        return false;
    }
    const QJsonObject object = doc.object();
    if (object.isEmpty())
    {
        std::cerr << "JSON object is empty." << std::endl;
        return false;
    }
    map = toVariantMap(object);
    return true;
}

bool parseJsonObject(const QString& text, QVariantMap& map)
{
    // Text with a syntax error gives a null document, which is no object either, so both cases end
    // in the empty map. Unlike readJsonFile, a failure here discards what the map held. The text
    // "{}" also returns false.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    map = doc.isObject() ? toVariantMap(doc.object()) : QVariantMap();
    return !map.isEmpty();
}

QColor randomColor(bool hueOnly)
{
    if (!hueOnly)
    {
        // Each channel is drawn in its own statement, which fixes the order of the rand calls; as
        // constructor arguments their order would be unspecified and a seed could give different
        // colours. The remainder keeps channels within 0 to 254.
        const int b = std::rand() % 255;
        const int g = std::rand() % 255;
        const int r = std::rand() % 255;
        return QColor(r, g, b, 255);
    }

    // The hue passes through a 16-bit channel, as the toolkit's colour keeps it.
    const int degrees = std::rand() % 360;
    // For 100 degrees the channel value is 18204, which comes back as about 99.9991 degrees. That
    // is sextant 1 with q near 0.33335, so the colour is (85, 255, 0).
    const double quantized = std::round(degrees / 360.0 * 65535.0) / 65535.0;
    double h = quantized * 360.0;
    if (h >= 360.0)
        h = 0.0;
    // At full saturation and value, every 60 degree sextant has one channel at full, one at zero
    // and one ramping, upwards through t or downwards through q.
    const int sextant = int(std::floor(h / 60.0));
    const double f = h / 60.0 - sextant;
    const double v = 1.0, p = 0.0, q = 1.0 - f, t = f;
    double r = 0, g = 0, b = 0;
    switch (sextant)
    {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    return QColor(int(r * 255.0), int(g * 255.0), int(b * 255.0), 255);
}

void setDarkPalette(QPalette& palette)
{
    struct Entry
    {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        const char* color;
    };
    // Rows are applied in order. A row for All also writes the disabled group, so the Disabled
    // rows must stay after the All rows of the same roles or their shade would be overwritten.
    static const Entry table[] = {
        {QPalette::All, QPalette::Window, "#29292b"},
        {QPalette::All, QPalette::Base, "#29292b"},
        {QPalette::All, QPalette::AlternateBase, "#353538"},
        {QPalette::All, QPalette::Button, "#2C2C2E"},
        {QPalette::All, QPalette::Highlight, "#858585"},
        {QPalette::All, QPalette::WindowText, "#929292"},
        {QPalette::All, QPalette::ButtonText, "#F5F5F5"},
        {QPalette::All, QPalette::Text, "#B2B2B2"},
        {QPalette::Disabled, QPalette::WindowText, "#858585"},
        {QPalette::Disabled, QPalette::Text, "#858585"},
    };
    for (const Entry& e : table)
        palette.setBrush(e.group, e.role, QBrush(QColor(e.color), Qt::SolidPattern));
}

void setColorButtonStyle(QWidget* widget, const QColor& color)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    // getButtonColor reads the palette's Button role, so the colour is stored there as well as in
    // the style sheet. The style sheet text carries no alpha, as name() gives only red, green and
    // blue.
    palette.setBrush(QPalette::All, QPalette::Button, QBrush(color, Qt::SolidPattern));
    widget->setPalette(palette);
    widget->setStyleSheet(
        QString("color: %1; background-color: %2").arg("#313132", color.name()));
}

QColor getButtonColor(const QWidget* widget)
{
    // A null widget gives an invalid colour, which callers can tell apart with isValid.
    return widget ? widget->palette().color(QPalette::Button) : QColor();
}

// The array must have room for four floats; they are written as red, green, blue, alpha, each from
// 0 to 1.
void colorToFloat4(float* rgba, const QColor& color)
{
    rgba[0] = float(color.redF());
    rgba[1] = float(color.greenF());
    rgba[2] = float(color.blueF());
    rgba[3] = float(color.alphaF());
}

const char* const lcCountUnits[9] = {"",         "K",           "M",           "B",         "trillion",
                                     "quadrillion", "quintillion", "sextillion", "septillion"};

// Takes out the largest multiple of three from the power of ten, but leaves numbers of up to four
// integer digits whole. For 1234567 with two decimals, digits is 7, power is 6 and scaled is
// 1.234567, so the text is "1.23M"; 9999 stays "9999". The units array must hold nine entries, and
// the next call overwrites the returned text.
const char* formatEngineering(double x, int decimals, const char* const* units)
{
    static char buffer[32];
    if (!std::isfinite(x))
    {
        std::snprintf(buffer, sizeof(buffer), "%1.*lf", decimals, x);
        return buffer;
    }
    // Zero is set apart because its logarithm is minus infinity, which cannot be cast to an int.
    const int digits = (x == 0.0) ? 0 : int(std::floor(std::log10(std::fabs(x))) + 1.0);
    const int power = (digits <= 4) ? 0 : ((digits - 1) / 3) * 3;
    // When power is 0 and x is whole, scaled equals the integer part and the test below drops the
    // decimals: 42 prints as "42". Scaled values keep theirs, so 2000000 prints as "2.00M".
    const double scaled = x / std::pow(10.0, power);
    // The integer part taken in floating point: a cast to an integer type is
    // undefined beyond its range, and values go up to the septillions.
    if (scaled - std::trunc(x) == 0.0)
        decimals = 0;
    const int unitIndex = power / 3;
    if (power >= 3 && unitIndex < 9)
        std::snprintf(buffer, sizeof(buffer), "%1.*lf%s", decimals, scaled, units[unitIndex]);
    else
        std::snprintf(buffer, sizeof(buffer), "%1.*lf", decimals, scaled);
    return buffer;
}

QString formatCount(uint32_t count)
{
    if (count < 100000)
        return QString::number(count);
    static char copy[32];
    // Counts below a million show whole thousands, so 123456 becomes "123K"; larger ones get two
    // decimals, so 4000000000 becomes "4.00B".
    const char* text = formatEngineering(double(count), count < 1000000 ? 0 : 2, lcCountUnits);
    std::strncpy(copy, text, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = 0;
    return QString::fromLatin1(copy);
}

float absFloat(float value)
{
    return std::fabs(value);
}

// Comparisons with NaN are false, so b is returned whenever either argument is NaN.
float maxFloat(float a, float b)
{
    return (a > b) ? a : b;
}

namespace
{
// A non-null s starts a new walk and null continues from the saved position. Separators are
// overwritten with terminators and tokens point into the caller's text, so that text must be
// writable and outlive the walk.
char* tokenize(char* s, const char* separators, char*& saved)
{
    if (!s)
    {
        s = saved;
        if (!s)
            return nullptr;
    }
    // A run of separators is skipped as one, so "a,,b" split at commas gives "a" and "b" with no
    // empty token between.
    s += std::strspn(s, separators);
    if (*s == 0)
    {
        saved = nullptr;
        return nullptr;
    }
    char* token = s;
    s += std::strcspn(s, separators);
    if (*s)
    {
        *s = 0;
        saved = s + 1;
    }
    else
    {
        // The token reached the end of the text; the null position makes the next continuing call
        // return null instead of reading past the terminator.
        saved = nullptr;
    }
    return token;
}

// Each position serves one walk at a time: passing a new string to the same function abandons its
// earlier walk.
char* tokenPosition = nullptr;
char* tokenPositionAlt = nullptr;
}  // namespace

char* nextToken(char* s, const char* separators)
{
    return tokenize(s, separators, tokenPosition);
}

char* nextTokenAlt(char* s, const char* separators)
{
    return tokenize(s, separators, tokenPositionAlt);
}

// The result is true whether or not the value was added, so it does not tell a duplicate from a
// new entry.
bool appendUniqueInt(std::vector<int32_t>& list, int32_t value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
    return true;
}

// Removes every occurrence and keeps the order of the rest; true is returned even when the value
// was absent.
bool removeInt(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
    return true;
}

bool appendUniqueInt(QVector<int32_t>& list, int32_t value)
{
    if (!list.contains(value))
        list.append(value);
    return true;
}

bool removeInt(QVector<int32_t>& list, int32_t value)
{
    list.removeAll(value);
    return true;
}

void drawWireBox(const Point3& center, const Point3& size)
{
    const float a = size.x / 2.0f;
    const float b = size.y / 2.0f;
    const float c = size.z / 2.0f;
    // The corners go round the rectangle, so each one and its successor, modulo 4, form a side.
    // The first loop draws the four sides at both z levels, the second the four edges joining
    // them.
    const float corners[4][2] = {{-a, -b}, {-a, b}, {a, b}, {a, -b}};

    // The translation stays between push and pop, so the caller's current matrix is unchanged
    // afterwards.
    glPushMatrix();
    glTranslatef(center.x, center.y, center.z);
    glBegin(GL_LINES);
    for (float z : {c, -c})
    {
        for (int i = 0; i < 4; ++i)
        {
            const int j = (i + 1) % 4;
            glVertex3f(corners[i][0], corners[i][1], z);
            glVertex3f(corners[j][0], corners[j][1], z);
        }
    }
    for (int i = 0; i < 4; ++i)
    {
        glVertex3f(corners[i][0], corners[i][1], -c);
        glVertex3f(corners[i][0], corners[i][1], c);
    }
    glEnd();
    glPopMatrix();
}

QString lcEscapeXmlAttribute(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the source text means the ampersands of inserted entities are never escaped
    // again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        default: out += c;
        }
    }
    return out;
}
