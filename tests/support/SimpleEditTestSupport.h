#pragma once

// The Edit tool's fixture: a plane (or given) reference, the 4 × 4 grid (or
// a given work mesh) under it, the front view and the tool chosen on the
// tool bar; helpers to set options and selections and read them back.

#include "support/ToolTestRig.h"
#include "tools/simpleedit/LcSimpleEdit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSpinBox>

#include <algorithm>

class SimpleEditTest : public ToolWindowFixture
{
protected:
    void start(const std::string& reference = ReferenceShapes::plane().text(),
               const std::string& work = ReferenceShapes::grid4x4().text())
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcSimpleEdit*>(chooseTool("SimpleEdit"));
        ASSERT_NE(tool, nullptr);
        // The work mesh's first edge must be wide enough on screen for the
        // pixel offsets the tests use (the grid's cells: over 60 pixels).
        ASSERT_FALSE(mesh->edges.empty());
        const LcMesh::Edge& e = mesh->edges.front();
        const QPoint a = pixelOf(mesh->vertices[size_t(e.vertex0)].position);
        const QPoint b = pixelOf(mesh->vertices[size_t(e.vertex1)].position);
        ASSERT_GT((a - b).manhattanLength(), 50);
    }
    void symmetryOn()
    {
        window->globalPreferences->setBool("symmetry", true);
        scene->symmetry = true;
        scene->selectSymmetryPlane("x");
        ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    }
    void setInt(const char* name, int value) { setPanelInt(name, value); }
    int vertexAt(float x, float y) const
    {
        for (size_t v = 0; v < mesh->vertices.size(); ++v)
            if (mesh->vertices[v].position.distanceTo(Point3(x, y, 0)) < 1e-4f)
                return int(v);
        return -1;
    }
    // Selects exactly the listed vertices (no edges or faces).
    void selectOnly(const std::vector<int>& list)
    {
        for (LcMesh::Vertex& v : mesh->vertices)
            v.selected = 0;
        for (LcMesh::Edge& e : mesh->edges)
            e.selected = 0;
        for (LcMesh::Face& f : mesh->faces)
            f.selected = 0;
        for (int v : list)
            mesh->vertices[size_t(v)].selected = 1;
        mesh->generateRenderData();
    }
    static std::vector<int> sorted(std::vector<int> list)
    {
        std::sort(list.begin(), list.end());
        return list;
    }
    std::vector<int> selectedVertices() const
    {
        std::vector<int> out;
        for (size_t v = 0; v < mesh->vertices.size(); ++v)
            if (mesh->vertices[v].selected)
                out.push_back(int(v));
        return out;
    }
    std::vector<int> selectedEdges() const
    {
        std::vector<int> out;
        for (size_t e = 0; e < mesh->edges.size(); ++e)
            if (mesh->edges[e].selected)
                out.push_back(int(e));
        return out;
    }
    std::vector<int> selectedFaces() const
    {
        std::vector<int> out;
        for (size_t f = 0; f < mesh->faces.size(); ++f)
            if (mesh->faces[f].selected)
                out.push_back(int(f));
        return out;
    }

    LcMesh* mesh = nullptr;
    LcSimpleEdit* tool = nullptr;
};
