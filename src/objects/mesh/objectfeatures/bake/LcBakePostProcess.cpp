#include "objects/mesh/objectfeatures/bake/LcBakePostProcess.h"

#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"

#include "common/LcLargeBlocks.h"
#include "common/LcParallel.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <emmintrin.h>
#include <xmmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace
{
const int kNeighbours[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// body(begin, end) over row ranges of the map, in parallel; each task walks
// whole rows, so neighbouring texels of one row stay in one cache line.
template <typename Body>
void forRows(int height, const Body& body)
{
    lcparallel::forChunks(height, body, 8);
}

struct Range
{
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    float range() const { return std::fabs(max - min); }
};

// The smallest and largest covered value; NaN values are passed over. Both
// are exact, whatever the order the parts are joined in.
Range coveredRange(const LcBakeBuffer& buffer, const LcBakeMask& mask, size_t texels)
{
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, texels, size_t(1) << 16), Range(),
        [&](const tbb::blocked_range<size_t>& range, Range r) {
            for (size_t i = range.begin(); i != range.end(); ++i)
                if (mask.covered(i))
                    for (int c = 0; c < buffer.channels; ++c)
                    {
                        const float v = buffer.texel(i)[c];
                        r.max = std::max(r.max, v);
                        r.min = std::min(r.min, v);
                    }
            return r;
        },
        [](Range a, const Range& b) {
            a.max = std::max(a.max, b.max);
            a.min = std::min(a.min, b.min);
            return a;
        });
}

struct Kind
{
    const char* name;       // for messages
    const char* firstLine;
    const char* writeLine;
    const char* floatWriteLine;
    const char* writeFailure;
    const char* allocFailure;
};

const Kind kNormal = {"normal", "Post process normals...", "Write normal map file", nullptr,
                      "Couldn't write normal map file!", "Couldn't allocate normal map image!"};
const Kind kColor = {"color", "Post process colors...", "Write color map file", nullptr,
                     "Couldn't write color map file!", "Couldn't allocate color map image!"};
const Kind kCurvature = {"curvature", "Post process curvature...", "Write curvature map file", nullptr,
                         "Couldn't write curvature map file!", "Couldn't allocate curvature map image!"};
const Kind kDisplacement = {"displacement", "Post process displacement...", "Write displacement map file",
                            "Write floating displacement map file", "Couldn't write displacement map file!",
                            "Error: Couldn't allocate displacement map image."};
const Kind kCavity = {"cavity", "Post processing cavity...", "Write cavity map file", nullptr,
                      "Couldn't write cavity map file!", "Error: Couldn't allocate cavity map image."};
const Kind kSao = {"sao", "Post process ambient occlusion...", "Write ambient occlusion map file",
                   "Write floating ambient occlusion map file", "Couldn't write ambient occlusion map file!",
                   "Error: Couldn't allocate ambient occlusion map image."};
const Kind kTransmission = {"transmission", "Post process transmission...", "Write transmission map file",
                            "Write floating transmission map file", "Couldn't write transmission map file!",
                            "Error: Couldn't allocate transmission map image."};
const Kind kHao = {"hao", "Post process hardware ambient occlusion...",
                   "Write hardware ambient occlusion map file", nullptr,
                   "Couldn't write hardware ambient occlusion map file!",
                   "Error: Couldn't allocate hardware ambient occlusion map image."};

bool isTiffSuffix(const std::string& suffix)
{
    return suffix == "tiff" || suffix == "tif";
}

class PostProcess
{
public:
    explicit PostProcess(LcBakeState& state)
        : s(state), o(state.options), report(state.report), width(o.mapWidth), height(o.mapHeight),
          texels(state.texelCount())
    {
    }

    void run()
    {
        report.line("Post process...");
        if (!s.coverageMask || s.coverageMask.texels != texels || width <= 0 || height <= 0)
            return;
        if (!stopped && o.bakeNormal && s.normalMap)
            normal();
        if (!stopped && o.bakeColor && s.colorMap)
            padClampWrite(kColor, s.colorMap, false);
        if (!stopped && o.bakeCurvature && s.curvatureMap)
            padClampWrite(kCurvature, s.curvatureMap, false);
        if (!stopped && o.bakeDisplacement && s.displacementMap)
            displacement();
        if (!stopped && o.bakeCavity && s.cavityBuffer)
            cavity();
        if (!stopped && o.bakeSao && s.saoMap)
            occlusion(kSao, s.saoMap, o.saoNormalize != 0, s.options.saoBits);
        if (!stopped && o.bakeTransmission && s.transmissionMap)
            occlusion(kTransmission, s.transmissionMap, o.transmissionNormalize, s.options.transmissionBits);
        if (!stopped && o.bakeHao && s.haoNormals)
        {
            // The hardware pass leaves one visibility value per texel at the
            // front of its normal buffer.
            s.haoNormals.channels = 1;
            padClampWrite(kHao, s.haoNormals, true);
        }
    }

private:
    // The caller's turn between chunks; once it reports a cancel, the map
    // being made is dropped and nothing more is written.
    bool turn()
    {
        if (!stopped)
            stopped = report.yieldCancelled();
        return stopped;
    }

