/*
 * Turns a triangle mesh into a polygon mesh whose edges follow an orientation and a position
 * field. remesh_mesh drops bad triangles, derives the edge length from area and target count,
 * splits long edges, then moves the mesh into a multiresolution hierarchy that the later steps
 * share. Their order is fixed: level-0 constraints before propagation, orientations before
 * positions, both before graph and face extraction. convert_faces closes the run. The functions
 * after it are separate passes over positions and polygons, which remesh_mesh does not call;
 * drop_unused_vertices renumbers, so vertex indices taken before it no longer hold.
 */
#include "RemeshEngine.h"

#include "DirectedEdges.h"
#include "DualAreas.h"
#include "FaceExtraction.h"
#include "GraphExtraction.h"
#include "Hierarchy.h"
#include "Normals.h"
#include "Optimizer.h"
#include "Singularities.h"
#include "Subdivide.h"
#include "spatial/BVH.h"
#include "spatial/MeshStats.h"

#include <tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <thread>

// The edge length comes from the area one face should cover. With area 100 and 400 faces that is
// 0.25 per face: 0.5 for quads, 1.0 in pure quad mode, about 0.76 for triangles.
float remesh_scale(double surface_area, int target_faces, bool quads, bool pure_quad)
{
    const float face_area = float(surface_area / double(target_faces));
    float scale;
    if (quads)
        scale = std::sqrt(face_area);
    else
    {
        const float third = 1.0f / 3.0f;
        // An equilateral triangle of edge l has area sqrt(3)/4 l^2; solved for l this gives 2
        // sqrt(area / sqrt(3)).
        scale = 2.0f * std::sqrt(std::sqrt(third) * face_area);
    }
    // Twice the edge means four times the area per quad, so about a quarter as many quads come out
    // before each is subdivided.
    if (quads && pure_quad)
        scale = float(double(scale) * 2.0);
    return scale;
}

uint32_t drop_unusable_triangles(MatrixXu& F, const Eigen::MatrixXf& V, std::vector<uint32_t>* kept,
                                 uint32_t* collapsed)
{
    const uint32_t nV = uint32_t(V.cols());
    uint32_t out = 0, dropped = 0, repeats = 0;
    if (kept)
        kept->clear();
    // Kept columns slide down in place. `out` never passes f, so no column is overwritten before
    // it has been read.
    for (Eigen::Index f = 0; f < F.cols(); ++f)
    {
        bool ok = F.rows() == 3;
        // The index test has to come before V.col(), which would otherwise read past the matrix.
        // The loop ends at the first bad corner.
        for (Eigen::Index k = 0; ok && k < 3; ++k)
            ok = F(k, f) < nV && V.col(F(k, f)).allFinite();
        // A triangle (a, b, a) covers nothing, yet its edges a-b and b-a
        // join the directed-edge pairing: the real edge a-b beside it then
        // has three partners, both its ends count as non-manifold and lose
        // their neighbours, and the surface around them (a cone's tip where
        // an exporter welded the pole) is never remeshed.
        const bool repeated = ok && (F(0, f) == F(1, f) || F(1, f) == F(2, f) || F(2, f) == F(0, f));
        // `repeated` requires `ok`, so a triangle that fails the corner test is counted as dropped
        // but not as collapsed.
        if (!ok || repeated)
        {
            ++dropped;
            repeats += repeated ? 1 : 0;
            continue;
        }
        F.col(out) = F.col(f);
        if (kept)
            kept->push_back(uint32_t(f));
        ++out;
    }
    F.conservativeResize(3, out);
    if (collapsed)
        *collapsed = repeats;
    return dropped;
}

namespace
{

// Returns 0 when the system does not report its memory; the caller then applies no limit.
double physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? double(pages) * double(page) : 0.0;
}

// What the hierarchy and its working data take per level-0 vertex, all
// levels together (fields, constraints, links, colouring, maps).
constexpr double kBytesPerSample = 600.0;

} // namespace

