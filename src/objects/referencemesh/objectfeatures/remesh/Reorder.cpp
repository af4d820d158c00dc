/*
 * Renumbers a mesh so that neighbouring faces and their vertices lie close together in memory.
 * Faces are numbered breadth-first across shared edges, vertices in the order those faces first
 * name them, and the per-vertex and per-face matrices are permuted to match.
 */
#include "Reorder.h"

#include "Adjacency.h"
#include "DirectedEdges.h"

#include <deque>
#include <stdexcept>

// V[0] supplies the positions for the edge structure. Every matrix in V needs its column count,
// every one in F_V that of F, or the call throws.
void reorder_mesh(MatrixXu& F, std::vector<Eigen::MatrixXf>& V, std::vector<Eigen::MatrixXf>& F_V,
                  const ProgressCallback& progress)
{
    if (V.empty())
        throw std::runtime_error("reorder_mesh: inconsistent input!");
    VectorXu V2E, E2E;
    VectorXb boundary, nonmanifold;
    build_directed_edges(F, V[0], V2E, E2E, boundary, nonmanifold, ProgressCallback(), true);

    const uint32_t r = uint32_t(F.rows());
    const uint32_t m = uint32_t(F.cols());
    const uint32_t n = uint32_t(V[0].cols());
    for (const Eigen::MatrixXf& matrix : V)
        if (matrix.cols() != V[0].cols())
            throw std::runtime_error("reorder_mesh: inconsistent input!");
    for (const Eigen::MatrixXf& matrix : F_V)
        if (matrix.cols() != F.cols())
            throw std::runtime_error("reorder_mesh: inconsistent input!");

    std::vector<Eigen::MatrixXf> newV, newFV;
    newV.reserve(V.size());
    newFV.reserve(F_V.size());
    for (const Eigen::MatrixXf& matrix : V)
        newV.emplace_back(matrix.rows(), matrix.cols());
    for (const Eigen::MatrixXf& matrix : F_V)
        newFV.emplace_back(matrix.rows(), matrix.cols());
    MatrixXu newF(F.rows(), F.cols());

    // Unreached faces as flags with a cursor at the lowest one still unreached,
    // and the vertex map as a flat array: the numbering is the same on every
    // standard library.
    std::vector<uint8_t> unreached(m, 1);
    uint32_t unreachedCount = m, cursor = 0;
    std::vector<uint32_t> vertexMap(n, INVALID);
    std::deque<uint32_t> queue;
    uint32_t nF = 0, nV = 0;

    while (unreachedCount > 0)
    {
        if (queue.empty())
        {
            // The cursor need not go back, since reached faces stay reached. An unreached face
            // must lie ahead while unreachedCount > 0, so the scan ends inside the array.
            while (!unreached[cursor])
                ++cursor;
            unreached[cursor] = 0;
            --unreachedCount;
            queue.push_back(cursor);
        }
        while (!queue.empty())
        {
            const uint32_t f = queue.front();
            queue.pop_front();
            const uint32_t g = nF++;
            for (size_t k = 0; k < F_V.size(); ++k)
                newFV[k].col(g) = F_V[k].col(f);
            for (uint32_t j = 0; j < r; ++j)
            {
                const uint32_t v = F(j, f);
                uint32_t& mapped = vertexMap[v];
                // First use fixes the number: faces (7,2,5) and then (5,2,9) become (0,1,2) and
                // (2,1,3).
                if (mapped == INVALID)
                {
                    mapped = nV++;
                    for (size_t k = 0; k < V.size(); ++k)
                        newV[k].col(mapped) = V[k].col(v);
                }
                newF(j, g) = mapped;
                // Directed edges are numbered r * face + corner, so dividing the opposite edge by
                // r gives the neighbouring face.
                const uint32_t opposite = E2E[r * f + j];
                if (opposite != INVALID)
                {
                    const uint32_t h = opposite / r;
                    if (unreached[h])
                    {
                        // Marked when queued, not when taken out; otherwise two neighbours could
                        // queue the same face twice.
                        unreached[h] = 0;
                        --unreachedCount;
                        queue.push_back(h);
                    }
                }
            }
            if (progress && unreachedCount % 10000 == 0)
                progress("Reordering mesh indices", 1.0f - float(unreachedCount) / float(m));
        }
    }

    // The walk reads the old matrices to its end, so they are replaced only now.
    F = std::move(newF);
    for (size_t k = 0; k < V.size(); ++k)
    {
        // Vertices no face names got no number, and their spare columns are cut off here.
        newV[k].conservativeResize(Eigen::NoChange, nV);
        V[k] = std::move(newV[k]);
    }
    for (size_t k = 0; k < F_V.size(); ++k)
    {
        newFV[k].conservativeResize(Eigen::NoChange, nF);
        F_V[k] = std::move(newFV[k]);
    }
}
