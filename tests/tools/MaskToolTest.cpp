// The Mask tool in the real window on a plane reference: dabs raise, lower
// and smooth the mask bytes under the brush with the time since the last
// dab, still pointers paint nothing, clamped vertices are recorded, the
// symmetric dab, the invert, blur and clear actions, and exact undo.
#include "support/CreateToolsTestSupport.h"
#include "tools/referencemask/LcReferenceMask.h"

#include <QPushButton>

namespace {

class MaskToolTest : public CreateToolsFixture
{
protected:
    void start()
    {
        reference = loadReference("reference", ReferenceShapes::plane().text());
        ASSERT_NE(reference, nullptr);
        frontView();
        tool = dynamic_cast<LcReferenceMask*>(chooseTool("ReferenceMask"));
        ASSERT_NE(tool, nullptr);
        ASSERT_NE(reference->mask, nullptr);
        // Every dab counts 10 ms unless a test says otherwise.
        tool->clock = [this] { return dabMs; };
    }
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
    std::vector<uint8_t> bytes() const
    {
        return std::vector<uint8_t>(reference->mask.get(),
                                    reference->mask.get() + reference->vertexCount);
    }
    uint32_t vertexAt(float x, float y) const
    {
        uint32_t best = 0;
        float bestDistance = 1e30f;
        for (uint32_t v = 0; v < reference->vertexCount; ++v) {
            const float d = reference->getVertexPosition(v).squaredDistanceTo(Point3(x, y, 0));
            if (d < bestDistance) {
                bestDistance = d;
                best = v;
            }
        }
        return best;
    }
    const LcReferenceMaskToolUndoCommand* lastMaskCommand() const
    {
        if (undoStack()->index() == 0)
            return nullptr;
        return dynamic_cast<const LcReferenceMaskToolUndoCommand*>(
            undoStack()->command(undoStack()->index() - 1));
    }
    // Undo then redo give back the bytes exactly.
    void expectMaskRoundTrips(const std::vector<uint8_t>& before, const char* where)
    {
        const std::vector<uint8_t> after = bytes();
        undoStack()->undo();
        EXPECT_TRUE(bytes() == before) << where;
        undoStack()->redo();
        EXPECT_TRUE(bytes() == after) << where;
    }

    LcReferenceMesh* reference = nullptr;
    LcReferenceMask* tool = nullptr;
    qint64 dabMs = 10;
};

}  // namespace

TEST_F(MaskToolTest, DabsRaiseLowerAndRecordEveryTouchedVertex)
{
    start();
    const uint32_t centre = vertexAt(0.0f, 0.0f);
    // A still pointer paints nothing.
    const std::vector<uint8_t> clean = bytes();
    keyMove(at(0.0f, 0.0f), Qt::NoModifier);
    keyPress(at(0.0f, 0.0f), Qt::NoModifier);
    keyMove(at(0.0f, 0.0f), Qt::NoModifier, Qt::LeftButton);
    keyRelease(at(0.0f, 0.0f), Qt::NoModifier);
    EXPECT_TRUE(bytes() == clean);

    // A raise: strength 50 %, 10 ms, full weight at the centre: 0.05 a dab.
    keyDrag({at(0.0f, -0.02f), at(0.0f, 0.02f)}, Qt::NoModifier, 4);
    EXPECT_EQ(lastStepText(), "Paint Mask (mask)");
    EXPECT_GE(reference->mask[centre], 40);
    expectMaskRoundTrips(clean, "raise");

    // Records exist for clamped vertices too: Ctrl over unmasked ground.
    const std::vector<uint8_t> raised = bytes();
    keyDrag({at(0.5f, 0.5f), at(0.5f, 0.55f)}, Qt::ControlModifier, 3);
    clearKeys();
    EXPECT_EQ(lastStepText(), "Paint Mask (unmask)");
    const LcReferenceMaskToolUndoCommand* command = lastMaskCommand();
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->records.empty());
    for (const auto& r : command->records) {
        EXPECT_EQ(r.before, 0);
        EXPECT_EQ(r.after, 0);
    }
    EXPECT_TRUE(bytes() == raised);

    // Very light dabs: a raise under 1/255 keeps the byte, a lowering takes
    // at least one step off.
    setPanelInt("referenceMask_brushStrength", 1);
    dabMs = 1;
    const uint8_t centreByte = reference->mask[centre];
    keyDrag({at(0.0f, -0.01f), at(0.0f, 0.01f)}, Qt::NoModifier, 2);
    EXPECT_EQ(reference->mask[centre], centreByte);
    keyDrag({at(0.0f, -0.01f), at(0.0f, 0.01f)}, Qt::ControlModifier, 2);
    clearKeys();
    EXPECT_LE(int(reference->mask[centre]), int(centreByte) - 1);
}

