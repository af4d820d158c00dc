/*
 * Reads the settings into the shared RetopoState, clears earlier results and runs the steps that
 * prepare the work mesh, its constraints and its frame field. prepareFields runs these in a fixed
 * order, as later steps read what earlier ones left in the state, and stops at the first status
 * that is not Ok. updateWorkGeometry and restoreFieldAndVertices also serve the later stages,
 * which move the work mesh's vertices and put them back.
 */
#include "RetopoSteps.h"

#include "common/LcMeshCalculus.h"
#include "common/LcMeshMatrixOps.h"
#include "spatial/MeshBVH.h"

#include <cmath>
#include <iomanip>
#include <sstream>

int RetopoSettings::integer(const std::string& key) const
{
    const double v = number(key);
    // Converting NaN, an infinity or a value outside int's range is undefined in C++, so these
    // give 0. Other values are cut towards zero: 2.9 becomes 2.
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0)
        return 0;
    return int(v);
}

void MeshBVHDeleter::operator()(MeshBVH* bvh) const
{
    if (!bvh)
        return;
    // destroyMeshBVH takes the object while it still exists, so it must come before the delete.
    destroyMeshBVH(bvh);
    delete bvh;
}

// The order counts: qualityIndex picks from this list by position, and readRetopoSettings falls
// back to position 0.
std::vector<RetopoQualityLevel> retopoQualityLevels()
{
    return {{"Very High", 100000, 150, 0.01, 0.01, 0.5, 3},
            {"High", 100000, 120, 0.01, 0.01, 1.0, 2},
            {"Medium", 100000, 120, 0.01, 0.01, 2.0, 1},
            {"Low", 100000, 120, 0.02, 0.015, 3.0, 1}};
}

RetopoState::RetopoState()
    : qualityLevels(retopoQualityLevels())
{
}

void RetopoState::log(const std::string& line) const
{
    if (sink)
        sink->log(line);
}

std::string retopoLine(const std::string& label, double value)
{
    std::ostringstream out;
    out << label << ' ';
    // Whole numbers are printed in full: 1234567 would otherwise come out as 1.23457e+06. The
    // bound keeps the cast within the range of long long.
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        out << static_cast<long long>(value);
    else
        out << std::setprecision(6) << value;
    return out.str();
}

void readRetopoSettings(RetopoState& s)
{
    if (!s.settings)
        return;
    const RetopoSettings& o = *s.settings;
    s.smoothSteps = o.integer("retopologize_smoothSteps");
    s.useMask = o.flag("retopologize_useMask");
    const bool ownerHasMask = s.input && !s.input->maskValues.empty();
    if (!ownerHasMask)
    {
        if (s.useMask)
            s.warn("Reference mesh has no mask!");
        s.useMask = false;
    }
    s.bilaplacianWeight = 0.2;
    s.densitySmoothSteps = o.integer("retopologize_adaptiveSmoothSteps");
    s.sanityCheck = o.flag("retopologize_sanityCheck");
    s.curvatureRadius = 2;
    // A setting of 0 to 100 maps to a fraction of 0.1 to 0.5; 50 gives 0.3.
    s.curvatureFraction = float(0.1 + 0.4 * double(o.integer("retopologize_curvatureThresh")) / 100.0);
    s.useAnisotropy = o.flag("retopologize_useAnisotropy");
    // With anisotropy off the strength is 0, so shortenFieldDirections scales by density only when
    // adaptive density is on.
    s.anisotropyStrength = s.useAnisotropy ? o.number("retopologize_anisotropyFactor") / 100.0 : 0.0;
    s.anisotropyRatio = o.number("retopologize_anisotropyRatio");
    s.useAnisotropyRatio = o.flag("retopologize_useAnisotropyRatio");
    s.adaptiveDensity = o.flag("retopologize_adaptive");
    s.densityMultiplier = s.adaptiveDensity ? o.number("retopologize_adaptiveMultiplier") : 1.0;
    s.maskWeight = o.number("retopologize_maskMultiplier") / 5.0;
    s.targetFaceCount = o.integer("retopologize_numFaces");
    s.numFacesMultiplier = o.integer("retopologize_numFacesMult");
    s.useGuides = o.flag("retopologize_useGuides");
    s.qualityIndex = o.integer("retopologize_quality");
    if (s.qualityIndex < 0 || s.qualityIndex >= int(s.qualityLevels.size()))
    {
        // -1 means not chosen; anything else out of range is treated alike.
        s.warn("Using default quality level");
        s.qualityIndex = 0;
    }
    if (!s.qualityLevels.empty())
        s.log(retopoLine("Quality level", s.qualityIndex) + " " + s.qualityLevels[size_t(s.qualityIndex)].name);
    s.useHardFeatures = o.flag("retopologize_useHardFeatures");
    s.hardFeatureAngle = float(o.integer("retopologize_useHardFeaturesAngle"));
    if (s.useHardFeatures)
    {
        s.log(retopoLine("Hard features angle", s.hardFeatureAngle));
        // Overrides the step count read at the top, so this must stay after that read.
        s.smoothSteps = 0;
    }
    s.finalSmooth = o.flag("retopologize_finalSmooth");
    s.finalSmoothFactor = float(o.number("retopologize_finalSmoothFactor"));
}

