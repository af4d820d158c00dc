/*
 * Fills the callback slots of a sketch or laser with lambdas that forward to the interface, or
 * empties them when it is null.
 */
#include "scene/LcKernelLogs.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "sketch/LcLaser.h"
#include "sketch/LcSketch.h"

std::function<void(const QString&)> lcKernelLogSink(LcInterfaceServices* interface)
{
    if (!interface)
        return {};
    // Captures the bare pointer, so the interface must outlive the callback or be disconnected
    // first by connecting null.
    return [interface](const QString& text) { lcLog(interface, text); };
}

void lcConnectSketchLog(LcSketch* sketch, LcInterfaceServices* interface)
{
    if (sketch)
        sketch->logSink = lcKernelLogSink(interface);
}

void lcConnectLaserLog(LcLaser* laser, LcInterfaceServices* interface)
{
    if (!laser)
        return;
    laser->logSink = lcKernelLogSink(interface);
    // A laser without a sketch is fine here: the call ignores null.
    lcConnectSketchLog(laser->sketch, interface);
    if (!interface)
    {
        laser->startStep = {};
        laser->logStepTime = {};
        return;
    }
    laser->startStep = [interface](const QString& label) { interface->startStepTimer(5, label); };
    laser->logStepTime = [interface] { interface->logStepTime(5); };
}
