// View geometry and reference-surface queries of the scene.
#include "scene/LcScene.h"

#include "common/LcGeometry.h"
#include "framework/LcObject.h"

#include <QRandomGenerator>

#include <GL/gl.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace
{
// Only objects with a bounding box (reference meshes) carry a unit scale;
// any other central object counts as unit scale 1.
template <typename T>
auto unitScaleOf(const T* object, int) -> decltype(static_cast<float>(object->unitScale))
{
    // The literal 0 in the call is an int, so this overload is the better match wherever it
    // exists. For a type without a unitScale member its return type cannot be formed, and it drops
    // out without an error.
    return static_cast<float>(object->unitScale);
}

// The fallback: reaching it takes a conversion from int to long, so it is used only when the
// overload above has dropped out. The choice is made at compile time from the declared pointer
// type, not from the object's runtime type.
template <typename T>
float unitScaleOf(const T*, long)
{
    return 1.0f;
}
}  // namespace

// With no central object the scale is 1, so the length conversions below change nothing but the
// thousandths.
float LcScene::getCentralUnitScale() const
{
    if (!centralObject)
        return 1.0f;
    return unitScaleOf(centralObject, 0);
}

void LcScene::makeViewportCurrent()
{
    if (view)
        view->makeContextCurrent();
}

// Without a view the window point is set to (0, 0, -1) instead of being left as it was, so a
// caller can go on computing with it. A caller projecting several points needs makeCurrent only
// for the first.
void LcScene::projectToScreen(Point3& window, const Point3& point, bool makeCurrent,
                              bool clampToWindow)
{
    if (!view)
    {
        window.set(0.0f, 0.0f, -1.0f);
        return;
    }
    if (makeCurrent)
        view->makeContextCurrent();
    window = view->projectPoint(point, clampToWindow);
}

// Both outputs are written only once the view has given a ray; otherwise they keep what the caller
// put in them. The direction comes back normalized, so distances along it are plain lengths.
void LcScene::unprojectScreenPoint(int x, int y, Point3& origin, Point3& direction)
{
    if (!view)
        return;
    Point3 o, d;
    if (!view->viewRay(x, y, o, d))
        return;
    d.normalize();
    origin = o;
    direction = d;
}

void LcScene::randomizeRayColor(LcRay& ray)
{
    // The bound is exclusive, so the draw is 0 to 32767 and the component runs from 0 to 1 with
    // both ends possible.
    for (float& c : ray.color)
        c = static_cast<float>(QRandomGenerator::global()->bounded(32768)) / 32767.0f;
}

void LcScene::fillScreenRay(int x, int y, LcRay& ray)
{
    Point3 origin, direction;
    unprojectScreenPoint(x, y, origin, direction);
    ray.origin = origin;
    ray.direction = direction;
    // The range is open at both ends, so by itself it cuts off no hit, not even one at a negative
    // t.
    ray.tMin = -std::numeric_limits<float>::infinity();
    ray.tMax = std::numeric_limits<float>::infinity();
    ray.hit = false;
    ray.start = origin;
    randomizeRayColor(ray);
}

// The exact counterpart of viewToSceneLength when both get the same flag. With a unit scale of 3,
// a length of 0.002 with the flag gives 0.002 * 1000 * 3 = 6, and the way back gives 6 / 1000 / 3
// = 0.002. The work is done in double and rounded to float once.
float LcScene::sceneToViewLength(float length, bool fromThousandths) const
{
    const double s = getCentralUnitScale();
    if (fromThousandths)
        return static_cast<float>(length * 1000.0 * s);
    return static_cast<float>(length * s);
}

// Divides by the central object's unit scale, which therefore must not be zero.
float LcScene::viewToSceneLength(float length, bool fromThousandths) const
{
    const double s = getCentralUnitScale();
    if (fromThousandths)
        return static_cast<float>(length / 1000.0 / s);
    return static_cast<float>(length / s);
}

