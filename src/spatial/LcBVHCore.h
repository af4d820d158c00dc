#pragma once

// The build and the queries shared by the reference-mesh hierarchy (LcBVH)
// and the matrix-mesh hierarchy (BVH). Only their .cpp files include this
// header, so the task scheduler stays out of the public headers.
//
// The core reaches the mesh through an access type M with:
//   uint32_t triangleCount, vertexCount;
//   const float* vertex(uint32_t v) const;        three floats
//   const float* normal(uint32_t v) const;        three floats (vertex trees)
//   void corners(uint32_t t, uint32_t c[3]) const; corner vertex indices
//   bool passes(uint32_t t) const;                 the triangle filter
// and reports through a log type L with:
//   void message(const char* text) const;
//   void restartTimer() const;
//   void logTaskTime() const;

#include "spatial/LcBVHNode.h"
#include "spatial/LcLaserLine.h"

#include <tbb/blocked_range.h>
#include <xmmintrin.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace lcbvh
{

constexpr uint32_t kParallelThreshold = 32; // smaller ranges use the exact serial split
constexpr uint32_t kSpawnThreshold = 4096;  // smaller right halves stay in their parent's task
constexpr int kBinCount = 8;
constexpr size_t kGrain = 1024;             // grain of the parallel loops
constexpr float kTraversalCost = 2.0f;      // cost of one more level, in triangle tests
constexpr uint32_t kProgressShift = 18;     // progress is reported every 2^18 items
constexpr float kThird = 0.33333334f;
constexpr float kInf = std::numeric_limits<float>::infinity();

inline float surfaceArea(const float* b)
{
    const float dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
    return 2.0f * (dx * dy + dy * dz + dx * dz);
}

inline void growBox(float* box, const float* p)
{
    for (int i = 0; i < 3; ++i)
    {
        box[i] = p[i] < box[i] ? p[i] : box[i];
        box[i + 3] = p[i] > box[i + 3] ? p[i] : box[i + 3];
    }
}

inline void growBoxByBox(float* box, const float* b)
{
    for (int i = 0; i < 3; ++i)
    {
        box[i] = b[i] < box[i] ? b[i] : box[i];
        box[i + 3] = b[i + 3] > box[i + 3] ? b[i + 3] : box[i + 3];
    }
}

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void cross3(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline void sub3(const float* a, const float* b, float* out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

inline float squaredDistance3(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Squared distance from a point to a box (0 inside).
inline float boxSquaredDistance(const float* box, const float* p)
{
    float d = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        if (p[i] < box[i])
            d += (box[i] - p[i]) * (box[i] - p[i]);
        else if (p[i] > box[i + 3])
            d += (p[i] - box[i + 3]) * (p[i] - box[i + 3]);
    }
    return d;
}

// The reference slab test of a ray against a box: a box that the ray only
// grazes (tfar = tnear) is entered, and a ray parallel to a slab enters when
// its origin lies within the slab, boundary included.
inline bool intersectRayBox(const float* box, const float* origin, const float* direction,
                            float tMin, float tMax)
{
    float tnear = -kInf, tfar = kInf;
    for (int i = 0; i < 3; ++i)
    {
        if (direction[i] != 0.0f)
        {
            float t1 = (box[i] - origin[i]) / direction[i];
            float t2 = (box[i + 3] - origin[i]) / direction[i];
            if (t1 > t2)
                std::swap(t1, t2);
            tfar = std::min(tfar, t2);
            tnear = std::max(tnear, t1);
            if (!(tfar >= tnear))
                return false;
        }
        else if (origin[i] < box[i] || origin[i] > box[i + 3])
        {
            return false;
        }
    }
    return tfar >= tMin && tnear <= tMax;
}

// A ray prepared for fast box tests: reciprocal direction and, per axis,
// which corner holds the near plane. The fast test is conservative: it never
// rejects a box that intersectRayBox enters; the primitive tests decide the hits.
struct PreparedRay
{
    float o[3];
    float d[3];
    float inv[3];
    float tMin;
    float tMax;
    __m128 origin4;
    __m128 inv4;
    __m128 negative4; // all bits set on axes where the direction is negative

    PreparedRay(const float* origin, const float* direction, float rayMin, float rayMax)
        : tMin(rayMin), tMax(rayMax)
    {
        alignas(16) float neg[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; ++i)
        {
            o[i] = origin[i];
            d[i] = direction[i];
            inv[i] = 1.0f / direction[i];
            uint32_t bits = std::signbit(direction[i]) ? 0xFFFFFFFFu : 0u;
            std::memcpy(&neg[i], &bits, sizeof(bits));
        }
        origin4 = _mm_setr_ps(o[0], o[1], o[2], 0.0f);
        inv4 = _mm_setr_ps(inv[0], inv[1], inv[2], 0.0f);
        negative4 = _mm_load_ps(neg);
    }

    // Widening of the slab interval against the rounding of the reciprocal.
    static constexpr float kWiden = 4e-7f;

    bool hitsBox(const float* box, float& tnearOut) const
    {
        // min = (x, y, z, max x), max = (max x, max y, max z) from box[2..5].
        const __m128 lo = _mm_loadu_ps(box);
        const __m128 hi = _mm_shuffle_ps(_mm_loadu_ps(box + 2), _mm_loadu_ps(box + 2),
                                         _MM_SHUFFLE(3, 3, 2, 1));
        const __m128 nearPlane = _mm_or_ps(_mm_and_ps(negative4, hi), _mm_andnot_ps(negative4, lo));
        const __m128 farPlane = _mm_or_ps(_mm_and_ps(negative4, lo), _mm_andnot_ps(negative4, hi));
        // A zero direction gives ±∞ (or NaN exactly on the boundary, which
        // the min/max below drop, so the boundary counts as inside).
        const __m128 t1 = _mm_mul_ps(_mm_sub_ps(nearPlane, origin4), inv4);
        const __m128 t2 = _mm_mul_ps(_mm_sub_ps(farPlane, origin4), inv4);
        // _mm_max_ps(a, b) returns b when a is NaN: the running value is b.
        __m128 tnear = _mm_max_ps(t1, _mm_set1_ps(-kInf));
        __m128 tfar = _mm_min_ps(t2, _mm_set1_ps(kInf));
        tnear = _mm_max_ps(_mm_shuffle_ps(tnear, tnear, _MM_SHUFFLE(1, 1, 1, 1)), tnear);
        tfar = _mm_min_ps(_mm_shuffle_ps(tfar, tfar, _MM_SHUFFLE(1, 1, 1, 1)), tfar);
        const __m128 zNear = _mm_max_ps(_mm_shuffle_ps(t1, t1, _MM_SHUFFLE(2, 2, 2, 2)), tnear);
        const __m128 zFar = _mm_min_ps(_mm_shuffle_ps(t2, t2, _MM_SHUFFLE(2, 2, 2, 2)), tfar);
        float tn = _mm_cvtss_f32(zNear);
        float tf = _mm_cvtss_f32(zFar);
        tn -= std::fabs(tn) * kWiden;
        tf += std::fabs(tf) * kWiden;
        tnearOut = tn;
        return tn <= tf && tf >= tMin && tn <= tMax;
    }
};

// Ray–triangle test without the range check. Two-sided, or front faces only
// (the normal e1 × e2 must point against the ray direction).
inline bool rayTriangle(const float* o, const float* d, const float* c0, const float* c1,
                        const float* c2, bool frontOnly, float& t, float& u, float& v)
{
    float e1[3], e2[3], pvec[3], tvec[3], qvec[3];
    sub3(c1, c0, e1);
    sub3(c2, c0, e2);
    cross3(d, e2, pvec);
    const float det = dot3(e1, pvec);
    sub3(o, c0, tvec);
    if (frontOnly)
    {
        if (det <= 0.0f)
            return false;
        const float uu = dot3(tvec, pvec);
        if (uu < 0.0f || uu > det)
            return false;
        cross3(tvec, e1, qvec);
        const float vv = dot3(d, qvec);
        if (vv < 0.0f || uu + vv > det)
            return false;
        const float inv = 1.0f / det;
        t = dot3(e2, qvec) * inv;
        u = uu * inv;
        v = vv * inv;
        return true;
    }
    if (det == 0.0f)
        return false;
    const float inv = 1.0f / det;
    u = dot3(tvec, pvec) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    cross3(tvec, e1, qvec);
    v = dot3(d, qvec) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    t = dot3(e2, qvec) * inv;
    return true;
}

// Ray–disk test (vertex trees): the parameter of the hit on the disk's plane
// when the hit lies strictly within the radius; the range check is the caller's.
inline bool rayDisk(const float* o, const float* d, const float* p, const float* n, float radius,
                    float& t)
{
    const float dn = dot3(n, d);
    if (std::fabs(dn) < 0x1p-128f)
        return false;
    t = (dot3(n, p) - dot3(n, o)) / dn;
    const float h[3] = {o[0] + t * d[0] - p[0], o[1] + t * d[1] - p[1], o[2] + t * d[2] - p[2]};
    return dot3(h, h) < radius * radius;
}

// Closest point of the triangle a, b, c to p, region by region.
inline void closestPointOnTriangle(const float* a, const float* b, const float* c, const float* p,
                                   float* out)
{
    float ab[3], ac[3], ap[3];
    sub3(b, a, ab);
    sub3(c, a, ac);
    sub3(p, a, ap);
    const float d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
    {
        std::memcpy(out, a, 3 * sizeof(float));
        return;
    }
    float bp[3];
    sub3(p, b, bp);
    const float d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
    {
        std::memcpy(out, b, 3 * sizeof(float));
        return;
    }
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
    {
        const float s = d1 / (d1 - d3);
        for (int i = 0; i < 3; ++i)
            out[i] = a[i] + s * ab[i];
        return;
    }
    float cp[3];
    sub3(p, c, cp);
    const float d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
    {
        std::memcpy(out, c, 3 * sizeof(float));
        return;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
    {
        const float s = d2 / (d2 - d6);
        for (int i = 0; i < 3; ++i)
            out[i] = a[i] + s * ac[i];
        return;
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
    {
        const float s = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        for (int i = 0; i < 3; ++i)
            out[i] = b[i] + s * (c[i] - b[i]);
        return;
    }
    const float denom = 1.0f / (va + vb + vc);
    const float s = vb * denom, t = vc * denom;
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + s * ab[i] + t * ac[i];
}

// Where the segment a–b meets the plane: the distance along the segment and
// the point. A zero-length segment or one within 1e-10 of parallel is not
// cut; both ends count. Evaluated in double so that a corner lying exactly
// on the plane is found from both of its edges.
inline bool segmentPlane(const float* a, const float* b, const float* planePoint,
                         const float* planeNormal, float* point)
{
    double d[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len == 0.0)
        return false;
    for (double& x : d)
        x /= len;
    const double* n = nullptr;
    const double nd[3] = {planeNormal[0], planeNormal[1], planeNormal[2]};
    n = nd;
    const double nDotD = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (std::fabs(nDotD) <= 1e-10)
        return false;
    const double nDotP = n[0] * planePoint[0] + n[1] * planePoint[1] + n[2] * planePoint[2];
    const double nDotA = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
    const double t = (nDotP - nDotA) / nDotD;
    if (t < 0.0 || t > len)
        return false;
    for (int i = 0; i < 3; ++i)
        point[i] = float(a[i] + t * d[i]);
    return true;
}

// Cuts one triangle with a plane; appends one record when any edge is cut.
template <class M>
bool cutTriangle(const M& mesh, uint32_t triangle, const float* planePoint,
                 const float* planeNormal, int32_t meshIndex, std::vector<LcLaserLine>& out)
{
    uint32_t c[3];
    mesh.corners(triangle, c);
    LcLaserLine* line = nullptr;
    for (uint32_t e = 0; e < 3; ++e)
    {
        const uint32_t a = c[e], b = c[(e + 1) % 3];
        float p[3];
        if (!segmentPlane(mesh.vertex(a), mesh.vertex(b), planePoint, planeNormal, p))
            continue;
        if (!line)
        {
            out.emplace_back();
            line = &out.back();
            line->triangleIndex = triangle;
            line->meshIndex = meshIndex;
        }
        line->edgeNumbers.push_back(e);
        line->edges.emplace_back(int32_t(a), int32_t(b));
        line->points.emplace_back(p[0], p[1], p[2]);
        line->visited.push_back(false);
    }
    return line != nullptr;
}

// The traversal stack: 64 entries inline, more on the heap, so trees deeper
// than 64 levels (long strips, clustered points) stay safe.
template <class T>
class TraversalStack
{
public:
    bool empty() const { return count == 0; }
    void push(const T& value)
    {
        if (count < kInline)
            entries[count] = value;
        else
            overflow.push_back(value);
        ++count;
    }
    T pop()
    {
        --count;
        if (count < kInline)
            return entries[count];
        T value = overflow.back();
        overflow.pop_back();
        return value;
    }

private:
    static constexpr size_t kInline = 64;
    T entries[kInline];
    size_t count = 0;
    std::vector<T> overflow;
};

struct NodeEntry
{
    uint32_t node;
    float key; // entry distance: ray tnear or squared box distance
};

// ---------------------------------------------------------------- build

template <class M>
class Builder
{
public:
    Builder(LcBVHTreeData& tree, const M& mesh) : tree(tree), mesh(mesh) {}

    void run()
    {
        const bool triangles = mesh.triangleCount != 0;
        N = triangles ? mesh.triangleCount : mesh.vertexCount;
        tree.primitives.resize(N);
        slots.reset(new Slot[size_t(2) * N]);
        refs.reset(new Ref[N]);
        spare.reset(new Ref[N]);
        used.reset(new uint8_t[size_t(2) * N]);

        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, N, kGrain),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              std::memset(&used[size_t(2) * r.begin()], 0,
                                          size_t(2) * (r.end() - r.begin()));
                              for (uint32_t i = r.begin(); i != r.end(); ++i)
                              {
                                  refs[i].index = i;
                                  float* c = refs[i].c;
                                  float* b = refs[i].box;
                                  if (triangles)
                                  {
                                      uint32_t v[3];
                                      mesh.corners(i, v);
                                      const float* p0 = mesh.vertex(v[0]);
                                      const float* p1 = mesh.vertex(v[1]);
                                      const float* p2 = mesh.vertex(v[2]);
                                      for (int k = 0; k < 3; ++k)
                                      {
                                          c[k] = (p0[k] + p1[k] + p2[k]) * kThird;
                                          b[k] = std::min(p0[k], std::min(p1[k], p2[k]));
                                          b[k + 3] = std::max(p0[k], std::max(p1[k], p2[k]));
                                      }
                                  }
                                  else
                                  {
                                      const float* p = mesh.vertex(i);
                                      for (int k = 0; k < 3; ++k)
                                      {
                                          c[k] = p[k];
                                          b[k] = b[k + 3] = p[k];
                                      }
                                  }
                              }
                          });

        // The root starts from the box the caller gives (the mesh's bounds).
        // Bounds that do not hold every primitive (missing or stale
        // statistics) would bin everything into one bin and hide primitives
        // from the queries, so the primitives' own box replaces them.
        float tight[6];
        setEmptyBox(tight);
        tightBox(tight);
        Slot& root = slots[0];
        bool holds = true;
        for (int i = 0; i < 3; ++i)
            holds = holds && tree.rootBounds[i] <= tight[i] && tree.rootBounds[i + 3] >= tight[i + 3];
        std::memcpy(root.box, holds ? tree.rootBounds : tight, sizeof(root.box));
        tbb::task_group group;
        group.run([&] { buildTask(group, 0, 0, N, refs.get()); });
        group.wait();

        refs.reset();
        spare.reset();
        flatten();
        used.reset();
        slots.reset();
    }

private:
    void tightBox(float* out) const
    {
        struct Box
        {
            float b[6];
        };
        Box init;
        setEmptyBox(init.b);
        const Box result = tbb::parallel_reduce(
            tbb::blocked_range<uint32_t>(0, N, kGrain), init,
            [&](const tbb::blocked_range<uint32_t>& r, Box acc) {
                for (uint32_t i = r.begin(); i != r.end(); ++i)
                    growBoxByBox(acc.b, refs[i].box);
                return acc;
            },
            [](Box a, const Box& b) {
                growBoxByBox(a.b, b.b);
                return a;
            });
        std::memcpy(out, result.b, sizeof(result.b));
    }

    // A primitive during the build: its centroid, its box and its index. The
    // records move with the partitions, so every pass reads them in order.
    struct Ref
    {
        float c[3];
        float box[6];
        uint32_t index;
    };

    // A build slot: the node layout without initialisation, so that the 2N
    // slots cost nothing until a task writes them.
    struct Slot
    {
        uint32_t A;
        uint32_t B;
        float box[6];
    };

    struct Bins
    {
        uint32_t counts[kBinCount];
        float boxes[kBinCount][6];
        Bins()
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                counts[i] = 0;
                setEmptyBox(boxes[i]);
            }
        }
        void join(const Bins& o)
        {
            for (int i = 0; i < kBinCount; ++i)
            {
                counts[i] += o.counts[i];
                growBoxByBox(boxes[i], o.boxes[i]);
            }
        }
    };

    // Scaled centroid coordinate on the split axis; bins are its integer part.
    static int binOf(float scaled)
    {
        if (!(scaled >= 1.0f))
            return 0; // also NaN
        if (scaled >= float(kBinCount - 1))
            return kBinCount - 1;
        return int(scaled);
    }

    void reportProgress(uint32_t first, uint32_t last, const char* text)
    {
        if (!tree.progress || first == 0)
            return;
        const uint32_t crossed = (last >> kProgressShift) - ((first - 1) >> kProgressShift);
        if (crossed == 0)
            return;
        const uint32_t blocks = std::max<uint32_t>(1, N >> kProgressShift);
        tree.progress(text, -float(crossed) / float(blocks));
    }

    // Builds node k over [first, last): splits by binning and goes on with
    // the left half; a large right half becomes a task of its own, a small one
    // waits on this task's own list (tasks for a few primitives cost more
    // than they save).
    void buildTask(tbb::task_group& group, uint32_t k0, uint32_t first0, uint32_t last0,
                   Ref* buffer0)
    {
        struct Range
        {
            uint32_t k, first, last;
            Ref* buffer; // refs or spare: the one that holds the range
        };
        std::vector<Range> pending{{k0, first0, last0, buffer0}};
        while (!pending.empty())
        {
            const Range range = pending.back();
            pending.pop_back();
            buildRange(group, pending, range.k, range.first, range.last, range.buffer);
        }
    }

    template <class Pending>
    // The partitions alternate between the two record buffers, so a range's
    // records lie in either; `src` is the one that holds them.
    void buildRange(tbb::task_group& group, Pending& pending, uint32_t k, uint32_t first,
                    uint32_t last, Ref* src)
    {
        for (;;)
        {
            const uint32_t n = last - first;
            if (n < kParallelThreshold)
            {
                reportProgress(first, last, "Constructing Bounding Volume Hierarchy");
                buildSerial(k, first, last, src);
                return;
            }
            Slot& node = slots[k];
            const float ext[3] = {node.box[3] - node.box[0], node.box[4] - node.box[1],
                                  node.box[5] - node.box[2]};
            int axis = 0;
            if (ext[1] > ext[axis])
                axis = 1;
            if (ext[2] > ext[axis])
                axis = 2;
            const float lo = node.box[axis];
            const float scale = ext[axis] > 0.0f ? float(kBinCount) / ext[axis] : 0.0f;

            auto binRange = [&](uint32_t b, uint32_t e, Bins& bins) {
                for (uint32_t i = b; i != e; ++i)
                {
                    const Ref& ref = src[i];
                    const int bin = binOf((ref.c[axis] - lo) * scale);
                    ++bins.counts[bin];
                    growBoxByBox(bins.boxes[bin], ref.box);
                }
            };
            Bins bins;
            if (n > kGrain)
            {
                bins = tbb::parallel_reduce(
                    tbb::blocked_range<uint32_t>(first, last, kGrain), Bins(),
                    [&](const tbb::blocked_range<uint32_t>& r, Bins acc) {
                        binRange(r.begin(), r.end(), acc);
                        return acc;
                    },
                    [](Bins a, const Bins& b) {
                        a.join(b);
                        return a;
                    });
            }
            else
            {
                binRange(first, last, bins);
            }

            uint32_t leftCounts[kBinCount - 1];
            float leftBoxes[kBinCount - 1][6];
            float rightBoxes[kBinCount - 1][6];
            float acc[6];
            setEmptyBox(acc);
            uint32_t count = 0;
            for (int i = 0; i < kBinCount - 1; ++i)
            {
                count += bins.counts[i];
                growBoxByBox(acc, bins.boxes[i]);
                leftCounts[i] = count;
                std::memcpy(leftBoxes[i], acc, sizeof(acc));
            }
            setEmptyBox(acc);
            for (int i = kBinCount - 2; i >= 0; --i)
            {
                growBoxByBox(acc, bins.boxes[i + 1]);
                std::memcpy(rightBoxes[i], acc, sizeof(acc));
            }
            const float nodeArea = surfaceArea(node.box);
            float bestCost = float(n);
            int best = -1;
            for (int i = kBinCount - 2; i >= 0; --i)
            {
                // An empty side gives ∞ × 0 = NaN, which never compares smaller.
                const float cost = (surfaceArea(leftBoxes[i]) * float(leftCounts[i]) +
                                    surfaceArea(rightBoxes[i]) * float(n - leftCounts[i])) /
                                       nodeArea +
                                   kTraversalCost;
                if (cost < bestCost)
                {
                    bestCost = cost;
                    best = i;
                }
            }
            if (best < 0)
            {
                buildSerial(k, first, last, src);
                return;
            }
            const uint32_t L = leftCounts[best];
            const uint32_t right = k + 2 * L;
            std::memcpy(slots[k + 1].box, leftBoxes[best], sizeof(node.box));
            std::memcpy(slots[right].box, rightBoxes[best], sizeof(node.box));
            node.A = 0;
            node.B = right;

            const float threshold = float(best + 1);
            Ref* dst = src == refs.get() ? spare.get() : refs.get();
            std::atomic<uint32_t> leftSlot{first};
            std::atomic<uint32_t> rightSlot{first + L};
            auto partition = [&](uint32_t b, uint32_t e) {
                uint32_t nl = 0;
                for (uint32_t i = b; i != e; ++i)
                    nl += ((src[i].c[axis] - lo) * scale >= threshold) ? 0 : 1;
                uint32_t l = leftSlot.fetch_add(nl);
                uint32_t r = rightSlot.fetch_add((e - b) - nl);
                for (uint32_t i = b; i != e; ++i)
                {
                    if ((src[i].c[axis] - lo) * scale >= threshold)
                        dst[r++] = src[i];
                    else
                        dst[l++] = src[i];
                }
            };
            if (n > kGrain)
            {
                tbb::parallel_for(tbb::blocked_range<uint32_t>(first, last, kGrain),
                                  [&](const tbb::blocked_range<uint32_t>& r) {
                                      partition(r.begin(), r.end());
                                  });
            }
            else
            {
                partition(first, last);
            }

            const uint32_t mid = first + L;
            const uint32_t end = last;
            if (end - mid >= kSpawnThreshold)
                group.run([this, &group, right, mid, end, dst] {
                    buildTask(group, right, mid, end, dst);
                });
            else
                pending.push_back({right, mid, end, dst});
            mark(k);
            k = k + 1;
            last = mid;
            src = dst;
        }
    }

    // Exact split search by sweeping each axis in sorted order; no depth
    // limit, so it runs on an explicit stack. Each axis is sorted once; a
    // split then divides the three sorted lists stably, which keeps them
    // sorted for the children.
    void buildSerial(uint32_t k0, uint32_t first0, uint32_t last0, const Ref* buffer)
    {
        uint32_t* prims = tree.primitives.data();
        const uint32_t count = last0 - first0;
        const Ref* rs = buffer + first0;
        thread_local std::vector<uint32_t> orderStore;
        thread_local std::vector<uint32_t> temp;
        thread_local std::vector<uint8_t> side;
        thread_local std::vector<float> areas;
        orderStore.resize(size_t(3) * count);
        temp.resize(count);
        side.resize(count);
        areas.resize(count);
        uint32_t* order[3] = {orderStore.data(), orderStore.data() + count,
                              orderStore.data() + 2 * size_t(count)};
        for (int axis = 0; axis < 3; ++axis)
        {
            uint32_t* o = order[axis];
            for (uint32_t j = 0; j < count; ++j)
                o[j] = j;
            std::sort(o, o + count,
                      [rs, axis](uint32_t a, uint32_t b) { return rs[a].c[axis] < rs[b].c[axis]; });
        }
        struct Job
        {
            uint32_t k, first, last; // first, last relative to first0
        };
        std::vector<Job> jobs;
        jobs.push_back({k0, 0, count});
        while (!jobs.empty())
        {
            const Job job = jobs.back();
            jobs.pop_back();
            const uint32_t k = job.k, f = job.first, n = job.last - job.first;
            float* sa = areas.data() + f;
            Slot& node = slots[k];
            mark(k);
            float bestCost = float(n);
            int bestAxis = -1;
            uint32_t bestU = 0;
            for (int axis = 0; axis < 3; ++axis)
            {
                const uint32_t* o = order[axis] + f;
                float box[6];
                setEmptyBox(box);
                for (uint32_t j = 0; j < n; ++j)
                {
                    growBoxByBox(box, rs[o[j]].box);
                    sa[j] = surfaceArea(box);
                }
                if (axis == 0)
                    std::memcpy(node.box, box, sizeof(box));
                const float nodeArea = surfaceArea(node.box);
                setEmptyBox(box);
                for (uint32_t u = n - 1; u >= 1; --u)
                {
                    growBoxByBox(box, rs[o[u]].box);
                    const float cost =
                        (surfaceArea(box) * float(n - u) + float(u) * sa[u - 1]) / nodeArea +
                        kTraversalCost;
                    if (cost < bestCost)
                    {
                        bestCost = cost;
                        bestAxis = axis;
                        bestU = u;
                    }
                }
            }
            if (bestAxis < 0)
            {
                // The leaf keeps the order of the last axis swept.
                node.A = 2 * n + 1;
                node.B = first0 + f;
                for (uint32_t j = 0; j < n; ++j)
                    prims[first0 + f + j] = rs[order[2][f + j]].index;
                continue;
            }
            const uint32_t* split = order[bestAxis] + f;
            for (uint32_t j = 0; j < n; ++j)
                side[split[j]] = j < bestU ? 0 : 1;
            for (int axis = 0; axis < 3; ++axis)
            {
                if (axis == bestAxis)
                    continue;
                uint32_t* o = order[axis] + f;
                uint32_t l = 0, r = bestU;
                for (uint32_t j = 0; j < n; ++j)
                    temp[side[o[j]] ? r++ : l++] = o[j];
                std::copy_n(temp.data(), n, o);
            }
            node.A = 0;
            node.B = k + 2 * bestU;
            jobs.push_back({k + 2 * bestU, f + bestU, job.last});
            jobs.push_back({k + 1, f, f + bestU});
        }
    }

    void mark(uint32_t slot) { used[slot] = 1; }

    // Copies the used slots, keeping their order, into the final node array
    // and renumbers the right-child indices: the new index of a slot is the
    // number of used slots before it. Three parallel passes: count per block,
    // number the slots, copy.
    void flatten()
    {
        const size_t slotCount = size_t(2) * N;
        const size_t blockSize = size_t(1) << 16;
        const size_t blocks = (slotCount + blockSize - 1) / blockSize;
        std::vector<uint32_t> blockStart(blocks + 1, 0);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            const size_t end = std::min(slotCount, (b + 1) * blockSize);
            uint32_t count = 0;
            for (size_t i = b * blockSize; i < end; ++i)
                count += used[i];
            blockStart[b + 1] = count;
        });
        for (size_t b = 0; b < blocks; ++b)
            blockStart[b + 1] += blockStart[b];
        // Every used slot's new index, so that the copy can renumber B.
        std::unique_ptr<uint32_t[]> newIndex(new uint32_t[slotCount]);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            const size_t end = std::min(slotCount, (b + 1) * blockSize);
            uint32_t next = blockStart[b];
            for (size_t i = b * blockSize; i < end; ++i)
                if (used[i])
                    newIndex[i] = next++;
        });
        LcBVHNodeArray& out = tree.nodes;
        out.resize(blockStart[blocks]);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            const size_t end = std::min(slotCount, (b + 1) * blockSize);
            for (size_t i = b * blockSize; i < end; ++i)
            {
                if (!used[i])
                    continue;
                const Slot& s = slots[i];
                LcBVHNode& node = out[newIndex[i]];
                node.A = s.A;
                node.B = (s.A & 1u) ? s.B : newIndex[s.B];
                std::memcpy(node.box, s.box, sizeof(node.box));
            }
        });
    }

    LcBVHTreeData& tree;
    const M& mesh;
    uint32_t N = 0;
    std::unique_ptr<Slot[]> slots;
    std::unique_ptr<Ref[]> refs;  // in primitive-array order
    std::unique_ptr<Ref[]> spare; // target of the partitions
    std::unique_ptr<uint8_t[]> used; // one flag per slot
};

