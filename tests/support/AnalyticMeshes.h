#pragma once

// Analytic triangle meshes as matrices (one row per vertex or triangle), all
// with outward-facing (counter-clockwise) triangles.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

struct AnalyticMesh
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
};

inline AnalyticMesh fromLists(const std::vector<Eigen::Vector3d>& v, const std::vector<Eigen::Vector3i>& f)
{
    AnalyticMesh m;
    m.V.resize(Eigen::Index(v.size()), 3);
    m.F.resize(Eigen::Index(f.size()), 3);
    for (size_t i = 0; i < v.size(); ++i)
        m.V.row(Eigen::Index(i)) = v[i].transpose();
    for (size_t i = 0; i < f.size(); ++i)
        m.F.row(Eigen::Index(i)) = f[i].transpose();
    return m;
}

// Icosahedron subdivided `levels` times, projected on the sphere of radius r
// (20 · 4^levels triangles).
inline AnalyticMesh makeIcosphere(int levels, double r = 1.0)
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Eigen::Vector3d> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<Eigen::Vector3i> f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                                      {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                                      {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (auto& p : v)
        p.normalize();
    for (int l = 0; l < levels; ++l)
    {
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end())
                return it->second;
            v.push_back((v[size_t(a)] + v[size_t(b)]).normalized());
            return mid[key] = int(v.size()) - 1;
        };
        std::vector<Eigen::Vector3i> g;
        for (const auto& tri : f)
        {
            const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
            g.push_back({tri[0], a, c});
            g.push_back({tri[1], b, a});
            g.push_back({tri[2], c, b});
            g.push_back({a, b, c});
        }
        f.swap(g);
    }
    for (auto& p : v)
        p *= r;
    return fromLists(v, f);
}

// Open tube of radius r around the z axis, from z = 0 to z = height.
inline AnalyticMesh makeCylinder(int segments, int rows, double r, double height)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < segments; ++i)
        {
            const double a = 2.0 * M_PI * i / segments;
            v.push_back({r * std::cos(a), r * std::sin(a), height * j / rows});
        }
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < segments; ++i)
        {
            const int a = j * segments + i, b = j * segments + (i + 1) % segments;
            const int c = a + segments, d = b + segments;
            f.push_back({a, b, d});
            f.push_back({a, d, c});
        }
    return fromLists(v, f);
}

// Regular grid of (nx × ny) squares split in two, over [0, sx] × [0, sy] in
// the plane z = height(x, y).
template <typename Height>
inline AnalyticMesh makeHeightGrid(int nx, int ny, double sx, double sy, const Height& height)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            const double x = sx * i / nx, y = sy * j / ny;
            v.push_back({x, y, height(x, y)});
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            f.push_back({a, b, d});
            f.push_back({a, d, c});
        }
    return fromLists(v, f);
}

inline AnalyticMesh makeGrid(int nx, int ny, double sx = 1.0, double sy = 1.0)
{
    return makeHeightGrid(nx, ny, sx, sy, [](double, double) { return 0.0; });
}

// Torus around the z axis with tube radius r and centre radius R.
inline AnalyticMesh makeTorus(int segments, int tubeSegments, double R, double r)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < tubeSegments; ++j)
        {
            const double u = 2.0 * M_PI * i / segments, w = 2.0 * M_PI * j / tubeSegments;
            v.push_back({(R + r * std::cos(w)) * std::cos(u), (R + r * std::cos(w)) * std::sin(u), r * std::sin(w)});
        }
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < tubeSegments; ++j)
        {
            const int a = i * tubeSegments + j, b = ((i + 1) % segments) * tubeSegments + j;
            const int c = i * tubeSegments + (j + 1) % tubeSegments, d = ((i + 1) % segments) * tubeSegments + (j + 1) % tubeSegments;
            f.push_back({a, b, d});
            f.push_back({a, d, c});
        }
    return fromLists(v, f);
}

// Cube [-1, 1]³ with every face a regular grid of n × n squares, welded.
// A unit triangle in z = 0 and beside it a sliver `length` long whose far
// corner rises `rise` above the line of its other two (a stray vertex far
// off, as scans have them; with rise 0 the sliver has no area).
inline AnalyticMesh makeTriangleAndSliver(double length, double rise)
{
    return fromLists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {length / 2, 2, 0}, {length, 2 + rise, 0}},
                     {{0, 1, 2}, {3, 4, 5}});
}

inline AnalyticMesh makeCube(int n)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    std::map<std::tuple<long, long, long>, int> index;
    auto vertex = [&](const Eigen::Vector3d& p) {
        const auto key = std::make_tuple(std::lround(p.x() * n * 2), std::lround(p.y() * n * 2), std::lround(p.z() * n * 2));
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        v.push_back(p);
        return index[key] = int(v.size()) - 1;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2)
        {
            Eigen::Vector3d normal = Eigen::Vector3d::Zero();
            normal[axis] = side;
            Eigen::Vector3d u = Eigen::Vector3d::Zero(), w;
            u[(axis + 1) % 3] = 1.0;
            w = normal.cross(u);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                {
                    auto at = [&](int x, int y) {
                        return vertex(normal + u * (-1.0 + 2.0 * x / n) + w * (-1.0 + 2.0 * y / n));
                    };
                    const int a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
                    f.push_back({a, b, d});
                    f.push_back({a, d, c});
                }
        }
    return fromLists(v, f);
}
