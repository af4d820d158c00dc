// Object create, delete, select and central-object steps on the main
// window's undo stack, including objects deleted and re-created under the
// same id by other steps.
#include "SceneObjectFixture.h"

#include <QRadioButton>

#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

namespace {

// Creates a TestObject under the id it got the first time and selects it;
// undo deletes it and gives the earlier selection back.
class CreateCommand : public LcObjectCreateUndoCommand
{
public:
    // The text is kept in the text field as well as handed to setText, so both hold the same
    // "Create Body".
    CreateCommand(const QString& objectName, LcConnection* connection, QStringList* journal)
        : LcObjectCreateUndoCommand(connection), objectName(objectName), journal(journal)
    {
        text = "Create " + objectName;
        setText(text);
    }
    // The id is stored after addObject has settled it. Later redos pass that id back in, so steps
    // that remember the object by id find the new one. The closing call names LcUndoCommand and so
    // goes past any redo of the direct base class.
    void redo() override
    {
        auto* object = new TestObject(objectName, connection, journal);
        scene->addObject(object, objectId);
        objectId = object->objectId;
        scene->selectObject(object);
        LcUndoCommand::redo();
    }
    // Deletes by id and not by pointer, because another step may have put a new object under this
    // id since. The selection is restored after the deletion: undoing the creation of Head in the
    // long test below ends with Torso selected.
    void undo() override
    {
        scene->deleteObject(objectId);
        scene->restoreSelection(selectionBefore);
        LcUndoCommand::undo();
    }
    QString objectName;
    QStringList* journal;
};

// Deletes the object; undo re-creates it under the same id with its name.
class DeleteCommand : public LcObjectDeleteUndoCommand
{
public:
    DeleteCommand(uint32_t id, LcConnection* connection)
        : LcObjectDeleteUndoCommand("Delete Object", id, connection)
    {
    }
    // The state must be read before deleteObject. It is read anew on each redo, since a different
    // object may hold the id by then. If none is found, the values saved earlier stay.
    void redo() override
    {
        if (LcObject* object = scene->findObject(objectId)) {
            savedName = object->name;
            savedVisible = object->visible;
        }
        scene->deleteObject(objectId);
        LcUndoCommand::redo();
    }
    // Only the name and the visibility come back. The new object has no journal, its inner
    // selection starts at 0, and it is neither selected nor made central here. It joins the end of
    // the scene's list, so deleting and restoring Torso turns Torso, Head into Head, Torso.
    void undo() override
    {
        auto* object = new TestObject(savedName, connection);
        object->setButtonChecked("visible", savedVisible);
        scene->addObject(object, objectId);
        LcUndoCommand::undo();
    }
    QString savedName;
    bool savedVisible = true;
};

class ObjectCommandsTest : public SceneObjectFixture
{
protected:
    QString selectedName() const
    {
        return scene->selectedObject ? scene->selectedObject->name : QStringLiteral("<none>");
    }
    QString centralName() const
    {
        return scene->centralObject ? scene->centralObject->name : QStringLiteral("<none>");
    }
    // Lists the objects in scene order as "id:name", so one comparison covers ids, names and order
    // together.
    QStringList names() const
    {
        QStringList list;
        for (const LcObject* object : scene->objects)
            list << QStringLiteral("%1:%2").arg(object->objectId).arg(object->name);
        return list;
    }
    // Keeps the log lines that begin with "Undo" or "Redo"; an empty result shows that the stack's
    // moves were not logged since the last clearLog.
    QStringList undoRedoLines() const
    {
        QStringList lines;
        for (const QString& line : logLines()) {
            if (line.startsWith("Undo") || line.startsWith("Redo"))
                lines << line;
        }
        return lines;
    }
};

}  // namespace

