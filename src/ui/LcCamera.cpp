/*
 * Turns pan, distance, rotation, field of view and aspect into a projection and a model-view
 * matrix, and draws the grid and the axis cross. The setters change only fields; a matrix is built
 * when asked for and kept until a value in its key changes. In perspective, distance and pan act
 * through the model-view matrix, while in orthographic mode they size and shift the projection
 * box. Projecting and unprojecting points uses the matrices without GL, but drawGrid draws on top
 * of whatever model-view matrix GL holds, so applyGlMatrices has to come before it.
 */
#include "ui/LcCamera.h"

#include "framework/LcConnection.h"
#include "common/LcGeometry.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"

#include <QOpenGLContext>

#include <cmath>
#include <cstring>

using namespace LcCameraMath;

LcCamera::LcCamera(const QString& name, const QString& displayText, LcConnection* connection)
    : LcObject(name, connection), displayText(displayText)
{
    className = QStringLiteral("LcCamera");
    friendlyName = QStringLiteral("Camera");
    commandTarget = QStringLiteral("camera");
    elementTag = QStringLiteral("camera");
    listTag = QStringLiteral("cameras");
    savedInScene = false;
    saveOrder = 2;
    // Without preferences the field of view stays 0. The perspective matrix is then the identity
    // and resetView falls back to a distance of −6.
    if (connection && connection->preferences)
        setFov(float(connection->preferences->getInt("fov")));
}

LcCamera::~LcCamera() = default;

// The sum is wrapped once, so 350 + 20 gives 10. The angle stays within 0..360 as long as one step
// is no larger than a full turn.
void LcCamera::rotateX(float degrees)
{
    if (std::isfinite(degrees))
        rotationX = wrapAngleOnce(rotationX + degrees);
}

void LcCamera::rotateY(float degrees)
{
    if (std::isfinite(degrees))
        rotationY = wrapAngleOnce(rotationY + degrees);
}

void LcCamera::setRotationX(float degrees)
{
    if (std::isfinite(degrees))
        rotationX = wrapAngleOnce(degrees);
}

void LcCamera::setRotationY(float degrees)
{
    if (std::isfinite(degrees))
        rotationY = wrapAngleOnce(degrees);
}

// The step is scaled by the distance, so dragging is finer close to the pivot: at −6 a step counts
// in full, at −1 it counts about 0.15. The returned pan is the stored one, which is the old value
// if the sum was not finite.
float LcCamera::panHorizontal(float step)
{
    setPanX(panX + step * panSpeed(distance));
    return panX;
}

void LcCamera::panVertical(float step)
{
    setPanY(panY + step * panSpeed(distance));
}

// Distances are normally negative, so a positive step moves in: from −6 a step of 1 gives −5. The
// step is tested here and the result again in setDistance.
void LcCamera::zoom(float step)
{
    if (std::isfinite(step))
        setDistance(zoomedDistance(distance, step));
}

void LcCamera::setPanX(float value)
{
    if (std::isfinite(value))
        panX = value;
}

void LcCamera::setPanY(float value)
{
    if (std::isfinite(value))
        panY = value;
}

void LcCamera::setDistance(float value)
{
    if (std::isfinite(value))
        distance = value;
}

void LcCamera::setAspect(float value)
{
    aspect = std::isfinite(value) && value > 0.0f ? value : 1.0f;
}

void LcCamera::setViewportWidth(int width)
{
    viewportWidth = width;
}

void LcCamera::setViewportHeight(int height)
{
    viewportHeight = height;
}

// Unlike the other angles, a non-finite value is not ignored but stored as 0, which the matrix and
// reset code treat as a degenerate angle.
void LcCamera::setFov(float degrees)
{
    fov = std::isfinite(degrees) ? degrees : 0.0f;
}