    // body(i) for every texel, in bands of rows with a turn between them.
    template <typename Body>
    void eachTexel(const Body& body)
    {
        const int band = std::max(1, int(std::min<size_t>(size_t(height), (size_t(1) << 22) / size_t(width))));
        for (int first = 0; first < height; first += band)
        {
            const int last = std::min(height, first + band);
            forRows(last - first, [&](int y0, int y1) {
                for (int y = first + y0; y < first + y1; ++y)
                {
                    const size_t row = size_t(y) * size_t(width);
                    for (int x = 0; x < width; ++x)
                        body(row + size_t(x));
                }
            });
            turn();
        }
    }

    const std::string& fileOf(const Kind& kind) const
    {
        if (&kind == &kNormal)
            return o.normalFile;
        if (&kind == &kColor)
            return o.colorFile;
        if (&kind == &kCurvature)
            return o.curvatureFile;
        if (&kind == &kDisplacement)
            return o.displacementFile;
        if (&kind == &kCavity)
            return o.cavityFile;
        if (&kind == &kSao)
            return o.saoFile;
        if (&kind == &kTransmission)
            return o.transmissionFile;
        return o.haoFile;
    }

    // Pads when edgeExtent asks for it; false (reported) when its working
    // masks cannot be allocated.
    bool pad(const Kind& kind, LcBakeBuffer& buffer)
    {
        if (o.edgeExtent <= 0)
            return !stopped;
        if (!bakeExtendMapEdges(buffer, s.coverageMask, width, height, o.edgeExtent, [this]() { return turn(); }))
        {
            report.warning(kind.allocFailure);
            return false;
        }
        return !stopped;
    }

    void clamp(LcBakeBuffer& buffer)
    {
        const int channels = buffer.channels;
        eachTexel([&](size_t i) {
            float* v = buffer.texel(i);
            for (int c = 0; c < channels; ++c)
                if (v[c] < 0.0f)
                    v[c] = 0.0f;
        });
    }

