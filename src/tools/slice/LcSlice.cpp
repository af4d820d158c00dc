/*
 * Cuts a mesh along a line drawn on the screen. The press and the moves only record the stroke;
 * the release turns it into a plane, finds where the plane crosses the mesh edges, splits them
 * there and joins the new vertices across each face. The new vertices are then placed on the
 * section of the reference, scanned before the cut. A deep cut keeps all crossings found, while
 * the other kind keeps only those near the frontmost line scanned on the mesh. The crossings are
 * stored by edge index, so the edges must not change between finding and splitting them.
 */
#include "tools/slice/LcSlice.h"

#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMeshMatrices.h"
#include "scene/LcScene.h"
#include "sketch/LcLaser.h"
#include "sketch/LcLaserScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "tools/common/LcScreenStroke.h"

#include <Eigen/Core>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Without an interface the camera counts as standing still.
bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

// Where the segment a-b meets the plane, ends included.
bool segmentPlane(const Point3& a, const Point3& b, const Point3& planePoint,
                  const Point3& planeNormal, Point3& crossing)
{
    const float da = (a - planePoint).dot(planeNormal);
    const float db = (b - planePoint).dot(planeNormal);
    // Only ends strictly on the same side rule a crossing out. An end exactly on the plane has
    // distance 0 and passes.
    if ((da > 0.0f && db > 0.0f) || (da < 0.0f && db < 0.0f))
        return false;
    const float denominator = da - db;
    if (denominator == 0.0f) {
        if (da != 0.0f)
            return false;
        crossing = a;  // the edge lies in the plane
        return true;
    }
    // With distances 1 and -3 the denominator is 4 and t is 0.25, a quarter of the way from a to
    // b.
    const float t = da / denominator;
    crossing = a + (b - a) * t;
    return std::isfinite(crossing.x) && std::isfinite(crossing.y) && std::isfinite(crossing.z);
}

}  // namespace

// The mesh laser finds the lines on the edited mesh that choose which crossings to keep. The scene
// laser gives the section on which new vertices are placed, so only that one resamples its lines.
LcSlice::LcSlice(const QString& id, const QString& displayName, LcConnection* connection,
                 QObject* parent)
    : LcTool(id, displayName, connection, parent)
{
    targetClassName = QStringLiteral("LcMesh");
    // Created before the two lasers, which are both given its raw pointer.
    laserScene = std::make_unique<LcSceneLaserScene>(scene);
    meshLaser = new LcLaser(laserScene.get(), interface);
    meshLaser->fuse = true;
    meshLaser->cleanup = false;
    meshLaser->resample = false;
    sceneLaser = new LcLaser(laserScene.get(), interface);
    sceneLaser->fuse = false;
    sceneLaser->cleanup = false;
    sceneLaser->resample = true;
    sketch = new LcSketch(interface, this);
    sketch->scene = scene;
    // The widget values have to be in the properties before the three flags below are read from
    // them.
    readWidgetsIntoProperties();
    extended = getBoolProperty(QStringLiteral("slice_extended"));
    deep = getBoolProperty(QStringLiteral("slice_deep"));
    forceFaces = getBoolProperty(QStringLiteral("slice_forceFaces"));
}

// The lasers are deleted here in the body, which runs before the laserScene member they point to
// is destroyed.
LcSlice::~LcSlice()
{
    delete meshLaser;
    delete sceneLaser;
}

// Compares pointers only and does not read through mesh, which may already be gone. Callers have
// to handle a null result.
LcMesh* LcSlice::currentMesh() const
{
    // The object may be deleted while the tool is active: the mesh pointer
    // is valid only while it is still the tool's object.
    if (!active || !mesh || object != mesh || !scene)
        return nullptr;
    // A mesh deleted under the tool is no longer in the scene's list.
    for (const LcObject* candidate : scene->objects)
        if (candidate == mesh)
            return mesh;
    return nullptr;
}

// Keeps the cached flags in step with the widgets. The slicing code reads the flags and not the
// properties.
void LcSlice::onBoolChanged(const QString& name, bool value)
{
    if (name == QLatin1String("slice_extended"))
        extended = value;
    else if (name == QLatin1String("slice_deep"))
        deep = value;
    else if (name == QLatin1String("slice_forceFaces"))
        forceFaces = value;
    if (interface)
        interface->repaint();
}