// Leaves the settings and the input alone, so it can run after readRetopoSettings. Matrices keep
// their column count, with no rows.
void clearResults(RetopoState& s)
{
    s.workBVH.reset();
    s.maskValues.clear();
    s.workVertices.resize(0, 3);
    s.restVertices.resize(0, 3);
    s.solvedVertices.resize(0, 3);
    s.workFaces.resize(0, 3);
    s.vertexNormals.resize(0, 3);
    s.faceNormals.resize(0, 3);
    s.principalDir1.resize(0, 3);
    s.principalCurv1.clear();
    s.principalCurv2.clear();
    s.densityField.clear();
    s.faceCentres.resize(0, 3);
    s.curvatureScore.clear();
    s.curvatureKeep.clear();
    s.anisotropyWeights.clear();
    s.faceCrossDirections.resize(0, 3);
    s.faceDirections.resize(0, 3);
    s.faceCurv1.clear();
    s.faceCurv2.clear();
    s.fieldCurv1.clear();
    s.fieldCurv2.clear();
    s.faceTags.clear();
    s.featureEdges.clear();
    s.constrainedFaces.clear();
    s.constrainedDirections.resize(0, 3);
    for (Eigen::MatrixXd* m : {&s.fieldDir1, &s.fieldDir2, &s.frameDir1, &s.frameDir2, &s.solvedDir1, &s.solvedDir2})
        m->resize(0, 3);
    s.seams.resize(0, 3);
    s.faceAdjacency.resize(0, 3);
    s.vertexNeighbours.clear();
    s.borderVertices.clear();
    s.edgeAngles.clear();
    s.hardEdges.clear();
    s.hardEdgeCorners.clear();
    s.singularVertices.clear();
    s.edgeVertices.resize(0, 2);
    s.faceEdges.resize(0, 3);
    s.edgeFaces.resize(0, 2);
    s.uv.resize(0, 2);
    s.uvFaces.resize(0, 3);
    s.averageEdgeLength = 0.0f;
}

// Must follow every change to workVertices, or the normals and centres describe the old shape. The
// face normals come first because the vertex normals are computed from them. workBVH is left as it
// is.
void updateWorkGeometry(RetopoState& s)
{
    lcPerFaceNormals(s.workVertices, s.workFaces, s.faceNormals);
    lcPerVertexNormals(s.workVertices, s.workFaces, s.faceNormals, s.vertexNormals);
    lcBarycentres(s.workVertices, s.workFaces, s.faceCentres);
}

// Undoes the deformation of computeDirectionField, whose saved copies it needs. runRetopology
// calls it after parametrize, when uv already holds the map, so the quads are extracted with the
// undeformed positions.
RetopoStatus restoreFieldAndVertices(RetopoState& s)
{
    s.fieldDir1 = s.frameDir1;
    s.fieldDir2 = s.frameDir2;
    s.workVertices = s.restVertices;
    updateWorkGeometry(s);
    if (s.sink)
        s.sink->workMeshChanged();
    return RetopoStatus::Ok;
}

RetopoStatus prepareFields(RetopoState& s)
{
    readRetopoSettings(s);
    clearResults(s);
    using Step = RetopoStatus (*)(RetopoState&);
    // Cancelling is checked before each step, so a cancelled run starts no further step.
    auto run = [&s](Step step) {
        if (s.cancelled())
            return RetopoStatus::Cancelled;
        return step(s);
    };
    RetopoStatus status = run(initMesh);
    if (status != RetopoStatus::Ok)
        return status;
    // The angles must be ready before transferSketchDirections, which compares them with its limit
    // to find hard edges and folds.
    if ((status = run(computeEdgeAngles)) != RetopoStatus::Ok)
        return status;

    // Taken before computeDirectionField moves any vertex; parametrizationInput later passes this
    // area and box on.
    s.workStats = computeMeshStatistics(s.workVertices, s.workFaces);
    const double dx = s.workStats.boxExtent[0], dy = s.workStats.boxExtent[1], dz = s.workStats.boxExtent[2];
    s.log(retopoLine("Diagonal", std::sqrt(dx * dx + dy * dy + dz * dz)));
    s.log(retopoLine("Area", s.workStats.totalArea));
    s.log(retopoLine("AABB area", 2.0 * (dx * dy + dx * dz + dy * dz)));

    // transferSketchDirections must run before the two steps after it: computeFrameField takes its
    // constraints from faceTags and faceDirections, and collectFeatureEdges reads hardEdges. With
    // the frame field first, the tags would still be empty and the solve would have no
    // constraints.
    for (Step step : {Step(computeCurvatureDirections), Step(transferSketchDirections), Step(computeFrameField),
                      Step(collectFeatureEdges), Step(computeCurvature), Step(computeAnisotropyWeights)})
        if ((status = run(step)) != RetopoStatus::Ok)
            return status;
    return RetopoStatus::Ok;
}
