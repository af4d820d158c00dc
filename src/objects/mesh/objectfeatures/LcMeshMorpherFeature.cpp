#include "objects/mesh/objectfeatures/LcMeshMorpherFeature.h"

#include "common/LcGeometry.h"
#include "common/LcMeshRenderer.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshHooksFromHub.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{

const char* const kTriangleCountChanged =
    "Morpher reference mesh number of triangles different than the stored one!";

bool finitePoint(const Point3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Progress runs the event loop, which draws the window; with the point
// display on, each step also redraws the views. Both are worth doing a few
// times a second, not at every percent: a report is due once at least
// kInterval has passed since the last one ended, and never sooner than the
// last one took, so drawing never takes more than about half the time of a
// long store, however slow a frame is.
class ProgressPacer
{
public:
    bool due() const
    {
        const Clock::duration wait = std::max<Clock::duration>(kInterval, lastCost);
        return Clock::now() - lastEnd >= wait;
    }
    void reported()
    {
        const auto now = Clock::now();
        lastCost = now - lastStart;
        lastEnd = now;
    }
    // Marks the start of a report (due() is called first).
    bool start()
    {
        if (!due())
            return false;
        lastStart = Clock::now();
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};
    Clock::time_point lastStart = Clock::now();
    Clock::time_point lastEnd = Clock::now();
    Clock::duration lastCost{0};
};

}  // namespace

LcMeshMorpher::LcMeshMorpher(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshMorpher");
    friendlyName = QStringLiteral("Mesh Morpher");
    ownerMesh = qobject_cast<LcMesh*>(object);
    if (ownerMesh)
        showPoints = ownerMesh->getIntProperty(QStringLiteral("morpher_displayData")) != 0 ||
                     ownerMesh->getBoolProperty(QStringLiteral("morpher_displayData"));
    pointRenderer = new LcMeshRenderer(lcMeshHooks(connection), this);
    if (object) {
        object->setWidgetEnabled(QStringLiteral("morpher_apply"), false);
        object->setWidgetEnabled(QStringLiteral("morpher_clear"), false);
    }
}

LcMeshMorpher::~LcMeshMorpher()
{
    records.clear();
}

LcReferenceMesh* LcMeshMorpher::reference() const
{
    return ownerMesh ? ownerMesh->referenceMesh : nullptr;
}

void LcMeshMorpher::repaint()
{
    if (interface)
        interface->repaint();
}

void LcMeshMorpher::onButtonClicked(const QString& name)
{
    if (!ownerMesh || !name.startsWith(QLatin1String("morpher_")))
        return;
    LcFeatureRun::guarded(
        this, QStringLiteral("morpher"),
        [&]() {
            if (name == QLatin1String("morpher_store")) {
                store();
                if (object) {
                    object->setWidgetEnabled(QStringLiteral("morpher_apply"), true);
                    object->setWidgetEnabled(QStringLiteral("morpher_clear"), true);
                }
            } else if (name == QLatin1String("morpher_apply")) {
                apply();
            } else if (name == QLatin1String("morpher_clear")) {
                clear();
            }
            repaint();
        },
        [this]() {
            working = false;
            updateDisplayData();
        });
}

void LcMeshMorpher::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("morpher_displayData")) {
        showPoints = value;
        repaint();
    }
}

void LcMeshMorpher::onReferenceChanged()
{
    const LcReferenceMesh* ref = reference();
    const int32_t count = ref ? int32_t(ref->triangleCount) : 0;
    if (stored && !records.empty() && count != storedTriangleCount) {
        lcLog(interface, "Warning:", kTriangleCountChanged);
        clear();
        repaint();
    }
}

