#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"

#include "common/LcLargeBlocks.h"
#include "common/LcParallel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const kSplitNames[4] = {"Split1", "Split2", "SplitLong", "SplitShort"};

void store(float out[3], const Point3& p)
{
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

Point3 load(const float in[3])
{
    return Point3(in[0], in[1], in[2]);
}

// v / |v|, or (1, 0, 0) for a vector shorter than 1e-10.
Point3 normalizedOrX(const Point3& v)
{
    const double len = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (!(len >= 1e-10))
        return Point3(1.0f, 0.0f, 0.0f);
    return Point3(float(v.x / len), float(v.y / len), float(v.z / len));
}

// A unit vector orthogonal to n that depends only on n: the frame of a
// texture-coordinate vertex that no triangle gave a direction.
Point3 stablePerpendicular(const Point3& n)
{
    const Point3 axis = std::fabs(n.x) <= std::fabs(n.y) && std::fabs(n.x) <= std::fabs(n.z)
                            ? Point3(1.0f, 0.0f, 0.0f)
                            : (std::fabs(n.y) <= std::fabs(n.z) ? Point3(0.0f, 1.0f, 0.0f) : Point3(0.0f, 0.0f, 1.0f));
    const Point3 p = axis - n * n.dot(axis);
    return normalizedOrX(p);
}

// v made orthogonal to the normal n and normalised; a vector that vanishes
// there becomes a stable perpendicular of n.
Point3 orthogonalized(const Point3& v, const Point3& n)
{
    const Point3 p = v - n * n.dot(v);
    const double len = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    if (!(len >= 1e-10) || !std::isfinite(len))
        return stablePerpendicular(n);
    return Point3(float(p.x / len), float(p.y / len), float(p.z / len));
}
} // namespace

int bakeSplitCorners(const LcBakeFace& face, const std::vector<Point3>& vertices, int splitMode, int corners[6])
{
    static const int kDiagonal02[6] = {0, 1, 2, 2, 3, 0};
    static const int kDiagonal13[6] = {1, 2, 3, 3, 0, 1};
    if (face.cornerCount == 3)
    {
        corners[0] = 0;
        corners[1] = 1;
        corners[2] = 2;
        return 3;
    }
    if (face.cornerCount != 4)
        return 0;
    bool diagonal02 = true;
    if (splitMode == 1)
        diagonal02 = false;
    else if (splitMode == 2 || splitMode == 3)
    {
        const Point3& p0 = vertices[size_t(face.vertexIndex[0])];
        const Point3& p1 = vertices[size_t(face.vertexIndex[1])];
        const Point3& p2 = vertices[size_t(face.vertexIndex[2])];
        const Point3& p3 = vertices[size_t(face.vertexIndex[3])];
        const float d02 = p0.squaredDistanceTo(p2);
        const float d13 = p1.squaredDistanceTo(p3);
        // Equal diagonals keep 0-2 in both modes.
        diagonal02 = splitMode == 2 ? !(d13 > d02) : !(d13 < d02);
    }
    const int* table = diagonal02 ? kDiagonal02 : kDiagonal13;
    for (int k = 0; k < 6; ++k)
        corners[k] = table[k];
    return 6;
}

