// Index soups from bytes (bow-ties, repeated and one-sided sides, indices
// out of range, degenerate triangles, any positions) through the border
// loops and the glue caps: every walk ends and every index stays in range.

#include "common/LcMeshMatrixOps.h"
#include "objects/referencemesh/objectfeatures/LcGlueCore.h"

#include "FuzzBytes.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const int vertexCount = in.get<uint8_t>() % 64 + 1;
    const int triangleCount = in.get<uint8_t>();
    const uint8_t flags = in.get<uint8_t>();
    LcVertexMatrix V(vertexCount, 3);
    for (int v = 0; v < vertexCount; ++v)
        for (int c = 0; c < 3; ++c)
            V(v, c) = (flags & 1) ? double(in.get<float>()) : double(in.get<int8_t>() % 4);
    LcFaceMatrix F(triangleCount, 3);
    for (int t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            F(t, c) = (flags & 2) ? int(in.get<int8_t>()) : int(in.get<uint8_t>() % uint8_t(vertexCount));

    size_t sides = 0;
    const auto loops = boundaryLoops(F, vertexCount);
    for (const auto& loop : loops)
    {
        sides += loop.size();
        for (int32_t v : loop)
            if (v < 0 || v >= vertexCount)
                std::abort();
    }
    // Each border side is walked once at most.
    if (sides > size_t(triangleCount) * 3)
        std::abort();

    const LcGlueCaps caps = lcGlueCapLoops(V, loops);
    const uint32_t limit = uint32_t(vertexCount) + uint32_t(caps.centres.size());
    for (const auto& t : caps.triangles)
        for (uint32_t v : t)
            if (v >= limit)
                std::abort();
    return 0;
}
