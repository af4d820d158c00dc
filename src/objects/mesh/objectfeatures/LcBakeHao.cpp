/*
 * Turns a set of light directions into one mean visibility value per texel by driving a graphics
 * device through a fixed sequence of passes. Sample positions and normals go to the device as
 * textures, each direction gets a depth, an occlusion and an accumulation pass, and the device's
 * sum is read back at intervals and added up on the CPU. The state's buffers are reused: the
 * positions become the sum and the normals the finished map, so a run uses up both inputs. Once
 * begin has succeeded, each return is preceded by the device's end.
 */
#include "objects/mesh/objectfeatures/LcBakeHao.h"

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace
{

constexpr unsigned kFramebufferComplete = 0x8CD5;

void say(const LcBakeHaoReport& report, const std::string& text)
{
    if (report.log)
        report.log(text);
}

void warn(const LcBakeHaoReport& report, const std::string& text)
{
    if (report.warning)
        report.warning(text);
}

// Weight of one direction and how many directions a target holds between
// read-backs. A float target sums 100 directions at 0.01 each; the result
// is multiplied back by 1 / weight, so the read-back is the plain count of
// open directions. An 8-bit target cannot hold a sum without bias (values
// under 0.5 / 255 vanish, sums saturate): it takes one direction at full
// weight and is read after every direction.
float weightOf(LcBakeHaoTarget target)
{
    return target == LcBakeHaoTarget::Byte8 ? 1.0f : 0.01f;
}

int intervalOf(LcBakeHaoTarget target)
{
    return target == LcBakeHaoTarget::Byte8 ? 1 : 100;
}

}  // namespace

const char* bakeFramebufferStatusText(unsigned status)
{
    switch (status)
    {
    case 0x8CD6:
        return "Framebuffer incomplete, incomplete attachment";
    case 0x8CD7:
        return "Framebuffer incomplete, missing attachment";
    case 0x8CD9:
        return "Framebuffer incomplete, attached images must have same dimensions";
    case 0x8CDA:
        return "Framebuffer incomplete, attached images must have same format";
    case 0x8CDB:
        return "Framebuffer incomplete, missing draw buffer";
    case 0x8CDC:
        return "Framebuffer incomplete, missing read buffer";
    case 0x8CDD:
        return "Unsupported framebuffer format";
    default:
        return "";
    }
}

// Comes to 7 bytes per texel, 4 for the float and 3 for the normal: a 1024 x 1024 map needs
// 7,340,032 bytes.
size_t bakeHardwareOcclusionScratchBytes(size_t texels)
{
    // The read-back floats and the encoded normals.
    return texels * sizeof(float) + texels * 3;
}

