#include "scene/LcSceneElementReader.h"

#include "framework/LcConnection.h"

LcSceneElementReader::LcSceneElementReader(LcConnection* connection, QObject* parent)
    : QObject(parent), connection(connection)
{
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
