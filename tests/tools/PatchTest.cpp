// The Patch tool in the real window: a network of straight lines on the
// plane becomes a polygon with a quad patch, Return builds it into the mesh
// as one step (welded to the work mesh, mirrored with symmetry); divisions
// and patterns stepped with the wheel; geometry lines along the mesh border;
// the balancing of divisions for all-quads; the undo texts; the overlay's
// colours. The balancing program is also checked on its own.
#include "objects/mesh/LcMeshGeometrySnapshot.h"
#include "objects/mesh/MeshRecordsEqual.h"
#include "support/ToolTestRig.h"
#include "tools/patch/LcPatch.h"
#include "tools/patch/LcPatchQuadProgram.h"
#include "tools/patch/LcPatchWeldIndex.h"

#include "framework/LcInterfaceServices.h"
#include "sketch/LcSketch.h"

#include <QCheckBox>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRadioButton>
#include <QWheelEvent>

#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

// --- The balancing program on its own -------------------------------------------------

namespace {

using LcPatchQuadProgram::Line;
using LcPatchQuadProgram::Polygon;
using LcPatchQuadProgram::Status;

int total(const std::vector<Line>& lines, const std::vector<int32_t>& added, const Polygon& p)
{
    int sum = 0;
    for (int32_t l : p.lines)
        sum += lines[size_t(l)].count + added[size_t(l)];
    return sum;
}

}  // namespace

TEST(PatchQuadProgram, MakesEveryPolygonEvenWithFewestAddedDivisions)
{
    struct Case
    {
        const char* name;
        std::vector<Line> lines;
        std::vector<Polygon> polygons;
        Status status;
        int addedTotal;  // Σ added, when optimal
    };
    const std::vector<Case> cases = {
        {"3 3 3 4", {{3}, {3}, {3}, {4}}, {{{0, 1, 2, 3}}}, Status::Optimal, 1},
        {"all even", {{2}, {4}, {2}, {4}}, {{{0, 1, 2, 3}}}, Status::Optimal, 0},
        // The geometry line keeps its 3; one of the others takes the extra.
        {"geometry fixed", {{3, true}, {4}, {4}, {4}}, {{{0, 1, 2, 3}}}, Status::Optimal, 1},
        {"only geometry lines", {{3, true}, {4, true}, {4, true}, {4, true}}, {{{0, 1, 2, 3}}},
         Status::NothingToDo, 0},
        // Odd total, the only free line already at 30: nothing can be added.
        {"free line at 30", {{30}, {3, true}, {4, true}, {4, true}}, {{{0, 1, 2, 3}}},
         Status::NotOptimal, 0},
        // Two odd polygons sharing line 0: one division there mends both.
        {"shared line", {{3}, {4}, {4}, {4}, {4}, {4}, {4}}, {{{0, 1, 2, 3}}, {{0, 4, 5, 6}}},
         Status::Optimal, 1},
        {"no polygon", {{3}, {5}}, {}, Status::NothingToDo, 0},
        // The only free line bounds both polygons and flips both: one odd
        // and one even polygon can never both become even.
        {"shared line flips both", {{3}, {4, true}, {4, true}, {4, true}, {4, true}, {4, true}, {3, true}},
         {{{0, 1, 2, 3}}, {{0, 4, 5, 6}}}, Status::NotOptimal, 0},
        // A line twice in one polygon does not change its parity.
        {"line twice", {{3}, {4, true}, {3, true}}, {{{0, 0, 1, 2}}}, Status::NotOptimal, 0},
        // Lines far from odd polygons stay as they are; two separate odd
        // polygons each take one.
        {"two parts", {{3}, {4}, {4}, {4}, {5}, {4}, {4}, {4}, {2}, {2}, {2}, {2}},
         {{{0, 1, 2, 3}}, {{4, 5, 6, 7}}, {{8, 9, 10, 11}}}, Status::Optimal, 2},
        // Indices outside the list are ignored, not read.
        {"bad index", {{3}, {3}, {4}}, {{{0, 1, 2, 7, -1}}}, Status::Optimal, 0},
    };
    for (const Case& c : cases) {
        const auto result = LcPatchQuadProgram::solve(c.lines, c.polygons);
        EXPECT_EQ(int(result.status), int(c.status)) << c.name;
        ASSERT_EQ(result.added.size(), c.lines.size()) << c.name;
        const int sum = std::accumulate(result.added.begin(), result.added.end(), 0);
        if (c.status != Status::Optimal) {
            EXPECT_EQ(sum, 0) << c.name;
            continue;
        }
        EXPECT_EQ(sum, c.addedTotal) << c.name;
        for (size_t l = 0; l < c.lines.size(); ++l) {
            EXPECT_GE(result.added[l], 0) << c.name;
            EXPECT_LE(c.lines[l].count + result.added[l], 30) << c.name;
            if (c.lines[l].fixed) {
                EXPECT_EQ(result.added[l], 0) << c.name;
            }
        }
        for (const Polygon& p : c.polygons) {
            bool valid = true;
            for (int32_t l : p.lines)
                valid = valid && l >= 0 && l < int(c.lines.size());
            if (valid) {
                EXPECT_EQ(total(c.lines, result.added, p) % 2, 0) << c.name;
            }
        }
    }
}

// Every choice of added divisions tried: the whole program's optimum on a
// tangle small enough to enumerate (status and Σ added).
namespace {

std::pair<Status, int> enumerateWholeProgram(const std::vector<Line>& lines, const std::vector<Polygon>& polygons)
{
    std::vector<size_t> free;
    for (size_t l = 0; l < lines.size(); ++l)
        if (!lines[l].fixed)
            free.push_back(l);
    std::vector<const Polygon*> constrained;
    for (const Polygon& p : polygons)
        for (int32_t l : p.lines)
            if (!lines[size_t(l)].fixed) {
                constrained.push_back(&p);
                break;
            }
    if (constrained.empty())
        return {Status::NothingToDo, 0};
    std::vector<int32_t> added(lines.size(), 0);
    int best = -1;
    while (true) {
        bool even = true;
        for (const Polygon* p : constrained)
            even = even && total(lines, added, *p) % 2 == 0;
        const int sum = std::accumulate(added.begin(), added.end(), 0);
        if (even && (best < 0 || sum < best))
            best = sum;
        size_t k = 0;
        for (; k < free.size(); ++k) {
            int32_t& x = added[free[k]];
            if (x < std::max(0, 30 - lines[free[k]].count)) {
                ++x;
                break;
            }
            x = 0;
        }
        if (k == free.size())
            break;
    }
    return {best < 0 ? Status::NotOptimal : Status::Optimal, std::max(best, 0)};
}

}  // namespace

// The reduced solve against the whole program: on seeded grids of 20 and
// 200 four-sided polygons (some geometry lines, some at 30) handed to Cbc as
// one model, and on small tangles (lines bounding three polygons or one
// polygon twice) against every choice of additions. Same status, same
// optimum, and the reduced answer is itself valid.
TEST(PatchQuadProgram, ReducedSolveFindsTheWholeProgramsOptimum)
{
    struct Network
    {
        std::string name;
        std::vector<Line> lines;
        std::vector<Polygon> polygons;
        bool enumerate = false;
    };
    std::vector<Network> networks;
    // oddPercent: how many lines start odd. Cbc takes minutes to prove the
    // whole program of a 200-polygon grid of uniform counts optimal, so the
    // large grids are mostly even, as a network being worked on is.
    // dropPercent: polygons left out, as disabled polygons are, so that
    // lines inside the network bound only one constrained polygon.
    auto grid = [](int k, int m, unsigned seed, int oddPercent, int dropPercent = 0) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> half(1, 15), percent(0, 99);
        Network n;
        n.name = std::to_string(k * m) + " polygons, seed " + std::to_string(seed);
        n.lines.resize(size_t(k * (m + 1) + (k + 1) * m));
        for (Line& l : n.lines) {
            const int even = 2 * half(rng);
            l = {percent(rng) < oddPercent ? even - 1 : even, percent(rng) < 8};
        }
        auto horizontal = [&](int i, int j) { return j * k + i; };
        auto vertical = [&](int i, int j) { return k * (m + 1) + j * (k + 1) + i; };
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < k; ++i)
                if (percent(rng) >= dropPercent)
                    n.polygons.push_back(
                        {{horizontal(i, j), vertical(i + 1, j), horizontal(i, j + 1), vertical(i, j)}});
        return n;
    };
    for (unsigned seed = 1; seed <= 6; ++seed)
        networks.push_back(grid(5, 4, seed, 50));
    for (unsigned seed = 7; seed <= 12; ++seed)
        networks.push_back(grid(6, 5, seed, 50, 15));
    for (unsigned seed = 1; seed <= 2; ++seed)
        networks.push_back(grid(20, 10, seed, 6));
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(100 + seed);
        std::uniform_int_distribution<int> count(25, 30), pick(0, 6), size(3, 6);
        Network n;
        n.name = "tangle, seed " + std::to_string(seed);
        n.enumerate = true;
        for (int l = 0; l < 7; ++l)
            n.lines.push_back({count(rng), l % 5 == 0});
        for (int p = 0; p < 8; ++p) {
            Polygon polygon;
            for (int s = size(rng); s > 0; --s)
                polygon.lines.push_back(pick(rng));
            n.polygons.push_back(polygon);
        }
        networks.push_back(n);
    }
    int optimal = 0, infeasible = 0;
    for (const Network& n : networks) {
        const auto reduced = LcPatchQuadProgram::solve(n.lines, n.polygons, 200.0);
        Status wholeStatus;
        int wholeTotal = 0;
        if (n.enumerate) {
            std::tie(wholeStatus, wholeTotal) = enumerateWholeProgram(n.lines, n.polygons);
        } else {
            const auto whole = LcPatchQuadProgram::solveWholeProgram(n.lines, n.polygons, 200.0);
            // Grids always have a solution: the whole program must prove it.
            ASSERT_EQ(int(whole.status), int(Status::Optimal)) << n.name;
            wholeStatus = whole.status;
            wholeTotal = std::accumulate(whole.added.begin(), whole.added.end(), 0);
            EXPECT_EQ(reduced.variableCount, whole.variableCount) << n.name;
            EXPECT_EQ(reduced.constraintCount, whole.constraintCount) << n.name;
        }
        ASSERT_EQ(int(reduced.status), int(wholeStatus)) << n.name;
        if (wholeStatus != Status::Optimal) {
            infeasible += wholeStatus == Status::NotOptimal;
            continue;
        }
        ++optimal;
        EXPECT_EQ(std::accumulate(reduced.added.begin(), reduced.added.end(), 0), wholeTotal) << n.name;
        for (size_t l = 0; l < n.lines.size(); ++l) {
            EXPECT_GE(reduced.added[l], 0) << n.name;
            EXPECT_LE(n.lines[l].count + reduced.added[l], std::max(30, n.lines[l].count)) << n.name;
            if (n.lines[l].fixed) {
                EXPECT_EQ(reduced.added[l], 0) << n.name;
            }
        }
        for (const Polygon& p : n.polygons) {
            bool free = false;
            for (int32_t l : p.lines)
                free = free || !n.lines[size_t(l)].fixed;
            if (free) {
                EXPECT_EQ(total(n.lines, reduced.added, p) % 2, 0) << n.name;
            }
        }
    }
    // The seeds give both outcomes, so both paths are compared.
    EXPECT_GT(optimal, 0);
    EXPECT_GT(infeasible, 0);
}

// --- The tool in the window -------------------------------------------------------------

