// OBJ bytes as a custom bake cage: read, gathered, turned into bake
// triangles with tangent frames. Either the cage is refused or every
// triangle's indices address the gathered lists.
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LcBakeState state;
    state.options.splitMode = int(size % 5);
    const bool gathered = bakeGatherCustomCageBytes(state, reinterpret_cast<const char*>(data), size);
    bakeGenerateTriangles(state);
    if (!gathered && !state.triangles.empty())
        std::abort();
    for (const LcBakeTriangle& t : state.triangles)
        for (int k = 0; k < 3; ++k)
            if (t.vertexIndex[k] >= state.vertices.size() || t.texCoordIndex[k] >= state.uvVertices.size()
                || t.faceIndex < 0 || size_t(t.faceIndex) >= state.faces.size())
                std::abort();
    return 0;
}
