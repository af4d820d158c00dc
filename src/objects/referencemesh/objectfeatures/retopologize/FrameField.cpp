/*
 * Turns the tagged face directions into a cross field over the whole work mesh. computeFrameField
 * looks for singular vertices in the raw face directions, releases the curvature constraints
 * around them unless hard features are on, gathers the tagged faces that remain and solves. A
 * second search then runs on the solved field, so singularVertices holds the raw result while
 * constraints are released and the final one afterwards.
 */
#include "RetopoSteps.h"

#include "kernels/CrossFieldDesign.h"
#include "kernels/FieldSingularities.h"
#include "kernels/TriangleTopology.h"

#include "common/LcMeshCalculus.h"

#include <cmath>
#include <string>

RetopoStatus computeFieldSingularities(RetopoState& s, bool useField)
{
    FieldSingularities singularities;
    RetopoState* state = &s;
    singularities.reportInterface = [state](const char* expected, const char* file, int line) {
        state->log(std::string("Error: Assertion failed: ") + expected + " in " + file + ":" + std::to_string(line));
    };
    singularities.meshVertices = s.workVertices;
    singularities.meshFaces = s.workFaces;
    singularities.fieldDirections = useField ? s.fieldDir1 : s.faceDirections;
    // A field that does not have one row per triangle is replaced by zeros, so the row counts
    // agree when the search runs.
    if (singularities.fieldDirections.rows() != s.workFaces.rows())
        singularities.fieldDirections = Eigen::MatrixXd::Zero(s.workFaces.rows(), 3);
    singularities.run();
    s.singularVertices = singularities.singularList;
    return RetopoStatus::Ok;
}

int releaseSingularConstraints(RetopoState& s)
{
    auto nonZero = [&s] {
        int count = 0;
        for (int tag : s.faceTags)
            count += tag != 0;
        return count;
    };
    const int before = nonZero();
    std::vector<char> marked(size_t(s.workVertices.rows()), 0);
    for (int v : s.singularVertices)
        if (v >= 0 && size_t(v) < marked.size())
            marked[size_t(v)] = 1;
    for (Eigen::Index f = 0; f < s.workFaces.rows() && size_t(f) < s.faceTags.size(); ++f)
    {
        const bool touches = marked[size_t(s.workFaces(f, 0))] || marked[size_t(s.workFaces(f, 1))] ||
                             marked[size_t(s.workFaces(f, 2))];
        // Only tag 1, set from curvature, gives way; border, symmetry, sketch and hard-edge tags
        // (2 to 5) hold even at a singular vertex.
        if (touches && s.faceTags[size_t(f)] == 1)
            s.faceTags[size_t(f)] = 0;
    }
    return before - nonZero();
}

void collectConstraints(RetopoState& s)
{
    // Row j of constrainedDirections belongs to constrainedFaces[j]: tags {0, 3, 0, 5} give faces
    // {1, 3} and two rows.
    s.constrainedFaces.clear();
    for (size_t f = 0; f < s.faceTags.size(); ++f)
        if (s.faceTags[f] != 0)
            s.constrainedFaces.push_back(int(f));
    s.constrainedDirections.resize(Eigen::Index(s.constrainedFaces.size()), 3);
    for (size_t j = 0; j < s.constrainedFaces.size(); ++j)
        s.constrainedDirections.row(Eigen::Index(j)) = s.faceDirections.row(s.constrainedFaces[j]);
    s.log("Done");
}

RetopoStatus solveCrossField(RetopoState& s)
{
    const CrossFieldResult field =
        lcDesignCrossField(s.workVertices, s.workFaces, s.constrainedFaces, s.constrainedDirections);
    if (field.unconstrainedComponents > 0)
        s.warn(retopoLine("Parts of the mesh without direction constraints follow their first triangle:",
                          field.unconstrainedComponents));
    if (!field.solved)
        s.log("Error: The cross field could not be solved");
    s.fieldDir1 = field.directions;
    Eigen::MatrixXd B1, B2, B3;
    lcLocalBasis(s.workVertices, s.workFaces, B1, B2, B3);
    // The angle is π/2, a quarter turn, which makes fieldDir2 the other arm of the cross.
    lcRotateInBasis(B1, B2, s.fieldDir1, 1.5707963267948966, s.fieldDir2);
    for (Eigen::Index f = 0; f < s.fieldDir2.rows(); ++f)
    {
        const double length = s.fieldDir2.row(f).norm();
        // Zero rows are skipped, as dividing them by their length would fill them with NaN.
        if (length > 0.0)
            s.fieldDir2.row(f) /= length;
    }
    return field.solved ? RetopoStatus::Ok : RetopoStatus::Failed;
}

RetopoStatus computeFrameField(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("FF...");
    // Tags of the wrong size are reset to 0, which means no constraints; the directions are
    // resized likewise, since collectConstraints indexes them by tagged face.
    if (s.faceTags.size() != size_t(s.workFaces.rows()))
        s.faceTags.assign(size_t(s.workFaces.rows()), 0);
    if (s.faceDirections.rows() != s.workFaces.rows())
        s.faceDirections.setZero(s.workFaces.rows(), 3);
    computeFieldSingularities(s, false);
    if (!s.useHardFeatures)
        releaseSingularConstraints(s);
    collectConstraints(s);
    const RetopoStatus status = solveCrossField(s);
    // This runs even when the solve failed; the failure is still returned at the end.
    computeFieldSingularities(s, true);
    s.log(retopoLine("S", double(s.singularVertices.size())));
    if (s.sink)
    {
        s.sink->logStepTime();
        s.sink->repaint();
    }
    return status;
}
