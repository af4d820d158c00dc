#pragma once

#include "scene/LcSceneView.h"
#include "ui/LcCameraMath.h"
#include "ui/LcViewportNavigation.h"

#include <QOpenGLFunctions_2_0>
#include <QOpenGLWidget>
#include <QVector3D>

#include <functional>

class LcCamera;
class QLabel;
class QMenu;
class QPushButton;
class LcConnection;
class LcInterface;
class LcPreferences;
class LcScene;

// The OpenGL view of the scene. It owns no scene data: it draws the
// background, loads the active camera's matrices and offers the scene its
// projection and view rays. GL works in physical pixels (the widget size
// times the device pixel ratio); positions handed in and out are widget
// pixels, as mouse events give them.
class LcViewport : public QOpenGLWidget, public LcSceneView, protected QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    LcViewport(LcConnection* connection, QWidget* parent = nullptr);
    ~LcViewport() override;

    QSize sizeHint() const override { return QSize(400, 400); }
    QSize minimumSizeHint() const override { return QSize(50, 50); }

    // The camera the view shows (not owned); null draws the background only.
    void setCamera(LcCamera* camera);
    LcCamera* camera() const { return activeCamera; }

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

    // Casts the view ray through the widget point into the visible
    // reference meshes and leaves ray and hit in the scene's hover state.
    void pickReferenceAt(int x, int y);

    int pixelWidth() const;
    int pixelHeight() const;

    // LcSceneView
    void makeContextCurrent() override;
    Point3 projectPoint(const Point3& scenePoint, bool clampToWindow) override;
    bool viewRay(int x, int y, Point3& origin, Point3& direction) override;

    // The steady-mouse string from the lagging point to the pointer, in
    // pixel projection; only while it is active and the camera is still.
    void drawLazyMouseLine();
    void setLogoVisible(bool visible);
    void setInfoTextVisible(bool visible);
    void setOverlayWidgetsVisible(bool visible);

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
    LcScene* scene = nullptr;
    LcInterface* interface = nullptr;
    LcPreferences* preferences = nullptr;
    LcCamera* activeCamera = nullptr;
    bool functionsReady = false;
    bool firstInitialisation = true;
    bool penDown = false;

    void drawBackground();
    void buildOverlay();
    bool inputBlocked() const;
};
