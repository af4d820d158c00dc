// The core's load commands with scripted file dialogs, on a main window
// whose undo stack runs the pushed commands.
#include "app/LcCore.h"
#include "framework/LcPreferences.h"
#include "framework/SceneObjectFixture.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class CoreLoadCommandsTest : public SceneObjectFixture
{
protected:
    void SetUp() override
    {
        SceneObjectFixture::SetUp();
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
        window->globalPreferences->setBool("yUp", true);
        core = std::make_unique<LcCore>("Core", connection);
    }
    void TearDown() override
    {
        core.reset();
        stack->clear();
        scene->clearObjects();
        SceneObjectFixture::TearDown();
    }
    QString write(const QString& name, const char* text)
    {
        const QString path = hub.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }
    // Captions of the file dialogs and texts of the alerts since the last call.
    QStringList takeDialogs()
    {
        QStringList texts;
        for (const auto& call : hub.dialogs.calls)
            texts << call.text;
        hub.dialogs.calls.clear();
        return texts;
    }
    QString lastStep() const { return stack->text(stack->index() - 1); }

    std::unique_ptr<LcCore> core;
};

const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

}  // namespace

TEST_F(CoreLoadCommandsTest, LoadReloadReplaceAndShowAll)
{
    const QString head = write("head.obj", kTriangle);
    hub.dialogs.answerFile(head);
    ASSERT_TRUE(core->runCommand("loadReference"));
    EXPECT_EQ(takeDialogs(), QStringList({"Load Reference Mesh"}));
    auto* reference = qobject_cast<LcReferenceMesh*>(scene->selectedObject);
    ASSERT_TRUE(reference);
    EXPECT_EQ(scene->activeReferenceMesh, reference);
    EXPECT_EQ(scene->centralObject, reference);
    EXPECT_EQ(lastStep(), "Load Reference Mesh ( head)");

    // A file that can't be read: one alert naming it, and an inert step.
    hub.dialogs.answerFile(hub.path() + "/missing.obj");
    core->runCommand("loadReference");
    QStringList said = takeDialogs();
    ASSERT_EQ(said.size(), 2) << said.join(" | ").toStdString();
    EXPECT_EQ(said[0], "Load Reference Mesh");
    EXPECT_TRUE(said[1].contains(hub.path() + "/missing.obj")) << said[1].toStdString();
    EXPECT_EQ(lastStep(), "Failed Load Reference");
    EXPECT_EQ(scene->referenceMeshes.size(), 1);

    // Reload reads the changed file; replace asks for the new one and
    // alerts when it can't be read, keeping the mesh as it was.
    write("head.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n");
    core->runCommand("reloadReference");
    EXPECT_EQ(reference->triangleCount, 2u);
    hub.dialogs.answerFile(hub.path() + "/missing.obj");
    core->runCommand("replaceReference");
    said = takeDialogs();
    ASSERT_EQ(said.size(), 2) << said.join(" | ").toStdString();
    EXPECT_EQ(said[0], "Replace Reference Mesh");
    EXPECT_TRUE(said[1].contains("missing.obj")) << said[1].toStdString();
    EXPECT_EQ(reference->triangleCount, 2u);
    EXPECT_EQ(reference->name, "head");

    // Meshes: the dialog, then an undoable load; a bad file alerts.
    hub.dialogs.answerFile(write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
    core->runCommand("loadMesh");
    EXPECT_EQ(takeDialogs(), QStringList({"Load Mesh"}));
    ASSERT_EQ(reference->childMeshes.size(), 1);
    EXPECT_EQ(lastStep(), "Load Mesh( quad)");
    hub.dialogs.answerFile(write("bad.obj", "f 1 2 3\n"));
    core->runCommand("loadMesh");
    EXPECT_TRUE(takeDialogs().contains("Error creating mesh!"));
    EXPECT_EQ(reference->childMeshes.size(), 1);

    // Show All is one undo step.
    reference->visible = false;
    core->runCommand("showAll");
    EXPECT_EQ(lastStep(), "Show All");
    EXPECT_TRUE(reference->visible);
    stack->undo();
    EXPECT_FALSE(reference->visible);
}

// A file that fails to load says so once: which file and what is wrong with
// it, never a bare "failed"; Escape during the read is a cancel, not a
// failure, so it is logged and nothing is alerted.
TEST_F(CoreLoadCommandsTest, FailedReferenceLoadsAlertOnceWithFileAndReason)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* reason;  // a part of the alert's text
    };
    const Case cases[] = {
        {"empty.obj", "", "no vertices"},
        {"empty.ply", "", "PLY"},
        {"truncated.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
         "end_header\n0 0 0\n1 0 0\n",
         ""},
        {"fake.ply", "this is not a mesh", "PLY"},
        {"fake.stl", "hello", "STL"},
        {"empty.off", "", ""},
        {"model.obj2", "v 0 0 0\n", "obj2"},
    };
    for (const Case& c : cases)
    {
        const QString path = write(c.name, c.text);
        hub.dialogs.answerFile(path);
        core->runCommand("loadReference");
        const QStringList said = takeDialogs();
        ASSERT_EQ(said.size(), 2) << c.name << ": " << said.join(" | ").toStdString();
        EXPECT_TRUE(said[1].contains(path)) << c.name << ": " << said[1].toStdString();
        EXPECT_TRUE(said[1].contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << c.name << ": " << said[1].toStdString();
        EXPECT_FALSE(said[1].contains("Failed to load the file")) << c.name;
        EXPECT_TRUE(scene->referenceMeshes.isEmpty()) << c.name;
    }

    // Escape while a large file is read: the request arrives through the
    // event loop that the progress display runs.
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += "v " + QByteArray::number(i) + " 0 1\n";
    for (int i = 1; i + 2 <= 20000; i += 3)
        big += "f " + QByteArray::number(i) + " " + QByteArray::number(i + 1) + " " +
               QByteArray::number(i + 2) + "\n";
    const QString bigPath = write("big.obj", big.constData());
    QTimer::singleShot(0, [this] { interface->requestCancel(); });
    hub.dialogs.answerFile(bigPath);
    core->runCommand("loadReference");
    EXPECT_EQ(takeDialogs(), QStringList({"Load Reference Mesh"}));
    EXPECT_TRUE(scene->referenceMeshes.isEmpty());
    EXPECT_TRUE(hub.logText().contains("Loading cancelled:"));
}