void LcSlice::activated()
{
    // Null when the object is of another class, and currentMesh then gives no mesh to cut.
    mesh = dynamic_cast<LcMesh*>(object);
    reset();
    if (interface)
        interface->repaint();
}

void LcSlice::deactivated()
{
    mesh = nullptr;
}

void LcSlice::deactivating()
{
    strokeActive = false;
    buttonState = 0;
}

void LcSlice::reset()
{
    strokeActive = false;
    buttonState = 0;
    slicePoints.clear();
}

// The pointer handlers only change the tool's state: the viewport asks for
// one frame after every pointer event, and a repaint asked for here would
// draw a whole frame inside the event (a software-rendered frame of a large
// reference takes seconds).
void LcSlice::leftButtonPressed(int x, int y)
{
    // Set again only by a move with the button down, so a click without movement cuts nothing.
    strokeActive = false;
    if (!navigating(interface) && scene) {
        strokeStart[0] = x;
        // The stroke is stored with y flipped. castStrokeRays flips it back for each ray.
        strokeStart[1] = scene->flipY(y);
    }
    buttonState = 1;
}

void LcSlice::mouseMoved(int x, int y, bool, bool, bool)
{
    // Only a drag that began with the left button extends the stroke. The other buttons set a
    // different buttonState.
    if (navigating(interface) || buttonState != 1 || !scene)
        return;
    strokeEnd[0] = x;
    strokeEnd[1] = scene->flipY(y);
    strokeActive = true;
}

void LcSlice::middleButtonPressed(int, int)
{
    buttonState = 3;
}

void LcSlice::middleButtonReleased(int, int)
{
    buttonState = 0;
}

void LcSlice::rightButtonPressed(int, int)
{
    buttonState = 2;
}

void LcSlice::rightButtonReleased(int, int)
{
    buttonState = 0;
    // A right click leaves the tool for SimpleEdit, unless the button was released while the
    // camera was being moved.
    if (!navigating(interface) && interface)
        interface->selectTool(QStringLiteral("SimpleEdit"));
}

// Builds the plane, scans the reference and makes the cut. An undo command is pushed only when at
// least one edge was really split.
void LcSlice::leftButtonReleased(int x, int y)
{
    buttonState = 0;
    if (navigating(interface) || !strokeActive || !scene)
        return;
    strokeEnd[0] = x;
    strokeEnd[1] = scene->flipY(y);
    LcMesh* target = currentMesh();
    // The lasers read the view from the viewport's GL state.
    scene->makeViewportCurrent();
    // Two equal points give no direction on the screen, and so no plane.
    if (strokeEnd[0] == strokeStart[0] && strokeEnd[1] == strokeStart[1]) {
        lcLog(interface, "Overlapping points!");
    } else if (target && !target->vertices.empty() && !target->edges.empty()) {
        scene->getViewPlane(strokeStart[0], strokeStart[1], strokeEnd[0], strokeEnd[1], planePoint,
                            planeNormal);
        // A zero normal would put each edge at distance 0, and all of them would count as lying in
        // the plane.
        const bool planeValid = planeNormal.squaredLength() > 0.0f &&
                                std::isfinite(planeNormal.x) && std::isfinite(planePoint.x);
        if (planeValid) {
            // Kept for the stroke tests in computeSlicePoints, so that they use the view in which
            // the plane was made.
            sliceViewDirection = scene->getViewDirection();
            if (scene->symmetry) {
                Point3 p = planePoint;
                mirrorPlanePoint = scene->mirrorPoint(p, false);
                mirrorPlaneNormal = scene->mirrorVector(planeNormal);
            }
            castStrokeRays();
            // The sections are resampled at the smallest gap found between neighbouring stroke
            // hits. Squared distances are compared and one root is taken at the end: squares of 4
            // and 0.25 give a spacing of 0.5. With fewer than three hits the spacing is 0.
            float spacing2 = std::numeric_limits<float>::infinity();
            if (strokePoints.size() >= 3)
                for (size_t i = 0; i + 2 < strokePoints.size(); ++i)
                    spacing2 = std::min(spacing2, strokePoints[i].squaredDistanceTo(strokePoints[i + 1]));
            sceneLaser->resampleSpacing = strokePoints.size() >= 3 ? std::sqrt(spacing2) : 0.0f;
            const Point3 start{static_cast<float>(strokeStart[0]), static_cast<float>(strokeStart[1]), 0.0f};
            const Point3 end{static_cast<float>(strokeEnd[0]), static_cast<float>(strokeEnd[1]), 0.0f};
            // Needed by both kinds of cut: buildSliceGeometry takes the final positions of the new
            // vertices from this scan.
            sceneLaser->scanScene(start, end, extended);

            // Has to come before the first edit, since the undo command is pushed after the cut.
            target->backupGeometry();
            if (deep) {
                lcLog(interface, "Deep slice...");
                slicePoints.clear();
                computeSlicePoints();
                const bool split = buildSliceGeometry();
                // buildSliceGeometry clears the work data at its end, but not when it returns
                // early without a mesh.
                clearWork();
                target->updateGeometry(false);
                target->generateRenderData();
                lcLog(interface, "Done");
                if (split)
                    target->pushUndoCommand(QStringLiteral("Slice Geometry"));
            } else {
                Eigen::MatrixXd vertexMatrix;
                Eigen::MatrixXi triangleMatrix;
                target->toTriangleMatrices(vertexMatrix, triangleMatrix);
                meshLaser->fuseThreshold = scene->viewToSceneLength(1.0f, true);
                meshLaser->resample = false;
                meshLaser->fuse = true;
                meshLaser->resampleSpacing = 0.0f;
                // The order matters: scanMesh needs triangles, and laserSlice reads the lines that
                // scanMesh left in the mesh laser.
                if (triangleMatrix.rows() > 0 &&
                    meshLaser->scanMesh(start, end, vertexMatrix, triangleMatrix, extended) &&
                    laserSlice())
                    target->pushUndoCommand(QStringLiteral("Slice Geometry"));
            }
        }
    }
    strokeActive = false;
}

