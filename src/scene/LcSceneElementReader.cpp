/*
 * Gives the scene's element readers their shared base: the services taken from the connection, a
 * default that refuses elements, and a bounded way to read names.
 */
#include "scene/LcSceneElementReader.h"

#include "framework/LcConnection.h"
#include "framework/LcLog.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

LcSceneElementReader::LcSceneElementReader(LcConnection* connection, QObject* parent)
    : QObject(parent), connection(connection)
{
    // Without a connection the pointers stay null until someone sets them, as createSceneReaders
    // does.
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
}

LcSceneElementReader::~LcSceneElementReader() = default;

bool LcSceneElementReader::readElement(const tinyxml2::XMLElement*)
{
    return false;
}

QString LcSceneElementReader::boundedName(const tinyxml2::XMLElement* element) const
{
    const char* text = element ? element->Attribute("name") : nullptr;
    if (!text)
        return QString();
    // Only the bytes that can make up the kept characters are decoded.
    const size_t length = std::strlen(text);
    // UTF-8 needs at most 4 bytes for a character, so 1024 characters never need more than 4096
    // bytes.
    const size_t limit = size_t(maxNameLength) * 4;
    QString name = QString::fromUtf8(text, int(std::min(length, limit)));
    if (length > limit || name.size() > maxNameLength) {
        name.truncate(maxNameLength);
        lcLog(interface, "Warning:", "Name longer than", maxNameLength, "characters cut to", name);
    }
    return name;
}
