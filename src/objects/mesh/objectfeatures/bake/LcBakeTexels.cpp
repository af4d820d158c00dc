#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"

#include "objects/mesh/objectfeatures/bake/LcBakeDirections.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelBake.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelWalk.h"
#include "spatial/MeshBVH.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

namespace
{
constexpr float kDegreesPerRadian = 57.29577951308232f;

// The per-claim generator: reseeded from the texel index, so the set a
// texel picks does not depend on which worker claims it or when.
struct TexelRandom
{
    uint64_t state;
    explicit TexelRandom(uint64_t seed) : state(seed) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

inline bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Divides by the length; a vector of length exactly 0 becomes (1, 0, 0),
// and so does one that is not finite, so no map ever holds a NaN.
inline Point3 unitOrX(Point3 p)
{
    const float length = p.normalize();
    if (length == 0.0f || !std::isfinite(length))
        return Point3(1.0f, 0.0f, 0.0f);
    return p;
}

inline bool usable(const LcBakeBuffer& buffer, int channels, size_t texels)
{
    return buffer && buffer.channels == channels && buffer.texels == texels;
}

inline Point3 corner(const float (&v)[3][3], int c) { return Point3(v[c][0], v[c][1], v[c][2]); }

// Largest number of directions kept over all sets of one kind; beyond it a
// kind keeps fewer distinct sets (at such counts one set alone already
// covers the hemisphere densely).
constexpr size_t kMaxDirectionEntries = size_t(1) << 20;

// Builds the sets of one kind from the run's generator; false when they
// cannot be held.
bool buildSets(int samples, float halfSpread, std::vector<std::vector<Point3>>& directions,
               std::vector<std::vector<float>>& weights, std::mt19937& random)
{
    directions.clear();
    weights.clear();
    if (samples < 1)
        return true;
    const size_t sets =
        std::max<size_t>(1, std::min<size_t>(kBakeDirectionSets, kMaxDirectionEntries / size_t(samples)));
    try
    {
        directions.resize(sets);
        weights.resize(sets);
        for (size_t k = 0; k < sets; ++k)
            bakeConeDirections(samples, halfSpread, directions[k], weights[k], random);
    }
    catch (const std::bad_alloc&)
    {
        directions.clear();
        weights.clear();
        return false;
    }
    return true;
}
}  // namespace

void bakeSampleOffsets(LcBakeState& state, int sampling)
{
    const int n = std::max(sampling, 0) + 1;
    state.sampleOffsets.assign(size_t(n) * size_t(n) * 4, 0.0f);
    if (n > 1)
    {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                float* r = &state.sampleOffsets[(size_t(i) * size_t(n) + size_t(j)) * 4];
                const float oj = float((1.0 / double(n + 1)) * double(j + 1) - 0.5);
                const float oi = float((1.0 / double(n + 1)) * double(i + 1) - 0.5);
                r[0] = oj;
                r[1] = oi;
                r[2] = oj;
                r[3] = oi;
            }
    }
}

float sampleColormapBilinear(const LcTgaImage& image, float u, float v, float* out)
{
    const int width = image.width, height = image.height;
    const int channels = image.bitsPerPixel / 8;
    if (width <= 0 || height <= 0 || channels <= 0 ||
        image.pixels.size() < size_t(width) * size_t(height) * size_t(channels))
        return 0;
    if (!std::isfinite(u) || !std::isfinite(v))
        return 0;
    // Texture coordinates repeat outside [0, 1): tiled islands sample the
    // image where the renderer shows it.
    u -= std::floor(u);
    v -= std::floor(v);
    const float x = u * float(width), y = v * float(height);
    const int i = std::min(int(x), width - 1);
    const int j = std::min(int(y), height - 1);
    const uint8_t* p = image.pixels.data();
    auto at = [&](int pi, int pj, int c) {
        return float(p[(size_t(pj) * size_t(width) + size_t(pi)) * size_t(channels) + size_t(c)]);
    };
    const int count = std::min(channels, 4);
    if (i > 0 && i < width - 1 && j > 0 && j < height - 1)
    {
        const float fx = x - float(i), fy = y - float(j);
        for (int c = 0; c < count; ++c)
            out[c] = ((1.0f - fx) * at(i, j, c) + fx * at(i + 1, j, c)) * (1.0f - fy) +
                     ((1.0f - fx) * at(i, j + 1, c) + fx * at(i + 1, j + 1, c)) * fy;
    }
    else
    {
        // Border pixels are read as they are.
        for (int c = 0; c < count; ++c)
            out[c] = at(i, j, c);
    }
    return float(count);
}

