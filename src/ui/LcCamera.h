#pragma once

#include <array>

#include "framework/LcObject.h"
#include "ui/LcCameraMath.h"

// One view of the scene: an orbiting perspective camera or an orthographic
// camera with fixed view angles. The camera computes its matrices itself;
// applyGlMatrices only loads them, so projection and unprojection give the
// same numbers with or without a GL context.
class LcCamera : public LcObject
{
    Q_OBJECT
public:
    LcCamera(const QString& name, const QString& displayText, LcConnection* connection);
    ~LcCamera() override;

    QString displayText;

    void rotateX(float degrees);
    void rotateY(float degrees);
    void setRotationX(float degrees);
    void setRotationY(float degrees);
    float panHorizontal(float step);
    void panVertical(float step);
    void zoom(float step);

    float getPanX() const { return panX; }
    float getPanY() const { return panY; }
    float getRotationX() const { return rotationX; }
    float getRotationY() const { return rotationY; }
    float getDistance() const { return distance; }
    float getAspect() const { return aspect; }
    float getFov() const { return fov; }
    const Point3& getPivot() const { return pivot; }
    bool isOrthographic() const { return orthographic; }
    bool isGridShown() const { return gridShown; }
    // True once the view was focused on a point rather than on the central
    // object's own centre.
    bool isFocusedOnPivot() const { return focusedOnPivot; }
    int getViewportWidth() const { return viewportWidth; }
    int getViewportHeight() const { return viewportHeight; }
    const Point3& getViewDirection() const { return viewDirection; }
    const Point3& getUpVector() const { return upVector; }
    const Point3& getRightVector() const { return rightVector; }

    // Non-finite values are ignored: a broken mesh or gesture must not put
    // NaN into the view.
    void setPanX(float value);
    void setPanY(float value);
    void setDistance(float value);
    // A non-finite or non-positive aspect counts as 1.
    void setAspect(float value);
    void setViewportWidth(int width);
    void setViewportHeight(int height);
    void setFov(float degrees);
    void setGridShown(bool shown) { gridShown = shown; }

    // Orthographic cameras only: the view's width and height in view units;
    // the distance is clamped to −0.05 first (and stored).
    void getOrthoViewSize(float& width, float& height);
    void resetView(bool far);
    void focusOn(const Point3& point);
    void setOrthographic(bool value);
    void setOrthoRotation(float x, float y, float z);
    void getOrthoRotation(float& x, float& y, float& z) const;

    // The matrices applyGlMatrices loads (the orthographic one clamps the
    // distance as getOrthoViewSize does).
    LcCameraMath::Mat4 projectionMatrix();
    LcCameraMath::Mat4 modelViewMatrix();
    // Loads both into GL (orthographic: clear depth 500) and leaves the
    // model-view matrix current. Needs a current context.
    void applyGlMatrices();
    // Window coordinates (GL y upward) and depth through the camera and an
    // extra scene transform on the model-view side.
    bool projectPoint(const Point3& point, const LcCameraMath::Mat4& sceneTransform,
                      double window[3]);
    bool unprojectPoint(double winX, double winY, double depth,
                        const LcCameraMath::Mat4& sceneTransform, Point3& point);

    void drawGrid();
    void drawAxes();

    void onPreferenceChanged(const QString& name) override;

private:
    float rotationX = 15.0f;
    float rotationY = 65.0f;
    float distance = -6.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    Point3 pivot;
    bool focusedOnPivot = false;
    float aspect = 1.0f;
    float fov = 0.0f;
    bool orthographic = false;
    int viewportWidth = 0;
    int viewportHeight = 0;
    Point3 viewDirection{0.0f, 0.0f, 1.0f};
    Point3 upVector{0.0f, 1.0f, 0.0f};
    Point3 rightVector{1.0f, 0.0f, 0.0f};
    float orthoAngles[3] = {0.0f, 0.0f, 0.0f};
    bool gridShown = true;

    // The last matrices and the state each was made from: the cursor ray
    // asks for both on every pointer move, and between moves the camera
    // rarely changes. Keys are compared bit for bit, so a result is the one
    // a fresh computation gives.
    struct MatrixCache
    {
        std::array<float, 10> key{};
        bool valid = false;
        LcCameraMath::Mat4 matrix{};
    };
    MatrixCache projectionCache;
    MatrixCache modelViewCache;

    bool canDraw();
};
