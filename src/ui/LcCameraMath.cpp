/*
 * Builds and combines 4x4 matrices in double precision, carries points through them in both
 * directions, and holds the scalar rules for angles, speeds and distances. Element (row, column)
 * is at index column * 4 + row throughout. The functions keep no state, and degenerate input gives
 * a fallback value or false instead of a division by zero. unproject undoes project by inverting
 * the product of both matrices.
 */
#include "ui/LcCameraMath.h"

#include <algorithm>
#include <cmath>

namespace LcCameraMath {

Mat4 identity()
{
    Mat4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

Mat4 multiply(const Mat4& a, const Mat4& b)
{
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
        {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

Mat4 ortho(double left, double right, double bottom, double top, double nearZ, double farZ)
{
    Mat4 m = identity();
    // An empty range would divide by zero below, so the result stays the identity.
    if (right == left || top == bottom || farZ == nearZ)
        return m;
    // Maps each range to −1..1. With left −1 and right 3 the scale is 0.5 and the offset −0.5, so
    // x = 3 lands on 1 and x = −1 on −1.
    m[0] = 2.0 / (right - left);
    m[5] = 2.0 / (top - bottom);
    m[10] = -2.0 / (farZ - nearZ);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(farZ + nearZ) / (farZ - nearZ);
    return m;
}

Mat4 perspective(double fovDegrees, double aspect, double nearZ, double farZ)
{
    const double radians = fovDegrees / 2.0 * M_PI / 180.0;
    const double deltaZ = farZ - nearZ;
    const double sine = std::sin(radians);
    Mat4 m = identity();
    if (deltaZ == 0.0 || sine == 0.0 || aspect == 0.0 || !std::isfinite(sine) ||
        !std::isfinite(aspect) || !std::isfinite(deltaZ))
        return m;
    // The cotangent of half the angle is the vertical scale: 90 degrees gives 1, and a narrower
    // angle gives more and so enlarges the picture.
    const double cotangent = std::cos(radians) / sine;
    m[0] = cotangent / aspect;
    m[5] = cotangent;
    m[10] = -(farZ + nearZ) / deltaZ;
    // Puts −z of the eye space into w, so the later division by w makes distant things smaller.
    // For that m[15] has to be 0.
    m[11] = -1.0;
    m[14] = -2.0 * nearZ * farZ / deltaZ;
    m[15] = 0.0;
    return m;
}

Mat4 translate(const Mat4& m, double x, double y, double z)
{
    Mat4 t = identity();
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return multiply(m, t);
}

Mat4 rotate(const Mat4& m, double degrees, double x, double y, double z)
{
    // The axis may have any length but is brought to length 1, as the formulas below hold only for
    // a unit axis.
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0 || !std::isfinite(length))
        return m;
    x /= length;
    y /= length;
    z /= length;
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double t = 1.0 - c;
    Mat4 r = identity();
    r[0] = x * x * t + c;
    r[1] = y * x * t + z * s;
    r[2] = x * z * t - y * s;
    r[4] = x * y * t - z * s;
    r[5] = y * y * t + c;
    r[6] = y * z * t + x * s;
    r[8] = x * z * t + y * s;
    r[9] = y * z * t - x * s;
    r[10] = z * z * t + c;
    return multiply(m, r);
}

// The inverse is written only on success, and m is copied first, so both arguments may be the same
// matrix.
bool invert(const Mat4& m, Mat4& inverse)
{
    // Gauss-Jordan with partial pivoting on a 4x8 block.
    double a[4][8];
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
        {
            a[row][c] = m[c * 4 + row];
            a[row][c + 4] = row == c ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c)
    {
        // The row with the largest value in this column becomes the pivot, which limits rounding
        // errors. If even that value is 0, the matrix is singular.
        int pivot = c;
        for (int row = c + 1; row < 4; ++row)
            if (std::fabs(a[row][c]) > std::fabs(a[pivot][c]))
                pivot = row;
        if (a[pivot][c] == 0.0 || !std::isfinite(a[pivot][c]))
            return false;
        if (pivot != c)
            for (int k = 0; k < 8; ++k)
                std::swap(a[c][k], a[pivot][k]);
        // Copied because the loop overwrites a[c][c] itself; dividing by the element directly
        // would leave the later columns unscaled. The factor f below is copied for the same
        // reason.
        const double p = a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] /= p;
        for (int row = 0; row < 4; ++row)
        {
            if (row == c)
                continue;
            const double f = a[row][c];
            if (f != 0.0)
                for (int k = 0; k < 8; ++k)
                    a[row][k] -= f * a[c][k];
        }
    }
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
            inverse[c * 4 + row] = a[row][c + 4];
    return true;
}

static void transform(const Mat4& m, const double in[4], double out[4])
{
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * in[0] + m[4 + row] * in[1] + m[8 + row] * in[2] + m[12 + row] * in[3];
}

bool project(const Point3& point, const Mat4& modelView, const Mat4& projection,
             const int viewport[4], double window[3])
{
    const double p[4] = {point.x, point.y, point.z, 1.0};
    double eye[4];
    double clip[4];
    transform(modelView, p, eye);
    transform(projection, eye, clip);
    // Only a w of 0 or a non-finite one fails. A point behind a perspective eye has a negative w
    // and still returns true.
    if (clip[3] == 0.0 || !std::isfinite(clip[3]))
        return false;
    // From −1..1 to 0..1: a point in the middle has 0, becomes 0.5 and lands on pixel 400 of an
    // 800 pixel wide viewport.
    for (int i = 0; i < 3; ++i)
        clip[i] = clip[i] / clip[3] * 0.5 + 0.5;
    window[0] = viewport[0] + clip[0] * viewport[2];
    window[1] = viewport[1] + clip[1] * viewport[3];
    window[2] = clip[2];
    return true;
}

bool unproject(double winX, double winY, double winZ, const Mat4& modelView,
               const Mat4& projection, const int viewport[4], double object[3])
{
    Mat4 inverse;
    if (viewport[2] == 0 || viewport[3] == 0 || !invert(multiply(projection, modelView), inverse))
        return false;
    // The reverse of the last steps of project: pixel 400 of 800 gives 0, and depths 0 and 1 give
    // −1 and 1, the near and far planes.
    const double in[4] = {(winX - viewport[0]) / viewport[2] * 2.0 - 1.0,
                          (winY - viewport[1]) / viewport[3] * 2.0 - 1.0, winZ * 2.0 - 1.0, 1.0};
    double out[4];
    transform(inverse, in, out);
    if (out[3] == 0.0 || !std::isfinite(out[3]))
        return false;
    for (int i = 0; i < 3; ++i)
        object[i] = out[i] / out[3];
    return true;
}

// Exactly 360 stays 360, −10 becomes 350, and 800 becomes only 440.
float wrapAngleOnce(float degrees)
{
    if (degrees > 360.0f)
        return degrees - 360.0f;
    if (degrees < 0.0f)
        return degrees + 360.0f;
    return degrees;
}

float panSpeed(float distance)
{
    float c = std::clamp(distance, -5.0f, 5.0f);
    if (c > 0.0f && c < 0.3f)
        c = 0.3f;
    if (c < 0.0f && c > -0.3f)
        c = -0.3f;
    // Only the size of the distance counts, not its sign: 5 or more gives 1, 2.65 gives 0.5. The
    // floor of 0.05 keeps panning possible right at the pivot.
    return std::max(0.05f, (std::fabs(c) - 0.3f) / 4.7f);
}

float zoomSpeed(float distance)
{
    float c = std::clamp(distance, -5.0f, 5.0f);
    if (c > 0.0f && c < 0.2f)
        c = 0.2f;
    if (c < 0.0f && c > -0.2f)
        c = -0.2f;
    // Like panSpeed with a lower floor: 2.6 gives 0.5, and close to the pivot 0.01 remains.
    return std::max(0.01f, (std::fabs(c) - 0.2f) / 4.8f);
}

float zoomedDistance(float distance, float step)
{
    // From −2.6 a step of 1 moves by 0.5 to −2.1. A large step can carry the distance across the
    // pivot to positive values.
    float d = distance + step * zoomSpeed(distance);
    if (d > 0.0f && d < 0.01f)
        d = 0.01f;
    else if (d < 0.0f && d > -0.01f)
        d = -0.01f;
    return d;
}

float perspectiveResetDistance(float fovDegrees)
{
    const float a = fovDegrees * 0.5f * 3.14159265f / 180.0f;
    const float s = std::sin(a);
    if (s == 0.0f || !std::isfinite(s))
        return -6.0f;
    // At the cotangent of the half angle a half height of 1 just fills the view; the factor 1.1
    // adds a tenth as margin. 90 degrees gives −1.1.
    return -(std::cos(a) / s) * 1.1f;
}

float clampOrthoDistance(float distance)
{
    // Positive distances become −0.05 too. This keeps the half height −distance / 10 at 0.005 or
    // more, so the orthographic box neither collapses nor flips.
    return distance >= -0.05f ? -0.05f : distance;
}

float aspectOf(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 1.0f;
    return float(width) / float(height);
}

}  // namespace LcCameraMath
