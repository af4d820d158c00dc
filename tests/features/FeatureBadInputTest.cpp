// Bad input through the extract, glue, decimate and subdivision features:
// point clouds, empty, degenerate, non-finite, non-manifold and tiny meshes,
// and options at their extremes. Each run ends in an alert or in a sound
// result (finite positions, indices in range), never a crash or a hang.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"
#include "support/MeshInvariants.h"

#include <QSpinBox>

#include <climits>
#include <cmath>

namespace
{

::testing::AssertionResult soundResult(const LcEigenMesh& mesh)
{
    // The arrays may be longer than the counts but not shorter. This comes first because the loops
    // below index up to the counts.
    if (uint32_t(mesh.V.rows()) < mesh.numVertices || uint32_t(mesh.F.rows()) < mesh.numFaces ||
        mesh.cornerCounts.size() < mesh.numFaces)
        return ::testing::AssertionFailure() << "arrays shorter than the counts";
    for (uint32_t v = 0; v < mesh.numVertices; ++v)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(mesh.V(v, c)))
                return ::testing::AssertionFailure() << "vertex " << v << " is not finite";
    for (uint32_t f = 0; f < mesh.numFaces; ++f)
    {
        // Faces may have different numbers of corners within one matrix, whose width is the upper
        // limit.
        if (mesh.cornerCounts[f] < 3 || mesh.cornerCounts[f] > uint32_t(mesh.F.cols()))
            return ::testing::AssertionFailure() << "face " << f << " has " << mesh.cornerCounts[f] << " corners";
        // Columns beyond the face's own corner count are not looked at, since they hold no corner
        // of it.
        for (uint32_t c = 0; c < mesh.cornerCounts[f]; ++c)
            if (mesh.F(f, c) < 0 || uint32_t(mesh.F(f, c)) >= mesh.numVertices)
                return ::testing::AssertionFailure() << "face " << f << " names vertex " << mesh.F(f, c);
    }
    return ::testing::AssertionSuccess();
}

// Gives the tests the one rule they all apply: a run may refuse its input with an alert or deliver
// a sound result, but it may not end silently. Its helpers count alerts, run a feature and check
// the outcome, and push values past a form's limits.
class FeatureBadInputTest : public FeatureWindow
{
protected:
    // The total so far; callers compare it before and after a step, so earlier alerts do not
    // matter.
    int alerts() const { return hub->dialogs.callsOf("message").size(); }

    // A result feature's run: an alert and no result, or a sound result.
    void expectAlertOrSoundResult(LcReferenceMesh* reference, LcResultMeshFeature* f, const QString& button)
    {
        const int before = alerts();
        click(reference, button);
        if (f->hasResult())
        {
            // Sound is all that is asked here, because how much of a bad mesh survives differs
            // from feature to feature.
            EXPECT_TRUE(soundResult(*f->result));
            EXPECT_TRUE(f->busy);
        }
        else
        {
            // More than one alert is accepted, so the count only has to grow.
            EXPECT_GT(alerts(), before) << "no result and no alert\n" << hub->logText().toStdString();
            EXPECT_FALSE(f->busy);
        }
        // The button's name comes from the feature's own table, so one helper serves every result
        // feature. The reset keeps this result from being taken for that of the next run.
        click(reference, f->table.resetButton);
    }

    // Widens the spin box's range before setting the value. The box would otherwise clamp it to
    // the form's limits, and the feature would not get to see the extreme.
    static void setSpin(LcObject* object, const char* name, int value)
    {
        auto* spin = qobject_cast<QSpinBox*>(object->findWidget(name));
        ASSERT_NE(spin, nullptr) << name;
        spin->setMinimum(std::min(spin->minimum(), value));
        spin->setMaximum(std::max(spin->maximum(), value));
        spin->setValue(value);
    }
};

}  // namespace

