// The scene file in the main window: backups follow the undo stack, and a
// crashed run's backup is offered at the next start.
#include "app/LcInterface.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QDir>
#include <QFile>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Drives a real main window over the hub's folder and judges it by the files left there. The
// fixture writes a small OBJ file, which one test loads as a reference mesh and the other names
// inside a backup scene. The first test edits, saves, undoes and redoes, reading the backup after
// each step. The second writes a backup and its record by hand, then runs the start-up step that
// may offer them. Dialog answers are queued on the hub before the call that asks.
const char* const kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

class ZovidizSceneFileTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        objPath = hub->path() + "/head.obj";
        write(objPath, kQuad);
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        // A file that can't be opened reads as empty, so a missing backup would show up as a count
        // of 0.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void addVertexWithUndo(LcMesh* mesh, float x)
    {
        // The geometry is captured before the vertex goes in, so that undoing the pushed command
        // can take the vertex out again.
        mesh->backupGeometry();
        mesh->addVertex(Point3(x, 0, 0), Point3(0, 0, 1), false);
        mesh->pushUndoCommand("Add Vertex");
    }
    QString objPath;
};

TEST_F(ZovidizSceneFileTest, BackupsFollowTheUndoStackOfASavedScene)
{
    Zovidiz window(hub->path(), hub->path(), true);
    window.show();
    LcScene* scene = window.scene;
    LcReferenceMesh* reference = scene->loadReferenceMeshWithId("head", objPath, 0);
    ASSERT_NE(reference, nullptr);
    scene->setActiveReferenceMesh(reference, true);
    LcMesh* mesh = scene->createMesh("m", reference, 0, 0, -1);
    ASSERT_NE(mesh, nullptr);

    // Untitled: edits write nothing.
    addVertexWithUndo(mesh, 1);
    const QString record = hub->path() + "/recovery.dat";
    EXPECT_FALSE(QFile::exists(record));

    const QString path = hub->path() + "/head.lcs";
    // The scene is still untitled, so saving asks for a file name; the answer has to be waiting by
    // then.
    hub->dialogs.answerFile(path);
    ASSERT_TRUE(scene->saveScene(false));
    EXPECT_TRUE(window.windowTitle().endsWith(" - " + path)) << window.windowTitle().toStdString();
    const QByteArray savedBytes = read(path);

    // The first edit after the save already leaves a backup and its record.
    const QString backup = path + ".bak";
    addVertexWithUndo(mesh, 2);
    ASSERT_TRUE(QFile::exists(backup));
    // One vertex was added before the save and one after it, so the backup holds 1 + 1 = 2.
    EXPECT_EQ(read(backup).count("<v "), 2);
    EXPECT_EQ(read(record), (backup + "\n" + path + "\n").toUtf8());
    EXPECT_FALSE(scene->saved);
    EXPECT_TRUE(window.windowTitle().endsWith("*"));

    addVertexWithUndo(mesh, 3);
    EXPECT_EQ(read(backup).count("<v "), 3);
    // Undo and redo change the scene as well: the backup follows each.
    window.interface->undo();
    EXPECT_EQ(read(backup).count("<v "), 2);
    window.interface->redo();
    EXPECT_EQ(read(backup).count("<v "), 3);
    EXPECT_EQ(read(path), savedBytes);  // the scene file itself is never touched
    window.close();
}

TEST_F(ZovidizSceneFileTest, AfterACrashTheRecordedBackupIsOffered)
{
    const QString backup = hub->path() + "/head.lcs.bak";
    // The backup refers to the OBJ file by path, so loading it relies on the file written in
    // SetUp.
    const QByteArray backupBytes = QString("<zovidizscene sceneversion=\"3\"><referencemeshes>"
                          "<referencemesh id=\"8\" name=\"head\" filepath=\"%1\" visible=\"true\">"
                          "<groups><group name=\"world\" red=\"1\" green=\"2\" blue=\"3\"/></groups>"
                          "</referencemesh></referencemeshes></zovidizscene>")
                      .arg(objPath)
                      .toUtf8();
    // The first three fields set up a run, the rest are what it must show. Declining, as in the
    // second row, still counts one question but loads no mesh.
    const struct
    {
        bool crashed;
        bool answer;
        bool backupThere;
        int questions;
        int referenceMeshes;
        const char* alert;
    } table[] = {
        {false, true, true, 0, 0, ""},
        {true, false, true, 1, 0, ""},
        {true, true, true, 1, 1, ""},
        // A record naming a backup that is gone is stale: nothing is asked.
        {true, true, false, 0, 0, ""},
    };
    for (const auto& row : table) {
        // Clears what an earlier row wrote; otherwise the last row could find the third row's
        // backup.
        QFile::remove(backup);
        if (row.backupThere)
            write(backup, backupBytes);
        write(hub->path() + "/recovery.dat", (backup + "\n").toUtf8());
        // The hub outlives the rows, so without this the third row would count its own question
        // plus the second row's, 2 instead of 1.
        hub->dialogs.calls.clear();
        Zovidiz window(hub->path(), hub->path(), true);
        // Set by hand before finishStartup, which decides by this flag whether to look at the
        // record.
        window.crashed = row.crashed;
        if (row.crashed)
            hub->dialogs.answerQuestion(row.answer);
        window.finishStartup();
        const auto questions = hub->dialogs.callsOf("question");
        // Must stop the test on a mismatch, because questions[0] is read next.
        ASSERT_EQ(questions.size(), row.questions) << row.crashed << row.answer;
        if (row.questions)
            EXPECT_TRUE(questions[0].text.startsWith(
                "Would you like to recover the last scene you were working on?\n\n" + backup + "\n"))
                << questions[0].text.toStdString();
        QStringList alerts;
        for (const auto& call : hub->dialogs.callsOf("message"))
            alerts << call.text;
        EXPECT_EQ(alerts.join('|').toStdString(), row.alert);
        ASSERT_EQ(window.scene->referenceMeshes.size(), row.referenceMeshes);
        if (row.referenceMeshes) {
            // The recovered scene comes back untitled and modified, not as a saved copy of the
            // backup file.
            EXPECT_TRUE(window.scene->untitled);
            EXPECT_FALSE(window.scene->saved);
            auto* reference = dynamic_cast<LcReferenceMesh*>(window.scene->referenceMeshes[0]);
            ASSERT_NE(reference, nullptr);
            EXPECT_EQ(reference->color, QColor(1, 2, 3));
            // A load is no step of the undo history.
            EXPECT_EQ(window.undoStack->count(), 0);
        }
        window.close();
    }
}

}  // namespace
