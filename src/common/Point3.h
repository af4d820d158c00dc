#pragma once

#include <cmath>
#include <vector>

// The program's three-float point and vector. It serves as position,
// direction and normal alike; all arithmetic is in single precision.
struct Point3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Point3() = default;
    Point3(float x, float y, float z) : x(x), y(y), z(z) {}

    void set(float nx, float ny, float nz)
    {
        x = nx;
        y = ny;
        z = nz;
    }

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Point3 operator+(const Point3& p) const { return Point3(x + p.x, y + p.y, z + p.z); }
    Point3 operator-(const Point3& p) const { return Point3(x - p.x, y - p.y, z - p.z); }
    Point3 operator-() const { return Point3(-x, -y, -z); }
    Point3 operator*(float s) const { return Point3(x * s, y * s, z * s); }
    Point3 operator/(float s) const { return Point3(x / s, y / s, z / s); }
    Point3& operator+=(const Point3& p)
    {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point3& operator-=(const Point3& p)
    {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point3& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Point3& operator/=(float s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    bool operator==(const Point3& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const Point3& p) const { return !(*this == p); }

    float dot(const Point3& p) const { return x * p.x + y * p.y + z * p.z; }
    // this × p = (y pz − z py, z px − x pz, x py − y px)
    Point3 cross(const Point3& p) const
    {
        return Point3(y * p.z - z * p.y, z * p.x - x * p.z, x * p.y - y * p.x);
    }

    float length() const { return std::sqrt(x * x + y * y + z * z); }
    float squaredLength() const { return x * x + y * y + z * z; }
    float distanceTo(const Point3& p) const { return (*this - p).length(); }
    float squaredDistanceTo(const Point3& p) const { return (*this - p).squaredLength(); }
    bool hasPositiveDot(const Point3& v) const { return dot(v) > 0.0f; }

    // Divides by the length and returns the former length; a zero vector
    // (exactly zero length) stays unchanged.
    float normalize()
    {
        const float len = length();
        if (len != 0.0f)
        {
            x /= len;
            y /= len;
            z /= len;
        }
        return len;
    }

    // Distance from this point to the segment a–b, measured to the foot of
    // the perpendicular clamped onto the segment. True when the foot falls
    // inside the segment. A zero-length segment gives false and the distance
    // to a.
    bool distanceToSegment(const Point3& a, const Point3& b, float& distance,
                           Point3* closest = nullptr) const;

    // Squared distance between the segments this–end and otherStart–otherEnd
    // and the closest point on this–end; true when the squared distance is
    // strictly below maxDistance².
    bool segmentsCloserThan(const Point3& end, const Point3& otherStart, const Point3& otherEnd,
                            Point3& closest, float maxDistance, float& squaredDistance) const;

    // Index of the nearest point of a non-empty list (the first of equal
    // distances) and its Euclidean distance.
    int closestPointIndex(const std::vector<Point3>& points, float& distance) const;

    // Line parameter at which this + t·direction meets the plane; −1 when the
    // direction is exactly parallel to the plane.
    float rayPlaneParameter(const Point3& direction, const Point3& planePoint,
                            const Point3& planeNormal) const;
    bool rayPlaneIntersection(const Point3& direction, const Point3& planePoint,
                              const Point3& planeNormal, float& t, Point3& hit) const;
    bool segmentPlaneIntersection(const Point3& end, const Point3& planePoint,
                                  const Point3& planeNormal, float& t, Point3& hit) const;

    // True when this lies within the x span of a–b (or the y span when the
    // segment is vertical), ends included.
    bool isWithinSegmentSpan(const Point3& a, const Point3& b) const;

    // Unsigned angle to v in radians.
    float angleTo(const Point3& v) const;
    // Angle to v in radians, negative when (this × v) points against axis.
    float signedAngle(const Point3& v, const Point3& axis) const;
};

inline Point3 operator*(float s, const Point3& p) { return p * s; }

inline void copyPoint(Point3& destination, const Point3& source) { destination = source; }

inline float dotProduct(const Point3& a, const Point3& b) { return a.dot(b); }
inline Point3 crossProduct(const Point3& a, const Point3& b) { return a.cross(b); }
