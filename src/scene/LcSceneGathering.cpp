// The visible reference geometry as one matrix mesh, and the sketch's guide
// directions for the remesher.
#include "scene/LcScene.h"

#include "common/LcLargePages.h"
#include "framework/LcInterfaceServices.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcGuideDirections.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "spatial/LcBVH.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>

namespace {

// One reference mesh's vertices and chosen triangles (its selected group,
// or else every visible group), before the unused vertices are dropped.
void collectMesh(LcInterfaceServices* hub, const LcReferenceMesh& mesh, bool logGroups,
                 Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    // A scan's matrices are tens of megabytes of fresh memory, whose first
    // touches cost more than the copy: they get large pages and are written
    // by all threads.
    V.resize(Eigen::Index(mesh.vertexCount), 3);
    lcAdviseLargePagesOf(V);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, mesh.vertexCount, 1u << 14),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          for (int a = 0; a < 3; ++a)
                              for (uint32_t v = r.begin(); v != r.end(); ++v)
                                  V(Eigen::Index(v), a) = double(mesh.positions[size_t(v) * 3 + size_t(a)]);
                      });

    std::vector<const LcReferenceMeshGroup*> chosen;
    const int selected = mesh.getSelectedGroupIndex();
    if (selected != 0 && size_t(selected) < mesh.groups.size()) {
        chosen.push_back(mesh.groups[size_t(selected)]);
        if (logGroups)
            lcLog(hub, "Grab geometry from group", mesh.groups[size_t(selected)]->name);
    } else {
        for (const LcReferenceMeshGroup* group : mesh.groups)
            if (group->visible)
                chosen.push_back(group);
        if (logGroups)
            lcLog(hub, "Grab geometry from all groups");
    }
    size_t rows = 0;
    for (const LcReferenceMeshGroup* group : chosen)
        rows += group->triangles.size();
    F.resize(Eigen::Index(rows), 3);
    lcAdviseLargePagesOf(F);
    // Every listed triangle is normally a real one: then each group's rows
    // start where the groups before it end and are written side by side.
    // A list naming a triangle the mesh lacks takes the one-by-one pass
    // below, which leaves such entries out.
    const bool allReal = std::all_of(chosen.begin(), chosen.end(), [&](const LcReferenceMeshGroup* group) {
        return tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, group->triangles.size(), 1u << 16), true,
            [&](const tbb::blocked_range<size_t>& r, bool all) {
                for (size_t i = r.begin(); all && i != r.end(); ++i)
                    all = group->triangles[i] < mesh.triangleCount;
                return all;
            },
            [](bool a, bool b) { return a && b; });
    });
    if (allReal) {
        Eigen::Index first = 0;
        for (const LcReferenceMeshGroup* group : chosen) {
            const std::vector<uint32_t>& list = group->triangles;
            tbb::parallel_for(tbb::blocked_range<size_t>(0, list.size(), 1u << 14),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  for (int c = 0; c < 3; ++c)
                                      for (size_t i = r.begin(); i != r.end(); ++i)
                                          F(first + Eigen::Index(i), c) =
                                              int(mesh.triangles[list[i]].cornerVertices[c]);
                              });
            first += Eigen::Index(list.size());
        }
        return;
    }
    Eigen::Index row = 0;
    for (const LcReferenceMeshGroup* group : chosen)
        for (uint32_t t : group->triangles) {
            if (t >= mesh.triangleCount)
                continue;
            for (int c = 0; c < 3; ++c)
                F(row, c) = int(mesh.triangles[t].cornerVertices[c]);
            ++row;
        }
    F.conservativeResize(row, 3);
}

QList<LcReferenceMesh*> visibleReferenceMeshes(const LcScene& scene)
{
    QList<LcReferenceMesh*> list;
    for (LcReferenceSurface* surface : scene.referenceMeshes)
        if (auto* mesh = dynamic_cast<LcReferenceMesh*>(surface))
            if (mesh->visible)
                list.append(mesh);
    return list;
}

}  // namespace

