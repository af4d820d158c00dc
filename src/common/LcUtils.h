#pragma once

// Small free functions shared across the program: file names and folder
// listings, cursors, JSON reading, colours, number formatting for the
// viewport statistics, two strtok-like tokenizers, integer lists and a wire
// box drawer. None of them logs through the hub.

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <cstdint>
#include <vector>

class QCursor;
class QPalette;
class QWidget;
struct Point3;

// --- File names and folders ---
// Text for a double-quoted XML attribute: & < > " ' become entities, line
// breaks and tabs character references (so a reader's attribute
// normalisation keeps them).
QString lcEscapeXmlAttribute(const QString& text);

QString fileBaseName(const QString& path);      // up to the first dot of the file name
QString fileSuffixLower(const QString& path);   // after the last dot, lower case
QString fileSuffix(const char* path);           // after the last dot, case kept (UTF-8 path)
QString fileName(const char* path);             // file name without folders (UTF-8 path)
QString fileAbsolutePath(const QString& path);  // absolute path of the folder holding the file
// Regular files of the folder (no folders, no symbolic links), smallest first.
// The entries of a folder matching `filters`, smallest first; equal sizes
// by name, descending.
QFileInfoList listFilesBySize(const QString& folder,
                              QDir::Filters filters = QDir::Files | QDir::NoSymLinks);
void listFileNames(const QString& folder, QStringList& names);
void listFilePaths(const QString& folder, QStringList& paths);
// A cursor made from an image file with the given hot spot; owned by the caller.
// Null when the image is missing or unreadable.
QCursor* loadCursor(const QString& imagePath, int hotX, int hotY);

// --- JSON ---
// Reads a JSON object from a file into the map. On failure writes one line
// to the error output, leaves the map unchanged and returns false.
bool readJsonFile(const QString& fileName, QVariantMap& map);
// Parses a JSON object text into the map (empty map when the text is no
// object); true when the map is not empty. Writes no messages.
bool parseJsonObject(const QString& text, QVariantMap& map);

// --- Colours ---
QColor randomColor(bool hueOnly);
void setDarkPalette(QPalette& palette);
void setColorButtonStyle(QWidget* widget, const QColor& color);
QColor getButtonColor(const QWidget* widget);
void colorToFloat4(float* rgba, const QColor& color);

// --- Numbers ---
// The unit names of formatCount, indexed by the power of ten divided by 3.
extern const char* const lcCountUnits[9];
// Plain below 100000, engineering notation with units above (GUI thread only).
QString formatCount(uint32_t count);
// Scaled value with the unit of its power of ten, in a static buffer (GUI
// thread only; magnitudes below 10^27).
const char* formatEngineering(double value, int decimals, const char* const* units);
float absFloat(float value);
float maxFloat(float a, float b);

// --- Tokenizers ---
// Both behave like strtok, each with its own saved position, so one can
// split the fields of a line while the other splits inside a field.
char* nextToken(char* s, const char* separators);
char* nextTokenAlt(char* s, const char* separators);

// --- Integer lists ---
bool appendUniqueInt(std::vector<int32_t>& list, int32_t value);
bool removeInt(std::vector<int32_t>& list, int32_t value);
bool appendUniqueInt(QVector<int32_t>& list, int32_t value);
bool removeInt(QVector<int32_t>& list, int32_t value);

// --- Drawing ---
// The twelve edges of an axis-aligned box as GL lines (colour and width are the caller's).
void drawWireBox(const Point3& center, const Point3& size);