void bakeTriangle(const LcBakeTexelJob& job, size_t triangleIndex)
{
    const LcBakeState& state = *job.state;
    const LcBakeOptions& o = state.options;
    const LcBakeTriangle& tri = state.triangles[triangleIndex];
    const int W = job.width, H = job.height;
    const size_t texels = size_t(W) * size_t(H);

    if (!bakeWalkableTriangle(tri.texCoord, W, H))
        return;
    float X[3], Y[3];
    for (int c = 0; c < 3; ++c)
    {
        X[c] = float(double(tri.texCoord[c][0]) * double(W - 1));
        Y[c] = float(double(tri.texCoord[c][1]) * double(H - 1));
    }
    const double A = double(Y[2] - Y[0]) * double(X[1] - X[0]) - double(Y[1] - Y[0]) * double(X[2] - X[0]);
    if (!(std::fabs(A) >= 1e-10))
        return;
    const double invA = 1.0 / A;
    auto barycentrics = [&](double px, double py, double l[3]) {
        l[0] = ((X[1] - px) * (Y[2] - py) - (Y[1] - py) * (X[2] - px)) * invA;
        l[1] = ((Y[0] - py) * (X[2] - px) - (X[0] - px) * (Y[2] - py)) * invA;
        l[2] = ((X[0] - px) * (Y[1] - py) - (Y[0] - py) * (X[1] - px)) * invA;
    };

    Point3 Q[3], normal[3], tangent[3], bitangent[3];
    for (int c = 0; c < 3; ++c)
    {
        normal[c] = corner(tri.normal, c);
        Q[c] = corner(tri.position, c) + normal[c] * o.cageDistance;
        tangent[c] = corner(tri.tangent, c);
        bitangent[c] = corner(tri.bitangent, c);
    }

    const int sampleCount = job.sampleCount;
    const float* offsets = state.sampleOffsets.data();
    const float d = job.searchDistance;
    const bool both = job.searchBothWays;
    const float directionSign = o.searchMethod == 1 ? -1.0f : 1.0f;
    const MeshBVH* curvatureMesh = job.curvatureMesh;
    const bool wantColor = job.writeColor;

    LcBakeTriangle hitTriangle{};
    bakeWalkTexelRows(tri.texCoord, W, H, [&](int y, int firstColumn, int lastColumn) {
        // After a cancel the rest of a large triangle casts nothing.
        if (job.cancel->cancelled.load(std::memory_order_relaxed))
            return;
        for (int x = firstColumn; x <= lastColumn; ++x)
        {
            int hits = 0, curvatureHits = 0, colorHits = 0;
            double tSum = 0.0, curvatureSum = 0.0;
            Point3 normalSum(0, 0, 0), pointSum(0, 0, 0);
            float colorSum[3] = {0.0f, 0.0f, 0.0f};
            Point3 lastNormal(1.0f, 0.0f, 0.0f);
            bool anyInside = false;
            for (int s = 0; s < sampleCount; ++s)
            {
                double mu[3];
                barycentrics(double(x) + offsets[s * 4], double(y) + offsets[s * 4 + 1], mu);
                if (!(mu[0] >= 0.0 && mu[0] <= 1.0 && mu[1] >= 0.0 && mu[1] <= 1.0 && mu[2] >= 0.0 &&
                      mu[2] <= 1.0))
                    continue;
                const float m0 = float(mu[0]), m1 = float(mu[1]), m2 = float(mu[2]);
                const Point3 C = Q[0] * m0 + Q[1] * m1 + Q[2] * m2;
                const Point3 N = unitOrX(normal[0] * m0 + normal[1] * m1 + normal[2] * m2);
                anyInside = true;
                lastNormal = N;
                // A cage point or normal that is not finite casts nothing.
                if (!finite(C) || !finite(N))
                    continue;
                if (curvatureMesh)
                {
                    Ray ray(Eigen::Vector3f(C.x, C.y, C.z), Eigen::Vector3f(N.x, N.y, N.z), -d, d);
                    uint32_t face;
                    float t, u, v;
                    if (curvatureMesh->bvh->ray_intersect(ray, face, t, u, v, false, true))
                    {
                        const size_t f = size_t(face) * 3;
                        if (f + 2 < state.curvatureFaces.size())
                        {
                            const int a = state.curvatureFaces[f], b = state.curvatureFaces[f + 1],
                                      c = state.curvatureFaces[f + 2];
                            const size_t n = state.curvature.size();
                            if (a >= 0 && b >= 0 && c >= 0 && size_t(a) < n && size_t(b) < n && size_t(c) < n)
                            {
                                curvatureSum += 255.0 * ((1.0 - double(u) - double(v)) * state.curvature[size_t(a)] +
                                                         double(u) * state.curvature[size_t(b)] +
                                                         double(v) * state.curvature[size_t(c)]);
                                ++curvatureHits;
                            }
                        }
                    }
                }
                const Point3 D = N * directionSign;
                LcBakeRayHit hit;
                if (!(d >= 0.0f) || !job.rays->nearestHit(C, D, d, both, hit))
                    continue;
                ++hits;
                tSum += double(hit.t);
                pointSum += C + D * hit.t;
                job.rays->fetchTriangle(hit.source, hit.triangle, hitTriangle);
                const float w0 = 1.0f - hit.u - hit.v;
                normalSum += unitOrX(corner(hitTriangle.normal, 0) * w0 + corner(hitTriangle.normal, 1) * hit.u +
                                     corner(hitTriangle.normal, 2) * hit.v);
                if (!wantColor)
                    continue;
                const LcBakeSourceInfo info = job.rays->sourceInfo(hit.source);
                switch (o.colorType)
                {
                case 2:
                {
                    if (hit.source < 0 || size_t(hit.source) >= state.referenceImages.size())
                        break;
                    const LcBakeTgaRead& image = state.referenceImages[size_t(hit.source)];
                    if (image.status != LcTgaStatusRead || !info.hasTexCoords)
                        break;
                    const float tu = w0 * hitTriangle.texCoord[0][0] + hit.u * hitTriangle.texCoord[1][0] +
                                     hit.v * hitTriangle.texCoord[2][0];
                    const float tv = w0 * hitTriangle.texCoord[0][1] + hit.u * hitTriangle.texCoord[1][1] +
                                     hit.v * hitTriangle.texCoord[2][1];
                    float values[4] = {0, 0, 0, 0};
                    const float channels = sampleColormapBilinear(image.image, tu, tv, values);
                    if (channels <= 0.0f)
                        break;
                    if (channels < 3.0f)
                        colorSum[0] += values[0], colorSum[1] += values[0], colorSum[2] += values[0];
                    else
                        colorSum[0] += values[0], colorSum[1] += values[1], colorSum[2] += values[2];
                    ++colorHits;
                    break;
                }
                case 1:
                    if (info.hasColors)
                    {
                        for (int c = 0; c < 3; ++c)
                            colorSum[c] += w0 * hitTriangle.color[0][c] + hit.u * hitTriangle.color[1][c] +
                                           hit.v * hitTriangle.color[2][c];
                        ++colorHits;
                    }
                    break;
                case 0:
                {
                    float rgb[3] = {0, 0, 0};
                    job.rays->groupColor(hit.source, hit.triangle, rgb);
                    for (int c = 0; c < 3; ++c)
                        colorSum[c] += rgb[c];
                    ++colorHits;
                    break;
                }
                default:
                    if (info.hasMask)
                    {
                        const float m =
                            (1.0f - (w0 * hitTriangle.mask[0] + hit.u * hitTriangle.mask[1] + hit.v * hitTriangle.mask[2])) *
                            255.0f;
                        for (int c = 0; c < 3; ++c)
                            colorSum[c] += m;
                        ++colorHits;
                    }
                    break;
                }
            }
            if (!anyInside || hits == 0)
                continue;
            const size_t index = size_t(x) + size_t(y) * size_t(W);
            if (index >= texels)
                continue;
            // A cancelled bake writes nothing more; the claim makes this
            // triangle the only writer of the texel.
            if (job.cancel->cancelled.load(std::memory_order_relaxed))
                return;
            if (job.claims[index].exchange(255, std::memory_order_relaxed) != 0)
                continue;
            // The texel is this triangle's: write every enabled buffer.
            LcBakeState& out = *job.buffers;
            const float inv = 1.0f / float(hits);
            const Point3 meanPoint = pointSum * inv;
            const Point3 meanNormal = unitOrX(normalSum * inv);
            double l[3];
            barycentrics(double(x), double(y), l);
            const float l0 = float(l[0]), l1 = float(l[1]), l2 = float(l[2]);
            const Point3 T = unitOrX(tangent[0] * l0 + tangent[1] * l1 + tangent[2] * l2);
            const Point3 B = unitOrX(bitangent[0] * l0 + bitangent[1] * l1 + bitangent[2] * l2);
            const Point3 ts = unitOrX(Point3(T.dot(meanNormal), B.dot(meanNormal), lastNormal.dot(meanNormal)));
            if (job.writeCurvature && curvatureHits > 0)
                out.curvatureMap.texel(index)[0] = float(curvatureSum / double(curvatureHits));
            if (job.writeNormal)
            {
                const Point3 n = o.normalTangentSpace ? ts : meanNormal;
                float* p = out.normalMap.texel(index);
                p[0] = n.x;
                p[1] = n.y;
                p[2] = n.z;
            }
            if (job.writeCavity)
            {
                const Point3 shifted((ts.x + 1.0f) * 0.5f, (ts.y + 1.0f) * 0.5f, (ts.z + 1.0f) * 0.5f);
                const float alpha = shifted.angleTo(Point3(0.0f, 1.0f, 0.0f)) * kDegreesPerRadian;
                out.cavityBuffer.texel(index)[0] = std::min(alpha, 90.0f) / 90.0f;
            }
            if (job.writeDisplacement)
                out.displacementMap.texel(index)[0] = float(tSum / double(hits));
            if (job.writeHao)
            {
                float* p = out.haoPositions.texel(index);
                p[0] = meanPoint.x, p[1] = meanPoint.y, p[2] = meanPoint.z, p[3] = 1.0f;
                float* n = out.haoNormals.texel(index);
                n[0] = meanNormal.x, n[1] = meanNormal.y, n[2] = meanNormal.z, n[3] = 1.0f;
            }
            if (job.writeSao || job.writeTransmission)
            {
                TexelRandom random{uint64_t(index)};
                const size_t saoSet = size_t(random.next() % kBakeDirectionSets);
                const size_t transmissionSet = size_t(random.next() % kBakeDirectionSets);
                if (job.writeSao)
                    out.saoMap.texel(index)[0] = bakeOcclusionValue(job, meanPoint, meanNormal, saoSet);
                if (job.writeTransmission)
                    out.transmissionMap.texel(index)[0] =
                        bakeTransmissionValue(job, meanPoint, meanNormal, transmissionSet);
            }
            // Colour is the mean of the samples that had one: hits on a
            // source without colour must not darken the texel. A texel with
            // no colour sample at all stays empty for the padding to fill.
            if (job.writeColor && colorHits > 0)
            {
                float* p = out.colorMap.texel(index);
                for (int c = 0; c < 3; ++c)
                    p[c] = colorSum[c] / float(colorHits);
            }
        }
    });
}

