// Runs the retopology preparation and the direction-field deformation on a
// small mesh built from bytes (any positions, NaN and infinity included, any
// indices, degenerate and non-manifold triangles), with a mask, sketch
// lines, a symmetry plane and options taken from the bytes. The run must end
// with a status, and an Ok run with a finite state.

#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"

#include "FuzzBytes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace
{

class Settings : public RetopoSettings
{
public:
    std::map<std::string, double> values;
    // A key that is not in the table reads as 0, so an option the target does not set counts as
    // off instead of throwing.
    double number(const std::string& key) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }
};

class Sink : public RetopoSink
{
public:
    int polls = 0;
    int cancelAt = -1;
    void log(const std::string&) override {}
    void alert(const std::string&) override {}
    void startStepTimer(const std::string&) override {}
    void logStepTime() override {}
    // With cancelAt 0 the first poll cancels, with 3 the fourth, and each later poll does so too.
    // At -1 nothing is counted and the run is never cancelled.
    bool cancelRequested() override { return cancelAt >= 0 && ++polls > cancelAt; }
};

void requireFinite(const Eigen::MatrixXd& m)
{
    if (!m.allFinite())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const int vertexCount = in.get<uint8_t>() % 64 + 1;
    const int triangleCount = in.get<uint8_t>() % 96;
    const uint8_t flags = in.get<uint8_t>();
    const uint8_t options = in.get<uint8_t>();

    RetopoInput input;
    input.vertices.resize(vertexCount, 3);
    // Without flag 1 the coordinates are whole numbers from -7 to 7 (-9 gives -1), so coincident
    // vertices and flat triangles are common; with it, raw floats bring in NaN and infinity.
    for (int v = 0; v < vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            input.vertices(v, k) = (flags & 1) ? double(in.get<float>()) : double(in.get<int8_t>() % 8);
    input.triangles.resize(triangleCount, 3);
    // Indices stay raw, -128 to 127 against at most 64 vertices, so the preparation meets negative
    // and too large ones.
    for (int t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            input.triangles(t, k) = in.get<int8_t>();
    // One value from 0 to 1 per vertex. The list stays empty without the flag, even when the
    // useMask option below is on.
    if (flags & 2)
        for (int v = 0; v < vertexCount; ++v)
            input.maskValues.push_back(double(in.get<uint8_t>()) / 255.0);
    if (flags & 4)
    {
        // Odd triangles go to a, even ones to b. Option bit 1 shows b and bit 2 selects it, so the
        // selected group can be a hidden one.
        RetopoGroup a, b;
        for (int t = 0; t < triangleCount; ++t)
            ((t % 2) ? a : b).triangles.push_back(t);
        b.visible = options & 1;
        // The groups are copied here, so they must be complete by now.
        input.groups = {a, b};
        input.selectedGroup = (options & 2) ? 1 : 0;
    }
    // The rays are cast from several threads at once: the answers come from
    // a table read beforehand, picked by the ray's origin.
    struct Hit
    {
        int triangle;
        double u, v;
    };
    std::array<Hit, 8> hits;
    // A negative triangle stands for a miss, and others may lie past the mesh. The two coordinates
    // run from -2 to 127/64, so they can fall outside the triangle.
    for (Hit& h : hits)
        h = {int(in.get<int8_t>()), double(in.get<int8_t>()) / 64.0, double(in.get<int8_t>()) / 64.0};
    // The table is captured by value and only read, so concurrent calls need no lock. The same
    // origin gets the same answer in whatever order the threads ask; the direction plays no part.
    input.intersect = [hits](const Eigen::Vector3d& origin, const Eigen::Vector3d&, int& t, double& u, double& v) {
        uint64_t bits = 0;
        const double x = origin.x() + origin.y() + origin.z();
        std::memcpy(&bits, &x, sizeof bits);
        // A sum that fits a float has its low 29 bits zero as a double, so the plain remainder
        // would pick entry 0. Folding the upper bits down lets the last float bits choose: 1 +
        // 2^-23 picks entry 1, while 1 still picks entry 0.
        const Hit& h = hits[size_t((bits ^ (bits >> 29)) % hits.size())];
        t = h.triangle;
        u = h.u;
        v = h.v;
        // The outputs are written on a miss as well; only the return value tells the two apart.
        return t >= 0;
    };
    input.symmetryOn = (flags & 8) != 0;
    // These six bytes are consumed even with symmetry off, so the flag does not shift what
    // follows. The normal has parts from -2 to 2 and may be the zero vector.
    for (int k = 0; k < 3; ++k)
    {
        input.symmetryPoint[k] = double(in.get<int8_t>() % 8) / 2.0;
        input.symmetryNormal[k] = double(in.get<int8_t>() % 3);
    }
    const int lines = in.get<uint8_t>() % 4;
    for (int l = 0; l < lines; ++l)
    {
        // Zero to five points, so empty lines and single points occur.
        std::vector<Eigen::Vector3d> line(in.get<uint8_t>() % 6);
        for (auto& p : line)
            p = Eigen::Vector3d(in.get<int8_t>() % 8, in.get<int8_t>() % 8, in.get<int8_t>() % 8);
        input.sketchLines.push_back(line);
    }

    Settings settings;
    // A braced list is evaluated from left to right, so the order of the entries decides which
    // byte each takes. A new entry that reads a byte shifts all values after it. The face count
    // and the quality can be negative.
    settings.values = {{"retopologize_numFaces", double(int(in.get<int8_t>()))},
                       {"retopologize_numFacesMult", double(in.get<uint8_t>() % 20)},
                       {"retopologize_quality", double(int(in.get<int8_t>()))},
                       {"retopologize_smoothSteps", double(in.get<uint8_t>() % 4)},
                       {"retopologize_useMask", double((options >> 2) & 1)},
                       {"retopologize_maskMultiplier", double(in.get<uint8_t>() % 20)},
                       {"retopologize_adaptive", double((options >> 3) & 1)},
                       {"retopologize_adaptiveMultiplier", double(in.get<uint8_t>() % 10)},
                       {"retopologize_adaptiveSmoothSteps", double(in.get<uint8_t>() % 4)},
                       {"retopologize_sanityCheck", double((options >> 4) & 1)},
                       {"retopologize_curvatureThresh", double(in.get<uint8_t>() % 101)},
                       {"retopologize_useAnisotropy", double((options >> 5) & 1)},
                       {"retopologize_anisotropyFactor", double(in.get<uint8_t>() % 101)},
                       {"retopologize_anisotropyRatio", double(in.get<uint8_t>() % 5)},
                       {"retopologize_useAnisotropyRatio", double((options >> 6) & 1)},
                       {"retopologize_useGuides", double(flags >> 4 & 1)},
                       {"retopologize_useHardFeatures", double(flags >> 5 & 1)},
                       {"retopologize_useHardFeaturesAngle", double(in.get<uint8_t>())},
                       {"retopologize_keepRidges", double(flags >> 6 & 1)}};
    Sink sink;
    if (options & 128)
        sink.cancelAt = in.get<uint8_t>() % 8;

    // The state holds plain pointers to the three objects above, which must outlive it.
    RetopoState state;
    state.settings = &settings;
    state.sink = &sink;
    state.input = &input;
    // Each step needs the Ok of the one before. Any other status, a cancelled run included, is an
    // accepted end.
    RetopoStatus status = prepareFields(state);
    if (status == RetopoStatus::Ok)
        status = computeDirectionField(state);
    if (status == RetopoStatus::Ok)
    {
        requireFinite(state.workVertices);
        requireFinite(state.fieldDir1);
        requireFinite(state.fieldDir2);
        for (double d : state.densityField)
            if (!std::isfinite(d))
                __builtin_trap();
        // This comes after the checks, which look at the state as the field computation left it.
        restoreFieldAndVertices(state);
    }
    return 0;
}
