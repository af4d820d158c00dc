// The reference mesh object on a real OpenGL context (Mesa under Xvfb):
// buffers read back against the plan, mask patches, and frames read back.

#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/LcReferenceMeshUndo.h"
#include "scene/LcRay.h"
#include "scene/LcScene.h"
#include "ui/LcTexture.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QSlider>
#include <QFile>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <sys/resource.h>

namespace
{

// Two unit quads facing +z: group "left" over x in [-1, 0], group "right"
// over [0, 1]; they share the two vertices on x = 0.
const char* const kTwoGroups = "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n"
                               "g left\nf 1 2 3 4\ng right\nf 2 5 6 3\n";

// Everything a test needs to draw off screen: a context, a 64 x 64 framebuffer, a temporary
// folder, a scene and a connection. Each test declares its GLScene first and its meshes after it,
// so the meshes are destroyed while the context is still current and the connection they were
// given still exists.
struct GLScene
{
    GLScene()
    {
        QSurfaceFormat format;
        format.setVersion(2, 0);
        format.setStencilBufferSize(8);
        format.setDepthBufferSize(24);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        // Stays false when the context can't be created or made current, and the constructor stops
        // there. Tests must assert ok before touching gl or fbo, which are not set up in that
        // case.
        ok = context.create() && context.makeCurrent(&surface);
        if (!ok)
            return;
        // Resolves the function pointers from the current context, so it has to follow makeCurrent
        // and come before the first gl call.
        gl.initializeOpenGLFunctions();
        QOpenGLFramebufferObjectFormat fboFormat;
        // A framebuffer object has no depth or stencil buffer unless asked for one; without this
        // attachment the depth test in frame() would have nothing to test against.
        fboFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo = std::make_unique<QOpenGLFramebufferObject>(64, 64, fboFormat);
        // Left bound for the whole test, so that every draw lands here and frame() can read it
        // back.
        fbo->bind();
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
    }

    // Writes the OBJ text to a file, since the mesh loads from a path, and returns null when
    // loading fails. A second call in the same scene overwrites two.obj. The cache folder is the
    // temporary one too, so no test sees another test's cache.
    std::unique_ptr<LcReferenceMesh> load(const char* obj)
    {
        const QString path = folder.path() + "/two.obj";
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(obj);
        file.close();
        auto mesh = std::make_unique<LcReferenceMesh>(path, path, &connection);
        mesh->cacheFolder = folder.path() + "/";
        mesh->active = true;
        // Pure red, so that any green or blue in a frame must come from something else: group
        // colours, the mask tint or lines. The wireframe is off for the same reason.
        mesh->color = QColor(255, 0, 0);
        mesh->wireframe = false;
        if (!mesh->load())
            return nullptr;
        return mesh;
    }

    // Orthographic view of x, y in [-1.5, 1.5], light along +z.
    QImage frame(LcReferenceMesh& mesh)
    {
        gl.glViewport(0, 0, 64, 64);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        // The view looks down -z. The translation by -5 below puts z = 0 midway into the 1 to 10
        // depth range, so a mesh reaching 0.8 to either side is not clipped.
        gl.glOrtho(-1.5, 1.5, -1.5, 1.5, 1, 10);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        // w = 0 makes this a direction, not a point. OpenGL transforms it by the modelview matrix
        // current at the call, hence the identity just before.
        const GLfloat light[4] = {0, 0, 1, 0};
        gl.glLightfv(GL_LIGHT0, GL_POSITION, light);
        gl.glTranslatef(0, 0, -5);
        GLint depthBefore = 0, depthAfter = 0;
        // draw() has to pop every attribute group it pushes. An unbalanced push would not show in
        // one image, but would leak state into later frames and in time overflow the stack.
        gl.glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depthBefore);
        // All passes run in ascending order, so a test sees the finished picture and need not know
        // which pass draws what.
        for (int pass = 0; pass < 7; ++pass)
            mesh.draw(pass);
        gl.glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depthAfter);
        EXPECT_EQ(depthAfter, depthBefore);
        gl.glFinish();
        return fbo->toImage();
    }

    // Members are destroyed in reverse order: the connection before the scene it points to, the
    // framebuffer while its context lives, and the context before its surface. Keep this order
    // when adding members.
    QOffscreenSurface surface;
    QOpenGLContext context;
    QOpenGLFunctions_2_0 gl;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    bool ok = false;
    QTemporaryDir folder;
    LcScene scene{nullptr, nullptr};
    LcConnection connection{&scene, nullptr, nullptr};
};

// Pixel at scene coordinates (x, y) of the orthographic view.
QColor at(const QImage& image, float x, float y)
{
    // x = -0.5 gives 1.0 / 3 * 64 = 21.3, pixel 21; x = 0.5 gives pixel 42. Coordinates must stay
    // inside the view: x = 1.5 would give 64, one past the last column.
    const int px = int((x + 1.5f) / 3.0f * 64.0f);
    // Image rows run downwards, so y is flipped: y = 1.3 gives 0.2 / 3 * 64 = 4.3, row 4 near the
    // top.
    const int py = int((1.5f - y) / 3.0f * 64.0f);
    return image.pixelColor(px, py);
}

} // namespace