// Recomputes the boxes of the subtree of node k from its primitives; a vertex
// tree's leaves enclose the squares around their disks.
template <class M>
void refit(LcBVHTreeData& tree, const M& mesh, uint32_t k)
{
    LcBVHNodeArray& nodes = tree.nodes;
    if (k >= nodes.size())
        return;
    // The subtree occupies [k, end): end follows the last node of the
    // right-most path.
    uint32_t last = k;
    while (!nodes[last].isLeaf())
        last = nodes[last].B;
    const bool triangles = mesh.triangleCount != 0;
    const float r = tree.diskRadius;
    // Children have larger indices than their parent: refit backwards.
    for (uint32_t i = last + 1; i-- > k;)
    {
        LcBVHNode& node = nodes[i];
        if (!node.isLeaf())
        {
            mergeBoundingBoxes(nodes[i + 1].box, nodes[node.B].box, node.box);
            continue;
        }
        float box[6];
        setEmptyBox(box);
        const uint32_t count = node.primitiveCount();
        for (uint32_t j = 0; j < count; ++j)
        {
            const uint32_t p = tree.primitives[node.B + j];
            if (triangles)
            {
                uint32_t c[3];
                mesh.corners(p, c);
                for (uint32_t v : c)
                    growBox(box, mesh.vertex(v));
                continue;
            }
            const float* pos = mesh.vertex(p);
            const float* n = mesh.normal(p);
            float t1[3];
            float len;
            if (std::fabs(n[0]) > std::fabs(n[1]))
            {
                len = std::sqrt(n[0] * n[0] + n[2] * n[2]);
                t1[0] = n[2] / len;
                t1[1] = 0.0f;
                t1[2] = -n[0] / len;
            }
            else
            {
                len = std::sqrt(n[1] * n[1] + n[2] * n[2]);
                t1[0] = 0.0f;
                t1[1] = n[2] / len;
                t1[2] = -n[1] / len;
            }
            growBox(box, pos);
            if (len == 0.0f || !(len == len))
                continue; // no usable normal: the disk degenerates to its point
            float t2[3];
            cross3(t1, n, t2);
            for (int a = -1; a <= 1; a += 2)
                for (int b = -1; b <= 1; b += 2)
                {
                    float q[3];
                    for (int x = 0; x < 3; ++x)
                        q[x] = pos[x] + r * (a * t1[x] + b * t2[x]);
                    growBox(box, q);
                }
        }
        std::memcpy(node.box, box, sizeof(box));
    }
}