// Occlusion and transmission rays per bundle.
constexpr size_t kBakeRayBundle = 16;

float bakeOcclusionValue(const LcBakeTexelJob& job, const Point3& point, const Point3& normal, size_t set)
{
    const LcBakeState& state = *job.state;
    if (job.saoSamples < 1 || state.saoDirections.empty())
        return kBakeEmpty;
    const std::vector<Point3>& directions = state.saoDirections[set % state.saoDirections.size()];
    const std::vector<float>& weights = state.saoWeights[set % state.saoWeights.size()];
    const size_t count = std::min(size_t(job.saoSamples), directions.size());
    const bool sky = state.options.saoSkylight != 0;
    const bool lambertian = state.options.saoSkylightLambertian != 0;
    const Point3 origin = point + normal * job.offset;
    const LcBakeRotation m = bakeFromToRotation(Point3(0.0f, 1.0f, 0.0f), normal);
    // The rays go out in bundles, which the trees walk together; the sum
    // still takes the escaped directions in their order.
    Point3 bundle[kBakeRayBundle];
    size_t which[kBakeRayBundle];
    bool hits[kBakeRayBundle];
    float sum = 0.0f;
    for (size_t i = 0; i < count;)
    {
        size_t n = 0;
        for (; i < count && n < kBakeRayBundle; ++i)
        {
            // Huge sample counts keep a texel busy for long: look for a
            // cancel now and then.
            if ((i & 4095u) == 4095u && job.cancel->cancelled.load(std::memory_order_relaxed))
                return kBakeEmpty;
            const Point3 d = m.apply(directions[i]);
            // Sky mode lights from above only: a downward direction adds
            // nothing but still counts in the divisor.
            if (sky && d.y < 0.0f)
                continue;
            bundle[n] = d;
            which[n++] = i;
        }
        job.rays->anyHitBundle(LcBakeRayTarget::Occluders, origin, bundle, n, job.offset, job.saoDistance, sky, hits);
        for (size_t k = 0; k < n; ++k)
            if (!hits[k])
                sum += lambertian ? weights[which[k]] : 1.0f;
    }
    return sum / float(job.saoSamples);
}

