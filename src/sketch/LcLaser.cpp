/*
 * Turns a stroke on the screen into sketch lines: the stroke gives a cutting plane, the plane cuts
 * mesh triangles into records of crossing points, and neighbouring records are chained into lines.
 * scanScene and scanMesh differ in where the triangles come from; both fill rawSegments through
 * keepRecords and then call processIntersections. That method takes one mesh at a time through
 * tracing, cleanup, fusing, resampling or copying, choice of start point and direction, and then
 * adds the lines to the member sketch. The visited flags in rawSegments drive the tracing, and
 * rawSegments is emptied at the end, so each run needs freshly kept records.
 */
#include "sketch/LcLaser.h"

#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "spatial/LcBVHGeometry.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace
{

QColor randomColor()
{
    // The fixed seed makes the colours repeat from run to run for the same sequence of calls. The
    // generator is shared by all callers, so an extra or dropped call, even for a temporary raw
    // line, shifts the colours of every line made after it.
    static std::mt19937 generator(4242u);
    std::uniform_int_distribution<int> channel(0, 255);
    return QColor(channel(generator), channel(generator), channel(generator));
}

} // namespace

// The sketch is created here and deleted in the destructor, while the scene is only borrowed and
// must outlive its use. A null scene is accepted: both scans and isWithinStroke then return false.
LcLaser::LcLaser(LcLaserScene* scene, LcInterfaceServices* interface) : scene(scene), interface(interface)
{
    sketch = new LcSketch(interface, nullptr);
}

LcLaser::~LcLaser()
{
    sketch->clear();
    delete sketch;
}

void LcLaser::log(const QString& text) const
{
    if (!silent && logSink)
        logSink(text);
}

// Reports the time of the running step before the next one starts. The last step of a sequence has
// no successor, so processIntersections calls logStepTime itself at its end.
void LcLaser::step(const char* name) const
{
    if (!timeSteps)
        return;
    if (logStepTime)
        logStepTime();
    if (startStep)
        startStep(name);
}

// Drops the results but not rawSegments, which the scans empty themselves before they cut.
void LcLaser::clear()
{
    sketch->clear();
    traceBuffer.clear();
}

// Returns whether a record was kept, not whether a line came out: cleanup may still delete what
// was traced. The old sketch content is gone even when the scan fails.
bool LcLaser::scanScene(const Point3& start, const Point3& end, bool keepAll)
{
    clear();
    strokeStart = start;
    strokeEnd = end;
    log(QString::asprintf("Laser scan scene (%f %f) (%f %f)", start.x, start.y, end.x, end.y));
    if (!scene)
        return false;
    step("Plane intersect");
    rawSegments.clear();
    if (!scene->getViewPlane(start, end, planePoint, planeNormal))
    {
        log("No initial intersection!");
        return false;
    }
    std::vector<LcLaserLine> found;
    scene->intersectReferenceMeshesWithPlane(planePoint, planeNormal, found, true);
    if (found.empty())
    {
        log("No initial intersection!");
        return false;
    }
    log(QString("Initial intersections %1").arg(found.size()));
    step("Filter intersections");
    // The answer has to be taken before processIntersections, which empties rawSegments. That call
    // is made even when nothing was kept; it then just clears the trace buffer and logs.
    const bool any = keepRecords(found, keepAll);
    processIntersections();
    return any;
}

// Moves the accepted records out of `found`, so the caller must not read them afterwards, and
// appends them to rawSegments, which the caller must have emptied. One crossing point within the
// stroke is enough to keep a whole record; keepAll skips that test.
bool LcLaser::keepRecords(std::vector<LcLaserLine>& found, bool keepAll)
{
    for (LcLaserLine& record : found)
    {
        if (record.points.empty())
            continue;
        bool keep = keepAll;
        for (size_t k = 0; !keep && k < record.points.size(); ++k)
            keep = isWithinStroke(record.points[k]);
        if (keep)
        {
            // One flag for each point, all unset: the trace relies on the two lists having the
            // same length.
            record.visited.assign(record.points.size(), false);
            rawSegments.push_back(std::move(record));
        }
    }
    log(QString("Intersections %1").arg(rawSegments.size()));
    return !rawSegments.empty();
}