LcBakeHaoResult bakeHardwareOcclusion(LcBakeHaoDevice& device, LcBakeState& state,
                                      const std::vector<Point3>& directions, int shadowSize,
                                      const LcBakeHaoReport& report)
{
    LcBakeHaoResult result;
    const LcBakeOptions& o = state.options;
    const int width = o.mapWidth;
    const int height = o.mapHeight;
    const size_t texels = state.texelCount();
    const size_t n = directions.size();
    if (n == 0)
    {
        // No light direction: an average over nothing is no map.
        warn(report, "No light directions for hardware ambient occlusion (sky coverage 0).");
        return result;
    }
    // Checked before begin, so this return owes the device no end. The device works on width *
    // height texels through raw pointers.
    if (width <= 0 || height <= 0 || !state.haoPositions || !state.haoNormals || !state.coverageMask
        || state.haoPositions.texels != texels || state.haoNormals.texels != texels
        || state.haoPositions.channels < 4 || state.haoNormals.channels < 4 || state.coverageMask.texels != texels)
        return result;

    const bool functions = device.begin();
    say(report, std::string("Initialized fb functions: ") + (functions ? "true" : "false"));
    // Also used when begin itself failed, so the device's end has to accept that call. The result
    // keeps complete false: no map.
    auto fail = [&](const std::string& text) {
        if (!text.empty())
            say(report, text);
        warn(report, "FBO error.");
        device.end();
        return result;
    };
    if (!functions)
        return fail("");

    std::unique_ptr<float[]> red(new (std::nothrow) float[texels]());
    std::unique_ptr<uint8_t[]> encoded(new (std::nothrow) uint8_t[texels * 3]());
    if (!red || !encoded)
    {
        device.end();
        warn(report, "Ambient occlusion map buffer creation failed!");
        return result;
    }
    for (size_t p = 0; p < texels; ++p)
    {
        if (!state.coverageMask.covered(p))
            continue;
        const float* normal = state.haoNormals.texel(p);
        for (int c = 0; c < 3; ++c)
        {
            // Maps [-1, 1] to a byte, rounding down: -1 gives 0, 0 gives 127 (from 127.5) and 1
            // gives 255. The clamp catches components slightly outside that range.
            const double byte = std::floor((double(normal[c]) + 1.0) * 0.5 * 255.0);
            encoded[p * 3 + c] = uint8_t(std::min(255.0, std::max(0.0, byte)));
        }
    }

    say(report, "Create samples texture...");
    // The upload has to come before the fill below, which wipes the positions.
    if (!device.createInputTextures(width, height, state.haoPositions.data.get(), encoded.get(), shadowSize))
        return fail("");
    say(report, "Done");
    encoded.reset();
    // From here on the position buffer is the accumulation buffer.
    std::fill(state.haoPositions.data.get(), state.haoPositions.data.get() + state.haoPositions.size(), 0.0f);

    // Float targets first (the sum of many directions without bias), the
    // 8-bit one only when neither float format can be rendered to.
    static const char* const names[3] = {"Create rb fbo...", "Create ac fbo...", "Create acres fbo..."};
    unsigned status = 0;
    for (LcBakeHaoTarget format : {LcBakeHaoTarget::Float32, LcBakeHaoTarget::Float16, LcBakeHaoTarget::Byte8})
    {
        int failedAt = -1;
        status = device.createAccumulationTargets(
            format, [&](int index) { say(report, names[index]); }, failedAt);
        if (status == kFramebufferComplete)
        {
            result.target = format;
            break;
        }
        say(report, bakeFramebufferStatusText(status));
        device.deleteAccumulationTargets();
    }
    if (status != kFramebufferComplete)
        return fail("");
    say(report, "Numdirs " + std::to_string(n));

    status = device.accumulationStatus();
    if (status != kFramebufferComplete)
        return fail(bakeFramebufferStatusText(status));
    status = device.createDepthTarget(shadowSize);
    if (status != kFramebufferComplete)
        return fail(bakeFramebufferStatusText(status));

    const float weight = weightOf(result.target);
    const int interval = intervalOf(result.target);
    const double scale = 1.0 / double(weight);
    bool load = true;
    // With 250 directions and an interval of 100 the sum is read after directions 0 to 100, 101 to
    // 200 and 201 to 249, so the batches hold 101, 100 and 49. The last direction triggers a read
    // too, or the unfinished batch would be lost.
    for (size_t i = 0; i < n; ++i)
    {
        // Resume comes before the cancel check because end, too, needs the context current again.
        if (i != 0 && report.letEventsRun && report.letEventsRun())
            device.resume();
        if (report.cancelled && report.cancelled())
        {
            result.cancelled = true;
            device.end();
            return result;
        }
        device.depthPass(directions[i]);
        device.occlusionPass(directions[i], o.haoSkylightLambertian != 0);
        device.accumulationPass(load, weight);
        load = false;
        if ((i != 0 && i % size_t(interval) == 0) || i + 1 == n || interval == 1)
        {
            // The next direction opens a new batch; without this the values just read would be
            // counted twice.
            load = true;
            device.readBack(red.get());
            ++result.readBacks;
            for (size_t p = 0; p < texels; ++p)
            {
                float* sum = state.haoPositions.texel(p);
                // With weight 0.01 a texel fully open in 37 directions reads back as about 0.37,
                // and the scale of 100 makes it 37 again.
                const double added = double(red[p]) * scale;
                for (int c = 0; c < 3; ++c)
                    sum[c] = float(double(sum[c]) + added);
            }
        }
    }

    // The map is packed as one float per texel at the start of the normals buffer, whose contents
    // are no longer needed once the device has its encoded copy. A sum of 37 over 50 directions
    // gives 0.74.
    float* out = state.haoNormals.data.get();
    const float* sums = state.haoPositions.data.get();
    for (size_t p = 0; p < texels; ++p)
        out[p] = float(double(sums[p * 4]) / double(n));
    if (o.haoNormalize)
    {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (size_t p = 0; p < texels; ++p)
        {
            if (!state.coverageMask.covered(p))
                continue;
            lo = std::min(lo, double(out[p]));
            hi = std::max(hi, double(out[p]));
        }
        // Covered texels from 0.2 to 0.7 are stretched so that 0.45 becomes 0.5. When they are all
        // equal the range is 0 and the map stays as it is, which avoids dividing by zero.
        const double range = std::fabs(hi - lo);
        if (range > 1e-10)
        {
            for (size_t p = 0; p < texels; ++p)
            {
                if (state.coverageMask.covered(p))
                    out[p] = float(std::min(1.0, std::max(0.0, (double(out[p]) - std::fabs(lo)) / range)));
            }
        }
    }
    for (size_t p = 0; p < texels; ++p)
    {
        if (!state.coverageMask.covered(p))
            out[p] = kBakeEmpty;
    }
    device.end();
    result.complete = true;
    return result;
}