float bakeTransmissionValue(const LcBakeTexelJob& job, const Point3& point, const Point3& normal, size_t set)
{
    const LcBakeState& state = *job.state;
    if (job.transmissionSamples < 1 || state.transmissionDirections.empty())
        return kBakeEmpty;
    const std::vector<Point3>& directions = state.transmissionDirections[set % state.transmissionDirections.size()];
    const size_t count = std::min(size_t(job.transmissionSamples), directions.size());
    const Point3 m = unitOrX(normal);
    const Point3 origin = point - m * job.offset;
    const LcBakeRotation r = bakeFromToRotation(Point3(0.0f, 1.0f, 0.0f), -m);
    Point3 bundle[kBakeRayBundle];
    bool hits[kBakeRayBundle];
    size_t misses = 0;
    for (size_t i = 0; i < count;)
    {
        size_t n = 0;
        for (; i < count && n < kBakeRayBundle; ++i)
        {
            if ((i & 4095u) == 4095u && job.cancel->cancelled.load(std::memory_order_relaxed))
                return kBakeEmpty;
            bundle[n++] = r.apply(directions[i]);
        }
        job.rays->anyHitBundle(LcBakeRayTarget::Sources, origin, bundle, n, job.offset, job.transmissionDistance, false,
                               hits);
        for (size_t k = 0; k < n; ++k)
            misses += hits[k] ? 0 : 1;
    }
    // Directions a shortened set lacks count as escaped.
    misses += size_t(job.transmissionSamples) - count;
    return 1.0f - float(misses) / float(job.transmissionSamples);
}

