#pragma once

// Constants and primitive tests shared by the two hierarchies (LcBVH, BVH):
// boxes, the slab test, ray against triangle and disk, closest point on a
// triangle and the plane cut of a segment.

#include "common/LcClosestPoint.h"
#include "spatial/LcBVHNode.h"
#include "spatial/LcLaserLine.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
constexpr float kFloatMax = std::numeric_limits<float>::max();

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

// A box grown by boxes in two SSE registers, for the build's sweeps and
// bins. Every lane does growBoxByBox's comparison with its operands in the
// same places (minps and maxps keep their second operand unless the first
// wins, as the scalar test does, NaN and signed zeros included), and area()
// does surfaceArea's operations in its order, so boxes and areas are the
// scalar ones bit for bit and the built tree does not change.
struct BoxAccumulator
{
    __m128 lo = _mm_set1_ps(kInf);  // min x, y, z; lane 3 unused
    __m128 hi = _mm_set1_ps(-kInf); // max x, y, z; lane 3 unused

    BoxAccumulator() = default;
    // From lanes kept by save().
    BoxAccumulator(const float* lo4, const float* hi4) : lo(_mm_loadu_ps(lo4)), hi(_mm_loadu_ps(hi4)) {}
    void save(float* lo4, float* hi4) const
    {
        _mm_storeu_ps(lo4, lo);
        _mm_storeu_ps(hi4, hi);
    }

    // b is a box of six floats (min x, y, z, max x, y, z).
    void grow(const float* b)
    {
        const __m128 bl = _mm_loadu_ps(b);
        const __m128 bh4 = _mm_loadu_ps(b + 2);
        const __m128 bh = _mm_shuffle_ps(bh4, bh4, _MM_SHUFFLE(3, 3, 2, 1));
        lo = _mm_min_ps(bl, lo);
        hi = _mm_max_ps(bh, hi);
    }
    void grow(const BoxAccumulator& o)
    {
        lo = _mm_min_ps(o.lo, lo);
        hi = _mm_max_ps(o.hi, hi);
    }
    float area() const
    {
        const __m128 d = _mm_sub_ps(hi, lo);
        const __m128 next = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128 p = _mm_mul_ps(d, next); // dx·dy, dy·dz, dz·dx
        const float xy = _mm_cvtss_f32(p);
        const float yz = _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
        const float zx = _mm_cvtss_f32(_mm_movehl_ps(p, p));
        return 2.0f * (xy + yz + zx);
    }
    void store(float* box) const
    {
        float l[4], h[4];
        _mm_storeu_ps(l, lo);
        _mm_storeu_ps(h, hi);
        box[0] = l[0], box[1] = l[1], box[2] = l[2];
        box[3] = h[0], box[4] = h[1], box[5] = h[2];
    }
};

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
    // Hits on both sides of the origin count, nearest by |t|: a box is
    // entered when its interval meets [−tMax, tMax], whatever tMin says, and
    // its key is its interval's distance from t = 0.
    bool bothDirections = false;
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
        if (bothDirections)
        {
            tnearOut = std::max(tn, -tf);
            return tn <= tf && tf >= -tMax && tn <= tMax;
        }
        tnearOut = tn;
        return tn <= tf && tf >= tMin && tn <= tMax;
    }
};

// Ray–triangle test without the range check. Two-sided, or front faces only
// (the normal e1 × e2 must point against the ray direction). Forced inline:
// it is the leaf test of every ray walk, and a call per triangle cost the
// occlusion rays (mostly misses through several leaves) about a tenth.
__attribute__((always_inline)) inline bool rayTriangle(const float* o, const float* d, const float* c0, const float* c1,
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

// Closest point of the triangle a, b, c to p: the one routine the geometry
// helpers use too, exact enough for slivers and triangles without area.
inline void closestPointOnTriangle(const float* a, const float* b, const float* c, const float* p,
                                   float* out)
{
    lcgeom::closestPointOnTriangle(a, b, c, p, out);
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
    const double n[3] = {planeNormal[0], planeNormal[1], planeNormal[2]};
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

} // namespace lcbvh