// A perspective camera leaves both arguments untouched, so callers must give them values first.
// Otherwise a distance of −5 and an aspect of 2 give h = 0.5, a height of 1 and a width of 2. This
// is the same h as in projectionMatrix; change both together.
void LcCamera::getOrthoViewSize(float& width, float& height)
{
    if (!orthographic)
        return;
    distance = clampOrthoDistance(distance);
    const float h = -distance / 10.0f;
    width = 2.0f * h * aspect;
    height = 2.0f * h;
}

// Rotation is kept. The far flag counts only for orthographic cameras, where −6 shows a height of
// 1.2 and −5 a height of 1; in perspective the distance follows from the field of view.
void LcCamera::resetView(bool far)
{
    panX = panY = 0.0f;
    pivot = Point3();
    focusedOnPivot = false;
    if (orthographic)
        distance = far ? -6.0f : -5.0f;
    else
        distance = perspectiveResetDistance(fov);
}

// One non-finite coordinate rejects the whole call, so pivot, pan and distance never change
// separately here.
void LcCamera::focusOn(const Point3& point)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return;
    pivot = point;
    focusedOnPivot = true;
    panX = panY = 0.0f;
    distance = -1.0f;
}

// The direction vectors are computed again from the stored angles. The distance stays as it is and
// is clamped when the orthographic matrix or view size is next asked for.
void LcCamera::setOrthographic(bool value)
{
    orthographic = value;
    setOrthoRotation(orthoAngles[0], orthoAngles[1], orthoAngles[2]);
}

void LcCamera::setOrthoRotation(float x, float y, float z)
{
    orthoAngles[0] = x;
    orthoAngles[1] = y;
    orthoAngles[2] = z;
    const Point3 axes[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
    // View direction, up and right start from the unit axes on each call, so repeated calls do not
    // add up turns or rounding errors. Each vector is turned by the x, then the y, then the z
    // angle.
    Point3 vectors[3] = {Point3(0, 0, 1), Point3(0, 1, 0), Point3(1, 0, 0)};
    for (Point3& v : vectors)
        for (int a = 0; a < 3; ++a)
            v = rotateAroundAxis(v, axes[a], orthoAngles[a]);
    viewDirection = vectors[0];
    upVector = vectors[1];
    rightVector = vectors[2];
}

void LcCamera::getOrthoRotation(float& x, float& y, float& z) const
{
    x = orthoAngles[0];
    y = orthoAngles[1];
    z = orthoAngles[2];
}

namespace
{

// The cached matrix when its key is the one given (bit for bit), else the
// one make() builds, remembered with the key.
template <class Make>
const Mat4& cachedMatrix(std::array<float, 10> key, bool& valid, std::array<float, 10>& stored,
                         Mat4& matrix, Make make)
{
    // The valid flag keeps the initial all-zero key from counting as a match. Comparing bits makes
    // 0 and −0 differ, which costs at most one needless rebuild.
    if (!valid || std::memcmp(key.data(), stored.data(), sizeof(float) * key.size()) != 0)
    {
        matrix = make();
        stored = key;
        valid = true;
    }
    return matrix;
}

}  // namespace

Mat4 LcCamera::projectionMatrix()
{
    // The clamp comes before the key is made, so the key, the stored distance and the matrix
    // agree.
    if (orthographic)
        distance = clampOrthoDistance(distance);
    // Every field the builder below reads has to be in the key, or a change to it would return a
    // stale matrix. The mode comes first so that switching it forces a rebuild; unused places stay
    // 0.
    const std::array<float, 10> key{orthographic ? 1.0f : 0.0f, fov, aspect, distance, panX, panY};
    return cachedMatrix(key, projectionCache.valid, projectionCache.key, projectionCache.matrix,
                        [this]() {
                            if (orthographic)
                            {
                                // A distance of −6 gives h = 0.6, so with an aspect of 1.5 the box
                                // spans panX − 0.9 to panX + 0.9. Zooming therefore resizes the
                                // box and panning shifts it.
                                const double h = -distance / 10.0;
                                return ortho(panX - h * aspect, panX + h * aspect, panY - h,
                                             panY + h, 0.0, 500.0);
                            }
                            return perspective(fov, aspect, 0.01, 60.0);
                        });
}

Mat4 LcCamera::modelViewMatrix()
{
    // The key covers the fields of both modes, so turning one mode's angles also rebuilds the
    // other's matrix, with the same result.
    const std::array<float, 10> key{orthographic ? 1.0f : 0.0f, distance, panX, panY,
                                    rotationX,                  rotationY, orthoAngles[0],
                                    orthoAngles[1],             orthoAngles[2]};
    return cachedMatrix(key, modelViewCache.valid, modelViewCache.key, modelViewCache.matrix,
                        [this]() {
                            Mat4 m = identity();
                            if (orthographic)
                            {
                                // Distance and pan are absent because the projection box already
                                // holds them. The fixed shift of −10 moves the scene's centre into
                                // the box's depth range of 0 to 500.
                                m = translate(m, 0.0, 0.0, -10.0);
                                m = rotate(m, orthoAngles[2], 0.0, 0.0, 1.0);
                                m = rotate(m, orthoAngles[0], 1.0, 0.0, 0.0);
                                m = rotate(m, orthoAngles[1], 0.0, 1.0, 0.0);
                                return m;
                            }
                            // The last call acts on a point first: the scene turns about y, tilts
                            // about x, is shifted against the pan and then pushed away by the
                            // negative distance. With no pan and a distance of −6 the origin lands
                            // at z = −6.
                            m = translate(m, 0.0, 0.0, distance);
                            m = translate(m, -panX, -panY, 0.0);
                            m = rotate(m, rotationX, 1.0, 0.0, 0.0);
                            m = rotate(m, rotationY, 0.0, 1.0, 0.0);
                            return m;
                        });
}

// The context test comes first, so prepareGL runs only while a context is current.
bool LcCamera::canDraw()
{
    // A camera made while no context was current (a new scene before the
    // view's first frame) resolves its functions on its first draw.
    return QOpenGLContext::currentContext() && prepareGL();
}

void LcCamera::applyGlMatrices()
{
    if (!canDraw())
        return;
    const Mat4 projection = projectionMatrix();
    const Mat4 modelView = modelViewMatrix();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelView.data());
    // GL limits the clear depth to 0..1, so 500 clears to 1, the far end.
    if (orthographic)
        glClearDepth(500.0);
}

