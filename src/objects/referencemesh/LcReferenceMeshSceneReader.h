#pragma once

#include "scene/LcSceneElementReader.h"

class LcReferenceMesh;

// Reads a "referencemesh" element: loads the named source file again (or a
// file the user locates), then applies the saved flags, texture, colours
// and groups.
class LcReferenceMeshSceneReader : public LcSceneElementReader
{
    Q_OBJECT
public:
    explicit LcReferenceMeshSceneReader(LcConnection* connection, QObject* parent = nullptr);
    bool readElement(const tinyxml2::XMLElement* element) override;

    // A stored source or texture path as this system may read it: '\' read as
    // '/'; empty when it is not absolute or has a "." or ".." segment.
    static QString usablePath(const QString& stored);

    // The reference mesh made by the last successful readElement.
    LcReferenceMesh* lastMesh = nullptr;
};
