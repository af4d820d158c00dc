// The Brush tool in the real window on a quad grid lying on a plane: the
// direction of each mode (Ctrl inverting Inflate and Standard, Shift
// relaxing), keepBorder, empty strokes, the undo text and before-state,
// and the shared size, strength and pressure controls.
#include "support/CreateToolsTestSupport.h"
#include "sketch/LcBrush.h"
#include "tools/brushedit/LcBrushEdit.h"

#include <QRadioButton>

#include <cmath>

namespace {

class BrushToolTest : public CreateToolsFixture
{
protected:
    void start()
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
        mesh = importMesh("work", ReferenceShapes::grid(8, 8, -0.5f, 0.5f, -0.5f, 0.5f).text());
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcBrushEdit*>(chooseTool("BrushEdit"));
        ASSERT_NE(tool, nullptr);
    }
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
    void chooseMode(const char* name)
    {
        auto* button = tool->optionsWidget->findChild<QRadioButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        QApplication::processEvents();
    }
    // The vertex nearest to the point.
    int vertexAt(float x, float y) const { return mesh->findClosestVertex(Point3(x, y, 0.0f)); }
    // Back to the grid as imported.
    void undoAll(int steps)
    {
        while (undoStack()->index() > steps)
            undoStack()->undo();
    }

    LcMesh* mesh = nullptr;
    LcBrushEdit* tool = nullptr;
};

}  // namespace

TEST_F(BrushToolTest, EachModeMovesTheWayItShould)
{
    start();
    const int steps = undoStack()->index();
    const int centre = vertexAt(0.0f, 0.0f);
    const int side = vertexAt(0.125f, 0.0f);
    struct Row
    {
        const char* option;
        Qt::KeyboardModifiers keys;
        const char* undoText;
        // Checks on the centre vertex before and after, and the side vertex.
        std::function<bool(const Point3&, const Point3&, const Point3&, const Point3&)> moved;
    };
    const std::vector<Row> rows = {
        {"brushEdit_move", Qt::NoModifier, "Brush (Move)",
         [](const Point3& b, const Point3& a, const Point3&, const Point3&) {
             return a.x > b.x + 0.01f && std::fabs(a.z) < 1e-4f;
         }},
        {"brushEdit_pinch", Qt::NoModifier, "Brush (Pinch)",
         [](const Point3&, const Point3&, const Point3& sb, const Point3& sa) {
             // The side vertex comes closer to the stroke, which runs along x = 0.
             return std::fabs(sa.x) < std::fabs(sb.x) - 1e-5f && std::fabs(sa.z) < 1e-4f;
         }},
        {"brushEdit_inflate", Qt::NoModifier, "Brush (Inflate)",
         [](const Point3& b, const Point3& a, const Point3&, const Point3&) { return a.z > b.z + 1e-5f; }},
        {"brushEdit_inflate", Qt::ControlModifier, "Brush (Inflate)",
         [](const Point3& b, const Point3& a, const Point3&, const Point3&) { return a.z < b.z - 1e-5f; }},
        {"brushEdit_standard", Qt::NoModifier, "Brush (Standard)",
         [](const Point3& b, const Point3& a, const Point3&, const Point3&) { return a.z > b.z + 1e-5f; }},
        {"brushEdit_standard", Qt::ControlModifier, "Brush (Standard)",
         [](const Point3& b, const Point3& a, const Point3&, const Point3&) { return a.z < b.z - 1e-5f; }},
    };
    for (const Row& row : rows) {
        undoAll(steps);
        chooseMode(row.option);
        const Point3 before = mesh->vertices[size_t(centre)].position;
        const Point3 sideBefore = mesh->vertices[size_t(side)].position;
        // Move strokes sideways; the others run along x = 0 over the centre.
        if (std::string(row.option) == "brushEdit_move")
            keyDrag({at(0.0f, 0.0f), at(0.1f, 0.0f)}, row.keys, 8);
        else
            keyDrag({at(0.0f, -0.1f), at(0.0f, 0.1f)}, row.keys, 8);
        clearKeys();
        const std::string where = std::string(row.option) + (row.keys ? " ctrl" : "");
        EXPECT_EQ(lastStepText().toStdString(), row.undoText) << where;
        EXPECT_TRUE(row.moved(before, mesh->vertices[size_t(centre)].position, sideBefore,
                              mesh->vertices[size_t(side)].position))
            << where;
        expectStepRoundTrips(mesh, where.c_str());
    }
}

