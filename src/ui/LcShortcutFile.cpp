#include "ui/LcShortcutFile.h"

#include <cstring>
#include <tinyxml.h>

namespace {

QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

// The first element at or after the node whose name is exactly the tag.
const TiXmlElement* nextElementNamed(const TiXmlNode* node, const char* tag)
{
    for (; node; node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (element && std::strcmp(element->Value(), tag) == 0)
            return element;
    }
    return nullptr;
}

void appendAttribute(QString& line, const char* name, const QString& value)
{
    line += QLatin1Char(' ');
    line += QLatin1String(name);
    line += QLatin1String("=\"");
    line += lcEscapeXmlAttribute(value);
    line += QLatin1Char('"');
}

}  // namespace

QString lcEscapeXmlAttribute(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

LcShortcutFile lcReadShortcutFile(const QByteArray& bytes)
{
    LcShortcutFile file;
    // TinyXML reads up to the first NUL; the rest of such a file is junk.
    // Its UTF-8 handling steps over up to four bytes at a time, also past
    // the end of a truncated sequence: the zeros after the text keep every
    // such step inside the buffer.
    QByteArray text(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    text.append(QByteArray(64, '\0'));
    TiXmlDocument document;
    document.Parse(text.constData(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
        return file;
    const TiXmlElement* group = nextElementNamed(document.FirstChild(), "group");
    if (!group) {
        file.status = LcShortcutFile::NoGroup;
        return file;
    }
    file.status = LcShortcutFile::Ok;
    for (; group; group = nextElementNamed(group->NextSibling(), "group")) {
        LcShortcutFileGroup record;
        record.name = attribute(group, "name");
        record.text = attribute(group, "text");
        record.toolName = attribute(group, "toolName");
        record.key = attribute(group, "key");
        for (const TiXmlElement* item = nextElementNamed(group->FirstChild(), "shortcut"); item;
             item = nextElementNamed(item->NextSibling(), "shortcut"))
            record.shortcuts.append({attribute(item, "name"), attribute(item, "text"), attribute(item, "key")});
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
    return out.toUtf8();
}
