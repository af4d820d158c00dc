#pragma once

#include "scene/LcSceneElementReader.h"

class LcMesh;

// Reads the "mesh" elements of a scene file. The file is outside input:
// counts are never taken from it (only the items present are read), indices
// are checked before use, and a path stored in it is used only as an
// absolute path with forward slashes.
class LcMeshSceneReader : public LcSceneElementReader
{
    Q_OBJECT
public:
    explicit LcMeshSceneReader(LcConnection* connection, QObject* parent = nullptr);

    // Creates the mesh under its parent reference mesh; false when the parent
    // is missing or the mesh could not be created (the load stops there).
    bool readElement(const tinyxml2::XMLElement* element) override;

    // A stored path as this system uses it: '\' read as '/', and empty for
    // a relative or drive-letter path.
    static QString sanitizeStoredPath(const QString& path);

    // The mesh made by the last successful readElement.
    LcMesh* lastMesh = nullptr;
};
