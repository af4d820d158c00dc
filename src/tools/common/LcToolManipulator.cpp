/*
 * Draws, picks and drags the handles of a transform gizmo. The manipulator holds one column-major
 * matrix, a handle scale and a pointer ray, and its handles read the matrix and scale through
 * pointers set when they are added. A drag runs in steps: pick a handle, make it active, store the
 * pointer ray, turn it into a point on the handle's axis, turn two such points into a transform
 * and apply that to the matrix. OpenGL functions are set up when a context is current, and drawing
 * is skipped until that has worked.
 */
#include "tools/common/LcToolManipulator.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcObject.h"
#include "scene/LcScene.h"

#include <QOpenGLContext>

#include <algorithm>
#include <cmath>

namespace {

// Column-major: elements 12 to 14 hold the translation. The bottom row is ignored, so the matrix
// must be affine.
Point3 transformPoint(const float m[16], const Point3& p)
{
    return Point3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                  m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                  m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// Leaves out the translation, since a direction must not change when the frame moves.
Point3 transformVector(const float m[16], const Point3& v)
{
    return Point3(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                  m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

// The scene object through which the viewport's selection pick draws the
// handles: the pick seam takes scene objects that are manipulators.
class ManipulatorPickTarget : public LcObject, public LcManipulator
{
public:
    ManipulatorPickTarget(LcConnection* connection, LcToolManipulator* owner)
        : LcObject(QStringLiteral("manipulator"), connection), owner(owner)
    {
    }
    void drawForPicking() override { owner->drawForPicking(); }

private:
    // Not owned. The manipulator owns this target, so the pointer holds as long as the target
    // lives.
    LcToolManipulator* owner;
};

}  // namespace

// Solves for the nearest points of the two infinite lines, then clamps s and t to the segments.
// For A from (0,0,0) to (10,0,0) and B from (3,5,0) to (3,1,0), s is 480 / 1600 = 0.3 and t is
// 1.25. So t becomes 1, s is computed again as 0.3, and the result is (3,0,0) at distance 1.
float closestPointsSegmentSegment(const Point3& a0, const Point3& a1, const Point3& b0,
                                  const Point3& b1, Point3& pointOnA)
{
    // Also compared with squared lengths, so a segment up to 0.01 long is treated as a point and
    // its length is never divided by.
    constexpr float kEpsilon = 1e-4f;
    const Point3 d1 = a1 - a0;
    const Point3 d2 = b1 - b0;
    const Point3 r = a0 - b0;
    const float a = d1.dot(d1);
    const float e = d2.dot(d2);
    const float f = d2.dot(r);
    float s = 0.0f, t = 0.0f;
    if (a <= kEpsilon && e <= kEpsilon) {
        s = t = 0.0f;
    } else if (a <= kEpsilon) {
        t = clamp01(f / e);
    } else {
        const float c = d1.dot(r);
        if (e <= kEpsilon) {
            s = clamp01(-c / a);
        } else {
            const float b = d1.dot(d2);
            const float denominator = a * e - b * b;
            float numerator = b * f - c * e;
            if (std::fabs(numerator) < kEpsilon)
                numerator = 0.0f;
            // The denominator nears zero as the segments become parallel; s then starts at 0
            // instead of being divided by almost nothing.
            s = denominator >= kEpsilon ? clamp01(numerator / denominator) : 0.0f;
            t = (b * s + f) / e;
            // Clamping t moves the point on B, so s must be computed again for the end of B that
            // was chosen.
            if (t < 0.0f) {
                t = 0.0f;
                s = clamp01(-c / a);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = clamp01((b - c) / a);
            }
        }
    }
    pointOnA = a0 + d1 * s;
    const Point3 pointOnB = b0 + d2 * t;
    const float distance = pointOnA.distanceTo(pointOnB);
    return std::isfinite(distance) ? distance : 0.0f;
}

// Moves the handle's axis into the space of the ray and intersects the two as segments. The
// segment length grows with the distance to the reference: a ray origin 30 away gives a factor of
// 300.
void manipulatorAxisPoint(const LcManipulatorWidget& widget, const Point3& rayDirection,
                          const Point3& rayOrigin, const float frame[16], float& x, float& y,
                          float& z, const Point3& reference)
{
    const Point3 start = transformPoint(frame, widget.origin);
    const Point3 axis = transformVector(frame, widget.direction);
    const float length = 10.0f * rayOrigin.distanceTo(reference);
    Point3 point;
    closestPointsSegmentSegment(start, start + axis * length, rayOrigin,
                                rayOrigin + rayDirection * length, point);
    // Falls back to the handle's own start so that a degenerate ray does not pass NaN or infinity
    // on to the drag.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        point = start;
    x = point.x;
    y = point.y;
    z = point.z;
}

// --- Handles -------------------------------------------------------------------

LcManipulatorWidget::LcManipulatorWidget(LcConnection* connection, const QString& name, int kind,
                                         QObject* parent)
    : QObject(parent), name(name), kind(kind)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
    // Runs after the links are copied, because a failure is logged through the interface.
    prepareGL();
}

LcManipulatorWidget::~LcManipulatorWidget() = default;

// Without a current context this returns false and logs nothing, so drawing simply tries again
// next time. Once it has succeeded, later calls return at once.
bool LcManipulatorWidget::prepareGL()
{
    if (glReady)
        return true;
    if (!QOpenGLContext::currentContext())
        return false;
    glReady = initializeOpenGLFunctions();
    if (!glReady)
        lcLog(interface, "OpenGL failed to initialize!");
    return glReady;
}

void LcManipulatorWidget::draw() {}

void LcManipulatorWidget::drawPick() {}

void LcManipulatorWidget::drag(const Point3&, const Point3&, float*) {}

LcMoveManipulatorWidget::LcMoveManipulatorWidget(LcConnection* connection, const QString& name,
                                                 QObject* parent)
    : LcManipulatorWidget(connection, name, 0, parent)
{
}

// Sets up matrix and line width for draw and drawPick. It leaves its matrix pushed, so each caller
// must end with glPopMatrix.
void LcMoveManipulatorWidget::drawLine()
{
    glPushMatrix();
    if (frame)
        glMultMatrixf(frame);
    const float scale = handleScale ? *handleScale : 1.0f;
    // Scaling comes after the frame, so it acts in handle coordinates: handles grow about the
    // frame's origin, which stays in place.
    glScalef(scale, scale, scale);
    glLineWidth(lineWidth);
}

void LcMoveManipulatorWidget::draw()
{
    if (!visible || !prepareGL())
        return;
    drawLine();
    // Highlighting wins over the active state when both are set.
    const float* c = highlighted ? highlightedColor : (active ? activeColor : color);
    glColor3f(c[0], c[1], c[2]);
    glBegin(GL_LINES);
    glVertex3f(origin.x, origin.y, origin.z);
    glVertex3f(origin.x + direction.x, origin.y + direction.y, origin.z + direction.z);
    glEnd();
    glPopMatrix();
}

// Draws the same segment as draw, so what is picked matches what is seen. No colour is set, since
// selection works by name.
void LcMoveManipulatorWidget::drawPick()
{
    if (!visible || !prepareGL())
        return;
    drawLine();
    glBegin(GL_LINES);
    glVertex3f(origin.x, origin.y, origin.z);
    glVertex3f(origin.x + direction.x, origin.y + direction.y, origin.z + direction.z);
    glEnd();
    glPopMatrix();
}

void LcMoveManipulatorWidget::drag(const Point3& from, const Point3& to, float m[16])
{
    // Indices 0, 5, 10 and 15 are the diagonal, so this writes the identity. The difference then
    // fills the translation column: from (1,0,0) to (3,0,0) sets m[12] to 2.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    const Point3 d = to - from;
    m[12] = d.x;
    m[13] = d.y;
    m[14] = d.z;
}

// --- Manipulator ------------------------------------------------------------------

LcToolManipulator::LcToolManipulator(LcConnection* connection, QObject* parent)
    : QObject(parent), connection(connection)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
    if (QOpenGLContext::currentContext()) {
        glReady = initializeOpenGLFunctions();
        if (!glReady)
            lcLog(interface, "OpenGL failed to initialize!");
    }
}

LcToolManipulator::~LcToolManipulator()
{
    // A widget that also has this manipulator as QObject parent leaves the parent's child list
    // when deleted, so Qt does not delete it a second time.
    for (LcManipulatorWidget* widget : widgets)
        delete widget;
}

// Links the handle to this manipulator's own members, so later changes of matrix, scale or ray
// reach it without another call. The order of the calls fixes the index used by pick and the set
// functions.
void LcToolManipulator::addWidget(LcManipulatorWidget* widget)
{
    if (!widget)
        return;
    widget->frame = matrix;
    widget->handleScale = &handleScale;
    widget->rayOrigin = &rayOrigin;
    widget->rayDirection = &rayDirection;
    widgets.push_back(widget);
}

// Clears every handle first, so at most one ends up active. An index out of range, such as the -1
// of a missed pick, just clears them.
void LcToolManipulator::setActiveWidget(int index)
{
    for (LcManipulatorWidget* widget : widgets)
        widget->active = false;
    if (index >= 0 && index < int(widgets.size()))
        widgets[size_t(index)]->active = true;
}

void LcToolManipulator::setHighlightedWidget(int index)
{
    for (LcManipulatorWidget* widget : widgets)
        widget->highlighted = false;
    if (index >= 0 && index < int(widgets.size()))
        widgets[size_t(index)]->highlighted = true;
}

bool LcToolManipulator::hasActiveWidget() const
{
    return std::any_of(widgets.begin(), widgets.end(),
                       [](const LcManipulatorWidget* w) { return w->active; });
}

// Uses the stored ray, so rayOrigin and rayDirection must be set for the current pointer position
// before the call.
void LcToolManipulator::activeAxisPoint(float& x, float& y, float& z,
                                        const Point3& reference) const
{
    for (const LcManipulatorWidget* widget : widgets)
        if (widget->active)
            manipulatorAxisPoint(*widget, rayDirection, rayOrigin, matrix, x, y, z, reference);
}

// Leaves the output unwritten when no handle is active, so check hasActiveWidget or fill the
// matrix before using it.
void LcToolManipulator::dragActiveWidget(const Point3& from, const Point3& to, float out[16])
{
    for (LcManipulatorWidget* widget : widgets)
        if (widget->active)
            widget->drag(from, to, out);
}

void LcToolManipulator::applyTransform(const float t[16])
{
    // Each result column needs the whole old column of the matrix, so the product is built aside
    // and copied at the end. A translation by 2 in x with the origin at x = 5 gives element 12 as
    // 1 · 5 + 2 · 1 = 7.
    float result[16];
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += t[k * 4 + row] * matrix[column * 4 + k];
            result[column * 4 + row] = sum;
        }
    std::copy(result, result + 16, matrix);
}

