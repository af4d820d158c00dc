#pragma once

// Analytic meshes of the retopology kernel tests: a flat grid, a cube made
// of grids, the cube's sphere by central projection and a torus, each with
// its natural cross field.

#include "objects/referencemesh/objectfeatures/retopologize/kernels/Parametrization.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

struct RetopoTestMesh
{
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    Eigen::MatrixXd dir1, dir2;  // per-triangle unit field directions
};

// Square [0, size]² in the plane z = 0, cells × cells quads split into two
// triangles each; field along x and y.
inline RetopoTestMesh flatGrid(int cells, double size = 1.0)
{
    RetopoTestMesh mesh;
    const int n = cells + 1;
    mesh.V.resize(n * n, 3);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh.V.row(j * n + i) << size * i / cells, size * j / cells, 0.0;
    mesh.F.resize(2 * cells * cells, 3);
    int f = 0;
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
            // Alternate the diagonal so no direction is preferred.
            if ((i + j) % 2 == 0)
            {
                mesh.F.row(f++) << a, b, c;
                mesh.F.row(f++) << a, c, d;
            }
            else
            {
                mesh.F.row(f++) << a, b, d;
                mesh.F.row(f++) << b, c, d;
            }
        }
    mesh.dir1 = Eigen::RowVector3d(1, 0, 0).replicate(mesh.F.rows(), 1);
    mesh.dir2 = Eigen::RowVector3d(0, 1, 0).replicate(mesh.F.rows(), 1);
    return mesh;
}

// Closed cube [-s, s]³ with `cells` × `cells` quads per face (shared
// vertices welded), outward oriented; the field follows the face's grid.
inline RetopoTestMesh cubeMesh(int cells, double s = 1.0)
{
    RetopoTestMesh mesh;
    const int n = cells + 1;
    // Vertex index by integer lattice position on the cube's surface.
    auto key = [n](int x, int y, int z) { return (x * n + y) * n + z; };
    Eigen::VectorXi id = Eigen::VectorXi::Constant(n * n * n, -1);
    std::vector<Eigen::RowVector3d> verts;
    std::vector<Eigen::RowVector3i> faces;
    std::vector<Eigen::RowVector3d> d1s, d2s;
    auto vertex = [&](const Eigen::Vector3i& p) {
        int& slot = id(key(p.x(), p.y(), p.z()));
        if (slot < 0)
        {
            slot = int(verts.size());
            verts.push_back(Eigen::RowVector3d(-s + 2 * s * p.x() / cells, -s + 2 * s * p.y() / cells,
                                               -s + 2 * s * p.z() / cells));
        }
        return slot;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
        {
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            for (int j = 0; j < cells; ++j)
                for (int i = 0; i < cells; ++i)
                {
                    auto at = [&](int a, int b) {
                        Eigen::Vector3i p;
                        p[axis] = side * cells;
                        p[u] = a;
                        p[w] = b;
                        return vertex(p);
                    };
                    int q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                    // (u, w, axis) is right-handed: counter-clockwise seen from
                    // +axis, so the far side (side 1) keeps the order.
                    if (side == 0)
                        std::swap(q[1], q[3]);
                    faces.push_back(Eigen::RowVector3i(q[0], q[1], q[2]));
                    faces.push_back(Eigen::RowVector3i(q[0], q[2], q[3]));
                    Eigen::RowVector3d du = Eigen::RowVector3d::Zero(), dw = Eigen::RowVector3d::Zero();
                    du[u] = 1;
                    dw[w] = 1;
                    for (int t = 0; t < 2; ++t)
                    {
                        d1s.push_back(du);
                        d2s.push_back(dw);
                    }
                }
        }
    mesh.V.resize(Eigen::Index(verts.size()), 3);
    for (size_t i = 0; i < verts.size(); ++i)
        mesh.V.row(Eigen::Index(i)) = verts[i];
    mesh.F.resize(Eigen::Index(faces.size()), 3);
    mesh.dir1.resize(mesh.F.rows(), 3);
    mesh.dir2.resize(mesh.F.rows(), 3);
    for (size_t i = 0; i < faces.size(); ++i)
    {
        mesh.F.row(Eigen::Index(i)) = faces[i];
        mesh.dir1.row(Eigen::Index(i)) = d1s[i];
        mesh.dir2.row(Eigen::Index(i)) = d2s[i];
    }
    return mesh;
}

// Projects every field direction onto its triangle's plane and normalises it.
inline void projectFieldOntoTriangles(RetopoTestMesh& mesh)
{
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = mesh.V.row(mesh.F(f, 0)), p1 = mesh.V.row(mesh.F(f, 1)),
                                 p2 = mesh.V.row(mesh.F(f, 2));
        const Eigen::RowVector3d nrm = (p1 - p0).cross(p2 - p0).normalized();
        Eigen::RowVector3d a = mesh.dir1.row(f) - mesh.dir1.row(f).dot(nrm) * nrm;
        a.normalize();
        mesh.dir1.row(f) = a;
        mesh.dir2.row(f) = nrm.cross(a);
    }
}