void bakeGenerateTriangles(LcBakeState& state)
{
    const LcBakeReport& report = state.report;
    report.line("Generate triangles...");
    state.triangles.clear();
    state.uvVertices.clear();

    const size_t texCount = state.texCoords.size() / 2;
    // Small pages touched for the first time cost far more than the gather
    // that fills them (see LcLargeBlocks.h), so this array too asks for 2 MiB
    // pages before its first write.
    state.uvVertices.reserve(texCount);
    lcAdviseLargePages(state.uvVertices.data(), texCount * sizeof(Point3));
    state.uvVertices.resize(texCount);
    lcparallel::forEach(std::min(texCount, state.texCoordVertex.size()), [&](size_t i) {
        const int v = state.texCoordVertex[i];
        if (v >= 0 && size_t(v) < state.vertices.size())
            state.uvVertices[i] = state.vertices[size_t(v)];
    });
    if (report.yieldCancelled())
    {
        state.uvVertices.clear();
        return;
    }

    int mode = state.options.splitMode;
    if (mode < 0 || mode > 3)
    {
        // Dropping every quad would silently bake nothing on a quad mesh.
        report.line("Warning: unknown split mode " + std::to_string(mode) + ", using Split1");
        mode = 0;
    }
    report.line(kSplitNames[mode]);

    const size_t vertexCount = state.vertices.size();
    const size_t normalCount = state.vertexNormals.size();
    size_t dropped = 0;
    std::vector<std::pair<size_t, int>> missingUVs;  // triangle, corner
    size_t expected = 0;
    for (const LcBakeFace& face : state.faces)
        expected += face.cornerCount == 4 ? 2 : 1;
    state.triangles.reserve(expected);
    // The records are large and written once each: a page touched for the
    // first time costs more than filling it, so the array asks for 2 MiB pages.
    lcAdviseLargePages(state.triangles.data(), state.triangles.capacity() * sizeof(LcBakeTriangle));
    // A subdivided cage has millions of faces: the window gets its turns
    // every chunk, and Escape leaves no triangles (the run ends).
    for (size_t f = 0; f < state.faces.size(); ++f)
    {
        if (report.turnCancelled(f))
        {
            state.triangles.clear();
            state.uvVertices.clear();
            return;
        }
        const LcBakeFace& face = state.faces[f];
        // Every index is checked here, so that the triangles can be trusted
        // by the parallel bake whatever the gathering let through.
        bool valid = face.cornerCount == 3 || face.cornerCount == 4;
        for (int c = 0; valid && c < face.cornerCount; ++c)
            valid = face.vertexIndex[c] >= 0 && size_t(face.vertexIndex[c]) < vertexCount && face.normalIndex[c] >= 0
                    && size_t(face.normalIndex[c]) < normalCount;
        if (!valid)
        {
            dropped += face.cornerCount == 3 || face.cornerCount == 4;
            continue;
        }
        int corners[6];
        const int n = bakeSplitCorners(face, state.vertices, mode, corners);
        for (int start = 0; start < n; start += 3)
        {
            // Made in place: a record built aside and copied in costs a
            // second pass over its 268 bytes.
            const size_t index = state.triangles.size();
            LcBakeTriangle& t = state.triangles.emplace_back();
            for (int k = 0; k < 3; ++k)
            {
                const int c = corners[start + k];
                store(t.position[k], state.vertices[size_t(face.vertexIndex[c])]);
                store(t.normal[k], state.vertexNormals[size_t(face.normalIndex[c])]);
                t.vertexIndex[k] = uint32_t(face.vertexIndex[c]);
                const int tc = face.texCoordIndex[c];
                if (tc >= 0 && size_t(tc) < texCount)
                {
                    t.texCoordIndex[k] = uint32_t(tc);
                    t.texCoord[k][0] = state.texCoords[2 * size_t(tc)];
                    t.texCoord[k][1] = state.texCoords[2 * size_t(tc) + 1];
                }
                else
                {
                    t.texCoordIndex[k] = kBakeNoIndex;
                    missingUVs.push_back({index, k});
                }
            }
            for (int a = 0; a < 3; ++a)
                t.faceNormal[a] = face.faceNormal[a];
            t.faceIndex = int32_t(f);
        }
    }
    if (dropped > 0)
        report.line("Warning: " + std::to_string(dropped) + " faces with invalid vertex or normal indices left out");

    // The texture coordinates were taken with the corners (a corner without
    // one keeps (0, 0)); its warnings follow their own heading.
    report.line("Transfer texture coordinates...");
    for (const auto& missing : missingUVs)
        report.line("Warning: Found invalid triangle uv: " + std::to_string(missing.first) + " "
                    + std::to_string(missing.second));

    if (!bakeGenerateTangents(state))
    {
        state.triangles.clear();
        state.uvVertices.clear();
        return;
    }

    report.line("Generated " + std::to_string(state.uvVertices.size()) + " vertices and "
                + std::to_string(state.triangles.size()) + " triangles");
    report.line("Done");
}

