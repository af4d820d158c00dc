/*
 * Turns pie menu XML into definition objects held by the store. readPieMenuDocument parses the
 * whole buffer, then a Reader walks each root-level "pieMenu" element: readPieMenu takes the
 * attributes, readSection the sectors and readItems the list rows. A sector that is itself a pie
 * makes readSection call readPieMenu again, one level deeper. Items point to their child pies with
 * raw pointers, so a definition is usable only as long as the store that filled it keeps its
 * contents.
 */
#include "ui/LcPieMenuDefinition.h"

#include <tinyxml2.h>

#include <cstring>

using tinyxml2::XMLElement;

LcPieMenuDefinition* LcPieMenuDefinitions::find(const QString& name) const
{
    for (const auto& definition : topLevel)
        if (definition->name == name)
            return definition.get();
    return nullptr;
}

void LcPieMenuDefinitions::clear()
{
    // Items in both vectors may hold raw pointers into the children, and callers may still hold
    // results of find(); all of them dangle after this.
    topLevel.clear();
    children.clear();
}

int pieSectionFromName(const QString& name)
{
    static const char* const names[8] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    // The comparison is exact and case-sensitive: "SE" gives 3, while "se" or a missing attribute
    // falls through to 0, the same sector as "N".
    for (int i = 0; i < 8; ++i)
        if (name == QLatin1String(names[i]))
            return i;
    return 0;
}

namespace {

QString attribute(const XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    // A missing attribute and an empty one both come back as an empty string, so callers cannot
    // tell them apart.
    return value ? QString::fromUtf8(value) : QString();
}

bool isNamed(const XMLElement* element, const char* name)
{
    return std::strcmp(element->Name(), name) == 0;
}

struct Reader
{
    LcPieMenuDefinitions& store;
    LcPieMenuReadResult& result;

    LcPieMenuItem readItem(const XMLElement* element) const
    {
        LcPieMenuItem item;
        item.name = attribute(element, "name");
        item.text = attribute(element, "text");
        item.icon = attribute(element, "icon");
        // A radio item counts as checkable too. Section, child and separator keep their defaults
        // here; the callers set them where they apply.
        item.checkable = isNamed(element, "checkItem") || isNamed(element, "radioItem");
        item.radio = isNamed(element, "radioItem");
        return item;
    }

    static bool isCommandItem(const XMLElement* element)
    {
        return isNamed(element, "item") || isNamed(element, "checkItem") ||
               isNamed(element, "radioItem");
    }

    std::unique_ptr<LcPieMenuDefinition> readPieMenu(const XMLElement* element, int depth)
    {
        auto definition = std::make_unique<LcPieMenuDefinition>();
        definition->text = attribute(element, "text");
        definition->name = attribute(element, "name");
        const QString color = attribute(element, "color");
        if (!color.isEmpty())
        {
            // A colour Qt cannot read keeps the default fill.
            QColor parsed;
            parsed.setNamedColor(color);
            if (parsed.isValid())
            {
                definition->hasColor = true;
                definition->color = parsed;
            }
        }
        // Just the first "pie" and the first "menu" child are read; further ones of the same name
        // are ignored.
        if (const XMLElement* pie = element->FirstChildElement("pie"))
            readSection(pie, *definition, depth);
        if (const XMLElement* menu = element->FirstChildElement("menu"))
            readItems(menu, *definition);
        return definition;
    }

    void readSection(const XMLElement* pie, LcPieMenuDefinition& definition, int depth)
    {
        for (const XMLElement* child = pie->FirstChildElement(); child;
             child = child->NextSiblingElement())
        {
            if (isCommandItem(child))
            {
                LcPieMenuItem item = readItem(child);
                item.section = pieSectionFromName(attribute(child, "section"));
                definition.sectorItems.append(item);
            }
            else if (isNamed(child, "pieMenu"))
            {
                // Top-level pies are read at depth 0, so a child found at depth 15 is read at 16,
                // and one found at depth 16 is skipped. Its whole subtree goes with it, and the
                // counter rises by one however many pies lie inside.
                if (depth + 1 > kMaxPieMenuDepth)
                {
                    ++result.tooDeep;
                    continue;
                }
                LcPieMenuItem item = readItem(child);
                item.section = pieSectionFromName(attribute(child, "section"));
                std::unique_ptr<LcPieMenuDefinition> sub = readPieMenu(child, depth + 1);
                item.child = sub.get();
                // Moving the unique_ptr leaves the definition at the same address, so item.child
                // stays valid even when the vector grows. The recursion stores grandchildren
                // before their parent.
                store.children.push_back(std::move(sub));
                definition.sectorItems.append(item);
            }
        }
    }

    void readItems(const XMLElement* menu, LcPieMenuDefinition& definition) const
    {
        for (const XMLElement* child = menu->FirstChildElement(); child;
             child = child->NextSiblingElement())
        {
            if (isCommandItem(child))
            {
                definition.listItems.append(readItem(child));
            }
            else if (isNamed(child, "itemSeparator"))
            {
                LcPieMenuItem item = readItem(child);
                item.separator = true;
                definition.listItems.append(item);
            }
        }
    }
};

}  // namespace

LcPieMenuReadResult readPieMenuDocument(const QByteArray& bytes, LcPieMenuDefinitions& store)
{
    LcPieMenuReadResult result;
    tinyxml2::XMLDocument document;
    // A parse failure, which includes an empty buffer, returns before the store is touched, with
    // wellFormed still false.
    if (document.Parse(bytes.constData(), size_t(bytes.size())) != tinyxml2::XML_SUCCESS)
        return result;
    result.wellFormed = true;
    Reader reader{store, result};
    for (const XMLElement* element = document.FirstChildElement("pieMenu"); element;
         element = element->NextSiblingElement("pieMenu"))
    {
        // Definitions are appended, so reading several files into one store accumulates their
        // pies.
        store.topLevel.push_back(reader.readPieMenu(element, 0));
        ++result.topLevelRead;
    }
    return result;
}
