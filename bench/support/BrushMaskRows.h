#pragma once

// The Brush and Mask tools' rows on a loaded harness (the reference mesh and
// the work mesh on it): brush strokes in each mode with about 2,000 work
// vertices under the brush, symmetry on, each move timed from dispatch until
// the viewport has handled it, with the stroke's press and release; mask
// dabs reaching about 50k reference vertices. Peers in the same run: Embree
// 3's rtcPointQuery on the points the surface steps project back and
// rtcIntersect1 on the rays Screen Project casts, beside the scene's own
// queries; nanoflann's radius search on the reference vertices beside the
// hierarchy's sphere query a dab makes.
// Goals: moves median <= 16 ms and p99 <= 50 ms; dab collection <= 1.5x
// nanoflann; projection and rays <= 3x Embree.
//
// Shared by build_tools_bench and create_extrude_bench --brush-mask, so one
// load of the large reference serves every row. Each Brush mode's size is
// found by bisection on its own strokes, which takes long: `modes` runs only
// the named modes (the row names in lower case without spaces, comma
// separated: move, pinch, inflate, standard, select, relax, screenproject,
// conform; "none" runs no Brush row), and `mask` leaves the Mask rows out
// when false.

#include "support/ToolBench.h"

#include "common/LcRay.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "sketch/LcBrush.h"
#include "spatial/LcBVH.h"
#include "spatial/LcBVHGeometry.h"
#include "tools/brushedit/LcBrushEdit.h"
#include "tools/referencemask/LcReferenceMask.h"

#include <QRadioButton>
#include <QSpinBox>
#include <QUndoStack>

#include <embree3/rtcore.h>
#include <nanoflann.hpp>

#include <cctype>
#include <cstring>
#include <string>