// ---------------------------------------------------------------- queries

// Nearest primitive by candidate position (triangle centroid or vertex),
// nearer child first. bound is a squared distance and is lowered in place.
template <class M>
int64_t closestPrimitive(const LcBVHTreeData& tree, const M& mesh, const float* p, float& bound,
                         bool allowZero)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    int64_t result = -1;
    if (nodes.empty())
        return result;
    const bool triangles = mesh.triangleCount != 0;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    float dist = boxSquaredDistance(nodes[0].box, p);
    if (bound < dist)
        return result;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            const float dl = boxSquaredDistance(nodes[l].box, p);
            const float dr = boxSquaredDistance(nodes[r].box, p);
            if (dl < dr)
            {
                if (bound > dr)
                    stack.push({r, dr});
                if (!(bound < dl))
                {
                    k = l;
                    continue;
                }
            }
            else
            {
                if (bound > dl)
                    stack.push({l, dl});
                if (!(bound < dr))
                {
                    k = r;
                    continue;
                }
            }
        }
        else
        {
            const uint32_t end = node.B + node.primitiveCount();
            for (uint32_t i = node.B; i < end; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                float c[3];
                if (triangles)
                {
                    if (!mesh.passes(prim))
                        continue;
                    uint32_t v[3];
                    mesh.corners(prim, v);
                    const float* a = mesh.vertex(v[0]);
                    const float* b = mesh.vertex(v[1]);
                    const float* cc = mesh.vertex(v[2]);
                    for (int x = 0; x < 3; ++x)
                        c[x] = (a[x] + b[x] + cc[x]) * kThird;
                }
                else
                {
                    std::memcpy(c, mesh.vertex(prim), sizeof(c));
                }
                const float d2 = squaredDistance3(c, p);
                if (d2 < bound && (allowZero || d2 != 0.0f))
                {
                    bound = d2;
                    result = prim;
                }
            }
        }
        bool found = false;
        while (!stack.empty())
        {
            const NodeEntry e = stack.pop();
            if (!(bound < e.key))
            {
                k = e.node;
                found = true;
                break;
            }
        }
        if (!found)
            return result;
    }
}

