#pragma once

// The field-aligned remesher as one headless call: a triangle mesh (F, V)
// and the options in, the output positions and polygons out. Preparation,
// hierarchy, constraints, both fields on the optimiser's worker thread,
// graph and face extraction, and the conversion of fans into polygons.

#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Polygon = std::vector<uint32_t>;

struct RemeshOptions
{
    int target_faces = 1000;
    bool quads = true;            // orientation and position symmetry 4; off: 6 and 3
    bool allow_triangles = true;  // with quads off: pure quad mode (doubled scale, subdivision)
    float crease_angle = 0.0f;    // degrees; 0: smooth normals
    bool extrinsic = true;
    int smoothing = 2;
    int threads = 0;              // 0 or less: all hardware threads
    // Orientation constraints of sketch guides: input vertex and a unit
    // tangent direction. Entries naming no input vertex are ignored.
    std::vector<std::pair<uint32_t, Eigen::Vector3f>> guides;
};

struct RemeshLog
{
    // One line of the run's own log (the application log in the program).
    std::function<void(const std::string&)> line;
    // The engine steps' console texts (see KernelLog.h) and the progress
    // reports of their parallel loops. The reports come from several worker
    // threads at once, so a sink that keeps anything must lock.
    ProgressCallback console;
    // Progress in percent between steps.
    std::function<void(int)> progress;
    // Asked between steps and about every 100 ms while the optimiser works;
    // true stops the run with RemeshCancelled.
    std::function<bool()> cancel;
};

struct RemeshResult
{
    Eigen::MatrixXf positions;      // 3 × vertex count, fan centres included
    MatrixXu faces;                 // the extracted face matrix (3 or 4 rows)
    std::vector<Polygon> polygons;  // faces with fans joined into one polygon
    uint32_t fans = 0;
    uint32_t singularities = 0;
    bool bvh_built = false;
    bool boundary_constrained = false;
    float scale = 0.0f;
};

// Thrown when the cancel callback asked to stop; the optimiser is already
// stopped and joined.
class RemeshCancelled : public std::runtime_error
{
public:
    RemeshCancelled() : std::runtime_error("Remeshing cancelled") {}
};

// The target edge length of a surface area and face count (quad scale
// doubled in pure quad mode).
float remesh_scale(double surface_area, int target_faces, bool quads, bool pure_quad);

// Removes the triangles with a corner that names no vertex or a vertex with
// a non-finite coordinate, and the collapsed ones that name a vertex twice;
// returns how many went. `kept` (optional) gets the original column of every
// kept triangle, `collapsed` (optional) how many of the removed were
// collapsed.
uint32_t drop_unusable_triangles(MatrixXu& F, const Eigen::MatrixXf& V,
                                 std::vector<uint32_t>* kept = nullptr, uint32_t* collapsed = nullptr);

// Throws std::runtime_error with a user-facing text when the run cannot
// start (target below 1, no triangle, too fine a target for the memory),
// RemeshCancelled when cancelled, and passes on the steps' errors.
RemeshResult remesh_mesh(MatrixXu F, Eigen::MatrixXf V, const RemeshOptions& options,
                         const RemeshLog& log = RemeshLog());

// Face matrix -> polygons: in quad mode the (a, b, c, c) fan triangles of a
// centre c are joined into one polygon of their outline; repeated
// consecutive corners are dropped. `fans` gets the number of fans.
std::vector<Polygon> convert_faces(const MatrixXu& F, uint32_t& fans);

// Moves, in every polygon of more than four corners, its first corner of
// valence 3 to the midpoint of that corner's two neighbours in the polygon.
// Valences are counted once, before the pass.
void fix_fivers(Eigen::MatrixXf& positions, const std::vector<Polygon>& polygons);

// Keeps the polygons a result mesh can hold: at least 3 distinct corners,
// and in quad mode 3 to 5 corners (triangle mode keeps the first three).
// Returns how many were skipped.
uint32_t keep_valid_polygons(std::vector<Polygon>& polygons, bool quads);

// Drops the vertices no polygon uses, keeping the order of the others, and
// renumbers the polygons.
void drop_unused_vertices(Eigen::MatrixXf& positions, std::vector<Polygon>& polygons);
