#pragma once

// The rig of the tool tests: the real main window on a copy of the factory
// data folder under an X display, reference meshes written as OBJ at test
// time and opened with the load command, a work mesh imported under them,
// an orthographic front view of known size, the tool chosen on the tool bar
// and pointer input sent to the viewport.
//
//   ToolWindowFixture: the GoogleTest fixture (skips without a display).
//   ReferenceShapes:   OBJ text of the reference and work meshes.
//   MeshSnapshot:      the mesh arrays a step must restore, compared exactly.
//   MeshRecord:        every field a tool edits (positions, normals, selection,
//                      edges, faces), compared field by field with the first
//                      difference named.
//
// The editing tools read the held modifier keys from the application
// (QGuiApplication::keyboardModifiers()), which plain sent events do not
// change: the user* pointer functions send spontaneous events, as the window
// system would, so that they do; they also carry the held buttons. The log
// capture records every log line from the moment it is started.
//
// After every step a test calls expectStepRoundTrips(), which checks the
// mesh invariants and that undo then redo give back the mesh arrays and the
// guide lines exactly.

#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcLogDevice.h"
#include "framework/LcPreferences.h"
#include "framework/LcProgramFolders.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"
#include "ui/LcCamera.h"
#include "ui/LcToolBar.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

// --- Shapes as OBJ text -----------------------------------------------------------
namespace ReferenceShapes {

struct Obj
{
    std::vector<Point3> vertices;
    std::vector<std::vector<int>> faces;  // 0-based corners

    std::string text(float scale = 1.0f) const
    {
        std::ostringstream out;
        out.precision(9);
        for (const Point3& v : vertices)
            out << "v " << v.x * scale << ' ' << v.y * scale << ' ' << v.z * scale << '\n';
        for (const auto& f : faces) {
            out << 'f';
            for (int c : f)
                out << ' ' << c + 1;
            out << '\n';
        }
        return out.str();
    }
};

// n × n quads over [x0, x1] × [y0, y1] at height z, facing +z.
inline Obj grid(int nx, int ny, float x0, float x1, float y0, float y1, float z = 0.0f)
{
    Obj o;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            o.vertices.emplace_back(x0 + (x1 - x0) * float(i) / float(nx),
                                    y0 + (y1 - y0) * float(j) / float(ny), z);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i;
            o.faces.push_back({a, a + 1, a + nx + 2, a + nx + 1});
        }
    return o;
}

// The plane z = 0 over [−1, 1]² as 2 × 2 triangles per cell.
inline Obj plane(int cells = 16)
{
    Obj q = grid(cells, cells, -1.0f, 1.0f, -1.0f, 1.0f);
    Obj o;
    o.vertices = q.vertices;
    for (const auto& f : q.faces) {
        o.faces.push_back({f[0], f[1], f[2]});
        o.faces.push_back({f[0], f[2], f[3]});
    }
    return o;
}

// Icosphere of radius r, subdivided `levels` times.
inline Obj icosphere(float r = 1.0f, int levels = 3)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    Obj o;
    o.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    o.faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
               {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (int level = 0; level < levels; ++level) {
        std::vector<std::vector<int>> next;
        std::map<std::pair<int, int>, int> middle;
        auto mid = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            auto it = middle.find(key);
            if (it != middle.end())
                return it->second;
            o.vertices.push_back((o.vertices[size_t(a)] + o.vertices[size_t(b)]) * 0.5f);
            return middle[key] = int(o.vertices.size()) - 1;
        };
        for (const auto& f : o.faces) {
            const int ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        o.faces.swap(next);
    }
    for (Point3& v : o.vertices) {
        v.normalize();
        v = v * r;
    }
    return o;
}

// Open cylinder of radius r about the y axis, from y0 to y1, as quads.
inline Obj cylinder(float r, float y0, float y1, int around = 24, int rows = 8)
{
    Obj o;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < around; ++i) {
            const float a = 2.0f * float(M_PI) * float(i) / float(around);
            o.vertices.emplace_back(r * std::sin(a), y0 + (y1 - y0) * float(j) / float(rows),
                                    r * std::cos(a));
        }
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < around; ++i) {
            const int a = j * around + i, b = j * around + (i + 1) % around;
            o.faces.push_back({a, b, b + around, a + around});
        }
    return o;
}