// Closest point on the triangles that pass the filter, nearer child first.
// bound is a squared distance, lowered in place.
template <class M>
bool closestPoint(const LcBVHTreeData& tree, const M& mesh, const float* p, float& bound,
                  float* outPoint, int64_t& outTriangle)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    outTriangle = -1;
    if (nodes.empty() || mesh.triangleCount == 0)
        return false;
    bool found = false;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    if (bound < boxSquaredDistance(nodes[0].box, p))
        return false;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            const float dl = boxSquaredDistance(nodes[l].box, p);
            const float dr = boxSquaredDistance(nodes[r].box, p);
            if (dl < dr)
            {
                if (bound > dr)
                    stack.push({r, dr});
                if (!(bound < dl))
                {
                    k = l;
                    continue;
                }
            }
            else
            {
                if (bound > dl)
                    stack.push({l, dl});
                if (!(bound < dr))
                {
                    k = r;
                    continue;
                }
            }
        }
        else
        {
            const uint32_t end = node.B + node.primitiveCount();
            for (uint32_t i = node.B; i < end; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!mesh.passes(prim))
                    continue;
                uint32_t v[3];
                mesh.corners(prim, v);
                float q[3];
                closestPointOnTriangle(mesh.vertex(v[0]), mesh.vertex(v[1]), mesh.vertex(v[2]), p,
                                       q);
                const float d2 = squaredDistance3(q, p);
                if (d2 < bound)
                {
                    bound = d2;
                    std::memcpy(outPoint, q, sizeof(q));
                    outTriangle = prim;
                    found = true;
                }
            }
        }
        bool next = false;
        while (!stack.empty())
        {
            const NodeEntry e = stack.pop();
            if (!(bound < e.key))
            {
                k = e.node;
                next = true;
                break;
            }
        }
        if (!next)
            return found;
    }
}

