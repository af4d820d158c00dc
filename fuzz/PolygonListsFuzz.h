#pragma once

// Shared by the polygon-file reader fuzz targets: a reader must fail or
// succeed without crashing, hanging or allocating beyond what the input can
// describe, and a success must hold only indices in range.

#include "common/LcMeshFiles.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

template <typename ReadFunction>
int fuzzPolygonReader(ReadFunction read, const uint8_t* data, size_t size)
{
    LcPolygonLists mesh;
    std::string error;
    if (read(reinterpret_cast<const char*>(data), size, mesh, error))
    {
        for (int32_t v : mesh.corners)
            if (v < 0 || size_t(v) >= mesh.vertexCount())
                std::abort();
        for (int32_t t : mesh.cornerTexCoords)
            if (t >= 0 && size_t(t) >= mesh.texCoordCount())
                std::abort();
        // Every face has its group; no vertex that is not a finite number
        // survives the read.
        if (!mesh.faceGroups.empty() && mesh.faceGroups.size() != mesh.faceCount())
            std::abort();
        for (uint32_t g : mesh.faceGroups)
            if (g >= mesh.groupNames.size())
                std::abort();
        for (float p : mesh.positions)
            if (!std::isfinite(p))
                std::abort();
        // The editable mesh's loader cuts faces with repeated vertices into
        // loops: afterwards no face names a vertex twice, and the parallel
        // lists still match.
        const size_t texEntries = mesh.cornerTexCoords.size(), groups = mesh.faceGroups.size();
        lcSplitRepeatedCorners(mesh);
        if (mesh.faceStarts.back() != mesh.corners.size() || (texEntries && mesh.cornerTexCoords.size() != mesh.corners.size())
            || (groups && mesh.faceGroups.size() != mesh.faceCount()))
            std::abort();
        for (size_t f = 0; f < mesh.faceCount(); ++f)
            for (uint32_t k = mesh.faceStarts[f]; k < mesh.faceStarts[f + 1]; ++k)
                for (uint32_t j = mesh.faceStarts[f]; j < k; ++j)
                    if (mesh.corners[j] == mesh.corners[k])
                        std::abort();
    }
    return 0;
}
