// The global commands of the core module: names, conditions and alerts.
#include "app/LcCore.h"
#include "framework/LcObject.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test a fresh scene, connection and core on top of the hub fixture. Tests run commands
// by name and read the outcome from the scene, the recorded dialog calls and the log.
class CoreCommandsTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        scene = std::make_unique<LcScene>(interface, nullptr);
        // The connection holds a raw pointer to the scene and the core is given a raw pointer to
        // the connection, so they are built in this order.
        sceneConnection = std::make_unique<LcConnection>(scene.get(), interface, nullptr);
        core = std::make_unique<LcCore>("Core", sceneConnection.get());
    }
    void TearDown() override
    {
        // Objects go first, while the connection they were built with still exists; the rest is
        // torn down in reverse order of creation.
        scene->clearObjects();
        core.reset();
        sceneConnection.reset();
        scene.reset();
        HubFixture::TearDown();
    }
    // Adds a reference mesh without making it active; the NoActive rows below depend on that.
    LcReferenceMesh* addReference()
    {
        auto* reference = new LcReferenceMesh("ref", sceneConnection.get());
        scene->addObject(reference, 0);
        return reference;
    }
    // Texts of the recorded message dialogs. The record grows until a test clears
    // hub->dialogs.calls, so clear it before checking a single command.
    QStringList alerts() const
    {
        QStringList texts;
        for (const auto& call : hub->dialogs.callsOf("message"))
            texts << call.text;
        return texts;
    }

    std::unique_ptr<LcScene> scene;
    std::unique_ptr<LcConnection> sceneConnection;
    std::unique_ptr<LcCore> core;
};

}  // namespace

TEST_F(CoreCommandsTest, EveryCommandRunsByItsExactNameOnly)
{
    // Dialog, browser and quit commands are left out: they open windows.
    const QStringList skipped = {"quit", "showHelp", "about", "preferences", "hotkeys", "turntable"};
    // The commands run one after another on the same scene, so each meets whatever the earlier
    // ones left behind. Only the returned value is checked here.
    for (const QString& name : LcCore::commandNames()) {
        if (skipped.contains(name))
            continue;
        EXPECT_TRUE(core->runCommand(name)) << name.toStdString();
        EXPECT_FALSE(core->runCommand(name.toUpper())) << name.toStdString();
    }
    // The count includes the skipped names and has to be changed whenever a command is added or
    // removed.
    EXPECT_EQ(LcCore::commandNames().size(), 32);
    EXPECT_FALSE(core->runCommand("newscene"));
    EXPECT_FALSE(core->runCommand(""));
}

TEST_F(CoreCommandsTest, ConditionsGiveTheirAlerts)
{
    // The order matters: the test below uses state >= Active to cover both Active and
    // ActiveWithMesh.
    enum State { Empty, NoActive, Active, ActiveWithMesh };
    const struct
    {
        State state;
        const char* command;
        const char* alert;  // empty: none
    } table[] = {
        {Empty, "loadMesh", "Load a reference mesh first!"},
        {NoActive, "loadMesh", "Select a reference mesh first!"},
        {Empty, "createMesh", "Load a reference mesh first!"},
        {NoActive, "createMesh", "Select a reference mesh first!"},
        {Active, "createMesh", ""},
        {Empty, "mergeVisible", "Load a reference mesh first!"},
        {NoActive, "mergeVisible", "No meshes to merge!"},
        {Active, "mergeVisible", "No meshes to merge!"},
        {Empty, "reloadReference", "No active reference mesh to reload!"},
        {NoActive, "replaceReference", "No active reference mesh to replace!"},
        {NoActive, "exportReference", "No active reference mesh to export!"},
        {Empty, "deleteSelectedObject", "No selected object to delete!"},
        {Empty, "isolateSelection", "Select a mesh, a reference mesh or a reference group first!"},
        {Empty, "showAll", "No object to show!"},
        {Empty, "selectParent", ""},
        {ActiveWithMesh, "showAllGroups", ""},
    };
    for (const auto& row : table) {
        // Scene, dialog record and log are emptied for every row, so a row's result does not
        // depend on the rows before it.
        scene->clearObjects();
        hub->dialogs.calls.clear();
        hub->clearLogFile();
        if (row.state != Empty) {
            LcReferenceMesh* reference = addReference();
            if (row.state >= Active)
                scene->setActiveReferenceMesh(reference, true);
            if (row.state == ActiveWithMesh)
                scene->createMesh("m", reference, 0, 0, -1);
        }
        // Rows that expect an alert must return true as well: the result says that the name is
        // known, not that the command could do its work.
        EXPECT_TRUE(core->runCommand(row.command)) << row.command;
        // Joining makes the comparison cover the number of alerts too. No alert gives an empty
        // string, while two would give "A|B" and fail against a single expected text.
        EXPECT_EQ(alerts().join('|').toStdString(), row.alert)
            << row.command << " in state " << row.state;
        // The reload, replace and export rows must also leave a line in the log, beside their
        // alert.
        if (QString(row.command).endsWith("Reference"))
            EXPECT_TRUE(hub->logText().contains("No active reference mesh!")) << row.command;
    }
}

TEST_F(CoreCommandsTest, MeshCommandsActOnTheScene)
{
    LcReferenceMesh* reference = addReference();
    // Makes sure that groups[1], hidden further down, exists.
    while (reference->groups.size() < 3)
            reference->groups.push_back(new LcReferenceMeshGroup);
    scene->setActiveReferenceMesh(reference, true);

    ASSERT_TRUE(core->runCommand("createMesh"));
    // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it
    // is empty.
    ASSERT_EQ(reference->childMeshes.size(), 1);
    LcMesh* mesh = reference->childMeshes[0];
    EXPECT_EQ(scene->selectedObject, mesh);

    // Merging needs a mesh somewhere; now there is one.
    hub->dialogs.calls.clear();
    EXPECT_TRUE(core->runCommand("mergeVisible"));
    EXPECT_TRUE(alerts().isEmpty());

    // Hidden groups come back without an undo step.
    reference->groups[1]->visible = false;
    EXPECT_TRUE(core->runCommand("showAllGroups"));
    EXPECT_TRUE(reference->groups[1]->visible);

    // A camera has no delete command: nothing happens.
    auto* camera = new LcObject("camera", sceneConnection.get());
    scene->addObject(camera, 0);
    scene->selectObject(camera);
    hub->dialogs.calls.clear();
    // With nothing selected this command raises an alert, as the table above shows. Here an object
    // is selected, so both an unchanged object count and the absence of alerts are checked.
    const int objects = scene->objects.size();
    EXPECT_TRUE(core->runCommand("deleteSelectedObject"));
    EXPECT_EQ(scene->objects.size(), objects);
    EXPECT_TRUE(alerts().isEmpty());
}

// Help with no web browser to start: the address is said in an alert.
TEST_F(CoreCommandsTest, HelpWithoutABrowserAlertsTheAddress)
{
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
    // An empty directory as PATH leaves no program to be found by name, and the two variables
    // removed next can no longer name a browser. The directory object has to outlive the command.
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    EXPECT_TRUE(core->runCommand("showHelp"));
    // The environment is restored before the checks, since a failing ASSERT leaves the test at
    // once and would pass the changed variables on to later tests in the process.
    qputenv("PATH", path);
    // qgetenv returns an empty array for an unset variable, so an empty value means there is
    // nothing to put back.
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    if (!defaultBrowser.isEmpty())
        qputenv("DEFAULT_BROWSER", defaultBrowser);
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts()[0].contains("https://zovidiz.org/docs")) << alerts()[0].toStdString();
}
