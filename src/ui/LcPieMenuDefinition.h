#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

struct LcPieMenuDefinition;

// One entry of a pie definition: a sector (in "pie") or a list row (in
// "menu").
struct LcPieMenuItem
{
    QString name;
    QString text;
    QString icon;
    bool checkable = false;
    bool radio = false;
    bool separator = false;
    int section = 0;
    // The pie this sector opens; owned by the definition store.
    LcPieMenuDefinition* child = nullptr;
};

struct LcPieMenuDefinition
{
    QString text;
    QString name;
    bool hasColor = false;
    QColor color{QStringLiteral("#29292b")};
    QVector<LcPieMenuItem> sectorItems;
    QVector<LcPieMenuItem> listItems;
};

// Every definition read from the pie files: the top-level pies in load
// order and the child pies they open.
struct LcPieMenuDefinitions
{
    std::vector<std::unique_ptr<LcPieMenuDefinition>> topLevel;
    std::vector<std::unique_ptr<LcPieMenuDefinition>> children;

    // The first top-level definition of that exact name, or null.
    LcPieMenuDefinition* find(const QString& name) const;
    void clear();
};

// What reading one pie file gave.
struct LcPieMenuReadResult
{
    bool wellFormed = false;
    int topLevelRead = 0;
    // Child pies nested deeper than the limit, skipped.
    int tooDeep = 0;
};

// Child pies nest at most this deep below a top-level pie.
constexpr int kMaxPieMenuDepth = 16;

// Sector index of a compass name ("N" 0 .. "NW" 7); anything else 0.
int pieSectionFromName(const QString& name);
// Reads the top-level "pieMenu" elements of one pie file into the store.
LcPieMenuReadResult readPieMenuDocument(const QByteArray& bytes, LcPieMenuDefinitions& store);
