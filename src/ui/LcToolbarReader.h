#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// One element of a shelf button's drop-down list, as written in the file.
struct LcToolbarMenuElement
{
    enum Kind
    {
        Item,       // "menuitem"
        CheckItem,  // "menucheckitem"
        Separator,  // "menuseparator"
    };
    Kind kind = Item;
    QString name;
    QString text;
    bool checked = false;  // "checked" reads true, yes or 1
};

// One child of a "toolbar" element.
struct LcToolbarElement
{
    enum Kind
    {
        Button,   // "toolbarbutton"
        Spacer,   // "toolbarspacer"
        Stretch,  // "toolbarstretch"
    };
    Kind kind = Button;
    QString name;
    QString text;
    QString toolTip;
    QString icon;          // the name when the attribute is empty
    QStringList contexts;  // split at commas as written; {"all"} when empty
    QVector<LcToolbarMenuElement> menu;
};

// One "toolbar" element: one shelf.
struct LcToolbarDefinition
{
    QString name;
    QString text;
    QString dock;  // "top" puts the shelf at the top; anything else at the bottom
    QVector<LcToolbarElement> elements;
};

// A toolbar file parsed without building any widget. Top-level "toolbar"
// elements are matched exactly; the names of their children and of the
// drop-down elements in any letter case. Unknown elements are passed over.
struct LcToolbarFile
{
    enum Status
    {
        Ok,
        NotXml,     // not well-formed: the file is skipped
        NoToolbar,  // well-formed but without any top-level "toolbar"
    };
    Status status = NotXml;
    QVector<LcToolbarDefinition> toolbars;
};

LcToolbarFile lcReadToolbarFile(const QByteArray& bytes);