// Checks the two-way bookkeeping between mesh and GPU: vertexRefs names a group, batch and slot
// for each copy of a vertex, and the test reads those slots back. It then changes one vertex's
// mask and expects every copy of it to follow.
TEST(LcReferenceMeshGL, BuffersAndMaskPatchesMatchThePlan)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    auto mesh = s.load(kTwoGroups);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->groups.size(), 3u); // world (empty), left, right
    // Even a group without faces has one batch, with zero triangles.
    EXPECT_EQ(mesh->groups[0]->batchCount, 1);
    EXPECT_EQ(mesh->groups[0]->batchTriangleCounts[0], 0);
    // Every GPU copy of a vertex holds its position; the shared vertices
    // have one copy in each group.
    size_t copies = 0;
    for (uint32_t v = 0; v < mesh->vertexCount; ++v)
    {
        copies += mesh->vertexRefs[v].size();
        for (const LcReferenceMeshVertexRef& ref : mesh->vertexRefs[v])
        {
            float p[3];
            s.gl.glBindBuffer(GL_ARRAY_BUFFER, ref.group->positionBuffers[ref.batch]);
            // Positions are tightly packed, three 4-byte floats each, so slot 5 starts at byte 60.
            s.gl.glGetBufferSubData(GL_ARRAY_BUFFER, 12 * ref.index, 12, p);
            EXPECT_EQ(p[0], mesh->positions[3 * v]);
            EXPECT_EQ(p[1], mesh->positions[3 * v + 1]);
        }
    }
    // Four vertices belong to one quad and two to both: 4 + 2 * 2 = 8.
    EXPECT_EQ(copies, 8u);
    // Index 1 is the OBJ's vertex 2 at (0, -1, 0), which both faces use.
    EXPECT_EQ(mesh->vertexRefs[1].size(), 2u);

    // The last argument asks for the upload at once; with false only the mesh's own mask changes
    // until uploadVertexMasks is called.
    mesh->setVertexMask(1, 200, true);
    for (const LcReferenceMeshVertexRef& ref : mesh->vertexRefs[1])
    {
        // Starts at a value other than the expected 200, so a read that fails and leaves it
        // untouched is noticed.
        uint8_t byte = 0;
        s.gl.glBindBuffer(GL_ARRAY_BUFFER, ref.group->maskBuffers[ref.batch]);
        s.gl.glGetBufferSubData(GL_ARRAY_BUFFER, ref.index, 1, &byte);
        EXPECT_EQ(byte, 200);
    }
    s.gl.glBindBuffer(GL_ARRAY_BUFFER, 0);

    // A ray picks the mesh through the surface interface.
    LcRay ray(Point3(0.5f, 0.2f, 5.0f), Point3(0, 0, -1));
    LcReferenceSurface::TriangleHit hit;
    // The ray comes down from z = 5 at x = 0.5, inside the right quad, so the triangle it hits
    // belongs to group 2.
    ASSERT_TRUE(mesh->intersectRay(ray, false, false, hit));
    EXPECT_EQ(mesh->getTriangleGroup(hit.triangle), 2);
}