// Samples the reference under the stroke with about one ray per pixel along its longer axis. Rays
// that miss add nothing, so two neighbours in strokePoints may lie on either side of a gap.
void LcSlice::castStrokeRays()
{
    strokePoints.clear();
    int x0 = strokeStart[0], y0 = strokeStart[1], x1 = strokeEnd[0], y1 = strokeEnd[1];
    // Ordered from left to right so that the loop over x can count upwards. Both coordinates are
    // swapped together to keep the same line.
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int dx = x1 - x0;
    const int dy = y1 - y0;
    auto cast = [this](float x, int glY) {
        LcRay ray;
        scene->fillScreenRay(int(x), scene->flipY(glY), ray);
        LcRayHit hit;
        if (scene->intersectReferenceMeshes(ray, hit, false, false, true))
            strokePoints.push_back(hit.point);
    };
    if (std::abs(dy) < std::abs(dx)) {
        // Multiplied before the integer division to keep the slope. From (10, 20) with dx 100 and
        // dy 50, x 30 gives 20 + 20 * 50 / 100 = 30. The last column is left out.
        for (int x = x0; x < x1; ++x)
            cast(float(x), y0 + (x - x0) * dy / dx);
    } else if (dy != 0) {
        // Steep: walk y from the lower end.
        int lx = x0, ly = y0, hx = x1, hy = y1;
        if (hy < ly) {
            std::swap(lx, hx);
            std::swap(ly, hy);
        }
        for (int y = ly; y < hy; ++y)
            cast(float(lx) + float(y - ly) * float(hx - lx) / float(hy - ly), y);
    }
}

// Uses the stored stroke and view direction, so all of them have to belong to the same stroke.
bool LcSlice::isWithinStroke(const Point3& point, bool mirrored)
{
    return lcIsWithinScreenStroke(scene, strokeStart, strokeEnd, point, mirrored, sliceViewDirection);
}

bool LcSlice::isWithinMirroredStroke(const Point3& point)
{
    return isWithinStroke(point, true);
}

