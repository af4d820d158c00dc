// The statistics label's text.
#include "scene/LcStatisticsText.h"

#include <gtest/gtest.h>

TEST(StatisticsText, ObjectAndFeatureBlocksThenSceneTotals)
{
    LcStatistics s;
    s.objectName = "Mesh 1";
    s.objectDisplayName = "Mesh";
    s.objectInfo = "info";
    s.referenceVertices = 8;
    s.referenceTriangles = 12;
    // One triangle and one quad.
    s.meshVertices = 5;
    s.meshEdges = 6;
    s.meshFaces = 2;
    s.meshTriangleFaces = 1;
    // The quad counts as two triangles, so 1 + 2 = 3. The last line of the text shows the true
    // triangles first and this total in brackets: "1 (3)".
    s.meshTriangulated = 3;
    const QString text = buildStatisticsText(s);
    EXPECT_TRUE(text.startsWith("Mesh 1\nMesh\ninfo\n\nAll Reference Meshes\nVertices:\t"));
    EXPECT_TRUE(text.endsWith("\nTriangles:     \t1 (3)")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nFaces:     \t2\n"));

    // Feature blocks come before the object block, each as title, text and a blank line.
    s.featureBlocks = {{"Bake", "ready"}};
    EXPECT_TRUE(buildStatisticsText(s).startsWith("Bake\nready\n\nMesh 1\nMesh\ninfo\n\n"));
}