void LcToolManipulator::setOrigin(float x, float y, float z)
{
    matrix[12] = x;
    matrix[13] = y;
    matrix[14] = z;
    // The 1 makes this column a point that translations move; the axis setters write 0 there, so
    // their columns only turn and scale.
    matrix[15] = 1.0f;
}

// Stores the axis as given, without normalizing it, so its length scales the handles along it.
void LcToolManipulator::setXAxis(float x, float y, float z)
{
    matrix[0] = x;
    matrix[1] = y;
    matrix[2] = z;
    matrix[3] = 0.0f;
}

void LcToolManipulator::setYAxis(float x, float y, float z)
{
    matrix[4] = x;
    matrix[5] = y;
    matrix[6] = z;
    matrix[7] = 0.0f;
}

void LcToolManipulator::setZAxis(float x, float y, float z)
{
    matrix[8] = x;
    matrix[9] = y;
    matrix[10] = z;
    matrix[11] = 0.0f;
}

void LcToolManipulator::setFrame(const Point3& xAxis, const Point3& yAxis, const Point3& zAxis,
                                 const Point3& origin, float* out)
{
    // With an output given, the manipulator's own matrix is left unchanged.
    float* m = out ? out : matrix;
    const float values[16] = {xAxis.x, xAxis.y, xAxis.z, 0.0f, yAxis.x,  yAxis.y,
                              yAxis.z, 0.0f,    zAxis.x, zAxis.y, zAxis.z, 0.0f,
                              origin.x, origin.y, origin.z, 1.0f};
    std::copy(values, values + 16, m);
}