namespace
{

// One mesh given as matrices, as the plane cut and the trace see it; the
// view side goes to the scene.
class MatrixMeshScene : public LcLaserScene
{
public:
    // Copies the matrices into flat float and index arrays. A face with an index out of range
    // keeps its slot but is marked invalid, so that triangle numbers stay equal to face rows.
    MatrixMeshScene(LcLaserScene* view, const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces) : view(view)
    {
        positions.resize(size_t(vertices.rows()) * 3);
        for (Eigen::Index v = 0; v < vertices.rows(); ++v)
            for (int i = 0; i < 3; ++i)
                positions[size_t(v) * 3 + size_t(i)] = float(vertices(v, i));
        triangles.resize(size_t(faces.rows()) * 3);
        valid.assign(size_t(faces.rows()), true);
        around.resize(size_t(vertices.rows()));
        for (Eigen::Index f = 0; f < faces.rows(); ++f)
        {
            for (int k = 0; k < 3; ++k)
            {
                const int index = faces(f, k);
                if (index < 0 || index >= vertices.rows())
                    valid[size_t(f)] = false;
                // A negative index is stored as 0 only to fit the unsigned type. The face is
                // already marked invalid, and the cut, the normal and the vertex lists all pass
                // over such faces.
                triangles[size_t(f) * 3 + size_t(k)] = uint32_t(std::max(index, 0));
            }
            if (valid[size_t(f)])
                for (int k = 0; k < 3; ++k)
                {
                    // Faces arrive in ascending order, so comparing with the last entry is enough
                    // to avoid duplicates: face 4 with corners 5, 5, 7 is entered once under
                    // vertex 5 and once under vertex 7.
                    auto& list = around[triangles[size_t(f) * 3 + size_t(k)]];
                    if (list.empty() || list.back() != uint32_t(f))
                        list.push_back(uint32_t(f));
                }
        }
    }

    // The accessor of the shared triangle cut.
    void corners(uint32_t t, uint32_t c[3]) const
    {
        for (int k = 0; k < 3; ++k)
            c[k] = triangles[size_t(t) * 3 + size_t(k)];
    }
    const float* vertex(uint32_t v) const { return &positions[size_t(v) * 3]; }

    bool getViewPlane(const Point3& a, const Point3& b, Point3& point, Point3& normal) override
    {
        return view->getViewPlane(a, b, point, normal);
    }
    bool intersectReferenceMeshesWithPlane(const Point3& point, const Point3& normal, std::vector<LcLaserLine>& lines,
                                           bool) override
    {
        const float p[3] = {point.x, point.y, point.z};
        const float n[3] = {normal.x, normal.y, normal.z};
        bool any = false;
        // The cut stands on the left of the ||, so it runs for each valid triangle; with `any`
        // first, cutting would stop after the first hit.
        for (uint32_t t = 0; t < uint32_t(valid.size()); ++t)
            if (valid[t])
                any = lcbvh::cutTriangle(*this, t, p, n, 0, lines) || any;
        return any;
    }
    uint32_t triangleCount(int) const override { return uint32_t(valid.size()); }
    // The normal follows the corner order: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Invalid
    // or unknown triangles get a fixed unit vector, so the trace has a value to store.
    Point3 triangleNormal(int, uint32_t t) const override
    {
        if (t >= valid.size() || !valid[t])
            return Point3(1, 0, 0);
        uint32_t c[3];
        corners(t, c);
        const Point3 a(vertex(c[0])[0], vertex(c[0])[1], vertex(c[0])[2]);
        const Point3 b(vertex(c[1])[0], vertex(c[1])[1], vertex(c[1])[2]);
        const Point3 d(vertex(c[2])[0], vertex(c[2])[1], vertex(c[2])[2]);
        Point3 n = (b - a).cross(d - a);
        n.normalize();
        return n;
    }
    // Replaces the content of `out`; for an unknown vertex it is left untouched, so callers pass
    // in an empty vector.
    void trianglesAroundVertex(int, int32_t v, std::vector<uint32_t>& out) const override
    {
        if (v >= 0 && size_t(v) < around.size())
            out = around[size_t(v)];
    }
    bool screenRay(int x, int glY, LcRay& ray) override { return view->screenRay(x, glY, ray); }
    int flipY(int y) const override { return view->flipY(y); }
    Point3 viewDirection() const override { return view->viewDirection(); }
    // Goes to the viewed scene and not to the matrix mesh, so the search for line centres in
    // processIntersections hits the reference meshes even during scanMesh.
    bool intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit) override
    {
        return view->intersectReferenceMeshes(ray, hit);
    }
    Point3 projectToScreen(const Point3& p) override { return view->projectToScreen(p); }
    float viewToSceneLength(float length, bool fromThousandths) const override
    {
        return view->viewToSceneLength(length, fromThousandths);
    }

private:
    // Borrowed from LcLaser; this object lives only for the length of one scanMesh call.
    LcLaserScene* view;
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
    std::vector<bool> valid;
    // For each vertex, the valid faces that use it in ascending order; neighbourAcross finds
    // adjacent triangles through these lists.
    std::vector<std::vector<uint32_t>> around;
};

} // namespace