// F and V are taken by value because the run filters and refines them and finally moves them into
// the hierarchy.
RemeshResult remesh_mesh(MatrixXu F, Eigen::MatrixXf V, const RemeshOptions& o, const RemeshLog& log)
{
    auto line = [&](const std::string& text) {
        if (log.line)
            log.line(text);
    };
    auto progress = [&](int value) {
        if (log.progress)
            log.progress(value);
    };
    auto poll = [&]() {
        if (log.cancel && log.cancel())
            throw RemeshCancelled();
    };
    if (o.target_faces < 1)
        throw std::runtime_error("The target face count must be at least 1.");
    if (V.rows() != 3 || F.rows() != 3)
        throw std::runtime_error("There is no triangle to remesh.");
    drop_unusable_triangles(F, V);
    if (F.cols() == 0)
        throw std::runtime_error("There is no triangle to remesh.");

    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1.
    const int threads = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    tbb::task_arena arena(threads);
    RemeshResult result;
    // TBB loops started in here use the arena's thread limit. Exceptions, RemeshCancelled
    // included, pass through execute() to the caller.
    arena.execute([&] {
        const int rosy = o.quads ? 4 : 6, posy = o.quads ? 4 : 3;
        const bool pure_quad = o.quads && !o.allow_triangles;

        line("Preprocess..");
        const MeshStats stats = compute_mesh_stats(F, V, true);
        const float scale = remesh_scale(stats.surface_area, o.target_faces, o.quads, pure_quad);
        result.scale = scale;
        // Written as !(scale > 0) so that NaN is refused as well.
        if (!(scale > 0.0f) || !std::isfinite(scale))
            throw std::runtime_error("The mesh has no area to remesh.");

        VectorXu V2E, E2E;
        VectorXb boundary, nonmanifold;
        // Refine when the longest edge exceeds half the target length or twice the mean. With
        // scale 1, longest edge 0.4 and mean 0.15 the first test fails (0.8 > 1), the second holds
        // (0.4 > 0.3), and max_length becomes min(0.5, 0.3) = 0.3.
        const bool coarse = 2.0 * stats.maximum_edge_length > double(scale) ||
                            stats.maximum_edge_length > 2.0 * stats.average_edge_length;
        if (coarse)
        {
            const float half = scale * 0.5f, twice_mean = 2.0f * float(stats.average_edge_length);
            const float max_length = std::min(half, twice_mean);
            // Refinement makes about area / (sqrt(3)/4 l^2) triangles, half as
            // many vertices: refuse before allocating what the machine lacks.
            // Every edge is also cut into pieces of at most l whatever area
            // its triangles have, so a sliver of no area (a stray vertex far
            // off) adds at least its length / l vertices, which the area
            // misses.
            const double l = double(max_length);
            // A closed triangle mesh has 1.5 edges per face, so this is the total edge length
            // divided by l.
            const double edge_points = stats.average_edge_length * 1.5 * double(F.cols()) / l;
            const double estimate =
                std::max(double(V.cols()), stats.surface_area / (0.4330127 * l * l) * 0.5 + double(V.cols())) +
                edge_points;
            const char* const too_many =
                "The target face count is too high for this mesh: the refined input would not fit into memory.";
            const double memory = physical_memory();
            // Half the memory may go to the hierarchy: 16 GiB allow about 14.3 million vertices.
            // Unknown memory gives infinity, which refuses no estimate.
            const double vertex_bound = memory > 0.0 ? 0.5 * memory / kBytesPerSample : INFINITY;
            // !(l > 0) catches a zero or NaN length, for which the estimate above means nothing.
            if (!(l > 0.0) || estimate > vertex_bound)
                throw std::runtime_error(too_many);
            build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);
            // A sliver's splits crowd onto its line, far more of them than
            // its length over l: the splitting itself stops at the same bound
            // (a refined mesh has about half as many vertices as faces), and
            // when cancelled (the request is taken when asked, so the answer
            // is kept here).
            bool cancelled = false;
            auto stop = [&](uint32_t faces) {
                cancelled = log.cancel && log.cancel();
                return cancelled || 0.5 * double(faces) > vertex_bound;
            };
            const bool finished =
                subdivide(F, V, V2E, E2E, boundary, nonmanifold, max_length, true, log.console, stop);
            // Asked before `finished`, since a cancel also ends the splitting early and must not
            // be reported as too high a face count.
            if (cancelled)
                throw RemeshCancelled();
            if (!finished)
                throw std::runtime_error(too_many);
        }
        poll();
        progress(20);
        line("Build directed edge structure");
        // Needed on both routes: without refinement the arrays are still empty here, and after it
        // they are built afresh from the refined F and V.
        build_directed_edges(F, V, V2E, E2E, boundary, nonmanifold);
        line("Generate adjacency matrix");
        AdjacencyMatrix adjacency = generate_adjacency_matrix(F, V2E, E2E, nonmanifold, log.console);
        progress(30);
        Eigen::MatrixXf N;
        std::set<uint32_t> crease_samples;
        // crease_samples stays empty on the smooth route; extract_graph receives it either way.
        if (o.crease_angle > 0.0f)
        {
            line("Generate crease normals " + std::to_string(o.crease_angle));
            generate_crease_normals(F, V, V2E, E2E, boundary, nonmanifold, o.crease_angle, N,
                                    crease_samples, log.console);
        }
        else
        {
            line("Generate smooth normals");
            generate_smooth_normals(F, V, V2E, E2E, nonmanifold, N, log.console);
        }
        progress(40);
        line("Compute dual vertex areas");
        Eigen::VectorXf A;
        compute_dual_vertex_areas(F, V, V2E, E2E, nonmanifold, A, log.console);
        progress(50);
        poll();

        line("Set E2E");
        MultiResolutionHierarchy h;
        // From here on E2E, F, V, N and the adjacency are moved from. Code below must read them
        // through h, and anything that needs the locals belongs above.
        h.E2E = std::move(E2E);
        line("Build mRes");
        h.adjacency.clear();
        h.adjacency.push_back(std::move(adjacency));
        h.faces = std::move(F);
        h.vertices.clear();
        h.vertices.push_back(std::move(V));
        h.set_areas(A);
        h.normals.clear();
        h.normals.push_back(std::move(N));
        h.scale = scale;
        h.build(true, log.console);
        h.set_random_solution(log.console);
        progress(60);
        poll();

        line("Clear constraints");
        h.clear_constraints(log.console);
        line("Align to boundaries");
        const MatrixXu& HF = h.faces;
        const Eigen::MatrixXf& HV = h.vertices[0];
        // Directed edge e is corner e % 3 of face e / 3 and runs to the next corner: e = 8 is face
        // 2, from corner 2 back to corner 0. An INVALID opposite means no face is paired across
        // it.
        for (Eigen::Index e = 0; e < h.E2E.size(); ++e)
        {
            if (h.E2E[e] != INVALID)
                continue;
            const uint32_t i0 = HF(e % 3, e / 3), i1 = HF((e + 1) % 3, e / 3);
            const Eigen::Vector3f p0 = HV.col(i0), p1 = HV.col(i1);
            const Eigen::Vector3f edge = p1 - p0;
            // An edge without length has no direction to align to.
            if (!(edge.squaredNorm() > 0.0f))
                continue;
            // Both ends are pinned to where they are and aligned with the edge. A vertex shared by
            // two such edges keeps the direction of the one visited last.
            h.position_constraints[0].col(i0) = p0;
            h.position_constraints[0].col(i1) = p1;
            const Eigen::Vector3f direction = edge.normalized();
            h.orientation_constraints[0].col(i0) = direction;
            h.orientation_constraints[0].col(i1) = direction;
            h.position_weights[0][i0] = h.position_weights[0][i1] = 1.0f;
            h.orientation_weights[0][i0] = h.orientation_weights[0][i1] = 1.0f;
            result.boundary_constrained = true;
        }
        // The guides' step is logged where they are gathered (the feature
        // asks the scene for them before the run).
        if (!o.guides.empty())
        {
            // Runs after the boundary loop, so a guide replaces the boundary direction at its
            // vertex while the position constraint there stays.
            for (const auto& guide : o.guides)
            {
                if (guide.first >= uint32_t(HV.cols()) || !guide.second.allFinite())
                    continue;
                h.orientation_constraints[0].col(guide.first) = guide.second;
                h.orientation_weights[0][guide.first] = 1.0f;
            }
        }
        progress(70);
        line("Propagate constraints");
        // Must follow the last level-0 constraint, as it carries them on to the coarser levels.
        h.propagate_constraints(rosy, posy, log.console);

        line("Build bvh");
        // Only the smoothing after face extraction asks the tree, and its
        // build is mostly serial: it runs on this thread while the worker
        // optimises the orientation field (both only read the level-0
        // faces, positions and normals), instead of before it.
        std::unique_ptr<BVH> bvh;
        // Without smoothing the pointer stays null and is handed to extract_faces like that.
        auto build_bvh = [&]() {
            if (o.smoothing < 1)
                return;
            bvh = std::make_unique<BVH>(h.faces, h.vertices[0], h.normals[0], stats);
            bvh->build();
            result.bvh_built = true;
        };
        progress(80);
        poll();

        line("Compute...");
        SingularityMap singularities;
        {
            Optimizer optimizer(h, false, threads);
            optimizer.orientation_symmetry = rosy;
            optimizer.position_symmetry = posy;
            optimizer.extrinsic = o.extrinsic;
            // Starts one job, wakes the worker and returns once the job is done. The tree is built
            // on this thread in between, so it is complete before extraction, and cancel requests
            // are polled again after it.
            auto run_job = [&](bool orientations) {
                if (orientations)
                    optimizer.optimize_orientations(-1);
                else
                    optimizer.optimize_positions(-1);
                optimizer.notify();
                if (orientations)
                    build_bvh();
                // Serve the caller every ~100 ms; the optimiser's destructor
                // stops and joins the worker when a cancel unwinds from here.
                while (!optimizer.wait_for(std::chrono::milliseconds(100)))
                    poll();
            };
            line("Optimizing orientation field .. ");
            run_job(true);
            poll();
            line("Compute singularities");
            compute_orientation_singularities(h, singularities, o.extrinsic, rosy);
            result.singularities = uint32_t(singularities.size());
            line("Orientation field has " + std::to_string(singularities.size()) +
                 " singularities.");
            line("Optimizing position field .. ");
            run_job(false);
            // The worker is stopped before the extraction below reads the fields on this thread.
            optimizer.stop();
        }
        poll();

        line("Extract graph");
        GraphAdjacency graph;
        Eigen::MatrixXf graph_positions, graph_normals, face_normals;
        std::set<uint32_t> crease_vertices;
        // crease_samples holds level-0 vertices; crease_vertices collects the matching output
        // vertices for extract_faces.
        extract_graph(h, o.extrinsic, rosy, posy, graph, graph_positions, graph_normals,
                      crease_samples, crease_vertices, true, true, true, false, log.console);
        poll();
        line("Extract faces");
        MatrixXu faces;
        extract_faces(graph, graph_positions, graph_normals, face_normals, faces, posy, h.scale,
                      crease_vertices, true, pure_quad, bvh.get(), o.smoothing, log.console);
        progress(90);
        line("Convert faces");
        // Has to read `faces` before it is moved into the result below.
        result.polygons = convert_faces(faces, result.fans);
        line("Processed " + std::to_string(result.fans) + " irregular faces out of " +
             std::to_string(result.polygons.size()) + " / " + std::to_string(faces.cols()));
        result.positions = std::move(graph_positions);
        result.faces = std::move(faces);
    });
    if (result.polygons.empty())
        throw std::runtime_error("The remesher produced no face; try a higher target face count.");
    return result;
}