TEST_F(ObjectCommandsTest, SelectStepsSwitchSelectionsWithInnerSelectionAndLogNothing)
{
    TestObject* a = addObject("A");
    TestObject* b = addObject("B");
    a->innerSelection = 3;
    scene->selectObject(a);

    clearLog();
    // The plain selectObject above adds no step, so this call accounts for the single one on the
    // stack.
    b->selectWithUndo(nullptr);
    EXPECT_EQ(selectedName(), "B");
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->command(0)->text(), "Select Object (B)");

    // Changing the live value first proves that undo brings back the 3 held by the step, passed
    // through select(data), and not whatever the object holds now.
    a->innerSelection = 0;
    stack->undo();
    EXPECT_EQ(selectedName(), "A");
    EXPECT_EQ(a->innerSelection, 3);
    EXPECT_TRUE(a->selected);
    EXPECT_FALSE(b->selected);
    stack->redo();
    EXPECT_EQ(selectedName(), "B");
    EXPECT_TRUE(undoRedoLines().isEmpty());
}

TEST_F(ObjectCommandsTest, UndoingTheFirstSelectionStepFindsNoObjectAndKeepsTheSelection)
{
    TestObject* a = addObject("A");
    LcSceneViewTreeWidget tree;
    auto* row = new LcObjectTreeWidgetItem(&tree, a, false, false, false);
    a->selectWithUndo(row);
    EXPECT_EQ(selectedName(), "A");

    // The step before held no object (id 0): none is found, the missing id
    // is logged and the selection stays.
    clearLog();
    stack->undo();
    EXPECT_EQ(selectedName(), "A");
    EXPECT_TRUE(logLines().contains("Warning: Can't find object with id 0"));
    stack->redo();
    EXPECT_EQ(selectedName(), "A");
    // The local tree deletes its row when the test body ends, before TearDown deletes the scene,
    // so the row lets go of the object first.
    row->object = nullptr;
}

TEST_F(ObjectCommandsTest, SelectStepOfAGoneObjectKeepsTheSelection)
{
    TestObject* a = addObject("A");
    TestObject* b = addObject("B");
    scene->selectObject(b);
    a->selectWithUndo(nullptr);
    stack->undo();
    // The step on the stack now refers to an object that no longer exists. Redo looks up id 1,
    // finds nothing and leaves B selected; the pointer a must not be used from here on.
    scene->deleteObject(a->objectId);

    clearLog();
    stack->redo();
    EXPECT_EQ(selectedName(), "B");
    EXPECT_TRUE(logLines().contains("Warning: Can't find object with id 1"));
}

TEST_F(ObjectCommandsTest, CreateRenameSelectDeleteUndoAndRedoAcrossRecreation)
{
    // QUndoStack::push runs redo at once and takes ownership of the command, so the object exists
    // on the next line.
    stack->push(new CreateCommand("Body", connection, &journal));
    ASSERT_EQ(names(), QStringList({"1:Body"}));
    // Only this first object gets the panel. The objects that the commands create later under id 1
    // have none, and the steps must work on them all the same.
    scene->findObject(1)->addPanel(testDataPath("forms/object.ui"), true);
    scene->findObject(1)->setName("Torso", false);
    scene->findObject(1)->slotCheckBoxVisibleClicked(false);
    scene->findObject(1)->slotRadioButtonCenterClicked();
    stack->push(new CreateCommand("Head", connection, &journal));
    scene->findObject(1)->selectWithUndo(nullptr);
    stack->push(new DeleteCommand(1, connection));
    EXPECT_EQ(names(), QStringList({"2:Head"}));
    EXPECT_EQ(selectedName(), "<none>");
    // Two creations, a rename, a hiding, a central step, a selection and a deletion make seven.
    // CreateCommand selects without a step of its own.
    ASSERT_EQ(stack->count(), 7);

    // Each state going back, then forth again; from the deletion on the
    // object with id 1 is a new one each time, so every step below finds it
    // again by its id.
    struct State
    {
        QStringList objects;
        QString selected;
        QString central;
        bool firstShown;  // visibility of the object with id 1
    };
    const State back[] = {
        {{"2:Head", "1:Torso"}, "<none>", "<none>", false},  // deletion undone: re-created
        {{"2:Head", "1:Torso"}, "Head", "<none>", false},    // selection step undone
        {{"1:Torso"}, "Torso", "<none>", false},             // Head's creation undone
        {{"1:Torso"}, "Torso", "<none>", false},             // no central before: none
        {{"1:Torso"}, "Torso", "<none>", true},              // hiding undone
        {{"1:Body"}, "Body", "<none>", true},                // rename undone
        {{}, "<none>", "<none>", true},                      // nothing was selected before
    };
    // The visibility is compared only while an object with id 1 exists, so firstShown has no
    // effect in the rows without one, which are the last of each table.
    auto check = [this](const State& state) {
        SCOPED_TRACE(state.objects.join(",").toStdString());
        EXPECT_EQ(names(), state.objects);
        EXPECT_EQ(selectedName(), state.selected);
        EXPECT_EQ(centralName(), state.central);
        if (LcObject* first = scene->findObject(1)) {
            EXPECT_EQ(first->visible, state.firstShown);
        }
    };
    for (const State& state : back) {
        stack->undo();
        check(state);
    }
    // CreateCommand builds "Body" again, visible and not central, so the rename, hiding and
    // central steps each have to take effect anew. Torso now precedes Head, unlike in the first
    // rows above, because both are added in their first order.
    const State forth[] = {
        {{"1:Body"}, "Body", "<none>", true},
        {{"1:Torso"}, "Torso", "<none>", true},
        {{"1:Torso"}, "Torso", "<none>", false},
        {{"1:Torso"}, "Torso", "Torso", false},
        {{"1:Torso", "2:Head"}, "Head", "Torso", false},
        {{"1:Torso", "2:Head"}, "Torso", "Torso", false},
        {{"2:Head"}, "<none>", "<none>", false},
    };
    for (const State& state : forth) {
        stack->redo();
        check(state);
    }
}

