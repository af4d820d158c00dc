// Mask edits, their GPU patches and undo records, group edits and colour
// interpolation, without a GPU.

#include "ReferenceMeshFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace
{

// Records every mask byte written into a GPU copy.
class RecordingReference : public LcReferenceMeshData
{
public:
    RecordingReference() : LcReferenceMeshData("fan.obj", "fan.obj") {}
    std::map<std::tuple<const void*, uint32_t, uint16_t>, uint8_t> gpu;
    int writes = 0;

protected:
    void writeMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value) override
    {
        gpu[{place.group, place.batch, place.index}] = value;
        ++writes;
    }
};

// A fan: vertex 0 in the middle, vertices 1..4 around it (4 triangles),
// vertex 5 alone. Each vertex has one GPU copy at slot = vertex index,
// vertex 1 a second one in batch 1.
void makeFan(RecordingReference& mesh)
{
    mesh.vertexCount = 6;
    mesh.positions.reset(new float[18]());
    mesh.triangleCount = 4;
    mesh.triangles.reset(new LcReferenceMeshTriangle[4]);
    const uint32_t f[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 3; ++c)
            mesh.triangles[t].cornerVertices[c] = f[t][c];
    mesh.findOrAddGroup("world");
    mesh.findOrAddGroup("ear");
    ASSERT_TRUE(mesh.allocateMask());
    mesh.buildVertexNeighbours();
    mesh.vertexRefs.assign(6, {});
    for (uint32_t v = 0; v < 6; ++v)
        mesh.vertexRefs[v].push_back({mesh.groups[0], 0, uint16_t(v)});
    mesh.vertexRefs[1].push_back({mesh.groups[0], 1, 0});
}

} // namespace

TEST(LcReferenceMeshMask, ValuesClampAndReachEveryGpuCopy)
{
    RecordingReference mesh;
    makeFan(mesh);
    const std::pair<float, uint8_t> cases[] = {{-0.5f, 0}, {2.0f, 255}, {0.5f, 127}, {NAN, 0}};
    for (const auto& c : cases)
    {
        mesh.setVertexMaskValue(2, c.first, true);
        EXPECT_EQ(mesh.mask[2], c.second) << c.first;
        EXPECT_EQ((mesh.gpu[{mesh.groups[0], 0, 2}]), c.second);
    }
    mesh.setVertexMask(1, 200, true);
    EXPECT_EQ((mesh.gpu[{mesh.groups[0], 0, 1}]), 200);
    EXPECT_EQ((mesh.gpu[{mesh.groups[0], 1, 0}]), 200);
    EXPECT_TRUE(mesh.hasMask);
    // Only the listed vertices count for hasMask.
    mesh.uploadVertexMasks({3, 4});
    EXPECT_FALSE(mesh.hasMask);
    mesh.uploadAllMasks();
    EXPECT_TRUE(mesh.hasMask);
    EXPECT_FLOAT_EQ(mesh.getMaskValue(1), 200.0f / 255.0f);
}

TEST(LcReferenceMeshMask, InvertBlurClearUndoExactly)
{
    RecordingReference mesh;
    makeFan(mesh);
    const uint8_t start[6] = {0, 9, 255, 17, 0, 3};
    for (uint32_t v = 0; v < 6; ++v)
        mesh.setVertexMask(v, start[v], true);
    auto bytes = [&]() { return std::vector<uint8_t>(mesh.mask.get(), mesh.mask.get() + 6); };
    const std::vector<uint8_t> original = bytes();

    ASSERT_TRUE(mesh.invertMask());
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{255, 246, 0, 238, 255, 252}));
    auto invert = mesh.takeMaskChange();
    EXPECT_FALSE(mesh.maskBackup);
    EXPECT_EQ(invert.size(), 6u);

    ASSERT_TRUE(mesh.applyMaskChange(invert, false));
    EXPECT_EQ(bytes(), original);
    EXPECT_EQ((mesh.gpu[{mesh.groups[0], 1, 0}]), 9); // the second copy too

    // Blur: each vertex takes the truncated mean of its neighbours only.
    // Vertex 0 sees 9, 255, 17, 0; vertex 2 sees 0, 9, 17; vertex 5 none.
    ASSERT_TRUE(mesh.blurMask());
    EXPECT_EQ(mesh.mask[0], uint8_t((9 + 255 + 17 + 0) / 4.0f));
    EXPECT_EQ(mesh.mask[2], uint8_t((0 + 9 + 17) / 3.0f));
    EXPECT_EQ(mesh.mask[5], 0);
    auto blur = mesh.takeMaskChange();
    ASSERT_TRUE(mesh.applyMaskChange(blur, false));
    EXPECT_EQ(bytes(), original);

    ASSERT_TRUE(mesh.clearMask());
    EXPECT_EQ(bytes(), std::vector<uint8_t>(6, 0));
    EXPECT_FALSE(mesh.hasMask);
    auto clear = mesh.takeMaskChange();
    ASSERT_TRUE(mesh.applyMaskChange(clear, false));
    EXPECT_EQ(bytes(), original);
    EXPECT_TRUE(mesh.hasMask);
    ASSERT_TRUE(mesh.applyMaskChange(clear, true));
    EXPECT_TRUE(mesh.hasMask); // stays until the next full recount

    // A record from before a reload with another vertex count is refused.
    std::vector<std::pair<uint8_t, uint8_t>> stale(5, {1, 1});
    EXPECT_FALSE(mesh.applyMaskChange(stale, true));
    EXPECT_EQ(bytes(), std::vector<uint8_t>(6, 0));
}

TEST(LcReferenceMeshMask, GroupValuesAndColourBytes)
{
    RecordingReference mesh;
    makeFan(mesh);
    EXPECT_TRUE(mesh.setGroupValues(1, "head", false, Qt::red));
    EXPECT_EQ(mesh.groups[1]->name, "head");
    EXPECT_FALSE(mesh.groups[1]->visible);
    // Group 0 and stale indices change nothing.
    for (int index : {0, 2, 300, -1})
        EXPECT_FALSE(mesh.setGroupValues(index, "x", true, Qt::blue)) << index;
    EXPECT_EQ(mesh.groups[0]->name, "world");

    uint8_t rgb[3];
    mesh.interpolateVertexColorBytes(0, 0.2f, 0.3f, rgb);
    EXPECT_EQ(rgb[0], 255); // no colours: white
    mesh.hasVertexColors = true;
    mesh.colorCount = 6;
    mesh.colors.reset(new uint8_t[18]());
    for (int c = 0; c < 3; ++c)
    {
        mesh.colors[0 + c] = 0;
        mesh.colors[3 + c] = 255;
        mesh.colors[6 + c] = 100;
    }
    const struct
    {
        float u, v;
        uint8_t expected;
    } cases[] = {{0.0f, 0.0f, 0}, {1.0f, 0.0f, 255}, {0.5f, 0.5f, 177},
                 {3.0f, 0.0f, 255},   // far outside: clamped, never wrapped
                 {-2.0f, 0.0f, 0}};
    for (const auto& c : cases)
    {
        mesh.interpolateVertexColorBytes(0, c.u, c.v, rgb);
        EXPECT_EQ(rgb[1], c.expected) << c.u << " " << c.v;
    }
}
