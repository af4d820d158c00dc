// The extract, glue, decimate and subdivision features as a user meets them
// in the program's window: the result drawn by the viewport in each display
// mode (read back from the viewport's framebuffer), every export format read
// back by Assimp, the export loaded back as a reference mesh in one undo
// step, the panel's collapse discarding the result, and Escape during a long
// decimation.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"
#include "objects/referencemesh/objectfeatures/LcRemeshFeature.h"
#include "support/MeshInvariants.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QImage>
#include <QKeyEvent>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace
{

// What a pixel of the frame shows: the background, the reference mesh (drawn
// red), a result (drawn in the work-mesh blue), or something else.
enum class Shows
{
    Background,
    Reference,
    Result,
    Other
};

class ResultFeatureWindowTest : public FeatureWindow
{
protected:
    QImage frame()
    {
        window->viewport->update();
        return window->viewport->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }

    // What most pixels of a 5 × 5 patch around the point show.
    Shows showsAt(const QImage& image, const QImage& empty, const Point3& point)
    {
        return showsAt(image, empty, pixelOf(point));
    }
    Shows showsAt(const QImage& image, const QImage& empty, const QPoint& centre)
    {
        int counts[4] = {0, 0, 0, 0};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
            {
                const QPoint p = centre + QPoint(dx, dy);
                if (!image.rect().contains(p))
                    continue;
                const QRgb c = image.pixel(p);
                const int r = qRed(c), g = qGreen(c), b = qBlue(c);
                Shows s = Shows::Other;
                if (c == empty.pixel(p))
                    s = Shows::Background;
                else if (r > g + 40 && r > b + 40)
                    s = Shows::Reference;
                else if (b > r + 40)
                    s = Shows::Result;
                ++counts[int(s)];
            }
        return Shows(std::max_element(counts, counts + 4) - counts);
    }

    // Faces of every mesh in the file as Assimp reads it (polygons kept).
    static long assimpFaces(const QString& path)
    {
        Assimp::Importer importer;
        const aiScene* read = importer.ReadFile(path.toStdString(), 0);
        if (!read)
            return -1;
        long total = 0;
        for (unsigned m = 0; m < read->mNumMeshes; ++m)
            total += long(read->mMeshes[m]->mNumFaces);
        return total;
    }

    // The cage as an OBJ file loaded as a work mesh.
    LcMesh* loadCage(const QString& name, const QByteArray& obj)
    {
        const QString path = hub->path() + "/" + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        file.write(obj);
        file.close();
        return scene->loadMesh(path);
    }
};

// A 2 × 2 quad cage centred at x.
QByteArray quadCage(float x, float z)
{
    QByteArray text;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            text += "v " + QByteArray::number(x + 0.5 * (i - 1)) + " " + QByteArray::number(0.5 * (j - 1)) + " " +
                    QByteArray::number(z) + "\n";
    text += "f 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n";
    return text;
}

}  // namespace