// Mask bytes go up a batch at a time: the slots between two changed ones
// must keep their own values, and a later upload must not bring back older
// ones. Every GPU copy of every vertex is read back after each round.
TEST(LcReferenceMeshGL, BatchedMaskUploadsKeepEverySlot)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    // A 24 x 24 grid of quads in two groups.
    QByteArray obj;
    // Gives 25 x 25 = 625 vertices, enough to leave many unpainted slots between painted ones.
    const int n = 24;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            obj += QByteArray("v ") + QByteArray::number(i) + " " + QByteArray::number(j) + " 0\n";
    // The first group takes quad rows 0 to 11, the second 12 to 23. They share vertex row 12, so
    // those 25 vertices have a copy in each group.
    for (int g = 0; g < 2; ++g)
    {
        obj += g == 0 ? "g low\n" : "g high\n";
        for (int j = g * n / 2; j < (g + 1) * n / 2; ++j)
            for (int i = 0; i < n; ++i)
            {
                // OBJ indices start at 1 and a vertex row holds n + 1 entries. The first quad is 1
                // 2 27 26, counter-clockwise seen from +z.
                const int a = j * (n + 1) + i + 1;
                obj += "f " + QByteArray::number(a) + " " + QByteArray::number(a + 1) + " " +
                       QByteArray::number(a + n + 2) + " " + QByteArray::number(a + n + 1) + "\n";
            }
    }
    auto mesh = s.load(obj.constData());
    ASSERT_TRUE(mesh);
    // Compares every GPU copy with the mesh's own mask, not with the painted values, so untouched
    // slots are covered too. A failed ASSERT leaves only this lambda; the test itself goes on to
    // the next round.
    auto expectGpuMatchesMask = [&](int round) {
        for (uint32_t v = 0; v < mesh->vertexCount; ++v)
            for (const LcReferenceMeshVertexRef& ref : mesh->vertexRefs[v])
            {
                uint8_t byte = 0;
                s.gl.glBindBuffer(GL_ARRAY_BUFFER, ref.group->maskBuffers[ref.batch]);
                s.gl.glGetBufferSubData(GL_ARRAY_BUFFER, ref.index, 1, &byte);
                ASSERT_EQ(byte, mesh->mask[v]) << "round " << round << " vertex " << v;
            }
        s.gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    };
    // The strides differ, so each round overwrites some older values and leaves others standing
    // between its own. The last one has step 1 and paints every vertex.
    const struct
    {
        uint32_t step, offset;
        uint8_t value;
    } rounds[] = {{3, 0, 90}, {5, 1, 200}, {7, 2, 0}, {1, 0, 17}};
    int round = 0;
    for (const auto& r : rounds)
    {
        std::vector<uint32_t> painted;
        for (uint32_t v = r.offset; v < mesh->vertexCount; v += r.step)
        {
            // Adding v % 11 gives neighbours different bytes, so an upload shifted by one slot is
            // caught. The largest value is 200 + 10 = 210, which still fits a byte.
            mesh->setVertexMask(v, uint8_t(r.value + v % 11), false);
            painted.push_back(v);
        }
        // Only now do the new bytes go to the GPU, for the listed vertices.
        mesh->uploadVertexMasks(painted);
        expectGpuMatchesMask(round++);
    }
    // A single write goes straight up too.
    mesh->setVertexMask(5, 251, true);
    // Vertex 5 held 17 + 5 = 22 after the last round, so a write that missed the GPU would show as
    // 22 against 251.
    expectGpuMatchesMask(round);
}

// Walks one mesh through its display states and samples a few pixels after each. The states build
// on one another, so a switch that would disturb later checks is set back before going on.
TEST(LcReferenceMeshGL, GroupsColoursAndMaskOnScreen)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    auto mesh = s.load(kTwoGroups);
    ASSERT_TRUE(mesh);

    QImage image = s.frame(*mesh);
    const QColor left = at(image, -0.5f, 0.0f);
    // Lighting scales the surface colour, so lit pixels are compared with wide limits. Only unlit
    // ones, such as the background, are compared exactly.
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.green(), 80);
    EXPECT_GT(at(image, 0.5f, 0.0f).red(), 200);
    EXPECT_EQ(at(image, 1.3f, 1.3f), QColor(0, 0, 0)); // background

    // A hidden group leaves the background; group colours show, the
    // selected group in its own colour.
    mesh->setGroupValues(2, "right", false, mesh->groups[2]->color);
    image = s.frame(*mesh);
    EXPECT_EQ(at(image, 0.5f, 0.0f), QColor(0, 0, 0));
    mesh->setGroupValues(2, "right", true, QColor(0, 255, 0));
    mesh->setGroupValues(1, "left", true, QColor(0, 0, 255));
    for (auto* group : mesh->groups)
        group->selected = false;
    mesh->groups[2]->selected = true;
    mesh->selectedGroupColor = QColor(255, 255, 0);
    mesh->showGroupColors = true;
    image = s.frame(*mesh);
    EXPECT_GT(at(image, -0.5f, 0.0f).blue(), 200);
    EXPECT_LT(at(image, -0.5f, 0.0f).red(), 80);
    // The group's own colour is green and the selection colour yellow, so it is the red channel
    // that tells them apart.
    const QColor selected = at(image, 0.5f, 0.0f);
    EXPECT_GT(selected.red(), 200);
    EXPECT_GT(selected.green(), 200);
    mesh->showGroupColors = false;

    // The masked left half is tinted, and untinted after Clear Mask; the
    // undo step gives the tint back.
    for (uint32_t v = 0; v < mesh->vertexCount; ++v)
        if (mesh->positions[3 * v] < -0.5f || mesh->positions[3 * v] == 0.0f)
            mesh->setVertexMask(v, 255, true);
    // The marked vertices are those at x = -1 and x = 0. The left quad is therefore masked at all
    // four corners, while the right one is masked only along its inner edge and has little tint
    // left at x = 0.9.
    image = s.frame(*mesh);
    EXPECT_GT(at(image, -0.9f, 0.0f).blue(), 150);
    EXPECT_LT(at(image, 0.9f, 0.0f).blue(), 80);
    mesh->smoothShade = false; // the flat program shows the mask as well
    EXPECT_GT(at(s.frame(*mesh), -0.9f, 0.0f).blue(), 150);
    mesh->smoothShade = true;
    mesh->maskingShowInViewport = false;
    EXPECT_LT(at(s.frame(*mesh), -0.9f, 0.0f).blue(), 80);
    // Back on before the mask is cleared; otherwise the missing blue afterwards would prove
    // nothing about the clearing.
    mesh->maskingShowInViewport = true;

    mesh->onButtonClicked("masking_clear"); // no hub: the step runs at once
    EXPECT_FALSE(mesh->hasMask);
    EXPECT_LT(at(s.frame(*mesh), -0.9f, 0.0f).blue(), 80);

    // The wireframe overlay draws lines over the surface.
    mesh->wireframe = true;
    mesh->wireframeColor = QColor(0, 255, 0);
    image = s.frame(*mesh);
    // Counted over the whole image, because the exact pixels a thin line covers depend on the
    // rasteriser. The surface is red, so strong green can only come from the lines.
    int greenish = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            greenish += image.pixelColor(x, y).green() > 200 ? 1 : 0;
    EXPECT_GT(greenish, 20);

    // The contour ring lies outside the silhouette when the mesh is selected.
    mesh->wireframe = false;
    mesh->selected = true;
    mesh->contour = true;
    image = s.frame(*mesh);
    // Checks that the surface stays visible with the contour on; the ring's own pixels are
    // measured on the cube in ShadingVertexColoursAndContour.
    EXPECT_GT(at(image, -0.5f, 0.0f).red(), 200);
}