// The scene transform acts on the point before the camera does. The viewport size comes from the
// setters and not from GL, so it must be kept up to date for the result to match the window.
bool LcCamera::projectPoint(const Point3& point, const Mat4& sceneTransform, double window[3])
{
    const int viewport[4] = {0, 0, viewportWidth, viewportHeight};
    return project(point, multiply(modelViewMatrix(), sceneTransform), projectionMatrix(),
                   viewport, window);
}

// On failure, such as a viewport still at size 0, the point is left unchanged.
bool LcCamera::unprojectPoint(double winX, double winY, double depth, const Mat4& sceneTransform,
                              Point3& point)
{
    const int viewport[4] = {0, 0, viewportWidth, viewportHeight};
    double out[3];
    if (!unproject(winX, winY, depth, multiply(modelViewMatrix(), sceneTransform),
                   projectionMatrix(), viewport, out))
        return false;
    point.set(float(out[0]), float(out[1]), float(out[2]));
    return true;
}

void LcCamera::drawGrid()
{
    if (!gridShown || !canDraw())
        return;
    LcPreferences* preferences = connection ? connection->preferences : nullptr;
    const bool dark = preferences && preferences->getBool("darkMode");
    const QColor color = preferences ? preferences->getColor(dark ? "darkGridColor" : "gridColor")
                                     : QColor(140, 140, 140);
    // The attribute stack does not cover the current program, so program 0 stays in use after the
    // grid is drawn.
    glUseProgram(0);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(0.05f);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (orthographic)
    {
        // Three components set alpha to 1, so a grid colour's own transparency shows only in
        // perspective.
        glColor3f(color.redF(), color.greenF(), color.blueF());
        glRotatef(orthoAngles[2], 0.0f, 0.0f, -1.0f);
        glRotatef(orthoAngles[0], -1.0f, 0.0f, 0.0f);
        glRotatef(orthoAngles[1], 0.0f, -1.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, -10.0f);
        glBegin(GL_LINES);
        // This gives 21 values from −3 to 3. The limit of 3.2 leaves room for rounding in the
        // float sum, so the line at 3 is not lost, while 3.3 already ends the loop.
        for (float t = -3.0f; t <= 3.2f; t += 0.3f)
        {
            glVertex3f(t, -3.0f, 0.0f);
            glVertex3f(t, 3.0f, 0.0f);
            glVertex3f(-3.0f, t, 0.0f);
            glVertex3f(3.0f, t, 0.0f);
        }
        glEnd();
    }
    else
    {
        glColor4f(color.redF(), color.greenF(), color.blueF(), color.alphaF());
        LcObject* central = scene ? scene->centralObject : nullptr;
        if (central && focusedOnPivot)
        {
            // The grid moves by the scaled offset between box centre and pivot: a pivot 2 to the
            // right of the centre with a scale of 0.5 shifts it by −1 in x.
            const float s = central->unitScale;
            glTranslatef(-(pivot.x - central->boxCenter[0]) * s,
                         -(pivot.y - central->boxCenter[1]) * s,
                         -(pivot.z - central->boxCenter[2]) * s);
        }
        // Only while the eye is above the ground plane.
        if (rotationX < 180.0f)
        {
            glBegin(GL_LINES);
            for (float t = -3.0f; t <= 3.2f; t += 0.3f)
            {
                glVertex3f(t, -1.0f, -3.0f);
                glVertex3f(t, -1.0f, 3.0f);
                glVertex3f(-3.0f, -1.0f, t);
                glVertex3f(3.0f, -1.0f, t);
            }
            glEnd();
        }
    }
    // The matrix is popped while the model-view stack is still selected; popping the attributes
    // first could bring back another matrix mode and pop the wrong stack.
    glPopMatrix();
    glPopAttrib();
}

