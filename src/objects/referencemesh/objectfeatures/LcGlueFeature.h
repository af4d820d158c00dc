#pragma once

#include "common/LcMeshMatrixOps.h"
#include "objects/referencemesh/objectfeatures/LcResultMeshFeature.h"

#include <array>
#include <vector>

// The "Glue" feature of a reference mesh: the visible reference geometry,
// its open borders capped, turned into a signed distance volume and back
// into one closed mesh of quads and triangles, so overlapping parts merge
// and holes close.
class LcGlue : public LcResultMeshFeature
{
    Q_OBJECT
public:
    LcGlue(const QString& name, LcConnection* connection, LcObject* object);
    ~LcGlue() override;

    static const LcResultMeshTable& glueTable();

    void glue();
    void reset() override;
    // The largest box extent of the reference mesh, read at every run.
    float largestExtent() const;

    // The working data of the last run, released by the reset.
    LcVertexMatrix V;
    LcFaceMatrix F;
    std::vector<std::vector<int32_t>> loops;
    std::vector<std::array<uint32_t, 3>> capTriangles;
    // The voxel size of the last run.
    float voxelSize = 0.0f;

protected:
    void process() override { glue(); }
};