float LcScene::getScreenDistance(const Point3& a, const Point3& b, bool makeCurrent)
{
    Point3 wa, wb;
    projectToScreen(wa, a, makeCurrent, true);
    // The call before has already dealt with the context, so it is not made current a second time.
    projectToScreen(wb, b, false, true);
    // Depth must not count: window points (10, 20, 0.3) and (13, 24, 0.9) are 5 apart. Without a
    // view both points are equal and the distance is 0.
    wa.z = 0.0f;
    wb.z = 0.0f;
    return wa.distanceTo(wb);
}

// Gives false, with point untouched, when there is no view or the view has no ray for the pixel;
// after that the plane test decides. The ray parameter t is needed for the call only and is
// dropped.
bool LcScene::intersectScreenRayWithPlane(int x, int y, const Point3& planeNormal,
                                          const Point3& planePoint, Point3& point)
{
    Point3 origin, direction;
    if (!view || !view->viewRay(x, y, origin, direction))
        return false;
    direction.normalize();
    float t = 0.0f;
    return origin.rayPlaneIntersection(direction, planePoint, planeNormal, t, point);
}

namespace
{
// OpenGL stores the matrix by columns, so row r is m[r], m[4 + r], m[8 + r]; the callers below
// pick the camera axes out that way. A GL context has to be current.
void readModelView(GLfloat m[16])
{
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
}
}  // namespace

Point3 LcScene::getViewDirection() const
{
    // The view's own camera answers first: the model-view matrix of whatever
    // GL context is current need not be this view's (a tool handling a
    // pointer event runs with no frame under way).
    if (view && view->hasCamera() && viewportWidth > 0 && viewportHeight > 0) {
        Point3 origin, direction;
        // A direction that normalize does not report as longer than zero is no answer, and the
        // matrix below is used instead.
        if (view->viewRay(viewportWidth / 2, viewportHeight / 2, origin, direction) &&
            direction.normalize() > 0.0f)
            return direction;
    }
    GLfloat m[16];
    readModelView(m);
    // The rows of the rotation part are the camera's axes in scene space. With an identity matrix
    // up is (0, 1, 0) and right is (1, 0, 0), and up cross right gives (0, 0, -1), the way an
    // OpenGL camera looks.
    const Point3 up = normalizedVector(Point3(m[1], m[5], m[9]));
    const Point3 right = normalizedVector(Point3(m[0], m[4], m[8]));
    return normalizedVector(up.cross(right));
}

void LcScene::getEyePositionAndUpVector(Point3& eye, Point3& up) const
{
    GLfloat m[16];
    readModelView(m);
    up = Point3(m[1], m[5], m[9]);
    // The eye is the point the matrix moves to the origin: minus the transposed rotation times the
    // translation. With no rotation and a translation of (0, 0, -5) the eye is at (0, 0, 5). This
    // holds for a rotation and translation only, not for a matrix that also scales.
    eye = Point3(-(m[0] * m[12] + m[1] * m[13] + m[2] * m[14]),
                 -(m[4] * m[12] + m[5] * m[13] + m[6] * m[14]),
                 -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14]));
}

void LcScene::getCameraRotationMatrix(float matrix[16]) const
{
    GLfloat m[16];
    readModelView(m);
    const Point3 up(m[1], m[5], m[9]);
    const Point3 right = normalizedVector(Point3(m[0], m[4], m[8]));
    const Point3 viewDirection = normalizedVector(normalizedVector(up).cross(right));
    // The third row is the direction of view, not the camera's backward axis, so an identity
    // model-view gives (0, 0, -1) there. The up row is stored as read, without normalizing.
    const Point3 rows[3] = {right, up, viewDirection};
    for (int r = 0; r < 3; ++r)
    {
        matrix[4 * r] = rows[r].x;
        matrix[4 * r + 1] = rows[r].y;
        matrix[4 * r + 2] = rows[r].z;
        matrix[4 * r + 3] = 0.0f;
    }
    matrix[12] = matrix[13] = matrix[14] = 0.0f;
    matrix[15] = 1.0f;
}

