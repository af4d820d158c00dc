#pragma once

// Exact sign of the 2D orientation determinant
//
//     | ax − cx   ay − cy |
//     | bx − cx   by − cy |
//
// +1 when a, b, c turn counter-clockwise, −1 clockwise, 0 when they are
// collinear. Adaptive: the determinant is first evaluated in plain floating
// point with a certified bound on its rounding error; only when the bound
// cannot decide the sign is it evaluated exactly with floating-point
// expansions (error-free sums and products). Exact for all finite inputs
// whose products neither overflow nor fall into the subnormal range.
int lcOrient2d(double ax, double ay, double bx, double by, double cx, double cy);

// The exact evaluation alone (no filter), for tests and for callers that know
// the filter cannot decide.
int lcOrient2dExact(double ax, double ay, double bx, double by, double cx, double cy);
