#pragma once

#include "common/Point3.h"
#include "spatial/LcLaserLine.h"

#include <cstdint>
#include <vector>

struct LcRay;

// What the scene asks of each reference mesh when it casts rays or looks for
// the nearest surface point: the queries of the mesh's hierarchy and the
// triangle data that completes a hit. Every reference mesh of the scene
// answers through this interface.
class LcReferenceSurface
{
public:
    struct TriangleHit
    {
        uint32_t triangle = 0;
        float t = 0.0f;
        float u = 0.0f;
        float v = 0.0f;
    };

    virtual ~LcReferenceSurface() = default;

    virtual bool isVisible() const = 0;
    // False while the mesh has no hierarchy yet: such a mesh is skipped.
    virtual bool hasTree() const = 0;
    // Group filter mode of the hierarchy for the following queries
    // (0 all, 1 group 0 or visible groups, 2 the tree's group list).
    virtual void setGroupFilter(int mode) = 0;

    // Nearest hit of the ray within its t range.
    virtual bool intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                              TriangleHit& hit) = 0;
    // Every hit of the ray, appended in the tree's order.
    virtual void intersectRayAll(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                                 std::vector<TriangleHit>& hits) = 0;
    // Nearest surface point within maxDistance (negative: no limit).
    virtual bool closestPoint(const Point3& point, float maxDistance, Point3& closest,
                              uint32_t& triangle) = 0;

    virtual uint32_t getTriangleCount() const = 0;
    virtual Point3 getTriangleNormal(uint32_t triangle) const = 0;
    virtual int32_t getTriangleGroup(uint32_t triangle) const = 0;

    // Nearest vertex of the hierarchy (of the filtered triangles; any vertex
    // of a point cloud). False without one.
    virtual bool closestVertex(const Point3& point, uint32_t& vertex)
    {
        (void)point;
        (void)vertex;
        return false;
    }
    virtual Point3 getVertexPosition(uint32_t vertex) const
    {
        (void)vertex;
        return Point3();
    }
    virtual Point3 getVertexNormal(uint32_t vertex) const
    {
        (void)vertex;
        return Point3();
    }
    // The triangles that use the vertex, each once; none for a vertex out of
    // range or a surface that keeps no adjacency.
    virtual void getTrianglesAroundVertex(uint32_t vertex, std::vector<uint32_t>& triangles) const
    {
        (void)vertex;
        triangles.clear();
    }
    // Appends one record per cut triangle, tagged with meshIndex; uses the
    // group filter the tree holds from its latest query.
    virtual bool intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                                std::vector<LcLaserLine>& lines, int32_t meshIndex)
    {
        (void)planePoint;
        (void)planeNormal;
        (void)lines;
        (void)meshIndex;
        return false;
    }
};
