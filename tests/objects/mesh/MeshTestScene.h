#pragma once

// Test doubles for the mesh tests: a scene whose viewport projects
// orthographically and whose only reference surface is a sphere, plus small
// mesh builders.

#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcReferenceSurface.h"
#include "scene/LcScene.h"
#include "scene/LcSceneView.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

#include <memory>
#include <string>
#include <vector>

// Window x = 100 + 10·x, window y = 100 − 10·y, depth 0.5.
class OrthoTestView : public LcSceneView
{
public:
    int makeCurrentCalls = 0;
    void makeContextCurrent() override { ++makeCurrentCalls; }
    Point3 projectPoint(const Point3& p, bool) override
    {
        return Point3(100.0f + 10.0f * p.x, 100.0f - 10.0f * p.y, 0.5f);
    }
    bool viewRay(int, int, Point3&, Point3&) override { return false; }
};

// A sphere answering closest-point queries exactly; the "triangle" normal is
// the radial direction of the last answer.
class SphereTestSurface : public LcReferenceSurface
{
public:
    SphereTestSurface(const Point3& center, float radius) : center(center), radius(radius) {}
    Point3 center;
    float radius;
    bool visible = true;
    Point3 lastNormal;

    bool isVisible() const override { return visible; }
    bool hasTree() const override { return true; }
    void setGroupFilter(int) override {}
    bool intersectRay(const LcRay&, bool, bool, TriangleHit&) override { return false; }
    void intersectRayAll(const LcRay&, bool, bool, std::vector<TriangleHit>&) override {}
    bool closestPoint(const Point3& point, float, Point3& closest, uint32_t& triangle) override
    {
        Point3 d = point - center;
        if (d.normalize() == 0.0f)
            d = Point3(0.0f, 0.0f, 1.0f);
        lastNormal = d;
        closest = center + d * radius;
        triangle = 0;
        return true;
    }
    uint32_t getTriangleCount() const override { return 1; }
    Point3 getTriangleNormal(uint32_t) const override { return lastNormal; }
    int32_t getTriangleGroup(uint32_t) const override { return 0; }
};

// A scene with the orthographic view and, when asked, the sphere; the mesh
// built on it logs through qDebug (no hub).
struct MeshTestScene
{
    explicit MeshTestScene(bool withSphere = false)
        : scene(nullptr, nullptr), connection(&scene, nullptr, nullptr)
    {
        scene.view = &view;
        if (withSphere)
            scene.referenceMeshes.append(&sphere);
    }
    ~MeshTestScene() { scene.referenceMeshes.clear(); }

    std::unique_ptr<LcMesh> makeMesh()
    {
        return std::make_unique<LcMesh>(QStringLiteral("mesh"), nullptr, 0, &connection);
    }

    OrthoTestView view;
    SphereTestSurface sphere{Point3(0.0f, 0.0f, 0.0f), 2.0f};
    LcScene scene;
    LcConnection connection;
};

// Collects the text of every qDebug line while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    bool contains(const std::string& text) const
    {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    static LogCapture*& current()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current())
            current()->lines.push_back(message.toStdString());
    }
    QtMessageHandler previous = nullptr;
};

// Vertices at the given positions, all with normal +z, no rebuild.
inline void addVertices(LcMesh& mesh, const std::vector<Point3>& positions,
                        const Point3& normal = Point3(0.0f, 0.0f, 1.0f))
{
    for (const Point3& p : positions)
        mesh.addVertex(p, normal, false);
}

// Edges by vertex pairs, without rebuild or invalidation; then one face search.
inline void addEdgesAndSearch(LcMesh& mesh, const std::vector<std::pair<int, int>>& pairs)
{
    for (const auto& p : pairs)
        mesh.addEdge(p.first, p.second, false, false);
    mesh.updateGeometry(false);
}

// A grid of nx × ny unit quads in the plane z = 0, drawn as edges (row by
// row: the horizontal edge, then the vertical one, of each vertex) and found
// by the face search. Vertex (i, j) has index j·(nx+1) + i.
inline void buildQuadGrid(LcMesh& mesh, int nx, int ny)
{
    for (int j = 0; j <= ny; ++j) {
        for (int i = 0; i <= nx; ++i)
            mesh.addVertex(Point3(float(i), float(j), 0.0f), Point3(0.0f, 0.0f, 1.0f), false);
    }
    const int w = nx + 1;
    for (int j = 0; j <= ny; ++j) {
        for (int i = 0; i <= nx; ++i) {
            const int v = j * w + i;
            if (i < nx)
                mesh.addEdge(v, v + 1, false, false);
            if (j < ny)
                mesh.addEdge(v, v + w, false, false);
        }
    }
    mesh.updateGeometry(false);
}

// Sorted corner set of a face, for order-free comparisons.
inline std::vector<int> faceCorners(const LcMesh& mesh, int f)
{
    const LcMesh::Face& face = mesh.faces[f];
    std::vector<int> c(face.vertices, face.vertices + face.count);
    std::sort(c.begin(), c.end());
    return c;
}

inline int findEdgeByEnds(const LcMesh& mesh, int a, int b)
{
    for (int e = 0; e < int(mesh.edges.size()); ++e) {
        const LcMesh::Edge& edge = mesh.edges[e];
        if ((edge.vertex0 == a && edge.vertex1 == b) || (edge.vertex0 == b && edge.vertex1 == a))
            return e;
    }
    return -1;
}