int LcScene::flipY(int y) const
{
    // Applied twice it gives y back. In a viewport 600 high, 0 becomes 600 and 600 becomes 0, so
    // the range is 0 to the height inclusive.
    return viewportHeight - y;
}

void LcScene::getViewportRect(int rect[4]) const
{
    for (int i = 0; i < 4; ++i)
        rect[i] = viewportRect[i];
}

namespace
{
LcRayHit completeHit(const LcRayHit& query, const LcRay& ray,
                     const LcReferenceSurface::TriangleHit& found, LcReferenceSurface* mesh,
                     int meshIndex)
{
    // Starting from the query keeps the fields not set here, such as the group filter and the
    // normal, as the caller had them.
    LcRayHit hit = query;
    hit.hit = true;
    hit.meshIndex = meshIndex;
    hit.triangle = found.triangle;
    // On a point cloud the triangle count is 0 and the index names a vertex, so the group is 0
    // there too.
    hit.group = found.triangle < mesh->getTriangleCount() ? mesh->getTriangleGroup(found.triangle)
                                                          : 0;
    hit.t = found.t;
    hit.u = found.u;
    hit.v = found.v;
    hit.point = ray.origin + ray.direction * found.t;
    return hit;
}

// The normal of a hit on a triangle (on a point cloud, which has no
// triangles, the hit names a vertex: its normal); false for a triangle out
// of range, whose hit keeps the normal it had.
bool hitNormalOf(const LcReferenceSurface* mesh, uint32_t triangle, Point3& normal)
{
    const uint32_t triangles = mesh->getTriangleCount();
    if (triangles == 0)
        normal = mesh->getVertexNormal(triangle);
    else if (triangle < triangles)
        normal = mesh->getTriangleNormal(triangle);
    else
        return false;
    return true;
}

void completeNormal(LcRayHit& hit, LcReferenceSurface* mesh)
{
    hitNormalOf(mesh, hit.triangle, hit.normal);
}
}  // namespace

// Searches the scene's own list, so hit.meshIndex can be handed to referenceHitNormal later by a
// caller that skipped the normal here.
bool LcScene::intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit, bool bothDirections,
                                       bool frontFacesOnly, bool visibleOnly, bool withNormal)
{
    return intersectReferenceMeshList(ray, hit, bothDirections, frontFacesOnly, visibleOnly,
                                      referenceMeshes, withNormal);
}

// On a mesh without triangles the index is taken as a vertex, so it should come from a hit on that
// same mesh. When the result is false the normal is unchanged.
bool LcScene::referenceHitNormal(int meshIndex, uint32_t triangle, Point3& normal) const
{
    if (meshIndex < 0 || meshIndex >= referenceMeshes.size() || !referenceMeshes[meshIndex])
        return false;
    return hitNormalOf(referenceMeshes[meshIndex], triangle, normal);
}

// The hit is input as well as output: its groupFilter limits the search. On a miss nothing in it
// is written, not even its hit flag, so callers must go by the return value.
bool LcScene::intersectReferenceMeshList(const LcRay& ray, LcRayHit& hit, bool bothDirections,
                                         bool frontFacesOnly, bool visibleOnly,
                                         const QList<LcReferenceSurface*>& meshes, bool withNormal)
{
    // The nearest hit so far, kept in place: the query runs per vertex from
    // parallel loops, where a list of candidates cost an allocation per ray.
    // A NaN |t| never compares below the running minimum, so it is never
    // taken; on equal |t| the first mesh keeps the hit.
    float best = std::numeric_limits<float>::infinity();
    int chosen = -1;
    LcReferenceSurface::TriangleHit bestFound;
    for (int i = 0; i < meshes.size(); ++i)
    {
        LcReferenceSurface* mesh = meshes[i];
        if (!mesh || (visibleOnly && !mesh->isVisible()) || !mesh->hasTree())
            continue;
        mesh->setGroupFilter(hit.groupFilter);
        LcReferenceSurface::TriangleHit found;
        // Comparing |t| lets a hit behind the origin win: t = -2 beats t = 3.
        if (mesh->intersectRay(ray, bothDirections, frontFacesOnly, found) && std::fabs(found.t) < best)
        {
            best = std::fabs(found.t);
            chosen = i;
            bestFound = found;
        }
    }
    if (chosen < 0)
        return false;
    // The stored index is the position in the list passed in, which matches referenceMeshes only
    // if that list was given.
    hit = completeHit(hit, ray, bestFound, meshes[chosen], chosen);
    if (withNormal)
        completeNormal(hit, meshes[chosen]);
    return true;
}