// The 4 × 4 quad grid over [−0.5, 0.5]² at z = 0, facing +z: 25 vertices,
// 40 edges, 16 faces; vertex (i, j) has index j · 5 + i.
inline Obj grid4x4() { return grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f); }

// Closed cube of half size h about the origin, n × n quads per side, welded
// at the seams and facing outwards. n = 1: 8 vertices, 12 edges, 6 faces.
// triangles splits every quad in two (a reference surface).
inline Obj cube(float h = 0.5f, int n = 1, bool triangles = false)
{
    Obj o;
    std::map<std::tuple<int, int, int>, int> index;
    auto vertex = [&](int i, int j, int k) {
        const auto key = std::make_tuple(i, j, k);
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        o.vertices.emplace_back(-h + 2 * h * float(i) / float(n), -h + 2 * h * float(j) / float(n),
                                -h + 2 * h * float(k) / float(n));
        return index[key] = int(o.vertices.size()) - 1;
    };
    // Each side: the fixed axis and its value, and two in-plane axes whose
    // cross product points outwards.
    struct Side { int axis, value, u, v; };
    const Side sides[6] = {{0, n, 1, 2}, {0, 0, 2, 1}, {1, n, 2, 0},
                           {1, 0, 0, 2}, {2, n, 0, 1}, {2, 0, 1, 0}};
    for (const Side& side : sides)
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                int corner[4];
                const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                for (int c = 0; c < 4; ++c) {
                    int ijk[3];
                    ijk[side.axis] = side.value;
                    ijk[side.u] = a + du[c];
                    ijk[side.v] = b + dv[c];
                    corner[c] = vertex(ijk[0], ijk[1], ijk[2]);
                }
                if (triangles) {
                    o.faces.push_back({corner[0], corner[1], corner[2]});
                    o.faces.push_back({corner[0], corner[2], corner[3]});
                } else {
                    o.faces.push_back({corner[0], corner[1], corner[2], corner[3]});
                }
            }
    return o;
}

}  // namespace ReferenceShapes

// --- Every field a tool edits, compared field by field ------------------------------
struct MeshRecord
{
    struct V { Point3 position, normal; int selected; };
    struct E { int a, b, selected; };
    struct F { std::vector<int> corners; int selected; };
    std::vector<V> vertices;
    std::vector<E> edges;
    std::vector<F> faces;

    static MeshRecord of(const LcMesh& mesh)
    {
        MeshRecord r;
        for (const LcMesh::Vertex& v : mesh.vertices)
            r.vertices.push_back({v.position, v.normal, v.selected != 0});
        for (const LcMesh::Edge& e : mesh.edges)
            r.edges.push_back({e.vertex0, e.vertex1, e.selected != 0});
        for (const LcMesh::Face& f : mesh.faces)
            r.faces.push_back({std::vector<int>(f.vertices, f.vertices + f.count), f.selected != 0});
        return r;
    }
    // The first field that differs, or an empty text when none does.
    std::string differenceFrom(const MeshRecord& o) const
    {
        std::ostringstream out;
        auto p = [](const Point3& q) {
            std::ostringstream s;
            s << '(' << q.x << ", " << q.y << ", " << q.z << ')';
            return s.str();
        };
        if (vertices.size() != o.vertices.size())
            out << "vertex count " << vertices.size() << " vs " << o.vertices.size();
        else if (edges.size() != o.edges.size())
            out << "edge count " << edges.size() << " vs " << o.edges.size();
        else if (faces.size() != o.faces.size())
            out << "face count " << faces.size() << " vs " << o.faces.size();
        else {
            for (size_t i = 0; i < vertices.size() && out.tellp() == 0; ++i) {
                const V &a = vertices[i], &b = o.vertices[i];
                if (!(a.position == b.position))
                    out << "vertex " << i << " position " << p(a.position) << " vs " << p(b.position);
                else if (!(a.normal == b.normal))
                    out << "vertex " << i << " normal " << p(a.normal) << " vs " << p(b.normal);
                else if (a.selected != b.selected)
                    out << "vertex " << i << " selected " << a.selected << " vs " << b.selected;
            }
            for (size_t i = 0; i < edges.size() && out.tellp() == 0; ++i) {
                const E &a = edges[i], &b = o.edges[i];
                if (a.a != b.a || a.b != b.b)
                    out << "edge " << i << " ends " << a.a << '-' << a.b << " vs " << b.a << '-' << b.b;
                else if (a.selected != b.selected)
                    out << "edge " << i << " selected " << a.selected << " vs " << b.selected;
            }
            for (size_t i = 0; i < faces.size() && out.tellp() == 0; ++i) {
                const F &a = faces[i], &b = o.faces[i];
                if (a.corners != b.corners)
                    out << "face " << i << " corners differ";
                else if (a.selected != b.selected)
                    out << "face " << i << " selected " << a.selected << " vs " << b.selected;
            }
        }
        return out.str();
    }
};

