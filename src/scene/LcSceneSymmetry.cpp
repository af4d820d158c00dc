// Symmetry planes of the scene: the list, the active plane and mirroring.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"

#include <QDebug>

namespace
{
// t(p) = n·(p − q) / (n·n); −1 for a zero normal, like rayPlaneParameter.
float planeParameter(const LcSymmetryPlane& plane, const Point3& p)
{
    const float nn = plane.normal.dot(plane.normal);
    if (nn == 0.0f)
        return -1.0f;
    return plane.normal.dot(p - plane.position) / nn;
}
}  // namespace

// Names are the key for finding planes, so a name already in the list is refused with false and
// the existing plane stays as it is. The scene's list owns the new plane.
bool LcScene::addSymmetryPlane(const QString& name, const QString& text, const Point3& position,
                               const Point3& normal, int32_t readOnly)
{
    lcLogStatement(interface) << "Add symmetry plane" << name << text;
    if (findSymmetryPlane(name))
    {
        lcLogStatement(interface) << "Plane already exists, skipping";
        return false;
    }
    auto* plane = new LcSymmetryPlane;
    plane->name = name;
    plane->text = text;
    plane->position = position;
    plane->normal = normal;
    plane->readOnly = readOnly;
    symmetryPlanes.append(plane);
    lcLogStatement(interface) << "Done";
    return true;
}

// Can be called again: planes that already exist are skipped, though the selection still goes back
// to x.
void LcScene::addDefaultSymmetryPlanes()
{
    addSymmetryPlane("x", "X", Point3(0, 0, 0), Point3(1, 0, 0), 1);
    addSymmetryPlane("y", "Y", Point3(0, 0, 0), Point3(0, 1, 0), 1);
    addSymmetryPlane("z", "Z", Point3(0, 0, 0), Point3(0, 0, 1), 1);
    selectSymmetryPlane("x");
}

void LcScene::deleteSymmetryPlane(const QString& name)
{
    lcLogStatement(interface) << "Delete symmetry plane" << name;
    for (int i = 0; i < symmetryPlanes.size(); ++i)
    {
        if (symmetryPlanes[i]->name != name)
            continue;
        delete symmetryPlanes.takeAt(i);
        activeSymmetryPlane = symmetryPlanes.isEmpty() ? nullptr : symmetryPlanes.first();
        lcLogStatement(interface) << "Done";
        return;
    }
    lcLogStatement(interface) << "Plane not found!";
}

// Frees the backup copies as well. The active plane points into the deleted list, so it is reset
// too.
void LcScene::clearSymmetryPlanes()
{
    lcLogStatement(interface) << "Clear symmetry planes...";
    qDeleteAll(symmetryPlanes);
    symmetryPlanes.clear();
    qDeleteAll(symmetryPlanesBackup);
    symmetryPlanesBackup.clear();
    activeSymmetryPlane = nullptr;
    lcLogStatement(interface) << "Done";
}

LcSymmetryPlane* LcScene::findSymmetryPlane(const QString& name) const
{
    for (LcSymmetryPlane* plane : symmetryPlanes)
    {
        if (plane->name == name)
            return plane;
    }
    return nullptr;
}

void LcScene::selectSymmetryPlane(const QString& name)
{
    lcLogStatement(interface) << "Select symmetry plane" << name;
    activeSymmetryPlane = nullptr;
    for (LcSymmetryPlane* plane : symmetryPlanes)
    {
        if (plane->name == name)
        {
            activeSymmetryPlane = plane;
            plane->selected = true;
            if (interface)
                interface->updateViews();
            lcLogStatement(interface) << "Done";
            return;
        }
        plane->selected = false;
    }
    lcLogStatement(interface) << "Plane not found!";
}

// Replaces the former backup with separate copies, so later edits or deletions in the list don't
// reach it.
void LcScene::backupSymmetryPlanes()
{
    qDeleteAll(symmetryPlanesBackup);
    symmetryPlanesBackup.clear();
    for (const LcSymmetryPlane* plane : symmetryPlanes)
        symmetryPlanesBackup.append(new LcSymmetryPlane(*plane));
}