// Fills one slicePoints record per edge, valid where the plane or its mirror image crosses that
// edge, and keeps copies of the faces and edges as they are before the cut. buildSliceGeometry
// depends on all three arrays.
void LcSlice::computeSlicePoints()
{
    LcMesh* target = currentMesh();
    if (!target)
        return;
    // Every face and edge is copied and every edge tested on its own, on all
    // cores; the stroke's view rays are found once, not per crossing. The
    // new vertices are numbered afterwards, in edge order.
    const size_t faceCount = target->faces.size();
    const size_t edgeCount = target->edges.size();
    faceCopy.resize(faceCount);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, faceCount, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t f = r.begin(); f != r.end(); ++f) {
            const LcMesh::Face& face = target->faces[f];
            FaceSides& copy = faceCopy[f];
            copy.count = face.count;
            // All four slots are copied whatever the face has; count tells how many of them are
            // used.
            std::copy(face.vertices, face.vertices + 4, copy.vertices);
            std::copy(face.edges, face.edges + 4, copy.edges);
        }
    });
    edgeCopy.resize(edgeCount);
    slicePoints.assign(edgeCount, SlicePoint());
    const bool symmetric = scene->symmetry;
    const LcScreenStrokeTest within(scene, strokeStart, strokeEnd, false, &sliceViewDirection);
    const LcScreenStrokeTest withinMirrored(scene, strokeStart, strokeEnd, symmetric, &sliceViewDirection);
    // Each task writes only to the records of its own edges and only reads the mesh, so no locking
    // is needed.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, edgeCount, 2048), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k != r.end(); ++k) {
            const LcMesh::Edge& edge = target->edges[k];
            edgeCopy[k] = {edge.vertex0, edge.vertex1};
            SlicePoint& record = slicePoints[k];
            const Point3& a = target->vertices[size_t(edge.vertex0)].position;
            const Point3& b = target->vertices[size_t(edge.vertex1)].position;
            Point3 normal = target->vertices[size_t(edge.vertex0)].normal +
                            target->vertices[size_t(edge.vertex1)].normal;
            normal.normalize();
            Point3 crossing;
            // An extended cut follows the whole plane. Otherwise the crossing also has to lie
            // within the drawn stroke.
            if (segmentPlane(a, b, planePoint, planeNormal, crossing) && (extended || within.contains(crossing))) {
                record.valid = true;
                record.position = crossing;
                record.normal = normal;
            }
            if (symmetric && segmentPlane(a, b, mirrorPlanePoint, mirrorPlaneNormal, crossing) &&
                (extended || withinMirrored.contains(crossing))) {
                // The mirrored crossing wins where both planes cross an edge.
                record.valid = true;
                record.position = crossing;
                record.normal = normal;
                record.mirrored = true;
            }
        }
    });
    // Numbered as the new vertices will be appended. With 100 vertices and crossings on edges 3
    // and 7, they get 100 and 101.
    int32_t next = int32_t(target->vertices.size());
    for (SlicePoint& record : slicePoints)
        if (record.valid)
            record.vertex = next++;
}

// Cuts only along the frontmost line the mesh laser found: all crossings of the plane are computed
// first, and those away from that line are then dropped. Returns true when an edge was split.
bool LcSlice::laserSlice()
{
    lcLog(interface, "Laser slice...");
    LcMesh* target = currentMesh();
    sketch->clear();
    if (!target || !meshLaser->sketch)
        return false;
    LcSketchLine* nearest = nullptr;
    // Lines are compared by the window depth of their first sample, the smallest being nearest to
    // the viewer. Lines without samples have no depth and are passed over.
    float nearestDepth = std::numeric_limits<float>::infinity();
    for (LcSketchLine* line : meshLaser->sketch->lines) {
        if (line->samples.empty())
            continue;
        Point3 window;
        scene->projectToScreen(window, line->samples.front().position, true, false);
        if (window.z < nearestDepth) {
            nearestDepth = window.z;
            nearest = line;
        }
    }
    if (!nearest)
        return false;
    LcSketchLine* copy = sketch->createLine(nearest->type, false, 0);
    copy->copyFrom(*nearest);
    slicePoints.clear();
    computeSlicePoints();
    // A crossing belongs to the line when it is within one view unit of a sample. The length is
    // squared once to avoid a root per sample.
    const float t = scene->viewToSceneLength(1.0f, true);
    const float t2 = t * t;
    auto near = [&](const Point3& p) {
        for (const LcSketchSample& s : copy->samples)
            if (s.position.squaredDistanceTo(p) <= t2)
                return true;
        return false;
    };
    for (SlicePoint& point : slicePoints) {
        if (!point.valid)
            continue;
        bool keep = near(point.position);
        // Crossings of the mirrored plane lie on the other side of the symmetry, so they are
        // compared with the mirror image of the line.
        if (!keep && scene->symmetry) {
            for (const LcSketchSample& s : copy->samples) {
                Point3 p = s.position;
                if (scene->mirrorPoint(p, false).squaredDistanceTo(point.position) <= t2) {
                    keep = true;
                    break;
                }
            }
        }
        point.valid = keep;
    }
    const bool split = buildSliceGeometry();
    clearWork();
    sketch->clear();
    target->updateGeometry(false);
    target->generateRenderData();
    lcLog(interface, "Done");
    return split;
}