void LcScene::gatherReferenceGeometry(Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    V.resize(0, 3);
    F.resize(0, 3);
    for (LcReferenceMesh* mesh : visibleReferenceMeshes(*this)) {
        Eigen::MatrixXd Vm;
        Eigen::MatrixXi Fm;
        collectMesh(interface, *mesh, false, Vm, Fm);
        if (Fm.rows() == 0)
            continue;
        const size_t removed = lcRemoveUnreferenced(Vm, Fm);
        lcLog(interface, "Removed", qulonglong(removed), "unreferenced vertices");
        if (F.rows() == 0) {
            // The first mesh is the whole result so far: no copy of it.
            V.swap(Vm);
            F.swap(Fm);
        } else {
            appendMesh(V, F, Vm, Fm);
        }
    }
    lcLog(interface, "Gathered", qlonglong(V.rows()), "vertices and", qlonglong(F.rows()),
          "triangles");
}

void LcScene::gatherReferenceGeometryWithMask(Eigen::MatrixXd& V, Eigen::VectorXd& M,
                                              Eigen::MatrixXi& F)
{
    V.resize(0, 3);
    F.resize(0, 3);
    M.resize(0);
    for (LcReferenceMesh* mesh : visibleReferenceMeshes(*this)) {
        Eigen::MatrixXd Vm;
        Eigen::MatrixXi Fm;
        collectMesh(interface, *mesh, true, Vm, Fm);
        if (Fm.rows() == 0)
            continue;
        // The kept vertices keep their order, so the mask follows the same
        // used flags.
        std::vector<char> used(size_t(Vm.rows()), 0);
        for (Eigen::Index i = 0; i < Fm.size(); ++i)
            used[size_t(Fm.data()[i])] = 1;
        const Eigen::Index before = Vm.rows();
        const size_t removed = lcRemoveUnreferenced(Vm, Fm);
        lcLog(interface, "Vertices before", qlonglong(before), "after", qlonglong(Vm.rows()),
              "renumbered", qlonglong(before));
        Eigen::VectorXd Mm(Vm.rows());
        Eigen::Index kept = 0;
        for (uint32_t v = 0; v < uint32_t(before); ++v)
            if (used[v])
                Mm(kept++) = double(mesh->mask ? mesh->getMaskValue(v) : 0.0f);
        lcLog(interface, "Removed", qulonglong(removed), "unreferenced mask values");
        lcLog(interface, "Mask values before", qlonglong(before), "after", qlonglong(Mm.size()),
              "renumbered", qlonglong(before));
        appendMeshWithMask(V, M, F, Vm, Mm, Fm);
    }
    lcLog(interface, "Gathered", qlonglong(V.rows()), "vertices and", qlonglong(F.rows()),
          "triangles");
}

void LcScene::getSketchGuideDirections(LcReferenceMesh* referenceMesh, bool orient)
{
    if (!referenceMesh)
        return;
    referenceMesh->guideDirections.clear();
    // A mesh without triangles has a tree over its vertices, whose answers
    // are no triangles: it gets no guide directions.
    LcBVH* tree = referenceMesh->bvh.get();
    if (!mainSketch || referenceMesh->triangleCount == 0 || !tree || tree->isVertexTree())
        return;
    std::vector<LcGuideLine> lines;
    for (const LcSketchLine* line : mainSketch->lines) {
        if (!line || line->samples.size() < 2)
            continue;
        LcGuideLine guide;
        guide.type = line->type;
        guide.samples.reserve(line->samples.size());
        for (const LcSketchSample& sample : line->samples)
            guide.samples.push_back(sample.position);
        lines.push_back(std::move(guide));
    }
    const uint32_t savedFilter = tree->filterMode;
    tree->filterMode = LcBVH::FilterNone;
    referenceMesh->guideDirections = lcComputeGuideDirections(
        lines, referenceMesh->triangleCount,
        [tree](const Point3& p) {
            return tree->closestPrimitiveIndex(p, std::numeric_limits<float>::infinity(), true);
        },
        orient);
    tree->filterMode = savedFilter;
}
