#include "ui/LcToolbarReader.h"

#include <cstring>
#include <tinyxml.h>

namespace {

QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

QString lowerName(const TiXmlElement* element)
{
    return QString::fromUtf8(element->Value()).toLower();
}

const TiXmlElement* nextElementNamed(const TiXmlNode* node, const char* tag)
{
    for (; node; node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (element && std::strcmp(element->Value(), tag) == 0)
            return element;
    }
    return nullptr;
}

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
        item.name = attribute(element, "name");
        item.text = attribute(element, "text");
        item.checked = item.kind == LcToolbarMenuElement::CheckItem && readsTrue(attribute(element, "checked"));
        menu.append(item);
    }
    return menu;
}

}  // namespace

LcToolbarFile lcReadToolbarFile(const QByteArray& bytes)
{
    LcToolbarFile file;
    // Up to the first NUL, with zeros after it: TinyXML's UTF-8 steps may
    // pass the end of a truncated sequence.
    QByteArray text(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    text.append(QByteArray(64, '\0'));
    TiXmlDocument document;
    document.Parse(text.constData(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
        return file;
    const TiXmlElement* toolbar = nextElementNamed(document.FirstChild(), "toolbar");
    if (!toolbar) {
        file.status = LcToolbarFile::NoToolbar;
        return file;
    }
    file.status = LcToolbarFile::Ok;
    for (; toolbar; toolbar = nextElementNamed(toolbar->NextSibling(), "toolbar")) {
        LcToolbarDefinition definition;
        definition.name = attribute(toolbar, "name");
        definition.text = attribute(toolbar, "text");
        definition.dock = attribute(toolbar, "dock");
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
            element.name = attribute(child, "name");
            element.text = attribute(child, "text");
            element.toolTip = attribute(child, "toolTip");
            element.icon = attribute(child, "icon");
            if (element.icon.isEmpty())
                element.icon = element.name;
            const QString context = attribute(child, "context");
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