// Splits the crossed edges, joins the new vertices and places them on the reference. It needs the
// arrays computeSlicePoints filled for the same mesh, and clears them before it returns the
// result.
bool LcSlice::buildSliceGeometry()
{
    LcMesh* target = currentMesh();
    if (!target)
        return false;
    // Each point is indexed by the edge it was found on: nothing changes the
    // edges between finding the points and splitting them. Nothing is
    // written to the edges to find them again either: a write to every edge
    // record would make the cut's undo step copy every edge. Points found
    // for another edge count split nothing.
    if (slicePoints.size() != target->edges.size())
        for (SlicePoint& point : slicePoints)
            point.valid = false;

    // Numbered again because laserSlice may have dropped points. If edges 3 and 7 had 100 and 101
    // and edge 3 was dropped, edge 7 now gets 100, its place in the list of splits.
    const int32_t base = int32_t(target->vertices.size());
    int32_t valid = 0;
    for (SlicePoint& point : slicePoints)
        if (point.valid)
            point.vertex = base + valid++;
    // The marks tell the new vertices apart further down, so old values must not remain.
    for (LcMesh::Vertex& v : target->vertices)
        v.mark = 0;

    std::vector<LcMesh::EdgeSplit> splits;
    splits.reserve(size_t(valid));
    for (size_t i = 0; i < slicePoints.size(); ++i) {
        const SlicePoint& point = slicePoints[i];
        if (!point.valid)
            continue;
        LcMesh::EdgeSplit s;
        s.edge = int32_t(i);
        s.position = point.position;
        s.normal = point.normal;
        splits.push_back(s);
    }

    // The joins, face by face over the faces as they were before the cut:
    // they name the new vertices by the numbers given above.
    std::vector<std::pair<int32_t, int32_t>> joins;
    std::vector<int32_t> joined;
    std::vector<uint8_t> isJoined(size_t(base + valid), 0);
    for (const FaceSides& face : faceCopy) {
        int32_t crossing[4];
        int32_t sideEnds[8];
        int crossings = 0;
        for (int s = 0; s < face.count && s < 4; ++s) {
            const int32_t e = face.edges[s];
            if (e < 0 || e >= int32_t(slicePoints.size()) || !slicePoints[size_t(e)].valid)
                continue;
            // Stored as pairs, so the first four entries are the ends of the first two crossed
            // sides.
            sideEnds[2 * crossings] = edgeCopy[size_t(e)].vertex0;
            sideEnds[2 * crossings + 1] = edgeCopy[size_t(e)].vertex1;
            crossing[crossings++] = slicePoints[size_t(e)].vertex;
        }
        // One crossing has nothing in the face to be joined to.
        if (crossings < 2)
            continue;
        joins.emplace_back(crossing[0], crossing[1]);
        if (forceFaces) {
            for (int c = 0; c < face.count && c < 4; ++c) {
                const int32_t corner = face.vertices[c];
                if (corner < 0)
                    continue;
                // Looks for the first corner that is on neither of the two crossed sides. In a
                // quad 0, 1, 2, 3 cut through 0-1 and 1-2, this is corner 3, and joining it to the
                // crossing on 0-1 divides the remaining five-sided part into a triangle and a
                // quad. If sides 0-1 and 2-3 are cut, no corner is left and no extra join is made.
                if (std::find(sideEnds, sideEnds + 4, corner) == sideEnds + 4) {
                    joins.emplace_back(corner, crossing[0]);
                    break;
                }
            }
        }
        for (int k = 0; k < crossings; ++k) {
            const int32_t v = crossing[k];
            // Neighbouring faces share a crossed edge and so its new vertex. The flag keeps each
            // vertex in the list once.
            if (v >= 0 && size_t(v) < isJoined.size() && !isJoined[size_t(v)]) {
                isJoined[size_t(v)] = 1;
                joined.push_back(v);
            }
        }
    }

    // One edit: the splits, the joins and the joined vertices' invalidation.
    // Placing a vertex on the section changes no face or edge, so placing
    // them after their invalidation leaves what placing them before does:
    // the face search that finds their faces runs after both.
    const std::vector<int32_t> created = target->splitEdgesAndJoin(splits, joins, joined);
    bool split = false;
    // The results are matched to the valid points in the same edge order in which the splits were
    // listed, so k moves on only for valid points. A negative entry means that nothing was split
    // there.
    size_t k = 0;
    for (const SlicePoint& point : slicePoints) {
        if (!point.valid)
            continue;
        const int32_t v = created[k++];
        if (v >= 0) {
            // Remembers which plane made the vertex: 1 for the stroke's own plane, 2 for the
            // mirrored one.
            target->vertices[size_t(v)].mark = point.mirrored ? 2 : 1;
            split = true;
        }
    }

    // The section sample nearest to each joined vertex (to its mirror image
    // for the mirrored plane's vertices), as LcSketch::findClosestLinePoint
    // finds it over all samples without a limit (the first on ties), for all
    // vertices at once in parallel: a cut joins thousands of vertices, and
    // the sections of a large reference at the stroke's spacing hold
    // thousands of samples.
    LcSketch* sections = sceneLaser->sketch;
    // The samples are put in one flat array for the search. The line and sample numbers lead back
    // to the original, which also holds the normal.
    struct SectionSample
    {
        Point3 position;
        int32_t line;
        int32_t sample;
    };
    std::vector<SectionSample> samples;
    if (sections)
        for (size_t li = 0; li < sections->lines.size(); ++li)
            for (size_t i = 0; i < sections->lines[li]->samples.size(); ++i)
                samples.push_back({sections->lines[li]->samples[i].position, int32_t(li), int32_t(i)});
    std::vector<Point3> queries(joined.size());
    for (size_t k = 0; k < joined.size(); ++k) {
        const int32_t v = joined[k];
        if (v < 0 || v >= int32_t(target->vertices.size()))
            continue;
        Point3 p = target->vertices[size_t(v)].position;
        // The scanned section lies along the stroke itself, so a vertex of the mirrored plane is
        // first brought over to that side.
        queries[k] = target->vertices[size_t(v)].mark == 1 ? p : scene->mirrorPoint(p, false);
    }
    std::vector<int32_t> nearest(joined.size(), -1);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, joined.size(), 8), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k != r.end(); ++k) {
            float best = std::numeric_limits<float>::infinity();
            int32_t found = -1;
            for (size_t i = 0; i < samples.size(); ++i) {
                const float d = samples[i].position.squaredDistanceTo(queries[k]);
                // The strict comparison keeps the first of several equally near samples, so the
                // result does not depend on how the work is divided among threads.
                if (d < best) {
                    best = d;
                    found = int32_t(i);
                }
            }
            nearest[k] = found;
        }
    });

    for (size_t k = 0; k < joined.size(); ++k) {
        const int32_t v = joined[k];
        if (v < 0 || v >= int32_t(target->vertices.size()))
            continue;
        LcMesh::Vertex& vertex = target->vertices[size_t(v)];
        bool placed = false;
        if (nearest[k] >= 0) {
            const SectionSample& found = samples[size_t(nearest[k])];
            const LcSketchSample& s = sections->lines[size_t(found.line)]->samples[size_t(found.sample)];
            if (vertex.mark == 1) {
                vertex.position = s.position;
                vertex.normal = s.normal;
            } else {
                Point3 p = s.position;
                // The search was made with the mirrored position, so the sample found is mirrored
                // back to the side of the vertex, with its normal.
                vertex.position = scene->mirrorPoint(p, false);
                vertex.normal = scene->mirrorVector(s.normal);
            }
            placed = true;
        }
        // Without any section sample, the vertex goes to the closest point of the reference
        // meshes. If there is none, it stays at the plane crossing.
        if (!placed) {
            Point3 closest, normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            if (scene->closestPointOnReferenceMeshes(vertex.position, closest, normal, meshIndex,
                                                     triangle, true, -1, -1.0f)) {
                vertex.position = closest;
                vertex.normal = normal;
            }
        }
    }
    // Only now, because the loop above still reads the scene laser's lines.
    clearWork();
    return split;
}

// Drops all that belongs to one cut. The crossings and copies are indexed by the edges as they
// were before it and no longer match the mesh afterwards.
void LcSlice::clearWork()
{
    slicePoints.clear();
    faceCopy.clear();
    edgeCopy.clear();
    strokePoints.clear();
    meshLaser->clear();
    sceneLaser->clear();
    sketch->clear();
}
