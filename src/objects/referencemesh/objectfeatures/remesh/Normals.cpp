/*
 * Computes one unit normal per vertex by summing the surrounding face normals, weighted by the
 * corner angle at the vertex. A first parallel pass fills a six-row table per face; the vertex
 * passes read that table while they walk the fan from half-edge to half-edge, with V2E giving the
 * start and E2E the neighbour across an edge. The crease variant puts a pass in between that moves
 * the start to just behind a crease, so that the final walk covers one sector. Vertices without a
 * usable fan get the X axis, so no column of N stays unwritten.
 */
#include "Normals.h"

#include "Adjacency.h"
#include "DirectedEdges.h"

#include <Eigen/Geometry>
#include "KernelLog.h"
#include "LargeArrays.h"
#include "Timing.h"

#include "common/LcParallel.h"

#include <tbb/spin_mutex.h>

#include <atomic>
#include <cmath>
#include <string>

namespace
{

constexpr uint32_t kGrain = 1024;
constexpr float kTiny = 2.938736e-39f;  // 2^-128

// Different i run concurrently, so body(i) may write only what belongs to i, or shared data
// through an atomic or a lock. The zero increment announces the phase before the first chunk is
// done.
template <class Body>
void chunks(uint32_t count, const ProgressCallback& progress, const char* text, const Body& body)
{
    if (progress)
        progress(text, 0.0f);
    lcparallel::forChunks(count, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i != end; ++i)
            body(i);
        report_chunk_progress(progress, text, begin, end, count);
    });
}

// Angle at the vertex that e leaves, in the face of e; NaN when undefined.
float corner_angle(const MatrixXu& F, const Eigen::MatrixXf& V, uint32_t e)
{
    // Half-edge e belongs to face e / 3 and leaves corner e % 3: e = 7 is corner 1 of face 2.
    const uint32_t f = e / 3, k = e % 3;
    const Eigen::Vector3f p = V.col(F(k, f));
    const Eigen::Vector3f dn = V.col(F((k + 1) % 3, f)) - p;
    const Eigen::Vector3f dp = V.col(F((k + 2) % 3, f)) - p;
    // A zero-length edge makes this 0 / 0, hence NaN, which add_corner() leaves out of the sum.
    const float x = dn.dot(dp) / std::sqrt(dp.squaredNorm() * dn.squaredNorm());
    return approx_acos(x);
}

// Per face its unit normal (rows 0-2) and the angles at its three corners
// (rows 3-5), so that the vertex loops read one column per fan step.
Eigen::MatrixXf face_data(const MatrixXu& F, const Eigen::MatrixXf& V,
                          std::atomic<uint32_t>& degenerate, const ProgressCallback& progress,
                          const char* text)
{
    Eigen::MatrixXf data;
    resize_large(data, 6, F.cols());
    chunks(uint32_t(F.cols()), progress, text, [&](uint32_t f) {
        const Eigen::Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
        const Eigen::Vector3f n = (p1 - p0).cross(p2 - p0);
        const float length = n.norm();
        // A degenerate face keeps this axis as its normal, so the dot products of the crease tests
        // stay finite. The counter is read only for the closing line, so relaxed increments are
        // enough.
        Eigen::Vector3f unit = Eigen::Vector3f::UnitX();
        if (!(length >= kTiny))  // also NaN
            degenerate.fetch_add(1, std::memory_order_relaxed);
        else
            unit = n / length;
        data(0, f) = unit.x();
        data(1, f) = unit.y();
        data(2, f) = unit.z();
        for (uint32_t k = 0; k < 3; ++k)
            data(3 + k, f) = corner_angle(F, V, 3 * f + k);
    });
    return data;
}

// angle x face normal of half-edge e, or nothing when the angle is not finite.
void add_corner(const Eigen::MatrixXf& data, uint32_t e, Eigen::Vector3f& sum)
{
    const uint32_t f = e / 3;
    const float angle = data(3 + e % 3, f);
    if (std::isfinite(angle))
        sum += angle * Eigen::Vector3f(data(0, f), data(1, f), data(2, f));
}

// Column i of M = v, one coordinate at a time (GCC 12 misreads Eigen's packet
// store of a 3-vector into a dynamic column as an out-of-bounds access).
void store(Eigen::MatrixXf& M, uint32_t i, const Eigen::Vector3f& v)
{
    M(0, i) = v.x();
    M(1, i) = v.y();
    M(2, i) = v.z();
}

Eigen::Vector3f face_normal(const Eigen::MatrixXf& data, uint32_t f)
{
    return Eigen::Vector3f(data(0, f), data(1, f), data(2, f));
}

Eigen::Vector3f finish(const Eigen::Vector3f& sum)
{
    // Contributions that cancel out, or a vertex whose corners were all skipped, leave a sum too
    // short to divide by; the X axis replaces it.
    const float length = sum.norm();
    if (length > kTiny)
        return sum / length;
    return Eigen::Vector3f::UnitX();
}

void closing_line(uint32_t degenerate, size_t creases, const LapTimer& timer,
                  const ProgressCallback& progress)
{
    // Ends the line that the caller opened before its first pass, hence the line break here;
    // counts of zero are left out.
    std::string text = "done. (";
    if (degenerate)
        text += std::to_string(degenerate) + " degenerate faces, ";
    if (creases)
        text += std::to_string(creases) + " crease vertices, ";
    log_text(progress, text + "took " + format_elapsed(timer) + ")\n");
}

} // namespace