TEST(LcReferenceMeshGL, GroupAndMaskUndoAndStaleRecords)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    auto mesh = s.load(kTwoGroups);
    ASSERT_TRUE(mesh);
    // The undo commands hold an object id, not a pointer, and find the mesh through the scene, so
    // it has to be registered there first.
    s.scene.addObject(mesh.get(), 0);

    // The new values are filled in by the caller after construction; undo() brings back what the
    // group had before redo().
    LcReferenceMeshGroupUndoCommand rename("Change Group Name", mesh->objectId, 2, &s.connection);
    rename.newName = "ear";
    rename.newVisible = false;
    rename.newColor = QColor(1, 2, 3);
    rename.redo();
    EXPECT_EQ(mesh->groups[2]->name, "ear");
    EXPECT_FALSE(mesh->groups[2]->visible);
    rename.undo();
    EXPECT_EQ(mesh->groups[2]->name, "right");
    EXPECT_TRUE(mesh->groups[2]->visible);

    LcReferenceMeshGroupUndoCommand world("Change Group Name", mesh->objectId, 0, &s.connection);
    // Group 0 can't be edited this way: the command marks itself invalid and its redo() leaves the
    // group as it was.
    EXPECT_FALSE(world.valid);
    world.redo();
    EXPECT_EQ(mesh->groups[0]->name, "world");

    ASSERT_TRUE(mesh->invertMask());
    LcReferenceMaskUndoCommand invert("Invert Mask", mesh->objectId, &s.connection);
    // The inversion has already happened by now. The command only takes over the recorded change,
    // which is why undo() is called first.
    invert.pairs = mesh->takeMaskChange();
    invert.undo();
    for (uint32_t v = 0; v < mesh->vertexCount; ++v)
        EXPECT_EQ(mesh->mask[v], 0);
    // A record whose length no longer fits the mesh must be ignored as a whole, so the mask stays
    // at 0.
    invert.pairs.pop_back(); // as after a reload with another vertex count
    invert.redo();
    EXPECT_EQ(mesh->mask[0], 0);
    // The unique_ptr owns the mesh and frees it before s goes, so the scene's list must not keep
    // the pointer.
    s.scene.objects.removeAll(mesh.get());
}

// The file name is the id, an underscore and the cleaned object name. Needs no GL context, as the
// function is static.
TEST(LcReferenceMeshGL, DeleteBackupPathStaysInTheFolder)
{
    QTemporaryDir folder;
    const QString base = QDir(folder.path()).absolutePath();
    // Separators, dots in "..", and the NUL character are dropped, and long names are cut to 100
    // characters. For ".." nothing remains, but the id still gives a usable file name. The NUL is
    // added as a QChar because a plain literal would end there.
    const struct
    {
        QString name;
        QString file;
    } cases[] = {{"head", "7_head.lcr"},
                 {"../../x", "7_x.lcr"},
                 {"a/b\\c", "7_abc.lcr"},
                 {QString("nul") + QChar(0) + "x", "7_nulx.lcr"},
                 {QString(300, 'n'), "7_" + QString(100, 'n') + ".lcr"},
                 {"..", "7_.lcr"}};
    for (const auto& c : cases)
        EXPECT_EQ(LcReferenceMesh::deleteBackupPath(folder.path(), 7, c.name), base + "/" + c.file)
            << c.name.toStdString();
}

