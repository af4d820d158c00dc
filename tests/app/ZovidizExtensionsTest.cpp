// The main window with its registry: commands by name, tools on the scene's
// objects, and a clean shutdown with meshes in the scene.
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QTextStream>
#include <QUndoStack>

#include <gtest/gtest.h>

using ZovidizExtensionsTest = HubFixture;

TEST_F(ZovidizExtensionsTest, WindowWithMeshesClosesCleanly)
{
    {
        // The inner block ends the window's life before the log and the crash check below are
        // read, so both see what a finished session leaves behind.
        Zovidiz window(hub->path(), hub->path(), true);
        window.show();
        ASSERT_EQ(window.extensionManager->tools.size(), 15);
        auto* reference = new LcReferenceMesh("head", window.connection);
        window.scene->addObject(reference, 0);
        window.scene->setActiveReferenceMesh(reference, true);
        // Commands reach the core module through the window's dispatch.
        window.interface->exec("createMesh");
        ASSERT_EQ(reference->childMeshes.size(), 1);
        LcMesh* mesh = reference->childMeshes[0];
        mesh->addVertex(Point3(0, 0, 0), Point3(0, 0, 1), false);
        EXPECT_EQ(mesh->features.size(), 5);
        EXPECT_EQ(window.extensionManager->activeTool, window.extensionManager->findTool("SimpleEdit"));
        // createMesh is the single entry on the stack. The direct addVertex call pushed none, so
        // the one undo below takes back the whole mesh and not just its vertex.
        EXPECT_EQ(window.undoStack->count(), 1);
        window.interface->exec("undo");
        EXPECT_TRUE(reference->childMeshes.isEmpty());
        window.interface->exec("redo");
        ASSERT_EQ(reference->childMeshes.size(), 1);

        // close() itself must empty the scene and the tool list: both are read while the window
        // object still exists, before its destructor runs.
        window.close();
        EXPECT_TRUE(window.scene->objects.isEmpty());
        EXPECT_TRUE(window.extensionManager->tools.isEmpty());
    }
    const QStringList lines = hub->logLines();
    ASSERT_FALSE(lines.isEmpty());
    // The shutdown line has to be the very last one, so a message logged later, even from the
    // window's destructor, fails the test.
    EXPECT_EQ(lines.last(), "Zovidiz shutdown");
    QString text;
    QTextStream out(&text);
    EXPECT_FALSE(lcPreviousRunCrashed(out));
    out.flush();
    EXPECT_TRUE(text.endsWith("Was crashed 0\n")) << text.toStdString();
}