// Plain depth-first walk (right child pushed, left child first) over the
// nodes that pass enter(box); leaf(first, count) handles a leaf.
template <class Enter, class Leaf>
void walk(const LcBVHTreeData& tree, Enter&& enter, Leaf&& leaf)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    if (nodes.empty())
        return;
    TraversalStack<uint32_t> stack;
    uint32_t k = 0;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (enter(node.box))
        {
            if (!node.isLeaf())
            {
                stack.push(node.B);
                k = k + 1;
                continue;
            }
            leaf(node.B, node.primitiveCount());
        }
        if (stack.empty())
            return;
        k = stack.pop();
    }
}

inline void prefetchChildren(const LcBVHTreeData& tree, const LcBVHNode& node, uint32_t k)
{
    if (node.isLeaf())
    {
        _mm_prefetch(reinterpret_cast<const char*>(&tree.primitives[node.B]), _MM_HINT_T0);
        return;
    }
    _mm_prefetch(reinterpret_cast<const char*>(&tree.nodes[k + 1]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(&tree.nodes[node.B]), _MM_HINT_T0);
}

// Nearest-hit ray walk: children in the order the ray enters them; popped
// nodes are dropped once the shrinking maximum t has passed them.
// leaf(first, count, ray) tests primitives and may lower ray.tMax.
template <class Leaf>
void walkRayOrdered(const LcBVHTreeData& tree, PreparedRay& ray, Leaf&& leaf)
{
    const LcBVHNodeArray& nodes = tree.nodes;
    if (nodes.empty())
        return;
    float tnear;
    if (!ray.hitsBox(nodes[0].box, tnear))
        return;
    TraversalStack<NodeEntry> stack;
    uint32_t k = 0;
    for (;;)
    {
        const LcBVHNode& node = nodes[k];
        if (!node.isLeaf())
        {
            const uint32_t l = k + 1, r = node.B;
            float tl, tr;
            const bool hl = ray.hitsBox(nodes[l].box, tl);
            const bool hr = ray.hitsBox(nodes[r].box, tr);
            // Random rays wait on memory for most nodes: ask for the next
            // level while this one is decided.
            if (hl)
                prefetchChildren(tree, nodes[l], l);
            if (hr)
                prefetchChildren(tree, nodes[r], r);
            if (hl && hr)
            {
                if (tr < tl)
                {
                    stack.push({l, tl});
                    k = r;
                }
                else
                {
                    stack.push({r, tr});
                    k = l;
                }
                continue;
            }
            if (hl || hr)
            {
                k = hl ? l : r;
                continue;
            }
        }
        else
        {
            leaf(node.B, node.primitiveCount(), ray);
        }
        bool next = false;
        while (!stack.empty())
        {
            const NodeEntry e = stack.pop();
            if (e.key <= ray.tMax)
            {
                k = e.node;
                next = true;
                break;
            }
        }
        if (!next)
            return;
    }
}

// The nearest hit of a ray. bothDirections accepts hits at |t| ≤ |tMax| and
// keeps the sign of t in outT (the ray's maximum becomes |t|); otherwise hits
// must lie in [tMin, tMax] and, with positiveOnly, beyond the origin. Among
// equal distances the hit met last wins. Vertex trees hit disks.
template <class M>
bool intersectRay(const LcBVHTreeData& tree, const M& mesh, const float* origin,
                  const float* direction, float tMin, float& tMax, uint32_t& outPrimitive,
                  float& outT, float& outU, float& outV, bool frontOnly, bool bothDirections,
                  bool positiveOnly)
{
    outT = kInf;
    PreparedRay ray(origin, direction, tMin, tMax);
    bool found = false;
    if (mesh.triangleCount == 0)
    {
        outU = outV = 0.0f;
        const float radius = tree.diskRadius;
        walkRayOrdered(tree, ray, [&](uint32_t first, uint32_t count, PreparedRay& r) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t p = tree.primitives[i];
                float t;
                if (rayDisk(r.o, r.d, mesh.vertex(p), mesh.normal(p), radius, t) && r.tMin <= t &&
                    t <= r.tMax)
                {
                    outPrimitive = p;
                    r.tMax = t;
                    outT = t;
                    found = true;
                }
            }
        });
        tMax = ray.tMax;
        return found;
    }
    walkRayOrdered(tree, ray, [&](uint32_t first, uint32_t count, PreparedRay& r) {
        // The corners of a leaf's triangles lie anywhere in the position
        // array: ask for all of them before testing the first.
        if (count > 1)
            for (uint32_t i = first; i < first + count; ++i)
            {
                uint32_t c[3];
                mesh.corners(tree.primitives[i], c);
                for (uint32_t v : c)
                    _mm_prefetch(reinterpret_cast<const char*>(mesh.vertex(v)), _MM_HINT_T0);
            }
        for (uint32_t i = first; i < first + count; ++i)
        {
            const uint32_t p = tree.primitives[i];
            if (!mesh.passes(p))
                continue;
            uint32_t c[3];
            mesh.corners(p, c);
            float t, u, v;
            if (!rayTriangle(r.o, r.d, mesh.vertex(c[0]), mesh.vertex(c[1]), mesh.vertex(c[2]),
                             frontOnly, t, u, v))
                continue;
            if (bothDirections)
            {
                if (!(std::fabs(t) <= std::fabs(r.tMax)))
                    continue;
                r.tMax = std::fabs(t);
            }
            else
            {
                if (!(r.tMin <= t && t <= r.tMax) || (positiveOnly && !(t > 0.0f)))
                    continue;
                r.tMax = t;
            }
            outPrimitive = p;
            outT = t;
            outU = u;
            outV = v;
            found = true;
        }
    });
    tMax = ray.tMax;
    return found;
}

