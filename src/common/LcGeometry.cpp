/*
 * Single-precision vector helpers: interpolation, projection, closest points, intersection tests,
 * polygon normals and triangulation. The functions keep no state between calls; results go back
 * through return values and reference parameters. The normal functions build on normalizedVector,
 * which avoids dividing by a zero length. For five or more corners polygonNormalFromPoints goes
 * through triangulatePolygon, which cuts recursively along the diagonal that diagonalScore rates
 * highest. Its triangles come out in reversed corner order, so a caller that needs the polygon's
 * winding has to turn them round.
 */
#include "common/LcGeometry.h"

#include "common/LcClosestPoint.h"

#include "common/LcRay.h"

#include <algorithm>
#include <cmath>

namespace
{
// An absolute bound on cross products and determinants, so what counts as parallel depends on the
// scale of the coordinates as well as on the angle.
constexpr float kParallelEpsilon = 1e-10f;

// The shared closest-point routine reads a Point3 as three floats.
static_assert(sizeof(Point3) == 3 * sizeof(float), "Point3 is three packed floats");
}  // namespace

// The parameter is the weight of a: t = 1 gives a and t = 0 gives b, the reverse of the common
// order. lerpFloat follows the same convention.
Point3 lerpPoints(const Point3& a, const Point3& b, float t)
{
    return a * t + b * (1.0f - t);
}

float lerpFloat(float a, float b, float t)
{
    return t * a + (1.0f - t) * b;
}

// Plain dot products, so the results are coordinates in that frame only when the axes have unit
// length and are perpendicular to each other.
Point3 projectOntoAxes(const Point3& xAxis, const Point3& yAxis, const Point3& zAxis,
                       const Point3& v)
{
    return Point3(v.dot(xAxis), v.dot(yAxis), v.dot(zAxis));
}

