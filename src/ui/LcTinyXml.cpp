/*
 * Wraps TinyXML for callers that use Qt types: it parses a byte array as UTF-8 and looks up
 * attributes and sibling elements in the tree.
 */
#include "ui/LcTinyXml.h"

#include <cstring>
#include <tinyxml.h>

bool lcParseXmlBytes(TiXmlDocument& document, const QByteArray& bytes)
{
    // The length is the first NUL or the full size, whichever comes first.
    QByteArray text(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    text.append(QByteArray(64, '\0'));
    document.Parse(text.constData(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

QString lcXmlAttribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

const TiXmlElement* lcNextElementNamed(const TiXmlNode* node, const char* tag)
{
    for (; node; node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (element && std::strcmp(element->Value(), tag) == 0)
            return element;
    }
    return nullptr;
}
