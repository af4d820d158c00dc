// The extract feature through the program's window: a mask on half of a
// grid, thresholds, border smoothing and the shared result display.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace
{

// Each test starts from a flat grid of 11 × 11 vertices whose left half is fully masked, so the
// numbers of the extracted piece can be worked out by hand. The tests set the panel through its
// widgets, click a button and then read the feature's result, the log and the alerts. Tests that
// need a closed or coloured surface load a second reference, write its mask themselves and use
// that object's own extract feature.
class ExtractFeatureTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        if (!window)
            return;
        // 10 × 10 quads over [-1, 1]²; the left half (x ≤ 0) masked fully.
        reference = loadReference("grid.obj", gridObj(10, 10));
        ASSERT_NE(reference, nullptr);
        extract = feature<LcExtract>(reference);
        ASSERT_NE(extract, nullptr);
        // The mask array is written by index right below, so it has to exist first.
        ASSERT_TRUE(reference->allocateMask());
        // The vertex columns lie 0.2 apart, from -1 to 1. Six of the eleven pass the test, the one
        // at x = 0 included; the small tolerance keeps rounding from dropping that column.
        for (uint32_t v = 0; v < reference->vertexCount; ++v)
            reference->mask[v] = reference->getVertexPosition(v).x <= 1e-6f ? 255 : 0;
        reference->hasMask = true;
    }

    // Finds the widget by name and fits the value to its type; an integer box gets the value with
    // its decimals cut off. Other widgets are left alone.
    void set(const char* name, double value)
    {
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(reference->findWidget(name)))
            spin->setValue(value);
        else if (auto* ints = qobject_cast<QSpinBox*>(reference->findWidget(name)))
            ints->setValue(int(value));
    }
    // Clicks the button, so that the panel receives the clicked signal a user would cause, and
    // does so only when the state differs, because a click toggles.
    void check(const char* name, bool on)
    {
        auto* box = qobject_cast<QAbstractButton*>(reference->findWidget(name));
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != on)
            box->click();
    }

    LcReferenceMesh* reference = nullptr;
    LcExtract* extract = nullptr;
};

}  // namespace

TEST_F(ExtractFeatureTest, HalfMaskGivesHalfTheGridWithItsInteriorUnchanged)
{
    set("extract_threshold", 0.5);
    // Without smoothing the border stays on the grid, so the positions can be checked as well as
    // the counts.
    check("extract_smoothBorder", false);
    click(reference, "extract_process");
    ASSERT_TRUE(extract->hasResult()) << hub->logText().toStdString();
    EXPECT_TRUE(extract->busy);
    // Five of the ten columns of quads have all their corners masked: 5 × 10 quads of two
    // triangles each.
    EXPECT_EQ(extract->result->numFaces, 100u);
    // Six vertex columns of eleven rows. Vertices that no kept face uses are not carried over.
    EXPECT_EQ(extract->result->numVertices, 66u);
    for (uint32_t v = 0; v < extract->result->numVertices; ++v)
        EXPECT_LE(extract->result->V(v, 0), 1e-6);
    QString text;
    ASSERT_TRUE(extract->getInfoText(text));
    EXPECT_EQ(text, "Vertices:\t66\nFaces:\t\t100");
}

TEST_F(ExtractFeatureTest, SmoothingFactorsMoveOnlyTheBorder)
{
    struct Case
    {
        int factor;
        // Whether the vertex at (-1, -1) leaves its place under this factor.
        bool cornerMoves;
    };
    // Factor 0 leaves the border in place (the projection onto the plane
    // changes nothing); 100 pulls the piece's corners towards their neighbours.
    for (const Case c : {Case{0, false}, Case{100, true}})
    {
        set("extract_threshold", 0.5);
        check("extract_smoothBorder", true);
        set("extract_smoothBorderFactor", c.factor);
        // Cleared for each pass, so the loop count found below belongs to this run.
        hub->clearLogFile();
        click(reference, "extract_process");
        ASSERT_TRUE(extract->hasResult());
        // The outline of the half grid is one closed border.
        EXPECT_TRUE(hub->logText().contains("Got 1 loops")) << c.factor;
        bool cornerFound = false;
        for (uint32_t v = 0; v < extract->result->numVertices; ++v)
        {
            const Point3 p = extract->result->getVertex(v);
            // The grid is flat, so smoothing may shift vertices within the plane but not out of
            // it.
            EXPECT_NEAR(p.z, 0.0f, 1e-5f);
            // Border vertices move by at most half a grid step (0.1).
            const bool interior = p.x > -0.85f && p.x < -0.15f && p.y > -0.85f && p.y < 0.85f;
            // The piece's border lies at x = -1, x = 0 and y = ±1. Moved by 0.1 at most, a border
            // vertex gets to -0.9 and stays outside the window that begins at -0.85, while the
            // first inner line at -0.8 lies within it.
            if (interior)
            {
                // Interior vertices sit on the grid's lattice.
                EXPECT_NEAR(p.x * 5.0f, std::round(p.x * 5.0f), 1e-4f);
                // The lattice step is 0.2, so five times a coordinate is a whole number: -0.6
                // gives -3.
                EXPECT_NEAR(p.y * 5.0f, std::round(p.y * 5.0f), 1e-4f);
            }
            // Looks for a vertex still at the corner's old place, since the result's vertex order
            // is not relied on.
            cornerFound = cornerFound || (std::fabs(p.x + 1) < 1e-5f && std::fabs(p.y + 1) < 1e-5f);
        }
        EXPECT_EQ(cornerFound, !c.cornerMoves) << c.factor;
    }
}

