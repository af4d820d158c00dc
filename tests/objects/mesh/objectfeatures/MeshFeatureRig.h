#pragma once

// A mesh with its modify and select features on a test scene, headless: an
// interface that keeps the pushed undo steps (unrun) so that a test can
// read their texts and run undo and redo on the mesh, the invariant checker
// after every click, and small fixtures.

#include "app/LcInterface.h"
#include "framework/LcUndoCommand.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"
#include "objects/mesh/objectfeatures/LcMeshSelectFeature.h"
#include "scene/LcSymmetryPlane.h"
#include "support/HubFixture.h"
#include "support/MeshInvariants.h"

#include "../MeshRecordsEqual.h"
#include "../MeshTestScene.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class RecordingInterface : public LcInterface
{
public:
    RecordingInterface() : LcInterface(nullptr, nullptr, nullptr, nullptr) {}
    void pushUndoCommand(LcUndoCommand* command) override
    {
        std::unique_ptr<LcUndoCommand> step(command);
        if (failPush)
            throw std::runtime_error("the history is out of order");
        steps.push_back(std::move(step));
    }
    std::vector<std::unique_ptr<LcUndoCommand>> steps;
    // Makes the next pushes throw, as a failing history would.
    bool failPush = false;
};

struct MeshArrays
{
    std::vector<LcMesh::Vertex> v;
    std::vector<LcMesh::Edge> e;
    std::vector<LcMesh::Face> f;
    std::vector<LcMesh::TexCoord> t;
    static MeshArrays of(const LcMesh& m) { return {m.vertices, m.edges, m.faces, m.texCoords}; }
    std::string differsFrom(const LcMesh& m) const { return meshArraysDiffer(m, v, e, f, t); }
};

struct FeatureRig
{
    explicit FeatureRig(bool withSphere = false) : env(withSphere)
    {
        connection = std::make_unique<LcConnection>(&env.scene, &recorder, nullptr);
        mesh = new LcMesh(QStringLiteral("work"), nullptr, 0, connection.get());
        env.scene.addObject(mesh, 5);
        modify = new LcMeshModify(QStringLiteral("modify"), connection.get(), mesh);
        select = new LcMeshSelect(QStringLiteral("select"), connection.get(), mesh);
    }
    ~FeatureRig()
    {
        recorder.steps.clear();
        env.scene.clearObjects();
        env.scene.clearSymmetryPlanes();
        env.scene.activeSymmetryPlane = nullptr;
    }

    // The plane x = 0 (normal +x), active; tolerance 1 thousandth.
    void activateMirrorX()
    {
        env.scene.clearSymmetryPlanes();
        env.scene.addSymmetryPlane(QStringLiteral("X"), QStringLiteral("X"), Point3(0, 0, 0),
                                   Point3(1, 0, 0), 0);
        env.scene.selectSymmetryPlane(QStringLiteral("X"));
        env.scene.symmetryTolerance = 1.0f;
    }

    // Clicks the button on both features; returns the text of the step it
    // pushed ("" for none). With a step, checks that undo restores the
    // arrays before the click and redo those after it, exactly; the
    // invariants are checked after the click and after undo.
    std::string click(const char* button)
    {
        const MeshArrays before = MeshArrays::of(*mesh);
        const size_t count = recorder.steps.size();
        modify->onButtonClicked(QString::fromLatin1(button));
        select->onButtonClicked(QString::fromLatin1(button));
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << button;
        if (recorder.steps.size() == count)
            return "";
        EXPECT_EQ(recorder.steps.size(), count + 1) << button;
        const MeshArrays after = MeshArrays::of(*mesh);
        LcUndoCommand* step = recorder.steps.back().get();
        step->undo();
        EXPECT_EQ(before.differsFrom(*mesh), "") << button << ": undo";
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << button << ": undo";
        step->redo();
        EXPECT_EQ(after.differsFrom(*mesh), "") << button << ": redo";
        return step->text.toStdString();
    }

    void setBool(const char* name, bool value) { mesh->properties->setBoolByQString(QString::fromLatin1(name), value); }
    void setFloat(const char* name, float value) { mesh->setFloatValue(QString::fromLatin1(name), value); }
    void setInt(const char* name, int value) { mesh->setIntValue(QString::fromLatin1(name), value); }

    std::vector<int> selectedVertices() const
    {
        std::vector<int> list;
        for (int v = 0; v < int(mesh->vertices.size()); ++v)
            if (mesh->vertices[size_t(v)].selected)
                list.push_back(v);
        return list;
    }

    LcTestHub hub;
    MeshTestScene env;
    RecordingInterface recorder;
    std::unique_ptr<LcConnection> connection;
    LcMesh* mesh = nullptr;
    LcMeshModify* modify = nullptr;
    LcMeshSelect* select = nullptr;
};