namespace {

class PatchTest : public ToolWindowFixture
{
protected:
    // The plane reference, a work grid of 2 × 2 quads over [0.3, 0.7]² (away
    // from the network unless a test draws on it), the front view.
    void start(const std::string& work = ReferenceShapes::grid(2, 2, 0.3f, 0.7f, 0.3f, 0.7f).text(),
               float scale = 1.0f)
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text(scale)), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcPatch*>(chooseTool("Patch"));
        ASSERT_NE(tool, nullptr);
        sketch = tool->getSketch();
        ASSERT_NE(sketch, nullptr);
    }
    void straightMode()
    {
        auto* radio = tool->optionsWidget->findChild<QRadioButton*>("patch_straightLines");
        ASSERT_NE(radio, nullptr);
        radio->click();
        QApplication::processEvents();
    }
    // A straight line from a to b (scene points on the plane), dragged
    // through `via` when given.
    void line(const Point3& a, const Point3& b, int divisions = 4, const Point3* via = nullptr)
    {
        setPanelInt("patch_defaultNumDivisions", divisions);
        move(pixelOf(a) + QPoint(1, 0));
        if (via)
            drag({pixelOf(a), pixelOf(*via), pixelOf(b)}, 12);
        else
            drag({pixelOf(a), pixelOf(b)}, 12);
        move(pixelOf(b) + QPoint(3, 3));
    }
    // Two squares side by side sharing the line x = -0.4, left of the work
    // grid whose left border is x = 0; the right one's right side lies on the
    // grid's border (x = 0, 2 divisions as the grid) and is dragged off it
    // on the way: a straight drag over a border vertex ends there by itself.
    // Returns the step text that border line left.
    QString twoSquaresBesideTheGridBorder()
    {
        line({-0.8f, -0.4f, 0}, {-0.4f, -0.4f, 0}, 2);
        line({-0.4f, -0.4f, 0}, {-0.4f, 0.0f, 0}, 2);
        line({-0.4f, 0.0f, 0}, {-0.8f, 0.0f, 0}, 2);
        line({-0.8f, 0.0f, 0}, {-0.8f, -0.4f, 0}, 2);
        line({-0.4f, -0.4f, 0}, {0.0f, -0.4f, 0}, 2);
        const Point3 away(-0.15f, -0.2f, 0);
        line({0.0f, -0.4f, 0}, {0.0f, 0.0f, 0}, 2, &away);
        const QString borderStep = lastStepText();
        line({0.0f, 0.0f, 0}, {-0.4f, 0.0f, 0}, 2);
        return borderStep;
    }
    // The closed loop of straight lines through the corners, in order.
    void loop(const std::vector<Point3>& corners, const std::vector<int>& divisions)
    {
        for (size_t i = 0; i < corners.size(); ++i)
            line(corners[i], corners[(i + 1) % corners.size()], divisions[i % divisions.size()]);
    }
    static std::vector<Point3> square(float x0, float y0, float x1, float y1)
    {
        return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    }
    // The Up and Down keys step like the wheel (the wheel itself zooms
    // unless a modifier is held); Shift's step of 2 is asked of the tool.
    void wheel(int delta, bool shift = false)
    {
        if (shift) {
            if (delta > 0)
                tool->increaseDivisions(true);
            else
                tool->decreaseDivisions(true);
        } else {
            QTest::keyClick(viewport, delta > 0 ? Qt::Key_Up : Qt::Key_Down);
        }
        QApplication::processEvents();
    }
    void hover(const Point3& p)
    {
        drawFrame();
        lastHover = pixelOf(p);
        move(lastHover);
        move(lastHover + QPoint(1, 0));
        lastHover += QPoint(1, 0);
    }
    int quads() const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == 4;
        return n;
    }
    bool getHoverKindLine() const { return tool->getHoverKind() == 1; }
    int lineDivisions() const
    {
        int n = 0;
        for (const LcSketchLine* l : sketch->lines)
            n += l->getNumDivisions();
        return n;
    }

    LcMesh* mesh = nullptr;
    LcPatch* tool = nullptr;
    LcSketch* sketch = nullptr;
    QPoint lastHover;
};

const std::vector<Point3> kSquare = {{-0.8f, -0.8f, 0}, {-0.2f, -0.8f, 0}, {-0.2f, -0.2f, 0}, {-0.8f, -0.2f, 0}};

}  // namespace

TEST_F(PatchTest, FourStraightLinesMakeAPatchThatReturnBuildsAsOneStep)
{
    start();
    straightMode();
    const size_t vertices = mesh->vertices.size(), faces = mesh->faces.size();
    loop(kSquare, {3, 5});
    ASSERT_EQ(sketch->lines.size(), 4u);
    EXPECT_EQ(lastStepText(), "Add Patch Straight Line");
    ASSERT_EQ(sketch->polygons.size(), 1u);
    EXPECT_TRUE(sketch->polygons[0].hasPatch);
    expectStepRoundTrips(mesh, "fourth line");

    const int before = undoStack()->index();
    QTest::keyClick(viewport, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(undoStack()->index(), before + 1);
    EXPECT_EQ(lastStepText(), "Patch Create Geometry");
    EXPECT_TRUE(sketch->lines.empty());
    // 3 × 5 quads, (3 + 1) × (5 + 1) vertices, all on the plane, inside the loop.
    EXPECT_EQ(mesh->faces.size(), faces + 15u);
    EXPECT_EQ(quads(), int(faces) + 15);
    ASSERT_EQ(mesh->vertices.size(), vertices + 24u);
    for (size_t v = vertices; v < mesh->vertices.size(); ++v) {
        const Point3& p = mesh->vertices[v].position;
        EXPECT_NEAR(p.z, 0.0f, 1e-4f);
        EXPECT_GE(p.x, -0.8f - 1e-3f);
        EXPECT_LE(p.x, -0.2f + 1e-3f);
        EXPECT_FALSE(mesh->vertices[v].selected);
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    const MeshSnapshot built = MeshSnapshot::of(*mesh);
    // The step's push leaves the render data of the mesh as it is: building
    // it again changes nothing.
    auto renderData = [&] {
        std::vector<std::vector<float>> floats{mesh->renderPositions, mesh->renderNormals};
        for (auto& f : floats)
            f.resize(3 * mesh->vertices.size());
        std::vector<std::vector<uint32_t>> buckets;
        for (int b = 0; b < 4; ++b) {
            buckets.emplace_back(mesh->vertexBuckets[b].begin(),
                                 mesh->vertexBuckets[b].begin() + mesh->vertexBucketSizes[b]);
            buckets.emplace_back(mesh->edgeBuckets[b].begin(),
                                 mesh->edgeBuckets[b].begin() + 2 * mesh->edgeBucketSizes[b]);
        }
        return std::make_tuple(mesh->renderDataValid, floats, buckets);
    };
    const auto pushed = renderData();
    mesh->generateRenderData();
    EXPECT_TRUE(renderData() == pushed);
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == built);

    // One undo gives back the mesh and the lines with their patch.
    undoStack()->undo();
    EXPECT_EQ(mesh->vertices.size(), vertices);
    EXPECT_EQ(mesh->faces.size(), faces);
    EXPECT_EQ(sketch->lines.size(), 4u);
    EXPECT_EQ(sketch->polygons.size(), 1u);
    undoStack()->redo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == built);
    EXPECT_TRUE(sketch->lines.empty());
}

TEST_F(PatchTest, CreateGeometryUndoGivesBackAnEditMadeOnTheMeshOutsideAnyStep)
{
    start();
    straightMode();
    auto arrays = [&] { return elementsBesideTheView(*mesh); };
    auto differs = [&](const LcMeshElements& e) { return elementsDiffer(arrays(), e); };
    auto createGeometry = [&] {
        const int before = undoStack()->index();
        QTest::keyClick(viewport, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(undoStack()->index(), before + 1);
        ASSERT_EQ(lastStepText(), "Patch Create Geometry");
    };
    loop(kSquare, {2});
    createGeometry();
    const LcMeshElements first = arrays();
    loop(square(-0.8f, 0.2f, -0.2f, 0.8f), {3});

    // Written straight into the arrays, as tools do between their steps:
    // only the next step's backup can see it. One record of each kind, away
    // from the second patch.
    mesh->vertices[0].position.z += 0.01f;
    mesh->vertices[1].toolData[5] = 11;
    mesh->edges[0].selected = 1;
    mesh->faces[0].mark = 3;
    mesh->generateRenderData();
    const LcMeshElements edited = arrays();
    ASSERT_FALSE(differs(first).empty());

    createGeometry();
    const LcMeshElements second = arrays();
    ASSERT_GT(second.vertices.size(), edited.vertices.size());
    for (int round = 0; round < 2; ++round) {
        undoStack()->undo();
        EXPECT_EQ(differs(edited), "") << round;
        EXPECT_EQ(sketch->polygons.size(), 1u);
        undoStack()->redo();
        EXPECT_EQ(differs(second), "") << round;
    }
}

TEST_F(PatchTest, NeighbourPatchesShareTheirBorderAndPatchesOnTheMeshReuseItsVertices)
{
    // Work grid over [0, 0.4] × [0, 0.4]: its left border x = 0 is the right
    // side of the first loop.
    start(ReferenceShapes::grid(2, 2, 0.0f, 0.4f, -0.4f, 0.0f).text());
    straightMode();
    const size_t vertices = mesh->vertices.size();
    EXPECT_EQ(twoSquaresBesideTheGridBorder(), "Add Patch Geo Line");
    ASSERT_EQ(sketch->polygons.size(), 2u);
    // The step draws no frame inside the click (one frame of a large scan
    // costs more than the step) and asks for one after it.
    auto* button = manager->activeTool->optionsWidget->findChild<QAbstractButton*>("patch_createGeometry");
    ASSERT_NE(button, nullptr);
    const int frames = viewport->framesPainted;
    button->click();
    EXPECT_EQ(viewport->framesPainted, frames);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->framesPainted > frames; }, 5000));
    ASSERT_EQ(lastStepText(), "Patch Create Geometry");
    // 2 × (3 × 3) patch vertices, less 3 shared between the patches and 3
    // welded to the grid's border.
    EXPECT_EQ(mesh->vertices.size(), vertices + 18u - 3u - 3u);
    EXPECT_EQ(quads(), 4 + 8);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // Every grid border vertex on x = 0 now has a patch quad beside it.
    for (size_t v = 0; v < vertices; ++v)
        if (std::fabs(mesh->vertices[v].position.x) < 1e-5f) {
            EXPECT_FALSE(mesh->vertices[v].border && mesh->vertices[v].position.y > -0.39f &&
                         mesh->vertices[v].position.y < -0.01f)
                << v;
        }
}

TEST_F(PatchTest, DisabledPolygonsAndEmptyNetworksAddNothingAndRecordNothing)
{
    start();
    straightMode();
    loop(kSquare, {2});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    // Select the polygon with a right click on its centre, then disable it.
    hover(sketch->polygons[0].center);
    ASSERT_EQ(tool->getHoverKind(), 2);
    press(lastHover, Qt::RightButton);
    release(lastHover, Qt::RightButton);
    EXPECT_EQ(lastStepText(), "Select Patch Polygon");
    clickPanel("patch_enablePolygon");
    EXPECT_EQ(lastStepText(), "Disable Patch Polygon");
    EXPECT_FALSE(sketch->polygons[0].enabled);

    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    const int steps = undoStack()->index();
    QTest::keyClick(viewport, Qt::Key_Return);
    // Nothing to add: the lines stay and no step is made.
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(sketch->lines.size(), 4u);
    clickPanel("patch_enablePolygon");
    EXPECT_EQ(lastStepText(), "Enable Patch Polygon");
    EXPECT_TRUE(sketch->polygons[0].enabled);
}

TEST_F(PatchTest, WheelStepsPatternOfASelectedPolygonBeforeALineAndClampsDivisions)
{
    start();
    straightMode();
    loop(kSquare, {4});
    ASSERT_EQ(sketch->polygons.size(), 1u);

    // Nothing hovered, no active line: the default count, clamped to 1..30.
    hover({0.0f, 0.9f, 0});
    setPanelInt("patch_defaultNumDivisions", 29);
    wheel(1, true);
    EXPECT_EQ(tool->getDefaultNumDivisions(), 30);
    setPanelInt("patch_defaultNumDivisions", 2);
    wheel(-1, true);
    EXPECT_EQ(tool->getDefaultNumDivisions(), 1);

    // A hovered line steps its own count, by 2 with Shift, within 1..30.
    const Point3 middle(-0.5f, -0.8f, 0);
    hover(middle);
    ASSERT_EQ(tool->getHoverKind(), 1);
    LcSketchLine* hovered = sketch->lines[size_t(tool->getHoverIndex())];
    const uint32_t id = hovered->id;
    wheel(1, true);
    EXPECT_EQ(lastStepText(), "Increase Patch Divisions");
    EXPECT_EQ(sketch->findLineById(id)->getNumDivisions(), 6);
    hover(middle);
    for (int i = 0; i < 5; ++i)
        wheel(-1);
    EXPECT_EQ(sketch->findLineById(id)->getNumDivisions(), 1);
    const int steps = undoStack()->index();
    wheel(-1);  // already at 1: no step
    EXPECT_EQ(undoStack()->index(), steps);

    // A selected polygon steps its pattern even while a line is hovered.
    ASSERT_FALSE(sketch->polygons.empty());
    hover(sketch->polygons[0].center);
    press(lastHover, Qt::RightButton);
    release(lastHover, Qt::RightButton);
    ASSERT_NE(sketch->selectedPolygonId(), 0u);
    hover(middle);
    ASSERT_EQ(tool->getHoverKind(), 1);
    const int lineCount = sketch->findLineById(id)->getNumDivisions();
    wheel(1);
    EXPECT_EQ(lastStepText(), "Change Patch Pattern");
    EXPECT_EQ(sketch->findLineById(id)->getNumDivisions(), lineCount);
}

