/*
 * Makes the ray directions for the bake and the rotation that turns one direction onto another.
 * Both direction builders start from the same deterministic point set on the unit sphere. The
 * occlusion set cuts it down to a cap around +Y and trims its size, while the cone set squeezes it
 * towards +Y and adds a weight per direction. Randomness comes only from the caller's generator,
 * so the same generator state and arguments give the same directions.
 */
#include "objects/mesh/objectfeatures/bake/LcBakeDirections.h"

#include "common/LcGeometry.h"

#include <cmath>
#include <cstdint>

void bakeSphereSamples(std::vector<float>& samples, int count)
{
    samples.clear();
    if (count < 1)
        return;
    samples.resize(size_t(count) * 3);
    for (int i = 0; i < count; ++i)
    {
        // Radical inverse in single precision: the heights are spread
        // evenly over [-1, 1) in an order that keeps every prefix even.
        float r = 0.0f;
        // Mirrors the bits of i behind the binary point: i = 1, 2, 3 give r = 0.5, 0.25, 0.75 and
        // so z = 0, -0.5, 0.5.
        float weight = 0.5f;
        for (uint32_t bits = uint32_t(i); bits != 0; bits >>= 1, weight *= 0.5f)
            if (bits & 1u)
                r += weight;
        const float z = 2.0f * r - 1.0f;
        // The half step centres each sample in its slice of the circle: with count 4, i = 1 gives
        // 0.375 of a turn, or 135 degrees.
        const float fraction = float((double(i) + 0.5) / double(count));
        const float phi = float(2.0 * M_PI * double(fraction));
        const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
        samples[size_t(i) * 3 + 0] = std::cos(phi) * s;
        samples[size_t(i) * 3 + 1] = std::sin(phi) * s;
        samples[size_t(i) * 3 + 2] = z;
    }
}

void bakeAoDirections(std::vector<Point3>& directions, int count, float length, bool skylight,
                      int skylightCoverage, std::mt19937& random)
{
    directions.clear();
    std::vector<float> samples;
    bakeSphereSamples(samples, count);
    // Turns the coverage percentage into a lowest height. A sphere's area grows linearly with
    // height, so coverage 25 gives 0.5, and the cap above y = 0.5 is a quarter of the sphere; 100
    // gives -1 and 50 the upper half.
    const float threshold = float(((100.0 - double(skylightCoverage)) / 100.0 - 0.5) * 2.0);
    for (int i = 0; i < count; ++i)
    {
        Point3 d(samples[size_t(i) * 3], samples[size_t(i) * 3 + 1], samples[size_t(i) * 3 + 2]);
        if (skylight && !(d.y > threshold))
            continue;
        d.normalize();
        directions.push_back(d * length);
    }
    // The renderer works in batches of 100 plus one: drop the extras at
    // random places rather than losing one side of the sky.
    const long extra = long(directions.size() % 100) - 1;
    // With 250 directions extra is 49 and 201 remain. A remainder of 0 or 1 drops nothing, which
    // also keeps an empty list away from the modulo. The index is drawn from the current size, as
    // the list shrinks with each erase.
    for (long k = 0; k < extra; ++k)
    {
        const size_t index = size_t(random() % directions.size());
        directions.erase(directions.begin() + long(index));
    }
}

void bakeConeDirections(int count, float halfSpread, std::vector<Point3>& directions, std::vector<float>& weights,
                        std::mt19937& random)
{
    directions.clear();
    weights.clear();
    if (count < 1)
        return;
    directions.reserve(size_t(count));
    weights.reserve(size_t(count));
    std::vector<float> samples;
    bakeSphereSamples(samples, count);
    const float t = halfSpread / 180.0f;
    for (int i = 0; i < count; ++i)
    {
        Point3 d(samples[size_t(i) * 3], samples[size_t(i) * 3 + 1], samples[size_t(i) * 3 + 2]);
        // Shrinks the sphere to radius t and shifts it so that it still touches (0, 1, 0). A
        // halfSpread of 180 keeps the full sphere, 90 gives the upper half, and 60 gives t = 1/3,
        // with directions up to 30 degrees from +Y.
        d = d * t + Point3(0.0f, 1.0f - t, 0.0f);
        d.normalize();
        directions.push_back(d);
        weights.push_back(std::fabs(d.y));
    }
    // One turn is shared by the whole set, so the spacing between directions survives. Turning
    // about Y leaves each y unchanged, so the weights taken above still hold.
    const float turn = float(random() % 360u);
    for (Point3& d : directions)
        d = rotateAroundAxis(d, Point3(0.0f, 1.0f, 0.0f), turn);
}

// Expects unit vectors; the result multiplies a column vector, so m times from gives to. Here e is
// the cosine of the angle and v the cross product, the rotation axis scaled by the sine.
LcBakeRotation bakeFromToRotation(const Point3& from, const Point3& to)
{
    LcBakeRotation r;
    const double f[3] = {from.x, from.y, from.z};
    const double g[3] = {to.x, to.y, to.z};
    const double e = f[0] * g[0] + f[1] * g[1] + f[2] * g[2];
    const double v[3] = {f[1] * g[2] - f[2] * g[1], f[2] * g[0] - f[0] * g[2], f[0] * g[1] - f[1] * g[0]};
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Vectors a float rounding away from unit length can have no cross
    // product at all while e is still below the threshold: they take the
    // parallel branch too instead of dividing by zero.
    if (std::fabs(e) > 0.9999999999 || vv < 1e-24)
    {
        // Parallel or opposite: two reflections through planes that share
        // the axis least aligned with `from`.
        double x[3] = {0.0, 0.0, 0.0};
        const double ax = std::fabs(f[0]), ay = std::fabs(f[1]), az = std::fabs(f[2]);
        if (ax < ay && ax < az)
            x[0] = 1.0;
        else if (ay <= ax && ay < az)
            x[1] = 1.0;
        else
            x[2] = 1.0;
        double u[3], w[3];
        for (int i = 0; i < 3; ++i)
        {
            u[i] = x[i] - f[i];
            w[i] = x[i] - g[i];
        }
        // The axis chosen is the one where from has its smallest component, so neither u nor w
        // comes near zero length and both divisions hold.
        const double c1 = 2.0 / (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const double c2 = 2.0 / (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        const double c3 = c1 * c2 * (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]);
        // Reflects from onto x first, then x onto to; two reflections make a proper rotation. From
        // (0, 0, 1) to (0, 0, -1) picks Y and gives diag(1, -1, -1), a half turn about X.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = float(-c1 * u[i] * u[j] - c2 * w[i] * w[j] + c3 * w[i] * u[j] + (i == j ? 1.0 : 0.0));
        return r;
    }
    // Equals 1 / (1 + e), which spares any sine or square root. From X to Y, e = 0, v = (0, 0, 1)
    // and h = 1, so the first column becomes (0, 1, 0).
    const double h = (1.0 - e) / vv;
    r.m[0][0] = float(e + h * v[0] * v[0]);
    r.m[0][1] = float(h * v[0] * v[1] - v[2]);
    r.m[0][2] = float(h * v[0] * v[2] + v[1]);
    r.m[1][0] = float(h * v[0] * v[1] + v[2]);
    r.m[1][1] = float(e + h * v[1] * v[1]);
    r.m[1][2] = float(h * v[1] * v[2] - v[0]);
    r.m[2][0] = float(h * v[0] * v[2] - v[1]);
    r.m[2][1] = float(h * v[1] * v[2] + v[0]);
    r.m[2][2] = float(e + h * v[2] * v[2]);
    return r;
}