    // The byte image of a buffer: per channel for three channels, grey for one.
    std::unique_ptr<uint8_t[]> toBytes(const Kind& kind, const LcBakeBuffer& buffer, bool scaled)
    {
        if (texels > std::numeric_limits<size_t>::max() / 3)
        {
            report.warning(kind.allocFailure);
            return nullptr;
        }
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[texels * 3]);
        if (!bytes)
        {
            report.warning(kind.allocFailure);
            return nullptr;
        }
        const int channels = buffer.channels;
        uint8_t* out = bytes.get();
        eachTexel([&](size_t i) {
            const float* v = buffer.texel(i);
            for (int c = 0; c < 3; ++c)
            {
                const float value = v[channels == 3 ? c : 0];
                out[3 * i + size_t(c)] = scaled ? bakeScaledByte(value) : bakePlainByte(value);
            }
        });
        return bytes;
    }

    void write8(const Kind& kind, uint8_t* bytes)
    {
        if (stopped)
            return;
        const std::string& file = fileOf(kind);
        report.line(std::string(kind.writeLine) + " \"" + file + "\"");
        const std::string suffix = bakeFileSuffixLower(file);
        const LcBakeWriteStop stop = [this]() { return turn(); };
        bool ok = false;
        if (suffix == "tga")
            ok = bakeWriteTga(file, width, height, 24, bytes, stop) == 0;
        else if (isTiffSuffix(suffix))
            ok = bakeWriteTiff8Bit(file, width, height, bytes, 3, stop);
        if (ok)
            report.line("Done");
        else if (!stopped)
            report.warning(kind.writeFailure);
    }

    // Float output of a kind in float mode: true when the kind stays in
    // float mode (written or failed), false when it fell back to 8-bit.
    bool writeFloat(const Kind& kind, const LcBakeBuffer& buffer, int& bits)
    {
        const std::string& file = fileOf(kind);
        if (!isTiffSuffix(bakeFileSuffixLower(file)))
        {
            report.warning("Only .tiff files can be saved as 32 Bit Float!");
            bits = 1;
            return false;
        }
        if (stopped)
            return true;
        report.line(std::string(kind.floatWriteLine) + " \"" + file + "\"");
        if (bakeWriteTiffFloat(file, width, height, buffer.data.get(), [this]() { return turn(); }))
            report.line("Done");
        else if (!stopped)
            report.warning(kind.writeFailure);
        return true;
    }

    void convertAndWrite(const Kind& kind, const LcBakeBuffer& buffer, bool scaled)
    {
        std::unique_ptr<uint8_t[]> bytes = toBytes(kind, buffer, scaled);
        if (bytes)
            write8(kind, bytes.get());
    }

    void padClampWrite(const Kind& kind, LcBakeBuffer& buffer, bool scaled)
    {
        report.line(kind.firstLine);
        if (!pad(kind, buffer))
            return;
        clamp(buffer);
        convertAndWrite(kind, buffer, scaled);
    }

    void normal()
    {
        report.line(kNormal.firstLine);
        LcBakeBuffer& buffer = s.normalMap;
        if (!pad(kNormal, buffer))
            return;
        std::atomic<size_t> empties{0};
        eachTexel([&](size_t i) {
            float* v = buffer.texel(i);
            if (o.normalTangentSpace && v[0] == kBakeEmpty && v[1] == kBakeEmpty && v[2] == kBakeEmpty)
            {
                v[0] = 0.0f;
                v[1] = 0.0f;
                v[2] = 1.0f;
                empties.fetch_add(1, std::memory_order_relaxed);
            }
            if (o.normalFlipRed)
                v[0] = -v[0];
            if (o.normalFlipGreen)
                v[1] = -v[1];
            if (o.normalSwapRedGreen)
                std::swap(v[0], v[1]);
            for (int c = 0; c < 3; ++c)
                v[c] = float((double(v[c]) + 1.0) * 0.5);
        });
        report.line("numneg " + std::to_string(empties.load()));
        convertAndWrite(kNormal, buffer, true);
    }

    void displacement()
    {
        report.line(kDisplacement.firstLine);
        LcBakeBuffer& buffer = s.displacementMap;
        const LcBakeMask& mask = s.coverageMask;
        const float cage = o.cageDistance;
        eachTexel([&](size_t i) {
            if (mask.covered(i))
                buffer.texel(i)[0] += cage;
        });
        Range r = coveredRange(buffer, mask, texels);
        if (!(r.min <= r.max))
            r.min = r.max = 0.0f;  // nothing covered
        const float mid = (r.min + r.max) * 0.5f;
        eachTexel([&](size_t i) {
            if (!mask.covered(i))
                buffer.texel(i)[0] = mid;
        });
        report.line("Displacement min max " + bakeFormatNumber(r.min) + " " + bakeFormatNumber(r.max));
        report.line("Use the " + bakeFormatNumber(r.range()) + " displacement value, with the "
                    + bakeFormatNumber(r.min) + " displacement offset");
        if (report.setText)
        {
            report.setText("bake_displacement_displacement", bakeFormatNumber(double(r.max) - double(r.min)));
            report.setText("bake_displacement_offset", bakeFormatNumber(r.min));
        }
        const bool floatMode = o.displacementBits == 2
                               && writeFloat(kDisplacement, buffer, s.options.displacementBits);
        const float range = r.range();
        if (range > 1e-10f)
        {
            const float min = r.min;
            eachTexel([&](size_t i) { buffer.texel(i)[0] = (buffer.texel(i)[0] - min) / range; });
        }
        else
        {
            // Equal displacements (or none): mid grey, not the raw distance
            // wrapped into a byte.
            eachTexel([&](size_t i) { buffer.texel(i)[0] = 0.5f; });
        }
        std::unique_ptr<uint8_t[]> bytes = toBytes(kDisplacement, buffer, true);
        if (bytes && !floatMode)
            write8(kDisplacement, bytes.get());
    }

    void cavity()
    {
        report.line(kCavity.firstLine);
        if (!bakeComputeCavity(s))
        {
            report.warning(kCavity.allocFailure);
            return;
        }
        LcBakeBuffer& buffer = s.cavityMap;
        const Range r = coveredRange(buffer, s.coverageMask, texels);
        if (!pad(kCavity, buffer))
            return;
        const float range = r.range();
        if (range > 1e-10f)
        {
            const float min = r.min;
            const LcBakeMask& mask = s.coverageMask;
            eachTexel([&](size_t i) {
                if (mask.covered(i))
                    buffer.texel(i)[0] = (buffer.texel(i)[0] - min) / range;
            });
        }
        clamp(buffer);
        convertAndWrite(kCavity, buffer, true);
    }

    void occlusion(const Kind& kind, LcBakeBuffer& buffer, bool normalize, int& bits)
    {
        report.line(kind.firstLine);
        const Range r = coveredRange(buffer, s.coverageMask, texels);
        const float range = r.range();
        if (normalize && range > 1e-10f)
        {
            const float offset = std::fabs(r.min);
            const LcBakeMask& mask = s.coverageMask;
            eachTexel([&](size_t i) {
                if (mask.covered(i))
                    buffer.texel(i)[0] = (buffer.texel(i)[0] - offset) / range;
            });
        }
        if (!pad(kind, buffer))
            return;
        clamp(buffer);
        const bool floatMode = bits == 2 && writeFloat(kind, buffer, bits);
        std::unique_ptr<uint8_t[]> bytes = toBytes(kind, buffer, true);
        if (bytes && !floatMode)
            write8(kind, bytes.get());
    }

    LcBakeState& s;
    const LcBakeOptions& o;
    const LcBakeReport& report;
    const int width, height;
    const size_t texels;
    bool stopped = false;
};
} // namespace