TEST_F(PatchTest, DivisionKeysAndStrokesDrawNoFrameInsideTheEvent)
{
    start();
    straightMode();
    loop(kSquare, {4});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    const Point3 middle(-0.5f, -0.8f, 0);
    hover(middle);
    ASSERT_EQ(tool->getHoverKind(), 1);
    const uint32_t id = sketch->lines[size_t(tool->getHoverIndex())]->id;
    // Each key's press and release return without a frame (one frame of a
    // large scan costs far more than the step); the step's frame follows.
    struct Case
    {
        Qt::Key key;
        int divisions;
        const char* text;
    };
    for (const Case& c : {Case{Qt::Key_Up, 5, "Increase Patch Divisions"},
                          Case{Qt::Key_Down, 4, "Decrease Patch Divisions"},
                          Case{Qt::Key_Control, 4, "Decrease Patch Divisions"}}) {
        drawFrame();
        const int frames = viewport->framesPainted;
        QTest::keyClick(viewport, c.key);
        EXPECT_EQ(viewport->framesPainted, frames) << c.key;
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->framesPainted > frames; }, 5000)) << c.key;
        EXPECT_EQ(sketch->findLineById(id)->getNumDivisions(), c.divisions) << c.key;
        EXPECT_EQ(lastStepText(), c.text) << c.key;
    }
    // So do the pointer events of a stroke that adds a line and of a
    // right click.
    const QPoint from = pixelOf({0.2f, 0.3f, 0}), to = pixelOf({0.6f, 0.3f, 0});
    const std::vector<std::pair<const char*, std::function<void()>>> events = {
        {"hover", [&] { move(from); }},
        {"press", [&] { press(from); }},
        {"drag", [&] { move((from + to) / 2, Qt::LeftButton); }},
        {"drag on", [&] { move(to, Qt::LeftButton); }},
        {"release", [&] { release(to); }},
        {"right press", [&] { press(to, Qt::RightButton); }},
        {"right release", [&] { release(to, Qt::RightButton); }}};
    const size_t lines = sketch->lines.size();
    for (const auto& [name, event] : events) {
        drawFrame();
        const int frames = viewport->framesPainted;
        event();
        EXPECT_EQ(viewport->framesPainted, frames) << name;
    }
    EXPECT_EQ(sketch->lines.size(), lines + 1);
}

TEST_F(PatchTest, OptimiseMakesTheLoopEvenOnceAndRecordsNoEmptyStep)
{
    start();
    straightMode();
    loop(kSquare, {3, 3, 3, 4});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    ASSERT_EQ(lineDivisions(), 13);
    clickPanel("patch_quads");
    EXPECT_EQ(lastStepText(), "Patch Optimize");
    EXPECT_EQ(lineDivisions(), 14);
    ASSERT_EQ(sketch->polygons.size(), 1u);
    expectStepRoundTrips(mesh, "optimise");
    const int steps = undoStack()->index();
    clickPanel("patch_quads");  // already even
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(lineDivisions(), 14);

    // A disabled polygon is not balanced: odd again, it stays odd.
    hover({-0.5f, -0.8f, 0});
    ASSERT_EQ(tool->getHoverKind(), 1);
    wheel(1);
    ASSERT_EQ(lineDivisions(), 15);
    ASSERT_EQ(sketch->polygons.size(), 1u);
    hover(sketch->polygons[0].center);
    press(lastHover, Qt::RightButton);
    release(lastHover, Qt::RightButton);
    clickPanel("patch_enablePolygon");
    ASSERT_EQ(lastStepText(), "Disable Patch Polygon");
    const int disabled = undoStack()->index();
    clickPanel("patch_quads");
    EXPECT_EQ(undoStack()->index(), disabled);
    EXPECT_EQ(lineDivisions(), 15);
}

TEST_F(PatchTest, OptimiseWithoutLinesWarns)
{
    start();
    const int steps = undoStack()->index();
    clickPanel("patch_quads");
    EXPECT_EQ(undoStack()->index(), steps);
    const auto messages = hub->dialogs.callsOf("message");
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.back().text, "No patch to optimize!");
}

