#pragma once

#include <QString>

#include <functional>

class LcInterfaceServices;
class LcLaser;
class LcSketch;

// The sketch kernels (sketch, laser, brush) report through plain callbacks;
// these route them to the hub's log (and the laser's step timings to step
// timer 5), so their warnings and traces reach the log like everything
// else. A null hub gives empty callbacks.
std::function<void(const QString&)> lcKernelLogSink(LcInterfaceServices* interface);
void lcConnectSketchLog(LcSketch* sketch, LcInterfaceServices* interface);
// Also the laser's own sketch.
void lcConnectLaserLog(LcLaser* laser, LcInterfaceServices* interface);
