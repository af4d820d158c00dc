#pragma once

#include "common/LcMeshMatrixOps.h"
#include "objects/referencemesh/objectfeatures/LcResultMeshFeature.h"

#include <Eigen/Core>

#include <vector>

// The "Extract" feature of a reference mesh: the triangles of the visible
// reference meshes whose corners are all masked at least to the threshold,
// as a mesh of their own, with optionally smoothed borders laid back onto
// the reference surface and the reference colours.
class LcExtract : public LcResultMeshFeature
{
    Q_OBJECT
public:
    LcExtract(const QString& name, LcConnection* connection, LcObject* object);
    ~LcExtract() override;

    static const LcResultMeshTable& extractTable();

    void extract();
    void reset() override;

    // The working data of the last run, released by the reset.
    LcVertexMatrix V;
    Eigen::VectorXd M;
    LcFaceMatrix F;
    std::vector<std::vector<int32_t>> loops;

protected:
    void process() override { extract(); }
};
