// Builds a small mesh with random per-corner (u, v) from bytes: small integer
// and half-integer coordinates (exact degeneracies: points on sides and
// corners, lines through vertices), fold-overs, NaN, huge values, seams that
// do not match, bad indices. The extractor gives a status or quads with four
// valid, distinct vertex indices and finite positions.

#include "objects/referencemesh/objectfeatures/retopologize/kernels/QuadExtractor.h"

#include "FuzzBytes.h"

#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const int vertexCount = in.get<uint8_t>() % 32 + 1;
    const int triangleCount = in.get<uint8_t>() % 48;
    const uint8_t flags = in.get<uint8_t>();

    Eigen::MatrixXd V(vertexCount, 3);
    for (int v = 0; v < vertexCount; ++v)
        for (int c = 0; c < 3; ++c)
            V(v, c) = double(in.get<int8_t>() % 8);
    Eigen::MatrixXi F(triangleCount, 3);
    for (int t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
        {
            const int index = in.get<int8_t>();
            F(t, c) = (flags & 1) ? index : std::abs(index) % vertexCount;
        }
    // Per vertex coordinates shared by its corners (a seamless map), unless
    // the corners get coordinates of their own.
    Eigen::MatrixXd shared(vertexCount, 2);
    for (int v = 0; v < vertexCount; ++v)
        for (int c = 0; c < 2; ++c)
            shared(v, c) = double(in.get<int8_t>() % 16) / 2;
    Eigen::MatrixXd uv(3 * triangleCount + 1, 2);
    Eigen::MatrixXi uvFaces(triangleCount, 3);
    for (int t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
        {
            const int row = 3 * t + c;
            uvFaces(t, c) = (flags & 2) ? int(in.get<int8_t>()) : row;
            const int v = std::abs(F(t, c)) % vertexCount;
            uv.row(row) = shared.row(v);
            if (flags & 4)
            {
                // A seam: a quarter turn and an integer shift, sometimes off.
                const int turn = in.get<uint8_t>() % 4;
                for (int k = 0; k < turn; ++k)
                    uv.row(row) = Eigen::RowVector2d(-uv(row, 1), uv(row, 0));
                uv(row, 0) += double(in.get<int8_t>() % 4) + ((flags & 8) ? double(in.get<int8_t>()) / 64 : 0.0);
            }
            if ((flags & 16) && in.get<uint8_t>() == 7)
                uv(row, 0) = std::numeric_limits<double>::quiet_NaN();
            if ((flags & 32) && in.get<uint8_t>() == 9)
                uv(row, 1) = (flags & 64) ? 1e300 : -4e9;
        }
    uv.row(3 * triangleCount) << 0, 0;

    LcQuadMeshResult result;
    const LcQuadExtractionStatus status =
        lcExtractQuadMesh(V, F, uv, uvFaces, result, nullptr, nullptr, (flags & 128) ? 64 : 4096);
    if (status != LcQuadExtractionStatus::Done)
    {
        if (result.quads.rows() != 0)
            std::abort();
        return 0;
    }
    if (!result.vertices.allFinite())
        std::abort();
    for (Eigen::Index q = 0; q < result.quads.rows(); ++q)
        for (int k = 0; k < 4; ++k)
        {
            const int v = result.quads(q, k);
            if (v < 0 || v >= result.vertices.rows())
                std::abort();
            for (int l = 0; l < k; ++l)
                if (result.quads(q, l) == v)
                    std::abort();
        }
    return 0;
}
