#pragma once

#include "common/Point3.h"
#include "framework/LcManipulator.h"

#include <QObject>
#include <QOpenGLFunctions_2_0>
#include <QString>

#include <memory>
#include <vector>

class LcConnection;
class LcInterfaceServices;
class LcObject;
class LcPreferences;
class LcScene;

// One handle of a transform manipulator: a short line in the manipulator's
// frame. The base draws, picks and drags nothing.
class LcManipulatorWidget : public QObject, public QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    // kind: 0 = moves along its axis (the only kind there is).
    LcManipulatorWidget(LcConnection* connection, const QString& name, int kind,
                        QObject* parent = nullptr);
    ~LcManipulatorWidget() override;

    virtual void draw();
    virtual void drawPick();
    // The transform a drag of the handle from one axis point to another
    // gives, as a column-major 4×4 matrix.
    virtual void drag(const Point3& from, const Point3& to, float matrix[16]);

    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    QString name;
    int kind = 0;
    bool active = false;
    bool highlighted = false;
    Point3 origin;
    Point3 direction{1.0f, 0.0f, 0.0f};
    float lineWidth = 1.0f;
    bool visible = true;
    // Links to the owning manipulator's state, set when it is added.
    const float* frame = nullptr;
    const float* handleScale = nullptr;
    const Point3* rayOrigin = nullptr;
    const Point3* rayDirection = nullptr;

protected:
    bool glReady = false;
    bool prepareGL();
};

// A handle that moves along its axis; its drag is the translation by the
// difference of the two axis points.
class LcMoveManipulatorWidget : public LcManipulatorWidget
{
    Q_OBJECT
public:
    LcMoveManipulatorWidget(LcConnection* connection, const QString& name,
                            QObject* parent = nullptr);

    void draw() override;
    void drawPick() override;
    void drag(const Point3& from, const Point3& to, float matrix[16]) override;

    float color[3] = {1.0f, 1.0f, 1.0f};
    float activeColor[3] = {1.0f, 1.0f, 0.0f};
    float highlightedColor[3] = {1.0f, 1.0f, 1.0f};

private:
    void drawLine();
};

// The on-screen transform gizmo the tools own: a frame (three axes and an
// origin, column-major like OpenGL) and handles drawn in it. The viewport
// picks its handles by GL selection (the handle's list index is its name);
// while a handle is dragged each pointer ray becomes a point on the
// handle's axis and two successive points a transform.
class LcToolManipulator : public QObject, public QOpenGLFunctions_2_0, public LcManipulator
{
    Q_OBJECT
public:
    explicit LcToolManipulator(LcConnection* connection, QObject* parent = nullptr);
    ~LcToolManipulator() override;

    // Takes ownership; the handle's pick name is its index.
    void addWidget(LcManipulatorWidget* widget);
    void setActiveWidget(int index);
    void setHighlightedWidget(int index);
    bool hasActiveWidget() const;
    // For each active handle, the point of its axis nearest to the stored
    // pointer ray; the outputs are left alone without an active handle.
    void activeAxisPoint(float& x, float& y, float& z, const Point3& reference) const;
    void dragActiveWidget(const Point3& from, const Point3& to, float matrix[16]);
    // matrix := transform × matrix.
    void applyTransform(const float transform[16]);
    void setOrigin(float x, float y, float z);
    void setXAxis(float x, float y, float z);
    void setYAxis(float x, float y, float z);
    void setZAxis(float x, float y, float z);
    // Writes the frame into `out`, or into the manipulator's own matrix.
    void setFrame(const Point3& xAxis, const Point3& yAxis, const Point3& zAxis,
                  const Point3& origin, float* out = nullptr);
    void setWidgetLineWidth(float width);
    void draw();
    void drawForPicking() override;
    // The handle under the window point (y from the top) by the viewport's
    // selection pick, or -1.
    int pick(int x, int y, int size);

    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    LcConnection* connection = nullptr;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float handleScale = 1.0f;
    std::vector<LcManipulatorWidget*> widgets;
    Point3 rayOrigin;
    Point3 rayDirection;

private:
    bool glReady = false;
    // The scene object the viewport's selection pick draws through.
    std::unique_ptr<LcObject> pickTarget;
};

// The point of a handle's axis nearest to the ray (both taken as segments
// of length 10 × the distance from the ray origin to the reference point);
// never behind the handle's origin.
void manipulatorAxisPoint(const LcManipulatorWidget& widget, const Point3& rayDirection,
                          const Point3& rayOrigin, const float frame[16], float& x, float& y,
                          float& z, const Point3& reference);
// The point of segment a0–a1 nearest to segment b0–b1 (parameters clamped
// to [0, 1]; nearly parallel segments give a0); returns the distance
// between the two nearest points.
float closestPointsSegmentSegment(const Point3& a0, const Point3& a1, const Point3& b0,
                                  const Point3& b1, Point3& pointOnA);
