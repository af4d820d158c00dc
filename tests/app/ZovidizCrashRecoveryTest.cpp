// Crash recovery for real: a child process runs a main window that saves a
// scene and then edits a mesh through the undo stack, printing each edit;
// the test kills it (also in the middle of a backup) and starts a new window
// on the same data folder, which offers the backup and restores it.
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/LcScriptedDialogs.h"
#include "ui/Zovidiz.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

// Vertices of the mesh before the edits: enough that each backup takes
// tens of milliseconds to write.
constexpr int kBaseVertices = 20000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// The child's part: runs only when the parent test starts it.
TEST(ZovidizCrashChild, EditsUntilKilled)
{
    const QString folder = qEnvironmentVariable("ZV_CRASH_CHILD_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by ZovidizCrashRecoveryTest only";
    ASSERT_TRUE(QDir::setCurrent(folder));
    LcScriptedDialogs dialogs;
    Zovidiz window(folder, folder, true);
    LcScene* scene = window.scene;
    LcReferenceMesh* reference = scene->loadReferenceMeshWithId("head", folder + "/head.obj", 0);
    ASSERT_NE(reference, nullptr);
    scene->setActiveReferenceMesh(reference, true);
    LcMesh* mesh = scene->createMesh("retopo", reference, 0, 0, -1);
    for (int i = 0; i < kBaseVertices; ++i)
        mesh->addVertex(Point3(float(i) * 1e-3f, 0.5f, 0.25f), Point3(0, 0, 1), false);
    dialogs.answerFile(folder + "/head.lcs");
    ASSERT_TRUE(scene->saveScene(false));
    std::printf("saved\n");
    std::fflush(stdout);
    for (int edit = 1; edit <= 200; ++edit) {
        mesh->backupGeometry();
        mesh->addVertex(Point3(float(edit), 1, 1), Point3(0, 0, 1), false);
        mesh->pushUndoCommand("Add Vertex");
        std::printf("edit %d\n", edit);
        std::fflush(stdout);
    }
}

using ZovidizCrashRecoveryTest = HubFixture;

TEST_F(ZovidizCrashRecoveryTest, KilledRunIsRecoveredAtItsLastEdit)
{
    const struct
    {
        int killAfterEdit;
        int delayMs;  // after the edit was printed: lands in the next backup
    } moments[] = {{1, 0}, {2, 0}, {3, 25}, {5, 60}};  // 1: the first edit after the save
    for (const auto& moment : moments) {
        const QString data = hub->path() + QString("/data%1").arg(moment.killAfterEdit);
        ASSERT_TRUE(QDir().mkpath(data));
        {
            QFile obj(data + "/head.obj");
            ASSERT_TRUE(obj.open(QIODevice::WriteOnly));
            obj.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZV_CRASH_CHILD_DIR", data);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ZovidizCrashChild.EditsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray savedScene;
        int lastEdit = 0;
        QByteArray pending;
        while (lastEdit < moment.killAfterEdit && child.state() == QProcess::Running) {
            if (!child.waitForReadyRead(30000))
                break;
            pending += child.readAllStandardOutput();
            int end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line == "saved")
                    savedScene = readAll(data + "/head.lcs");
                else if (line.startsWith("edit "))
                    lastEdit = line.mid(5).toInt();
            }
        }
        ASSERT_EQ(lastEdit, moment.killAfterEdit) << "the child stopped early";
        QThread::msleep(ulong(moment.delayMs));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        // Edits printed after the kill was sent may still arrive.
        pending += child.readAllStandardOutput();
        for (const QByteArray& line : pending.split('\n'))
            if (line.startsWith("edit "))
                lastEdit = line.mid(5).toInt();

        ASSERT_FALSE(savedScene.isEmpty());
        EXPECT_EQ(readAll(data + "/head.lcs"), savedScene) << "the saved scene changed";
        EXPECT_EQ(readAll(data + "/recovery.dat"), (QDir(data).absoluteFilePath("head.lcs.bak") + "\n" +
                                                    QDir(data).absoluteFilePath("head.lcs") + "\n")
                                                       .toUtf8());

        // The next start on that data folder.
        ASSERT_TRUE(QDir::setCurrent(data));
        QString report;
        QTextStream out(&report);
        const bool crashed = lcPreviousRunCrashed(out);
        out.flush();
        EXPECT_TRUE(crashed);
        EXPECT_TRUE(report.contains("Was crashed 1")) << report.toStdString();
        {
            hub->dialogs.calls.clear();
            hub->dialogs.answerQuestion(true);
            Zovidiz window(data, data, true);
            window.crashed = crashed;
            window.finishStartup();
            ASSERT_EQ(hub->dialogs.callsOf("question").size(), 1);
            EXPECT_TRUE(window.scene->untitled);
            EXPECT_FALSE(window.scene->saved);
            ASSERT_EQ(window.scene->referenceMeshes.size(), 1);
            auto* reference = dynamic_cast<LcReferenceMesh*>(window.scene->referenceMeshes[0]);
            ASSERT_NE(reference, nullptr);
            ASSERT_EQ(reference->childMeshes.size(), 1);
            // The backup holds the last printed edit, or the next one when
            // the kill came after its backup was written.
            const int edits = int(reference->childMeshes[0]->vertices.size()) - kBaseVertices;
            EXPECT_GE(edits, lastEdit);
            EXPECT_LE(edits, lastEdit + 1);
            // The recovered scene is unsaved: closing asks first.
            hub->dialogs.answerQuestion(true);
            window.close();
        }
        report.clear();
        EXPECT_FALSE(lcPreviousRunCrashed(out));
        out.flush();
        EXPECT_TRUE(report.contains("Was crashed 0")) << report.toStdString();
        ASSERT_TRUE(QDir::setCurrent(hub->path()));
    }
}