// Reaches only the handles added so far; one added later keeps its own width.
void LcToolManipulator::setWidgetLineWidth(float width)
{
    for (LcManipulatorWidget* widget : widgets)
        widget->lineWidth = width;
}

void LcToolManipulator::draw()
{
    // The constructor may have run without a context, so the setup is tried again here.
    if (!glReady && QOpenGLContext::currentContext())
        glReady = initializeOpenGLFunctions();
    if (!glReady)
        return;
    glPushMatrix();
    for (LcManipulatorWidget* widget : widgets)
        widget->draw();
    glPopMatrix();
}

void LcToolManipulator::drawForPicking()
{
    if (!glReady && QOpenGLContext::currentContext())
        glReady = initializeOpenGLFunctions();
    if (!glReady)
        return;
    glPushMatrix();
    for (size_t i = 0; i < widgets.size(); ++i) {
        // The name must be loaded before the handle's vertices are sent and outside glBegin.
        // glLoadName replaces the top of the name stack, so the selection pass must already have
        // pushed a name.
        glLoadName(GLuint(i));
        widgets[i]->drawPick();
    }
    glPopMatrix();
}

// Creates the pick target on the first call and reuses it afterwards. The scene's selection pass
// draws through it, which leads back to drawForPicking.
int LcToolManipulator::pick(int x, int y, int size)
{
    if (!scene)
        return -1;
    if (!pickTarget)
        pickTarget = std::make_unique<ManipulatorPickTarget>(connection, this);
    return scene->selectionPick(pickTarget.get(), x, y, size);
}