// The reference mesh is drawn red and the result in the work-mesh blue: the
// result alone shows in mode 0 (the reference hidden while the feature is
// busy), the reference alone in mode 1, both in mode 2.
TEST_F(ResultFeatureWindowTest, ResultFeaturesDrawTheirDisplayModes)
{
    struct Case
    {
        const char* prefix;
        // The result covers the left half only (extract's half mask).
        bool leftHalfOnly;
    };
    for (const Case c : {Case{"extract", true}, Case{"glue", false}, Case{"decimate", false}, Case{"remesher", false}})
    {
        SCOPED_TRACE(c.prefix);
        for (LcReferenceSurface* other : QList<LcReferenceSurface*>(scene->referenceMeshes))
            dynamic_cast<LcReferenceMesh*>(other)->setButtonChecked("visible", false);
        LcReferenceMesh* ball = loadReference(QString("%1.obj").arg(c.prefix), sphereObj(1.0f));
        ASSERT_NE(ball, nullptr);
        // Red, as the colour button sets it.
        ball->setColorValue("color", QColor(230, 30, 30));
        if (!ball->groups.empty())
            ball->groups[0]->color = QColor(230, 30, 30);
        const QString prefix = c.prefix;
        const QImage empty = [&] {
            ball->setButtonChecked("visible", false);
            const QImage image = frame();
            ball->setButtonChecked("visible", true);
            return image;
        }();
        // The mask covers the vertices left of the ball's centre on screen;
        // the samples lie halfway between the centre and the outline.
        const QPoint centre = pixelOf(Point3());
        int outline = centre.x();
        ASSERT_TRUE(ball->allocateMask());
        for (uint32_t v = 0; v < ball->vertexCount; ++v)
        {
            const QPoint p = pixelOf(ball->getVertexPosition(v));
            outline = std::max(outline, p.x());
            ball->mask[v] = p.x() <= centre.x() ? 255 : 0;
        }
        ball->hasMask = true;
        const int half = (outline - centre.x()) / 2;
        ASSERT_GT(half, 10);
        const QPoint left = centre - QPoint(half, 0), right = centre + QPoint(half, 0);
        if (prefix == "glue")
            qobject_cast<QSpinBox*>(ball->findWidget("glue_resolution"))->setValue(60);
        if (prefix == "remesher")
            qobject_cast<QSpinBox*>(ball->findWidget("remesher_numFaces"))->setValue(600);
        click(ball, prefix + "_process");
        LcResultMeshFeature* f = prefix == "extract"  ? static_cast<LcResultMeshFeature*>(feature<LcExtract>(ball))
                                 : prefix == "glue"   ? static_cast<LcResultMeshFeature*>(feature<LcGlue>(ball))
                                 : prefix == "remesher" ? static_cast<LcResultMeshFeature*>(feature<LcRemesh>(ball))
                                                      : static_cast<LcResultMeshFeature*>(feature<LcDecimate>(ball));
        ASSERT_TRUE(f->hasResult()) << hub->logText().toStdString();
        EXPECT_TRUE(ball->hasBusyFeature());

        QImage image = frame();
        EXPECT_EQ(showsAt(image, empty, left), Shows::Result);
        EXPECT_EQ(showsAt(image, empty, right), c.leftHalfOnly ? Shows::Background : Shows::Result);

        click(ball, prefix + "_showOriginal");
        EXPECT_FALSE(ball->hasBusyFeature());
        const QImage original = frame();
        EXPECT_EQ(showsAt(original, empty, left), Shows::Reference);
        EXPECT_EQ(showsAt(original, empty, right), Shows::Reference);

        click(ball, prefix + "_showBoth");
        EXPECT_FALSE(ball->hasBusyFeature());
        image = frame();
        if (c.leftHalfOnly) {
            EXPECT_EQ(showsAt(image, empty, right), Shows::Reference);
        }
        // Where result and reference overlap, the result's pixels mix into
        // the reference's.
        EXPECT_NE(image, original);

        click(ball, prefix + "_showResult");
        EXPECT_TRUE(ball->hasBusyFeature());
        ball->setButtonChecked("visible", false);
    }
}

// Extract and glue write every format Assimp reads back; with the option on
// the file comes back as a reference mesh in one undo step; collapsing the
// panel discards the result (expanding keeps it).
TEST_F(ResultFeatureWindowTest, ExtractAndGlueExportLoadBackAndCollapse)
{
    for (const char* prefixText : {"extract", "glue"})
    {
        SCOPED_TRACE(prefixText);
        const QString prefix = prefixText;
        for (LcReferenceSurface* other : QList<LcReferenceSurface*>(scene->referenceMeshes))
            dynamic_cast<LcReferenceMesh*>(other)->setButtonChecked("visible", false);
        LcReferenceMesh* ball = loadReference(prefix + ".obj", sphereObj(1.0f, 12, 24));
        ASSERT_NE(ball, nullptr);
        ASSERT_TRUE(ball->allocateMask());
        for (uint32_t v = 0; v < ball->vertexCount; ++v)
            ball->mask[v] = 255;
        ball->hasMask = true;
        if (prefix == "glue")
            qobject_cast<QSpinBox*>(ball->findWidget("glue_resolution"))->setValue(30);
        LcResultMeshFeature* f = prefix == "extract" ? static_cast<LcResultMeshFeature*>(feature<LcExtract>(ball))
                                                     : static_cast<LcResultMeshFeature*>(feature<LcGlue>(ball));
        click(ball, prefix + "_process");
        ASSERT_TRUE(f->hasResult()) << hub->logText().toStdString();
        const long faces = long(f->result->numFaces);
        for (const char* suffix : {"obj", "ply", "stl", "fbx"})
        {
            const QString path = hub->path() + "/" + prefix + "." + suffix;
            hub->dialogs.answerFile(path);
            ASSERT_TRUE(f->exportResult()) << suffix;
            // STL holds triangles only: a glued quad becomes two.
            long expected = faces;
            if (QLatin1String(suffix) == QLatin1String("stl"))
                for (uint32_t k = 0; k < f->result->numFaces; ++k)
                    expected += f->result->cornerCounts[k] == 4 ? 1 : 0;
            EXPECT_EQ(assimpFaces(path), expected) << suffix;
        }

        ball->setButtonChecked(prefix + "_loadAsReference", true);
        const int references = scene->referenceMeshes.size();
        const int stack = window->undoStack->count();
        hub->dialogs.answerFile(hub->path() + "/" + prefix + "_again.ply");
        click(ball, prefix + "_save");
        EXPECT_EQ(scene->referenceMeshes.size(), references + 1);
        EXPECT_EQ(window->undoStack->count(), stack + 1);
        EXPECT_FALSE(f->hasResult());
        EXPECT_FALSE(f->busy);
        window->undoStack->undo();
        EXPECT_EQ(scene->referenceMeshes.size(), references);

        click(ball, prefix + "_process");
        ASSERT_TRUE(f->hasResult());
        ball->notifyDropPanel(prefix, true);
        EXPECT_TRUE(f->hasResult());
        ball->notifyDropPanel(prefix, false);
        EXPECT_FALSE(f->hasResult());
        EXPECT_FALSE(f->busy);
        EXPECT_FALSE(ball->hasBusyFeature());
        ball->setButtonChecked("visible", false);
    }
}