bool LcLaser::scanMesh(const Point3& start, const Point3& end, const Eigen::MatrixXd& vertices,
                       const Eigen::MatrixXi& faces, bool keepAll)
{
    // Tested before clear(), so a call with unusable matrices leaves the sketch of the previous
    // scan in place. At least three columns are needed because the constructor of MatrixMeshScene
    // reads columns 0 to 2.
    if (vertices.rows() == 0 || faces.rows() == 0 || vertices.cols() < 3 || faces.cols() < 3 || !scene)
        return false;
    clear();
    strokeStart = start;
    strokeEnd = end;
    log(QString::asprintf("Laser scan mesh (%f %f) (%f %f) %ld %ld", start.x, start.y, end.x, end.y,
                          long(vertices.rows()), long(faces.rows())));
    rawSegments.clear();
    if (!scene->getViewPlane(start, end, planePoint, planeNormal))
    {
        log("No initial intersection!");
        return false;
    }
    MatrixMeshScene meshScene(scene, vertices, faces);
    std::vector<LcLaserLine> found;
    meshScene.intersectReferenceMeshesWithPlane(planePoint, planeNormal, found, true);
    if (found.empty())
    {
        log("No initial intersection!");
        return false;
    }
    log(QString("Initial intersections %1").arg(found.size()));
    const bool any = keepRecords(found, keepAll);
    // The trace reads this mesh's own triangles, not reference mesh 0's.
    LcLaserScene* sceneView = scene;
    scene = &meshScene;
    processIntersections();
    // meshScene is a local object, so the member must point back to the real scene before this
    // method returns.
    scene = sceneView;
    return any;
}

// Tests only the position along the stroke, not the distance from it. With the stroke ends landing
// on (0,0,0) and (4,0,0), the point (1,3,0) gives s = 4/16 = 0.25 and passes, while (5,0,0) gives
// 20/16 = 1.25 and fails.
bool LcLaser::isWithinStroke(const Point3& point)
{
    if (!scene)
        return false;
    LcRay a, b;
    if (!scene->screenRay(int(strokeStart.x), scene->flipY(int(strokeStart.y)), a) ||
        !scene->screenRay(int(strokeEnd.x), scene->flipY(int(strokeEnd.y)), b))
        return false;
    // Both stroke ends are projected onto the plane through the point that faces the viewer, so
    // they are compared with the point at its own depth.
    const Point3 normal = scene->viewDirection();
    Point3 ha, hb;
    float t = 0.0f;
    if (!a.origin.rayPlaneIntersection(a.direction, point, normal, t, ha) ||
        !b.origin.rayPlaneIntersection(b.direction, point, normal, t, hb))
        return false;
    const Point3 along = hb - ha;
    const float length2 = along.squaredLength();
    // Avoids the division by zero for a stroke without length, and also catches a length that is
    // not a number. Only a point exactly at the stroke's position then passes.
    if (!(length2 > 0.0f))
        return point.squaredDistanceTo(ha) == 0.0f;
    const float s = (point - ha).dot(along) / length2;
    return s >= 0.0f && s <= 1.0f;
}

