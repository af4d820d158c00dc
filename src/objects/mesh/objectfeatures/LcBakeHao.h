#pragma once

// Hardware ambient occlusion of the bake: for each light direction the
// occluding reference meshes are rendered into a depth image, a shader
// tests every covered texel's sample position against it, and the
// per-direction visibility is summed in an off-screen target that is read
// back now and then. The protocol lives here; every OpenGL call sits behind
// LcBakeHaoDevice, so the protocol can be checked with a counting fake and
// the real device (LcBakeHaoGL) stays one file.

#include "common/Point3.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LcBakeState;

// The formats an accumulation target can take. A float target holds the
// weighted sum of many directions; an 8-bit one only a single direction,
// so with it every direction is read back.
enum class LcBakeHaoTarget
{
    Float32,
    Float16,
    Byte8,
};

class LcBakeHaoDevice
{
public:
    virtual ~LcBakeHaoDevice() = default;

    // Makes the viewport's context current and resolves the framebuffer
    // object functions; false when they cannot be used.
    virtual bool begin() = 0;
    // The sample positions (4 floats per texel) and the encoded normals
    // (3 bytes per texel) as textures, and the s x s depth texture.
    virtual bool createInputTextures(int width, int height, const float* positions, const uint8_t* normals,
                                     int shadowSize) = 0;
    // Creates the texture framebuffer with its three colour targets
    // ("rb", "ac", "acres" as attachments 0, 1, 2) in the given format,
    // checking the status after each attachment. Returns the status of the
    // first incomplete attachment, or the complete status (0x8CD5); `failedAt`
    // receives the index of the attachment that failed (-1 when complete).
    // Before each attachment `onAttachment(index)` is called (for the log).
    virtual unsigned createAccumulationTargets(LcBakeHaoTarget format,
                                               const std::function<void(int)>& onAttachment,
                                               int& failedAt) = 0;
    // Deletes the texture framebuffer and its targets (a failed format).
    virtual void deleteAccumulationTargets() = 0;
    // Status of the texture framebuffer.
    virtual unsigned accumulationStatus() = 0;
    // The depth framebuffer; its status.
    virtual unsigned createDepthTarget(int shadowSize) = 0;
    // Renders the occluders from the light direction point `eye` into the
    // depth image and copies it into the depth texture.
    virtual void depthPass(const Point3& eye) = 0;
    // "ao" into "ac": the visibility of every texel from `eye`.
    virtual void occlusionPass(const Point3& eye, bool cosineWeighted) = 0;
    // "accum" into "rb" from "ac" and "acres"; then "rb" copied to "acres".
    virtual void accumulationPass(bool load, float weight) = 0;
    // The red channel of "rb" as width * height floats.
    virtual void readBack(float* red) = 0;
    // Deletes everything created since begin, restores the saved state,
    // makes the viewport current again and binds its default framebuffer.
    virtual void end() = 0;
    // Called after the event loop ran between two directions: the window
    // may have drawn with the same context meanwhile, so the context is
    // made current again and the state every pass relies on is set again.
    virtual void resume() {}
};

// The text of a framebuffer status ("" for complete and unknown values).
const char* bakeFramebufferStatusText(unsigned status);

// Everything the renderer reports.
struct LcBakeHaoReport
{
    std::function<void(const std::string&)> log;
    std::function<void(const std::string&)> warning;
    // Called between directions; lets the event loop run now and then (so
    // Escape reaches the run) and returns true when it did.
    std::function<bool()> letEventsRun;
    // Polled between directions; true stops the run (no map).
    std::function<bool()> cancelled;
};

struct LcBakeHaoResult
{
    bool complete = false;
    bool cancelled = false;
    int readBacks = 0;
    LcBakeHaoTarget target = LcBakeHaoTarget::Float32;
};

// Runs the occlusion over `directions` (light positions at distance 10) for
// the covered texels of the state's haoPositions / haoNormals. On success the
// first width * height floats of haoNormals hold the mean visibility of each
// covered texel (stretched to [0, 1] with haoNormalize) and -1000 elsewhere.
// The temporary buffers are allocated without throwing; a failure is
// reported as a warning and gives no map.
LcBakeHaoResult bakeHardwareOcclusion(LcBakeHaoDevice& device, LcBakeState& state,
                                      const std::vector<Point3>& directions, int shadowSize,
                                      const LcBakeHaoReport& report);

// Bytes the renderer holds on the CPU besides the state's buffers.
size_t bakeHardwareOcclusionScratchBytes(size_t texels);
