// Builds a small mesh, a frame field, feature sides, hard edges and a target
// length from bytes (bad indices, NaN, duplicated and non-manifold
// triangles, isolated vertices, several pieces, holes) and parametrises it.
// A status or a valid map: finite coordinates and corner rows in range.

#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"

#include "FuzzBytes.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const int vertexCount = in.get<uint8_t>() % 48 + 1;
    const int triangleCount = in.get<uint8_t>() % 64;
    const uint8_t flags = in.get<uint8_t>();

    LcParametrizationInput p;
    p.V.resize(vertexCount, 3);
    for (int v = 0; v < vertexCount; ++v)
        for (int c = 0; c < 3; ++c)
            // Small integers mostly (exact degeneracies); raw floats when asked.
            p.V(v, c) = (flags & 1) ? double(in.get<float>()) : double(in.get<int8_t>() % 6);
    p.F.resize(triangleCount, 3);
    for (int t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
        {
            const int index = in.get<int8_t>();
            // Mostly valid indices; a bad one when the flag lets raw bytes through.
            p.F(t, c) = (flags & 2) ? index : std::abs(index) % vertexCount;
        }
    p.fieldDir1.resize(triangleCount, 3);
    p.fieldDir2.resize(triangleCount, 3);
    for (int t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
        {
            p.fieldDir1(t, c) = (flags & 4) ? double(in.get<float>()) : double(in.get<int8_t>()) / 16;
            p.fieldDir2(t, c) = (flags & 4) ? double(in.get<float>()) : double(in.get<int8_t>()) / 16;
        }
    for (float& e : p.boxExtents)
        e = float(in.get<uint8_t>()) / 16;
    p.area = double(in.get<uint8_t>()) / 8;
    p.targetFaceCount = in.get<uint8_t>();
    p.targetEdgeLength = (flags & 8) ? double(in.get<float>()) : 0.5;
    const int features = in.get<uint8_t>() % 16;
    for (int i = 0; i < features; ++i)
    {
        const std::array<int, 2> side{in.get<int8_t>(), in.get<int8_t>() % 4};
        ((flags & 16) ? p.hardEdgeCorners : p.featureEdges).push_back(side);
    }
    p.useHardFeatures = flags & 32;
    p.quality.roundingThreshold = (flags & 64) ? 3.0 : 0.5;
    p.quality.maxLocalIterations = (flags & 128) ? 50 : 100000;

    LcParametrizationResult r;
    if (lcParametrize(p, r) == LcSolveStatus::Done)
    {
        if (!r.uv.allFinite() || r.uvFaces.rows() != p.F.rows())
            std::abort();
        if (r.uvFaces.size() && (r.uvFaces.minCoeff() < 0 || r.uvFaces.maxCoeff() >= r.uv.rows()))
            std::abort();
    }
    return 0;
}
