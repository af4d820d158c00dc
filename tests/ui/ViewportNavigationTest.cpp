// Mouse gestures to camera motion, the steady-mouse point and the reading
// of GL selection buffers, without a widget.

#include "app/LcConnection.h"
#include "framework/LcPreferences.h"
#include "ui/LcCamera.h"
#include "ui/LcViewportNavigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Button = LcViewportNavigation::Button;
using Mode = LcViewportNavigation::Mode;

// Calls the navigation directly with presses, moves and releases and reads the effect from a real
// camera. A press picks the mode from the button, the keys and the interaction model. Each move
// then decides by the keys held at that moment whether the camera follows, and the release ends
// the gesture and reports what it did. The steady-mouse point goes through the same calls but is
// updated separately after a move. The last test stands apart and reads hand-made selection
// buffers.
struct NavigationFixture : ::testing::Test
{
    LcPreferences preferences;
    LcConnection connection{nullptr, nullptr, &preferences};
    std::unique_ptr<LcCamera> camera;
    LcViewportNavigation navigation;

    void SetUp() override
    {
        // Set before the camera is constructed, which is why the camera is created here and not as
        // a plain member.
        preferences.setValue("fov", 45);
        camera = std::make_unique<LcCamera>("perspective", "Perspective", &connection);
        camera->resetView(false);
        // At rotate speed 1, a drag of 10 pixels turns by 0.1 degrees; the expected angles below
        // build on that.
        navigation.rotateSpeed = 1.0f;
        navigation.panSpeed = 100.0f;
        navigation.zoomSpeed = 100.0f;
    }
};

}  // namespace

TEST_F(NavigationFixture, ModelZeroNavigatesOnlyWithAlt)
{
    navigation.interactionModel = 0;
    // The result says whether the press navigates, not whether a mode was chosen: without Alt it
    // is false, yet the mode is already Rotate. That is what lets Alt take effect later in the
    // drag.
    EXPECT_FALSE(navigation.press(Button::Left, 100, 100, false, false));
    EXPECT_EQ(navigation.mode(), Mode::Rotate);
    EXPECT_FALSE(navigation.move(110, 100, false, false, camera.get()));
    EXPECT_FLOAT_EQ(camera->getRotationY(), 65.0f);
    // Alt pressed mid-drag turns from the next move on.
    EXPECT_TRUE(navigation.move(120, 100, true, false, camera.get()));
    // Only the step from 110 to 120 counts; the 10 pixels moved without Alt are not made up for.
    EXPECT_FLOAT_EQ(camera->getRotationY(), 65.1f);
    // A second button changes nothing.
    navigation.press(Button::Right, 120, 100, false, false);
    EXPECT_EQ(navigation.mode(), Mode::Rotate);
    EXPECT_EQ(navigation.button(), Button::Left);
    const LcViewportNavigation::Release release = navigation.release(false);
    EXPECT_FALSE(release.viewChanged);  // no press navigated
    EXPECT_FALSE(release.selectHovered);
    EXPECT_EQ(navigation.mode(), Mode::None);

    // Right drag with Alt zooms, middle drag with Alt pans.
    const float distance = camera->getDistance();
    navigation.press(Button::Right, 0, 0, true, false);
    navigation.move(0, -10, true, false, camera.get());
    EXPECT_LT(camera->getDistance(), distance);
    navigation.release(true);
    navigation.press(Button::Middle, 0, 0, true, false);
    navigation.move(10, 0, true, false, camera.get());
    EXPECT_LT(camera->getPanX(), 0.0f);
    // True here because Alt was down at the press; above, Alt came only during the drag and the
    // release reported no change.
    EXPECT_TRUE(navigation.release(true).viewChanged);
}

TEST_F(NavigationFixture, AltClickWithoutMoveSelectsTheHoveredMesh)
{
    navigation.interactionModel = 0;
    navigation.press(Button::Left, 10, 10, true, false);
    EXPECT_TRUE(navigation.release(true).selectHovered);
    navigation.press(Button::Left, 10, 10, true, false);
    // A move of 2 pixels is already enough to make it a drag instead of a click.
    navigation.move(12, 10, true, false, camera.get());
    EXPECT_FALSE(navigation.release(true).selectHovered);
}