float approx_acos(float x)
{
    // The polynomial covers 0 to 1 and negative x is mirrored about pi / 2: 0.5 gives about
    // 1.04715, and -0.5 gives 3.14159 - 1.04715 = 2.09444. Beyond 1 in magnitude the square root
    // yields NaN.
    const float u = std::abs(x);
    const float r =
        (((-0.0187293f * u + 0.0742610f) * u - 0.2121144f) * u + 1.5707288f) * std::sqrt(1.0f - u);
    return x >= 0 ? r : 3.1415927f - r;
}

void generate_smooth_normals(const MatrixXu& F, const Eigen::MatrixXf& V, const VectorXu& V2E,
                             const VectorXu& E2E, const VectorXb& nonmanifold,
                             Eigen::MatrixXf& N, const ProgressCallback& progress)
{
    log_text(progress, "Computing vertex normals .. ");
    const LapTimer timer;
    std::atomic<uint32_t> degenerate{0};
    const Eigen::MatrixXf Nf =
        face_data(F, V, degenerate, progress, "Computing vertex normals (1/2)");
    resize_large(N, 3, V.cols());
    chunks(uint32_t(V.cols()), progress, "Computing vertex normals (2/2)", [&](uint32_t v) {
        const uint32_t start = V2E[v];
        if (nonmanifold[v] || start == INVALID)
        {
            N.col(v) = Eigen::Vector3f::UnitX();
            return;
        }
        Eigen::Vector3f sum = Eigen::Vector3f::Zero();
        uint32_t e = start;
        do
        {
            // The opposite half-edge arrives at v, so its successor in that face leaves v again:
            // this is one step around the fan. The walk goes one way only, so on an open fan it
            // sees just the faces from the start up to the border.
            add_corner(Nf, e, sum);
            const uint32_t opposite = E2E[e];
            if (opposite == INVALID)
                break;
            e = dedge_next_3(opposite);
        } while (e != start);
        store(N, v, finish(sum));
    });
    closing_line(degenerate, 0, timer, progress);
}

void generate_crease_normals(const MatrixXu& F, const Eigen::MatrixXf& V, const VectorXu& V2E,
                             const VectorXu& E2E, VectorXb boundary, const VectorXb& nonmanifold,
                             float crease_angle, Eigen::MatrixXf& N, std::set<uint32_t>& creases,
                             const ProgressCallback& progress)
{
    log_text(progress, "Computing vertex & crease normals .. ");
    creases.clear();
    // The cosine falls as the angle grows, so an edge is a crease when the dot product of its face
    // normals is below this: 30 degrees gives about 0.866.
    const float threshold = float(std::cos(double(crease_angle) * M_PI / 180.0));
    const LapTimer timer;
    // A private copy, because the next pass redirects entries; each vertex touches its own entry
    // only, so that pass needs no lock.
    VectorXu start = V2E;
    std::atomic<uint32_t> degenerate{0};
    const Eigen::MatrixXf Nf =
        face_data(F, V, degenerate, progress, "Computing vertex & crease normals (1/3)");

    chunks(uint32_t(V.cols()), progress, "Computing vertex & crease normals (2/3)",
           [&](uint32_t v) {
               const uint32_t first = start[v];
               if (nonmanifold[v] || first == INVALID)
                   return;
               uint32_t best = INVALID, e = first;
               for (;;)
               {
                   const uint32_t opposite = E2E[e];
                   if (opposite == INVALID)
                       break;
                   const uint32_t x = dedge_next_3(opposite);
                   // Of the half-edges that directly follow a crease the highest index wins,
                   // whatever half-edge the ring was entered at. With the ring 3, 10, 20, 31 and
                   // creases between 3 and 10 and between 20 and 31, the candidates are 10 and 31,
                   // and 31 is kept.
                   if (face_normal(Nf, x / 3).dot(face_normal(Nf, e / 3)) < threshold &&
                       (best == INVALID || x > best))
                       best = x;
                   e = x;
                   if (e == first)
                       break;
               }
               // A boundary vertex keeps its V2E start, since its open fan cannot be walked round
               // past the border.
               if (best != INVALID && !boundary[v])
                   start[v] = best;
           });

    resize_large(N, 3, V.cols());
    tbb::spin_mutex creaseMutex;
    chunks(uint32_t(V.cols()), progress, "Computing vertex & crease normals (3/3)",
           [&](uint32_t v) {
               const uint32_t first = start[v];
               if (nonmanifold[v] || first == INVALID)
               {
                   N.col(v) = Eigen::Vector3f::UnitX();
                   return;
               }
               Eigen::Vector3f sum = Eigen::Vector3f::Zero();
               uint32_t e = first;
               for (;;)
               {
                   add_corner(Nf, e, sum);
                   const uint32_t opposite = E2E[e];
                   if (opposite == INVALID)
                       break;
                   const uint32_t x = dedge_next_3(opposite);
                   // The corner of e is already in the sum, so the sector includes the face before
                   // the crease. Started at 31 in the ring above, the walk adds 31 and 3 and stops
                   // before 10. With a single crease it goes all the way round, sums the whole fan
                   // and still records the vertex.
                   if (threshold > face_normal(Nf, e / 3).dot(face_normal(Nf, x / 3)))
                   {
                       // std::set does not allow concurrent inserts; as it is ordered, its content
                       // does not depend on which thread comes first.
                       tbb::spin_mutex::scoped_lock lock(creaseMutex);
                       creases.insert(v);
                       break;
                   }
                   e = x;
                   if (e == first)
                       break;
               }
               store(N, v, finish(sum));
           });
    closing_line(degenerate, creases.size(), timer, progress);
}