// Unlike the list search, a miss clears hit.hit here; the other fields stay as they were.
bool LcScene::intersectReferenceMesh(const LcRay& ray, LcRayHit& hit, bool bothDirections,
                                     bool frontFacesOnly, LcReferenceSurface* mesh)
{
    if (!mesh || !mesh->hasTree())
    {
        hit.hit = false;
        return false;
    }
    mesh->setGroupFilter(hit.groupFilter);
    const LcRay rayCopy = ray;
    LcReferenceSurface::TriangleHit found;
    if (!mesh->intersectRay(rayCopy, bothDirections, frontFacesOnly, found))
    {
        hit.hit = false;
        return false;
    }
    // The mesh index is 0 whatever place the mesh has in the scene, so it must not be used to look
    // the mesh up.
    hit = completeHit(hit, rayCopy, found, mesh, 0);
    completeNormal(hit, mesh);
    return true;
}

// Appends to hits without clearing them, mesh by mesh in list order and not sorted by distance
// across meshes. The result tells whether this call added a hit, not whether the list holds some.
bool LcScene::intersectReferenceMeshesAll(const LcRay& ray, const LcRayHit& templateHit,
                                          std::vector<LcRayHit>& hits, bool bothDirections,
                                          bool frontFacesOnly, bool visibleOnly)
{
    bool any = false;
    std::vector<LcReferenceSurface::TriangleHit> found;
    for (int i = 0; i < referenceMeshes.size(); ++i)
    {
        LcReferenceSurface* mesh = referenceMeshes[i];
        if (!mesh || (visibleOnly && !mesh->isVisible()) || !mesh->hasTree())
            continue;
        mesh->setGroupFilter(templateHit.groupFilter);
        found.clear();
        const LcRay rayCopy = ray;
        mesh->intersectRayAll(rayCopy, bothDirections, frontFacesOnly, found);
        const uint32_t triangleCount = mesh->getTriangleCount();
        for (const LcReferenceSurface::TriangleHit& f : found)
        {
            // A point cloud's hits are vertices; a triangle index out of
            // range of a triangle mesh is dropped.
            if (triangleCount != 0 && f.triangle >= triangleCount)
                continue;
            // Each hit starts from a default one: the template supplies the group filter for the
            // search and nothing else.
            LcRayHit hit = completeHit(LcRayHit(), rayCopy, f, mesh, i);
            completeNormal(hit, mesh);
            hits.push_back(hit);
            any = true;
        }
    }
    return any;
}

// Asks each mesh for its own closest point and keeps the nearest. The outputs are written only
// when some mesh answers, so on false they hold their former values.
bool LcScene::closestPointOnReferenceMeshes(const Point3& point, Point3& closest, Point3& normal,
                                            int& meshIndex, uint32_t& triangle, bool visibleOnly,
                                            int groupFilter, float maxDistance)
{
    float best = std::numeric_limits<float>::infinity();
    int bestMesh = -1;
    Point3 bestPoint;
    uint32_t bestTriangle = 0;
    for (int i = 0; i < referenceMeshes.size(); ++i)
    {
        LcReferenceSurface* mesh = referenceMeshes[i];
        if (!mesh || (visibleOnly && !mesh->isVisible()) || !mesh->hasTree())
            continue;
        mesh->setGroupFilter(groupFilter);
        Point3 found;
        uint32_t foundTriangle = 0;
        if (!mesh->closestPoint(point, maxDistance, found, foundTriangle))
            continue;
        // Squared distances order the same way as distances and save the root. The strict
        // comparison leaves a tie with the earlier mesh.
        const float d = point.squaredDistanceTo(found);
        if (d < best)
        {
            best = d;
            bestMesh = i;
            bestPoint = found;
            bestTriangle = foundTriangle;
        }
    }
    if (bestMesh < 0)
        return false;
    LcReferenceSurface* mesh = referenceMeshes[bestMesh];
    closest = bestPoint;
    // A point cloud has no triangles, so its normal here is a default Point3, whereas the ray
    // queries take the vertex normal.
    normal = bestTriangle < mesh->getTriangleCount() ? mesh->getTriangleNormal(bestTriangle)
                                                     : Point3();
    meshIndex = bestMesh;
    triangle = bestTriangle;
    return true;
}