// --- Mesh arrays as a step must restore them ----------------------------------------
struct MeshSnapshot
{
    std::vector<Point3> positions;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<int>> faces;

    static MeshSnapshot of(const LcMesh& mesh)
    {
        MeshSnapshot s;
        for (const LcMesh::Vertex& v : mesh.vertices)
            s.positions.push_back(v.position);
        for (const LcMesh::Edge& e : mesh.edges)
            s.edges.emplace_back(e.vertex0, e.vertex1);
        for (const LcMesh::Face& f : mesh.faces)
            s.faces.push_back(std::vector<int>(f.vertices, f.vertices + f.count));
        return s;
    }
    bool operator==(const MeshSnapshot& o) const
    {
        return positions == o.positions && edges == o.edges && faces == o.faces;
    }
};

// The guide lines' samples, closed flags and types, compared exactly.
struct SketchSnapshot
{
    std::vector<std::vector<Point3>> lines;
    std::vector<int> flags;

    static SketchSnapshot of(const LcSketch& sketch)
    {
        SketchSnapshot s;
        for (const LcSketchLine* line : sketch.lines) {
            std::vector<Point3> points;
            for (const LcSketchSample& sample : line->samples)
                points.push_back(sample.position);
            s.lines.push_back(points);
            s.flags.push_back(int(line->closed) | (int(line->type) << 1));
        }
        return s;
    }
    bool operator==(const SketchSnapshot& o) const { return lines == o.lines && flags == o.flags; }
};

// The sample of a line whose x lies nearest to x (the first of equals).
inline Point3 sampleNearestX(const LcSketchLine& line, float x)
{
    Point3 best = line.samples.empty() ? Point3() : line.samples.front().position;
    for (const LcSketchSample& sample : line.samples)
        if (std::fabs(sample.position.x - x) < std::fabs(best.x - x))
            best = sample.position;
    return best;
}