namespace
{

// The cut record across edge `edge` of record a (the same triangle edge in
// the opposite order, not yet visited), or -1.
std::pair<int, int> neighbourAcross(const std::vector<LcLaserLine>& records, int a, int edge, int mesh,
                                    const LcLaser::RecordTable& table, const LcLaserScene& scene)
{
    // `edge` must be a valid index into the record's edges; traceRawLine makes sure of it by
    // calling this only for records with two points and two edges.
    const LcLaserLine& record = records[size_t(a)];
    const int32_t d = record.edges[size_t(edge)].first;
    const int32_t e = record.edges[size_t(edge)].second;
    std::vector<uint32_t> around, ring;
    scene.trianglesAroundVertex(mesh, d, around);
    scene.trianglesAroundVertex(mesh, e, ring);
    // The union of the triangles around both edge ends holds every triangle that shares the edge;
    // the table then tells which of them were cut.
    for (uint32_t t : ring)
        if (std::find(around.begin(), around.end(), t) == around.end())
            around.push_back(t);
    std::pair<int, int> found{-1, -1};
    for (uint32_t t : around)
    {
        const int r = table.find(t);
        if (r < 0)
            continue;
        const LcLaserLine& candidate = records[size_t(r)];
        if (r == a || candidate.points.empty() || candidate.meshIndex != mesh)
            continue;
        // An edge stored as (5, 9) here matches (9, 5) in the neighbour. A triangle that also
        // stores it as (5, 9) does not match, so the line ends there.
        for (size_t j = 0; j < candidate.edges.size() && j < candidate.points.size(); ++j)
            if (candidate.edges[j].first == e && candidate.edges[j].second == d && !candidate.visited[j])
                found = {r, int(j)};  // the last match wins
    }
    return found;
}

} // namespace

// Must run after the last add and before the first find, which searches by bisection. Entries
// (7,0), (3,1), (7,2) sort to (3,1), (7,0), (7,2) and shrink to (3,1), (7,2).
void LcLaser::RecordTable::finish()
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::pair<uint32_t, int32_t>& a, const std::pair<uint32_t, int32_t>& b) {
                         return a.first < b.first;
                     });
    // Of equal triangles, in the order they were added, the last stays.
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first)
            continue;
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

int32_t LcLaser::RecordTable::find(uint32_t triangle) const
{
    const auto it = std::lower_bound(entries.begin(), entries.end(), triangle,
                                     [](const std::pair<uint32_t, int32_t>& e, uint32_t t) { return e.first < t; });
    return it != entries.end() && it->first == triangle ? it->second : -1;
}