// The same query on one given mesh, without a visibility test; the outputs stay untouched when it
// gives false.
bool LcScene::closestPointOnReferenceMesh(const Point3& point, Point3& closest, Point3& normal,
                                          uint32_t& triangle, LcReferenceSurface* mesh,
                                          int groupFilter, float maxDistance)
{
    if (!mesh || !mesh->hasTree())
        return false;
    mesh->setGroupFilter(groupFilter);
    Point3 found;
    uint32_t foundTriangle = 0;
    if (!mesh->closestPoint(point, maxDistance, found, foundTriangle))
        return false;
    closest = found;
    normal = foundTriangle < mesh->getTriangleCount() ? mesh->getTriangleNormal(foundTriangle)
                                                      : Point3();
    triangle = foundTriangle;
    return true;
}

LcRay* LcScene::createScreenRay(int x, int y)
{
    // The caller owns the ray and has to delete it.
    auto* ray = new LcRay;
    fillScreenRay(x, y, *ray);
    return ray;
}

// Casts rays along the tangents of a circle around center, in the plane across axis, and keeps the
// hit nearest to where direction meets the circle. The direction and axis must not be parallel, or
// their cross product gives no start. Only point and normal of hit are written, so success is told
// by the return value.
bool LcScene::castCircleRays(const Point3& center, const Point3& direction, const Point3& axis,
                             float radius, LcRayHit& hit, bool frontFacesOnly, bool visibleOnly,
                             bool sameSideOnly, int rayCount)
{
    // Counts outside 1..360 would give no whole-degree step.
    if (rayCount < 1 || rayCount > 360)
        return false;
    const Point3 start = normalizedVector(direction.cross(axis));
    const Point3 target = center + direction * radius;
    // Whole-number division: 8 rays give a step of 45, while 7 give 51 and the loop runs at 0, 51
    // and so on up to 357, which is 8 rays.
    const int step = 360 / rayCount;
    bool found = false;
    float best = std::numeric_limits<float>::infinity();
    for (int angle = 0; angle < 360; angle += step)
    {
        // Both vectors are turned from their starting values by the full angle, so rounding does
        // not add up from ray to ray. With direction +x and axis +z the first ray starts at -y and
        // runs along +x.
        const Point3 s = normalizedVector(rotateAroundAxis(start, axis, float(angle)));
        const Point3 d = normalizedVector(rotateAroundAxis(direction, axis, float(angle)));
        const LcRay ray(center + s * radius, d);
        LcRayHit rayHit;
        if (!intersectReferenceMeshes(ray, rayHit, false, frontFacesOnly, visibleOnly))
            continue;
        // Keeps hits in the half space that direction points into; with direction +x, a hit at
        // center + (-1, 2, 0) is left out, and so is one exactly sideways.
        if (sameSideOnly && normalizedVector(rayHit.point - center).dot(direction) <= 0.0f)
            continue;
        const float distance = rayHit.point.squaredDistanceTo(target);
        if (distance < best)
        {
            best = distance;
            hit.point = rayHit.point;
            hit.normal = rayHit.normal;
            found = true;
        }
    }
    return found;
}
