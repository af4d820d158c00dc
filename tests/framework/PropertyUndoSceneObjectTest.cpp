// A property step of a scene object that is deleted and re-created under
// the same id (as undoing a deletion does) acts on the re-created object.
#include "SceneObjectFixture.h"

#include "framework/LcInterfaceHandlerPropertyUndoCommand.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

class PropertyUndoSceneObjectTest : public SceneObjectFixture
{
protected:
    // A panel with the object's name in a line edit that records undo steps.
    QWidget* addNamePanel(TestObject* object)
    {
        auto* panel = new QWidget();
        panels.emplace_back(panel);
        auto* edit = new QLineEdit(object->name, panel);
        edit->setObjectName("name");
        edit->setProperty("undo", true);
        object->setupWidgets(panel);
        return panel;
    }

    std::vector<std::unique_ptr<QWidget>> panels;
};

}  // namespace

TEST_F(PropertyUndoSceneObjectTest, StepFollowsTheObjectIdAcrossReCreation)
{
    TestObject* body = addObject("Body");
    const uint32_t id = body->objectId;
    addNamePanel(body);
    ASSERT_TRUE(body->pushPropertyUndo("Change Object Name", "name", QString("Head")));
    EXPECT_EQ(body->name, "Head");

    // A second step that will outlive its object for good.
    TestObject* spare = addObject("Spare");
    addNamePanel(spare);
    ASSERT_TRUE(spare->pushPropertyUndo("Change Object Name", "name", QString("Hand")));
    ASSERT_EQ(stack->count(), 2);

    scene->deleteObject(spare->objectId);
    scene->deleteObject(id);
    TestObject* again = addObject("Head", id);
    addNamePanel(again);

    interface->undo();  // the spare object is gone: nothing happens
    interface->undo();
    EXPECT_EQ(again->name, "Body");
    EXPECT_EQ(again->findWidget("name")->property("text").toString(), "Body");
    EXPECT_TRUE(again->undoRecording);
    interface->redo();
    EXPECT_EQ(again->name, "Head");
    EXPECT_EQ(stack->count(), 2);
}