// Counts up from 0 until a name is free. The suffix is always added: plane x gives x_0, or x_1
// when x_0 is taken.
QString LcScene::makeUniqueSymmetryPlaneName(const LcSymmetryPlane* plane) const
{
    if (!plane)
        return QStringLiteral("NONE");
    for (int k = 0;; ++k)
    {
        const QString candidate = plane->name + "_" + QString::number(k);
        if (!findSymmetryPlane(candidate))
            return candidate;
    }
}

QString LcScene::makeUniqueSymmetryPlaneText(const LcSymmetryPlane* plane) const
{
    if (!plane)
        return QStringLiteral("NONE");
    for (int k = 0;; ++k)
    {
        const QString candidate = plane->text + "_" + QString::number(k);
        bool taken = false;
        for (const LcSymmetryPlane* other : symmetryPlanes)
            taken = taken || other->text == candidate;
        if (!taken)
            return candidate;
    }
}

// Returns the mirrored point and may also move the one passed in: when both lie within the snap
// distance of each other, they are set to their midpoint on the plane. Without an active plane
// nothing is recorded and the point comes back unchanged.
Point3 LcScene::mirrorPoint(Point3& point, bool zeroSnap)
{
    if (!activeSymmetryPlane)
        return point;
    const float zeroSnapDistance = symmetryZeroSnap / getCentralUnitScale() / 1000.0f;
    Point3 mirrored = reflectPoint(point);
    // Recorded before any snapping, for the indicator line.
    lastMirrorSource = point;
    lastMirrorResult = mirrored;
    lastMirrorSnapped = false;
    if (zeroSnap)
    {
        // This is the gap between the points, twice the distance to the plane. For the plane x = 0
        // and a point at x = 0.002 it is 0.004; a snap distance of 0.01 then gives weight 0.6.
        const float d = point.distanceTo(mirrored);
        if (d <= zeroSnapDistance)
        {
            const Point3 mid = (point + mirrored) * 0.5f;
            point = mid;
            mirrored = mid;
            lastMirrorSnapped = true;
            lastMirrorSnapWeight = zeroSnapDistance > 0.0f ? 1.0f - d / zeroSnapDistance : 0.0f;
        }
    }
    return mirrored;
}

// Going back by t normals reaches the plane, by 2t the mirror image. Dividing by n·n inside t lets
// the normal have any length, and a zero normal returns the point unchanged.
Point3 LcScene::reflectPoint(const Point3& point) const
{
    if (!activeSymmetryPlane)
        return point;
    const LcSymmetryPlane& plane = *activeSymmetryPlane;
    return point - plane.normal * (2.0f * planeParameter(plane, point));
}

// For directions: the plane's position plays no part, so with normal (1, 0, 0) the vector (3, 2,
// 0) becomes (-3, 2, 0).
Point3 LcScene::mirrorVector(const Point3& vector) const
{
    if (!activeSymmetryPlane)
        return vector;
    const Point3& n = activeSymmetryPlane->normal;
    const float nn = n.dot(n);
    if (nn == 0.0f)
        return vector;
    return vector - n * (2.0f * n.dot(vector) / nn);
}

Point3 LcScene::projectOntoSymmetryPlane(const Point3& point) const
{
    if (!activeSymmetryPlane)
        return point;
    return point - activeSymmetryPlane->normal * planeParameter(*activeSymmetryPlane, point);
}

// Signed, positive on the side the normal points to, and counted in lengths of the normal: it is a
// true distance when the normal has length 1.
float LcScene::getSymmetryPlaneDistance(const Point3& point) const
{
    if (!activeSymmetryPlane)
        return 0.0f;
    return planeParameter(*activeSymmetryPlane, point);
}

// A point exactly on the plane gives 0 and so counts as being on the same side as any other point.
bool LcScene::isSameSideOfSymmetryPlane(const Point3& a, const Point3& b) const
{
    if (!activeSymmetryPlane)
        return true;
    return planeParameter(*activeSymmetryPlane, a) * planeParameter(*activeSymmetryPlane, b) >=
           0.0f;
}

float LcScene::getSymmetryTolerance() const
{
    // Same conversion as for the zero snap: a setting of 5 at scale 1 gives 0.005.
    return symmetryTolerance / getCentralUnitScale() / 1000.0f;
}

