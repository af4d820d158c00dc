#pragma once

#include "scene/LcSceneView.h"
#include "ui/LcCameraMath.h"
#include "ui/LcViewportNavigation.h"

#include <QOpenGLFunctions_2_0>
#include <QOpenGLWidget>
#include <QPointer>
#include <QVector3D>

#include <functional>

class LcCamera;
class LcExtensionManager;
class LcManipulator;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class LcConnection;
class LcInterface;
class LcInterfaceServices;
class LcPreferences;
class LcScene;

// The OpenGL view of the scene. It owns no scene data: it draws the
// background, loads the active camera's matrices and offers the scene its
// projection and view rays. GL works in physical pixels (the widget size
// times the device pixel ratio); positions handed in and out are widget
// pixels, as mouse events give them.
class LcViewport : public QOpenGLWidget,
                   public LcSceneView,
                   protected QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    LcViewport(LcConnection* connection, QWidget* parent = nullptr);
    ~LcViewport() override;

    QSize sizeHint() const override { return QSize(400, 400); }
    QSize minimumSizeHint() const override { return QSize(50, 50); }

    // A camera shown instead of the scene's active one (not owned; null:
    // the scene's). Without either the view draws the background only.
    void setCamera(LcCamera* camera);
    // The camera set, else the scene's active camera.
    LcCamera* camera() const;

    void readPreferences();
    // Gives the camera the size and aspect and loads its matrices.
    void setupCamera();
    // The central object's unit scale and centre (or the camera's pivot
    // once the view was focused on a point).
    LcCameraMath::Mat4 sceneTransform() const;
    void setPixelProjection();
    // GL selection pick around the GL window point (x, y), origin bottom
    // left, in physical pixels: `drawForPicking` draws each handle under its
    // index as selection name. The nearest hit's name, or −1.
    int pickByGlSelection(const std::function<void()>& drawForPicking, int x, int y, int size);
    int pickByGlSelection(LcManipulator* manipulator, int x, int y, int size);

    // Casts the view ray through the widget point into the visible
    // reference meshes and leaves ray and hit in the scene's hover state.
    void pickReferenceAt(int x, int y);

    int pixelWidth() const;
    int pixelHeight() const;

    // LcSceneView
    void makeContextCurrent() override;
    Point3 projectPoint(const Point3& scenePoint, bool clampToWindow) override;
    void projectPoints(const Point3* points, Point3* windows, size_t count,
                       bool clampToWindow) override;
    bool viewRay(int x, int y, Point3& origin, Point3& direction) override;
    bool hasCamera() const override;
    bool isOrthographic() const override;
    Point3 cameraPivot() const override;
    Point3 cameraViewVector() const override;
    Point3 cameraUpVector() const override;
    int pickByGlSelection(LcObject* drawable, int x, int y, int size) override;
    // The active tool's cursor while the pointer is over the view, else the
    // arrow; then a repaint.
    void updateCursor();
    // The router of presses, moves, releases and wheel turns to the selected
    // object and the active tool (the scene's when not set).
    LcExtensionManager* extensionManager = nullptr;

    // The steady-mouse string from the lagging point to the pointer, in
    // pixel projection; only while it is active and the camera is still.
    void drawLazyMouseLine();
    void setLogoVisible(bool visible);
    void setInfoTextVisible(bool visible);
    void setOverlayWidgetsVisible(bool visible);
    // A widget that floats over the view's left edge (the tool buttons):
    // the statistics text keeps to its right while it is shown there.
    void setLeftEdgeWidget(QWidget* widget) { leftEdgeWidget = widget; }
    void settleOverlay();

    // Finds the scene camera of a view-menu entry's object name; set by
    // whoever owns the cameras.
    std::function<LcCamera*(const QString&)> cameraByName;

    QMenu* viewMenu = nullptr;
    QPushButton* viewMenuButton = nullptr;
    QWidget* overlay = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* infoLabel = nullptr;
    QLabel* objectLabel = nullptr;
    QList<QWidget*> overlayWidgets;
    bool gridFlag = true;

    // Frames painted so far (every paintGL call that drew).
    int framesPainted = 0;

    LcViewportNavigation navigation;
    bool backfaceCulling = false;
    QVector3D lightDirection;

public Q_SLOTS:
    void slotPreferenceChanged(const QString& propertyName);
    void cameraChanged();

Q_SIGNALS:
    void signalFirstFrame();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointer<LcScene> scene;
    QPointer<QWidget> leftEdgeWidget;
    QHBoxLayout* infoRow = nullptr;
    // Moves the statistics text right of the left-edge widget.
    void placeInfoText();
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    LcCamera* activeCamera = nullptr;
    bool functionsReady = false;
    bool firstInitialisation = true;
    bool penDown = false;
    // The inverse of the last projection x model-view x scene matrices the
    // cursor ray used, with those three: pointer moves between camera
    // changes reuse it.
    struct RayInverse
    {
        LcCameraMath::Mat4 projection{}, modelView{}, scene{}, inverse{};
        bool valid = false;
    };
    RayInverse rayInverse;

    LcExtensionManager* router() const;
    void forwardMove(QMouseEvent* event, int x, int y);
    void drawBackground();
    void buildOverlay();
    bool inputBlocked() const;
};
