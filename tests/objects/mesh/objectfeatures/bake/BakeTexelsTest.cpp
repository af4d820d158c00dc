#include "BakeRayFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakePostProcess.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTexelBake.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

LcBakeState planeState(int size, float searchDistance)
{
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = size;
    s.options.searchDistance = searchDistance;
    s.options.bakeNormal = s.options.bakeDisplacement = s.options.bakeCavity = true;
    fillBakeMesh(s, planarQuad());
    return s;
}

TEST(BakeTexels, PlaneAtAnOffsetGivesItsDistanceAFlatNormalAndTheFlatCavity)
{
    RefMesh plane;
    addPlane(plane, 0.25f);
    const LcBakeTreeRays rays = bindRays({&plane});
    LcBakeState s = planeState(32, 1.0f);
    ASSERT_TRUE(runBake(s, rays));
    const float flatCavity = float(std::acos(0.5 / std::sqrt(1.5)) * 180.0 / M_PI / 90.0);
    for (size_t i = 0; i < s.texelCount(); ++i)
    {
        ASSERT_TRUE(s.coverageMask.covered(i)) << i;
        EXPECT_EQ(s.displacementMap.texel(i)[0], 0.25f) << i;
        const float* n = s.normalMap.texel(i);
        EXPECT_NEAR(n[0], 0.0f, 1e-6f);
        EXPECT_NEAR(n[1], 0.0f, 1e-6f);
        EXPECT_NEAR(n[2], 1.0f, 1e-6f);
        EXPECT_EQ(bakeScaledByte((n[0] + 1.0f) * 0.5f), 127);
        EXPECT_EQ(bakeScaledByte((n[2] + 1.0f) * 0.5f), 255);
        EXPECT_NEAR(s.cavityBuffer.texel(i)[0], flatCavity, 1e-5f);
    }
    EXPECT_NEAR(flatCavity, 0.732f, 0.001f);
}

}  // namespace