TEST_F(ObjectCommandsTest, CentralObjectStepsUndoToThePreviousCentralOrToNone)
{
    struct Case
    {
        const char* label;
        const char* centralBefore;  // null: none
        const char* clicked;
        bool deletePreviousBeforeUndo;
        const char* afterRedo;
        const char* afterUndo;
    };
    const Case cases[] = {
        {"no central before", nullptr, "X", false, "X", "<none>"},
        {"another central before", "C", "X", false, "X", "C"},
        {"the central one again", "X", "X", false, "X", "X"},
        {"previous central deleted", "C", "X", true, "X", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stack->clear();
        // Each case starts with an empty stack and scene. The loop takes the first object until
        // none is left, so it relies on deleteObject removing the object from the list.
        while (!scene->objects.isEmpty())
            scene->deleteObject(scene->objects.first()->objectId);
        TestObject* previous = addObject("C");
        TestObject* x = addObject("X");
        LcSceneViewTreeWidget tree;
        auto* row = new LcObjectTreeWidgetItem(&tree, x, true, false, false);
        x->treeItem = row;
        // Sets the starting point without a step: null gives none, "C" gives the first object and
        // any other name gives X.
        scene->setCentralObject(!c.centralBefore ? nullptr : QString(c.centralBefore) == "C" ? previous : x);

        clearLog();
        x->slotRadioButtonCenterClicked();
        ASSERT_EQ(stack->count(), 1);
        EXPECT_EQ(stack->command(0)->text(), "Set Central Object");
        EXPECT_EQ(centralName(), c.afterRedo);
        EXPECT_TRUE(row->radioButtonCenter->isChecked());
        // The step then has a previous central object that is gone, and undo must fall back to
        // none instead of reaching for it.
        if (c.deletePreviousBeforeUndo)
            scene->deleteObject(previous->objectId);
        stack->undo();
        EXPECT_EQ(centralName(), c.afterUndo);
        // The row shows what the scene holds: X's button is checked only
        // when X is central again.
        EXPECT_EQ(row->radioButtonCenter->isChecked(), QString(c.afterUndo) == "X");
        stack->redo();
        EXPECT_TRUE(row->radioButtonCenter->isChecked());
        EXPECT_EQ(centralName(), c.afterRedo);
        EXPECT_TRUE(x->central);
        EXPECT_TRUE(undoRedoLines().isEmpty());
        // The tree and its row die at the end of this round, while X lives on until the next
        // round's clean-up or TearDown. Both links are cut so that neither side points to a
        // deleted partner.
        row->object = nullptr;
        x->treeItem = nullptr;
    }
}