// Each fan triangle (a, b, c, c) is stored as a link a -> b under its centre c. (1,2,9,9),
// (2,3,9,9), (3,1,9,9) give 1->2, 2->3, 3->1 under 9 and become polygon (1,2,3); vertex 9 is then
// used by no polygon of this fan.
std::vector<Polygon> convert_faces(const MatrixXu& F, uint32_t& fan_count)
{
    std::vector<Polygon> polygons;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> fans;
    for (Eigen::Index f = 0; f < F.cols(); ++f)
    {
        if (F.rows() == 4 && F(2, f) == F(3, f))
        {
            fans[F(2, f)][F(0, f)] = F(1, f);
            continue;
        }
        Polygon p;
        for (Eigen::Index k = 0; k < F.rows(); ++k)
            if (p.empty() || p.back() != F(k, f))
                p.push_back(F(k, f));
        polygons.push_back(std::move(p));
    }
    fan_count = uint32_t(fans.size());
    // Fan polygons follow the regular ones in ascending order of centre, and each starts at its
    // lowest linked corner, so the output order is repeatable.
    for (const auto& entry : fans)
    {
        const std::map<uint32_t, uint32_t>& links = entry.second;
        const uint32_t start = links.begin()->first;
        Polygon p{start};
        uint32_t current = start;
        // The step limit ends a walk that enters a loop missing the start, such as 1->2, 2->3,
        // 3->2. An outline with a gap ends at the gap and keeps the corners found so far.
        for (size_t steps = 0; steps < links.size(); ++steps)
        {
            auto it = links.find(current);
            if (it == links.end())
                break;
            current = it->second;
            if (current == start)
                break;
            if (p.back() != current)
                p.push_back(current);
        }
        polygons.push_back(std::move(p));
    }
    return polygons;
}