// The preview stays where it was made while the cage moves away: mode 0
// shows the preview alone (the cage hidden while busy), mode 1 the cage
// alone, mode 2 both.
TEST_F(ResultFeatureWindowTest, SubdivisionPreviewDrawsItsDisplayModes)
{
    // The work mesh lies under a reference mesh: a plane under both places,
    // hidden.
    LcReferenceMesh* plane = loadReference("plane.obj", gridObj(4, 4, 5.0f));
    ASSERT_NE(plane, nullptr);
    plane->setButtonChecked("visible", false);
    LcMesh* cage = loadCage("cage.obj", quadCage(0.0f, 0.0f));
    ASSERT_NE(cage, nullptr);
    LcMeshSubdivision* subdivision = feature<LcMeshSubdivision>(cage);
    ASSERT_NE(subdivision, nullptr);
    const QImage empty = [&] {
        cage->setButtonChecked("visible", false);
        const QImage image = frame();
        cage->setButtonChecked("visible", true);
        return image;
    }();
    qobject_cast<QSpinBox*>(cage->findWidget("subdivision_levels"))->setValue(2);
    click(cage, "subdivision_generate");
    ASSERT_TRUE(subdivision->previewMesh->visible) << hub->logText().toStdString();
    for (LcMesh::Vertex& v : cage->vertices)
        v.position.x += 1.5f;
    cage->refreshRenderPositions();

    const Point3 preview(0.0f, 0.0f, 0.0f), moved(1.5f, 0.0f, 0.0f);
    auto drawn = [&](const QImage& image, const Point3& at) { return showsAt(image, empty, at) != Shows::Background; };
    QImage image = frame();
    EXPECT_TRUE(drawn(image, preview));
    EXPECT_FALSE(drawn(image, moved));
    click(cage, "subdivision_showOriginal");
    image = frame();
    EXPECT_FALSE(drawn(image, preview));
    EXPECT_TRUE(drawn(image, moved));
    click(cage, "subdivision_showBoth");
    image = frame();
    EXPECT_TRUE(drawn(image, preview));
    EXPECT_TRUE(drawn(image, moved));

    // Collapsing the panel clears the preview and the busy flag.
    click(cage, "subdivision_showResult");
    EXPECT_TRUE(cage->hasBusyFeature());
    cage->notifyDropPanel("subdivision", true);
    EXPECT_TRUE(subdivision->previewMesh->visible);
    cage->notifyDropPanel("subdivision", false);
    EXPECT_FALSE(subdivision->previewMesh->visible);
    EXPECT_FALSE(cage->hasBusyFeature());
}

// Every export format of the subdivided mesh reads back with the level's
// quads; the created mesh passes the mesh invariants, before and after undo
// and redo.
TEST_F(ResultFeatureWindowTest, SubdivisionExportsEveryFormatAndCreatesASoundMesh)
{
    ASSERT_NE(loadReference("plane.obj", gridObj(4, 4)), nullptr);
    LcMesh* cage = loadCage("cage.obj", quadCage(0.0f, 0.0f));
    ASSERT_NE(cage, nullptr);
    qobject_cast<QSpinBox*>(cage->findWidget("subdivision_levels"))->setValue(2);
    for (const char* suffix : {"obj", "ply", "stl", "fbx"})
    {
        const QString path = hub->path() + "/subdiv." + suffix;
        hub->dialogs.answerFile(path);
        click(cage, "subdivision_exportMesh");
        // 64 quads; STL stores them as 128 triangles.
        EXPECT_EQ(assimpFaces(path), QLatin1String(suffix) == QLatin1String("stl") ? 128 : 64) << suffix;
    }
    const int stack = window->undoStack->count();
    click(cage, "subdivision_createMesh");
    ASSERT_EQ(window->undoStack->count(), stack + 1);
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "cage_subdiv");
    EXPECT_TRUE(meshInvariantsHold(*created));
    const uint32_t id = created->objectId;
    window->undoStack->undo();
    EXPECT_EQ(scene->findObject(id), nullptr);
    window->undoStack->redo();
    created = qobject_cast<LcMesh*>(scene->findObject(id));
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(meshInvariantsHold(*created));
}