// Expects matrices with one unit per pixel, since the cross sits 30 units in from the right and up
// from the bottom. No attributes are saved: blending, line width, colour and program 0 remain set
// for whatever is drawn next.
void LcCamera::drawAxes()
{
    if (!canDraw())
        return;
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glUseProgram(0);
    glTranslatef(float(viewportWidth - 30), 30.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(2.0f);
    if (orthographic)
    {
        // The same turns in the same order as in modelViewMatrix, without pan and distance, so the
        // cross shows the scene's orientation.
        glRotatef(orthoAngles[2], 0.0f, 0.0f, 1.0f);
        glRotatef(orthoAngles[0], 1.0f, 0.0f, 0.0f);
        glRotatef(orthoAngles[1], 0.0f, 1.0f, 0.0f);
    }
    else
    {
        glRotatef(rotationX, 1.0f, 0.0f, 0.0f);
        glRotatef(rotationY, 0.0f, 1.0f, 0.0f);
    }
    glBegin(GL_LINES);
    glColor4f(0.0f, 1.0f, 0.0f, 0.7f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 20.0f, 0.0f);
    glColor4f(1.0f, 0.0f, 0.0f, 0.7f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(20.0f, 0.0f, 0.0f);
    glColor4f(0.0f, 0.0f, 1.0f, 0.7f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 20.0f);
    glEnd();
    glPopMatrix();
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

// Grid colours need no case here because drawGrid reads them each time.
void LcCamera::onPreferenceChanged(const QString& name)
{
    LcPreferences* preferences = connection ? connection->preferences : nullptr;
    if (!preferences)
        return;
    if (name == QLatin1String("showGrid"))
        gridShown = preferences->getBool("showGrid");
    else if (name == QLatin1String("fov"))
        setFov(float(preferences->getInt("fov")));
}