TEST_F(NavigationFixture, ModelOneMiddleButton)
{
    navigation.interactionModel = 1;
    // Alt + middle turns, twice per move while Alt is held.
    EXPECT_TRUE(navigation.press(Button::Middle, 100, 100, true, false));
    EXPECT_EQ(navigation.mode(), Mode::Rotate);
    navigation.move(110, 100, true, false, camera.get());
    // 10 pixels counted twice: 65 + 2 × 0.1 = 65.2.
    EXPECT_NEAR(camera->getRotationY(), 65.2f, 1e-4);
    navigation.release(false);

    // Alt + Shift + middle zooms, but not as a navigating press.
    EXPECT_FALSE(navigation.press(Button::Middle, 0, 0, true, true));
    // The mode is set although the press returned false, so the two must be checked separately.
    EXPECT_EQ(navigation.mode(), Mode::Zoom);
    navigation.release(false);

    // Middle alone pans only while Shift is held.
    EXPECT_FALSE(navigation.press(Button::Middle, 0, 0, false, false));
    EXPECT_EQ(navigation.mode(), Mode::Pan);
    // Leaves the pan at 0 but still moves the last position to 10, so the next step is 10 pixels
    // and not 20.
    navigation.move(10, 0, false, false, camera.get());
    EXPECT_FLOAT_EQ(camera->getPanX(), 0.0f);
    EXPECT_TRUE(navigation.move(20, 0, false, true, camera.get()));
    const float once = camera->getPanX();
    EXPECT_LT(once, 0.0f);
    navigation.move(30, 0, true, true, camera.get());  // both keys: twice
    // One step with Shift and a doubled one with both keys, each of 10 pixels, add up to three
    // times the first.
    EXPECT_NEAR(camera->getPanX(), 3.0f * once, 1e-6);
    navigation.release(false);

    // Left and right never navigate.
    EXPECT_FALSE(navigation.press(Button::Left, 0, 0, true, false));
    EXPECT_EQ(navigation.mode(), Mode::None);
}

TEST_F(NavigationFixture, WheelZoomsOnlyWithoutButtonsOrKeys)
{
    const float distance = camera->getDistance();
    // Either flag alone is enough to block the wheel, so each is tried by itself with the other
    // off.
    EXPECT_FALSE(navigation.wheel(120, false, true, camera.get()));
    EXPECT_FALSE(navigation.wheel(120, true, false, camera.get()));
    EXPECT_FLOAT_EQ(camera->getDistance(), distance);
    EXPECT_TRUE(navigation.wheel(120, false, false, camera.get()));
    EXPECT_GT(camera->getDistance(), distance);
}

TEST_F(NavigationFixture, SteadyMouseTrailsThePointer)
{
    navigation.interactionModel = 0;
    navigation.steadyMouse = true;
    navigation.lazyRadius = 20.0f;
    navigation.press(Button::Left, 100, 100, false, false);
    // The press without Alt puts the point at (100, 100). It stays there until the pointer is more
    // than the radius of 20 away: the next two moves are 15 and 19 away and leave it alone.
    ASSERT_TRUE(navigation.lazyPointActive());
    navigation.move(115, 100, false, false, camera.get());
    EXPECT_FALSE(navigation.updateLazyPoint());
    navigation.move(100, 119, false, false, camera.get());
    EXPECT_FALSE(navigation.updateLazyPoint());
    navigation.move(130, 100, false, false, camera.get());
    EXPECT_TRUE(navigation.updateLazyPoint());
    // The pointer at 130 is 30 from the point, which follows until it is 20 behind: 130 − 20 =
    // 110. The distance is measured from the resting point, not from the previous pointer
    // position.
    EXPECT_DOUBLE_EQ(navigation.lazyPoint().x(), 110.0);
    EXPECT_DOUBLE_EQ(navigation.lazyPoint().y(), 100.0);
    EXPECT_FLOAT_EQ(navigation.lastLazyDistance(), 30.0f);
    // The point lives only as long as the gesture.
    navigation.release(false);
    EXPECT_FALSE(navigation.lazyPointActive());

    // A radius of 0 or below switches the steady mouse off.
    for (float radius : {0.0f, -5.0f})
    {
        // steadyMouse is still on from above, so only the radius can switch it off. The move of 50
        // would pull the point along at the radius used before.
        navigation.lazyRadius = radius;
        navigation.press(Button::Left, 0, 0, false, false);
        EXPECT_FALSE(navigation.lazyPointActive());
        navigation.move(50, 0, false, false, camera.get());
        EXPECT_FALSE(navigation.updateLazyPoint());
        navigation.release(false);
    }
}

TEST(SelectionBuffer, NearestHitGivesItsFirstName)
{
    // Records: name count, min depth, max depth, names.
    const uint32_t buffer[] = {1, 500, 600, 7,   2, 300, 900, 4, 9,
                               1, 300, 400, 11,  0, 100, 100};
    // The four records take 4 + 5 + 4 + 3 = 16 values. The last has the smallest depth, 100, but
    // no name, so it cannot win. Of the two at depth 300 the earlier one does, and its first name
    // is 4, not 9.
    EXPECT_EQ(nearestSelectionName(buffer, 16, 4), 4);  // first of equal depths
    // The hit count limits the reading as well: with 1, only the record at depth 500 is looked at.
    EXPECT_EQ(nearestSelectionName(buffer, 16, 1), 7);
    EXPECT_EQ(nearestSelectionName(buffer, 16, 0), -1);
    EXPECT_EQ(nearestSelectionName(buffer, 16, -1), -1);  // overflow
    // A record running past the buffer is not read.
    const uint32_t cut[] = {5, 100, 100, 1};
    // The record claims five names, but only one value follows.
    EXPECT_EQ(nearestSelectionName(cut, 4, 1), -1);
    const uint32_t bigDepth[] = {1, 0xF0000000u, 0, 1, 1, 0x10000000u, 0, 2};
    // As signed numbers, 0xF0000000 would be negative and name 1 would win.
    EXPECT_EQ(nearestSelectionName(bigDepth, 8, 2), 2);  // unsigned comparison
}
