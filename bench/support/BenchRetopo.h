#pragma once

// A benchmark mesh as the retopology pipeline's input.

#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"
#include "support/BenchMeshes.h"

#include <map>
#include <string>

namespace bench
{

// The pipeline's options from a table; a key not in it reads 0.
class RetopoTableSettings : public RetopoSettings
{
public:
    std::map<std::string, double> values;
    double number(const std::string& key) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }
};

inline RetopoInput toRetopoInput(const Mesh& m)
{
    RetopoInput in;
    in.vertices.resize(m.vertexCount(), 3);
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
        in.vertices.row(v) << m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2];
    in.triangles.resize(m.triangleCount(), 3);
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
        in.triangles.row(t) << int(m.faces[3 * t]), int(m.faces[3 * t + 1]), int(m.faces[3 * t + 2]);
    return in;
}

}  // namespace bench