// Works in two walks: the first looks for an end of the section without marking anything, the
// second goes from there to the other end, emitting points and marking them visited.
void LcLaser::traceRawLine(int recordIndex, int pointIndex, int mesh, const RecordTable& table,
                           std::vector<LcLaserTracePoint>& out)
{
    if (recordIndex < 0 || size_t(recordIndex) >= rawSegments.size())
        return;
    // Every step marks a crossing point visited (or moves to a new record),
    // so both walks end.
    size_t budget = 1;
    for (const LcLaserLine& r : rawSegments)
        budget += r.points.size();

    // Start at the end of the section that lies behind point k, so that an
    // open section is traced in one piece, not cut where the first record
    // happens to lie.
    int a = recordIndex;
    int k = pointIndex;
    if (rawSegments[size_t(a)].points.size() == 2 && rawSegments[size_t(a)].edges.size() == 2 && k >= 0 && k < 2)
    {
        int cur = a, out_ = k;
        // Nothing is marked during this walk, so a loop that does not pass through the start
        // record would go on without end; the step limit stops it. The budget itself is left whole
        // for the second walk.
        for (size_t steps = 0; steps < budget; ++steps)
        {
            const auto [r, j] = neighbourAcross(rawSegments, cur, out_, mesh, table, *scene);
            if (r < 0)
                break;
            if (r == recordIndex)
            {
                cur = recordIndex;  // a ring: start where we are
                out_ = pointIndex;
                break;
            }
            const LcLaserLine& next = rawSegments[size_t(r)];
            if (next.points.size() != 2 || next.edges.size() != 2)
                break;
            cur = r;
            // The walk entered the neighbour at point j of two, so it leaves by the other one: in
            // at 0, out at 1.
            out_ = 1 - j;
        }
        a = cur;
        k = out_;
    }

    // Each record adds only its entry point, since its exit point is the entry of the next; the
    // last one adds both. An open chain of 3 records thus gives 4 points. In a ring the start is
    // already visited when the walk comes round, so the last exit point closes the ring by
    // repeating the first position.
    while (budget-- > 0)
    {
        LcLaserLine& record = rawSegments[size_t(a)];
        if (record.points.empty() || k < 0 || size_t(k) >= record.points.size())
            return;
        const Point3 normal = scene->triangleNormal(mesh, record.triangleIndex);
        out.push_back({record.points[size_t(k)], normal, a});
        record.visited[size_t(k)] = true;
        // A record without exactly two points and two edges has no clear way on, so it ends the
        // line after one point. Its other points stay unvisited and are picked later as starts of
        // their own.
        if (record.points.size() != 2 || record.edges.size() != 2)
            return;
        const int other = 1 - k;
        record.visited[size_t(other)] = true;
        const auto [r, j] = neighbourAcross(rawSegments, a, other, mesh, table, *scene);
        if (r < 0)
        {
            out.push_back({record.points[size_t(other)], normal, a});
            return;
        }
        a = r;
        k = j;
    }
}