TEST_F(PatchTest, StrokeBetweenBorderVerticesFollowsTheBorderExactly)
{
    // A 4 × 4 grid over [-0.5, 0.5]²; a straight stroke from one bottom
    // border vertex to another becomes a geometry line along the border.
    start(ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    straightMode();
    const Point3 a(-0.5f, -0.5f, 0), b(0.0f, -0.5f, 0), inside(-0.25f, -0.3f, 0);
    // Along the border the drag ends by itself on the first border vertex
    // it meets; through the inside it reaches b.
    struct Case
    {
        const char* name;
        std::vector<Point3> through;
        std::vector<Point3> expected;
    };
    const std::vector<Case> cases = {
        {"along the border", {a, b}, {a, {-0.25f, -0.5f, 0}}},
        {"through the inside", {a, inside, b}, {a, {-0.25f, -0.5f, 0}, b}},
    };
    std::vector<Point3> got, expected;
    for (const Case& c : cases) {
        while (!sketch->lines.empty() && undoStack()->index() > 0)
            undoStack()->undo();
        hover(a);
        ASSERT_TRUE(tool->isBorderVertexFound()) << c.name;
        std::vector<QPoint> pixels;
        for (const Point3& p : c.through)
            pixels.push_back(pixelOf(p));
        drag(pixels, 12);
        EXPECT_EQ(lastStepText(), "Add Patch Geo Line") << c.name;
        ASSERT_EQ(sketch->lines.size(), 1u) << c.name;
        const LcSketchLine* geometry = sketch->lines[0];
        EXPECT_TRUE(geometry->divisions.isGeometry) << c.name;
        expected = c.expected;
        got.clear();
        for (const LcSketchSample& s : geometry->samples)
            got.push_back(s.position);
        if (!got.empty() && got.front() != expected.front())
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.name;
    }
    // Smoothing and projections leave it as it is; division steps refuse it.
    hover({-0.25f, -0.5f, 0});
    press(lastHover, Qt::RightButton);
    release(lastHover, Qt::RightButton);
    ASSERT_EQ(sketch->activeLine, sketch->lines[0]);
    clickPanel("patch_smooth");
    const int steps = undoStack()->index();
    wheel(1);
    EXPECT_EQ(undoStack()->index(), steps);
    got.clear();
    for (const LcSketchSample& s : sketch->lines[0]->samples)
        got.push_back(s.position);
    EXPECT_EQ(got, expected);
}

TEST_F(PatchTest, GeometryLineFromTheSelectionAndItsRefusals)
{
    start(ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    struct Case
    {
        const char* name;
        std::vector<int> vertices;  // selected
        bool ok;
        size_t samples;
        const char* alert;  // the last message shown, when refused
    };
    const char* noPath = "Couldn't create geometry line. You need to have two vertices selected and there must be "
                         "a path between them.";
    const char* twoExtrema = "You need to have two extrema vertices in order to create an edge path!";
    // Vertex i + 5 j sits at (-0.5 + 0.25 i, -0.5 + 0.25 j).
    const std::vector<Case> cases = {
        {"two border vertices", {0, 3}, true, 4, nullptr},
        {"border chain", {0, 1, 2}, true, 3, nullptr},
        {"single vertex", {0}, false, 0, noPath},
        {"interior vertices", {6, 8}, false, 0, noPath},
        {"nothing", {}, false, 0, noPath},
        {"closed border loop", {0, 1, 2, 3, 4, 9, 14, 19, 24, 23, 22, 21, 20, 15, 10, 5}, false, 0, twoExtrema},
        {"two pieces", {0, 1, 3, 4}, false, 0, twoExtrema},
    };
    for (const Case& c : cases) {
        for (LcMesh::Vertex& v : mesh->vertices)
            v.selected = 0;
        for (LcMesh::Edge& e : mesh->edges)
            e.selected = 0;
        for (int v : c.vertices)
            mesh->vertices[size_t(v)].selected = 1;
        const int steps = undoStack()->index();
        const int messages = hub->dialogs.callsOf("message").size();
        clickPanel("patch_addGeometryLine");
        if (c.ok) {
            EXPECT_EQ(lastStepText(), "Add Geometry Patch Line") << c.name;
            ASSERT_FALSE(sketch->lines.empty()) << c.name;
            EXPECT_EQ(sketch->lines.back()->samples.size(), c.samples) << c.name;
            EXPECT_TRUE(sketch->lines.back()->divisions.isGeometry) << c.name;
            undoStack()->undo();
        } else {
            EXPECT_EQ(undoStack()->index(), steps) << c.name;
            const auto shown = hub->dialogs.callsOf("message");
            EXPECT_GT(shown.size(), messages) << c.name;
            if (!shown.isEmpty()) {
                EXPECT_TRUE(shown.back().text == c.alert || (shown.size() >= 2 && shown[shown.size() - 2].text == c.alert))
                    << c.name << ": " << shown.back().text.toStdString();
            }
        }
        EXPECT_TRUE(sketch->lines.empty()) << c.name;
    }
}

// Two border paths of equal length between the selected vertices 1 (0, -0.5)
// and 7 (0, 0.5) of a 2 × 2 grid, one round each side: from vertex 1, each
// step goes to the lowest-index neighbour one step closer to vertex 7. Two
// corners swap their indices, so the side the lower index lies on differs
// at the two ends and a search run the other way takes the other side.
TEST_F(PatchTest, OfTwoEqualBorderPathsTheGeometryLineLeavesItsFirstVertexByTheLowerIndex)
{
    struct Case
    {
        const char* name;
        int swapA, swapB;  // vertices whose indices are exchanged
        float side;        // x of the side the line runs along
    };
    for (const Case& c : {Case{"top corners swapped", 6, 8, -0.5f}, Case{"bottom corners swapped", 0, 2, 0.5f}}) {
        if (std::string(c.name) != "top corners swapped") {
            TearDown();
            SetUp();
        }
        ReferenceShapes::Obj grid = ReferenceShapes::grid(2, 2, -0.5f, 0.5f, -0.5f, 0.5f);
        std::swap(grid.vertices[size_t(c.swapA)], grid.vertices[size_t(c.swapB)]);
        for (auto& face : grid.faces)
            for (int& corner : face)
                corner = corner == c.swapA ? c.swapB : corner == c.swapB ? c.swapA : corner;
        start(grid.text());
        mesh->vertices[1].selected = 1;
        mesh->vertices[7].selected = 1;
        clickPanel("patch_addGeometryLine");
        ASSERT_EQ(lastStepText(), "Add Geometry Patch Line") << c.name;
        ASSERT_EQ(sketch->lines.size(), 1u) << c.name;
        std::vector<Point3> got;
        for (const LcSketchSample& s : sketch->lines[0]->samples)
            got.push_back(s.position);
        const std::vector<Point3> expected = {
            {0.0f, -0.5f, 0}, {c.side, -0.5f, 0}, {c.side, 0.0f, 0}, {c.side, 0.5f, 0}, {0.0f, 0.5f, 0}};
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST_F(PatchTest, SymmetryAddsAMirroredPatchWithOneSeam)
{
    start(ReferenceShapes::grid(1, 1, 0.85f, 0.95f, 0.85f, 0.95f).text());
    // The plane x = 0.
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    straightMode();
    // A loop touching x = 0 with its right side.
    loop({{-0.4f, -0.2f, 0}, {0.0f, -0.2f, 0}, {0.0f, 0.2f, 0}, {-0.4f, 0.2f, 0}}, {2});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    const size_t vertices = mesh->vertices.size();
    clickPanel("patch_createGeometry");
    ASSERT_EQ(lastStepText(), "Patch Create Geometry");
    // 9 vertices a side, the 3 on the plane shared.
    EXPECT_EQ(mesh->vertices.size(), vertices + 9u + 6u);
    EXPECT_EQ(quads(), 1 + 8);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // The normals of both halves face the same way (+z, as the plane).
    for (const LcMesh::Face& f : mesh->faces)
        EXPECT_GT(f.normal.z, 0.5f);

    // A saved and reopened scene keeps the built mesh.
    std::vector<Point3> positions;
    for (const LcMesh::Vertex& v : mesh->vertices)
        positions.push_back(v.position);
    const int builtQuads = quads();
    const QString file = hub->path() + "/patched.lcs";
    ASSERT_TRUE(scene->writeSceneFile(file, false));
    hub->dialogs.answerQuestion(true);  // discard the unsaved scene
    ASSERT_TRUE(scene->loadSceneFile(file)) << hub->logText().right(1500).toStdString();
    mesh = nullptr;
    for (LcObject* object : scene->objects)
        if (auto* m = dynamic_cast<LcMesh*>(object))
            mesh = m;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), positions.size());
    for (size_t v = 0; v < positions.size(); ++v)
        EXPECT_LT(mesh->vertices[v].position.distanceTo(positions[v]), 1e-5f) << v;
    EXPECT_EQ(quads(), builtQuads);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

namespace {

// Samples of the tool's network, compared exactly.
SketchSnapshot network(const LcSketch& sketch)
{
    return SketchSnapshot::of(sketch);
}

class PatchGestureTest : public PatchTest
{
protected:
    // A free-hand stroke through the points, many small moves per leg.
    void stroke(const std::vector<Point3>& points, int steps = 40)
    {
        std::vector<QPoint> pixels;
        for (const Point3& p : points)
            pixels.push_back(pixelOf(p));
        move(pixels.front() + QPoint(2, 2));
        drag(pixels, steps);
        move(pixels.back() + QPoint(3, 3));
    }
    void rightClick(const Point3& p)
    {
        hover(p);
        press(lastHover, Qt::RightButton);
        release(lastHover, Qt::RightButton);
    }
    void leftClick(const Point3& p)
    {
        hover(p);
        press(lastHover);
        release(lastHover);
    }
    // Undo then redo of the last step give back the network exactly.
    void expectNetworkRoundTrips(const char* where)
    {
        const SketchSnapshot after = network(*sketch);
        const uint32_t loft = tool->getLoftLineId();
        ASSERT_GT(undoStack()->index(), 0) << where;
        undoStack()->undo();
        undoStack()->redo();
        EXPECT_TRUE(network(*sketch) == after) << where;
        EXPECT_EQ(tool->getLoftLineId(), loft) << where;
    }
};

}  // namespace

TEST_F(PatchGestureTest, FreeHandStrokesSnapToLineEndsAndAClickLeavesNothing)
{
    start();
    const int steps = undoStack()->index();
    leftClick({-0.5f, -0.5f, 0});
    EXPECT_TRUE(sketch->lines.empty());
    EXPECT_EQ(undoStack()->index(), steps);

    const Point3 a(-0.8f, -0.6f, 0), b(-0.3f, -0.6f, 0), c(-0.8f, -0.1f, 0);
    stroke({a, b});
    EXPECT_EQ(lastStepText(), "Edit Patch Line");
    ASSERT_EQ(sketch->lines.size(), 1u);
    const LcSketchLine* first = sketch->lines[0];
    EXPECT_GT(first->samples.size(), 10u);
    EXPECT_LT(first->samples.front().position.distanceTo(a), 3.0f * tool->getSpacing());
    expectNetworkRoundTrips("first stroke");

    // A second stroke heading for the first line's end ends there by
    // itself, on exactly that point.
    const Point3 end = sketch->lines[0]->samples.back().position;
    stroke({c, end, end + Point3(0.05f, 0.0f, 0.0f)});
    ASSERT_EQ(sketch->lines.size(), 2u);
    EXPECT_EQ(sketch->lines[1]->samples.back().position, end);
    EXPECT_EQ(sketch->vertices.size(), 3u);
    for (const LcSketchLine* line : sketch->lines)
        for (const LcSketchSample& s : line->samples)
            EXPECT_NEAR(s.position.z, 0.0f, 1e-4f);
}

TEST_F(PatchGestureTest, AReleaseWithoutItsOwnPressChangesNothing)
{
    start();
    stroke({{-0.8f, -0.6f, 0}, {-0.3f, -0.6f, 0}});
    ASSERT_EQ(sketch->lines.size(), 1u);
    rightClick(sketch->lines[0]->samples[5].position);
    ASSERT_EQ(lastStepText(), "Select Patch Line");
    ASSERT_NE(sketch->activeLine, nullptr);
    const SketchSnapshot before = network(*sketch);
    const int steps = undoStack()->index();
    // The press happened elsewhere (another tool, or navigation).
    hover({-0.5f, -0.2f, 0});
    release(lastHover);
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(network(*sketch) == before);
}

TEST_F(PatchGestureTest, WeldJoinsTwoLinesAndSumsTheirDivisions)
{
    start();
    setPanelInt("patch_density", 0);
    const Point3 a(-0.8f, -0.6f, 0), b(-0.5f, -0.6f, 0), c(-0.5f, -0.2f, 0);
    setPanelInt("patch_defaultNumDivisions", 4);
    stroke({a, b});
    const Point3 joint = sketch->lines[0]->samples.back().position;
    setPanelInt("patch_defaultNumDivisions", 3);
    // Starts on the first line's end: a new line from exactly that point.
    hover(joint);
    stroke({joint, c});
    ASSERT_EQ(sketch->lines.size(), 2u);
    ASSERT_EQ(sketch->lines[1]->samples.front().position, joint);
    rightClick(sketch->lines[1]->samples[8].position);
    ASSERT_EQ(sketch->activeLine, sketch->lines[1]);
    clickPanel("patch_weld");
    EXPECT_EQ(tool->getEditMode(), 1);
    hover(joint);
    press(lastHover);
    release(lastHover);
    EXPECT_EQ(lastStepText(), "Weld Patch Lines");
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(sketch->lines[0]->getNumDivisions(), 7);
    EXPECT_EQ(tool->getEditMode(), 0);
    expectNetworkRoundTrips("weld");
}

TEST_F(PatchGestureTest, IntersectSplitsBothLinesAtTheirCrossing)
{
    start();
    setPanelInt("patch_density", 0);
    stroke({{-0.8f, -0.5f, 0}, {-0.2f, -0.5f, 0}});
    stroke({{-0.5f, -0.8f, 0}, {-0.5f, -0.2f, 0}});
    ASSERT_EQ(sketch->lines.size(), 2u);
    // Away from its ends, which a hover near them would highlight instead.
    rightClick(sketch->lines[1]->samples[10].position);
    ASSERT_EQ(sketch->activeLine, sketch->lines[1]);
    clickPanel("patch_intersect");
    EXPECT_EQ(tool->getEditMode(), 2);
    hover({-0.5f, -0.5f, 0});
    press(lastHover);
    release(lastHover);
    EXPECT_EQ(lastStepText(), "Intersect Patch Lines");
    ASSERT_EQ(sketch->lines.size(), 4u);
    // All four pieces meet at one network vertex near the crossing.
    int meeting = 0;
    for (const LcSketchVertex& v : sketch->vertices)
        if (v.position.distanceTo(Point3(-0.5f, -0.5f, 0)) < 0.02f)
            meeting = std::max(meeting, int(v.lineIds.size()));
    EXPECT_EQ(meeting, 4);
    expectNetworkRoundTrips("intersect");
}

TEST_F(PatchGestureTest, ActionsRecordTheirStepsAndRefuseWhatTheyCannotDo)
{
    start();
    stroke({{-0.8f, -0.6f, 0}, {-0.3f, -0.6f, 0}, {-0.3f, -0.2f, 0}});
    ASSERT_EQ(sketch->lines.size(), 1u);
    const Point3 inner = sketch->lines[0]->samples[10].position;
    struct Case
    {
        const char* action;
        const char* step;  // nullptr: nothing recorded
        size_t lines;
    };
    // Each from the same single line, selected at an inner point.
    const std::vector<Case> cases = {
        {"patch_close", "Close Patch Line", 1},
        {"patch_cut", "Cut Patch Line", 2},
        {"patch_smooth", "Smooth Patch Line", 1},
        {"patch_clearSelected", "Delete Patch Line", 0},
        {"patch_clearAll", "Clear Patch Lines", 0},
        {"patch_clearUnconnected", "Delete Unconnected Patch Lines", 0},
        {"patch_mirror", nullptr, 1},  // symmetry off: only a warning
        {"patch_projectEndOnSymmetryPlane", nullptr, 1},  // inner point: no end selected
    };
    for (const Case& c : cases) {
        rightClick(inner);
        ASSERT_EQ(lastStepText(), "Select Patch Line") << c.action;
        const int steps = undoStack()->index();
        clickPanel(c.action);
        if (c.step) {
            EXPECT_EQ(lastStepText(), c.step) << c.action;
            expectNetworkRoundTrips(c.action);
        } else {
            EXPECT_EQ(undoStack()->index(), steps) << c.action;
        }
        EXPECT_EQ(sketch->lines.size(), c.lines) << c.action;
        // Back to the one line, deselected.
        while (undoStack()->index() > 0 && lastStepText() != "Edit Patch Line")
            undoStack()->undo();
        ASSERT_EQ(sketch->lines.size(), 1u) << c.action;
    }
    // Delete deletes the selected line; with nothing selected it records nothing.
    rightClick(inner);
    QTest::keyClick(viewport, Qt::Key_Delete);
    EXPECT_EQ(lastStepText(), "Delete Patch Line");
    EXPECT_TRUE(sketch->lines.empty());
    const int steps = undoStack()->index();
    QTest::keyClick(viewport, Qt::Key_Delete);
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(PatchGestureTest, AMiddleDragOntoTheActiveLinesEndErasesEndPointsAsOneStep)
{
    start();
    stroke({{-0.8f, -0.6f, 0}, {-0.3f, -0.6f, 0}});
    ASSERT_EQ(sketch->lines.size(), 1u);
    const size_t samples = sketch->lines[0]->samples.size();
    rightClick(sketch->lines[0]->samples[samples / 2].position);
    ASSERT_EQ(sketch->activeLine, sketch->lines[0]);
    const Point3 inner = sketch->lines[0]->samples[samples / 2 + 3].position;
    const Point3 last = sketch->lines[0]->samples.back().position;
    const int steps = undoStack()->index();
    // Over an inner sample nothing goes; on the end, the end sample does.
    hover(inner);
    press(lastHover, Qt::MiddleButton);
    move(lastHover + QPoint(1, 0), Qt::MiddleButton);
    EXPECT_EQ(sketch->lines[0]->samples.size(), samples);
    move(pixelOf(last), Qt::MiddleButton);
    release(pixelOf(last), Qt::MiddleButton);
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Delete Patch Points");
    EXPECT_LT(sketch->lines[0]->samples.size(), samples);
    expectNetworkRoundTrips("middle erase");
}

TEST_F(PatchGestureTest, AShiftStrokeSmoothsTheSelectedLineUnderTheBrushAndDrawsNothing)
{
    start();
    // A zigzag about y = -0.5, selected.
    std::vector<Point3> zigzag;
    for (int k = 0; k <= 10; ++k)
        zigzag.push_back({-0.8f + 0.05f * float(k), -0.5f + (k % 2 ? 0.03f : -0.03f), 0});
    stroke(zigzag, 10);
    ASSERT_EQ(sketch->lines.size(), 1u);
    rightClick(sketch->lines[0]->samples[sketch->lines[0]->samples.size() / 2].position);
    ASSERT_NE(sketch->activeLine, nullptr);
    // Mean distance from y = -0.5 of the samples the brush passes over.
    auto roughness = [&] {
        double sum = 0.0;
        int n = 0;
        for (const LcSketchSample& s : sketch->lines[0]->samples)
            if (s.position.x > -0.65f && s.position.x < -0.45f) {
                sum += std::fabs(s.position.y + 0.5f);
                ++n;
            }
        return n > 0 ? sum / n : 0.0;
    };
    const double before = roughness();
    ASSERT_GT(before, 0.005);
    const int steps = undoStack()->index();
    std::vector<QPoint> pixels;
    for (float x : {-0.7f, -0.4f, -0.7f})
        pixels.push_back(pixelOf({x, -0.5f, 0}));
    userDrag(pixels, 20, Qt::LeftButton, Qt::ShiftModifier);
    setHeldModifiers(Qt::NoModifier);
    EXPECT_EQ(sketch->lines.size(), 1u);
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Edit Patch Line");
    EXPECT_LT(roughness(), 0.7 * before);
    expectNetworkRoundTrips("shift smoothing");
}

TEST_F(PatchGestureTest, CtrlWeldsOnlyWithAnEditableActiveLineAndEscapeLeavesEitherMode)
{
    start();
    stroke({{-0.8f, -0.6f, 0}, {-0.3f, -0.6f, 0}});
    ASSERT_EQ(sketch->lines.size(), 1u);
    auto* weld = tool->optionsWidget->findChild<QAbstractButton*>("patch_weld");
    auto* intersect = tool->optionsWidget->findChild<QAbstractButton*>("patch_intersect");
    ASSERT_TRUE(weld && intersect);
    auto ctrl = [&](bool down) {
        if (down)
            QTest::keyPress(viewport, Qt::Key_Control, Qt::ControlModifier);
        else
            QTest::keyRelease(viewport, Qt::Key_Control, Qt::NoModifier);
        QApplication::processEvents();
    };
    // No active line: nothing to weld.
    ctrl(true);
    EXPECT_EQ(tool->getEditMode(), 0);
    ctrl(false);
    rightClick(sketch->lines[0]->samples[10].position);
    ASSERT_NE(sketch->activeLine, nullptr);
    ctrl(true);
    EXPECT_EQ(tool->getEditMode(), 1);
    EXPECT_TRUE(weld->isChecked());
    ctrl(false);
    EXPECT_EQ(tool->getEditMode(), 0);
    EXPECT_FALSE(weld->isChecked());
    for (const auto& [button, mode] : {std::pair<const char*, int>{"patch_weld", 1}, {"patch_intersect", 2}}) {
        clickPanel(button);
        EXPECT_EQ(tool->getEditMode(), mode) << button;
        QTest::keyClick(viewport, Qt::Key_Escape);
        EXPECT_EQ(tool->getEditMode(), 0) << button;
        EXPECT_FALSE(weld->isChecked() || intersect->isChecked()) << button;
    }
}

TEST_F(PatchTest, DivisionWidgetsReadAndSetTheActiveOrHoveredLinesCount)
{
    start();
    straightMode();
    loop(kSquare, {4});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    const Point3 middle(-0.5f, -0.8f, 0);
    auto hoveredId = [&] {
        hover(middle);
        EXPECT_EQ(tool->getHoverKind(), 1);
        return sketch->lines[size_t(std::max(0, tool->getHoverIndex()))]->id;
    };
    // From the hovered line into the default count.
    setPanelInt("patch_defaultNumDivisions", 9);
    const uint32_t id = hoveredId();
    clickPanel("patch_fromSelected");
    EXPECT_EQ(tool->getDefaultNumDivisions(), 4);
    // The default count onto the hovered line.
    setPanelInt("patch_defaultNumDivisions", 6);
    hoveredId();
    clickPanel("patch_toSelected");
    EXPECT_EQ(lastStepText(), "Patch Num Divisions");
    EXPECT_EQ(sketch->findLineById(id)->getNumDivisions(), 6);
    // The selected-line slider sets the active line's count and the spin
    // box shows it; the same count again records nothing.
    hover(middle);
    press(lastHover, Qt::RightButton);
    release(lastHover, Qt::RightButton);
    ASSERT_NE(sketch->activeLine, nullptr);
    setPanelInt("patch_selectedNumDivisions", 8);
    EXPECT_EQ(lastStepText(), "Patch Num Divisions");
    EXPECT_EQ(sketch->findLineById(id)->getNumDivisions(), 8);
    auto* spin = tool->optionsWidget->findChild<QSpinBox*>("patch_selectedNumDivisions_spin");
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 8);
    const int steps = undoStack()->index();
    setPanelInt("patch_selectedNumDivisions", 8);
    EXPECT_EQ(undoStack()->index(), steps);
    // An active geometry line: both widgets off, its count kept.
    mesh->vertices[0].selected = 1;
    mesh->vertices[2].selected = 1;
    clickPanel("patch_addGeometryLine");
    ASSERT_EQ(lastStepText(), "Add Geometry Patch Line");
    ASSERT_TRUE(sketch->activeLine && sketch->activeLine->divisions.isGeometry);
    auto* slider = tool->optionsWidget->findChild<QWidget*>("patch_selectedNumDivisions");
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(spin->isEnabled());
    const int geometryCount = sketch->activeLine->getNumDivisions();
    setPanelInt("patch_selectedNumDivisions", geometryCount == 5 ? 6 : 5);
    EXPECT_EQ(sketch->activeLine->getNumDivisions(), geometryCount);
    EXPECT_EQ(lastStepText(), "Add Geometry Patch Line");
}

TEST_F(PatchGestureTest, FreeHandStrokeBetweenNeighbouringBorderVerticesKeepsItsGeometryLine)
{
    start(ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    const Point3 a(-0.5f, -0.5f, 0), b(-0.25f, -0.5f, 0);
    hover(a);
    ASSERT_TRUE(tool->isBorderVertexFound());
    stroke({a, Point3(-0.375f, -0.45f, 0), b});
    EXPECT_EQ(lastStepText(), "Edit Patch Line");
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_TRUE(sketch->lines[0]->divisions.isGeometry);
    ASSERT_EQ(sketch->lines[0]->samples.size(), 2u);
}

TEST_F(PatchGestureTest, LoftSetDivisionsWritesTheLoftCountAndTheLoftJoinsTwoLines)
{
    start();
    setPanelInt("patch_defaultNumDivisions", 7);
    stroke({{-0.8f, -0.7f, 0}, {-0.3f, -0.7f, 0}});
    rightClick(sketch->lines[0]->samples[6].position);
    clickPanel("patch_loftSetDivs");
    auto* loftCount = tool->optionsWidget->findChild<QSpinBox*>("patch_loftNumDivisions");
    ASSERT_NE(loftCount, nullptr);
    EXPECT_EQ(loftCount->value(), 7);

    // Loft on: the selected line is the loft line; the next line drawn is
    // joined to it by two net lines of the loft count, making a polygon.
    clickPanel("patch_loft");
    EXPECT_EQ(tool->getLoftLineId(), sketch->lines[0]->id);
    setPanelInt("patch_loftNumDivisions", 3);
    stroke({{-0.8f, -0.2f, 0}, {-0.3f, -0.2f, 0}});
    ASSERT_EQ(sketch->lines.size(), 4u);
    EXPECT_EQ(sketch->lines[2]->getNumDivisions(), 3);
    EXPECT_EQ(sketch->lines[3]->getNumDivisions(), 3);
    EXPECT_EQ(sketch->lines[1]->getNumDivisions(), 7);
    EXPECT_EQ(sketch->polygons.size(), 1u);
    expectNetworkRoundTrips("loft");
}

TEST_F(PatchTest, OverlayShowsVerticesPatchesAndGeometryLinesInTheirColours)
{
    start();
    straightMode();
    loop(kSquare, {4});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    // A geometry line along the work grid's bottom border, y = 0.3.
    mesh->vertices[0].selected = 1;
    mesh->vertices[2].selected = 1;
    clickPanel("patch_addGeometryLine");
    ASSERT_EQ(lastStepText(), "Add Geometry Patch Line");
    const QColor workColour = window->globalPreferences->getColor("workMeshColor");

    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    auto grab = [&]() {
        hover({0.0f, 0.95f, 0});  // nothing highlighted or hovered
        settle();
        return gl->grabFramebuffer();
    };
    auto colourAt = [&](const QImage& image, const Point3& p) {
        const qreal ratio = image.width() / qreal(viewport->width());
        const QPoint q = pixelOf(p);
        return image.pixelColor(int(q.x() * ratio), int(q.y() * ratio));
    };
    auto isCyan = [](const QColor& c) { return c.red() < 90 && c.green() > 180 && c.blue() > 180; };
    auto isRed = [](const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
    auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };

    const Point3 corner = kSquare[0], insidePatch(-0.62f, -0.57f, 0), outside(-0.62f, 0.1f, 0);
    const Point3 onGeometry(0.4f, 0.3f, 0);
    // Selected, the geometry line shows in the selection colour over the
    // mesh border; deselected (a right click on empty surface), in red.
    QImage image = grab();
    EXPECT_TRUE(isCyan(colourAt(image, corner)));
    EXPECT_FALSE(isRed(colourAt(image, onGeometry)));
    press(lastHover, Qt::RightButton);
    release(lastHover, Qt::RightButton);
    ASSERT_EQ(lastStepText(), "Deselect Patch Line");
    image = grab();
    EXPECT_TRUE(isRed(colourAt(image, onGeometry)));
    // The patch tints the surface towards the work mesh colour.
    EXPECT_LT(distance(colourAt(image, insidePatch), workColour), distance(colourAt(image, outside), workColour));

    // Every pass leaves the GL state as it found it.
    gl->makeCurrent();
    QOpenGLFunctions* f = QOpenGLContext::currentContext()->functions();
    GLint depth = -1, modes[2] = {0, 0};
    f->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    f->glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(modes[0], GL_FILL);
    EXPECT_EQ(modes[1], GL_FILL);
    gl->doneCurrent();

    // Inactive: shown only with always-show on.
    for (bool show : {false, true}) {
        chooseTool("Patch");
        auto* box = tool->optionsWidget->findChild<QCheckBox*>("patch_alwaysShow");
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != show)
            box->click();
        chooseTool("Bridge");
        image = grab();
        EXPECT_EQ(isCyan(colourAt(image, corner)), show) << show;
    }
}

TEST_F(PatchTest, APolygonWithoutAPatchShowsRedAndDebugLabelsShowOnlyWithTheOption)
{
    start();
    straightMode();
    // Without triangles an odd total around the loop has no patch.
    clickPanel("patch_allowTriangles");
    loop(kSquare, {3, 3, 3, 4});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    ASSERT_FALSE(sketch->polygons[0].hasPatch);
    const Point3 centre = sketch->polygons[0].center;

    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    auto grab = [&]() {
        hover({0.0f, 0.95f, 0});  // nothing highlighted or hovered
        settle();
        return gl->grabFramebuffer();
    };
    const qreal ratio = gl->grabFramebuffer().width() / qreal(viewport->width());
    auto colourAt = [&](const QImage& image, const QPoint& q) {
        return image.pixelColor(int(q.x() * ratio), int(q.y() * ratio));
    };
    auto redness = [&](const QImage& image, const Point3& p) {
        const QColor c = colourAt(image, pixelOf(p));
        return c.red() - (c.green() + c.blue()) / 2;
    };
    QImage image = grab();
    // The centre's point is red; the fill tints the inside towards red.
    EXPECT_GT(redness(image, centre), 60);
    EXPECT_GT(redness(image, {-0.62f, -0.57f, 0}), redness(image, {-0.62f, 0.1f, 0}));

    // The polygon's id in yellow, 10 pixels right of and below its centre.
    auto labelShown = [&](const QImage& shot) {
        const QPoint c = pixelOf(centre);
        for (int y = c.y() - 6; y <= c.y() + 14; ++y)
            for (int x = c.x() + 6; x <= c.x() + 40; ++x) {
                const QColor p = colourAt(shot, QPoint(x, y));
                if (p.red() > 200 && p.green() > 225 && p.blue() < 100)
                    return true;
            }
        return false;
    };
    for (bool debug : {false, true, false}) {
        auto* box = tool->optionsWidget->findChild<QCheckBox*>("patch_dbg");
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != debug)
            box->click();
        EXPECT_EQ(labelShown(grab()), debug) << debug;
    }
}

TEST_F(PatchTest, APatchOnTheBorderOfAHoleReusesItsVerticesAndFillsItAtEveryScale)
{
    for (float scale : {1.0f, 100.0f, 0.01f}) {
        // A 3 × 3 grid without its middle quad.
        ReferenceShapes::Obj holed = ReferenceShapes::grid(3, 3, -0.6f, 0.6f, -0.6f, 0.6f);
        holed.faces.erase(holed.faces.begin() + 4);
        if (scale != 1.0f) {
            TearDown();
            SetUp();
        }
        start(holed.text(scale), scale);
        straightMode();
        const size_t vertices = mesh->vertices.size(), faces = mesh->faces.size();
        const std::vector<Point3> corners = {{-0.2f * scale, -0.2f * scale, 0},
                                             {0.2f * scale, -0.2f * scale, 0},
                                             {0.2f * scale, 0.2f * scale, 0},
                                             {-0.2f * scale, 0.2f * scale, 0}};
        // Geometry lines where a stroke starts on a free border vertex,
        // straight lines from the end of a two-sample geometry line.
        for (size_t i = 0; i < 4; ++i)
            line(corners[i], corners[(i + 1) % 4], 1);
        ASSERT_EQ(sketch->polygons.size(), 1u) << scale;
        QTest::keyClick(viewport, Qt::Key_Return);
        EXPECT_EQ(lastStepText(), "Patch Create Geometry") << scale;
        // Every patch vertex welded: no new vertex, one new quad in the hole.
        EXPECT_EQ(mesh->vertices.size(), vertices) << scale;
        EXPECT_EQ(mesh->faces.size(), faces + 1) << scale;
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << scale;
        for (const LcMesh::Vertex& v : mesh->vertices)
            if (std::fabs(v.position.x) < 0.3f * scale && std::fabs(v.position.y) < 0.3f * scale) {
                EXPECT_FALSE(v.border) << scale;
            }
    }
}

TEST_F(PatchTest, FillingAHoleInAMeshOfManyRecordRunsUndoesAndRedoesExactly)
{
    // The holed 3 × 3 grid beside a dense grid of some thousand records of
    // each kind, before it in the arrays (the patch's welds and face search
    // touch the last runs only) or after it (the faces deleted around the
    // hole renumber every face above). Records of both parts written
    // straight into the arrays before the step come back with its undo; the
    // redo gives the filled mesh again, the patch lines gone.
    auto layout = [](bool denseFirst) {
        ReferenceShapes::Obj holed = ReferenceShapes::grid(3, 3, -0.6f, 0.6f, -0.6f, 0.6f);
        holed.faces.erase(holed.faces.begin() + 4);
        const ReferenceShapes::Obj dense = ReferenceShapes::grid(30, 40, 0.7f, 0.95f, -0.95f, 0.95f);
        ReferenceShapes::Obj out = denseFirst ? dense : holed;
        const ReferenceShapes::Obj& second = denseFirst ? holed : dense;
        const int offset = int(out.vertices.size());
        out.vertices.insert(out.vertices.end(), second.vertices.begin(), second.vertices.end());
        for (std::vector<int> f : second.faces) {
            for (int& c : f)
                c += offset;
            out.faces.push_back(f);
        }
        return out;
    };
    auto arrays = [&] { return elementsBesideTheView(*mesh); };
    auto differs = [&](const LcMeshElements& e) { return elementsDiffer(arrays(), e); };
    for (bool denseFirst : {true, false}) {
        SCOPED_TRACE(denseFirst ? "dense grid first" : "dense grid last");
        if (!denseFirst) {
            TearDown();
            SetUp();
        }
        start(layout(denseFirst).text());
        straightMode();
        ASSERT_GT(mesh->edges.size(), 2 * LcMeshGeometrySnapshot::kRunLength);
        const std::vector<Point3> corners = {{-0.2f, -0.2f, 0}, {0.2f, -0.2f, 0}, {0.2f, 0.2f, 0}, {-0.2f, 0.2f, 0}};
        for (size_t i = 0; i < 4; ++i)
            line(corners[i], corners[(i + 1) % 4], 1);
        ASSERT_EQ(sketch->polygons.size(), 1u);
        mesh->vertices[2].toolData[3] = 7;
        mesh->vertices.back().selected = 1;
        mesh->edges[1500].mark = 2;
        mesh->faces.back().toolData[0] = -4;
        mesh->faces[1].selected = 1;
        const LcMeshElements before = arrays();
        const int index = undoStack()->index();
        QTest::keyClick(viewport, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(undoStack()->index(), index + 1);
        ASSERT_EQ(lastStepText(), "Patch Create Geometry");
        // No new vertex: the quad fills the hole.
        ASSERT_EQ(mesh->vertices.size(), before.vertices.size());
        ASSERT_EQ(mesh->faces.size(), before.faces.size() + 1);
        EXPECT_TRUE(meshInvariantsHold(*mesh));
        const LcMeshElements filled = arrays();
        for (int round = 0; round < 2; ++round) {
            undoStack()->undo();
            EXPECT_EQ(differs(before), "") << round;
            EXPECT_EQ(sketch->polygons.size(), 1u) << round;
            undoStack()->redo();
            EXPECT_EQ(differs(filled), "") << round;
            EXPECT_TRUE(sketch->lines.empty()) << round;
        }
    }
}

TEST_F(PatchGestureTest, InputBeforeTheFirstFrameOrWhileNavigatingChangesNothing)
{
    start();
    // Straight after activation: keys, arrows and clicks with an empty network.
    const int steps = undoStack()->index();
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Delete, Qt::Key_Escape, Qt::Key_Return})
        QTest::keyClick(viewport, key);
    rightClick({-0.5f, -0.5f, 0});
    clickPanel("patch_cut");
    clickPanel("patch_close");
    clickPanel("patch_smooth");
    clickPanel("patch_nextPattern");
    clickPanel("patch_clearAll");
    clickPanel("patch_clearUnconnected");
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(sketch->lines.empty());

    // While the camera is navigated, presses, moves and releases edit nothing.
    stroke({{-0.8f, -0.6f, 0}, {-0.3f, -0.6f, 0}});
    ASSERT_EQ(sketch->lines.size(), 1u);
    const SketchSnapshot before = network(*sketch);
    const int drawn = undoStack()->index();
    // (The viewport sets the flag from its own navigation state, which a
    // synthetic event cannot start: the tool is called as the router would.)
    hover(sketch->lines[0]->samples[10].position);
    window->interface->cameraNavigating = true;
    tool->leftButtonPressed(lastHover.x(), lastHover.y());
    tool->mouseMoved(lastHover.x() + 40, lastHover.y(), true, false, false);
    tool->rightButtonPressed(lastHover.x(), lastHover.y());
    tool->middleButtonPressed(lastHover.x(), lastHover.y());
    tool->middleButtonReleased(lastHover.x(), lastHover.y());
    QTest::keyClick(viewport, Qt::Key_Up);
    window->interface->cameraNavigating = false;
    // The release that ends a navigation drag reaches the tool unpaired.
    hover({-0.5f, -0.3f, 0});
    release(lastHover);
    EXPECT_EQ(undoStack()->index(), drawn);
    EXPECT_TRUE(network(*sketch) == before);
}

// One right click after another on a square loop: what each selects or
// deselects and the step it records, from the state the clicks before left.
TEST_F(PatchGestureTest, RightClicksSelectAndDeselectLinesAndPolygonsAsTheirStateSays)
{
    start();
    straightMode();
    loop(kSquare, {2});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    const Point3 centre = sketch->polygons[0].center, onLine(-0.5f, -0.8f, 0), empty(-0.5f, 0.5f, 0),
                 offReference(0.0f, 1.3f, 0);
    struct Row
    {
        const char* name;
        Point3 at;
        const char* step;  // nullptr: nothing recorded
        bool polygonSelected, lineActive;
    };
    const std::vector<Row> rows = {
        {"polygon", centre, "Select Patch Polygon", true, false},
        {"the selected polygon again", centre, nullptr, true, false},
        {"empty surface", empty, "Deselect Patch Polygon", false, false},
        {"empty surface, nothing selected", empty, nullptr, false, false},
        {"polygon once more", centre, "Select Patch Polygon", true, false},
        {"off the reference", offReference, "Deselect Patch Polygon", false, false},
        {"line", onLine, "Select Patch Line", false, true},
        {"the same point of the active line", onLine, nullptr, false, true},
        {"polygon with a line active", centre, "Select Patch Polygon", true, false},
        {"line with a polygon selected", onLine, "Select Patch Line", false, true},
        {"empty surface with a line active", empty, "Deselect Patch Line", false, false},
        {"line again", onLine, "Select Patch Line", false, true},
        {"off the reference with a line active", offReference, "Deselect Patch Line", false, false},
    };
    for (const Row& row : rows) {
        const int steps = undoStack()->index();
        rightClick(row.at);
        if (row.step) {
            EXPECT_EQ(undoStack()->index(), steps + 1) << row.name;
            EXPECT_EQ(lastStepText(), row.step) << row.name;
        } else {
            EXPECT_EQ(undoStack()->index(), steps) << row.name;
        }
        EXPECT_EQ(sketch->selectedPolygonId() != 0, row.polygonSelected) << row.name;
        EXPECT_EQ(sketch->activeLine != nullptr, row.lineActive) << row.name;
    }
}

TEST_F(PatchGestureTest, ARightClickOnEmptySurfaceKeepsTheLoftLine)
{
    start();
    clickPanel("patch_loft");
    setPanelInt("patch_loftNumDivisions", 2);
    stroke({{-0.8f, -0.7f, 0}, {-0.3f, -0.7f, 0}});
    const uint32_t first = sketch->lines[0]->id;
    EXPECT_EQ(tool->getLoftLineId(), first);
    // Nothing selected and nothing hovered: nothing to record, and so
    // nothing changes, the loft line included.
    const int steps = undoStack()->index();
    rightClick({-0.5f, 0.5f, 0});
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(tool->getLoftLineId(), first);
    stroke({{-0.8f, -0.2f, 0}, {-0.3f, -0.2f, 0}});
    EXPECT_EQ(sketch->lines.size(), 4u);
    EXPECT_EQ(sketch->polygons.size(), 1u);
}

TEST_F(PatchTest, AStraightLineFromALineEndExtendsThatLine)
{
    start();
    straightMode();
    line({-0.8f, -0.6f, 0}, {-0.5f, -0.6f, 0});
    ASSERT_EQ(sketch->lines.size(), 1u);
    const Point3 first = sketch->lines[0]->samples.front().position;
    const Point3 last = sketch->lines[0]->samples.back().position;
    struct Case
    {
        const char* name;
        Point3 from;    // an end of the line
        Point3 to;
        Point3 farEnd;  // the extended line's other end
    };
    const std::vector<Case> cases = {
        {"from the last point", last, {-0.5f, -0.2f, 0}, first},
        {"from the first point", first, {-0.8f, -0.2f, 0}, last},
    };
    for (const Case& c : cases) {
        // Select the line (right click away from its ends), then drag from
        // its end. Undo replaces the line records: look the line up afresh.
        ASSERT_EQ(sketch->lines.size(), 1u) << c.name;
        const LcSketchLine* original = sketch->lines[0];
        hover(original->samples[original->samples.size() / 2].position);
        ASSERT_EQ(getHoverKindLine(), true) << c.name;
        press(lastHover, Qt::RightButton);
        release(lastHover, Qt::RightButton);
        ASSERT_NE(sketch->activeLine, nullptr) << c.name;
        line(c.from, c.to);
        EXPECT_EQ(lastStepText(), "Add Patch Straight Line") << c.name;
        ASSERT_EQ(sketch->lines.size(), 1u) << c.name;
        const LcSketchLine* extended = sketch->lines[0];
        EXPECT_EQ(extended->samples.front().position, c.farEnd) << c.name;
        EXPECT_LT(extended->samples.back().position.distanceTo(c.to), 0.02f) << c.name;
        undoStack()->undo();
    }
}

TEST_F(PatchGestureTest, SymmetryProjectionsMoveALineOnlyWhenItReachesTheSurface)
{
    start();
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    LcObject* reference = scene->activeReferenceMesh;
    ASSERT_NE(reference, nullptr);
    enum Moved { WholeLine, BothEnds, LastEnd };
    struct Case
    {
        const char* action;
        const char* step;
        Moved moved;  // what lands on the plane
    };
    const std::vector<Case> cases = {
        {"patch_projectOnSymmetryPlane", "Project Line On Symmetry Plane", WholeLine},
        {"patch_projectEndsOnSymmetryPlane", "Project Line Ends On Symmetry Plane", BothEnds},
        {"patch_projectEndOnSymmetryPlane", "Project Line End On Symmetry Plane", LastEnd},
    };
    stroke({{-0.3f, -0.7f, 0}, {-0.1f, -0.5f, 0}, {-0.05f, -0.3f, 0}});
    ASSERT_EQ(sketch->lines.size(), 1u);
    for (const Case& c : cases) {
        rightClick(sketch->lines[0]->samples[10].position);
        ASSERT_EQ(lastStepText(), "Select Patch Line") << c.action;
        if (c.moved == LastEnd) {
            // Its end point selected: while another line is active, the
            // pointer on this line's end hovers that end (only the active
            // line's ends are highlighted instead).
            stroke({{-0.8f, 0.5f, 0}, {-0.6f, 0.5f, 0}});
            ASSERT_EQ(sketch->lines.size(), 2u) << c.action;
            rightClick(sketch->lines[1]->samples[5].position);
            ASSERT_EQ(sketch->activeLine, sketch->lines[1]) << c.action;
            rightClick(sketch->lines[0]->samples.back().position);
            ASSERT_EQ(lastStepText(), "Select Patch Line") << c.action;
            ASSERT_EQ(sketch->activeLine, sketch->lines[0]) << c.action;
            ASSERT_EQ(sketch->lines[0]->activePointIndex, int(sketch->lines[0]->samples.size()) - 1) << c.action;
        }
        // No visible surface to land on: the line stays as it was.
        const SketchSnapshot before = network(*sketch);
        const int steps = undoStack()->index();
        reference->setVisibleFlag(false);
        clickPanel(c.action);
        reference->setVisibleFlag(true);
        EXPECT_EQ(undoStack()->index(), steps) << c.action;
        EXPECT_TRUE(network(*sketch) == before) << c.action;

        clickPanel(c.action);
        EXPECT_EQ(lastStepText(), c.step) << c.action;
        const LcSketchLine* line = sketch->lines[0];
        if (c.moved != LastEnd) {
            EXPECT_NEAR(line->samples.front().position.x, 0.0f, 1e-3f) << c.action;
        } else {
            EXPECT_NEAR(line->samples.front().position.x, -0.3f, 0.02f) << c.action;
        }
        EXPECT_NEAR(line->samples.back().position.x, 0.0f, 1e-3f) << c.action;
        if (c.moved == WholeLine) {
            for (const LcSketchSample& s : line->samples)
                EXPECT_NEAR(s.position.x, 0.0f, 1e-3f) << c.action;
        }
        expectNetworkRoundTrips(c.action);
        undoStack()->undo();
    }
}

TEST_F(PatchTest, ADivisionStepPatternsAgainOnlyThePolygonsOfItsLine)
{
    start();
    straightMode();
    // Two loops side by side sharing their middle line, and a third apart
    // (the work grid lies over [0.3, 0.7]²).
    loop({{-0.8f, -0.8f, 0}, {-0.4f, -0.8f, 0}, {-0.4f, -0.4f, 0}, {-0.8f, -0.4f, 0}}, {4});
    line({-0.4f, -0.8f, 0}, {0.0f, -0.8f, 0}, 4);
    line({0.0f, -0.8f, 0}, {0.0f, -0.4f, 0}, 4);
    line({0.0f, -0.4f, 0}, {-0.4f, -0.4f, 0}, 4);
    loop({{-0.8f, 0.3f, 0}, {-0.4f, 0.3f, 0}, {-0.4f, 0.7f, 0}, {-0.8f, 0.7f, 0}}, {4});
    ASSERT_EQ(sketch->polygons.size(), 3u);
    struct Kept
    {
        uint32_t id;
        std::vector<Point3> patch;
    };
    auto snapshot = [this]() {
        std::vector<Kept> out;
        for (const LcSketchPolygon& p : sketch->polygons) {
            Kept k{p.id, {}};
            for (const LcPatchVertex& v : p.patchVertices)
                k.patch.push_back(v.position);
            out.push_back(k);
        }
        return out;
    };
    const std::vector<Kept> before = snapshot();
    // The shared middle line bounds the first two polygons.
    const Point3 middle(-0.4f, -0.6f, 0);
    hover(middle);
    ASSERT_EQ(tool->getHoverKind(), 1);
    const LcSketchLine* line = sketch->lines[size_t(tool->getHoverIndex())];
    const uint32_t lineId = line->id;
    // Two steps: the counts stay even, so both polygons get a patch again.
    wheel(1);
    hover(middle);
    wheel(1);
    EXPECT_EQ(lastStepText(), "Increase Patch Divisions");
    EXPECT_EQ(sketch->findLineById(lineId)->getNumDivisions(), 6);
    const std::vector<Kept> after = snapshot();
    ASSERT_EQ(after.size(), 3u);
    int untouched = 0, remade = 0;
    for (const Kept& k : after) {
        const LcSketchPolygon* p = sketch->findPolygon(k.id);
        ASSERT_NE(p, nullptr);
        const bool usesLine =
            std::find(p->lineIds.begin(), p->lineIds.end(), int32_t(lineId)) != p->lineIds.end();
        const auto old = std::find_if(before.begin(), before.end(), [&](const Kept& b) { return b.id == k.id; });
        if (usesLine) {
            // Made again for the new count: a new polygon with a new patch.
            EXPECT_TRUE(old == before.end());
            EXPECT_TRUE(p->hasPatch);
            ++remade;
        } else {
            // The others keep their polygon and patch exactly.
            ASSERT_TRUE(old != before.end());
            ASSERT_EQ(old->patch.size(), k.patch.size());
            for (size_t i = 0; i < k.patch.size(); ++i)
                EXPECT_TRUE(old->patch[i] == k.patch[i]);
            ++untouched;
        }
    }
    EXPECT_EQ(remade, 2);
    EXPECT_EQ(untouched, 1);
}

namespace {

// Every record of the network the undo steps keep: lines with their samples,
// counts, division points, polygons and ends; vertices; polygons with their
// patches; the id counters and the active line.
std::vector<double> networkRecords(const LcSketch& sketch)
{
    std::vector<double> r;
    auto point = [&r](const Point3& p) { r.insert(r.end(), {p.x, p.y, p.z}); };
    auto ids = [&r](const std::vector<int32_t>& list) {
        r.push_back(double(list.size()));
        r.insert(r.end(), list.begin(), list.end());
    };
    r.insert(r.end(), {double(sketch.nextLineId), double(sketch.nextVertexId), double(sketch.nextPolygonId),
                       double(sketch.activeLineIndex())});
    for (const LcSketchLine* line : sketch.lines) {
        r.insert(r.end(), {double(line->id), double(line->closed), double(line->getNumDivisions()),
                           double(line->divisions.isGeometry), double(line->startVertexId),
                           double(line->endVertexId), double(line->samples.size())});
        for (const LcSketchSample& sample : line->samples) {
            point(sample.position);
            point(sample.normal);
        }
        for (const LcSketchDivisionPoint& d : line->divisions.points)
            point(d.position);
        ids(line->polygonIds);
    }
    for (const LcSketchVertex& v : sketch.vertices) {
        r.push_back(double(v.id));
        point(v.position);
        ids(v.lineIds);
    }
    for (const LcSketchPolygon& p : sketch.polygons) {
        r.insert(r.end(), {double(p.id), double(p.selected), double(p.enabled), double(p.hasPatch),
                           double(p.pattern.patternId), double(p.pattern.variant)});
        ids(p.vertexIds);
        ids(p.lineIds);
        for (const LcPatchVertex& v : p.patchVertices)
            point(v.position);
        for (const LcPatchQuad& q : p.patchQuads)
            r.insert(r.end(), std::begin(q.vertices), std::end(q.vertices));
    }
    return r;
}

}  // namespace

TEST_F(PatchGestureTest, StepsUndoAndRedoToTheirNetworksRecordForRecord)
{
    start();
    straightMode();
    loop({{-0.8f, -0.8f, 0}, {-0.4f, -0.8f, 0}, {-0.4f, -0.4f, 0}, {-0.8f, -0.4f, 0}}, {4});
    line({-0.4f, -0.8f, 0}, {0.0f, -0.8f, 0}, 4);
    line({0.0f, -0.8f, 0}, {0.0f, -0.4f, 0}, 4);
    line({0.0f, -0.4f, 0}, {-0.4f, -0.4f, 0}, 4);
    ASSERT_EQ(sketch->polygons.size(), 2u);
    const Point3 middle(-0.4f, -0.6f, 0), right(0.0f, -0.6f, 0), leftPolygon(-0.6f, -0.6f, 0);
    // The network as each step left it, the first entry before any.
    std::vector<std::vector<double>> states{networkRecords(*sketch)};
    const int first = undoStack()->index();
    auto record = [&](const char* where) {
        ASSERT_EQ(undoStack()->index(), first + int(states.size())) << where;
        states.push_back(networkRecords(*sketch));
    };
    hover(middle);
    wheel(1);
    record("first step");
    hover(middle);
    wheel(1);
    record("second step");
    hover(right);
    wheel(-1, true);
    record("Shift step on another line");
    // Undone, then a new step in its place: the undone one is dropped.
    undoStack()->undo();
    EXPECT_EQ(networkRecords(*sketch), states[2]);
    states.pop_back();
    hover(right);
    wheel(1);
    record("step after an undo");
    // Other edits between the count steps: a third square on top of the
    // right one, then a step on one of its new lines and one on a line it
    // shares with the older polygons.
    line({-0.4f, -0.4f, 0}, {-0.4f, 0.0f, 0}, 4);
    record("first line of a third square");
    line({-0.4f, 0.0f, 0}, {0.0f, 0.0f, 0}, 4);
    record("second line");
    line({0.0f, 0.0f, 0}, {0.0f, -0.4f, 0}, 4);
    record("third line");
    ASSERT_EQ(sketch->polygons.size(), 3u);
    hover({-0.2f, 0.0f, 0});
    wheel(1);
    record("step on the new square's top");
    hover({-0.2f, 0.0f, 0});
    wheel(1);
    record("second step on it");
    hover({-0.2f, -0.4f, 0});
    wheel(-1, true);
    record("Shift step on the line two squares share");
    rightClick(leftPolygon);
    record("polygon selection");
    wheel(1);
    EXPECT_EQ(lastStepText(), "Change Patch Pattern");
    record("pattern step");
    // Back to the start and forward again, twice, each state exact.
    for (int round = 0; round < 2; ++round) {
        for (size_t k = states.size() - 1; k > 0; --k) {
            undoStack()->undo();
            EXPECT_EQ(networkRecords(*sketch), states[k - 1]) << "undo to state " << k - 1 << ", round " << round;
        }
        for (size_t k = 1; k < states.size(); ++k) {
            undoStack()->redo();
            EXPECT_EQ(networkRecords(*sketch), states[k]) << "redo to state " << k << ", round " << round;
        }
    }
    // A step from the redone end still records the state it started from;
    // the whole-copy step before it is undone and redone around it.
    hover(middle);
    wheel(-1);
    const std::vector<double> stepped = networkRecords(*sketch);
    undoStack()->undo();
    EXPECT_EQ(networkRecords(*sketch), states.back());
    undoStack()->undo();
    EXPECT_EQ(networkRecords(*sketch), states[states.size() - 2]);
    undoStack()->redo();
    EXPECT_EQ(networkRecords(*sketch), states.back());
    undoStack()->redo();
    EXPECT_EQ(networkRecords(*sketch), stepped);
}

TEST_F(PatchTest, CreateGeometryGivesTheMeshOfTheEdgeByEdgeInvalidation)
{
    // Two patches side by side, the right one welded to the grid's border,
    // so the step takes faces out around mesh vertices and finds them again.
    start(ReferenceShapes::grid(2, 2, 0.0f, 0.4f, -0.4f, 0.0f).text());
    straightMode();
    twoSquaresBesideTheGridBorder();
    ASSERT_EQ(sketch->polygons.size(), 2u);

    struct Built
    {
        MeshSnapshot mesh;
        std::vector<int> borders;
        std::vector<Point3> normals;
    };
    auto built = [&] {
        Built b{MeshSnapshot::of(*mesh), {}, {}};
        for (const LcMesh::Vertex& v : mesh->vertices) {
            b.borders.push_back(v.border);
            b.normals.push_back(v.normal);
        }
        for (const LcMesh::Edge& e : mesh->edges)
            b.borders.push_back(e.border);
        return b;
    };

    const MeshSnapshot original = MeshSnapshot::of(*mesh);
    clickPanel("patch_createGeometry");
    ASSERT_EQ(lastStepText(), "Patch Create Geometry");
    const Built step = built();
    // The step made its normals and render data again only around what it
    // changed: the whole pass over the mesh leaves every record and render
    // array as it is.
    {
        auto drawn = [&] {
            std::vector<std::vector<uint32_t>> buckets;
            for (int b = 0; b < 4; ++b) {
                buckets.push_back(mesh->vertexBuckets[b]);
                buckets.push_back(mesh->edgeBuckets[b]);
                buckets.push_back({mesh->vertexBucketSizes[b], mesh->edgeBucketSizes[b]});
            }
            return std::make_tuple(mesh->renderPositions, mesh->renderNormals, buckets);
        };
        const auto render = drawn();
        const std::vector<LcMesh::Vertex> vertices = mesh->vertices;
        const std::vector<LcMesh::Edge> edges = mesh->edges;
        const std::vector<LcMesh::Face> faces = mesh->faces;
        mesh->computeNormalsAndRenderData();
        EXPECT_EQ(meshArraysDiffer(*mesh, vertices, edges, faces, mesh->texCoords), "");
        EXPECT_TRUE(drawn() == render);
    }
    undoStack()->undo();
    ASSERT_TRUE(MeshSnapshot::of(*mesh) == original);
    ASSERT_EQ(sketch->polygons.size(), 2u);

    // The same patches added edge by edge, each edge taking the faces around
    // its ends out at once, then the faces found again around every touched
    // vertex, the normals and the render data.
    std::vector<LcSketchPolygon> polygons = sketch->polygons;
    std::vector<Point3> borders;
    for (const LcSketchPolygon& p : polygons)
        for (const LcPatchVertex& v : p.patchVertices)
            if (v.boundaryFlag)
                borders.push_back(v.position);
    LcPatchWeldIndex welds(mesh, scene->viewToSceneLength(0.0001f, true), borders);
    std::vector<LcMesh::Vertex> newVertices;
    std::vector<LcMesh::Face> newFaces;
    LcPatch::createPatchVertices(polygons, newVertices, int(mesh->vertices.size()), welds);
    tool->createPatchFaces(polygons, newFaces);
    std::vector<int32_t> touched;
    for (const LcMesh::Vertex& v : newVertices) {
        mesh->addVertex(v.position, v.normal, false);
        touched.push_back(int32_t(mesh->vertices.size()) - 1);
    }
    for (const LcMesh::Face& f : newFaces) {
        for (int i = 0; i < f.count; ++i) {
            mesh->addEdge(f.vertices[(i + 1) % f.count], f.vertices[i], false, true);
            touched.push_back(f.vertices[i]);
        }
    }
    // The face search as the plain passes over the whole mesh make it: every
    // flag cleared, each touched vertex's faces taken out and flagged one at
    // a time in index order, a search that scans every vertex for its flag;
    // then the normals, face by face and vertex by vertex.
    for (LcMesh::Vertex& v : mesh->vertices)
        v.needsFaceSearch = 0;
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (int32_t v : touched)
        mesh->invalidateVertex(v);
    mesh->updateGeometry(false);
    mesh->generateRenderData();
    mesh->updateGeometry(false);
    for (int f = 0; f < int(mesh->faces.size()); ++f)
        mesh->computeFaceNormal(f);
    for (LcMesh::Vertex& v : mesh->vertices) {
        Point3 sum;
        int n = 0;
        for (int32_t f : v.faces) {
            sum += mesh->faces[size_t(f)].normal;
            ++n;
        }
        if (n > 0) {
            sum /= float(n);
            sum.normalize();
            v.normal = sum;
        }
    }
    mesh->generateRenderData();
    const Built literal = built();
    EXPECT_TRUE(step.mesh == literal.mesh);
    EXPECT_EQ(step.borders, literal.borders);
    EXPECT_EQ(step.normals, literal.normals);
    EXPECT_GT(step.mesh.faces.size(), original.faces.size());
}

TEST_F(PatchTest, BadNetworksGiveTheirMessagesAndChangeNothing)
{
    struct Row
    {
        const char* name;
        std::function<void()> draw;
        size_t polygons;
        const char* alert;  // after "Patch Optimize"; none when null
    };
    const std::vector<Row> rows = {
        {"seven sides",
         [this] {
             std::vector<Point3> corners;
             for (int k = 0; k < 7; ++k) {
                 const float a = float(k) * 6.2831853f / 7.0f;
                 corners.push_back({-0.4f + 0.35f * std::cos(a), -0.4f + 0.35f * std::sin(a), 0});
             }
             loop(corners, {2});
         },
         0, nullptr},
        {"every line at 30", [this] { loop(kSquare, {30}); }, 1, nullptr},
        // A geometry line of one division (odd, fixed) and free lines already
        // at 30: no count can make the total even.
        {"odd with its free lines at 30",
         [this] {
             line({-0.4f, -0.4f, 0}, {0.0f, -0.4f, 0}, 30);
             line({0.0f, -0.4f, 0}, {0.0f, -0.2f, 0}, 30);
             line({0.0f, -0.2f, 0}, {-0.4f, -0.2f, 0}, 30);
             line({-0.4f, -0.2f, 0}, {-0.4f, -0.4f, 0}, 30);
         },
         1, "No optimal solution found!"},
    };
    bool first = true;
    for (const Row& row : rows) {
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        start(ReferenceShapes::grid(2, 2, 0.0f, 0.4f, -0.4f, 0.0f).text());
        straightMode();
        row.draw();
        ASSERT_EQ(sketch->polygons.size(), row.polygons) << row.name;
        if (std::string(row.name) == "odd with its free lines at 30") {
            int geometry = 0;
            for (const LcSketchLine* l : sketch->lines)
                if (l->divisions.isGeometry) {
                    ++geometry;
                    EXPECT_EQ(l->getNumDivisions(), 1) << row.name;
                }
            ASSERT_EQ(geometry, 1) << row.name;
        }
        std::vector<int> counts;
        for (const LcSketchLine* l : sketch->lines)
            counts.push_back(l->getNumDivisions());
        const SketchSnapshot before = network(*sketch);
        const int steps = undoStack()->index();
        const int alerts = hub->dialogs.callsOf("message").size();

        clickPanel("patch_quads");
        EXPECT_EQ(undoStack()->index(), steps) << row.name;
        const auto messages = hub->dialogs.callsOf("message");
        if (row.alert) {
            ASSERT_EQ(messages.size(), alerts + 1) << row.name;
            EXPECT_EQ(messages.back().text, row.alert) << row.name;
        } else {
            EXPECT_EQ(messages.size(), alerts) << row.name;
        }
        std::vector<int> after;
        for (const LcSketchLine* l : sketch->lines)
            after.push_back(l->getNumDivisions());
        EXPECT_EQ(after, counts) << row.name;
        EXPECT_TRUE(network(*sketch) == before) << row.name;

        // The patches that there are build finite vertices; without a
        // polygon nothing is added and no step is made.
        const size_t vertices = mesh->vertices.size();
        QTest::keyClick(viewport, Qt::Key_Return);
        if (row.polygons == 0) {
            EXPECT_EQ(undoStack()->index(), steps) << row.name;
            EXPECT_EQ(mesh->vertices.size(), vertices) << row.name;
        } else {
            EXPECT_EQ(lastStepText(), "Patch Create Geometry") << row.name;
            EXPECT_GT(mesh->vertices.size(), vertices) << row.name;
        }
        for (const LcMesh::Vertex& v : mesh->vertices)
            EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z))
                << row.name;
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << row.name;
    }
}