// Drives the property panel as a user would and checks that the fields follow. The mesh is never
// loaded, so its path need not exist.
TEST(LcReferenceMeshGL, PanelWidgetsDriveTheProperties)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
    LcReferenceMesh mesh("/scans/head.scan.obj", "/scans/head.scan.obj", &s.connection);
    // The name ends at the first dot of the file name, not the last: "head.scan.obj" gives "head".
    EXPECT_EQ(mesh.name, "head");
    EXPECT_EQ(mesh.initialName, "head");
    EXPECT_EQ(mesh.toolTip, "/scans/head.scan.obj");
    ASSERT_TRUE(mesh.findWidget("masking_intensity"));
    EXPECT_EQ(mesh.getIntProperty("masking_intensity"), 70);
    EXPECT_TRUE(mesh.getBoolProperty("masking_curvatureValley"));

    // Clicks only when the state has to change, as a click always toggles. setChecked() would not
    // do, since it doesn't emit clicked().
    auto check = [&](const char* widget, bool value) {
        auto* box = qobject_cast<QAbstractButton*>(mesh.findWidget(widget));
        ASSERT_TRUE(box) << widget;
        if (box->isChecked() != value)
            box->click(); // as the user does: check boxes report clicks

    };
    const struct
    {
        const char* widget;
        bool LcReferenceMesh::*field;
    } flags[] = {{"reference_contour", &LcReferenceMesh::contour},
                 {"reference_smoothShade", &LcReferenceMesh::smoothShade},
                 {"reference_boundingBox", &LcReferenceMesh::boundingBox},
                 {"reference_useVertexColors", &LcReferenceMesh::useVertexColors},
                 {"reference_wireframe", &LcReferenceMesh::wireframe},
                 {"reference_useTexture", &LcReferenceMesh::useTexture},
                 {"masking_showInViewport", &LcReferenceMesh::maskingShowInViewport}};
    // The sequence true, false, true forces at least two real changes whatever the starting state,
    // so a widget that isn't connected can't pass by luck.
    for (const auto& f : flags)
        for (bool value : {true, false, true})
        {
            check(f.widget, value);
            EXPECT_EQ(mesh.*(f.field), value) << f.widget;
        }
    check("visible", false);
    EXPECT_FALSE(mesh.visible);
    check("masking_curvatureCrease", true);
    EXPECT_EQ(mesh.curvatureMode, 1);
    check("masking_curvatureCombined", true);
    EXPECT_EQ(mesh.curvatureMode, 2);

    auto* slider = qobject_cast<QSlider*>(mesh.findWidget("masking_intensity"));
    ASSERT_TRUE(slider);
    slider->setValue(30);
    // The slider holds whole percents and the field a fraction: 30 becomes 0.30.
    EXPECT_FLOAT_EQ(mesh.maskingIntensity, 0.30f);
    mesh.onButtonClicked("masking_intensityReset");
    EXPECT_FLOAT_EQ(mesh.maskingIntensity, 0.70f);

    auto* nameEdit = qobject_cast<QLineEdit*>(mesh.findWidget("name"));
    ASSERT_TRUE(nameEdit);
    nameEdit->setText("skull");
    // setText() doesn't emit editingFinished(), so the test sends the signal that Enter or losing
    // focus would send.
    Q_EMIT nameEdit->editingFinished();
    EXPECT_EQ(mesh.name, "skull");
    mesh.onButtonClicked("resetName");
    EXPECT_EQ(mesh.name, "head");

    mesh.initActions();
    ASSERT_EQ(mesh.actions.size(), 6);
    EXPECT_EQ(mesh.getInfoText(), "Vertices:\t0\nTriangles:\t0");

    // A group shared at 256: the 257th name falls back to group 0.
    for (int i = 0; i < 256; ++i)
        mesh.findOrAddGroup(QString("g%1").arg(i));
    // Addresses are compared, since the caller must get the existing first group itself and not a
    // new one like it.
    EXPECT_EQ(&mesh.findOrAddGroup("one too many"), mesh.groups[0]);
    EXPECT_EQ(mesh.groups.size(), 256u);
}