TEST_F(MaskToolTest, SmoothingSymmetryAndTheReferenceActions)
{
    start();
    // A raised spot, then Shift smooths it towards its neighbours.
    keyDrag({at(0.25f, 0.0f), at(0.25f, 0.02f)}, Qt::NoModifier, 4);
    const uint32_t spot = vertexAt(0.25f, 0.0f);
    const int peak = reference->mask[spot];
    ASSERT_GT(peak, 0);
    setPanelInt("referenceMask_brushSize", 5);
    setPanelInt("referenceMask_brushFalloff", 0);
    const std::vector<uint8_t> beforeSmooth = bytes();
    keyDrag({at(0.25f, 0.0f), at(0.25f, 0.01f)}, Qt::ShiftModifier, 2);
    clearKeys();
    EXPECT_EQ(lastStepText(), "Paint Mask (smooth)");
    EXPECT_LE(int(reference->mask[spot]), peak);
    expectMaskRoundTrips(beforeSmooth, "smooth");

    // Symmetry: the mirrored spot is painted in the same stroke.
    setPanelInt("referenceMask_brushSize", 30);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    const uint32_t left = vertexAt(-0.5f, -0.5f);
    const uint32_t right = vertexAt(0.5f, -0.5f);
    keyDrag({at(0.5f, -0.5f), at(0.5f, -0.48f)}, Qt::NoModifier, 3);
    EXPECT_GT(reference->mask[right], 0);
    EXPECT_EQ(reference->mask[left], reference->mask[right]);
    // A vertex on the plane lies under both dabs: it is raised twice.
    const uint32_t middle = vertexAt(0.0f, 0.5f);
    keyMove(at(0.0f, 0.5f), Qt::NoModifier);
    keyPress(at(0.0f, 0.5f), Qt::NoModifier);
    keyMove(at(0.0f, 0.51f), Qt::NoModifier, Qt::LeftButton);
    keyRelease(at(0.0f, 0.51f), Qt::NoModifier);
    // One dab of 0.05 at full weight, twice: about 25 of 255.
    EXPECT_GE(int(reference->mask[middle]), 24);
    scene->symmetry = false;

    // The actions go to the reference mesh and are undone there.
    const std::vector<uint8_t> painted = bytes();
    clickPanel("referenceMask_invert");
    EXPECT_EQ(lastStepText(), "Invert Mask");
    for (uint32_t v = 0; v < reference->vertexCount; ++v)
        ASSERT_EQ(int(reference->mask[v]), 255 - int(painted[v])) << v;
    undoStack()->undo();
    EXPECT_TRUE(bytes() == painted);
    clickPanel("referenceMask_blur");
    EXPECT_EQ(lastStepText(), "Blur Mask");
    clickPanel("referenceMask_clear");
    EXPECT_EQ(lastStepText(), "Clear Mask");
    for (uint32_t v = 0; v < reference->vertexCount; ++v)
        ASSERT_EQ(reference->mask[v], 0) << v;
}

TEST_F(MaskToolTest, StrokeReleasedDuringASizeDragIsStillRecorded)
{
    start();
    const std::vector<uint8_t> clean = bytes();
    keyMove(at(0.0f, 0.0f), Qt::NoModifier);
    keyPress(at(0.0f, 0.0f), Qt::NoModifier);
    for (int s = 1; s <= 3; ++s)
        keyMove(at(0.0f, 0.01f * float(s)), Qt::NoModifier, Qt::LeftButton);
    ASSERT_FALSE(bytes() == clean);
    // The right button starts a size drag before the left one is let go.
    tool->rightButtonPressed(at(0.0f, 0.03f).x(), at(0.0f, 0.03f).y());
    const int steps = undoStack()->index();
    keyRelease(at(0.0f, 0.03f), Qt::NoModifier);
    tool->rightButtonReleased(0, 0);
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Paint Mask (mask)");
    expectMaskRoundTrips(clean, "released during a drag");
}

TEST_F(MaskToolTest, RecordsPastTheVertexCountAreSkipped)
{
    start();
    // As after a reload with fewer vertices: one record inside, one past the end.
    const uint32_t inside = vertexAt(0.0f, 0.0f);
    std::vector<LcReferenceMaskToolUndoCommand::Record> records(2);
    records[0].vertex = inside;
    records[0].before = 0;
    records[0].after = 200;
    records[1].vertex = reference->vertexCount + 7;
    records[1].before = 0;
    records[1].after = 99;
    window->interface->pushUndoCommand(
        new LcReferenceMaskToolUndoCommand(QStringLiteral("Paint Mask (mask)"), tool, records));
    EXPECT_EQ(reference->mask[inside], 200);
    undoStack()->undo();
    EXPECT_EQ(reference->mask[inside], 0);
    undoStack()->redo();
    EXPECT_EQ(reference->mask[inside], 200);
}