uint8_t bakeScaledByte(float value)
{
    const double v = double(value) * 255.0;
    if (!(v > 0.0))
        return 0;  // negative, zero and NaN
    if (v >= 255.0)
        return 255;
    return uint8_t(v);
}

uint8_t bakePlainByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return uint8_t(value);
}

std::string bakeFormatNumber(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

std::string bakeFileSuffixLower(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string suffix = path.substr(dot + 1);
    for (char& c : suffix)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return suffix;
}

namespace
{
// The neighbour average for a channel count known at compile time (0: any).
template <int C>
bool findFilled(const float* values, const uint8_t* mask, int width, int height, int x, int y, int channels,
                float* out)
{
    const int ch = C > 0 ? C : channels;
    int count = 0;
    for (const auto& d : kNeighbours)
    {
        int nx = x + d[0], ny = y + d[1];
        if (nx > width - 1)
            nx = 0;
        else if (nx < 0)
            nx = width - 1;
        if (ny > height - 1)
            ny = 0;
        else if (ny < 0)
            ny = height - 1;
        const size_t i = size_t(nx) + size_t(ny) * size_t(width);
        if (mask[i] != 0)
        {
            const float* v = values + i * size_t(ch);
            for (int c = 0; c < ch; ++c)
                out[c] += v[c];
            ++count;
        }
    }
    if (count == 0)
        return false;
    for (int c = 0; c < ch; ++c)
        out[c] /= float(count);
    return true;
}

// Fills uncovered texel x of row y when it has a covered neighbour.
template <int C>
inline bool fillTexel(float* values, const uint8_t* covered, uint8_t* fresh, int width, int height, int channels,
                      int x, int y)
{
    const int ch = C > 0 ? C : channels;
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!findFilled<C>(values, covered, width, height, x, y, ch, value))
        return false;
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    float* dst = values + i * size_t(ch);
    for (int c = 0; c < ch; ++c)
        dst[c] = value[c];
    fresh[i] = 1;
    return true;
}

// One padding pass over rows [y0, y1), in place: every uncovered texel with
// a covered neighbour gets the neighbours' average and is marked in `fresh`.
// A pass reads only texels covered before it and writes only uncovered ones,
// and `covered` does not change during the pass, so filling in place gives
// the values of filling a copy. rowFilled[y] is set for a row with a fill.
// Rows whose `active` flag is clear cannot gain a fill and are passed over.
template <int C>
void padRows(float* values, const uint8_t* covered, uint8_t* fresh, const uint8_t* active, uint8_t* rowFilled,
             int width, int height, int channels, int y0, int y1)
{
    const int ch = C > 0 ? C : channels;
    std::vector<uint16_t> blockBits;
    for (int y = y0; y < y1; ++y)
    {
        if (!active[y])
        {
            rowFilled[y] = 0;
            continue;
        }
        const size_t row = size_t(y) * size_t(width);
        const uint8_t* p = covered + row;
        bool filled = false;
        int x = 0;
        if (y > 0 && y < height - 1 && width > 2)
        {
            // Away from the borders, sixteen texels at a time: those that are
            // uncovered and have a covered neighbour among the eight mask
            // bytes around them are the only ones a pass can fill. The
            // border texels wrap around and take the general path below.
            const uint8_t* below = p - width;
            const uint8_t* above = p + width;
            if (p[0] == 0)
                filled |= fillTexel<C>(values, covered, fresh, width, height, channels, 0, y);
            x = 1;
            const __m128i zero = _mm_setzero_si128();
            auto load = [](const uint8_t* a) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)); };
            // The row's candidates are found first and the values around
            // them asked for ahead: the fills read their neighbours' values
            // from three rows, scattered along the row, and one miss after
            // the other left a pass waiting on memory most of its time.
            const int blocks = (width - 2) / 16;
            if (int(blockBits.size()) < blocks)
                blockBits.resize(size_t(blocks));
            const size_t stride = size_t(width) * size_t(ch);
            const float* rowValues = values + row * size_t(ch);
            for (int k = 0; k < blocks; ++k)
            {
                const int bx = 1 + 16 * k;
                const __m128i around = _mm_or_si128(
                    _mm_or_si128(_mm_or_si128(load(below + bx - 1), load(below + bx)),
                                 _mm_or_si128(load(below + bx + 1), load(p + bx - 1))),
                    _mm_or_si128(_mm_or_si128(load(p + bx + 1), load(above + bx - 1)),
                                 _mm_or_si128(load(above + bx), load(above + bx + 1))));
                const __m128i candidates =
                    _mm_andnot_si128(_mm_cmpeq_epi8(around, zero), _mm_cmpeq_epi8(load(p + bx), zero));
                const unsigned bits = unsigned(_mm_movemask_epi8(candidates));
                blockBits[size_t(k)] = uint16_t(bits);
                if (!bits)
                    continue;
                // From the first candidate's left neighbour to the last
                // one's right neighbour, in the rows below, at and above.
                const size_t from = size_t(bx + __builtin_ctz(bits) - 1) * size_t(ch);
                const size_t to = size_t(bx + 31 - __builtin_clz(bits) + 1) * size_t(ch) + size_t(ch) - 1;
                for (const float* r : {rowValues - stride, rowValues, rowValues + stride})
                {
                    const char* a = reinterpret_cast<const char*>(r + from);
                    const char* b = reinterpret_cast<const char*>(r + to);
                    for (; a < b; a += 64)
                        _mm_prefetch(a, _MM_HINT_T0);
                    _mm_prefetch(b, _MM_HINT_T0);
                }
            }
            for (int k = 0; k < blocks; ++k, x += 16)
            {
                unsigned bits = blockBits[size_t(k)];
                while (bits)
                {
                    const int i = __builtin_ctz(bits);
                    bits &= bits - 1;
                    filled |= fillTexel<C>(values, covered, fresh, width, height, channels, x + i, y);
                }
            }
            for (; x < width - 1; ++x)
                if (p[x] == 0
                    && (below[x - 1] | below[x] | below[x + 1] | p[x - 1] | p[x + 1] | above[x - 1] | above[x]
                        | above[x + 1]) != 0)
                    filled |= fillTexel<C>(values, covered, fresh, width, height, channels, x, y);
        }
        for (; x < width; ++x)
            if (p[x] == 0)
                filled |= fillTexel<C>(values, covered, fresh, width, height, channels, x, y);
        rowFilled[y] = filled ? 1 : 0;
    }
}
} // namespace