// Follows one mesh through load, delete and undo. Every undo or redo that rebuilds the mesh makes
// earlier pointers stale, so it is looked up again by id each time.
TEST(LcReferenceMeshGL, DeleteAndLoadUndo)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    const QString path = s.folder.path() + "/two.obj";
    {
        // The inner scope closes the file, so its contents are on disk before the command reads
        // them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kTwoGroups);
    }
    // Load, undo, redo: the same id comes back; the push loads once.
    auto* load = new LcReferenceMeshLoadUndoCommand(path, &s.connection);
    const uint32_t id = load->objectId;
    ASSERT_NE(id, 0u);
    // There is no undo stack here, so the test makes the call that QUndoStack::push() would make.
    // One object must result, not two.
    load->redo(); // the push's redo
    EXPECT_EQ(s.scene.objects.size(), 1);
    load->undo();
    EXPECT_TRUE(s.scene.objects.isEmpty());
    EXPECT_TRUE(s.scene.referenceMeshes.isEmpty());
    load->redo();
    auto* mesh = dynamic_cast<LcReferenceMesh*>(s.scene.findObject(id));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->name, "two");
    // Deleting the command leaves the loaded mesh in the scene; the rest of the test goes on using
    // it.
    delete load;

    // Delete and undo: id, name, properties, selection and source path.
    mesh->setTextValue("name", "skull");
    mesh->setIntValue("masking_intensity", 40);
    s.scene.selectObject(mesh);
    auto* child = s.scene.createMesh("retopo", mesh, 0, 0, -1);
    ASSERT_TRUE(child);
    const uint32_t childId = child->objectId;
    auto* del = dynamic_cast<LcReferenceMeshDeleteUndoCommand*>(mesh->createDeleteUndoCommand());
    ASSERT_TRUE(del);
    EXPECT_FALSE(del->refused);
    // The name in the path is the current one, "skull", not the one taken from the source file.
    EXPECT_TRUE(del->backupPath.endsWith(QString("/%1_skull.lcr").arg(id)));
    del->redo();
    EXPECT_FALSE(s.scene.findObject(id));
    EXPECT_TRUE(s.scene.objects.isEmpty()); // the child went with it
    del->undo();
    mesh = dynamic_cast<LcReferenceMesh*>(s.scene.findObject(id));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->name, "skull");
    EXPECT_EQ(mesh->filePath, path);
    EXPECT_EQ(mesh->getIntProperty("masking_intensity"), 40);
    // Both the stored property and the fraction derived from it have to come back.
    EXPECT_FLOAT_EQ(mesh->maskingIntensity, 0.40f);
    EXPECT_EQ(s.scene.selectedObject, mesh);
    EXPECT_EQ(mesh->triangleCount, 4u);
    ASSERT_EQ(mesh->childMeshes.size(), 1);
    EXPECT_EQ(mesh->childMeshes[0]->name, "retopo");
    EXPECT_EQ(mesh->childMeshes[0]->objectId, childId);
    EXPECT_TRUE(s.scene.findObject(childId));
    delete del;

    // A backup that cannot be written refuses the delete.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again afterwards. Writing past 64 bytes
    // then fails.
    small.rlim_cur = 64;
    // The default action of SIGXFSZ ends the process. Ignored, the write just returns an error
    // that the command can react to.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    auto* refused = dynamic_cast<LcReferenceMeshDeleteUndoCommand*>(mesh->createDeleteUndoCommand());
    // Limit and signal handler are restored before any ASSERT, because a failed one returns at
    // once and would leave the whole test process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->refused);
    refused->redo();
    // The same pointer, not just the same id: a refused delete must not touch the mesh at all.
    EXPECT_EQ(s.scene.findObject(id), mesh);
    delete refused;

    // Deleting the selected reference mesh hands active, selected and
    // central over to the one that remains.
    auto* second = new LcReferenceMeshLoadUndoCommand(path, &s.connection);
    second->redo();
    auto* other = dynamic_cast<LcReferenceMesh*>(s.scene.findObject(second->objectId));
    ASSERT_TRUE(other);
    delete second;
    s.scene.selectReferenceMesh(mesh);
    s.scene.setCentralObject(mesh);
    ASSERT_EQ(s.scene.selectedObject, mesh);
    s.scene.deleteObject(id);
    EXPECT_FALSE(s.scene.findObject(id));
    EXPECT_EQ(s.scene.activeReferenceMesh, other);
    EXPECT_EQ(s.scene.centralObject, other);
    EXPECT_EQ(s.scene.selectedObject, other);
    // With no reference mesh left to take over, the selection and the active mesh become null
    // instead of pointing at a deleted object.
    s.scene.deleteObject(other->objectId);
    EXPECT_EQ(s.scene.selectedObject, nullptr);
    EXPECT_EQ(s.scene.activeReferenceMesh, nullptr);
}

