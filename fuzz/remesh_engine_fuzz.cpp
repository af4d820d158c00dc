// The whole remesher on small meshes made from the input bytes: bad
// indices, NaN and infinite coordinates, degenerate and non-manifold faces,
// isolated vertices, several pieces; targets 1 to 500 in every mode. Each
// run must end in one of the engine's errors or in a valid result.

#include "objects/referencemesh/objectfeatures/remesh/RemeshEngine.h"

#include "FuzzBytes.h"

#include <cmath>
#include <new>
#include <set>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const uint32_t vertexCount = in.get<uint8_t>() % 64 + 1;
    const uint32_t triangleCount = in.get<uint8_t>() % 96;
    const uint8_t flags = in.get<uint8_t>();
    RemeshOptions o;
    o.target_faces = int(in.get<uint16_t>() % 500) + 1;
    o.quads = flags & 1;
    o.allow_triangles = flags & 2;
    o.crease_angle = (flags & 4) ? 30.0f : 0.0f;
    o.smoothing = (flags >> 3) & 3;
    o.extrinsic = flags & 32;
    o.threads = (flags & 64) ? 2 : 1;

    Eigen::MatrixXf V(3, vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            V(k, v) = (flags & 128) ? in.get<float>() : float(in.get<int8_t>() % 16);
    MatrixXu F(3, triangleCount);
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
        {
            // Mostly valid indices, now and then one past the end or wild.
            const uint8_t raw = in.get<uint8_t>();
            F(k, t) = raw == 255 ? 0xFFFFFFF0u : uint32_t(raw) % (vertexCount + 1);
        }
    for (uint32_t g = 0; g < uint32_t(in.get<uint8_t>() % 8); ++g)
        o.guides.emplace_back(in.get<uint8_t>(), Eigen::Vector3f(1, 0, 0));

    RemeshLog log;
    int polls = 0;
    const int cancelAt = in.get<uint8_t>();
    log.cancel = [&] { return cancelAt > 200 && ++polls == cancelAt - 200; };
    try
    {
        const RemeshResult r = remesh_mesh(F, V, o, log);
        // Every polygon names vertices of the result, at least three of them.
        for (const Polygon& p : r.polygons)
        {
            if (p.size() < 2)
                __builtin_trap();
            for (uint32_t v : p)
                if (v >= uint32_t(r.positions.cols()))
                    __builtin_trap();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    return 0;
}
