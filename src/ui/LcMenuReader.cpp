/*
 * Turns the bytes of a menu file into a tree of plain nodes, without creating a widget. After the
 * parse, the top-level menus are read in turn: readMenuElement() fills the node of one menu and
 * readChildren() adds its entries in document order, the two calling each other for submenus. A
 * failure is returned as a status with a message, and the list of menus is then empty.
 */
#include "ui/LcMenuReader.h"

#include <tinyxml2.h>

namespace
{
// A missing attribute and an empty one both come out as an empty string, so the defaults below
// apply to either.
QString attribute(const tinyxml2::XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

void readChildren(const tinyxml2::XMLElement* menu, LcMenuNode& node);

LcMenuNode readMenuElement(const tinyxml2::XMLElement* element, bool topLevel)
{
    LcMenuNode node;
    node.kind = LcMenuNode::Menu;
    node.name = attribute(element, "name");
    node.text = attribute(element, "text");
    node.buttonText = attribute(element, "buttonText");
    node.toolTip = attribute(element, "toolTip");
    if (node.buttonText.isEmpty())
        node.buttonText = node.text;
    if (topLevel && node.toolTip.isEmpty())
        node.toolTip = node.text;
    node.target = "global";
    // FirstChild() also counts comments and text, so a submenu holding nothing but a comment is
    // not childless, although its `children` stay empty. A top-level menu does not get the flag.
    if (!topLevel && !element->FirstChild())
        node.childless = true;
    else
        readChildren(element, node);
    return node;
}

void readChildren(const tinyxml2::XMLElement* menu, LcMenuNode& node)
{
    // The parser limits nesting depth, so this recursion is bounded.
    for (const tinyxml2::XMLElement* child = menu->FirstChildElement(); child;
         child = child->NextSiblingElement())
    {
        const QString kind = QString::fromUtf8(child->Name()).toLower();
        if (kind == "menu")
        {
            node.children.push_back(readMenuElement(child, false));
            continue;
        }
        LcMenuNode item;
        if (kind == "menuseparator")
            item.kind = LcMenuNode::Separator;
        else if (kind == "menuitem")
            item.kind = LcMenuNode::Item;
        else if (kind == "menucheckitem")
            item.kind = LcMenuNode::CheckItem;
        else if (kind == "menuradioitem")
            item.kind = LcMenuNode::RadioItem;
        else
            continue;
        if (item.kind != LcMenuNode::Separator)
        {
            item.name = attribute(child, "name");
            item.text = attribute(child, "text");
            item.buttonText = attribute(child, "buttonText");
            item.toolTip = attribute(child, "toolTip");
            item.target = attribute(child, "target");
            if (item.target.isEmpty())
                item.target = "global";
            if (item.kind == LcMenuNode::RadioItem)
                item.group = attribute(child, "group");
        }
        node.children.push_back(std::move(item));
    }
}
}  // namespace

LcMenuFile lcReadMenuFile(const QByteArray& bytes)
{
    LcMenuFile file;
    tinyxml2::XMLDocument document;
    // tinyxml2 reports empty input as a parse error, so an empty file ends up here as well.
    if (document.Parse(bytes.constData(), size_t(bytes.size())) != tinyxml2::XML_SUCCESS)
    {
        file.status = LcMenuFile::NotXml;
        file.error = "Failed to load menu file.";
        return file;
    }
    // Only the document's direct children are searched, so a menu wrapped in another root element
    // is not found.
    const tinyxml2::XMLElement* menu = document.FirstChildElement("menu");
    if (!menu)
    {
        file.status = LcMenuFile::NoMenu;
        file.error = "Error loading menu!";
        return file;
    }
    for (; menu; menu = menu->NextSiblingElement("menu"))
        file.menus.push_back(readMenuElement(menu, true));
    return file;
}