// Valence here is the number of polygon corners naming a vertex. Positions change in place, so a
// later polygon sees corners moved by earlier ones.
void fix_fivers(Eigen::MatrixXf& positions, const std::vector<Polygon>& polygons)
{
    const uint32_t n = uint32_t(positions.cols());
    std::vector<uint32_t> valence(n, 0);
    for (const Polygon& p : polygons)
        for (uint32_t v : p)
            if (v < n)
                ++valence[v];
    for (const Polygon& p : polygons)
    {
        if (p.size() <= 4)
            continue;
        for (size_t k = 0; k < p.size(); ++k)
        {
            if (p[k] >= n || valence[p[k]] != 3)
                continue;
            // The neighbours wrap around: for k = 0 in a polygon of five, prev is corner 4 and
            // next is corner 1.
            const uint32_t prev = p[(k + p.size() - 1) % p.size()], next = p[(k + 1) % p.size()];
            if (prev < n && next < n)
                positions.col(p[k]) = 0.5f * (positions.col(prev) + positions.col(next));
            // Leaves after the first corner of valence 3, even if an index out of range kept it
            // from moving.
            break;
        }
    }
}

uint32_t keep_valid_polygons(std::vector<Polygon>& polygons, bool quads)
{
    uint32_t skipped = 0;
    std::vector<Polygon> kept;
    kept.reserve(polygons.size());
    for (Polygon& p : polygons)
    {
        if (!quads && p.size() > 3)
            p.resize(3);
        const std::set<uint32_t> distinct(p.begin(), p.end());
        // Corners (1,2,3,2) fail in quad mode, with 3 distinct out of 4, but pass in triangle
        // mode, where they were cut to (1,2,3) above.
        const bool ok = quads ? p.size() >= 3 && p.size() <= 5 && distinct.size() == p.size()
                              : distinct.size() == 3;
        if (ok)
            kept.push_back(std::move(p));
        else
            ++skipped;
    }
    polygons.swap(kept);
    return skipped;
}

void drop_unused_vertices(Eigen::MatrixXf& positions, std::vector<Polygon>& polygons)
{
    const uint32_t n = uint32_t(positions.cols());
    // The map serves twice: first INVALID means unused and 0 used, then each used entry gets its
    // new number. With vertices 1, 3 and 4 of five in use, they become 0, 1 and 2.
    std::vector<uint32_t> map(n, INVALID);
    for (const Polygon& p : polygons)
        for (uint32_t v : p)
            if (v < n)
                map[v] = 0;
    uint32_t next = 0;
    for (uint32_t v = 0; v < n; ++v)
        if (map[v] != INVALID)
        {
            // next <= v holds throughout, so the copy does not overwrite a column still to be
            // read.
            positions.col(next) = positions.col(v);
            map[v] = next++;
        }
    positions.conservativeResize(positions.rows(), next);
    // Corners that named no vertex become INVALID instead of keeping a number that could now look
    // valid.
    for (Polygon& p : polygons)
        for (uint32_t& v : p)
            v = v < n ? map[v] : INVALID;
}