TEST(LcReferenceMeshGL, ShadingVertexColoursAndContour)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    // A cube of side 1.6 with green vertex colours, seen from +z.
    QByteArray ply = "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
                     "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                     "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
    // The bits of i choose the corner: 1 for x, 2 for y, 4 for z. So i = 5 is (0.8, -0.8, 0.8).
    for (int i = 0; i < 8; ++i)
        ply += QByteArray::number((i & 1) ? 0.8 : -0.8) + " " +
               QByteArray::number((i & 2) ? 0.8 : -0.8) + " " +
               QByteArray::number((i & 4) ? 0.8 : -0.8) + " 0 255 0\n";
    // Each face starts with its corner count, then lists the corners counter-clockwise seen from
    // outside. The side facing the viewer is 4 5 7 6.
    ply += "4 0 2 3 1\n4 4 5 7 6\n4 0 1 5 4\n4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n";
    const QString path = s.folder.path() + "/cube.ply";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ply);
    }
    LcReferenceMesh mesh(path, path, &s.connection);
    mesh.cacheFolder = s.folder.path() + "/";
    ASSERT_TRUE(mesh.load());
    mesh.active = true;
    mesh.wireframe = false;
    mesh.color = QColor(255, 0, 0);
    EXPECT_EQ(mesh.boxSize[0], 1.6f);

    // Vertex colours on and off.
    ASSERT_TRUE(mesh.hasVertexColors);
    mesh.useVertexColors = true;
    QColor c = at(s.frame(mesh), 0.0f, 0.0f);
    EXPECT_GT(c.green(), 150);
    EXPECT_LT(c.red(), 80);
    mesh.useVertexColors = false;
    c = at(s.frame(mesh), 0.0f, 0.0f);
    EXPECT_GT(c.red(), 150);
    EXPECT_LT(c.green(), 80);

    // Smooth shading follows the corner normals (which lean outwards), flat
    // shading is one colour across the face.
    auto spread = [&](bool smooth) {
        // Compares the middle of the front face with a point near its corner at 0.8. Flat shading
        // still gets a tolerance of 3 for rounding.
        mesh.smoothShade = smooth;
        const QImage image = s.frame(mesh);
        return std::abs(at(image, 0.0f, 0.0f).red() - at(image, 0.7f, 0.7f).red());
    };
    EXPECT_GT(spread(true), 10);
    EXPECT_LE(spread(false), 3);
    mesh.smoothShade = true;

    // The contour: outline colour in a ring just outside the silhouette, only
    // while the mesh is selected. The central object's scale sets its width.
    LcObject central("central", &s.connection);
    central.unitScale = 0.02f; // contour distance 0.25
    s.scene.centralObject = &central;
    mesh.outlineColor = QColor(0, 0, 255);
    mesh.contour = true;
    mesh.selected = false;
    EXPECT_EQ(at(s.frame(mesh), 0.9f, 0.0f), QColor(0, 0, 0));
    mesh.selected = true;
    QImage image = s.frame(mesh);
    // The cube ends at 0.8 and the contour distance is 0.25, so x = 0.9 lies in the ring and x =
    // 1.4 well beyond it. The colour is compared exactly because the outline is not lit.
    EXPECT_EQ(at(image, 0.9f, 0.0f), QColor(0, 0, 255));
    EXPECT_EQ(at(image, 1.4f, 0.0f), QColor(0, 0, 0));
    EXPECT_GT(at(image, 0.0f, 0.0f).red(), 150); // the mesh itself stays
    // While a mesh is under edit the contour stays off.
    auto* edited = new LcMesh("edited", nullptr, 0, &s.connection);
    s.scene.activeMesh = edited;
    image = s.frame(mesh);
    EXPECT_EQ(at(image, 0.9f, 0.0f), QColor(0, 0, 0));
    EXPECT_GT(at(image, 0.0f, 0.0f).red(), 150);
    // Cleared before the delete, so that the next frame doesn't follow a dangling pointer.
    s.scene.activeMesh = nullptr;
    delete edited;
    EXPECT_EQ(at(s.frame(mesh), 0.9f, 0.0f), QColor(0, 0, 255));
    // A feature holding the mesh: it reports busy and draws nothing itself.
    EXPECT_FALSE(mesh.hasBusyFeature());
    mesh.busy = true;
    EXPECT_TRUE(mesh.hasBusyFeature());
    image = s.frame(mesh);
    EXPECT_EQ(at(image, 0.0f, 0.0f), QColor(0, 0, 0));
    EXPECT_EQ(at(image, 0.9f, 0.0f), QColor(0, 0, 0));
    mesh.busy = false;
    // central is a local that is destroyed before the scene, so the scene must let go of it here.
    s.scene.centralObject = nullptr;
}

TEST(LcReferenceMeshGL, TextureSwitchesAndBadFilesKeepIt)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    const char* const quadWithUVs = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";
    auto mesh = s.load(quadWithUVs);
    ASSERT_TRUE(mesh);
    // White lets each texture colour through unchanged, and its red channel shows when the texture
    // is off.
    mesh->color = QColor(255, 255, 255);
    // A 2×2 uncompressed true-colour TGA, all blue (BGR order).
    QByteArray tga(18, '\0');
    // In the 18-byte header, byte 2 is the image type, 12 and 14 the low bytes of width and
    // height, and 16 the bits per pixel. With 4 pixels of 3 bytes the file is 30 bytes long.
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    // The length 3 is given explicitly, since the bytes contain zeros at which the string would
    // otherwise end.
    for (int i = 0; i < 4; ++i)
        tga += QByteArray("\xff\x00\x00", 3);
    // Returns the full path. The file closes when the lambda returns, so the loader sees all the
    // bytes.
    auto write = [&](const char* name, const QByteArray& bytes) {
        const QString path = s.folder.path() + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    const QString good = write("blue.tga", tga);
    ASSERT_TRUE(mesh->loadTexture(good));
    // A successful load switches the texture on by itself.
    EXPECT_TRUE(mesh->useTexture);
    QColor c = at(s.frame(*mesh), 0.0f, 0.0f);
    EXPECT_GT(c.blue(), 150);
    EXPECT_LT(c.red(), 80);
    mesh->useTexture = false;
    c = at(s.frame(*mesh), 0.0f, 0.0f);
    EXPECT_GT(c.red(), 150);
    mesh->useTexture = true;

    QByteArray huge = tga;
    huge[12] = char(0xff);
    huge[13] = char(0x3f); // 16383 wide, with 4 pixels of data
    QByteArray rle = tga;
    rle[2] = 10;
    // Each file fails in its own way: absent, cut off after 7 of 12 pixel bytes, no image at all,
    // a header promising far more data than follows, and a run-length image with 2 bytes after the
    // header.
    const QString bad[] = {s.folder.path() + "/missing.tga", write("short.tga", tga.left(25)),
                           write("text.tga", "not an image at all, just some text here"),
                           write("huge.tga", huge), write("rle.tga", rle.left(20))};
    for (const QString& path : bad)
    {
        EXPECT_FALSE(mesh->loadTexture(path)) << path.toStdString();
        EXPECT_EQ(mesh->textureFilePath, good);
        EXPECT_TRUE(mesh->texture && mesh->texture->isLoaded());
    }
    EXPECT_GT(at(s.frame(*mesh), 0.0f, 0.0f).blue(), 150);
    mesh->onButtonClicked("resetTexture");
    EXPECT_FALSE(mesh->textureLoaded);
    EXPECT_GT(at(s.frame(*mesh), 0.0f, 0.0f).red(), 150);
}