TEST_F(ExtractFeatureTest, ThresholdAboveEveryMaskValueAlertsAndLeavesNoResult)
{
    set("extract_threshold", 1.0);
    // Full masking is 255. With no value above 200, nothing reaches a threshold of 1.0.
    for (uint32_t v = 0; v < reference->vertexCount; ++v)
        reference->mask[v] = std::min<uint8_t>(reference->mask[v], 200);
    click(reference, "extract_process");
    EXPECT_FALSE(extract->hasResult());
    EXPECT_FALSE(extract->busy);
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text,
              "No valid faces to extract for the current masking threshold!");
}

TEST_F(ExtractFeatureTest, ClosedPieceLogsNoLoopsAndRadiosShowTheReferenceAgain)
{
    // A closed sphere, fully masked.
    LcReferenceMesh* sphere = loadReference("sphere.obj", sphereObj(1.0f, 8, 12));
    ASSERT_NE(sphere, nullptr);
    reference->setButtonChecked("visible", false);
    ASSERT_TRUE(sphere->allocateMask());
    for (uint32_t v = 0; v < sphere->vertexCount; ++v)
        sphere->mask[v] = 255;
    LcExtract* onSphere = feature<LcExtract>(sphere);
    hub->clearLogFile();
    click(sphere, "extract_process");
    ASSERT_TRUE(onSphere->hasResult());
    // A closed surface that is kept whole has no border, hence no loops to smooth.
    EXPECT_TRUE(hub->logText().contains("Got 0 loops"));
    EXPECT_TRUE(sphere->hasBusyFeature());
    click(sphere, "extract_showBoth");
    // The object counts as busy while a feature shows its result alone. Showing both ends that
    // although the result is kept, and the next click brings it back without a new run.
    EXPECT_FALSE(sphere->hasBusyFeature());
    EXPECT_EQ(onSphere->displayMode, 2);
    click(sphere, "extract_showResult");
    EXPECT_TRUE(sphere->hasBusyFeature());
    click(sphere, "extract_reset");
    EXPECT_FALSE(onSphere->hasResult());
    // Reset also empties the feature's own vertex matrix, not just the result mesh.
    EXPECT_EQ(onSphere->V.rows(), 0);
}

TEST_F(ExtractFeatureTest, KeptVertexColoursAreSampledFromTheReference)
{
    // An 11 × 11 vertex grid over [-1, 1]² as ASCII PLY with a colour per
    // vertex: red grows with x, green with y.
    QByteArray vertices, faces;
    // Rows run outside and columns inside, which gives vertex (i, j) the index j * 11 + i that the
    // faces below count on.
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i)
        {
            const float x = i / 5.0f - 1, y = j / 5.0f - 1;
            // Colours run linearly over the grid: x = -1 gives red 0, x = 1 gives 255, and x = 0
            // gives 127.5, rounded to 128.
            vertices += QByteArray::number(x) + " " + QByteArray::number(y) + " 0 " +
                        QByteArray::number(int(std::lround((x + 1) / 2 * 255))) + " " +
                        QByteArray::number(int(std::lround((y + 1) / 2 * 255))) + " 0\n";
        }
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
        {
            // The quad's lower left vertex. For a = 0 the two triangles are 0 1 12 and 0 12 11,
            // since the next row starts 11 further on.
            const int a = j * 11 + i;
            faces += "3 " + QByteArray::number(a) + " " + QByteArray::number(a + 1) + " " +
                     QByteArray::number(a + 12) + "\n3 " + QByteArray::number(a) + " " +
                     QByteArray::number(a + 12) + " " + QByteArray::number(a + 11) + "\n";
        }
    // The header's counts have to match the loops above: 11 × 11 vertices and 10 × 10 × 2 faces.
    const QByteArray obj = "ply\nformat ascii 1.0\nelement vertex 121\nproperty float x\nproperty float y\n"
                           "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                           "element face 200\nproperty list uchar int vertex_indices\nend_header\n" +
                           vertices + faces;
    reference->setButtonChecked("visible", false);
    LcReferenceMesh* colored = loadReference("colored.ply", obj);
    ASSERT_NE(colored, nullptr);
    ASSERT_TRUE(colored->hasVertexColors);
    LcExtract* onColored = feature<LcExtract>(colored);
    // The set-up checks the option for a mesh with colours.
    EXPECT_TRUE(colored->getBoolProperty("extract_keepVertexColors"));
    ASSERT_TRUE(colored->allocateMask());
    for (uint32_t v = 0; v < colored->vertexCount; ++v)
        colored->mask[v] = 255;
    click(colored, "extract_process");
    ASSERT_TRUE(onColored->hasResult());
    // Asserted before the loop reads the colour matrix.
    ASSERT_TRUE(onColored->result->hasColors);
    for (uint32_t v = 0; v < onColored->result->numVertices; ++v)
    {
        const Point3 p = onColored->result->getVertex(v);
        // The colour is linear in the position, so it can be worked out at any point of the grid,
        // also for a border vertex that smoothing has moved. The tolerance of 2 levels leaves room
        // for rounding.
        EXPECT_NEAR(onColored->result->C(v, 0), (p.x + 1) / 2 * 255, 2.0) << v;
        EXPECT_NEAR(onColored->result->C(v, 1), (p.y + 1) / 2 * 255, 2.0) << v;
    }
}