// Every hit along a ray, in traversal order; the ray is not changed.
template <class M>
void intersectRayAll(const LcBVHTreeData& tree, const M& mesh, const float* origin,
                     const float* direction, float tMin, float tMax, bool frontOnly,
                     bool bothDirections, std::vector<LcBVHHit>& hits)
{
    const bool triangles = mesh.triangleCount != 0;
    walk(
        tree,
        [&](const float* box) { return intersectRayBox(box, origin, direction, tMin, tMax); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t p = tree.primitives[i];
                float t, u = 0.0f, v = 0.0f;
                if (triangles)
                {
                    if (!mesh.passes(p))
                        continue;
                    uint32_t c[3];
                    mesh.corners(p, c);
                    if (!rayTriangle(origin, direction, mesh.vertex(c[0]), mesh.vertex(c[1]),
                                     mesh.vertex(c[2]), frontOnly, t, u, v))
                        continue;
                    if (!(tMin <= t && t <= tMax) || (!bothDirections && !(t > 0.0f)))
                        continue;
                }
                else
                {
                    if (!rayDisk(origin, direction, mesh.vertex(p), mesh.normal(p),
                                 tree.diskRadius, t) ||
                        !(tMin <= t && t <= tMax))
                        continue;
                }
                hits.push_back({p, t, u, v});
            }
        });
}

