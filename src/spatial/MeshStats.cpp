/*
 * Adds up mesh or point cloud statistics in parallel over chunks of faces or vertices. While the
 * reduction runs, the average and centre fields of MeshStats hold plain sums; they are divided
 * once, after the last join. The chunk bodies add to the accumulator they are given and the joins
 * combine two of them, so a default MeshStats must stay neutral: an empty box and zeros.
 */
#include "spatial/MeshStats.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>

namespace
{

// With the simple partitioner, ranges are halved until they hold at most this many elements: 3000
// faces become four chunks of 750.
constexpr uint32_t kGrain = 1024;

template <class Body, class Join>
MeshStats reduce(uint32_t count, bool deterministic, const Body& body, const Join& join)
{
    const tbb::blocked_range<uint32_t> range(0, count, kGrain);
    // TBB may pass in an accumulator that already holds earlier chunks, so the body must extend it
    // and never start afresh.
    auto leaf = [&](const tbb::blocked_range<uint32_t>& r, MeshStats acc) {
        body(r, acc);
        return acc;
    };
    // Float sums depend on the order of addition. Fixed chunks joined in a fixed tree repeat the
    // rounding whatever the thread count; the plain reduction splits by load and may differ in the
    // last digits.
    if (deterministic)
        return tbb::parallel_deterministic_reduce(range, MeshStats(), leaf, join,
                                                  tbb::simple_partitioner());
    return tbb::parallel_reduce(range, MeshStats(), leaf, join);
}

} // namespace

MeshStats compute_mesh_stats(const MatrixXu& F, const Eigen::MatrixXf& V, bool deterministic,
                             const ProgressCallback& progress)
{
    if (F.size() != 0)
    {
        const uint32_t faces = uint32_t(F.cols());
        if (progress)
            progress("Computing mesh statistics", 0.0f);
        MeshStats stats = reduce(
            faces, deterministic,
            [&](const tbb::blocked_range<uint32_t>& r, MeshStats& s) {
                for (uint32_t f = r.begin(); f != r.end(); ++f)
                {
                    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
                    for (int i = 0; i < 3; ++i)
                    {
                        const Eigen::Vector3f p = V.col(F(i, f));
                        const Eigen::Vector3f q = V.col(F((i + 1) % 3, f));
                        const float side = (p - q).norm();
                        s.average_edge_length += side;
                        s.maximum_edge_length = std::max(s.maximum_edge_length, double(side));
                        s.bounding_box.extend(p);
                        centre += p;
                    }
                    centre *= 0.33333334f;
                    const Eigen::Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)),
                                          p2 = V.col(F(2, f));
                    const float area = 0.5f * (p1 - p0).cross(p2 - p0).norm();
                    // A degenerate face has area 0 and adds nothing to the area or the weighted
                    // centre, though its sides and corners still count.
                    s.surface_area += area;
                    s.weighted_center += area * centre;
                }
                report_chunk_progress(progress, "Computing mesh statistics", r.begin(), r.end(), faces);
            },
            [](MeshStats left, const MeshStats& right) {
                left.bounding_box.extend(right.bounding_box);
                left.weighted_center += right.weighted_center;
                left.average_edge_length += right.average_edge_length;
                left.surface_area += right.surface_area;
                if (right.maximum_edge_length > left.maximum_edge_length)
                    left.maximum_edge_length = right.maximum_edge_length;
                return left;
            });
        // Three sides were added per face, so for two faces the sum is divided by 6; a side they
        // share was added twice.
        stats.average_edge_length /= 3.0 * double(faces);
        if (stats.surface_area > 0.0)
        {
            stats.weighted_center /= float(stats.surface_area);
        }
        else
        {
            // No area to weigh by (every face degenerate): the plain mean of
            // the vertices, never 0 / 0.
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            // This runs over the columns of V, so a vertex that no face uses counts here although
            // it never entered the box.
            for (Eigen::Index v = 0; v < V.cols(); ++v)
                sum += V.col(v).cast<double>();
            stats.weighted_center =
                V.cols() ? Eigen::Vector3f((sum / double(V.cols())).cast<float>())
                         : Eigen::Vector3f::Zero();
        }
        return stats;
    }

    const uint32_t vertices = uint32_t(V.cols());
    // Without vertices the box stays inverted, its minimum above its maximum, and the division by
    // the count below is avoided.
    if (vertices == 0)
        return MeshStats();
    if (progress)
        progress("Computing point cloud statistics", 0.0f);
    MeshStats stats = reduce(
        vertices, deterministic,
        [&](const tbb::blocked_range<uint32_t>& r, MeshStats& s) {
            for (uint32_t v = r.begin(); v != r.end(); ++v)
            {
                const Eigen::Vector3f p = V.col(v);
                s.bounding_box.extend(p);
                s.weighted_center += p;
            }
            report_chunk_progress(progress, "Computing point cloud statistics", r.begin(), r.end(),
                        vertices);
        },
        [](MeshStats left, const MeshStats& right) {
            left.bounding_box.extend(right.bounding_box);
            left.weighted_center += right.weighted_center;
            left.average_edge_length = left.maximum_edge_length = left.surface_area = 0.0;
            return left;
        });
    stats.average_edge_length = stats.maximum_edge_length = stats.surface_area = 0.0;
    stats.weighted_center /= float(vertices);
    return stats;
}