// For each mesh, builds its lines in the temporary sketch `raw`, refines them into `result` and
// appends those to the member sketch, so lines of several meshes end up side by side.
void LcLaser::processIntersections()
{
    traceBuffer.clear();
    if (rawSegments.empty())
    {
        log("No plane intersections!");
        return;
    }
    step("Select intersections");
    std::vector<int32_t> meshes;
    for (const LcLaserLine& r : rawSegments)
        if (!r.points.empty() && std::find(meshes.begin(), meshes.end(), r.meshIndex) == meshes.end())
            meshes.push_back(r.meshIndex);
    for (LcLaserLine& r : rawSegments)
        r.visited.resize(r.points.size(), false);

    step("Batch select");
    for (int32_t m : meshes)
    {
        auto result = std::make_unique<LcSketch>(interface, nullptr);
        auto raw = std::make_unique<LcSketch>(interface, nullptr);

        RecordTable table;
        const uint32_t triangles = scene->triangleCount(m);
        // A record with a triangle number beyond the mesh stays out of the table, so no walk steps
        // onto it from a neighbour; the loop below can still pick it as a start.
        for (size_t i = 0; i < rawSegments.size(); ++i)
            if (rawSegments[i].meshIndex == m && rawSegments[i].triangleIndex < triangles)
                table.add(rawSegments[i].triangleIndex, int32_t(i));
        table.finish();

        step("Create raw lines");
        // Picks the first unvisited point in record order, until none is left. Each pass marks at
        // least one point, which is what ends the loop.
        for (;;)
        {
            int record = -1, point = -1;
            for (size_t i = 0; i < rawSegments.size() && record < 0; ++i)
            {
                const LcLaserLine& r = rawSegments[i];
                if (r.meshIndex != m)
                    continue;
                for (size_t k = 0; k < r.points.size(); ++k)
                    if (!r.visited[k])
                    {
                        record = int(i);
                        point = int(k);
                        break;
                    }
            }
            if (record < 0)
                break;
            traceBuffer.clear();
            traceRawLine(record, point, m, table, traceBuffer);
            if (traceBuffer.empty())
            {
                rawSegments[size_t(record)].visited[size_t(point)] = true;  // never pick it again
                continue;
            }
            LcSketchLine* line = raw->createLine(0, false, 0);
            line->setColor("color", randomColor());
            for (const LcLaserTracePoint& p : traceBuffer)
            {
                LcSketchSample s;
                s.position = p.position;
                s.normal = p.normal;
                s.movable = 1;
                // bestLineMatch reads this record number from the first sample to decide which
                // line ends may be compared.
                s.segmentIndex = p.recordIndex;
                line->appendSample(s);
            }
            log(QString("Added raw line %1").arg(line->samples.size()));
        }
        log(QString("Raw lines %1").arg(raw->lines.size()));

        step("Cleanup");
        // Comes before fusing, so each traced piece is judged by itself and not by the longer line
        // it might become part of.
        if (cleanup)
        {
            const int cleared = raw->deleteShortLines(cleanupThresh);
            log(QString("Cleared %1 raw lines").arg(cleared));
        }

        step("Fuse");
        if (fuse && !raw->lines.empty())
        {
            float threshold = fuseThreshold;
            // Exactly 0 asks for a threshold taken from the view. A negative value fuses nothing,
            // since fuseSketchLines requires the threshold to exceed the gap.
            if (threshold == 0.0f)
            {
                threshold = scene->viewToSceneLength(1e-4f, true);
                log(QString("Auto thresh %1").arg(threshold));
            }
            log(QString("Fuse lines %1").arg(raw->lines.size()));
            fuseSketchLines(*raw, threshold);
            log(QString("Fused lines %1").arg(raw->lines.size()));
        }

        if (resample && !raw->lines.empty())
        {
            step("Resample");
            float spacing = resampleSpacing;
            if (spacing == 0.0f)
            {
                spacing = raw->minSegmentLength();
                log("Set resample spacing to min line len");
            }
            log(QString("Resample spacing %1").arg(spacing));
            for (const LcSketchLine* source : raw->lines)
            {
                const float L = source->length();
                log(QString("Line len %1").arg(L));
                LcSketchLine* line = result->createLine(0, false, 0);
                line->setColor("color", randomColor());
                // The line created above stays in `result` without samples. The later steps pass
                // over it, and it reaches the main sketch empty.
                if (L == 0.0f || source->samples.empty())
                {
                    log("Found zero len line!");
                    continue;
                }
                double lastT = -1.0;
                // With an unusable spacing lastT keeps its start value of -1, and the line gets
                // only the end sample added below.
                if (std::isfinite(spacing) && spacing > 0.0f)
                {
                    // By index, at most L / spacing + 2 samples.
                    const double step = double(spacing) / double(L);
                    const size_t limit = size_t(std::min(double(L) / double(spacing), 1e6)) + 2;
                    // For length 1 and spacing 0.25 the steps land on t = 0, 0.25, 0.5, 0.75 and
                    // 1, so no extra end sample follows. With spacing 0.4 they give 0, 0.4 and
                    // 0.8, and the end is added as a shorter last segment. Computing t from the
                    // index keeps rounding errors from piling up.
                    for (size_t i = 0; i < limit; ++i)
                    {
                        const double t = double(i) * step;
                        if (t > 1.0)
                            break;
                        line->appendSample(source->sampleAt(float(t)));
                        lastT = t;
                    }
                }
                // The end, unless the steps landed on it already (no
                // zero-length last segment).
                if (float(lastT) < 1.0f)
                    line->appendSample(source->sampleAt(1.0f));
                // Compares with the setting and not with the spacing in use: when the setting is 0
                // this test cannot hold, and the line stays open. A closed line carries its first
                // sample again at its end.
                if (resampleSpacing > source->samples.front().position.distanceTo(source->samples.back().position))
                {
                    line->appendSample(source->samples.front());
                    line->closed = true;
                }
            }
        }
        else
        {
            step("Direct copy");
            for (const LcSketchLine* source : raw->lines)
            {
                LcSketchLine* line = result->createLine(0, false, 0);
                line->copyFrom(*source);
                // The flag is decided anew from the gap between the ends, whatever the source line
                // says.
                line->closed = false;
                line->setColor("color", randomColor());
                if (!line->samples.empty() &&
                    line->samples.front().position.distanceTo(line->samples.back().position) < 1e-4f)
                {
                    line->appendSample(line->samples.front());
                    line->closed = true;
                }
            }
        }
        raw.reset();

        step("Find centers");
        if (!result->lines.empty())
        {
            // The ray through the middle of the stroke supplies the viewing origin; a stroke from
            // x = 100 to x = 300 is sampled at x = 200.
            const int x = int(strokeStart.x + (strokeEnd.x - strokeStart.x) * 0.5f);
            const int y = scene->flipY(int(strokeStart.y + (strokeEnd.y - strokeStart.y) * 0.5f));
            LcRay base;
            const bool haveRay = scene->screenRay(x, y, base);
            for (LcSketchLine* line : result->lines)
            {
                int center = 0;
                if (!line->samples.empty() && haveRay)
                {
                    // Each line starts from the common ray but aims at the centroid of its own
                    // samples. If the centroid coincides with the ray origin, the stroke's own
                    // direction is kept.
                    LcRay ray = base;
                    Point3 centroid;
                    for (const LcSketchSample& s : line->samples)
                        centroid += s.position;
                    centroid /= float(line->samples.size());
                    Point3 direction = centroid - ray.origin;
                    if (direction.normalize() != 0.0f)
                        ray.direction = direction;
                    LcRayHit hit;
                    // Without a hit the target is the ray origin, so the sample nearest to that
                    // origin becomes the centre.
                    const Point3 target = scene->intersectReferenceMeshes(ray, hit) ? hit.point : ray.origin;
                    float best = std::numeric_limits<float>::infinity();
                    for (size_t i = 0; i < line->samples.size(); ++i)
                    {
                        const float d = line->samples[i].position.squaredDistanceTo(target);
                        if (d < best)
                        {
                            best = d;
                            center = int(i);
                        }
                    }
                }
                line->setInt("centerIndex", center);
            }
        }

        step("Reindex");
        for (LcSketchLine* line : result->lines)
        {
            const int center = line->getInt("centerIndex");
            // Has to happen before the inversion step, which measures direction from sample 0.
            // Index 0 needs no rotation.
            if (center > 0 && size_t(center) < line->samples.size())
                line->rotateStart(center);
        }

        step("Process inverts");
        for (LcSketchLine* line : result->lines)
        {
            // The direction is measured from sample 0 to sample cleanupThresh - 1, so the
            // threshold must be at least 3 here, and the next test makes sure that the line has
            // that many samples.
            if (cleanupThresh <= 2)
            {
                log("Skip line cleanupThresh too small");
                continue;
            }
            if (int(line->samples.size()) < cleanupThresh)
            {
                log("Skip line points less than cleanupThresh");
                continue;
            }
            const Point3 w0 = scene->projectToScreen(line->samples[0].position);
            const Point3 w1 = scene->projectToScreen(line->samples[size_t(cleanupThresh) - 1].position);
            Point3 d(w1.x - w0.x, w1.y - w0.y, 0.0f);
            d.normalize();
            log(QString("Dot %1").arg(d.x));
            // Makes the lines run towards growing screen x. With cleanupThresh 5 and samples 0 and
            // 4 at x = 300 and x = 120, d.x is negative and the line is reversed; a vertical
            // start, with d.x = 0, is left alone.
            if (d.x < 0.0f)
            {
                log("Invert line");
                line->reverse();
            }
        }

        step("Copy to main sketch");
        for (const LcSketchLine* source : result->lines)
        {
            LcSketchLine* line = sketch->createLine(0, false, 0);
            line->closed = source->closed;
            line->setColor("color", randomColor());
            line->samples = source->samples;
        }
    }
    rawSegments.clear();
    if (timeSteps && logStepTime)
        logStepTime();
}

