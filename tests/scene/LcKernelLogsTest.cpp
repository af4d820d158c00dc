/*
 * Runs one laser scan over a tube mesh with its log lines and step times on, then a second with
 * both off, and checks through the hub's log text which lines appear.
 */
#include "scene/LcKernelLogs.h"
#include "sketch/LcSketch.h"
#include "support/HubFixture.h"
#include "support/LaserTestScene.h"

#include <gtest/gtest.h>

namespace
{
class LaserLog : public HubFixture
{
};
}  // namespace

TEST_F(LaserLog, TheLaserItsSketchAndItsStepTimesReachTheLog)
{
    LaserScene scene(makeGrid(4));
    const TestMesh tube = makeTube(24, 8);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    toMatrices(tube, V, F);

    LcLaser laser(&scene, interface);
    lcConnectLaserLog(&laser, interface);
    laser.silent = false;
    laser.timeSteps = true;
    ASSERT_TRUE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, F, false));
    // The sketch has no polygon with this id, so its warning shows that the laser's sketch is
    // connected to the log too.
    laser.sketch->updatePolygon(12345);
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains("Laser scan mesh")) << log.toStdString();
    EXPECT_TRUE(log.contains("done in")) << log.toStdString();
    EXPECT_TRUE(log.contains("Invalid polygon id")) << log.toStdString();

    // Silent: the laser's own lines stay out of the log.
    hub->clearLogFile();
    laser.silent = true;
    laser.timeSteps = false;
    ASSERT_TRUE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, F, false));
    // The log was cleared between the scans; the first scan's line would otherwise still match
    // here.
    EXPECT_FALSE(hub->logText().contains("Laser scan mesh"));
}
