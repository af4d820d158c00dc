#pragma once

#include "objects/referencemesh/objectfeatures/LcResultMeshFeature.h"

#include <cstdint>

// The "Decimate" feature of a reference mesh: the reference geometry (or its
// selected group) simplified by the quadric decimator to a target triangle
// count, shown in place of the reference mesh, then created as a new mesh
// ("_decimated"), exported, or discarded.
class LcDecimate : public LcResultMeshFeature
{
    Q_OBJECT
public:
    LcDecimate(const QString& name, LcConnection* connection, LcObject* object);
    ~LcDecimate() override;

    static const LcResultMeshTable& decimateTable();

    // The target of the last run.
    int32_t targetTriangles = 0;

    void decimate();
    // A new mesh from the result, as one undo step; true when filled.
    bool createDecimatedMesh();

protected:
    void process() override { decimate(); }
    void onOtherButton(const QString& name) override;
    void handleIntChanged(const QString& name, int value) override;
    void handleFloatChanged(const QString& name, float value) override;
    void handleAttached() override;

private:
    uint32_t referenceTriangleCount() const;
};