// Tries all pairs of distinct, non-empty lines that are not geometry, and returns two null
// pointers if there is none. Last points are always compared; first points count only under the
// conditions on segmentIndex below. Squared distances suffice, as they are only compared with each
// other. The measure is the same both ways round, so with the strict comparison the line earlier
// in the list comes first.
std::pair<LcSketchLine*, LcSketchLine*> bestLineMatch(LcSketch& sketch)
{
    std::pair<LcSketchLine*, LcSketchLine*> best{nullptr, nullptr};
    float bestDistance = std::numeric_limits<float>::infinity();
    for (LcSketchLine* e : sketch.lines)
        for (LcSketchLine* g : sketch.lines)
        {
            if (e->id == g->id || e->divisions.isGeometry || g->divisions.isGeometry || e->samples.empty() ||
                g->samples.empty())
                continue;
            const LcSketchSample& fe = e->samples.front();
            const LcSketchSample& fg = g->samples.front();
            const Point3& le = e->samples.back().position;
            const Point3& lg = g->samples.back().position;
            float d = le.squaredDistanceTo(lg);
            if (fe.segmentIndex == fg.segmentIndex)
                d = std::min(d, fe.position.squaredDistanceTo(fg.position));
            if (fe.segmentIndex == 0)
                d = std::min(d, fe.position.squaredDistanceTo(lg));
            if (fg.segmentIndex == 0)
                d = std::min(d, le.squaredDistanceTo(fg.position));
            if (d < bestDistance)
            {
                bestDistance = d;
                best = {e, g};
            }
        }
    return best;
}