bool bakeFindFilledNeighbour(const float* values, const uint8_t* mask, int width, int height, int x, int y,
                             int channels, float* out)
{
    return findFilled<0>(values, mask, width, height, x, y, channels, out);
}

bool bakeExtendMapEdges(LcBakeBuffer& buffer, const LcBakeMask& mask, int width, int height, int passes,
                        const std::function<bool()>& between)
{
    if (passes <= 0 || width <= 0 || height <= 0)
        return true;
    const int channels = buffer.channels;
    if (channels < 1 || channels > 4)
        return false;
    const size_t texels = size_t(width) * size_t(height);
    // Both masks are touched by all threads at once on large pages.
    struct BlockFree
    {
        void operator()(void* p) const { lcFreeLargeBlock(p); }
    };
    std::unique_ptr<uint8_t, BlockFree> covered(static_cast<uint8_t*>(lcAllocateLargeBlock(texels)));
    std::unique_ptr<uint8_t, BlockFree> fresh(static_cast<uint8_t*>(lcAllocateLargeBlock(texels)));
    // Per row: a fill in this pass, and whether the row can gain one (a
    // texel is filled in a later pass only next to a texel filled in the
    // pass before it, so only rows next to a row with fills are walked).
    std::unique_ptr<uint8_t[]> rowFilled(new (std::nothrow) uint8_t[size_t(height)]);
    std::unique_ptr<uint8_t[]> rowActive(new (std::nothrow) uint8_t[size_t(height)]);
    if (!covered || !fresh || !rowFilled || !rowActive)
        return false;
    lcParallelCopy(covered.get(), mask.data.get(), texels);
    lcparallel::forChunks(texels, [&](size_t b, size_t e) { std::memset(fresh.get() + b, 0, e - b); }, 1 << 20);
    float* values = buffer.data.get();
    uint8_t* cov = covered.get();
    uint8_t* fr = fresh.get();
    uint8_t* filledRows = rowFilled.get();
    uint8_t* activeRows = rowActive.get();
    std::memset(activeRows, 1, size_t(height));
    // A pass goes in bands of about four million texels, with the caller's
    // turn between them. The bands split the pass, not its result: the
    // covered texels change only after the whole pass.
    const int band = std::max(1, int(std::min<size_t>(size_t(height), (size_t(1) << 22) / size_t(width))));
    for (int pass = 0; pass < passes; ++pass)
    {
        for (int first = 0; first < height; first += band)
        {
            const int last = std::min(height, first + band);
            lcparallel::forChunks(
                last - first,
                [&](int b, int e) {
                    const int y0 = first + b, y1 = first + e;
                    if (channels == 3)
                        padRows<3>(values, cov, fr, activeRows, filledRows, width, height, 3, y0, y1);
                    else if (channels == 1)
                        padRows<1>(values, cov, fr, activeRows, filledRows, width, height, 1, y0, y1);
                    else
                        padRows<0>(values, cov, fr, activeRows, filledRows, width, height, channels, y0, y1);
                },
                4);
            if (between && between())
                return true;
        }
        // The fills of this pass count as covered from the next pass on;
        // only rows with a fill are merged.
        std::atomic<bool> filledAny{false};
        lcparallel::forChunks(
            height,
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                {
                    if (!filledRows[y])
                        continue;
                    filledAny.store(true, std::memory_order_relaxed);
                    uint8_t* c = cov + size_t(y) * size_t(width);
                    uint8_t* f = fr + size_t(y) * size_t(width);
                    for (int x = 0; x < width; ++x)
                    {
                        c[x] |= f[x];
                        f[x] = 0;
                    }
                }
            },
            4);
        // Nothing filled: every further pass would find the same texels.
        if (!filledAny.load())
            break;
        // Rows wrap around like the texels' neighbourhoods.
        for (int y = 0; y < height; ++y)
            activeRows[y] = filledRows[y] | filledRows[y > 0 ? y - 1 : height - 1]
                            | filledRows[y < height - 1 ? y + 1 : 0];
    }
    return true;
}

