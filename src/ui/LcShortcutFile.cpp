/*
 * Converts between the XML text of a shortcut file and plain group records, without creating any
 * live shortcut. Reading walks the top-level groups and, within each, its shortcut children;
 * writing emits the same structure line by line. Both keep the order of groups and entries.
 */
#include "ui/LcShortcutFile.h"

#include "common/LcUtils.h"
#include "ui/LcTinyXml.h"

#include <tinyxml.h>

namespace {

// The leading space lets calls be chained: "key" with the value Ctrl+S appends key="Ctrl+S" after
// a blank.
void appendAttribute(QString& line, const char* name, const QString& value)
{
    line += QLatin1Char(' ');
    line += QLatin1String(name);
    line += QLatin1String("=\"");
    line += lcEscapeXmlAttribute(value);
    line += QLatin1Char('"');
}

}  // namespace

LcShortcutFile lcReadShortcutFile(const QByteArray& bytes)
{
    LcShortcutFile file;
    TiXmlDocument document;
    // The early return relies on the status starting out as NotXml.
    if (!lcParseXmlBytes(document, bytes))
        return file;
    // Several groups may stand side by side without a root element. TinyXML accepts that, whereas
    // a strict XML parser would reject a second top-level element.
    const TiXmlElement* group = lcNextElementNamed(document.FirstChild(), "group");
    if (!group) {
        file.status = LcShortcutFile::NoGroup;
        return file;
    }
    file.status = LcShortcutFile::Ok;
    for (; group; group = lcNextElementNamed(group->NextSibling(), "group")) {
        LcShortcutFileGroup record;
        record.name = lcXmlAttribute(group, "name");
        record.text = lcXmlAttribute(group, "text");
        record.toolName = lcXmlAttribute(group, "toolName");
        record.key = lcXmlAttribute(group, "key");
        for (const TiXmlElement* item = lcNextElementNamed(group->FirstChild(), "shortcut"); item;
             item = lcNextElementNamed(item->NextSibling(), "shortcut"))
            record.shortcuts.append({lcXmlAttribute(item, "name"), lcXmlAttribute(item, "text"), lcXmlAttribute(item, "key")});
        file.groups.append(record);
    }
    return file;
}

QByteArray lcWriteShortcutFile(const QVector<LcShortcutFileGroup>& groups)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" ?>\n");
    for (const LcShortcutFileGroup& group : groups) {
        QString line = QStringLiteral("\n<group");
        appendAttribute(line, "name", group.name);
        appendAttribute(line, "text", group.text);
        if (!group.toolName.isEmpty())
            appendAttribute(line, "toolName", group.toolName);
        if (!group.key.isEmpty())
            appendAttribute(line, "key", group.key);
        out += line + QStringLiteral(">\n");
        for (const LcShortcutEntry& entry : group.shortcuts) {
            QString item = QStringLiteral("\t<shortcut");
            appendAttribute(item, "name", entry.name);
            appendAttribute(item, "text", entry.text);
            if (!entry.key.isEmpty())
                appendAttribute(item, "key", entry.key);
            out += item + QStringLiteral("/>\n");
        }
        out += QStringLiteral("</group>\n");
    }
    // The header line names no encoding, and UTF-8 is what XML assumes in that case.
    return out.toUtf8();
}