TEST_F(BrushToolTest, ShiftRelaxesAndNamesTheStepAndSelectSelects)
{
    start();
    const int centre = vertexAt(0.0f, 0.0f);
    // A dent to relax: the centre vertex pulled aside.
    mesh->vertices[size_t(centre)].position.x = 0.04f;
    mesh->generateRenderData();
    chooseMode("brushEdit_move");
    // Plain Move steps first, then Shift for the last steps of the stroke.
    keyMove(at(0.3f, 0.3f), Qt::NoModifier);
    keyPress(at(0.3f, 0.3f), Qt::NoModifier);
    keyMove(at(0.3f, 0.31f), Qt::NoModifier, Qt::LeftButton);
    for (int s = 0; s < 6; ++s)
        keyMove(at(0.0f, -0.02f + 0.01f * float(s)), Qt::ShiftModifier, Qt::LeftButton);
    keyRelease(at(0.0f, 0.04f), Qt::ShiftModifier);
    clearKeys();
    EXPECT_EQ(lastStepText(), "Brush (Relax)");
    EXPECT_LT(mesh->vertices[size_t(centre)].position.x, 0.04f - 1e-4f);
    expectStepRoundTrips(mesh, "relax");

    chooseMode("brushEdit_select");
    keyDrag({at(0.0f, -0.05f), at(0.0f, 0.05f)}, Qt::NoModifier, 4);
    EXPECT_EQ(lastStepText(), "Brush (Select)");
    EXPECT_TRUE(mesh->vertices[size_t(centre)].selected);
    EXPECT_FALSE(mesh->vertices[size_t(vertexAt(0.5f, 0.5f))].selected);
}

TEST_F(BrushToolTest, KeepBorderEmptyStrokesAndTheBeforeStateOfEveryStroke)
{
    start();
    chooseMode("brushEdit_move");
    ASSERT_TRUE(checkBox("brushEdit_keepBorder", true));
    const int corner = vertexAt(0.5f, 0.0f);
    const int inner = vertexAt(0.375f, 0.0f);
    const Point3 cornerBefore = mesh->vertices[size_t(corner)].position;
    const Point3 innerBefore = mesh->vertices[size_t(inner)].position;
    keyDrag({at(0.45f, 0.0f), at(0.45f, 0.1f)}, Qt::NoModifier, 6);
    EXPECT_EQ(mesh->vertices[size_t(corner)].position, cornerBefore);
    EXPECT_NE(mesh->vertices[size_t(inner)].position, innerBefore);
    ASSERT_TRUE(checkBox("brushEdit_keepBorder", false));

    // A stroke that starts off the surface records its own before-state,
    // not the one of the stroke before it.
    const int steps = undoStack()->index();
    const MeshSnapshot afterFirst = MeshSnapshot::of(*mesh);
    keyDrag({pixelOf(Point3(1.4f, 0.0f, 0.0f)), at(0.0f, 0.0f), at(0.0f, 0.15f)},
            Qt::NoModifier, 8);
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_FALSE(MeshSnapshot::of(*mesh) == afterFirst);
    undoStack()->undo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == afterFirst);
    undoStack()->redo();

    // A stroke over nothing records nothing.
    keyDrag({at(0.85f, 0.85f), at(0.9f, 0.9f)}, Qt::NoModifier, 4);
    EXPECT_EQ(undoStack()->index(), steps + 1);
}

