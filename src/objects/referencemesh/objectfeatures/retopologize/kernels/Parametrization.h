#pragma once

// The parametrisation step of automatic retopology as one call: the quad
// edge length from the surface and the wanted face count, the cross-field
// tools (bisectors, combing, mismatch, singular vertices, cut graph, combing
// of the frame field) and the integer-grid map with the chosen quality
// level's solver limits.

#include "IntegerGridMap.h"
#include "MixedIntegerSolver.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <string>
#include <vector>

// Solver limits of one quality level, in the order the settings line gives them.
struct LcParametrizationQuality
{
    int maxLocalIterations = 100000;
    int maxCgIterations = 150;
    double maxLocalError = 0.01;
    double maxCgError = 0.01;
    double roundingThreshold = 0.5;
    int level = 3;
};

// "maxLocalIterations maxCgIterations maxLocalError maxCgError
// roundingThreshold level", separated by blanks.
std::string lcParametrizationSettingsLine(const LcParametrizationQuality& quality);

// Quad edge length: with a face count of at least 1, √(B / faceCount); else
// the stored length; then divided by √B / √A (in single precision), where B
// is the surface of the bounding box with the given extents and A the
// surface area. Returns 0 when B or A is not positive and finite.
double lcParametrizationEdgeLength(const float extents[3], double area, int faceCount, double storedLength);

// Sum of the triangle areas (triangles with an index outside V left out).
double lcSurfaceArea(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

struct LcParametrizationInput
{
    Eigen::MatrixXd V;                 // the (deformed) work mesh
    Eigen::MatrixXi F;
    Eigen::MatrixXd fieldDir1, fieldDir2;  // m × 3 frame field
    float boxExtents[3] = {0, 0, 0};   // of the work mesh before deformation
    double area = 0;                   // its surface area
    int targetFaceCount = 0;
    double targetEdgeLength = 0;       // used when targetFaceCount < 1
    LcParametrizationQuality quality;
    bool useHardFeatures = false;
    std::vector<std::array<int, 2>> featureEdges;     // {triangle, side}: integer lines
    std::vector<std::array<int, 2>> hardEdgeCorners;  // {triangle, side}: cut when hard features are on
    const std::atomic<bool>* cancel = nullptr;
    // When false, the map is the relaxed solve, nothing rounded: for
    // measuring what the rounding changes.
    bool roundIntegers = true;
};

struct LcParametrizationResult
{
    Eigen::MatrixXd uv;        // one row per cut-mesh vertex
    Eigen::MatrixXi uvFaces;   // m × 3
    Eigen::MatrixXi seams;     // m × 3
    Eigen::MatrixXd fieldDir1, fieldDir2;  // the combed frame field
    double targetEdgeLength = 0;
    std::string settingsLine;
    int singularVertices = 0;    // cones of the map, after the close pairs are cancelled
    int cancelledConePairs = 0;
    LcIntegerGridMapReport map;
    double crossFieldSeconds = 0;
};

// On any status but Done the result is left as it was.
LcSolveStatus lcParametrize(const LcParametrizationInput& input, LcParametrizationResult& result);