LcMeshMorpher::Record LcMeshMorpher::storeRecord(int32_t vertex, const Point3& position, LcReferenceMesh* ref,
                                                 bool& found) const
{
    Record r;
    r.hit.groupFilter = 0;
    r.valid = 0;
    r.vertexIndex = vertex;
    r.failed = 0;
    Point3 closest, normal;
    uint32_t triangle = 0;
    if (!finitePoint(position) ||
        !scene->closestPointOnReferenceMesh(position, closest, normal, triangle, ref, 1, -1.0f) ||
        triangle >= ref->triangleCount) {
        r.failed = 1;
        found = false;
        return r;
    }
    found = true;
    r.surfacePoint = closest;
    r.surfaceNormal = normal;
    r.hit.triangle = triangle;
    Point3 a, b, c;
    ref->getTriangleVertices(triangle, a, b, c);
    const Point3 d = -triangleNormal(a, b, c);
    const Point3 e1 = b - a;
    const Point3 e2 = c - a;
    const Point3 p = d.cross(e2);
    const float det = e1.dot(p);
    if (det == 0.0f || !std::isfinite(det)) {
        // A degenerate triangle has no barycentric place: the vertex is
        // left alone by apply.
        r.failed = 1;
        return r;
    }
    const Point3 s = closest - a;
    const Point3 q = s.cross(e1);
    r.u = s.dot(p) / det;
    r.v = d.dot(q) / det;
    r.offset = e2.dot(q) / det;
    r.valid = std::isfinite(r.u) && std::isfinite(r.v) && std::isfinite(r.offset);
    r.failed = r.valid ? 0 : 1;
    return r;
}

void LcMeshMorpher::store()
{
    LcMesh* m = ownerMesh;
    LcReferenceMesh* ref = reference();
    if (!m)
        return;
    if (m->vertices.empty()) {
        if (interface)
            interface->alert("No scene vertex data!", "Store Morph");
        lcLog(interface, "Warning:", "No scene vertex data!");
    } else if (!ref || !scene) {
        // Nothing to record against: the records stay as they were.
        if (interface)
            interface->alert("No reference mesh to store the morph on!", "Store Morph");
        lcLog(interface, "Warning:", "No reference mesh to store the morph on!");
    } else {
        working = true;
        records.clear();
        storedTriangleCount = int32_t(ref->triangleCount);
        lcLog(interface, "Store Morph Data...\n");
        // The progress bar shows once the store has run for a while: a
        // store that ends sooner than a report is due runs no event pass.
        bool progressShown = false;
        const size_t n = m->vertices.size();
        records.reserve(n);
        // The queries below run side by side; the filter is set once here so
        // that none of them writes it.
        ref->setGroupFilter(1);
        std::vector<uint8_t> found(n, 0);
        ProgressPacer pacer;
        int lastPercent = 0;
        // One percent of the vertices at a time: the records of a block are
        // found in parallel (each depends on its own vertex only), then the
        // block's warnings, progress and display follow in vertex order.
        const size_t block = std::max<size_t>(1, n / 100);
        for (size_t begin = 0; begin < n; begin += block) {
            const size_t end = std::min(n, begin + block);
            records.resize(end);
            tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, 64),
                              [&](const tbb::blocked_range<size_t>& range) {
                                  for (size_t i = range.begin(); i != range.end(); ++i) {
                                      bool hit = false;
                                      records[i] = storeRecord(int32_t(i), m->vertices[i].position, ref, hit);
                                      found[i] = hit ? 1 : 0;
                                  }
                              });
            for (size_t i = begin; i < end; ++i)
                if (!found[i])
                    lcLog(interface, "Warning:", "Couldn't store vertex", int(i));
            const int percent = int(double(end - 1) / double(n) * 100.0);
            if (percent > lastPercent && pacer.start()) {
                lastPercent = percent;
                if (interface)
                    interface->setProgress(QStringLiteral("Storing Morph Data..."), percent);
                progressShown = true;
                if (showPoints) {
                    updateDisplayData();
                    repaint();
                }
                pacer.reported();
            }
        }
        if (interface && progressShown)
            interface->setProgress(QStringLiteral("Storing Morph Data..."), 100);
        stored = true;
        working = false;
    }
    lcLog(interface, "Stored", int(records.size()), "/", int(m->vertices.size()), "morphs");
    updateDisplayData();
    lcLog(interface, "Done");
}