bool bakePrepareJob(LcBakeState& state, const LcBakeRays& rays, LcBakeCancel& cancel,
                    std::atomic<uint8_t>* claims, LcBakeTexelJob& job)
{
    const LcBakeOptions& o = state.options;
    job = LcBakeTexelJob();
    job.state = &state;
    job.buffers = &state;
    job.rays = &rays;
    job.cancel = &cancel;
    job.claims = claims;
    job.width = o.mapWidth;
    job.height = o.mapHeight;
    if (o.mapWidth < 1 || o.mapHeight < 1)
        return false;
    const size_t texels = state.texelCount();
    if (!state.coverageMask || state.coverageMask.texels != texels)
        return false;
    job.sampleCount = int(state.sampleOffsets.size() / 4);
    job.searchDistance = o.searchDistance;
    job.searchBothWays = o.searchMethod != 1 && o.searchMethod != 2;
    if (o.bakeCurvature && state.curvatureBvh && state.curvatureBvh->bvh && state.curvatureBvh->faces.cols() > 0)
        job.curvatureMesh = state.curvatureBvh.get();
    job.writeNormal = o.bakeNormal && usable(state.normalMap, 3, texels);
    job.writeDisplacement = o.bakeDisplacement && usable(state.displacementMap, 1, texels);
    job.writeColor = o.bakeColor && usable(state.colorMap, 3, texels);
    job.writeCavity = o.bakeCavity && usable(state.cavityBuffer, 1, texels);
    job.writeCurvature = o.bakeCurvature && usable(state.curvatureMap, 1, texels);
    job.writeHao = o.bakeHao && usable(state.haoPositions, 4, texels) && usable(state.haoNormals, 4, texels);
    job.saoSamples = o.saoSamples;
    job.transmissionSamples = o.transmissionSamples;
    job.writeSao = o.bakeSao && o.saoSamples > 0 && !state.saoDirections.empty() && usable(state.saoMap, 1, texels);
    job.writeTransmission = o.bakeTransmission && o.transmissionSamples > 0 &&
                            !state.transmissionDirections.empty() && usable(state.transmissionMap, 1, texels);
    job.saoDistance = std::fabs(o.saoSearchDistance) < 1e-10f ? std::numeric_limits<float>::infinity()
                                                             : o.saoSearchDistance;
    job.transmissionDistance = o.transmissionSearchDistance;
    job.offset = std::isfinite(o.occlusionOffset) && o.occlusionOffset > 0.0f ? o.occlusionOffset : 0.0f;
    return true;
}