// Nearest vertex (vertex trees: the vertices; triangle trees: the corners
// of the triangles that pass the filter). The first of equal distances wins.
template <class M>
bool closestVertex(const LcBVHTreeData& tree, const M& mesh, const float* p, uint32_t& outVertex)
{
    float bound = kInf;
    bool found = false;
    const bool triangles = mesh.triangleCount != 0;
    auto consider = [&](uint32_t v) {
        const float d2 = squaredDistance3(mesh.vertex(v), p);
        if (d2 < bound)
        {
            bound = d2;
            outVertex = v;
            found = true;
        }
    };
    walk(
        tree, [&](const float* box) { return !(bound < boxSquaredDistance(box, p)); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!triangles)
                {
                    consider(prim);
                    continue;
                }
                if (!mesh.passes(prim))
                    continue;
                uint32_t c[3];
                mesh.corners(prim, c);
                consider(c[0]);
                consider(c[1]);
                consider(c[2]);
            }
        });
    return found;
}

// Appends every vertex strictly within the radius, each once per call.
template <class M>
void verticesInSphere(const LcBVHTreeData& tree, const M& mesh, uint8_t* visited,
                      const float* centre, float radius, std::vector<uint32_t>& out)
{
    if (visited)
        std::memset(visited, 0, mesh.vertexCount);
    const float bound = radius * radius;
    const bool triangles = mesh.triangleCount != 0;
    auto consider = [&](uint32_t v) {
        if (squaredDistance3(mesh.vertex(v), centre) < bound && !visited[v])
        {
            visited[v] = 1;
            out.push_back(v);
        }
    };
    walk(
        tree, [&](const float* box) { return !(bound < boxSquaredDistance(box, centre)); },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!triangles)
                {
                    consider(prim);
                    continue;
                }
                if (!mesh.passes(prim))
                    continue;
                uint32_t c[3];
                mesh.corners(prim, c);
                consider(c[0]);
                consider(c[1]);
                consider(c[2]);
            }
        });
}