TEST(LcReferenceMeshGL, RowCheckBoxesHideGroupsOrTheMesh)
{
    GLScene s;
    ASSERT_TRUE(s.ok);
    auto mesh = s.load(kTwoGroups);
    ASSERT_TRUE(mesh);
    s.scene.addObject(mesh.get(), 0); // group steps find the mesh by id

    // The scene-view rows: the mesh, then one row per group but "world".
    LcSceneViewTreeWidget tree;
    // Set before createTreeItem(), so that the rows are made in this tree.
    mesh->treeWidget = &tree;
    LcObjectTreeWidgetItem* row = mesh->createTreeItem();
    ASSERT_TRUE(row);
    // Row i belongs to group i + 1, as group 0 has no row.
    ASSERT_EQ(row->childCount(), 2);
    EXPECT_EQ(row->child(1)->text(0), "right");
    mesh->groups[1]->treeItem->checkBoxVisible->click();
    EXPECT_FALSE(mesh->groups[1]->visible);
    mesh->groups[1]->treeItem->checkBoxVisible->click();
    EXPECT_TRUE(mesh->groups[1]->visible);
    mesh->groups[2]->name = "ear";
    mesh->createTreeItem();
    // The second createTreeItem() call updates the existing rows, so the old row pointer is still
    // good.
    EXPECT_EQ(row->child(1)->text(0), "ear");
    mesh->setGroupValues(2, "right", true, mesh->groups[2]->color);
    // Renaming a group's row renames the group; the mesh row renames the mesh.
    mesh->groups[1]->treeItem->setText(0, "lobe");
    mesh->renameFromTreeItem(mesh->groups[1]->treeItem);
    EXPECT_EQ(mesh->groups[1]->name, "lobe");
    row->setText(0, "skull");
    mesh->renameFromTreeItem(row);
    EXPECT_EQ(mesh->name, "skull");
    // Selecting a group's row selects the mesh, that group only, and makes
    // the mesh the active reference mesh.
    mesh->selectWithUndo(mesh->groups[2]->treeItem);
    EXPECT_EQ(mesh->getSelectedGroupIndex(), 2);
    EXPECT_FALSE(mesh->groups[1]->selected);
    EXPECT_EQ(s.scene.selectedObject, mesh.get());
    EXPECT_TRUE(mesh->active);
    mesh->selectWithUndo(row);
    // Selecting the mesh's own row moves the selection from group 2 back to group 0.
    EXPECT_EQ(mesh->getSelectedGroupIndex(), 0);
    EXPECT_EQ(mesh->getTreeItem(), row);

    QCheckBox groupBox, meshBox;
    // The slot tells from this property which box was clicked: 0 stands for the whole mesh, any
    // other number for that group.
    groupBox.setProperty("groupIndex", 2);
    meshBox.setProperty("groupIndex", 0);
    // Both start checked, so the one click each gets below unchecks it and hides its target.
    groupBox.setChecked(true);
    meshBox.setChecked(true);
    QObject::connect(&groupBox, &QCheckBox::clicked, mesh.get(),
                     &LcReferenceMesh::slotCheckBoxVisibleClicked);
    QObject::connect(&meshBox, &QCheckBox::clicked, mesh.get(),
                     &LcReferenceMesh::slotCheckBoxVisibleClicked);
    groupBox.click();
    EXPECT_FALSE(mesh->groups[2]->visible);
    EXPECT_TRUE(mesh->visible);
    EXPECT_EQ(at(s.frame(*mesh), 0.5f, 0.0f), QColor(0, 0, 0));
    meshBox.click();
    EXPECT_FALSE(mesh->visible);
    // Sampled on the left quad, because the right one is already hidden and would be black anyway.
    EXPECT_EQ(at(s.frame(*mesh), -0.5f, 0.0f), QColor(0, 0, 0));
    // Taken out of the scene before the reset below frees it, so the scene keeps no pointer to a
    // deleted mesh.
    s.scene.objects.removeAll(mesh.get());
    mesh.reset(); // takes its group rows along while the tree is still there
}
