#pragma once

#include "objects/referencemesh/objectfeatures/LcResultMeshFeature.h"
#include "objects/referencemesh/objectfeatures/remesh/RemeshEngine.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

// The "Remesh" feature of a reference mesh: the field-aligned remesher run
// on the reference's triangles (its selected group, else its visible
// groups) to a quad-dominant, pure-quad or triangle mesh of a target face
// count, shown instead of the reference, then created as a new mesh
// ("_remeshed"), exported, or discarded.
class LcRemesh : public LcResultMeshFeature
{
    Q_OBJECT
public:
    LcRemesh(const QString& name, LcConnection* connection, LcObject* object);
    ~LcRemesh() override;

    static const LcResultMeshTable& remeshTable();

    // The run: gathers the input, runs the engine, builds the result mesh.
    void remesh();
    // F and V from the owner (selected group, else visible groups), with the
    // reference triangle of every column; triangles with a missing or
    // non-finite corner are left out with one warning.
    void initMatrices();
    // Orientation constraints from the scene's sketch lines for the
    // vertices of the triangles in faceToTriangle (after initMatrices): each
    // corner gets its triangle's guide direction projected into the tangent
    // plane of its vertex normal, unless that projection has no length.
    std::vector<std::pair<uint32_t, Eigen::Vector3f>> guideConstraints();
    // A new mesh from the result, as one undo step; true when filled.
    bool createRemeshedMesh();
    void reset() override;
    void draw(int pass) override;
    void onBoolChanged(const QString& name, bool value) override;

    // Working data of a run and what stays after it.
    MatrixXu F;
    Eigen::MatrixXf V;
    Eigen::MatrixXf N;
    Eigen::VectorXf A;
    std::vector<uint32_t> faceToTriangle;
    std::vector<Polygon> polygons;

protected:
    // The run between a restart of the task timer and its "Done in" line.
    void process() override;
    void onOtherButton(const QString& name) override;

private:
    void readDisplayOptions();
    // The shading and wire flags as stored, and the colours (object set).
    void readStoredDisplayOptions();
};