// Edits with nothing to act on. Each row starts from the state the row's
// setup leaves and must leave every record of the network as it was, record
// no step and end in draw mode.
TEST_F(PatchGestureTest, EditsWithNothingToActOnChangeNothingAndRecordNothing)
{
    start();
    setPanelInt("patch_density", 0);
    const float spacing = tool->getSpacing();
    // Two parallel lines 0.2 apart, then straight lines of 5 and 6 samples.
    stroke({{-0.8f, -0.5f, 0}, {-0.2f, -0.5f, 0}});
    stroke({{-0.8f, -0.3f, 0}, {-0.2f, -0.3f, 0}});
    straightMode();
    line({-0.8f, 0.2f, 0}, {-0.8f + 3.5f * spacing, 0.2f, 0});
    line({-0.5f, 0.2f, 0}, {-0.5f + 4.5f * spacing, 0.2f, 0});
    ASSERT_EQ(sketch->lines.size(), 4u);
    ASSERT_EQ(sketch->lines[2]->samples.size(), 5u);
    ASSERT_EQ(sketch->lines[3]->samples.size(), 6u);
    const Point3 lineEnd = sketch->lines[0]->samples.back().position;
    const Point3 borderVertex(0.3f, 0.3f, 0);  // a corner of the work grid

    // The second line active, in intersect mode.
    auto intersectMode = [this] {
        rightClick(sketch->lines[1]->samples[30].position);
        ASSERT_EQ(sketch->activeLine, sketch->lines[1]);
        clickPanel("patch_intersect");
        ASSERT_EQ(tool->getEditMode(), 2);
    };
    // A straight drag that leaves its start by a pixel and comes back: both
    // ends snap to the same point.
    auto dragOnTheSpot = [this](const Point3& p) {
        const QPoint at = pixelOf(p);
        move(at + QPoint(1, 0));
        move(at);
        press(at);
        move(at + QPoint(1, 0), Qt::LeftButton);
        move(at + QPoint(1, 1), Qt::LeftButton);
        release(at + QPoint(1, 1));
    };
    struct Row
    {
        const char* name;
        std::function<void()> setup;
        std::function<void()> act;
    };
    const std::vector<Row> rows = {
        // The pointer on the other line, the active line out of reach: no
        // segment near it, so no crossing (the sketch's search answers true
        // there without writing one).
        {"intersect beside a parallel line", intersectMode,
         [&] { leftClick(sketch->lines[0]->samples[30].position); }},
        {"intersect on empty surface", intersectMode, [&] { leftClick({-0.5f, 0.0f, 0}); }},
        {"straight drag from a line end onto itself", [] {}, [&] { dragOnTheSpot(lineEnd); }},
        {"straight drag from a border vertex onto itself", [] {}, [&] { dragOnTheSpot(borderVertex); }},
        // Too short to be hovered in its middle (its ends are highlighted
        // first), so it is made active directly.
        {"close a line of 5 samples", [&] { sketch->setActiveLine(-1, sketch->lines[2]); },
         [&] { clickPanel("patch_close"); }},
    };
    for (const Row& row : rows) {
        row.setup();
        const std::vector<double> before = networkRecords(*sketch);
        const int steps = undoStack()->index();
        row.act();
        EXPECT_EQ(undoStack()->index(), steps) << row.name << ": " << lastStepText().toStdString();
        // Exact equality, which a NaN would also fail.
        EXPECT_TRUE(networkRecords(*sketch) == before) << row.name;
        EXPECT_EQ(tool->getEditMode(), 0) << row.name;
    }
    // One more sample and the line closes.
    sketch->setActiveLine(-1, sketch->lines[3]);
    clickPanel("patch_close");
    EXPECT_EQ(lastStepText(), "Close Patch Line");
    EXPECT_TRUE(sketch->lines[3]->closed);
}

