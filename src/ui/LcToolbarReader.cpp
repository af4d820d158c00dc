/*
 * Turns toolbar XML into plain definitions: each toolbar element becomes a definition, its known
 * children become elements, and a button's children become its menu. Unknown tags, comments and
 * text are skipped without an error, so the order of the remaining entries follows the file. The
 * status tells a file without toolbars apart from one that was read.
 */
#include "ui/LcToolbarReader.h"

#include "ui/LcTinyXml.h"

#include <tinyxml.h>

namespace {

// Child tags match in any case, so "ToolBarButton" is accepted; the "toolbar" tag itself is
// matched exactly.
QString lowerName(const TiXmlElement* element)
{
    return QString::fromUtf8(element->Value()).toLower();
}

// The comparison is case-sensitive: "true" counts, while "True" and an absent attribute read as
// false.
bool readsTrue(const QString& value)
{
    return value == QLatin1String("true") || value == QLatin1String("yes") ||
           value == QLatin1String("1");
}

QVector<LcToolbarMenuElement> readMenu(const TiXmlElement* button)
{
    QVector<LcToolbarMenuElement> menu;
    for (const TiXmlNode* node = button->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (!element)
            continue;
        const QString tag = lowerName(element);
        LcToolbarMenuElement item;
        if (tag == QLatin1String("menuitem"))
            item.kind = LcToolbarMenuElement::Item;
        else if (tag == QLatin1String("menucheckitem"))
            item.kind = LcToolbarMenuElement::CheckItem;
        else if (tag == QLatin1String("menuseparator"))
            item.kind = LcToolbarMenuElement::Separator;
        else
            continue;
        item.name = lcXmlAttribute(element, "name");
        item.text = lcXmlAttribute(element, "text");
        // The attribute counts only for check items; a plain item with checked="true" stays
        // unchecked.
        item.checked = item.kind == LcToolbarMenuElement::CheckItem && readsTrue(lcXmlAttribute(element, "checked"));
        menu.append(item);
    }
    return menu;
}

}  // namespace

LcToolbarFile lcReadToolbarFile(const QByteArray& bytes)
{
    LcToolbarFile file;
    TiXmlDocument document;
    // On a parse error the status keeps the value the struct starts with and the list of toolbars
    // is empty.
    if (!lcParseXmlBytes(document, bytes))
        return file;
    // The search covers the document's top-level nodes only and does not go down into another root
    // element.
    const TiXmlElement* toolbar = lcNextElementNamed(document.FirstChild(), "toolbar");
    if (!toolbar) {
        file.status = LcToolbarFile::NoToolbar;
        return file;
    }
    file.status = LcToolbarFile::Ok;
    // Several toolbars may stand side by side; the search resumes after the current one, as
    // starting at it would find it again.
    for (; toolbar; toolbar = lcNextElementNamed(toolbar->NextSibling(), "toolbar")) {
        LcToolbarDefinition definition;
        definition.name = lcXmlAttribute(toolbar, "name");
        definition.text = lcXmlAttribute(toolbar, "text");
        definition.dock = lcXmlAttribute(toolbar, "dock");
        for (const TiXmlNode* node = toolbar->FirstChild(); node; node = node->NextSibling()) {
            const TiXmlElement* child = node->ToElement();
            if (!child)
                continue;
            const QString tag = lowerName(child);
            LcToolbarElement element;
            if (tag == QLatin1String("toolbarbutton"))
                element.kind = LcToolbarElement::Button;
            else if (tag == QLatin1String("toolbarspacer"))
                element.kind = LcToolbarElement::Spacer;
            else if (tag == QLatin1String("toolbarstretch"))
                element.kind = LcToolbarElement::Stretch;
            else
                continue;  // also "toolbarcheckbutton": checkable comes from the command
            element.name = lcXmlAttribute(child, "name");
            element.text = lcXmlAttribute(child, "text");
            element.toolTip = lcXmlAttribute(child, "toolTip");
            element.icon = lcXmlAttribute(child, "icon");
            // A button named "save" without an icon attribute gets the icon "save".
            if (element.icon.isEmpty())
                element.icon = element.name;
            const QString context = lcXmlAttribute(child, "context");
            // No context means "all"; "a,b" gives two entries, and spaces around a comma stay part
            // of the entry.
            element.contexts = context.isEmpty() ? QStringList{QStringLiteral("all")}
                                                 : context.split(QLatin1Char(','));
            if (element.kind == LcToolbarElement::Button)
                element.menu = readMenu(child);
            definition.elements.append(element);
        }
        file.toolbars.append(definition);
    }
    return file;
}