// Joins the best pair again and again. The first best pair that fails a test ends the whole
// process, even if another pair could still be joined.
void fuseSketchLines(LcSketch& sketch, float threshold)
{
    sketch.setActiveLine(-1, nullptr);
    // Every pass deletes one line, so the loop ends.
    while (sketch.lines.size() >= 2)
    {
        const auto [p, q] = bestLineMatch(sketch);
        if (!p || !q)
            return;
        const float pGap = p->samples.front().position.distanceTo(p->samples.back().position);
        const float qGap = q->samples.front().position.distanceTo(q->samples.back().position);
        // Ends closer together than the shortest segment mark a line that already closes on
        // itself: a shortest segment of 0.5 with an end gap of 0.1 stops the fusing.
        if (p->minSegmentLength(false) > pGap || q->minSegmentLength(false) > qGap)
            return;
        const Point3 sp = p->samples.front().position, ep = p->samples.back().position;
        const Point3 sq = q->samples.front().position, eq = q->samples.back().position;
        // The four ways to join, each with the reversals that bring its two ends together: c needs
        // none, d reverses q, e reverses p, f reverses both. With c = 5, d = 2, e = 0.1, f = 4 the
        // choice is 2 with g = 0.1. On ties the strict comparisons favour c, which leaves both
        // lines as they are.
        const float c = ep.distanceTo(sq), d = ep.distanceTo(eq), e = sp.distanceTo(sq), f = sp.distanceTo(eq);
        int which;
        float g;
        if (f < std::min({c, d, e}))
            which = 3, g = f;
        else if (e < std::min(c, d))
            which = 2, g = e;
        else if (c > d)
            which = 1, g = d;
        else
            which = 0, g = c;
        if (!(threshold > g))
            return;
        if (which == 2 || which == 3)
            p->reverse();
        if (which == 1 || which == 3)
            q->reverse();
        // p takes over the samples before q is deleted. If p was reversed, another sample is now
        // its first, and the next bestLineMatch reads that one's segmentIndex.
        p->appendLine(*q);
        sketch.deleteLine(q);
    }
}