bool bakeTexels(LcBakeState& state, const LcBakeRays& rays, const LcBakeReport& report, LcBakeCancel& cancel)
{
    LcBakeOptions& o = state.options;
    cancel.finishedTriangles.store(0);

    // Sample offsets.
    report.line("Num samples " + std::to_string(o.sampleCount));
    const int sampling = std::max(o.sampleCount, 0);
    bakeSampleOffsets(state, sampling);
    report.line("Final num samples " + std::to_string((sampling + 1) * (sampling + 1)) + " true");

    // Direction sets: one generator with a fixed seed per run, so a bake
    // repeats exactly.
    std::mt19937 random(5489u);
    if (o.bakeSao)
    {
        o.saoHalfSpread = float(o.saoSpread) * 0.5f;
        if (o.saoSamples < 1)
            report.line("Software ambient occlusion samples below 1: no occlusion rays, the map stays empty");
        else if (!buildSets(o.saoSamples, o.saoHalfSpread, state.saoDirections, state.saoWeights, random))
            report.warning("Couldn't allocate enough memory!");
    }
    if (o.bakeTransmission)
    {
        o.transmissionHalfSpread = float(o.transmissionSpread) * 0.5f;
        if (o.transmissionSamples < 1)
            report.line("Transmission samples below 1: no transmission rays, the map stays empty");
        else if (!buildSets(o.transmissionSamples, o.transmissionHalfSpread, state.transmissionDirections,
                            state.transmissionWeights, random))
            report.warning("Couldn't allocate enough memory!");
    }
    o.searchBothWays = o.searchMethod != 1 && o.searchMethod != 2;

    const size_t count = state.triangles.size();
    const size_t texels = state.texelCount();
    if (count == 0 || !state.coverageMask || state.coverageMask.texels != texels)
        return false;
    std::unique_ptr<std::atomic<uint8_t>[]> claims(new (std::nothrow) std::atomic<uint8_t>[texels]);
    if (!claims)
    {
        report.warning("Couldn't allocate enough memory!");
        return false;
    }
    for (size_t i = 0; i < texels; ++i)
        claims[i].store(state.coverageMask.data[i], std::memory_order_relaxed);
    LcBakeTexelJob job;
    if (!bakePrepareJob(state, rays, cancel, claims.get(), job))
        return false;

    // Triangle work is uneven (a triangle may cover one texel or a whole
    // island): small chunks, at least one triangle each, balanced by the
    // automatic partitioner.
    const size_t threads = size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    const size_t grain = std::clamp<size_t>(count / threads, 1, 16);
    report.line("Trace grain " + std::to_string(grain));
    report.line("Trace...");
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, count, grain),
        [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i)
            {
                if (cancel.cancelled.load(std::memory_order_relaxed))
                    return;
                bakeTriangle(job, i);
                cancel.finishedTriangles.fetch_add(1, std::memory_order_relaxed);
            }
        },
        tbb::auto_partitioner());
    // The join has published every write; the mask takes the claims.
    for (size_t i = 0; i < texels; ++i)
        state.coverageMask.data[i] = claims[i].load(std::memory_order_relaxed);
    return !cancel.cancelled.load();
}
