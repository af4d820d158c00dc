/*
 * Shows a scene in an OpenGL widget, maps between widget positions and scene points, and turns
 * pointer input into camera navigation or tool events. The scene, interface and preferences come
 * from the connection and may be missing, so the methods test for them and fall back to neutral
 * results. Painting and picking wait until initializeGL has set functionsReady; a frame then draws
 * the background, fixes the light, loads the camera and hands over to the scene, which calls back
 * for the overlays. Pointer events go first to the navigation object, then through a
 * reference-mesh pick that fills the scene's hover fields, and last to the extension manager.
 * Widget positions are logical pixels counted from the top, while OpenGL works in physical pixels
 * counted from the bottom.
 */
#include "ui/LcViewport.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcManipulator.h"
#include "framework/LcObject.h"
#include "framework/LcTool.h"
#include "framework/LcPreferences.h"
#include "scene/LcRay.h"
#include "scene/LcScene.h"
#include "ui/LcBitmapFont.h"
#include "ui/LcCamera.h"

#include <QAction>
#include <QBitmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTabletEvent>
#include <QWheelEvent>

#include <GL/glu.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace LcCameraMath;

// Accepts a null connection; the scene and preference steps below are then skipped.
LcViewport::LcViewport(LcConnection* connection, QWidget* parent) : QOpenGLWidget(parent)
{
    if (connection)
    {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
    lcLog(interface, "Init viewport...");
    readPreferences();
    if (preferences)
        connect(preferences, &LcProperties::signalChanged, this,
                &LcViewport::slotPreferenceChanged);
    // Has to run before the scene block below, which hands out the infoLabel created here.
    buildOverlay();
    if (scene)
    {
        scene->statisticsLabel = infoLabel;
        // Both callbacks capture this, so the scene must not call them once the viewport is gone;
        // the destructor resets them.
        scene->setPixelProjection = [this] { setPixelProjection(); };
        scene->drawViewOverlays = [this] {
            if (LcCamera* c = camera())
                c->drawAxes();
            drawLazyMouseLine();
        };
    }
    lcLog(interface, "Done");
}

// Unhooks the viewport from the scene before the widget goes. OpenGL objects can be released only
// while their context is current, so each release is preceded by makeCurrent.
LcViewport::~LcViewport()
{
    overlayWidgets.clear();
    if (scene)
    {
        // The scene may have been given another label in the meantime; that one is left in place.
        if (scene->statisticsLabel == infoLabel)
            scene->statisticsLabel = nullptr;
        scene->setPixelProjection = nullptr;
        scene->drawViewOverlays = nullptr;
        if (scene->view == this)
        {
            // The context is null when the widget was never shown and initialised, and then there
            // is nothing in OpenGL to release.
            if (context())
            {
                makeCurrent();
                scene->releaseRenderResources();
            }
            scene->view = nullptr;
        }
    }
    if (context())
    {
        makeCurrent();
        deleteBitmapFont();
        doneCurrent();
    }
}

// Passing null drops the override, and camera() falls back to the scene's active camera.
void LcViewport::setCamera(LcCamera* camera)
{
    activeCamera = camera;
}

// A camera set on this viewport wins over the scene's active one. The result is null when neither
// exists, so callers must test it.
LcCamera* LcViewport::camera() const
{
    if (activeCamera)
        return activeCamera;
    return scene ? scene->activeCamera : nullptr;
}

// Follows the same pattern as camera(): the viewport's own manager first, then the scene's,
// otherwise null.
LcExtensionManager* LcViewport::router() const
{
    if (extensionManager)
        return extensionManager;
    return scene ? scene->extensionManager : nullptr;
}

bool LcViewport::hasCamera() const
{
    return camera() != nullptr;
}

bool LcViewport::isOrthographic() const
{
    return camera() && camera()->isOrthographic();
}

Point3 LcViewport::cameraPivot() const
{
    return camera() ? camera()->getPivot() : Point3();
}

// Without a camera this and cameraUpVector give the default OpenGL eye, looking down negative Z
// with Y up, so callers get usable unit vectors.
Point3 LcViewport::cameraViewVector() const
{
    return camera() ? camera()->getViewDirection() : Point3(0.0f, 0.0f, -1.0f);
}

Point3 LcViewport::cameraUpVector() const
{
    return camera() ? camera()->getUpVector() : Point3(0.0f, 1.0f, 0.0f);
}

// Copies the preferences into members, so that painting and pointer handling don't look these up
// by name each time. Without preferences the members keep the values they had.
void LcViewport::readPreferences()
{
    if (!preferences)
        return;
    navigation.interactionModel = preferences->getInt("mouseInteractionModel");
    navigation.panSpeed = preferences->getFloat("mousePan");
    navigation.rotateSpeed = preferences->getFloat("mouseRotate");
    navigation.zoomSpeed = preferences->getFloat("mouseZoom");
    navigation.steadyMouse = preferences->getBool("steadyMouse");
    navigation.lazyRadius = preferences->getFloat("lazyRadius");
    const QVector3D light = preferences->getVector3D("lightPosition");
    // Stored at unit length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A zero vector has
    // no direction and stays zero.
    lightDirection = light.length() > 0.0f ? light.normalized() : QVector3D();
    backfaceCulling = preferences->getBool("backfaceCulling");
}

// The name of the changed preference is ignored; the whole set is read again, which also covers
// several changes in a row.
void LcViewport::slotPreferenceChanged(const QString&)
{
    readPreferences();
    update();
}

int LcViewport::pixelWidth() const
{
    return std::max(0, int(std::lround(width() * devicePixelRatioF())));
}

int LcViewport::pixelHeight() const
{
    return std::max(0, int(std::lround(height() * devicePixelRatioF())));
}

void LcViewport::makeContextCurrent()
{
    makeCurrent();
}

// Qt calls this once for every new context, so it can run again after re-parenting. All context
// state is set up anew here, while the steps under firstInitialisation happen a single time.
void LcViewport::initializeGL()
{
    makeCurrent();
    // The context may go before the widget (re-parenting, shutdown): make
    // it current for whatever Qt releases with it.
    if (QOpenGLContext* glContext = context())
        connect(glContext, &QOpenGLContext::aboutToBeDestroyed, this,
                [this] {
                    makeCurrent();
                    doneCurrent();
                },
                Qt::UniqueConnection);
    // The other methods test this flag before they make OpenGL calls; on failure it stays false
    // and the view paints nothing.
    functionsReady = initializeOpenGLFunctions();
    if (!functionsReady)
    {
        lcLog(interface, "OpenGL failed to initialize!");
        return;
    }
    if (interface)
        interface->initializeGL();
    lcLog(interface, "OpenGL vendor:", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    lcLog(interface, "OpenGL renderer:", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    lcLog(interface, "OpenGL version:", reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    // OpenGL clamps the clear depth to the range 0 to 1, so this acts as 1.0, the farthest depth.
    // The larger values used for painting and picking act the same way.
    glClearDepth(50.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat ambient[] = {0.7f, 0.7f, 0.7f, 1.0f};
    const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    const GLfloat specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    // Must follow the call above, which sets both sides: it replaces the diffuse colour of back
    // faces alone. Two-sided lighting makes the difference visible.
    glMaterialfv(GL_BACK, GL_DIFFUSE, white);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    buildBitmapFont();
    if (scene)
    {
        // The scene gets its size before its own initializeGL, so that it can already rely on it
        // there.
        scene->viewportWidth = pixelWidth();
        scene->viewportHeight = pixelHeight();
        scene->initializeGL();
    }
    if (camera())
        camera()->resetView(false);
    // A later context must not restore the window layout over what the user has arranged since,
    // nor announce a first frame again.
    if (firstInitialisation)
    {
        firstInitialisation = false;
        if (interface)
            interface->restoreLayout();
        Q_EMIT signalFirstFrame();
    }
}

void LcViewport::resizeGL(int, int)
{
    // Qt hands the size in widget pixels; GL works in physical ones.
    const int w = pixelWidth();
    const int h = pixelHeight();
    // A resize can arrive after OpenGL failed to initialise; the sizes below are still recorded
    // then, but no OpenGL call is made.
    if (functionsReady)
        glViewport(0, 0, w, h);
    // The overlay is an ordinary child widget, so it takes logical pixels, unlike the scene's
    // fields below.
    if (overlay)
        overlay->setGeometry(0, 0, width(), height());
    if (scene)
    {
        scene->viewportWidth = w;
        scene->viewportHeight = h;
        scene->viewportRect[0] = 0;
        scene->viewportRect[1] = 0;
        scene->viewportRect[2] = w;
        scene->viewportRect[3] = h;
    }
}

// The camera needs the current aspect and size before it builds its matrices, so applyGlMatrices
// comes last. paintGL calls this after placing the light.
void LcViewport::setupCamera()
{
    if (!camera())
        return;
    camera()->setAspect(aspectOf(pixelWidth(), pixelHeight()));
    camera()->setViewportWidth(pixelWidth());
    camera()->setViewportHeight(pixelHeight());
    camera()->applyGlMatrices();
}

// Picking, projectPoints and viewRay all multiply this onto the camera's matrix. It has to stay in
// step with what the scene applies when drawing, or the cursor would hit a different place than
// the one shown.
Mat4 LcViewport::sceneTransform() const
{
    // The same transform as LcScene::applySceneTransform, as a matrix.
    Mat4 m = identity();
    if (!scene)
        return m;
    LcCamera* c = camera();
    LcObject* central = scene->centralObject;
    if (central)
    {
        // A zero or non-finite scale would leave a matrix without a usable inverse, and viewRay
        // needs that inverse; such a scale counts as 1.
        float s = central->unitScale;
        if (!std::isfinite(s) || s == 0.0f)
            s = 1.0f;
        m[0] = m[5] = m[10] = s;
        // The pivot can't be asked for without a camera, so only the scale applies.
        if (!c)
            return m;
        // An orthographic view, or one told to centre on the object, uses the middle of the
        // object's box; a perspective view otherwise uses the camera's pivot.
        const Point3 centre = (c->isOrthographic() || scene->centerOnCentralObject)
                                  ? Point3(central->boxCenter[0], central->boxCenter[1],
                                           central->boxCenter[2])
                                  : c->getPivot();
        return translate(m, -centre.x, -centre.y, -centre.z);
    }
    // With no central object there is no box to centre on: the matrix stays the identity when
    // centring is asked for or no camera exists, and otherwise the camera's pivot supplies the
    // offset.
    if (scene->centerOnCentralObject || !c)
        return m;
    const Point3& pivot = c->getPivot();
    return translate(m, -pivot.x, -pivot.y, -pivot.z);
}

// Makes one drawing unit equal one physical pixel with the origin at the bottom left, and turns
// lighting off so that plain glColor values show. The camera's matrices are overwritten and not
// restored, so 3D drawing has to come before it.
void LcViewport::setPixelProjection()
{
    if (!functionsReady)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, pixelWidth(), 0.0, pixelHeight(), -100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// Draws through OpenGL's selection mode and returns the name of the nearest hit, or -1 when
// nothing can be drawn. The position goes to gluPickMatrix unchanged, so it must be in physical
// pixels with y counted from the bottom. The projection and model-view matrices are left changed.
int LcViewport::pickByGlSelection(const std::function<void()>& drawForPicking, int x, int y,
                                  int size)
{
    makeCurrent();
    const int w = pixelWidth();
    const int h = pixelHeight();
    if (!functionsReady || !camera() || w <= 0 || h <= 0)
        return -1;
    camera()->setViewportWidth(w);
    camera()->setViewportHeight(h);
    // A hit with a single name takes four entries: the name count, the nearest depth, the farthest
    // depth and the name. Sixteen such hits fill the buffer.
    GLuint buffer[64] = {};
    // OpenGL requires the buffer to be set before selection mode is entered.
    glSelectBuffer(64, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    // Gives the name stack one entry, because glLoadName is an error on an empty stack.
    glPushName(0);
    glClearDepth(5000.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    GLint viewport[4] = {0, 0, w, h};
    // Must be loaded before the projection is multiplied on: it enlarges the small square around
    // the position to fill the whole clip volume, so that whatever lies outside is clipped and
    // gives no hit.
    gluPickMatrix(x, y, size, size, viewport);
    const float aspect = camera()->getAspect();
    Mat4 projection;
    if (camera()->isOrthographic())
    {
        // The distance is negative in normal use; the floor of 0.05 keeps the extent from reaching
        // zero. A distance of -20 gives 20, then 2.0 after the division, so with an aspect of 1.5
        // and no pan the view spans -3 to 3 by -2 to 2. A distance of 0 gives a half height of
        // 0.005.
        double half = camera()->getDistance() >= -0.05f ? 0.05 : -camera()->getDistance();
        half /= 10.0;
        const double px = camera()->getPanX();
        const double py = camera()->getPanY();
        projection = ortho(px - half * aspect, px + half * aspect, py - half, py + half, 0.0, 500.0);
    }
    else
    {
        // The pick reaches further than the drawn view (far plane 100).
        projection = perspective(camera()->getFov(), aspect, 0.01, 100.0);
    }
    glMultMatrixd(projection.data());
    glMatrixMode(GL_MODELVIEW);
    const Mat4 modelView = multiply(camera()->modelViewMatrix(), sceneTransform());
    glLoadMatrixd(modelView.data());
    if (drawForPicking)
        drawForPicking();
    glFinish();
    // Comes before the switch back to render mode, since name stack calls have no effect outside
    // selection mode.
    glPopName();
    // A negative count means the buffer overflowed: no hit is trusted.
    const int hits = glRenderMode(GL_RENDER);
    return nearestSelectionName(buffer, 64, hits);
}

// Refreshes the scene's hover state for a position in widget pixels. On a miss overReferenceMesh
// becomes false and the hover point, normal and mirrored values keep their old contents, so
// readers must check that flag first.
void LcViewport::pickReferenceAt(int x, int y)
{
    if (!scene)
        return;
    LcRayHit& hit = scene->hoverHit;
    // Starting from a fresh hit keeps results of the previous position from leaking into this one.
    hit = LcRayHit();
    hit.groupFilter = 1;
    hit.hit = false;
    hit.group = -1;
    hit.meshIndex = -1;
    scene->unprojectScreenPoint(x, y, scene->hoverRayOrigin, scene->hoverRayDirection);
    LcRay ray(scene->hoverRayOrigin, scene->hoverRayDirection);
    LcScene::randomizeRayColor(ray);
    // Front faces only: a surface seen from behind is not under the cursor.
    scene->overReferenceMesh = scene->intersectReferenceMeshes(ray, hit, false, true, true);
    if (!scene->overReferenceMesh)
        return;
    scene->hoverX = x;
    scene->hoverY = y;
    scene->hoverT = hit.t;
    scene->hoverPoint = hit.point;
    scene->hoverNormal = hit.normal;
    Point3 origin = scene->hoverRayOrigin;
    // The mirrored values are worked out here together with the originals, so both sides always
    // belong to the same pick.
    scene->mirroredHoverRayOrigin = scene->mirrorPoint(origin, false);
    scene->mirroredHoverRayDirection = scene->mirrorVector(scene->hoverRayDirection);
    Point3 point = hit.point;
    scene->mirroredHoverPoint = scene->mirrorPoint(point, true);
    scene->mirroredHoverNormal = scene->mirrorVector(hit.normal);
}

// Relies on paintGL having loaded identity matrices and switched off lighting and the depth test:
// the corners are given directly in clip space, from -1 to 1. Without preferences it fills the
// view with one mid grey.
void LcViewport::drawBackground()
{
    QColor bottom(128, 128, 128);
    QColor top = bottom;
    if (preferences)
    {
        const bool dark = preferences->getBool("darkMode");
        bottom = preferences->getColor(dark ? "darkBackgroundGradColor1" : "backgroundGradColor1");
        // With the gradient off, both edges get the same colour and the quad comes out flat.
        top = preferences->getBool("gradientMode")
                  ? preferences->getColor(dark ? "darkBackgroundGradColor2"
                                               : "backgroundGradColor2")
                  : bottom;
    }
    // The corners run counter-clockwise, the front-facing order set in paintGL; otherwise the
    // background would vanish when back-face culling is on.
    glBegin(GL_QUADS);
    glColor3f(bottom.redF(), bottom.greenF(), bottom.blueF());
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glColor3f(top.redF(), top.greenF(), top.blueF());
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
}

void LcViewport::paintGL()
{
    // A skipped frame returns before the counter, so framesPainted counts frames that were really
    // drawn.
    if (!functionsReady || (interface && (interface->closing || interface->isRepaintBlocked())))
        return;
    ++framesPainted;
    placeInfoText();
    glViewport(0, 0, pixelWidth(), pixelHeight());
    glClearDepth(5000.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    if (backfaceCulling)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The drawing below uses the fixed pipeline, which a program left bound from elsewhere would
    // replace.
    glUseProgram(0);
    glEnable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    drawBackground();
    glEnable(GL_DEPTH_TEST);

    glClear(GL_DEPTH_BUFFER_BIT);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    // The fourth component of 0 makes this a directional light. OpenGL transforms the position by
    // the model-view matrix of the moment, still the identity here, so the light stays fixed to
    // the eye; setting it after setupCamera would make it turn with the scene.
    const GLfloat light[] = {lightDirection.x(), lightDirection.y(), lightDirection.z(), 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    setupCamera();
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    glEnable(GL_BLEND);
    if (scene)
    {
        // The scene draws the rest and reaches the axes and the lazy mouse line through its
        // drawViewOverlays callback. The lines below do that work when there is no scene.
        scene->paintGL();
        return;
    }
    if (camera())
        camera()->drawGrid();
    setPixelProjection();
    if (camera())
        camera()->drawAxes();
    drawLazyMouseLine();
}

namespace
{
// Window x, y (from the top) and depth of one point through matrices set up
// for the whole view: the arithmetic projectPoint has always done.
Point3 windowOf(const Point3& scenePoint, const LcCameraMath::Mat4& modelView,
                const LcCameraMath::Mat4& projection, const int viewport[4], double ratio,
                bool clampToWindow)
{
    double window[3];
    // A depth of -1 is the mark for "not in view", here with a zero position.
    if (!LcCameraMath::project(scenePoint, modelView, projection, viewport, window))
        return Point3(0.0f, 0.0f, -1.0f);
    const int w = viewport[2], h = viewport[3];
    if (clampToWindow)
    {
        // In window pixels the last column is w - 1, so a width of 800 clamps to 0 through 799.
        window[0] = std::clamp(window[0], 0.0, double(w - 1));
        window[1] = std::clamp(window[1], 0.0, double(h - 1));
    }
    // A point outside the near and far planes still gets its x and y; only the depth says it is
    // out of range.
    const double depth = window[2] >= 0.0 && window[2] <= 1.0 ? window[2] : -1.0;
    // Goes back to widget pixels and flips y. At a ratio of 2 and a height of 1200, window
    // position (800, 300) becomes (400, 450).
    return Point3(float(window[0] / ratio), float((h - window[1]) / ratio), float(depth));
}
}  // namespace

Point3 LcViewport::projectPoint(const Point3& scenePoint, bool clampToWindow)
{
    Point3 window;
    projectPoints(&scenePoint, &window, 1, clampToWindow);
    return window;
}

// The windows array must have room for count points. With no camera or an empty widget, all
// results carry the depth of -1. The camera's aspect and size are updated on the way, but no
// OpenGL context is needed.
void LcViewport::projectPoints(const Point3* points, Point3* windows, size_t count,
                               bool clampToWindow)
{
    const double ratio = devicePixelRatioF();
    const int w = pixelWidth();
    const int h = pixelHeight();
    if (!camera() || w <= 0 || h <= 0)
    {
        std::fill(windows, windows + count, Point3(0.0f, 0.0f, -1.0f));
        return;
    }
    camera()->setAspect(aspectOf(w, h));
    camera()->setViewportWidth(w);
    camera()->setViewportHeight(h);
    // The camera's matrices once for all the points: tools project the whole
    // work mesh on pointer moves.
    const LcCameraMath::Mat4 modelView =
        LcCameraMath::multiply(camera()->modelViewMatrix(), sceneTransform());
    const LcCameraMath::Mat4 projection = camera()->projectionMatrix();
    const int viewport[4] = {0, 0, w, h};
    // Safe to split between threads because an index reads and writes its own elements and the
    // matrices are constant. The captured references stay valid since parallel_for returns after
    // the last block is done.
    const auto project = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            windows[i] = windowOf(points[i], modelView, projection, viewport, ratio, clampToWindow);
    };
    // A single point (projectPoint) or a few stay on this thread.
    if (count < 4096)
        project(0, count);
    else
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 2048),
                          [&](const tbb::blocked_range<size_t>& range) { project(range.begin(), range.end()); });
}

// Turns a widget position into a ray from the near to the far plane, in the coordinates points
// have before sceneTransform. The direction is not normalised: its length is the distance between
// the planes. Use the results only when it returns true, as they may be written before the last
// check fails.
bool LcViewport::viewRay(int x, int y, Point3& origin, Point3& direction)
{
    LcCamera* c = camera();
    const int w = pixelWidth();
    const int h = pixelHeight();
    if (!c || w <= 0 || h <= 0)
        return false;
    // These must be set before projectionMatrix is read, or the ray would follow the shape of an
    // earlier window size.
    c->setAspect(aspectOf(w, h));
    c->setViewportWidth(w);
    c->setViewportHeight(h);
    // One inverse for both ends of the ray, and the same one while the
    // matrices stay as they were: this runs on every pointer move.
    const Mat4 projection = c->projectionMatrix();
    const Mat4 modelView = c->modelViewMatrix();
    const Mat4 placement = sceneTransform();
    // Compares bit for bit. Values that are equal but stored differently, such as 0.0 and -0.0,
    // merely cost one more inversion.
    auto same = [](const Mat4& a, const Mat4& b) {
        return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
    };
    if (!rayInverse.valid || !same(projection, rayInverse.projection) ||
        !same(modelView, rayInverse.modelView) || !same(placement, rayInverse.scene))
    {
        // Cleared before the attempt, so a matrix that can't be inverted doesn't leave a
        // half-written inverse marked as valid.
        rayInverse.valid = false;
        if (!invert(multiply(projection, multiply(modelView, placement)), rayInverse.inverse))
            return false;
        rayInverse.projection = projection;
        rayInverse.modelView = modelView;
        rayInverse.scene = placement;
        rayInverse.valid = true;
    }
    const Mat4& inverse = rayInverse.inverse;
    const double ratio = devicePixelRatioF();
    // Maps to the range -1 to 1 and flips y. With a ratio of 2 and a window of 1600 by 1200
    // physical pixels, position (400, 150) gives nx = 800 / 1600 * 2 - 1 = 0 and ny = 900 / 1200 *
    // 2 - 1 = 0.5.
    const double nx = x * ratio / w * 2.0 - 1.0;
    const double ny = (h - y * ratio) / h * 2.0 - 1.0;
    auto unprojectDepth = [&](double nz, Point3& point) {
        double out[4];
        // The matrix is stored column by column, so a row's terms lie four apart; the last one is
        // added unscaled because the input's w is 1.
        for (int row = 0; row < 4; ++row)
            out[row] = inverse[row] * nx + inverse[4 + row] * ny + inverse[8 + row] * nz +
                       inverse[12 + row];
        // The division by w below would give infinite or undefined coordinates.
        if (out[3] == 0.0 || !std::isfinite(out[3]))
            return false;
        point.set(float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3]));
        return true;
    };
    Point3 nearPoint, farPoint;
    // Depths -1 and 1 are the near and far planes in normalised device coordinates.
    if (!unprojectDepth(-1.0, nearPoint) || !unprojectDepth(1.0, farPoint))
        return false;
    origin = nearPoint;
    direction = farPoint - nearPoint;
    return direction.length() > 0.0f;
}

// --- Input ------------------------------------------------------------------

namespace {

// Modifier keys come from the application's keyboard state at the moment
// of the event, not from the event itself.
bool altHeld()
{
    return QGuiApplication::keyboardModifiers() & Qt::AltModifier;
}

bool shiftHeld()
{
    return QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
}

LcViewportNavigation::Button navigationButton(Qt::MouseButton button)
{
    switch (button)
    {
    case Qt::LeftButton: return LcViewportNavigation::Button::Left;
    case Qt::RightButton: return LcViewportNavigation::Button::Right;
    case Qt::MiddleButton: return LcViewportNavigation::Button::Middle;
    default: return LcViewportNavigation::Button::None;
    }
}

}  // namespace

bool LcViewport::inputBlocked() const
{
    return interface && interface->isRepaintBlocked();
}

namespace {

// A copy of the event (type, button, buttons, modifiers) placed at (x, y).
QMouseEvent makeLazyMouseEvent(const QMouseEvent& event, int x, int y)
{
    const QPointF local(x, y);
    // The local and window positions are replaced, while the screen position stays that of the
    // real pointer.
    return QMouseEvent(event.type(), local, local, event.screenPos(), event.button(),
                       event.buttons(), event.modifiers());
}

}  // namespace

void LcViewport::mousePressEvent(QMouseEvent* event)
{
    if (inputBlocked())
        return;
    setFocus(Qt::MouseFocusReason);
    const bool navigating = navigation.press(navigationButton(event->button()), event->x(),
                                             event->y(), altHeld(), shiftHeld());
    // While set, the router withholds the press from the object and tool.
    if (interface)
        interface->cameraNavigating = navigating;
    if (LcExtensionManager* manager = router())
        manager->mousePress(event);
    update();
}

void LcViewport::forwardMove(QMouseEvent* event, int x, int y)
{
    // Picks first, so that the hover fields already describe this position when the manager passes
    // the move on.
    pickReferenceAt(x, y);
    LcExtensionManager* manager = router();
    if (!manager)
        return;
    if (x == event->x() && y == event->y())
    {
        manager->mouseMove(event);
        return;
    }
    // The event is copied because its position can't be changed in place; the copy lives until the
    // call returns.
    QMouseEvent moved = makeLazyMouseEvent(*event, x, y);
    manager->mouseMove(&moved);
}

void LcViewport::mouseMoveEvent(QMouseEvent* event)
{
    if (inputBlocked())
        return;
    // A mouse has no pressure, so a left drag counts as full pressure. While the pen is down the
    // value set by tabletEvent stands, since Qt delivers a mouse event for the same movement.
    if (interface && (event->buttons() & Qt::LeftButton) && !penDown)
        interface->penPressure = 1.0f;
    const bool navigating =
        navigation.move(event->x(), event->y(), altHeld(), shiftHeld(), camera());
    if (interface)
        interface->cameraNavigating = navigating;
    if (scene)
    {
        if (!navigation.lazyPointActive())
            forwardMove(event, event->x(), event->y());
        else if (navigation.updateLazyPoint())
            forwardMove(event, int(navigation.lazyPoint().x()), int(navigation.lazyPoint().y()));
    }
    update();
}

void LcViewport::mouseReleaseEvent(QMouseEvent* event)
{
    if (inputBlocked())
        return;
    setFocus(Qt::MouseFocusReason);
    // The lazy point and last position are read before navigation.release, so the release is
    // handled with the state the drag had, whatever that call resets.
    const bool lazy = navigation.lazyPointActive();
    const QPoint lagging(int(navigation.lazyPoint().x()), int(navigation.lazyPoint().y()));
    const QPoint last(navigation.lastX(), navigation.lastY());
    const LcViewportNavigation::Release release = navigation.release(altHeld());
    if (interface)
        interface->cameraNavigating = false;
    if (scene)
    {
        LcExtensionManager* manager = router();
        if (release.viewChanged && manager)
            manager->notifyViewChanged();
        // Runs before the new picks below, so it works with the hover state left by the last move.
        if (release.selectHovered)
            scene->selectHoveredReferenceMesh();
        if (lazy)
        {
            // The stroke was drawn at the lagging point, so it also ends there and not under the
            // real pointer.
            pickReferenceAt(lagging.x(), lagging.y());
            QMouseEvent moved = makeLazyMouseEvent(*event, lagging.x(), lagging.y());
            if (manager)
                manager->mouseRelease(&moved);
        }
        else
        {
            pickReferenceAt(last.x(), last.y());
            if (manager)
                manager->mouseRelease(event);
        }
    }
    update();
}

// The navigation decides first: when it reports a change of view, the manager is only notified;
// otherwise the manager gets the wheel event itself.
void LcViewport::wheelEvent(QWheelEvent* event)
{
    const Qt::KeyboardModifiers keys = QGuiApplication::keyboardModifiers();
    const bool modifier = keys & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const bool buttonDown =
        event->buttons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    LcExtensionManager* manager = router();
    if (navigation.wheel(event->angleDelta().y(), modifier, buttonDown, camera()))
    {
        if (manager)
            manager->notifyViewChanged();
    }
    else if (manager)
    {
        manager->mouseWheel(event);
    }
    update();
}

// --- Overlay ----------------------------------------------------------------

void LcViewport::buildOverlay()
{
    viewMenu = new QMenu(this);
    // The first text is shown in the menu; the second becomes the action's object name, which
    // cameraChanged uses to look up the camera.
    static const char* const views[7][2] = {
        {"Perspective", "perspective"}, {"Front", "front"}, {"Back", "back"},   {"Left", "left"},
        {"Right", "right"},             {"Top", "top"},     {"Bottom", "bottom"}};
    for (const auto& view : views)
    {
        QAction* action = viewMenu->addAction(QString::fromLatin1(view[0]));
        action->setObjectName(QString::fromLatin1(view[1]));
        connect(action, &QAction::triggered, this, &LcViewport::cameraChanged);
    }

    // Takes the font by value, so the label's or button's own settings are kept apart from the
    // size, smoothing and spacing changed here.
    auto overlayFont = [](QFont font, int pixelSize) {
        font.setPixelSize(pixelSize);
        font.setStyleStrategy(QFont::NoAntialias);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        return font;
    };
    viewMenuButton = new QPushButton(QStringLiteral("Perspective"));
    viewMenuButton->setFlat(true);
    viewMenuButton->setFont(overlayFont(viewMenuButton->font(), 13));
    // The overlay widgets lie on top of the view, so the parent widget has to filter their events
    // separately to see them.
    if (parentWidget())
        viewMenuButton->installEventFilter(parentWidget());
    viewMenuButton->setMenu(viewMenu);
    viewMenuButton->setCursor(Qt::PointingHandCursor);
    viewMenuButton->setFocusPolicy(Qt::NoFocus);
    viewMenuButton->setStyleSheet(QStringLiteral("border: none;"));
    overlayWidgets.append(viewMenuButton);

    overlay = new QWidget(this);
    overlay->setGeometry(0, 0, width(), height());
    if (parentWidget())
        overlay->installEventFilter(parentWidget());
    // Without tracking, Qt reports moves over a widget only while a button is held.
    overlay->setMouseTracking(true);

    logoLabel = new QLabel;
    const QPixmap logo(QStringLiteral("icons/logo.png"));
    logoLabel->setPixmap(logo);
    // A missing image gives a null pixmap, which has no mask to apply.
    if (!logo.isNull())
        logoLabel->setMask(logo.mask());
    logoLabel->hide();

    const QString labelStyle = QStringLiteral("color: rgba(255, 255, 255, 70%)");
    infoLabel = new QLabel;
    infoLabel->setAlignment(Qt::AlignLeft);
    infoLabel->setWordWrap(false);
    infoLabel->setContentsMargins(4, 4, 4, 4);
    infoLabel->setStyleSheet(labelStyle);
    infoLabel->setFont(overlayFont(infoLabel->font(), 12));

    objectLabel = new QLabel(QStringLiteral("Object"));
    objectLabel->setAlignment(Qt::AlignCenter);
    objectLabel->setWordWrap(false);
    objectLabel->setContentsMargins(4, 4, 4, 4);
    objectLabel->setStyleSheet(labelStyle);
    objectLabel->setFont(overlayFont(objectLabel->font(), 12));
    objectLabel->hide();

    // Installing the layout on the overlay makes the overlay the parent of the labels and the
    // button, which were created without one; they are deleted along with it.
    auto* column = new QVBoxLayout(overlay);
    column->setContentsMargins(0, 0, 0, 0);
    auto* topRow = new QHBoxLayout;
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->addWidget(logoLabel);
    topRow->addStretch();
    topRow->addWidget(objectLabel);
    topRow->addStretch();
    topRow->addWidget(viewMenuButton);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(0, 0, 0, 0);
    // Kept so that placeInfoText can shift the text through this row's left margin.
    infoRow = bottomRow;
    bottomRow->addWidget(infoLabel);
    bottomRow->addStretch();
    column->addLayout(topRow);
    column->addStretch();
    column->addLayout(bottomRow);
}

// A frame rendered right after a label was shown or hidden must already
// have the overlay laid out for it, not on the next pass of the event loop.
void LcViewport::settleOverlay()
{
    if (overlay && overlay->layout())
        overlay->layout()->activate();
}

void LcViewport::setLogoVisible(bool visible)
{
    logoLabel->setVisible(visible);
    settleOverlay();
}

void LcViewport::placeInfoText()
{
    if (!infoRow)
        return;
    QWidget* edge = leftEdgeWidget;
    // The edge widget covers part of the view only as a visible direct child; its geometry is then
    // in this widget's coordinates.
    const bool overView = edge && edge->parentWidget() == this && !edge->isWindow() &&
                          !edge->isHidden();
    // QRect::right() is the last column inside, hence the added 1: a widget at x = 0 with a width
    // of 48 has right() = 47 and gives an indent of 48.
    const int indent = overView ? std::max(0, edge->geometry().right() + 1) : 0;
    // Only a change touches the layout: this runs on every frame.
    if (infoRow->contentsMargins().left() != indent)
        infoRow->setContentsMargins(indent, 0, 0, 0);
}

void LcViewport::setInfoTextVisible(bool visible)
{
    infoLabel->setVisible(visible);
    settleOverlay();
}

void LcViewport::setOverlayWidgetsVisible(bool visible)
{
    for (QWidget* widget : overlayWidgets)
        widget->setVisible(visible);
    if (scene && scene->overlayWidget)
        scene->overlayWidget->setVisible(visible);
    settleOverlay();
}

// Works only as the slot of a menu action, because the action's object name is the key to the
// camera; a direct call finds no sender and does nothing.
void LcViewport::cameraChanged()
{
    const QObject* action = sender();
    if (!action)
        return;
    LcCamera* camera = nullptr;
    // The scene's own cameras take precedence; the cameraByName callback is asked only when the
    // scene has none.
    if (scene && !scene->cameras.isEmpty())
    {
        scene->selectCamera(action->objectName());
        camera = scene->findCamera(action->objectName());
    }
    else if (cameraByName)
    {
        camera = cameraByName(action->objectName());
        if (camera)
            setCamera(camera);
    }
    // For an unknown name the button text and the grid stay as they are.
    if (!camera)
        return;
    camera->setGridShown(gridFlag);
    viewMenuButton->setText(camera->displayText);
    setFocus(Qt::OtherFocusReason);
    update();
}

// Expects the projection of setPixelProjection to be loaded. It joins the lagging point to the
// real pointer while a steady stroke is under way and the camera is not being moved.
void LcViewport::drawLazyMouseLine()
{
    if (!functionsReady || !navigation.steadyMouseActive() || !navigation.lazyPointActive() ||
        navigation.isNavigating())
        return;
    const float h = float(pixelHeight());
    const float ratio = float(devicePixelRatioF());
    const QPointF lagging = navigation.lazyPoint() * ratio;
    const QPointF pointer = QPointF(navigation.lastX(), navigation.lastY()) * ratio;
    // The alpha grows with the lag: a distance of 10 with a radius of 40 gives 0.25.
    glColor4f(1.0f, 0.0f, 0.0f, navigation.lastLazyDistance() / navigation.lazyRadius);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(1.0f);
    glBegin(GL_LINES);
    // Widget y runs downwards and the pixel projection upwards, hence the subtraction from the
    // height.
    glVertex2f(float(lagging.x()), h - float(lagging.y()));
    glVertex2f(float(pointer.x()), h - float(pointer.y()));
    glEnd();
    glPointSize(4.0f);
    glBegin(GL_POINTS);
    glVertex2f(float(lagging.x()), h - float(lagging.y()));
    glEnd();
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
}

void LcViewport::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (inputBlocked())
        return;
    if (LcExtensionManager* manager = router())
        manager->mouseDoubleClick(event);
    update();
}

void LcViewport::tabletEvent(QTabletEvent* event)
{
    if (inputBlocked())
        return;
    // Remembers pen contact for mouseMoveEvent, which would otherwise overwrite the pen's pressure
    // with 1.
    if (event->type() == QEvent::TabletPress)
        penDown = true;
    else if (event->type() == QEvent::TabletRelease)
        penDown = false;
    if (interface)
        interface->penPressure = float(event->pressure());
    // Unaccepted, so Qt also delivers the matching mouse event.
    event->ignore();
    update();
}

void LcViewport::enterEvent(QEvent*)
{
    setFocus(Qt::OtherFocusReason);
    makeCurrent();
    setMouseTracking(true);
    LcExtensionManager* manager = router();
    LcTool* tool = manager ? manager->activeTool : nullptr;
    // A tool without a cursor of its own leaves the present one unchanged; the arrow is for having
    // no tool at all.
    if (tool && tool->cursor)
        setCursor(*tool->cursor);
    else if (!tool)
        setCursor(Qt::ArrowCursor);
    if (interface)
    {
        interface->updateShelfButtons();
        interface->showHelper(true);
    }
}

void LcViewport::leaveEvent(QEvent*)
{
    setCursor(Qt::ArrowCursor);
    if (interface)
        interface->showHelper(false);
}

// Meant for a change of tool while the pointer may be anywhere: the tool's cursor is shown only
// when the pointer is over the view.
void LcViewport::updateCursor()
{
    LcExtensionManager* manager = router();
    LcTool* tool = manager ? manager->activeTool : nullptr;
    if (underMouse())
    {
        if (tool && tool->cursor)
            setCursor(*tool->cursor);
    }
    else
    {
        setCursor(Qt::ArrowCursor);
    }
    update();
}

int LcViewport::pickByGlSelection(LcManipulator* manipulator, int x, int y, int size)
{
    if (!manipulator)
        return pickByGlSelection(std::function<void()>(), x, y, size);
    // The captured pointer is used only during this call, so the manipulator need not outlive it.
    return pickByGlSelection([manipulator] { manipulator->drawForPicking(); }, x, y, size);
}

int LcViewport::pickByGlSelection(LcObject* drawable, int x, int y, int size)
{
    // An object that is not a manipulator casts to null and so takes the path that draws nothing.
    return pickByGlSelection(dynamic_cast<LcManipulator*>(drawable), x, y, size);
}
