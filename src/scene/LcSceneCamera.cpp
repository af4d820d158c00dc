// The scene transform, the view plane, the nearest reference vertex, the
// plane cut of the reference meshes and the GL selection pick: the members
// that read the camera through the view seam.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"

#include <GL/gl.h>

#include <cmath>
#include <limits>

namespace
{
// The central unit scale as the transform uses it: 0 or a value that is not
// finite would collapse or poison the matrix, so it counts as 1.
double usableScale(float s)
{
    // The result is never zero, which undoSceneTransform relies on when it divides by it. Negative
    // values pass through unchanged.
    if (!std::isfinite(s) || s == 0.0f)
        return 1.0;
    return double(s);
}
}  // namespace

// Multiplies the current GL matrix. GL applies the last call to a vertex first, so with a central
// object and a camera a vertex v ends up at s * (v - c): for s = 2 and c.x = 3, x = 5 becomes 4.
// Without a camera only the scale is applied, and without a central object only the pivot shift.
void LcScene::applySceneTransform()
{
    const bool camera = view && view->hasCamera();
    if (centralObject)
    {
        const double s = usableScale(getCentralUnitScale());
        ::glScaled(s, s, s);
        if (!camera)
            return;
        const Point3 c = (view->isOrthographic() || centerOnCentralObject)
                             ? Point3(centralObject->boxCenter[0], centralObject->boxCenter[1],
                                      centralObject->boxCenter[2])
                             : view->cameraPivot();
        ::glTranslated(-double(c.x), -double(c.y), -double(c.z));
        return;
    }
    if (centerOnCentralObject || !camera)
        return;
    const Point3 pivot = view->cameraPivot();
    ::glTranslated(-double(pivot.x), -double(pivot.y), -double(pivot.z));
}

// Multiplies in the inverse steps in reverse order, so the pair cancels up to rounding: with s = 2
// and c.x = 3, x = 4 is halved to 2 and shifted back to 5. The state is read again here, so the
// central object, its scale, the centring flag, the projection and the pivot must not change
// between the two calls.
void LcScene::undoSceneTransform()
{
    const bool camera = view && view->hasCamera();
    if (centralObject)
    {
        const double s = usableScale(getCentralUnitScale());
        if (camera)
        {
            // This choice of centre has to match the one in applySceneTransform, or an offset
            // stays in the matrix.
            const Point3 c = (view->isOrthographic() || centerOnCentralObject)
                                 ? Point3(centralObject->boxCenter[0], centralObject->boxCenter[1],
                                          centralObject->boxCenter[2])
                                 : view->cameraPivot();
            ::glTranslated(double(c.x), double(c.y), double(c.z));
        }
        ::glScaled(1.0 / s, 1.0 / s, 1.0 / s);
        return;
    }
    if (centerOnCentralObject || !camera)
        return;
    const Point3 pivot = view->cameraPivot();
    ::glTranslated(double(pivot.x), double(pivot.y), double(pivot.z));
}

// Gives the plane that contains both screen points and runs along the line of sight. The points
// must differ, as equal ones leave no direction for the normal. Without a camera both outputs keep
// their old values.
void LcScene::getViewPlane(int x1, int y1, int x2, int y2, Point3& point, Point3& normal)
{
    if (!view || !view->hasCamera())
    {
        lcLogStatement(interface) << "No active camera to get view plane!";
        return;
    }
    Point3 o1, d1, o2, d2;
    unprojectScreenPoint(x1, flipY(y1), o1, d1);
    unprojectScreenPoint(x2, flipY(y2), o2, d2);
    point = o1;
    if (view->isOrthographic())
    {
        // Orthographic rays are parallel, so their cross product would vanish. The line between
        // the two ray origins is crossed with the view direction instead.
        Point3 d = o2 - o1;
        d.normalize();
        Point3 n = view->cameraViewVector().cross(d);
        n.normalize();
        normal = n;
        return;
    }
    Point3 n = d1.cross(d2);
    n.normalize();
    // Swapping the two points negates the cross product, so the normal is turned to the camera's
    // up side.
    if (n.dot(view->cameraUpVector()) < 0.0f)
        n = -n;
    normal = n;
}

int32_t LcScene::selectionPick(LcObject* drawable, int x, int y, int size)
{
    if (!view)
        return -1;
    return view->pickByGlSelection(drawable, x, flipY(y), size);
}

// Compares squared distances, which order the same as real ones without a square root. On a tie
// the mesh with the lower index wins, and on false no output is written.
bool LcScene::closestVertexOnReferenceMeshes(const Point3& point, Point3& position,
                                             Point3& normal, int& meshIndex, uint32_t& vertex,
                                             bool visibleOnly, int groupFilter)
{
    float best = std::numeric_limits<float>::infinity();
    int bestMesh = -1;
    uint32_t bestVertex = 0;
    Point3 bestPosition;
    for (int i = 0; i < referenceMeshes.size(); ++i)
    {
        LcReferenceSurface* mesh = referenceMeshes[i];
        if (!mesh || (visibleOnly && !mesh->isVisible()) || !mesh->hasTree())
            continue;
        // The filter is set on the mesh itself before the search, and is not restored here
        // afterwards.
        mesh->setGroupFilter(groupFilter);
        uint32_t found = 0;
        if (!mesh->closestVertex(point, found))
            continue;
        const Point3 p = mesh->getVertexPosition(found);
        const float d = point.squaredDistanceTo(p);
        if (d < best)
        {
            best = d;
            bestMesh = i;
            bestVertex = found;
            bestPosition = p;
        }
    }
    if (bestMesh < 0)
        return false;
    // Outputs are written only after the search, so position may be the same variable as point.
    position = bestPosition;
    normal = referenceMeshes[bestMesh]->getVertexNormal(bestVertex);
    meshIndex = bestMesh;
    vertex = bestVertex;
    return true;
}

bool LcScene::intersectReferenceMeshesWithPlane(const Point3& planePoint,
                                                const Point3& planeNormal,
                                                std::vector<LcLaserLine>& lines, bool visibleOnly)
{
    // Cleared first, so the return value reflects this cut alone and not lines left from an
    // earlier one.
    lines.clear();
    for (int i = 0; i < referenceMeshes.size(); ++i)
    {
        LcReferenceSurface* mesh = referenceMeshes[i];
        if (!mesh || (visibleOnly && !mesh->isVisible()) || !mesh->hasTree())
            continue;
        mesh->intersectPlane(planePoint, planeNormal, lines, i);
    }
    return !lines.empty();
}
