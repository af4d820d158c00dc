#include "common/LcMeshFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

bool readObj(const std::string& text, LcPolygonLists& lists, bool keepNormals)
{
    std::string error;
    return lcReadObj(text.data(), text.size(), lists, error, keepNormals);
}

TEST(ObjReaderNormals, KeptOnRequestWithCheckedCornerIndices)
{
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\n"
                             "vn 0 0 2\nvn 0 1 0\n"
                             "f 1/1/1 2/1/2 3/1/-1\n"  // -1: the last normal so far
                             "f 2/1/9 4/1/1 3/1\n"     // 9: out of range; a corner without
                             "f 1 2 3\n"
                             "v nan 0 0\nf 5/1/1 1/1/1 2/1/1\n";  // left out with its vertex
    LcPolygonLists lists;
    ASSERT_TRUE(readObj(text, lists, true));
    EXPECT_EQ(lists.normalCount, 2u);
    EXPECT_EQ(lists.objNormals, (std::vector<float>{0, 0, 2, 0, 1, 0}));
    ASSERT_EQ(lists.faceCount(), 3u);
    EXPECT_EQ(lists.cornerNormals, (std::vector<int32_t>{0, 1, 1, -1, 0, -1, -1, -1, -1}));

    // Without the request nothing is kept, as before.
    LcPolygonLists plain;
    ASSERT_TRUE(readObj(text, plain, false));
    EXPECT_EQ(plain.normalCount, 2u);
    EXPECT_TRUE(plain.objNormals.empty());
    EXPECT_TRUE(plain.cornerNormals.empty());
    EXPECT_EQ(plain.corners, lists.corners);

    // A malformed normal line fails only when normals are read.
    EXPECT_FALSE(readObj("v 0 0 0\nvn 1 x\n", lists, true));
    EXPECT_TRUE(readObj("v 0 0 0\nvn 1 x\n", lists, false));
}

} // namespace