TEST_F(BrushToolTest, SizeAndStrengthDragsAndPressureAreClamped)
{
    start();
    // The mode follows the button switched on, never one switched off.
    chooseMode("brushEdit_inflate");
    EXPECT_EQ(tool->getMode(), int(LcBrushEdit::Inflate));
    tool->onBoolChanged("brushEdit_pinch", false);
    EXPECT_EQ(tool->getMode(), int(LcBrushEdit::Inflate));
    setPanelInt("brushEdit_brushSize", 40);
    setPanelInt("brushEdit_brushStrength", 30);
    // Right drag: one pixel of size per three pixels of motion.
    drag({at(0.0f, 0.0f), at(0.0f, 0.0f) + QPoint(30, 0)}, 3, Qt::RightButton);
    EXPECT_EQ(tool->getControls().brushSize, 50);
    // Middle drag to the left, far: the strength stops at 0.
    drag({at(0.0f, 0.0f), at(0.0f, 0.0f) - QPoint(600, 0)}, 3, Qt::MiddleButton);
    EXPECT_EQ(tool->getControls().strengthPercent, 0);
    // A size of 0 or less keeps one pixel; the pressure factor stays finite.
    LcBrushToolControls controls(nullptr, QStringLiteral("brushEdit_"));
    controls.onInt("brushEdit_brushSize", -5);
    EXPECT_EQ(controls.brushSize, 1);
    controls.onInt("brushEdit_tabletStrength", 100);
    controls.onBool("brushEdit_useTablet", true);
    EXPECT_FLOAT_EQ(controls.strengthFactor(3.0f), 1.0f);
    EXPECT_FLOAT_EQ(controls.strengthFactor(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(controls.strengthFactor(std::nanf("")), 0.0f);
    controls.onBool("brushEdit_useTablet", false);
    EXPECT_FLOAT_EQ(controls.strengthFactor(0.3f), 1.0f);
}

TEST_F(BrushToolTest, TabletPressureScalesTheBrushOfAStroke)
{
    start();
    setPanelInt("brushEdit_brushSize", 40);
    setPanelInt("brushEdit_brushFalloff", 10);
    setPanelInt("brushEdit_tabletSize", 100);
    ASSERT_TRUE(checkBox("brushEdit_useTablet", true));
    const QPoint a = at(0.0f, 0.0f), b = at(0.05f, 0.0f);
    // Xvfb has no tablet: the pen's events are synthetic, each followed by
    // the mouse event the window system would derive from it.
    tablet(QEvent::TabletPress, a, 0.5);
    keyPress(a, Qt::NoModifier);
    tablet(QEvent::TabletMove, b, 0.5);
    keyMove(b, Qt::NoModifier, Qt::LeftButton);
    EXPECT_EQ(tool->getBrush()->getRadius(), 20);
    EXPECT_EQ(tool->getBrush()->getFalloff(), 5);
    tablet(QEvent::TabletRelease, b, 0.0);
    keyRelease(b, Qt::NoModifier);
    EXPECT_EQ(tool->getBrush()->getRadius(), 40);
    // A mouse stroke counts full pressure.
    keyPress(a, Qt::NoModifier);
    keyMove(b, Qt::NoModifier, Qt::LeftButton);
    EXPECT_EQ(tool->getBrush()->getRadius(), 40);
    keyRelease(b, Qt::NoModifier);
}

TEST_F(BrushToolTest, SymmetryMovesAVertexUnderBothBrushesTwice)
{
    start();
    chooseMode("brushEdit_inflate");
    const int onPlane = vertexAt(0.0f, 0.0f);
    const int steps = undoStack()->index();
    float lift[2] = {0.0f, 0.0f};
    for (int symmetric = 0; symmetric < 2; ++symmetric) {
        undoAll(steps);
        scene->symmetry = symmetric == 1;
        scene->selectSymmetryPlane("x");
        keyMove(at(0.0f, 0.0f), Qt::NoModifier);
        keyPress(at(0.0f, 0.0f), Qt::NoModifier);
        keyMove(at(0.0f, 0.005f), Qt::NoModifier, Qt::LeftButton);
        keyRelease(at(0.0f, 0.005f), Qt::NoModifier);
        lift[symmetric] = mesh->vertices[size_t(onPlane)].position.z;
    }
    scene->symmetry = false;
    ASSERT_GT(lift[0], 0.0f);
    EXPECT_NEAR(lift[1], 2.0f * lift[0], 0.05f * lift[0]);
}

TEST_F(BrushToolTest, NavigationAndAHiddenMeshChangeNothing)
{
    start();
    const int steps = undoStack()->index();
    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    // A press while the camera is navigated paints nothing.
    window->interface->cameraNavigating = true;
    tool->leftButtonPressed(at(0.0f, 0.0f).x(), at(0.0f, 0.0f).y());
    tool->mouseMoved(at(0.1f, 0.0f).x(), at(0.1f, 0.0f).y(), true, false, false);
    window->interface->cameraNavigating = false;
    tool->leftButtonReleased(at(0.1f, 0.0f).x(), at(0.1f, 0.0f).y());
    EXPECT_EQ(undoStack()->index(), steps);
    // A hidden mesh gets no pointer input.
    mesh->setButtonChecked(QStringLiteral("visible"), false);
    mesh->visible = false;
    keyDrag({at(0.0f, 0.0f), at(0.1f, 0.0f)}, Qt::NoModifier, 4);
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
    mesh->visible = true;
}