bool bakeComputeCavity(LcBakeState& state)
{
    const int width = state.options.mapWidth, height = state.options.mapHeight;
    if (!state.cavityMap.allocate(state.texelCount(), 1, kBakeEmpty))
        return false;
    const LcBakeMask& mask = state.coverageMask;
    const float* angle = state.cavityBuffer.data.get();
    float* out = state.cavityMap.data.get();
    forRows(height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x)
            {
                const size_t i = size_t(x) + size_t(y) * size_t(width);
                if (!mask.covered(i))
                {
                    out[i] = kBakeEmpty;
                    continue;
                }
                int n = 0;
                float sum = 0.0f;
                for (const auto& d : kNeighbours)
                {
                    // Neighbours outside the image count as uncovered.
                    const int nx = x + d[0], ny = y + d[1];
                    if (nx < 0 || nx >= width || ny < 0 || ny >= height)
                        continue;
                    const size_t j = size_t(nx) + size_t(ny) * size_t(width);
                    if (mask.covered(j))
                    {
                        ++n;
                        sum += angle[j];
                    }
                }
                if (n == 0)
                {
                    out[i] = 1.0f;
                    continue;
                }
                const float m = sum / float(n);
                out[i] = m > 0.0f ? std::max(0.0f, std::min(1.0f, angle[i] / m)) : 0.0f;
            }
    });
    return true;
}

void bakePostProcessAndWrite(LcBakeState& state)
{
    PostProcess(state).run();
}
