#pragma once

#include "common/Point3.h"

#include <array>

// The camera's numbers without GL: 4x4 matrices stored column by column as
// OpenGL keeps them, built with the same arithmetic as glOrtho,
// gluPerspective, glTranslate and glRotate, and the projection of points
// through them as gluProject and gluUnProject compute it.
namespace LcCameraMath {

using Mat4 = std::array<double, 16>;

Mat4 identity();
// a x b (b applied first), as glMultMatrix(b) on a stack holding a.
Mat4 multiply(const Mat4& a, const Mat4& b);
Mat4 ortho(double left, double right, double bottom, double top, double nearZ, double farZ);
// Identity for a degenerate request (zero field of view, aspect or depth
// range), as gluPerspective leaves the matrix unchanged then.
Mat4 perspective(double fovDegrees, double aspect, double nearZ, double farZ);
// m x translation / m x rotation, as glTranslated and glRotated do on the
// current matrix. A zero axis leaves m unchanged.
Mat4 translate(const Mat4& m, double x, double y, double z);
Mat4 rotate(const Mat4& m, double degrees, double x, double y, double z);
// False when the inverse does not exist.
bool invert(const Mat4& m, Mat4& inverse);

// Window coordinates (GL y upward) and depth of a point; false when w is 0.
bool project(const Point3& point, const Mat4& modelView, const Mat4& projection,
             const int viewport[4], double window[3]);
// The point whose window coordinates are given; false when the matrices
// are singular or w is 0.
bool unproject(double winX, double winY, double winZ, const Mat4& modelView,
               const Mat4& projection, const int viewport[4], double object[3]);

// One wrap into 0..360: above 360 subtract 360, below 0 add 360.
float wrapAngleOnce(float degrees);
// Pan and zoom steps shrink near the pivot and reach 1 at distance 5.
float panSpeed(float distance);
float zoomSpeed(float distance);
// The distance after one zoom step, kept 0.01 away from the pivot plane.
float zoomedDistance(float distance, float step);
// The eye distance that shows the unit scene with the given field of view;
// −6 when the angle is degenerate.
float perspectiveResetDistance(float fovDegrees);
// An orthographic camera never comes closer than −0.05.
float clampOrthoDistance(float distance);
// Width / height, 1 for an empty or invalid size.
float aspectOf(int width, int height);

}  // namespace LcCameraMath
