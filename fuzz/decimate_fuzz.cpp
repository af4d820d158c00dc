// Builds a triangle mesh from bytes (any positions, NaN and infinity
// included, any indices, degenerate and non-manifold triangles) and
// decimates it with options taken from the bytes.

#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"

#include "FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const int vertexCount = in.get<uint8_t>() + 1;
    const int triangleCount = in.get<uint8_t>() * 2;
    const uint8_t flags = in.get<uint8_t>();
    const int target = in.get<uint8_t>();

    QuadricDecimator d;
    d.reserve(vertexCount, triangleCount);
    for (int v = 0; v < vertexCount; ++v)
    {
        // Small integers mostly (shared planes, exact degeneracies); raw
        // floats when the flag says so.
        float p[3];
        for (float& c : p)
            c = (flags & 1) ? in.get<float>() : float(in.get<int8_t>() % 8);
        d.addVertex(p[0], p[1], p[2], float(in.get<uint8_t>()) / 255.0f);
    }
    for (int t = 0; t < triangleCount; ++t)
    {
        const int a = in.get<int8_t>(), b = in.get<int8_t>(), c = in.get<int8_t>();
        d.addTriangle(a, b, c);
    }
    d.uniformMode = flags & 2;
    d.edgeFactorOn = flags & 4;
    d.maskWeightingOn = flags & 8;
    d.edgeLengthLimitOn = flags & 16;
    d.maxSquaredEdgeLength = 4.0;
    d.iterations = (flags & 32) ? 10 : 30;
    d.updatePeriod = (flags & 64) ? 0 : 3;
    int polls = 0;
    DecimationReporter reporter;
    reporter.progress = [](const std::string&, int) {};
    reporter.log = [](const std::string&) {};
    reporter.takeCancel = [&polls, flags] { return (flags & 128) && ++polls == 5; };
    d.reporter = &reporter;

    const bool finished = d.decimate(target);
    if (finished)
    {
        // The result must index its own vertices only.
        for (int32_t t = 0; t < d.triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                if (d.triangles[size_t(t)].v[k] < 0 || d.triangles[size_t(t)].v[k] >= d.vertexCount)
                    __builtin_trap();
    }
    return 0;
}
