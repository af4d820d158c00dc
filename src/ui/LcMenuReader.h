#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// One element of a menu file, with the defaults of its kind applied.
struct LcMenuNode
{
    enum Kind { Menu, Item, CheckItem, RadioItem, Separator };
    Kind kind = Item;
    QString name;
    QString text;
    QString buttonText;
    QString toolTip;
    QString target;              // items: "global" when missing or empty
    QString group;               // radio items; empty: a plain checkable item
    bool childless = false;      // a submenu without any child node
    std::vector<LcMenuNode> children;
};

// A menu file read without building any widget. On failure `error` holds the
// message the loader logs and the application ends with.
struct LcMenuFile
{
    enum Status { Ok, NotXml, NoMenu };
    Status status = Ok;
    QString error;
    std::vector<LcMenuNode> menus;   // the top-level `menu` elements in document order
};

// Top level: only elements named exactly "menu" are menus. Inside a menu,
// element names are compared lower-cased; comments, text and unknown
// elements are passed over.
LcMenuFile lcReadMenuFile(const QByteArray& bytes);