class ToolWindowFixture : public HubFixture
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display with OpenGL";
        HubFixture::SetUp();
        // The whole factory data folder, copied: the tools read their
        // folders, the window its menus, forms and shaders from here.
        QDirIterator files(QString(ZV_DATA_DIR), QDir::Files, QDirIterator::Subdirectories);
        const QDir source(QString(ZV_DATA_DIR));
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = source.relativeFilePath(path);
            QDir().mkpath(QFileInfo(relative).path());
            QFile::copy(path, relative);
        }
        previousDataFolder = lcDataFolder;
        lcDataFolder = hub->path();
        LcReferenceMesh::dataRoot = hub->path();
        window = new Zovidiz(hub->path(), hub->path(), true);
        window->resize(1200, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_NE(window->viewport, nullptr);
        for (int i = 0; i < 300 && !window->scene->glReady; ++i)
            QTest::qWait(10);
        ASSERT_TRUE(window->scene->glReady);
        scene = window->scene;
        manager = window->extensionManager;
        viewport = window->viewport;
        settle();
    }
    void TearDown() override
    {
        if (!hub)
            return;
        // No modifier stays held for the next test.
        setHeldModifiers(Qt::NoModifier);
        delete window;
        window = nullptr;
        lcDataFolder = previousDataFolder;
        HubFixture::TearDown();
    }

    QString writeFile(const QString& name, const std::string& text)
    {
        const QString path = hub->path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), qint64(text.size()));
        return path;
    }

    // Opens the OBJ with the load command, as the user would.
    LcReferenceMesh* loadReference(const QString& name, const std::string& objText)
    {
        hub->dialogs.answerFile(writeFile(name + ".obj", objText));
        window->interface->exec("loadReference");
        LcReferenceMesh* reference = scene->activeReferenceMesh;
        EXPECT_NE(reference, nullptr);
        return reference;
    }

    // Imports the OBJ under the active reference mesh and selects it.
    LcMesh* importMesh(const QString& name, const std::string& objText)
    {
        hub->dialogs.answerFile(writeFile(name + ".obj", objText));
        window->interface->exec("loadMesh");
        auto* mesh = dynamic_cast<LcMesh*>(scene->selectedObject);
        EXPECT_NE(mesh, nullptr);
        return mesh;
    }

    // The orthographic front view (looking down −z), centred on the central
    // object, 3 view units across the viewport's height: the references of
    // extent 2 fill two thirds of it at every scale.
    void frontView()
    {
        scene->selectCamera("front");
        ASSERT_NE(scene->activeCamera, nullptr);
        scene->activeCamera->resetView(false);
        scene->activeCamera->setDistance(-15.0f);
        settle();
    }
    void perspectiveView()
    {
        scene->selectCamera("perspective");
        settle();
    }
    // Lets the window's layout come to rest (on a loaded machine the docks
    // and the viewport take their sizes late), then draws a frame, so the
    // camera projects and picks with the viewport's final size.
    void settle()
    {
        QSize last = viewport->size();
        for (int stable = 0, i = 0; stable < 3 && i < 100; ++i) {
            QTest::qWait(20);
            stable = viewport->size() == last ? stable + 1 : 0;
            last = viewport->size();
        }
        viewport->repaint();
        QApplication::processEvents();
        viewport->repaint();
    }

    // Draws a frame and waits until it has been painted. What a tool hovers
    // by window position (polygon centres, labels) is where the last frame
    // drew it, and a user always sees a frame before pointing at it; on a
    // loaded machine the frame a change scheduled may not have come yet.
    void drawFrame()
    {
        const int before = viewport->framesPainted;
        viewport->update();
        for (int i = 0; i < 1000 && viewport->framesPainted == before; ++i)
            QTest::qWait(10);
        EXPECT_GT(viewport->framesPainted, before);
    }

    // Chooses the tool with a click on its tool-bar button.
    LcTool* chooseTool(const QString& id)
    {
        LcToolButton* button = window->toolBar ? window->toolBar->findButton(id) : nullptr;
        EXPECT_NE(button, nullptr) << id.toStdString();
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_NE(manager->activeTool, nullptr);
        if (manager->activeTool) {
            EXPECT_EQ(manager->activeTool->lowerId, id.toLower());
        }
        // The tool's options panel changes the docks, and so the viewport's
        // size: points are projected only once the layout is at rest.
        settle();
        return manager->activeTool;
    }

    // Chooses a tool for a table row: the Guide Lines tool draws on the
    // selected reference mesh, so that is selected first; `kind`, when given,
    // names a button of the tool's panel that is then checked. Null (with a
    // failure) when the tool or the button is missing.
    LcTool* chooseToolOfKind(const char* id, const char* kind)
    {
        if (std::string(id) == "ReferenceGuides")
            scene->selectObject(scene->activeReferenceMesh);
        LcTool* tool = chooseTool(id);
        if (!tool || !kind)
            return tool;
        auto* button = tool->optionsWidget->findChild<QAbstractButton*>(kind);
        EXPECT_NE(button, nullptr) << kind;
        if (!button)
            return nullptr;
        if (!button->isChecked())
            button->click();
        QApplication::processEvents();
        return tool;
    }

    // Window position (y from the top) of a scene point.
    QPoint pixelOf(const Point3& point)
    {
        Point3 window3;
        scene->projectToScreen(window3, point, true, false);
        return QPoint(int(std::lround(window3.x)), int(std::lround(window3.y)));
    }
    // Hover (a pixel aside, then on it), then a left click, at a scene
    // point: the tools pick what lies under the pointer on the moves.
    void clickAt(const Point3& p)
    {
        const QPoint at = pixelOf(p);
        move(at + QPoint(1, 0));
        move(at);
        press(at);
        release(at);
    }
    // Checks or unchecks a check box (or checks a radio button) of the
    // tool's panel.
    void setOption(LcTool* tool, const char* name, bool on)
    {
        ASSERT_NE(tool, nullptr);
        auto* box = tool->optionsWidget->findChild<QAbstractButton*>(name);
        ASSERT_NE(box, nullptr) << name;
        if (box->isChecked() != on)
            box->click();
        QApplication::processEvents();
    }

    // Pointer input on the viewport. Moves carry the held buttons.
    void move(QPoint at, Qt::MouseButtons held = Qt::NoButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The viewport follows a hovering pointer only once the pointer has
        // entered it. Every test shares one virtual display, so the real
        // pointer may rest over another test's window: enter as a user would.
        if (!viewport->hasMouseTracking()) {
            const QPointF local(at);
            QEnterEvent enter(local, local, QPointF(viewport->mapToGlobal(at)));
            QApplication::sendEvent(viewport, &enter);
        }
        QMouseEvent event(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(at), Qt::NoButton,
                          held, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), viewport->mapToGlobal(at), button,
                          button, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), viewport->mapToGlobal(at),
                          button, Qt::NoButton, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    // Hover to the start, press, drag through the points in `steps` moves
    // per leg, release at the last point.
    void drag(const std::vector<QPoint>& points, int steps = 8,
              Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_FALSE(points.empty());
        move(points[0], Qt::NoButton, modifiers);
        press(points[0], button, modifiers);
        for (size_t i = 1; i < points.size(); ++i)
            for (int s = 1; s <= steps; ++s) {
                const QPointF p = QPointF(points[i - 1]) +
                                  (QPointF(points[i]) - QPointF(points[i - 1])) * (double(s) / steps);
                move(p.toPoint(), button, modifiers);
            }
        release(points.back(), button, modifiers);
    }

    // --- Pointer input as the window system delivers it -------------------------------
    // Spontaneous events also set the application's held buttons and
    // modifier keys, which the hub reads for Shift, Control and Alt.
    void sendAsUser(QEvent& event)
    {
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(viewport, &event);
    }
    // The modifier keys the application reports as held from now on.
    void setHeldModifiers(Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyRelease, Qt::Key_unknown, modifiers);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QWidget sink;
        qApp->notify(&sink, &event);
    }
    void userMove(QPoint at, Qt::MouseButtons held = Qt::NoButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (!viewport->hasMouseTracking()) {
            const QPointF local(at);
            QEnterEvent enter(local, local, QPointF(viewport->mapToGlobal(at)));
            QApplication::sendEvent(viewport, &enter);
        }
        QMouseEvent event(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(at), Qt::NoButton,
                          held, modifiers);
        sendAsUser(event);
    }
    void userPress(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), viewport->mapToGlobal(at), button,
                          button, modifiers);
        sendAsUser(event);
    }
    void userRelease(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), viewport->mapToGlobal(at),
                          button, Qt::NoButton, modifiers);
        sendAsUser(event);
    }
    // Hover, press, release: one click with the modifiers held throughout.
    void userClick(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        userMove(at, Qt::NoButton, modifiers);
        userPress(at, button, modifiers);
        userRelease(at, button, modifiers);
    }
    // A double click as Qt delivers it: press, release, double-click event,
    // release.
    void userDoubleClick(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                         Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        userClick(at, button, modifiers);
        userSecondClick(at, button, modifiers);
    }
    // The second half of a double click: the double-click event and its
    // release.
    void userSecondClick(QPoint at, Qt::MouseButton button = Qt::LeftButton,
                         Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at), viewport->mapToGlobal(at),
                          button, button, modifiers);
        sendAsUser(event);
        userRelease(at, button, modifiers);
    }
    // drag() with spontaneous events: every move carries the button and
    // the modifiers.
    void userDrag(const std::vector<QPoint>& points, int steps = 8,
                  Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_FALSE(points.empty());
        userMove(points[0], Qt::NoButton, modifiers);
        userPress(points[0], button, modifiers);
        for (size_t i = 1; i < points.size(); ++i)
            for (int s = 1; s <= steps; ++s) {
                const QPointF p = QPointF(points[i - 1]) +
                                  (QPointF(points[i]) - QPointF(points[i - 1])) * (double(s) / steps);
                userMove(p.toPoint(), button, modifiers);
            }
        userRelease(points.back(), button, modifiers);
    }
    // A key press and release on the viewport, with the modifiers held.
    void userKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        sendAsUser(down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        sendAsUser(up);
    }

    // --- Log capture --------------------------------------------------------------
    // Records every log line written from now on (earlier ones are dropped).
    void startLogCapture()
    {
        capturedLog.clear();
        if (logConnection)
            QObject::disconnect(logConnection);
        logConnection = QObject::connect(window->interface->logDevice,
                                         &LcLogDevice::signalAddLogWidgetText,
                                         [this](const QString& text) { capturedLog += text; });
    }
    QStringList capturedLogLines() const
    {
        QStringList lines = capturedLog.split('\n');
        lines.removeAll(QString());
        return lines;
    }
    // Whether a captured line contains the text.
    bool logContains(const QString& text) const
    {
        for (const QString& line : capturedLogLines())
            if (line.contains(text))
                return true;
        return false;
    }

    // The last step has the text; its undo gives back `before` and its redo
    // the state after it, field by field; the invariants hold throughout.
    void expectExactStep(LcMesh* mesh, const MeshRecord& before, const QString& text,
                         const char* where)
    {
        ASSERT_NE(mesh, nullptr) << where;
        ASSERT_GT(undoStack()->index(), 0) << where;
        EXPECT_EQ(lastStepText().toStdString(), text.toStdString()) << where;
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << where;
        const MeshRecord after = MeshRecord::of(*mesh);
        undoStack()->undo();
        EXPECT_EQ(MeshRecord::of(*mesh).differenceFrom(before), "") << where << ": after undo";
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << where << ": after undo";
        undoStack()->redo();
        EXPECT_EQ(MeshRecord::of(*mesh).differenceFrom(after), "") << where << ": after redo";
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << where << ": after redo";
    }

    // Clicks a panel button or toggles a check box of the active tool.
    void clickPanel(const QString& name)
    {
        ASSERT_NE(manager->activeTool, nullptr);
        auto* button = manager->activeTool->optionsWidget->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        QApplication::processEvents();
    }
    void setPanelInt(const QString& name, int value)
    {
        ASSERT_NE(manager->activeTool, nullptr);
        ASSERT_TRUE(manager->activeTool->setIntValue(name, value)) << name.toStdString();
    }

    QUndoStack* undoStack() const { return window->undoStack; }
    QString lastStepText() const
    {
        return undoStack()->index() > 0 ? undoStack()->text(undoStack()->index() - 1) : QString();
    }

    // The invariants, and undo then redo of the last step restore the mesh
    // arrays (when a mesh is given) and the guide lines exactly.
    void expectStepRoundTrips(LcMesh* mesh, const char* where)
    {
        if (mesh) {
            EXPECT_TRUE(meshInvariantsHold(*mesh)) << where;
        }
        const MeshSnapshot meshAfter = mesh ? MeshSnapshot::of(*mesh) : MeshSnapshot();
        const SketchSnapshot sketchAfter = SketchSnapshot::of(*scene->mainSketch);
        ASSERT_GT(undoStack()->index(), 0) << where;
        undoStack()->undo();
        if (mesh) {
            EXPECT_TRUE(meshInvariantsHold(*mesh)) << where;
        }
        undoStack()->redo();
        if (mesh) {
            EXPECT_TRUE(MeshSnapshot::of(*mesh) == meshAfter) << where << ": mesh differs after undo, redo";
            EXPECT_TRUE(meshInvariantsHold(*mesh)) << where;
        }
        EXPECT_TRUE(SketchSnapshot::of(*scene->mainSketch) == sketchAfter)
            << where << ": guide lines differ after undo, redo";
    }

    Zovidiz* window = nullptr;
    LcScene* scene = nullptr;
    LcExtensionManager* manager = nullptr;
    LcViewport* viewport = nullptr;
    QString previousDataFolder;
    QString capturedLog;
    QMetaObject::Connection logConnection;
};
