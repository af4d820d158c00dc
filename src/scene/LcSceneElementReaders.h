#pragma once

#include "scene/LcSceneElementReader.h"

// A user symmetry plane ("symmetryplane"). Planes whose normal is zero or
// not finite, or whose point is not finite, are skipped with a warning.
class LcSymmetryPlaneSceneReader : public LcSceneElementReader
{
    Q_OBJECT
public:
    explicit LcSymmetryPlaneSceneReader(LcConnection* connection, QObject* parent = nullptr);
    bool readElement(const tinyxml2::XMLElement* element) override;
};

// One line of the main sketch ("sketchline"): type 0, a new id, its samples
// in order. Samples with a coordinate that is not finite, or a zero normal,
// are skipped with a warning.
class LcSketchLineSceneReader : public LcSceneElementReader
{
    Q_OBJECT
public:
    explicit LcSketchLineSceneReader(LcConnection* connection, QObject* parent = nullptr);
    bool readElement(const tinyxml2::XMLElement* element) override;
};
