/*
 * Gives each vertex the part of its surrounding triangles that lies nearest to it in the
 * barycentric sense, by circling the vertex from V2E through E2E and adding one share per face. It
 * needs finished tables from build_directed_edges and triangular faces. Vertices are independent,
 * so the chunks write A without locking.
 */
#include "DualAreas.h"

#include "Adjacency.h"
#include "DirectedEdges.h"
#include "KernelLog.h"
#include "LargeArrays.h"

#include "common/LcParallel.h"

#include <Eigen/Geometry>


void compute_dual_vertex_areas(const MatrixXu& F, const Eigen::MatrixXf& V, const VectorXu& V2E,
                               const VectorXu& E2E, const VectorXb& nonmanifold,
                               Eigen::VectorXf& A, const ProgressCallback& progress)
{
    const uint32_t n = uint32_t(V.cols());
    resize_large(A, n);
    // Non-manifold and unused vertices are skipped below and keep this zero.
    A.setZero();
    log_text(progress, "Computing dual vertex areas .. ");
    const char* text = "Computing dual vertex areas";
    if (progress)
        progress(text, 0.0f);
    lcparallel::forChunks(n, [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i != end; ++i)
            {
                const uint32_t start = V2E[i];
                if (nonmanifold[i] || start == INVALID)
                    continue;
                float sum = 0.0f;
                uint32_t e = start;
                do
                {
                    const uint32_t f = e / 3, k = e % 3;
                    const Eigen::Vector3f p = V.col(F(k, f));
                    const Eigen::Vector3f pn = V.col(F((k + 1) % 3, f));
                    const Eigen::Vector3f pp = V.col(F((k + 2) % 3, f));
                    const Eigen::Vector3f c = (p + pp + pn) * 0.33333334f;
                    const Eigen::Vector3f mp = (p + pp) * 0.5f, mn = (p + pn) * 0.5f;
                    // Two triangles, from p to the centroid and to each edge midpoint, make up a
                    // third of the face. For corners (0,0), (3,0), (0,3) and p at the origin, 0.5
                    // * (1.5 + 1.5) = 1.5 of 4.5.
                    sum += 0.5f * ((p - c).cross(p - mp).norm() + (p - c).cross(p - mn).norm());
                    const uint32_t opposite = E2E[e];
                    if (opposite == INVALID)
                        break;
                    e = dedge_next_3(opposite);
                } while (e != start);
                A[i] = sum;
            }
            report_chunk_progress(progress, text, begin, end, n);
        });
}