// The decimated mesh as a new mesh passes the mesh invariants after create,
// undo and redo.
TEST_F(ResultFeatureWindowTest, DecimatedMeshPassesTheMeshInvariants)
{
    LcReferenceMesh* ball = loadReference("ball.obj", sphereObj(1.0f));
    ASSERT_NE(ball, nullptr);
    click(ball, "decimate_process");
    ASSERT_TRUE(feature<LcDecimate>(ball)->hasResult());
    click(ball, "decimate_createMesh");
    LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "ball_decimated");
    EXPECT_TRUE(meshInvariantsHold(*created));
    const uint32_t id = created->objectId;
    window->undoStack->undo();
    window->undoStack->redo();
    created = qobject_cast<LcMesh*>(scene->findObject(id));
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(meshInvariantsHold(*created));
}

// The bunny refined once (about 279k triangles): Escape pressed while the
// decimator works ends the run without a result, not busy, progress gone.
TEST_F(ResultFeatureWindowTest, EscapeDuringADecimationOfTheBunnyLeavesNoResult)
{
    std::ifstream in("/usr/share/glmark2/models/bunny.obj");
    if (!in)
        GTEST_SKIP() << "glmark2-data's bunny is not installed";
    // Read, split every triangle into four at its edge midpoints, write.
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "v")
        {
            std::array<float, 3> p{};
            s >> p[0] >> p[1] >> p[2];
            points.push_back(p);
        }
        else if (tag == "f")
        {
            std::vector<uint32_t> corners;
            std::string item;
            while (s >> item)
                corners.push_back(uint32_t(std::stoul(item.substr(0, item.find('/')))) - 1);
            for (size_t k = 1; k + 1 < corners.size(); ++k)
                triangles.push_back({corners[0], corners[k], corners[k + 1]});
        }
    }
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
    auto midpoint = [&](uint32_t a, uint32_t b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto found = midpoints.find(key);
        if (found != midpoints.end())
            return found->second;
        std::array<float, 3> p{};
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = (points[a][size_t(c)] + points[b][size_t(c)]) / 2;
        points.push_back(p);
        return midpoints[key] = uint32_t(points.size() - 1);
    };
    QByteArray obj;
    std::vector<std::array<uint32_t, 3>> refined;
    for (const auto& t : triangles)
    {
        const uint32_t ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
        refined.push_back({t[0], ab, ca});
        refined.push_back({ab, t[1], bc});
        refined.push_back({ca, bc, t[2]});
        refined.push_back({ab, bc, ca});
    }
    for (const auto& p : points)
        obj += "v " + QByteArray::number(p[0]) + " " + QByteArray::number(p[1]) + " " + QByteArray::number(p[2]) + "\n";
    for (const auto& t : refined)
        obj += "f " + QByteArray::number(t[0] + 1) + " " + QByteArray::number(t[1] + 1) + " " +
               QByteArray::number(t[2] + 1) + "\n";
    LcReferenceMesh* bunny = loadReference("bunny.obj", obj);
    ASSERT_NE(bunny, nullptr);
    ASSERT_GT(bunny->triangleCount, 270000u);
    LcDecimate* decimate = feature<LcDecimate>(bunny);

    // The key goes to the window once the decimator shows its progress, the
    // way a user presses it while the bar runs.
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (!pressed && window->interface->getProgressPercent() > 0)
        {
            pressed = true;
            QTest::keyPress(window, Qt::Key_Escape);
            QTest::keyRelease(window, Qt::Key_Escape);
        }
    });
    poll.start(0);
    bunny->setIntValue("decimate_percent", 1);
    hub->clearLogFile();
    click(bunny, "decimate_process");
    poll.stop();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(hub->logText().contains("Abort key pressed!"));
    EXPECT_FALSE(decimate->hasResult());
    EXPECT_FALSE(decimate->busy);
    EXPECT_FALSE(bunny->hasBusyFeature());
    EXPECT_EQ(window->interface->getProgressPercent(), 0);
    EXPECT_FALSE(window->interface->isCancelRequested());
}