void LcMeshMorpher::apply()
{
    LcMesh* m = ownerMesh;
    LcReferenceMesh* ref = reference();
    if (!m)
        return;
    if (!stored || records.empty()) {
        if (interface)
            interface->alert("No stored Morpher data to apply!");
        repaint();
        return;
    }
    if (!ref || int32_t(ref->triangleCount) != storedTriangleCount) {
        lcLog(interface, "Warning:", kTriangleCountChanged);
        clear();
        return;
    }
    // Records and vertices are matched by index: a mesh that gained or lost
    // vertices since the store would move the wrong vertices.
    if (m->vertices.size() != records.size()) {
        const char* text = "The mesh has another number of vertices than the stored Morpher data!";
        lcLog(interface, "Warning:", text);
        if (interface)
            interface->alert(text);
        return;
    }
    m->backupGeometry();
    working = true;
    lcLog(interface, "Apply Morph Data...");
    // One parallel pass, over before a progress report would be due: no
    // progress bar, whose event passes would cost more than the pass.
    // Each record and each vertex depends on itself only: both passes run
    // in parallel; the warnings follow in vertex order.
    const size_t n = records.size();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t j = range.begin(); j != range.end(); ++j) {
            Record& r = records[j];
            if (!r.valid)
                continue;
            Point3 a, b, c;
            ref->getTriangleVertices(r.hit.triangle, a, b, c);
            r.surfacePoint = a * (1.0f - r.u - r.v) + b * r.u + c * r.v;
            r.surfaceNormal = ref->getTriangleNormal(r.hit.triangle);
            LcMesh::Vertex& vertex = m->vertices[j];
            vertex.position = r.surfacePoint - r.surfaceNormal * r.offset;
            vertex.normal = r.surfaceNormal;
        }
    });
    for (size_t j = 0; j < n; ++j)
        if (!records[j].valid)
            lcLog(interface, "Warning:", "Vertex", int(j), "has no valid morph data, leaving it in place...");
    working = false;
    m->refreshRenderPositions();
    m->pushUndoCommand(QStringLiteral("Morpher"));
    // The frame is drawn once, by the button that called this: a second
    // frame here would draw the same picture again.
}

void LcMeshMorpher::clear()
{
    records.clear();
    stored = false;
    storedTriangleCount = 0;
    if (object) {
        object->setWidgetEnabled(QStringLiteral("morpher_apply"), false);
        object->setWidgetEnabled(QStringLiteral("morpher_clear"), false);
    }
    if (pointRenderer)
        pointRenderer->freeBuffers();
}

void LcMeshMorpher::updateDisplayData()
{
    if (!pointRenderer)
        return;
    pointRenderer->freeBuffers();
    if (records.empty())
        return;
    const uint32_t n = uint32_t(records.size());
    pointRenderer->allocateVertices(n, true, true);
    for (uint32_t j = 0; j < n; ++j) {
        const Record& r = records[j];
        pointRenderer->setVertexPosition(j, r.surfacePoint.x, r.surfacePoint.y, r.surfacePoint.z);
        pointRenderer->setVertexNormal(j, r.surfaceNormal.x, r.surfaceNormal.y, r.surfaceNormal.z);
        uint8_t alpha = 255;
        if (working)
            alpha = int(double(j) / double(n) + 0.2) >= 1 ? 255 : 0;
        if (r.valid)
            pointRenderer->setVertexColor(j, 0, 255, 0, alpha);
        else if (r.failed == 1)
            pointRenderer->setVertexColor(j, 255, 0, 0, alpha);
        else
            pointRenderer->setVertexColor(j, 0, 0, 255, alpha);
    }
    pointRenderer->ready = true;
}

void LcMeshMorpher::draw(int pass)
{
    if (pass != 5 || records.empty() || !showPoints || !scene || !ownerMesh || !prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    scene->bindShaderProgram(QStringLiteral("alpha"));
    glDepthFunc(GL_ALWAYS);
    glPointSize(2.0f * ownerMesh->vertexSize);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    if (pointRenderer && pointRenderer->ready)
        pointRenderer->drawPoints(true, true);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    scene->releaseShaderProgram();
    glPopAttrib();
}
