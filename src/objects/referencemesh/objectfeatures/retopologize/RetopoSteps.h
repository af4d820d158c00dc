#pragma once

// The steps of the retopology preparation, in the order the driver runs
// them, each a free function over the working state. Every step returns a
// status; a step on an empty work mesh touches no matrix outside its size.

#include "RetopoState.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LcParametrizationInput;

// Driver: reads the settings, clears the results and runs the preparation
// up to the anisotropy weights; stops at the first status that is not Ok.
RetopoStatus prepareFields(RetopoState& state);
// Reads the options into the state (steps 1 to 9 of the preparation).
void readRetopoSettings(RetopoState& state);
// Empties every geometry, topology, field and constraint member; settings,
// quality levels and statistics stay.
void clearResults(RetopoState& state);
// Brings back the prepared positions and field after the parametrisation.
RetopoStatus restoreFieldAndVertices(RetopoState& state);
// Face normals (zero for a triangle without area), vertex normals and face
// centres of the current work positions.
void updateWorkGeometry(RetopoState& state);

// Work mesh.
RetopoStatus initMesh(RetopoState& state);
// The second half of the preparation on a finished triangle set: normals,
// mask values, topology, nearest-point tree, smoothing, statistics, mean
// edge length, face centres and the saved positions. Empty without triangles.
RetopoStatus adoptWorkMesh(RetopoState& state, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
LcMeshStatistics computeMeshStatistics(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
// Work face count from the target and the multiplier, clamped to 20000..60000.
int workFaceCount(int targetFaceCount, int multiplier);
RetopoStatus smoothWorkMesh(RetopoState& state);

// Direction constraints.
RetopoStatus computeEdgeAngles(RetopoState& state);
RetopoStatus transferSketchDirections(RetopoState& state);
bool borderDirection(const RetopoState& state, int triangle, Eigen::RowVector3d& direction);
RetopoStatus collectFeatureEdges(RetopoState& state);
// The direction of sample k of a sketch line of `count` samples (k from 0
// to count − 2), before normalisation.
Eigen::Vector3d sketchSampleDirection(const std::vector<Eigen::Vector3d>& samples, size_t k);

// Curvature.
RetopoStatus computeCurvatureDirections(RetopoState& state);
// True where the principal curvatures k1 and k2 differ enough for the first
// principal direction to mean something; only such vertices are kept.
bool hasPrincipalDirection(double k1, double k2);
RetopoStatus computeCurvature(RetopoState& state);
RetopoStatus computeAnisotropyWeights(RetopoState& state);

// Frame field and singularities.
RetopoStatus computeFrameField(RetopoState& state);
int releaseSingularConstraints(RetopoState& state);
void collectConstraints(RetopoState& state);
RetopoStatus solveCrossField(RetopoState& state);
RetopoStatus computeFieldSingularities(RetopoState& state, bool useField);

// Direction-field deformation.
RetopoStatus computeDirectionField(RetopoState& state);
// Step 3 and 4 of the deformation: the working copies S1, S2 of the field
// directions divided by the density, anisotropy and mask factors.
void shortenFieldDirections(RetopoState& state, Eigen::MatrixXd& S1, Eigen::MatrixXd& S2);

// Parametrisation, quad extraction and result smoothing.
// The map's input as the parametrisation step gives it to the solver, from
// the (deformed) work mesh, its field and the run's settings (no cancel flag).
LcParametrizationInput parametrizationInput(const RetopoState& state);
RetopoStatus parametrize(RetopoState& state);
// Indices of the quads that stay: every corner below vertexCount and the
// four corners pairwise different; order kept.
std::vector<int> keptQuads(const Eigen::MatrixXi& quads, int vertexCount);
// With hard features, where nothing smooths the quads, clean-ups of
// the extracted quads (vertices and quads keep their order, less those
// removed; `firstMadeVertex`, the first vertex made by closing holes,
// follows; each returns the number of quads removed):
// - two quads on the same four corners in opposite order enclose nothing
//   (a pillow): both are left out, with the corners no other quad uses;
int dropClosedPillows(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, uint32_t& firstMadeVertex);
// - a quad with a corner below 0.2 at a border vertex that no other quad
//   uses, across from an inner vertex, is a three-sided cell with a point
//   of the border on one side: it is left out, and so is that point;
int dropStraightBorderCorners(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, uint32_t& firstMadeVertex);
// - a quad with a corner below 0 that hangs on the rest by one side only
//   (its two other corners in no other quad) is a flap the map folded at
//   the end of a thin part: it is left out with those two corners, and the
//   side it hung on becomes border;
int dropFoldedFlaps(Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads, uint32_t& firstMadeVertex);
// - an inverted quad between two inner corners of three quads each (whose
//   other two corners have four or more) is one the map squeezed in where
//   none belongs: its two corners of three are joined (at the one on a
//   hard edge, else halfway, on the work surface), which leaves the four
//   vertices around it regular.
int collapseInvertedQuads(const RetopoState& state, Eigen::MatrixXd& vertices, Eigen::MatrixXi& quads,
                          uint32_t& firstMadeVertex);
// `result` made of the given vertices and quads (every face four corners).
void fillQuadMesh(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& quads, LcEigenMesh& result);
// The "EX..." step into `result`: quads of the extractor, filtered; then the
// smoothing, or with hard features the clean-ups above, the opening of
// folds and the normals. `nonQuadCells` gets the cells left out. Failed
// when the extractor could not work.
RetopoStatus extractQuads(RetopoState& state, LcEigenMesh& result, int* nonQuadCells = nullptr);
// The three relaxation passes onto the work surface (no vertex is moved
// onto a place where the surface faces against the place it left: the far
// side of a part thinner than the quads); then the quads with a
// corner below 0.2 are relaxed until they open, and those still below 0.3
// are untangled by moves that only make the quads around a vertex better
// (as with hard features, below, without hard edges) and never lower the
// worst corner around it.
RetopoStatus smoothQuadMesh(RetopoState& state, LcEigenMesh& result);
// Opens quads with a folded or flat corner by moving their vertices on the
// work surface; border vertices stay. Without `keepHardEdges` (the end of
// the smoothing) they are relaxed towards their rings until those corners
// open. With it (hard features, where nothing else moves, run alone by the
// extraction) the vertices on a hard edge stay too, and the others move
// one at a time, only to places that make their quads better, so no quad
// ends worse than it was and none turns over. Vertices from
// `firstMadeVertex` on were made by the extraction's hole closing, not
// traced along the map's lines: one that lies on a hard edge only happens
// to, and moves like any other. A hole fill still poor after that (a made
// vertex with a poor quad) is placed again as a whole, each of its free
// corners where the worst quad around it is best, and kept only when the
// worst quad around them ends better: there a sound quad may give some of
// its quality to the worst.
RetopoStatus openFoldedQuads(RetopoState& state, LcEigenMesh& result, bool keepHardEdges,
                             uint32_t firstMadeVertex = UINT32_MAX);

// Where a whole run ended: Ok with a result, or the status of the step that
// stopped it and the message the user is shown (empty when cancelled).
struct RetopoRun
{
    RetopoStatus status = RetopoStatus::Ok;
    std::string failure;
    bool extractionStarted = false;  // the result replaces the reference from here on
    int nonQuadCells = 0;
};
// The run after the reset: preparation, direction field, parametrisation,
// restoration and extraction with smoothing; `progress` gets 20, 35, 75 and
// 90 before the steps that follow them. A run without quads fails.
RetopoRun runRetopology(RetopoState& state, LcEigenMesh& result, const std::function<void(int)>& progress);