// The cube's mesh and field centrally projected onto the sphere of radius r.
inline RetopoTestMesh cubeSphere(int cells, double r = 1.0)
{
    RetopoTestMesh mesh = cubeMesh(cells);
    for (Eigen::Index v = 0; v < mesh.V.rows(); ++v)
        mesh.V.row(v) = r * mesh.V.row(v).normalized();
    projectFieldOntoTriangles(mesh);
    return mesh;
}

// Torus of radii R (centre line) and r (tube), `ringCells` × `tubeCells`
// quads; field along the ring and the tube.
inline RetopoTestMesh torusMesh(int ringCells, int tubeCells, double R = 2.0, double r = 0.7)
{
    RetopoTestMesh mesh;
    mesh.V.resize(ringCells * tubeCells, 3);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < ringCells; ++i)
        for (int j = 0; j < tubeCells; ++j)
        {
            const double a = 2 * pi * i / ringCells, b = 2 * pi * j / tubeCells;
            mesh.V.row(i * tubeCells + j) << (R + r * std::cos(b)) * std::cos(a), (R + r * std::cos(b)) * std::sin(a),
                r * std::sin(b);
        }
    mesh.F.resize(2 * ringCells * tubeCells, 3);
    mesh.dir1.resize(mesh.F.rows(), 3);
    mesh.dir2.resize(mesh.F.rows(), 3);
    int f = 0;
    for (int i = 0; i < ringCells; ++i)
        for (int j = 0; j < tubeCells; ++j)
        {
            const int i1 = (i + 1) % ringCells, j1 = (j + 1) % tubeCells;
            const int a = i * tubeCells + j, b = i1 * tubeCells + j, c = i1 * tubeCells + j1, d = i * tubeCells + j1;
            mesh.F.row(f) << a, b, c;
            mesh.F.row(f + 1) << a, c, d;
            for (int t = 0; t < 2; ++t)
            {
                const double ang = 2 * pi * (i + 0.5) / ringCells;
                mesh.dir1.row(f + t) << -std::sin(ang), std::cos(ang), 0;
            }
            f += 2;
        }
    projectFieldOntoTriangles(mesh);
    return mesh;
}

// The parametrisation's input over a test mesh: its field, its box extents
// and its area, aiming at faceCount quads.
inline LcParametrizationInput parametrizationInput(const RetopoTestMesh& mesh, int faceCount)
{
    LcParametrizationInput in;
    in.V = mesh.V;
    in.F = mesh.F;
    in.fieldDir1 = mesh.dir1;
    in.fieldDir2 = mesh.dir2;
    const Eigen::RowVector3d extent = mesh.V.colwise().maxCoeff() - mesh.V.colwise().minCoeff();
    for (int i = 0; i < 3; ++i)
        in.boxExtents[i] = float(extent(i));
    in.area = 0;
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d e1 = mesh.V.row(mesh.F(f, 1)) - mesh.V.row(mesh.F(f, 0)),
                                 e2 = mesh.V.row(mesh.F(f, 2)) - mesh.V.row(mesh.F(f, 0));
        in.area += 0.5 * e1.cross(e2).norm();
    }
    in.targetFaceCount = faceCount;
    return in;
}