TEST_F(FeatureBadInputTest, BadMeshesEndInAnAlertOrASoundResult)
{
    // A sphere whose first vertex is not a number.
    QByteArray nanSphere = sphereObj(1.0f, 6, 8);
    // The length passed is that of the text's first line with its newline, so the vertex being
    // replaced has to stand on that line.
    nanSphere.replace(nanSphere.indexOf("v "), nanSphere.indexOf('\n') + 1, "v nan 0 1\n");
    struct Case
    {
        const char* name;
        QByteArray text;  // empty with a path: read that file
        QString path;
    };
    // The degenerate case has three points on one line and faces that repeat a corner. In the
    // non-manifold case three triangles share edge 1-2, and face 1 6 7 touches the others at
    // vertex 1 alone.
    const Case cases[] = {
        {"point cloud", {}, QStringLiteral("/usr/share/assimp/models/PLY/pond.0.ply")},
        {"empty", QByteArray("# nothing\n"), {}},
        {"all degenerate", QByteArray("v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\nf 1 1 2\nf 3 3 3\n"), {}},
        {"not a number", nanSphere, {}},
        // A fin of three triangles on one side and a bow-tie vertex.
        {"non-manifold",
         QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv -1 1 1\nv -1 -1 1\n"
                    "f 1 2 3\nf 1 4 2\nf 1 2 5\nf 1 6 7\n"),
         {}},
        {"one triangle", QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), {}},
    };
    // Numbers the files written by the test, so no case overwrites another's.
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Hides the references of earlier cases. The loop goes over a copy of the list, so it does
        // not depend on the scene's own list staying as it is.
        for (LcReferenceSurface* other : QList<LcReferenceSurface*>(scene->referenceMeshes))
            dynamic_cast<LcReferenceMesh*>(other)->setButtonChecked("visible", false);
        QString path = c.path;
        if (path.isEmpty())
        {
            path = hub->path() + QString("/bad%1.obj").arg(index++);
            QFile file(path);
            // The file object ends with this block, which closes the file and writes it out before
            // it is loaded below.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        else if (!QFile::exists(path))
            continue;
        // A null pointer is accepted, since a loader may turn such input down; the case then goes
        // on with the work mesh.
        LcReferenceMesh* reference = loadReferenceFile(path);
        if (reference)
        {
            if (reference->allocateMask())
            {
                // With everything masked, extraction gets the bad faces and vertices too, not just
                // a part without them.
                for (uint32_t v = 0; v < reference->vertexCount; ++v)
                    reference->mask[v] = 255;
                reference->hasMask = true;
            }
            setSpin(reference, "glue_resolution", 40);
            // The three features take turns on the same reference, and the helper resets each one
            // before the next starts.
            expectAlertOrSoundResult(reference, feature<LcExtract>(reference), "extract_process");
            expectAlertOrSoundResult(reference, feature<LcGlue>(reference), "glue_process");
            expectAlertOrSoundResult(reference, feature<LcDecimate>(reference), "decimate_process");
            reference->setButtonChecked("visible", false);
        }
        // The same file as a work mesh, subdivided and created.
        LcMesh* mesh = scene->loadMesh(path);
        // The loader may refuse the file here too, and then there is nothing to subdivide.
        if (!mesh)
            continue;
        auto* subdivision = feature<LcMeshSubdivision>(mesh);
        ASSERT_NE(subdivision, nullptr);
        setSpin(mesh, "subdivision_levels", 2);
        const int before = alerts();
        click(mesh, "subdivision_generate");
        // A visible preview stands for success here, as hasResult does for the features above.
        // Without one there has to be a new alert.
        if (subdivision->previewMesh->visible)
            EXPECT_TRUE(soundResult(*subdivision->previewMesh));
        else
            EXPECT_GT(alerts(), before) << hub->logText().toStdString();
        // Creating may be refused when there is no preview, so the number of objects decides
        // whether there is a mesh to check.
        const int objects = scene->getObjects().size();
        click(mesh, "subdivision_createMesh");
        if (scene->getObjects().size() > objects)
        {
            // The created mesh is the selected object after the click.
            LcMesh* created = qobject_cast<LcMesh*>(scene->getSelectedObject());
            ASSERT_NE(created, nullptr);
            EXPECT_TRUE(meshInvariantsHold(*created));
        }
        click(mesh, "subdivision_clear");
    }
}

TEST_F(FeatureBadInputTest, OptionsAtTheirExtremes)
{
    LcReferenceMesh* ball = loadReference("ball.obj", sphereObj(1.0f, 8, 12));
    ASSERT_NE(ball, nullptr);
    const uint32_t total = ball->triangleCount;

    // Targets of none, all and the largest integer: a sound result each; at
    // or above the count the result is the input.
    LcDecimate* decimate = feature<LcDecimate>(ball);
    // A target of 0 may end either way. The other two are at or above the count, so the result has
    // to keep all the triangles.
    for (const int target : {0, int(total), INT_MAX})
    {
        SCOPED_TRACE(target);
        setSpin(ball, "decimate_targetTriangles", target);
        expectAlertOrSoundResult(ball, decimate, "decimate_process");
        if (target != 0)
        {
            // The helper has reset its result by now, so the run is repeated to look at the face
            // count.
            click(ball, "decimate_process");
            ASSERT_TRUE(decimate->hasResult());
            EXPECT_EQ(decimate->result->numFaces, total);
            click(ball, "decimate_reset");
        }
    }

    // Resolutions below one are raised to one (with a warning).
    for (const int resolution : {0, -5})
    {
        // setSpin lowers the box's minimum, which lets 0 and -5 through to the feature's own
        // check.
        setSpin(ball, "glue_resolution", resolution);
        hub->clearLogFile();
        expectAlertOrSoundResult(ball, feature<LcGlue>(ball), "glue_process");
        // The warning names the value as entered, so -5 appears in it and not the 1 that is used.
        EXPECT_TRUE(hub->logText().contains(QString("Warning: Resolution %1 raised to 1").arg(resolution)));
    }

    // Level counts below one give one level.
    const QString path = hub->path() + "/cage.obj";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    // Closed by hand, because the file object lives until the end of the test and the text has to
    // be on disk before the mesh is loaded.
    file.close();
    LcMesh* cage = scene->loadMesh(path);
    ASSERT_NE(cage, nullptr);
    auto* subdivision = feature<LcMeshSubdivision>(cage);
    for (const int levels : {-3, 0, 1})
    {
        setSpin(cage, "subdivision_levels", levels);
        click(cage, "subdivision_generate");
        ASSERT_TRUE(subdivision->previewMesh->visible) << levels;
        // One level splits the cage's single quad into 4, and a second would give 16, so 4 means
        // exactly one level. The count also stays at 4 from pass to pass, as each generation
        // starts from the cage and not from the last preview.
        EXPECT_EQ(subdivision->previewMesh->numFaces, 4u) << levels;
    }
}
