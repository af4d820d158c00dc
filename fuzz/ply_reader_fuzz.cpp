// Feeds arbitrary bytes to the PLY reader: it must fail or succeed without
// crashing, hanging or allocating beyond what the input can describe, and a
// success must hold only indices in range.
#include "common/LcMeshFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LcPolygonLists mesh;
    std::string error;
    if (lcReadPly(reinterpret_cast<const char*>(data), size, mesh, error))
    {
        for (int32_t v : mesh.corners)
            if (v < 0 || size_t(v) >= mesh.vertexCount())
                std::abort();
        for (int32_t t : mesh.cornerTexCoords)
            if (t >= 0 && size_t(t) >= mesh.texCoordCount())
                std::abort();
    }
    return 0;
}
