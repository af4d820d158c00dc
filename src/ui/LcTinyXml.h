#pragma once

// Small helpers over TinyXML shared by the toolbar and shortcut readers.

#include <QByteArray>
#include <QString>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// Parses the bytes up to the first NUL (the rest of such a file is junk).
// Zeros are put after the text: TinyXML's UTF-8 handling steps over up to
// four bytes at a time, also past the end of a truncated sequence, and the
// padding keeps every such step inside the buffer. False when the text is
// not well-formed.
bool lcParseXmlBytes(TiXmlDocument& document, const QByteArray& bytes);

// The attribute's UTF-8 text, empty when absent.
QString lcXmlAttribute(const TiXmlElement* element, const char* name);

// The first element at or after the node whose name is exactly the tag.
const TiXmlElement* lcNextElementNamed(const TiXmlNode* node, const char* tag);
