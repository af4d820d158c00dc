#pragma once

// Small 3D and 2D geometry shared by the whole program: interpolation,
// closest points, ray/segment/plane intersections, normals, angles,
// rotations and the splitting of polygons into triangles. All functions are
// plain single-precision value computations without state.

#include "common/Point3.h"

#include <cstdint>
#include <utility>
#include <vector>

struct LcRay;

// t·a + (1 − t)·b: the first argument carries the weight t.
Point3 lerpPoints(const Point3& a, const Point3& b, float t);
float lerpFloat(float a, float b, float t);

// (v·xAxis, v·yAxis, v·zAxis)
Point3 projectOntoAxes(const Point3& xAxis, const Point3& yAxis, const Point3& zAxis,
                       const Point3& v);

// Distance in the x–y plane; z is ignored.
float distance2D(const Point3& a, const Point3& b);

// v divided by its length, or the zero vector for a zero-length v.
Point3 normalizedVector(const Point3& v);
// Normalises three separate floats; a zero vector stays unchanged.
void normalizeInPlace(float& x, float& y, float& z);

// The point of segment a–b nearest to p.
Point3 closestPointOnSegment(const Point3& a, const Point3& b, const Point3& p);

// False (nothing written) when the foot of the perpendicular from p falls
// outside segment a–b; else writes the squared distance to the foot, and the
// foot when asked. A zero-length segment never counts as a hit.
bool projectPointOnSegment(const Point3& p, const Point3& a, const Point3& b,
                           float& squaredDistance, Point3* foot = nullptr);

// Squared distance between segments p0–p1 and q0–q1; closest receives the
// nearest point on p0–p1.
float segmentSegmentSquaredDistance(const Point3& p0, const Point3& p1, const Point3& q0,
                                    const Point3& q1, Point3& closest);

// The point of triangle t0 t1 t2 nearest to p.
Point3 closestPointOnTriangle(const Point3& t0, const Point3& t1, const Point3& t2,
                              const Point3& p);

// Projection of p onto the plane; distance receives the signed distance for
// a unit normal (positive on the side the normal points to).
Point3 projectPointOntoPlane(const Point3& p, const Point3& planePoint, const Point3& planeNormal,
                             float& distance);

// True when one of the edges a→b, b→c, c→a crosses the plane; a triangle
// parallel to the plane never does. planeNormal must be a unit vector.
bool triangleCrossesPlane(const Point3& a, const Point3& b, const Point3& c,
                          const Point3& planePoint, const Point3& planeNormal);

// Möller–Trumbore ray/triangle tests within the ray's [tMin, tMax]. The
// culled variant only hits triangles whose front (counter-clockwise) side
// faces the ray.
bool intersectRayTriangle(const LcRay& ray, const Point3& A, const Point3& B, const Point3& C,
                          float& t, float& u, float& v);
bool intersectRayTriangleCulled(const LcRay& ray, const Point3& A, const Point3& B,
                                const Point3& C, float& t, float& u, float& v);

// Crossing of the infinite lines a0–a1 and b0–b1 in the x–y plane. Parallel
// lines give false unless they are collinear, collinear hits are allowed and
// the segments overlap; the point is written only for non-parallel lines.
bool intersectLines2D(const Point3& a0, const Point3& a1, const Point3& b0, const Point3& b1,
                      Point3& point, bool allowCollinear);

// Segments a0–a1 and b0–b1 in the x–y plane: 0 no intersection, 1 one point,
// 2 a collinear overlap (point = start of the overlap along b).
int intersectSegments2D(const Point3& a0, const Point3& a1, const Point3& b0, const Point3& b1,
                        Point3& point);

// unit(unit(b − a) × unit(c − a)); zero for a degenerate triangle.
Point3 triangleNormal(const Point3& a, const Point3& b, const Point3& c);
Point3 quadNormal(const Point3& a, const Point3& b, const Point3& c, const Point3& d);
Point3 polygonNormalFromPoints(const std::vector<Point3>& points);
Point3 polygonNormalAroundCenter(const Point3& center, const std::vector<Point3>& points);
void polygonCornerNormals(const std::vector<Point3>& points, std::vector<Point3>& normals);

// unit(v − (v·axis)·axis) for a unit axis.
Point3 perpendicularDirection(const Point3& v, const Point3& axis);

// v·c − (k × v)·s + k(k·v)(1 − c): turns v by −angle in the right-hand
// sense about the unit axis k (so (1,0,0) about +z by 90° gives (0,−1,0)).
Point3 rotateAroundAxisRadians(const Point3& v, const Point3& axis, float radians);
Point3 rotateAroundAxis(const Point3& v, const Point3& axis, float degrees);

// Splits a polygon (points in corner order, one label per corner) into
// triangles along its best-scoring diagonals. Triangles are appended to the
// output as label triples in the reverse of the polygon's winding.
bool triangulatePolygon(const std::vector<Point3>& points, const std::vector<uint32_t>& labels,
                        std::vector<uint32_t>& triangles);

// The recursion behind triangulatePolygon. positions[k] is the index into
// points of corner k (its position in the top-level polygon). bestPair
// receives the diagonal chosen for this polygon ((-1, -1) when none).
void splitPolygonRecursive(const std::vector<Point3>& points, const std::vector<uint32_t>& labels,
                           const std::vector<int>& positions, std::vector<uint32_t>& triangles,
                           std::pair<int, int>& bestPair);

// Score in [−1, 1] of the diagonal between corner positions i and j.
float diagonalScore(int i, int j, const std::vector<Point3>& points);