float distance2D(const Point3& a, const Point3& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

Point3 normalizedVector(const Point3& v)
{
    const float len = v.length();
    // Only a length of exactly zero is caught; a very short vector is still scaled up to unit
    // length.
    if (len == 0.0f)
        return Point3();
    return v / len;
}

void normalizeInPlace(float& x, float& y, float& z)
{
    const float len = std::sqrt(x * x + y * y + z * z);
    if (len == 0.0f)
        return;
    x /= len;
    y /= len;
    z /= len;
}

// Because u has unit length, s is a distance along the segment and can be clamped against len. For
// a = (0,0,0), b = (4,0,0), p = (3,5,0), s is 3 and the result (3,0,0). When a equals b, u and s
// are zero and a is returned.
Point3 closestPointOnSegment(const Point3& a, const Point3& b, const Point3& p)
{
    const Point3 d = b - a;
    const float len = d.length();
    const Point3 u = len == 0.0f ? d : d / len;
    const float s = (p - a).dot(u);
    if (s < 0.0f)
        return a;
    if (s > len)
        return b;
    return a + u * s;
}

// Unlike closestPointOnSegment, this does not clamp: a point whose perpendicular foot lies beyond
// an end gives false, and squaredDistance and foot are then left as they were. A foot exactly on
// an end point counts.
bool projectPointOnSegment(const Point3& p, const Point3& a, const Point3& b,
                           float& squaredDistance, Point3* foot)
{
    const Point3 ab = b - a;
    const float lengthSquared = ab.squaredLength();
    // Written as a negation so that a NaN length is refused along with zero; the range test on t
    // below works the same way.
    if (!(lengthSquared > 0.0f))
        return false;
    const float t = (p - a).dot(ab) / lengthSquared;
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    const Point3 f = a + ab * t;
    squaredDistance = p.squaredDistanceTo(f);
    if (foot)
        *foot = f;
    return true;
}

// Minimises the length of w + s·u − t·v over s and t from 0 to 1. Both parameters are kept as
// numerator and denominator, so clamping needs no division until the end. For (0,0,0)-(2,0,0) and
// (1,1,0)-(1,3,0), t is clamped to 0, s becomes 2/4, closest is (1,0,0) and the result 1. The
// point returned in closest lies on the first segment.
float segmentSegmentSquaredDistance(const Point3& p0, const Point3& p1, const Point3& q0,
                                    const Point3& q1, Point3& closest)
{
    const Point3 u = p1 - p0;
    const Point3 v = q1 - q0;
    const Point3 w = p0 - q0;
    const float a = u.dot(u);
    const float b = u.dot(v);
    const float c = v.dot(v);
    const float d = u.dot(w);
    const float e = v.dot(w);
    const float D = a * c - b * b;
    float sN, sD = D, tN, tD = D;

    // D vanishes for parallel segments, where many pairs are equally close. The start of the first
    // segment is taken and t follows from e / c.
    if (D < kParallelEpsilon)
    {
        sN = 0.0f;
        sD = 1.0f;
        tN = e;
        tD = c;
    }
    else
    {
        sN = b * e - c * d;
        tN = a * e - b * d;
        // Once s is clamped to an end, the old t no longer fits, so it is derived anew for that
        // end: e / c at s = 0 and (e + b) / c at s = 1.
        if (sN < 0.0f)
        {
            sN = 0.0f;
            tN = e;
            tD = c;
        }
        else if (sN > sD)
        {
            sN = sD;
            tN = e + b;
            tD = c;
        }
    }

    // Now t is clamped and s has to follow: at t = 0 the best s is -d / a, again limited to 0 to
    // 1. This must come after the clamping of s, since that step may have changed t.
    if (tN < 0.0f)
    {
        tN = 0.0f;
        if (-d < 0.0f)
            sN = 0.0f;
        else if (-d > a)
            sN = sD;
        else
        {
            sN = -d;
            sD = a;
        }
    }
    else if (tN > tD)
    {
        // The same for the far end of the second segment: at t = 1 the best s is (b - d) / a.
        tN = tD;
        if ((b - d) < 0.0f)
            sN = 0.0f;
        else if ((b - d) > a)
            sN = sD;
        else
        {
            sN = b - d;
            sD = a;
        }
    }

    // A numerator near zero gives 0 without dividing, which covers segments without length, where
    // the denominator can be zero too.
    const float s = std::fabs(sN) < kParallelEpsilon ? 0.0f : sN / sD;
    const float t = std::fabs(tN) < kParallelEpsilon ? 0.0f : tN / tD;
    closest = p0 + u * s;
    return (w + u * s - v * t).squaredLength();
}

Point3 closestPointOnTriangle(const Point3& t0, const Point3& t1, const Point3& t2,
                              const Point3& p)
{
    // The region method in single precision fails on slivers and on
    // triangles without area; the shared routine is right on both.
    Point3 out;
    lcgeom::closestPointOnTriangle(&t0.x, &t1.x, &t2.x, &p.x, &out.x);
    return out;
}

Point3 projectPointOntoPlane(const Point3& p, const Point3& planePoint, const Point3& planeNormal,
                             float& distance)
{
    // The return value of the call is not used. Both outputs are preset to p and 0, so they are
    // defined whatever the call leaves untouched.
    Point3 result = p;
    distance = 0.0f;
    p.rayPlaneIntersection(-planeNormal, planePoint, planeNormal, distance, result);
    return result;
}

bool triangleCrossesPlane(const Point3& a, const Point3& b, const Point3& c,
                          const Point3& planePoint, const Point3& planeNormal)
{
    // Normalising the edges first makes the test independent of the triangle's size; planeNormal
    // must have unit length for the comparison with 1 to hold. A triangle parallel to the plane,
    // even one lying in it, counts as not crossing.
    const Point3 m = normalizedVector(normalizedVector(c - a).cross(normalizedVector(b - a)));
    if (1.0f - std::fabs(m.dot(planeNormal)) <= kParallelEpsilon)
        return false;
    float t;
    Point3 hit;
    return a.segmentPlaneIntersection(b, planePoint, planeNormal, t, hit) ||
           b.segmentPlaneIntersection(c, planePoint, planeNormal, t, hit) ||
           c.segmentPlaneIntersection(a, planePoint, planeNormal, t, hit);
}

// Solves origin + t·direction = A + u·(B − A) + v·(C − A), accepting hits from either side. For A
// = (0,0,0), B = (1,0,0), C = (0,1,0) and a ray from (0.25, 0.25, 1) along (0,0,-1), det is 1, u
// and v are 0.25 and t is 1. On a miss t is untouched, but u and v may have been overwritten.
bool intersectRayTriangle(const LcRay& ray, const Point3& A, const Point3& B, const Point3& C,
                          float& t, float& u, float& v)
{
    const Point3 e1 = B - A;
    const Point3 e2 = C - A;
    const Point3 P = ray.direction.cross(e2);
    const float det = P.dot(e1);
    // Zero means that the ray runs parallel to the triangle's plane or that the triangle has no
    // area.
    if (det == 0.0f)
        return false;
    const Point3 T = ray.origin - A;
    const Point3 Q = T.cross(e1);
    u = T.dot(P) / det;
    if (u < 0.0f || u > 1.0f)
        return false;
    v = Q.dot(ray.direction) / det;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float hitT = Q.dot(e2) / det;
    if (hitT < ray.tMin || hitT > ray.tMax)
        return false;
    t = hitT;
    return true;
}

// Accepts only triangles whose corners run counterclockwise as seen against the ray. t, u and v
// may hold partial results when it returns false, so they are to be read only after true.
bool intersectRayTriangleCulled(const LcRay& ray, const Point3& A, const Point3& B,
                                const Point3& C, float& t, float& u, float& v)
{
    const Point3 e1 = B - A;
    const Point3 e2 = C - A;
    const Point3 P = ray.direction.cross(e2);
    const float det = P.dot(e1);
    if (det <= 0.0f)
        return false;
    const Point3 T = ray.origin - A;
    u = T.dot(P);
    // u and v are still multiplied by det here. Since det is positive, comparing with det instead
    // of 1 is equivalent and saves the division for triangles that pass.
    if (u < 0.0f || u > det)
        return false;
    const Point3 Q = T.cross(e1);
    v = Q.dot(ray.direction);
    if (v < 0.0f || u + v > det)
        return false;
    t = Q.dot(e2) / det;
    u /= det;
    v /= det;
    return ray.tMin <= t && t <= ray.tMax;
}

// Treats both inputs as unbounded lines when they are not parallel. For (0,0)-(2,0) and
// (1,1)-(1,3), den is 4, s is 0.5 and the point (1,0), although the second segment does not reach
// it. Only x and y of the point are written.
bool intersectLines2D(const Point3& a0, const Point3& a1, const Point3& b0, const Point3& b1,
                      Point3& point, bool allowCollinear)
{
    const float dAx = a1.x - a0.x, dAy = a1.y - a0.y;
    const float dBx = b1.x - b0.x, dBy = b1.y - b0.y;
    const float den = dAx * dBy - dAy * dBx;
    if (std::fabs(den) >= kParallelEpsilon)
    {
        const float s = ((b0.x - a0.x) * dBy - (b0.y - a0.y) * dBx) / den;
        point.x = a0.x + s * dAx;
        point.y = a0.y + s * dAy;
        return true;
    }
    const bool collinear =
        std::fabs((b0.x - a0.x) * dAy - (b0.y - a0.y) * dAx) < kParallelEpsilon;
    if (!collinear || !allowCollinear)
        return false;
    // Dot products with the unnormalised direction are compared with the squared length, which
    // avoids a root. The result is true if b0 falls within a or a0 within b; the point is not
    // written in this case.
    const float alongA = (b0.x - a0.x) * dAx + (b0.y - a0.y) * dAy;
    const float lengthA = dAx * dAx + dAy * dAy;
    const float alongB = (a0.x - b0.x) * dBx + (a0.y - b0.y) * dBy;
    const float lengthB = dBx * dBx + dBy * dBy;
    return (alongA >= 0.0f && alongA <= lengthA) || (alongB >= 0.0f && alongB <= lengthB);
}

// Returns the kind of contact: 0 for none, 1 for a single point, 2 for an overlap along a stretch.
// For 2, the point is the end of the overlap nearer to b0. The z coordinates play no part.
int intersectSegments2D(const Point3& a0, const Point3& a1, const Point3& b0, const Point3& b1,
                        Point3& point)
{
    const float dAx = a1.x - a0.x, dAy = a1.y - a0.y;
    const float dBx = b1.x - b0.x, dBy = b1.y - b0.y;
    const float den = dAx * dBy - dAy * dBx;
    const float o = (a0.y - b0.y) * dAx - (a0.x - b0.x) * dAy;
    const float r = (a0.y - b0.y) * dBx - (a0.x - b0.x) * dBy;

    if (std::fabs(den) >= kParallelEpsilon)
    {
        // Position along a is r / den and along b is o / den; both must lie from 0 to 1, ends
        // included, so touching end points count.
        const float s = r / den;
        const float u = o / den;
        if (s >= 0.0f && s <= 1.0f && u >= 0.0f && u <= 1.0f)
        {
            point.x = a0.x + s * dAx;
            point.y = a0.y + s * dAy;
            return 1;
        }
        return 0;
    }
    // Parallel segments share a line only if both cross products are exactly zero. If one segment
    // is a single point, its own product is zero anyway and the other decides whether the point is
    // on the line.
    if (o != 0.0f || r != 0.0f)
        return 0;

    const bool aIsPoint = dAx == 0.0f && dAy == 0.0f;
    const bool bIsPoint = dBx == 0.0f && dBy == 0.0f;
    // For two single points both products are zero wherever they lie, so their coordinates have to
    // be compared directly.
    if (aIsPoint && bIsPoint)
    {
        if (a0.x == b0.x && a0.y == b0.y)
        {
            point.x = a0.x;
            point.y = a0.y;
            return 1;
        }
        return 0;
    }
    if (aIsPoint)
    {
        const Point3 p(a0.x, a0.y, 0.0f);
        if (p.isWithinSegmentSpan(Point3(b0.x, b0.y, 0.0f), Point3(b1.x, b1.y, 0.0f)))
        {
            point.x = a0.x;
            point.y = a0.y;
            return 1;
        }
        return 0;
    }
    if (bIsPoint)
    {
        const Point3 p(b0.x, b0.y, 0.0f);
        if (p.isWithinSegmentSpan(Point3(a0.x, a0.y, 0.0f), Point3(a1.x, a1.y, 0.0f)))
        {
            point.x = b0.x;
            point.y = b0.y;
            return 1;
        }
        return 0;
    }

    float t0, t1;
    // Expresses the ends of a as parameters along b, using an axis on which b has extent. One
    // exists because single points were dealt with above.
    if (dBx != 0.0f)
    {
        t0 = (a0.x - b0.x) / dBx;
        t1 = (a1.x - b0.x) / dBx;
    }
    else
    {
        t0 = (a0.y - b0.y) / dBy;
        t1 = (a1.y - b0.y) / dBy;
    }
    // Sorting makes the direction of a irrelevant. With b from 0 to 4 on the x axis and a from 6
    // to 2, the parameters are 1.5 and 0.5, clipped to 0.5 to 1: the point is x = 2 and the result
    // 2. With a from 4 to 6 both limits become 1, a mere touch.
    float lo = std::min(t0, t1);
    float hi = std::max(t0, t1);
    if (lo > 1.0f || hi < 0.0f)
        return 0;
    lo = std::max(lo, 0.0f);
    hi = std::min(hi, 1.0f);
    point.x = b0.x + lo * dBx;
    point.y = b0.y + lo * dBy;
    return lo != hi ? 2 : 1;
}

// With the edges normalised first, the size of the cross product depends only on the angle between
// them. Corners that run counterclockwise towards the viewer give a normal pointing at the viewer.
Point3 triangleNormal(const Point3& a, const Point3& b, const Point3& c)
{
    return normalizedVector(normalizedVector(b - a).cross(normalizedVector(c - a)));
}

Point3 quadNormal(const Point3& a, const Point3& b, const Point3& c, const Point3& d)
{
    // Splits along a-c with both triangles in the quad's winding, so a bent quad gets the mean of
    // its two halves.
    Point3 n = (triangleNormal(a, b, c) + triangleNormal(c, d, a)) * 0.5f;
    n.normalize();
    return n;
}

Point3 polygonNormalFromPoints(const std::vector<Point3>& points)
{
    const size_t n = points.size();
    // Fewer than three corners define no plane, so a fixed unit vector is returned.
    if (n < 3)
        return Point3(1.0f, 0.0f, 0.0f);
    if (n == 3)
        return triangleNormal(points[0], points[1], points[2]);
    if (n == 4)
        return quadNormal(points[0], points[1], points[2], points[3]);

    // Labels equal to the indices make the triangles below refer directly to points.
    std::vector<uint32_t> labels(n);
    for (size_t i = 0; i < n; ++i)
        labels[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> triangles;
    triangulatePolygon(points, labels, triangles);
    const size_t count = triangles.size() / 3;
    if (count == 0)
        return Point3();
    Point3 sum;
    for (size_t k = 0; k < count; ++k)
    {
        // The splitter stores each triangle reversed; take it in the polygon's winding.
        const uint32_t* t = &triangles[3 * k];
        sum += triangleNormal(points[t[2]], points[t[1]], points[t[0]]);
    }
    sum /= static_cast<float>(count);
    sum.normalize();
    return sum;
}

// Sums the normals of the fan from the centre to each edge; the modulo adds the edge from the last
// point back to the first. Each triangle has the same weight whatever its area.
Point3 polygonNormalAroundCenter(const Point3& center, const std::vector<Point3>& points)
{
    const size_t n = points.size();
    if (n == 0)
        return Point3(1.0f, 0.0f, 0.0f);
    Point3 sum;
    for (size_t k = 0; k < n; ++k)
    {
        const Point3 a = normalizedVector(points[k] - center);
        const Point3 b = normalizedVector(points[(k + 1) % n] - center);
        sum += normalizedVector(a.cross(b));
    }
    sum /= static_cast<float>(n);
    sum.normalize();
    return sum;
}

void polygonCornerNormals(const std::vector<Point3>& points, std::vector<Point3>& normals)
{
    normals.clear();
    const size_t n = points.size();
    if (n == 0)
        return;
    if (n < 3)
    {
        normals.assign(n, Point3(1.0f, 0.0f, 0.0f));
        return;
    }
    normals.reserve(n);
    for (size_t k = 0; k < n; ++k)
    {
        // Adding n before subtracting keeps the unsigned index from wrapping at k = 0. The cross
        // product takes the previous corner first: a convex counterclockwise square in the xy
        // plane gives (0,0,-1), the opposite of triangleNormal, and a reflex corner points the
        // other way from its neighbours.
        const Point3& prev = points[(k + n - 1) % n];
        const Point3& next = points[(k + 1) % n];
        normals.push_back(normalizedVector((prev - points[k]).cross(next - points[k])));
    }
}

// Removes the part of v along the axis, which must have unit length for that. A v parallel to the
// axis leaves nothing to normalise.
Point3 perpendicularDirection(const Point3& v, const Point3& axis)
{
    return normalizedVector(v - axis * v.dot(axis));
}

// Applies the rotation matrix for a unit axis k. Positive angles turn clockwise when the axis
// points at the viewer: (1,0,0) turned by 90 degrees about (0,0,1) becomes (0,-1,0).
Point3 rotateAroundAxisRadians(const Point3& v, const Point3& k, float radians)
{
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float h = 1.0f - c;
    return Point3((k.x * k.x * h + c) * v.x + (k.x * k.y * h + s * k.z) * v.y +
                      (k.x * k.z * h - s * k.y) * v.z,
                  (k.x * k.y * h - s * k.z) * v.x + (k.y * k.y * h + c) * v.y +
                      (k.y * k.z * h + s * k.x) * v.z,
                  (k.x * k.z * h + s * k.y) * v.x + (k.y * k.z * h - s * k.x) * v.y +
                      (k.z * k.z * h + c) * v.z);
}

Point3 rotateAroundAxis(const Point3& v, const Point3& axis, float degrees)
{
    const float radians = static_cast<float>(degrees * 3.141592653589793 / 180.0);
    return rotateAroundAxisRadians(v, axis, radians);
}

// Rates the cut from i to j by comparing the two sides: M1 is the midpoint of the neighbours on
// one side, M2 on the other, and the score is the cosine between their cross products with the
// diagonal. The midpoints enter as position vectors, so the score also depends on where the
// polygon lies relative to the origin.
float diagonalScore(int i, int j, const std::vector<Point3>& P)
{
    const int n = static_cast<int>(P.size());
    const Point3& pi = P[i];
    const Point3& pj = P[j];
    const Point3& beforeI = P[(i - 1 + n) % n];
    const Point3& afterI = P[(i + 1) % n];
    const Point3& beforeJ = P[(j - 1 + n) % n];
    const Point3& afterJ = P[(j + 1) % n];
    const Point3 D = normalizedVector(pi - pj);
    const Point3 M1 = normalizedVector((beforeI + afterJ) * 0.5f);
    const Point3 M2 = normalizedVector((afterI + beforeJ) * 0.5f);
    return normalizedVector(M1.cross(D)).dot(normalizedVector(M2.cross(D)));
}

// Labels and positions run in parallel: positions select the points to score, labels are what is
// appended to triangles. A cut shares its two ends between the parts, so each part is smaller than
// the whole, the recursion ends, and n corners yield n - 2 triangles. bestPair returns the cut as
// indices into this part, or -1 for three corners or fewer.
void splitPolygonRecursive(const std::vector<Point3>& points, const std::vector<uint32_t>& labels,
                           const std::vector<int>& positions, std::vector<uint32_t>& triangles,
                           std::pair<int, int>& bestPair)
{
    bestPair = {-1, -1};
    const int n = static_cast<int>(labels.size());
    if (n < 3)
        return;
    if (n == 3)
    {
        triangles.push_back(labels[2]);
        triangles.push_back(labels[1]);
        triangles.push_back(labels[0]);
        return;
    }

    // Each corner keeps its own point through the cuts, so a part is scored
    // on its own corners and neighbours.
    std::vector<Point3> partPoints(n);
    for (int k = 0; k < n; ++k)
        partPoints[k] = points[positions[k]];

    float bestScore = -1.0f;
    // Skips the neighbours of i, whose connections are edges rather than diagonals. For n = 5, i =
    // 0 tries 2 and 3, and i = 2 tries 4 and 0. On equal scores the first one found stays.
    for (int i = 0; i < n - 2; ++i)
    {
        const int stop = (i - 1 + n) % n;
        for (int k = i + 2; k % n != stop; ++k)
        {
            const int j = k % n;
            const float score = diagonalScore(i, j, partPoints);
            if (score > bestScore)
            {
                bestScore = score;
                bestPair = {i, j};
            }
        }
    }
    // Every diagonal can score exactly −1 (any planar polygon in a plane
    // through the origin); dropping the polygon then would lose faces and
    // leave holes open, so the first diagonal is taken instead.
    if (bestPair.first < 0)
        bestPair = {0, 2};

    const int i = bestPair.first;
    const int j = bestPair.second;
    std::vector<uint32_t> firstLabels, secondLabels;
    std::vector<int> firstPositions, secondPositions;
    // Both walks include both ends of the cut and keep the winding. For n = 5 and the pair 1, 3
    // the parts are 1,2,3 and 3,4,0,1.
    for (int k = i;; k = (k + 1) % n)
    {
        firstLabels.push_back(labels[k]);
        firstPositions.push_back(positions[k]);
        if (k == j)
            break;
    }
    for (int k = j;; k = (k + 1) % n)
    {
        secondLabels.push_back(labels[k]);
        secondPositions.push_back(positions[k]);
        if (k == i)
            break;
    }
    std::pair<int, int> partPair;
    splitPolygonRecursive(points, firstLabels, firstPositions, triangles, partPair);
    splitPolygonRecursive(points, secondLabels, secondPositions, triangles, partPair);
}

// Appends to triangles without clearing it, so several polygons can be gathered in one list.
// Labels and points correspond by index, and surplus points are ignored. Fewer than three labels
// still return true but add nothing.
bool triangulatePolygon(const std::vector<Point3>& points, const std::vector<uint32_t>& labels,
                        std::vector<uint32_t>& triangles)
{
    // A corner without a point cannot be scored.
    if (points.size() < labels.size())
        return false;
    std::vector<int> positions(labels.size());
    for (size_t k = 0; k < labels.size(); ++k)
        positions[k] = static_cast<int>(k);
    std::pair<int, int> bestPair;
    splitPolygonRecursive(points, labels, positions, triangles, bestPair);
    return true;
}