// Appends one record per triangle (passing the filter) that the plane cuts.
template <class M>
bool intersectPlane(const LcBVHTreeData& tree, const M& mesh, const float* planePoint,
                    const float* planeNormal, int32_t meshIndex, std::vector<LcLaserLine>& out)
{
    if (mesh.triangleCount == 0)
        return false;
    const float offset = dot3(planeNormal, planePoint);
    bool any = false;
    walk(
        tree,
        [&](const float* box) {
            const float m[3] = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                                (box[2] + box[5]) * 0.5f};
            const float d[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
            // The box's bounding sphere against the plane; the normal's
            // length scales the offset, so it scales the radius too.
            const float s = dot3(planeNormal, m) - offset;
            return !(s * s > 0.5f * dot3(d, d) * dot3(planeNormal, planeNormal));
        },
        [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
            {
                const uint32_t prim = tree.primitives[i];
                if (!mesh.passes(prim))
                    continue;
                any |= cutTriangle(mesh, prim, planePoint, planeNormal, meshIndex, out);
            }
        });
    return any;
}

// Mean distance of every vertex to its nearest other vertex, times three:
// the radius of the disks of a vertex tree. Chunks and joins follow the
// range halving, so the sum does not depend on the number of threads.
template <class M>
float diskRadius(LcBVHTreeData& tree, const M& mesh)
{
    const uint32_t count = mesh.vertexCount;
    if (count == 0)
        return 0.0f;
    const uint32_t blocks = std::max<uint32_t>(1, count >> kProgressShift);
    const double sum = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<uint32_t>(0, count, kGrain), 0.0,
        [&](const tbb::blocked_range<uint32_t>& r, double acc) {
            double chunk = 0.0;
            for (uint32_t v = r.begin(); v != r.end(); ++v)
            {
                float bound = kInf;
                const float* p = mesh.vertex(v);
                const int64_t other = closestPrimitive(tree, mesh, p, bound, false);
                if (other >= 0)
                    chunk += std::sqrt(double(squaredDistance3(p, mesh.vertex(uint32_t(other)))));
            }
            if (tree.progress && r.begin() != 0)
            {
                const uint32_t crossed =
                    (r.end() >> kProgressShift) - ((r.begin() - 1) >> kProgressShift);
                if (crossed)
                    tree.progress("Assigning disk radius", -float(crossed) / float(blocks));
            }
            return acc + chunk;
        },
        [](double a, double b) { return a + b; }, tbb::simple_partitioner());
    return float(sum / double(count)) * 3.0f;
}

} // namespace lcbvh