// Deleting the work mesh deactivates the tool, so no input of the window
// reaches it without one. Called directly, its mesh operations add nothing
// and record nothing, and the network waits for the mesh to come back.
TEST_F(PatchTest, WithoutAWorkMeshTheToolAddsNothingAndKeepsItsNetwork)
{
    start();
    straightMode();
    loop(kSquare, {2});
    ASSERT_EQ(sketch->polygons.size(), 1u);
    const std::vector<double> network = networkRecords(*sketch);
    window->interface->exec("deleteSelectedObject");
    ASSERT_TRUE(lastStepText().startsWith("Delete Mesh"));
    ASSERT_FALSE(tool->active);
    const int steps = undoStack()->index();
    const size_t objects = scene->objects.size();

    EXPECT_FALSE(tool->createGeometry());
    tool->onButtonClicked("patch_createGeometry");
    tool->returnPressed();
    EXPECT_FALSE(tool->addGeometryLine(nullptr, 0, 1));
    EXPECT_FALSE(tool->checkSelection(nullptr));
    EXPECT_FALSE(tool->addStraightLine(true));
    EXPECT_FALSE(tool->snapToBorderVertex(1.0f));
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(scene->objects.size(), objects);
    EXPECT_TRUE(networkRecords(*sketch) == network);

    // The mesh back (the same object id) and the tool chosen on it: Return
    // builds the patch the network kept.
    undoStack()->undo();
    mesh = dynamic_cast<LcMesh*>(scene->selectedObject);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(dynamic_cast<LcPatch*>(chooseTool("Patch")), tool);
    const int faces = quads();
    QTest::keyClick(viewport, Qt::Key_Return);
    EXPECT_EQ(lastStepText(), "Patch Create Geometry");
    EXPECT_EQ(quads(), faces + 4);
}
