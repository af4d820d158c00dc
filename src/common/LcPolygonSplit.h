#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Splits one polygon of n corners into n - 2 triangles, appended to
// `triangles` as corner-number triples (0 .. n - 1) in the polygon's own
// winding. `xyz` holds the corners' positions, three floats each, in corner
// order. A convex polygon becomes the fan (0, k, k + 1), so convex faces
// split the same way they always have; a concave one is cut by ear clipping
// in its best-fit plane, so no triangle leaves the face. A polygon that
// cannot be projected (all corners on a line) or whose clipping finds no ear
// (self-intersecting outlines) finishes as a fan.
void lcSplitPolygon(const float* xyz, uint32_t n, std::vector<uint32_t>& triangles);

// The same for a polygon given by vertex numbers into a flat position array
// (three floats per vertex).
void lcSplitPolygon(const float* positions, const int32_t* vertices, uint32_t n,
                    std::vector<uint32_t>& triangles);