bool bakeGenerateTangents(LcBakeState& state)
{
    const LcBakeReport& report = state.report;
    report.line("Generate tangents...");
    const size_t count = state.uvVertices.size();
    // Per UV vertex sums, a look at the event loop after each.
    LcBakeFilledArray<Point3> uSum(count, Point3());
    if (report.yieldCancelled())
        return false;
    LcBakeFilledArray<Point3> vSum(count, Point3());
    if (report.yieldCancelled())
        return false;
    LcBakeFilledArray<Point3> normal(count, Point3());
    if (report.yieldCancelled())
        return false;
    LcBakeFilledArray<float> handedness(count, 1.0f);

    for (size_t index = 0; index < state.triangles.size(); ++index)
    {
        if (report.turnCancelled(index))
            return false;
        const LcBakeTriangle& tri = state.triangles[index];
        const uint32_t i0 = tri.texCoordIndex[0], i1 = tri.texCoordIndex[1], i2 = tri.texCoordIndex[2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        normal[i0] = load(tri.normal[0]);
        normal[i1] = load(tri.normal[1]);
        normal[i2] = load(tri.normal[2]);
        const Point3 e1 = state.uvVertices[i1] - state.uvVertices[i0];
        const Point3 e2 = state.uvVertices[i2] - state.uvVertices[i0];
        const float s1 = tri.texCoord[1][0] - tri.texCoord[0][0];
        const float s2 = tri.texCoord[2][0] - tri.texCoord[0][0];
        const float t1 = tri.texCoord[1][1] - tri.texCoord[0][1];
        const float t2 = tri.texCoord[2][1] - tri.texCoord[0][1];
        const double r = double(s1) * t2 - double(s2) * t1;
        if (!(std::fabs(r) >= 1e-10))
        {
            // A triangle without a texture area has no u or v direction;
            // its huge quotient would swamp its neighbours' frames.
            report.line("Found invalid value");
            continue;
        }
        Point3 udir, vdir;
        for (int a = 0; a < 3; ++a)
        {
            udir[a] = float((double(t2) * e1[a] - double(t1) * e2[a]) / r);
            vdir[a] = float((double(s1) * e2[a] - double(s2) * e1[a]) / r);
        }
        for (uint32_t i : {i0, i1, i2})
        {
            uSum[i] += udir;
            vSum[i] += vdir;
        }
    }

    const int mode = state.options.bitangentMode == 1 ? 1 : 0;
    // The surface direction replaces the u sum in place: one array less to
    // bring in.
    LcBakeFilledArray<Point3>& surface = uSum;
    const bool going = report.forEachWithTurns(count, [&](size_t a) {
        const Point3 n = normal[a];
        const Point3 t = uSum[a];
        const Point3 b = vSum[a];
        handedness[a] = n.cross(t).dot(b) < 0.0f ? -1.0f : 1.0f;
        surface[a] = orthogonalized(mode == 0 ? t : b, n);
    });
    if (!going)
        return false;

    const LcBakeOptions& o = state.options;
    const bool framed = report.forEachWithTurns(state.triangles.size(), [&](size_t index) {
        LcBakeTriangle& tri = state.triangles[index];
        for (int c = 0; c < 3; ++c)
        {
            const uint32_t a = tri.texCoordIndex[c];
            const Point3 N = load(tri.normal[c]);
            const bool known = a < count;
            const float w = known ? handedness[a] : 1.0f;
            Point3 T, B;
            if (mode == 0)
            {
                T = known ? surface[a] : stablePerpendicular(N);
                B = normalizedOrX(N.cross(T * w));
                tri.sign[c] = w;
            }
            else
            {
                B = known ? surface[a] : stablePerpendicular(N);
                T = normalizedOrX(N.cross(B));
                if (w > 0.0f)
                    T = -T;
                tri.sign[c] = -w;
            }
            if (o.flipTangent)
                T = -T;
            if (o.flipBitangent)
                B = -B;
            if (o.flipNormal)
                store(tri.normal[c], -N);
            if (o.flipTangentBitangent)
                std::swap(T, B);
            store(tri.tangent[c], T);
            store(tri.bitangent[c], B);
        }
    });
    if (!framed)
        return false;
    report.line("Done");
    return true;
}