namespace bench {
namespace brushmask {



inline Point3 unit(Point3 d)
{
    d.normalize();
    return d;
}

inline bool chooseRadio(LcTool* tool, const char* name)
{
    auto* button = tool->optionsWidget ? tool->optionsWidget->findChild<QRadioButton*>(name) : nullptr;
    if (!button)
        return false;
    button->click();
    QApplication::processEvents();
    return true;
}

inline void ratio(const char* what, double ours, double peer, const char* peerName, double goal)
{
    std::printf("  %-40s ours %9.3f ms  %s %9.3f ms  ratio %6.2f (goal <= %g)\n", what, ours, peerName, peer,
                ours / std::max(1e-9, peer), goal);
}

struct Closest
{
    const float* positions;
    const uint32_t* faces;
    float point[3];
};

inline bool embreeClosest(RTCPointQueryFunctionArguments* args)
{
    Closest* result = static_cast<Closest*>(args->userPtr);
    const uint32_t* f = result->faces + 3 * size_t(args->primID);
    const float p[3] = {args->query->x, args->query->y, args->query->z};
    float q[3];
    lcbvh::closestPointOnTriangle(result->positions + 3 * size_t(f[0]), result->positions + 3 * size_t(f[1]),
                                  result->positions + 3 * size_t(f[2]), p, q);
    const float d = std::sqrt(lcbvh::squaredDistance3(p, q));
    if (d < args->query->radius) {
        args->query->radius = d;
        std::memcpy(result->point, q, sizeof(q));
        return true;
    }
    return false;
}

struct Cloud
{
    const float* positions;
    size_t count;
    size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(uint32_t i, size_t d) const { return positions[size_t(3) * i + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

}  // namespace brushmask

struct BrushMaskChoice
{
    std::string modes = "all";
    bool mask = true;

    bool wantsMode(const char* row) const
    {
        if (modes == "all")
            return true;
        std::string name;
        for (const char* c = row; *c; ++c)
            if (*c != ' ')
                name += char(std::tolower(static_cast<unsigned char>(*c)));
        return ("," + modes + ",").find("," + name + ",") != std::string::npos;
    }
    bool anyMode() const { return modes != "none" && !modes.empty(); }
};

// Symmetry is left on (across x) afterwards.
inline void brushMaskRows(ToolBench& b, LcReferenceMesh* reference, LcMesh* mesh, int moves,
                          const BrushMaskChoice& choice = BrushMaskChoice())
{
    using namespace brushmask;
    b.window->globalPreferences->setBool("symmetry", true);
    b.scene->symmetry = true;
    b.scene->selectSymmetryPlane("x");
    const int w = b.viewport->width(), h = b.viewport->height();
    QUndoStack* undo = b.window->undoStack;

    // Embree over the reference's own arrays.
    std::vector<uint32_t> faces(size_t(reference->triangleCount) * 3);
    for (uint32_t t = 0; t < reference->triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            faces[3 * size_t(t) + k] = reference->triangles[t].cornerVertices[k];
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene embree = rtcNewScene(device);
    {
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, reference->positions.get(),
                                   0, 3 * sizeof(float), reference->vertexCount);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, faces.data(), 0,
                                   3 * sizeof(uint32_t), reference->triangleCount);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(embree, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(embree);
    }

    // --- Brush ---------------------------------------------------------------------------
    auto* brushTool = choice.anyMode() ? dynamic_cast<LcBrushEdit*>(b.chooseTool("BrushEdit")) : nullptr;
    if (brushTool) {
        // Per mode, a brush size that puts about 2,000 work vertices under
        // the brushes (the pointer's and its mirror's) on the timed strokes
        // themselves: a stroke of that mode along the first timed path,
        // averaged over its steps as the rows below count them, then undone.
        // The modes move the vertices in and out of the brush, and the count
        // grows unevenly with the size (the mirror brush reaches the mesh
        // only past some size), so the size is bisected for each mode.
        const QPoint from(w / 2 - 40, h / 2), to(w / 2 + 40, h / 2);
        auto strokeStart = [&](int k) { return from + QPoint(0, (k * 7) % 40 - 20); };
        auto strokeEnd = [&](int k) { return to + QPoint(0, (k * 7) % 40 - 20); };
        auto measure = [&](const char* radio, int trial) {
            setSpin(brushTool, "brushEdit_brushSize", trial);
            chooseRadio(brushTool, radio);
            const int before = undo->index();
            const QPoint a = strokeStart(0), c = strokeEnd(0);
            b.move(a);
            b.press(a);
            // Every point of the timed path: with every other point the
            // modes that push the surface (Inflate) moved it half as far
            // and reached far more vertices than the timed strokes did.
            size_t under = 0;
            for (int s = 1; s <= 50; ++s) {
                b.move(a + (c - a) * (s / 50.0), Qt::LeftButton);
                under += brushTool->getBrushVertices().size() + brushTool->getMirrorVertices().size();
            }
            b.release(c);
            while (undo->index() > before)
                undo->undo();
            return under / 50;
        };
        int size = 60;
        auto calibrate = [&](const char* radio) {
            int low = 2, high = 2000;
            size_t measured = measure(radio, size);
            int bestSize = size;
            size_t best = measured;
            auto distance = [](size_t n) { return n > 2000 ? n - 2000 : 2000 - n; };
            for (int i = 0; i < 9 && (measured <= 1800 || measured >= 2200) && high - low > 1; ++i) {
                (measured < 2000 ? low : high) = size;
                size = (low + high) / 2;
                measured = measure(radio, size);
                if (distance(measured) < distance(best)) {
                    best = measured;
                    bestSize = size;
                }
            }
            size = bestSize;
            setSpin(brushTool, "brushEdit_brushSize", size);
            chooseRadio(brushTool, radio);
            return best;
        };
        const char* modes[][2] = {{"brushEdit_move", "Move"},         {"brushEdit_pinch", "Pinch"},
                                  {"brushEdit_inflate", "Inflate"},   {"brushEdit_standard", "Standard"},
                                  {"brushEdit_select", "Select"},     {"brushEdit_relax", "Relax"},
                                  {"brushEdit_screenProject", "Screen Project"},
                                  {"brushEdit_conform", "Conform"}};
        // The Select size starts every mode's bisection and sizes the peers'
        // points; with chosen modes, the first chosen one stands for it.
        const char* startMode = "brushEdit_select";
        const char* startName = "select";
        if (!choice.wantsMode("Select")) {
            for (const auto& mode : modes)
                if (choice.wantsMode(mode[1])) {
                    startMode = mode[0];
                    startName = mode[1];
                    break;
                }
        }
        const size_t selectUnder = calibrate(startMode);
        std::printf("\nbrush: %s size %d px, %zu vertices under the brushes a step\n", startName, size,
                    selectUnder);
        const int selectSize = size;
        for (const auto& mode : modes) {
            if (!choice.wantsMode(mode[1]) || !chooseRadio(brushTool, mode[0]))
                continue;
            size = selectSize;
            calibrate(mode[0]);
            EventTimes times, presses, releases;
            size_t under = 0, steps = 0;
            for (int k = 0; int(times.ms.size()) < moves / 4; ++k) {
                const int before = undo->index();
                const QPoint a = strokeStart(k), c = strokeEnd(k);
                b.move(a);
                presses.ms.push_back(b.press(a));
                for (int i = 1; i <= 50; ++i) {
                    times.ms.push_back(b.move(a + (c - a) * (i / 50.0), Qt::LeftButton));
                    under += brushTool->getBrushVertices().size() + brushTool->getMirrorVertices().size();
                    ++steps;
                }
                releases.ms.push_back(b.release(c));
                while (undo->index() > before)
                    undo->undo();
            }
            char label[64];
            std::snprintf(label, sizeof label, "brush stroke, %s", mode[1]);
            times.print(label);
            // The press takes the mesh's backup and the release pushes the
            // stroke's step: both are events the pointer waits on.
            std::snprintf(label, sizeof label, "brush press (backup), %s", mode[1]);
            presses.print(label);
            std::snprintf(label, sizeof label, "brush release (step), %s", mode[1]);
            releases.print(label);
            std::printf("    %zu vertices under the brushes a step on average (size %d px)\n",
                        under / std::max<size_t>(1, steps), size);
        }

        // The peers on the brush's own points: the vertices of one step.
        setSpin(brushTool, "brushEdit_brushSize", selectSize);
        b.move(from);
        b.press(from);
        b.move(from + QPoint(2, 0), Qt::LeftButton);
        std::vector<Point3> points;
        for (int32_t v : brushTool->getBrushVertices())
            points.push_back(mesh->vertices[size_t(v)].position);
        b.release(from + QPoint(2, 0));
        while (undo->index() > 0 && undo->text(undo->index() - 1).startsWith("Brush"))
            undo->undo();
        LcRay cursor;
        b.scene->fillScreenRay(from.x(), from.y(), cursor);
        EventTimes oursClosest, embreeClosestMs, oursRays, embreeRays;
        for (int r = 0; r < 9; ++r) {
            auto t0 = ToolBench::Clock::now();
            for (const Point3& p : points) {
                Point3 closest, normal;
                int meshIndex = -1;
                uint32_t triangle = 0;
                b.scene->closestPointOnReferenceMeshes(p, closest, normal, meshIndex, triangle, true, 1, -1.0f);
            }
            oursClosest.ms.push_back(msSince(t0));
            t0 = ToolBench::Clock::now();
            RTCPointQueryContext context;
            rtcInitPointQueryContext(&context);
            for (const Point3& p : points) {
                RTCPointQuery query;
                query.x = p.x;
                query.y = p.y;
                query.z = p.z;
                query.radius = INFINITY;
                query.time = 0.0f;
                Closest result{reference->positions.get(), faces.data(), {0, 0, 0}};
                rtcPointQuery(embree, &query, &context, embreeClosest, &result);
            }
            embreeClosestMs.ms.push_back(msSince(t0));
            t0 = ToolBench::Clock::now();
            for (const Point3& p : points) {
                LcRay ray(cursor.origin, unit(p - cursor.origin));
                LcRayHit hit;
                b.scene->intersectReferenceMeshes(ray, hit, false, true, true);
            }
            oursRays.ms.push_back(msSince(t0));
            t0 = ToolBench::Clock::now();
            RTCIntersectContext rayContext;
            rtcInitIntersectContext(&rayContext);
            for (const Point3& p : points) {
                const Point3 d = unit(p - cursor.origin);
                RTCRayHit rh;
                rh.ray.org_x = cursor.origin.x;
                rh.ray.org_y = cursor.origin.y;
                rh.ray.org_z = cursor.origin.z;
                rh.ray.dir_x = d.x;
                rh.ray.dir_y = d.y;
                rh.ray.dir_z = d.z;
                rh.ray.tnear = 0.0f;
                rh.ray.tfar = INFINITY;
                rh.ray.mask = 0xFFFFFFFF;
                rh.ray.time = 0.0f;
                rh.ray.flags = 0;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(embree, &rayContext, &rh);
            }
            embreeRays.ms.push_back(msSince(t0));
        }
        std::printf("  peers on the %zu vertices of one brush step:\n", points.size());
        ratio("closest points (project back, Conform)", oursClosest.median(), embreeClosestMs.median(),
              "rtcPointQuery", 3.0);
        ratio("rays camera to vertex (Screen Project)", oursRays.median(), embreeRays.median(), "rtcIntersect1",
              3.0);
        b.noTool();
    } else if (choice.anyMode()) {
        std::printf("  no Brush tool\n");
    }

    // --- Mask ----------------------------------------------------------------------------
    if (!choice.mask) {
        rtcReleaseScene(embree);
        rtcReleaseDevice(device);
        return;
    }
    b.scene->selectObject(reference);
    auto* maskTool = dynamic_cast<LcReferenceMask*>(b.chooseTool("ReferenceMask"));
    if (maskTool) {
        // A size whose dab reaches about 50k reference vertices.
        int size = 60;
        std::vector<uint32_t> dab;
        const QPoint centre(w / 2, h / 2);
        for (int i = 0; i < 10; ++i) {
            setSpin(maskTool, "referenceMask_brushSize", size);
            b.move(centre);
            LcBrush* brush = maskTool->getBrush();
            if (!brush->hasHit())
                break;
            reference->bvh->getVerticesInSphere(brush->getHitPosition(), brush->getOuterWorldRadius(), dab, true);
            if (dab.size() > 45000 && dab.size() < 55000)
                break;
            size = std::clamp(int(size * std::sqrt(50000.0 / double(std::max<size_t>(1, dab.size())))), 2, 2000);
        }
        std::printf("\nmask: size %d px, %zu reference vertices a dab\n", size, dab.size());
        EventTimes dabs;
        std::vector<std::pair<Point3, float>> spheres;
        for (int k = 0; int(dabs.ms.size()) < moves / 4; ++k) {
            const int before = undo->index();
            const QPoint a = centre + QPoint(-60, (k * 7) % 40 - 20), c = centre + QPoint(60, (k * 7) % 40 - 20);
            b.move(a);
            b.press(a);
            for (int i = 1; i <= 50; ++i) {
                // Dabs more than 10 ms apart count 10 ms: the wait keeps every dab full.
                dabs.ms.push_back(b.move(a + (c - a) * (i / 50.0), Qt::LeftButton));
                LcBrush* brush = maskTool->getBrush();
                if (brush->hasHit() && spheres.size() < 200)
                    spheres.push_back({brush->getHitPosition(), brush->getOuterWorldRadius()});
            }
            b.release(c);
            while (undo->index() > before)
                undo->undo();
        }
        dabs.print("mask dab (move with the button held)");
        // The dab collection on the same spheres, beside nanoflann.
        Cloud cloud{reference->positions.get(), reference->vertexCount};
        Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        tree.buildIndex();
        EventTimes ours, theirs;
        std::vector<std::pair<uint32_t, float>> matches;
        for (const auto& s : spheres) {
            auto t0 = ToolBench::Clock::now();
            reference->bvh->getVerticesInSphere(s.first, s.second, dab, true);
            ours.ms.push_back(msSince(t0));
            const float q[3] = {s.first.x, s.first.y, s.first.z};
            t0 = ToolBench::Clock::now();
            tree.radiusSearch(q, s.second * s.second, matches, nanoflann::SearchParams(32, 0.0f, false));
            theirs.ms.push_back(msSince(t0));
        }
        ratio("dab collection (sphere query)", ours.median(), theirs.median(), "nanoflann", 1.5);
        b.noTool();
    } else {
        std::printf("  no Mask tool\n");
    }
    rtcReleaseScene(embree);
    rtcReleaseDevice(device);
}

}  // namespace bench
