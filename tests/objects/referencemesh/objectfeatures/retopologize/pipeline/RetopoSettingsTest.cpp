/*
 * Runs option values through readRetopoSettings and checks the resulting state fields together
 * with the messages left in the sink. A table of cases covers fallbacks, overrides and scaling,
 * and a second test pins the limits of workFaceCount. The last test takes a sphere through
 * prepareFields, computeDirectionField, restoreFieldAndVertices and clearResults in that order, to
 * separate what each step changes from what it must leave alone.
 */
#include "RetopoFixtures.h"

#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>

TEST(RetopoSettings, OptionsBecomeStateValues)
{
    // One run of the reader: values holds just the options the case sets, and check gets the whole
    // fixture so that it can look at both state and messages.
    struct Case
    {
        const char* name;
        std::map<std::string, double> values;
        bool ownerHasMask;
        std::function<void(const RetopoFixture&)> check;
    };
    const std::vector<Case> cases = {
        {"mask asked, owner without mask", {{"retopologize_useMask", 1}}, false,
         [](const RetopoFixture& f) {
             // Asking for the mask is not enough; without mask values on the owner it stays off
             // and a warning is given.
             EXPECT_FALSE(f.state.useMask);
             EXPECT_TRUE(f.sink.has("Warning: Reference mesh has no mask!"));
         }},
        {"mask off, owner without mask", {}, false,
         [](const RetopoFixture& f) { EXPECT_FALSE(f.sink.hasPrefix("Warning: Reference mesh")); }},
        {"mask with a masked owner", {{"retopologize_useMask", 1}, {"retopologize_maskMultiplier", 2.5}}, true,
         [](const RetopoFixture& f) {
             EXPECT_TRUE(f.state.useMask);
             // The option's 2.5 arrives as 0.5, so the state does not hold the raw number.
             EXPECT_DOUBLE_EQ(f.state.maskWeight, 0.5);
         }},
        {"quality -1", {{"retopologize_quality", -1}}, false,
         [](const RetopoFixture& f) {
             // An index outside the levels falls back to 0 on either side, here -1 and below 7,
             // with a warning instead of a failure.
             EXPECT_EQ(f.state.qualityIndex, 0);
             EXPECT_TRUE(f.sink.has("Warning: Using default quality level"));
             EXPECT_TRUE(f.sink.has("Quality level 0 Very High"));
         }},
        {"quality 7", {{"retopologize_quality", 7}}, false,
         [](const RetopoFixture& f) {
             EXPECT_EQ(f.state.qualityIndex, 0);
             EXPECT_TRUE(f.sink.has("Warning: Using default quality level"));
         }},
        {"quality 2", {{"retopologize_quality", 2}}, false,
         [](const RetopoFixture& f) {
             EXPECT_EQ(f.state.qualityIndex, 2);
             EXPECT_TRUE(f.sink.has("Quality level 2 Medium"));
         }},
        {"hard features stop the smoothing",
         {{"retopologize_useHardFeatures", 1}, {"retopologize_useHardFeaturesAngle", 120}, {"retopologize_smoothSteps", 9}},
         false,
         [](const RetopoFixture& f) {
             // Nine steps were asked for, but hard features override them.
             EXPECT_EQ(f.state.smoothSteps, 0);
             EXPECT_EQ(f.state.hardFeatureAngle, 120.0f);
             EXPECT_TRUE(f.sink.has("Hard features angle 120"));
         }},
        {"curvature threshold 0", {{"retopologize_curvatureThresh", 0}}, false,
         [](const RetopoFixture& f) { EXPECT_FLOAT_EQ(f.state.curvatureFraction, 0.1f); }},
        {"curvature threshold 100", {{"retopologize_curvatureThresh", 100}}, false,
         [](const RetopoFixture& f) { EXPECT_FLOAT_EQ(f.state.curvatureFraction, 0.5f); }},
        {"adaptive off", {{"retopologize_adaptiveMultiplier", 7}, {"retopologize_maskMultiplier", 5}}, false,
         [](const RetopoFixture& f) {
             // The 7 is ignored because retopologize_adaptive is not set; the next case sets it
             // and gets 7.
             EXPECT_EQ(f.state.densityMultiplier, 1.0);
             EXPECT_EQ(f.state.maskWeight, 1.0);
         }},
        {"adaptive on", {{"retopologize_adaptive", 1}, {"retopologize_adaptiveMultiplier", 7}}, false,
         [](const RetopoFixture& f) { EXPECT_EQ(f.state.densityMultiplier, 7.0); }},
        {"anisotropy off zeroes its strength", {{"retopologize_anisotropyFactor", 40}}, false,
         [](const RetopoFixture& f) { EXPECT_EQ(f.state.anisotropyStrength, 0.0); }},
        {"anisotropy on", {{"retopologize_useAnisotropy", 1}, {"retopologize_anisotropyFactor", 40}}, false,
         [](const RetopoFixture& f) { EXPECT_DOUBLE_EQ(f.state.anisotropyStrength, 0.4); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so a message or value from an earlier one cannot satisfy a
        // check.
        RetopoFixture f;
        f.settings.values = c.values;
        if (c.ownerHasMask)
            f.input.maskValues = {0.5};
        // Options and mask must be in place before this call, which turns them into state.
        readRetopoSettings(f.state);
        c.check(f);
    }
}

TEST(RetopoSettings, WorkFaceCountIsClamped)
{
    // The product is held between 20000 and 60000: 1000 * 10 = 10000 is raised, 3000 * 10 passes
    // unchanged, 8000 * 10 = 80000 is lowered.
    EXPECT_EQ(workFaceCount(1000, 10), 20000);
    EXPECT_EQ(workFaceCount(3000, 10), 30000);
    EXPECT_EQ(workFaceCount(8000, 10), 60000);
    // The product, 20000000000, does not fit in 32 bits.
    EXPECT_EQ(workFaceCount(2000000000, 10), 60000);   // no overflow
    // A negative product ends at the lower limit.
    EXPECT_EQ(workFaceCount(-5, 10), 20000);
}

TEST(RetopoSettings, ClearResultsKeepsSettingsAndRestoreIsExact)
{
    RetopoFixture f;
    const AnalyticMesh sphere = makeIcosphere(3);
    f.setMesh(sphere.V, sphere.F);
    f.settings.values["retopologize_smoothSteps"] = 3;
    f.settings.values["retopologize_adaptive"] = 1;
    f.settings.values["retopologize_adaptiveMultiplier"] = 2;
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    ASSERT_GT(f.state.workFaces.rows(), 0);
    // Full copies, since the later steps change and then empty the state's own matrices.
    const Eigen::MatrixXd rest = f.state.restVertices, dir1 = f.state.fieldDir1;

    ASSERT_EQ(computeDirectionField(f.state), RetopoStatus::Ok);
    // Shows that the vertices really moved; otherwise the restore check below would prove nothing.
    EXPECT_FALSE(f.state.workVertices.isApprox(rest));
    ASSERT_EQ(restoreFieldAndVertices(f.state), RetopoStatus::Ok);
    // Exact equality, not isApprox: restoring may not leave even a rounding difference.
    EXPECT_EQ(f.state.workVertices, rest);
    EXPECT_EQ(f.state.fieldDir1, dir1);

    const int steps = f.state.smoothSteps;
    clearResults(f.state);
    EXPECT_EQ(f.state.smoothSteps, steps);
    // 2 differs from the 1.0 used when adaptive is off, so a reset of the settings would show
    // here.
    EXPECT_EQ(f.state.densityMultiplier, 2.0);
    EXPECT_EQ(f.state.qualityLevels.size(), 4u);
    EXPECT_EQ(f.state.workVertices.rows(), 0);
    EXPECT_TRUE(f.state.faceTags.empty());
    EXPECT_FALSE(f.state.workBVH);
}
