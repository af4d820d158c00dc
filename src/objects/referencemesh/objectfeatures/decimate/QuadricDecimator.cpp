#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"

#include "common/LcParallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_scan.h>
#include <tbb/parallel_sort.h>

static_assert(sizeof(QuadricDecimator::Vertex) == 128 && sizeof(QuadricDecimator::Triangle) == 64,
              "records fill whole cache lines");
static_assert(std::is_trivially_copyable<QuadricDecimator::Vertex>::value &&
                  std::is_trivially_copyable<QuadricDecimator::Triangle>::value &&
                  std::is_trivially_copyable<QuadricDecimator::Reference>::value,
              "records may be left unwritten when an array grows");

namespace
{

constexpr double machineEpsilon = 2.220446049250313e-16;
// A border edge's plane weighs as much as this many surface planes. The
// surface planes a vertex has gathered grow with the area it stands for,
// the border planes only with the length of outline it stands for: with a
// light weight (it was 10) the border's collapses won over the interior's at
// strong reductions and long chords cut across the outline (the bunny cut
// in half drifted two to three times as far at 1%). Much heavier weights
// keep the outline no better and cost the surface.
constexpr double borderPlaneWeight = 1000.0;

using lcparallel::forEach;

std::string joined(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts)
    {
        if (!out.empty())
            out += ' ';
        out += p;
    }
    return out;
}

std::string number(double value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

// Inlined where the collapse loop calls them: as calls they took about a
// twentieth of its time.
__attribute__((always_inline)) inline float inverseSqrt(double squaredLength)
{
    const float x = float(squaredLength);
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    bits = 0x5F3759DFu - (bits >> 1);
    float y = 0.0f;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * x * y * y);
}

// The fast normalisation of a plane's normal, whose squared length goes with
// the fourth power of the model's size: for a model in nanometres (or in
// millions of kilometres) it leaves the single-precision range, rounds to
// zero (or infinity) and the normal comes out thousands of times too long or
// short (or zero), weighing the planes by nothing but the triangles' sizes.
// Such lengths are first brought into the range by an even power of two,
// which the bit trick and its Newton step follow exactly: the normal is the
// one of the same model at unit scale.
inline double normalFactor(double squaredLength)
{
    int exponent = 0;
    if (std::isfinite(squaredLength) && squaredLength > 0.0)
        std::frexp(squaredLength, &exponent);
    if (exponent > -100 && exponent < 100)
        return inverseSqrt(squaredLength);
    const int half = exponent / 2;
    return double(inverseSqrt(std::ldexp(squaredLength, -2 * half))) * std::ldexp(1.0, -half);
}

// A hint that the record at p (bytes p .. p + bytes - 1) is read soon.
__attribute__((always_inline)) inline void prefetch(const void* p, size_t bytes)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + bytes - 1;
    for (uintptr_t line = first; line <= last; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

__attribute__((always_inline)) inline double errorAt(const double q[10], double x, double y, double z)
{
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y +
           2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

} // namespace

float QuadricDecimator::fastInverseSqrt(double squaredLength) { return inverseSqrt(squaredLength); }

double QuadricDecimator::quadricError(const double q[10], double x, double y, double z)
{
    return errorAt(q, x, y, z);
}

void QuadricDecimator::reserve(int32_t vertexCount_, int32_t triangleCount_)
{
    releaseScratch();
    triangles.clear();
    triangles.shrink_to_fit();
    vertices.clear();
    vertices.shrink_to_fit();
    references.clear();
    vertexCount = std::max<int32_t>(0, vertexCount_);
    triangleCount = std::max<int32_t>(0, triangleCount_);
    // Grown without a value (nothing written), then every record set to its
    // starting value by a parallel pass: a serial pass over the ~200 bytes
    // per triangle of a large scan was a noticeable part of the whole run.
    vertices.resize(size_t(vertexCount));
    triangles.resize(size_t(triangleCount));
    // In slices with a turn between them: the first touch of a large scan's
    // records takes long. Every record is set even after a stop.
    constexpr int32_t kSlice = 1 << 15;
    for (int32_t begin = 0; begin < vertexCount; begin += kSlice)
    {
        const int32_t count = std::min(kSlice, vertexCount - begin);
        forEach(count, [&](int32_t i) { ::new (static_cast<void*>(&vertices[size_t(begin + i)])) Vertex(); });
        askTurn();
    }
    for (int32_t begin = 0; begin < triangleCount; begin += kSlice)
    {
        const int32_t count = std::min(kSlice, triangleCount - begin);
        forEach(count, [&](int32_t i) { ::new (static_cast<void*>(&triangles[size_t(begin + i)])) Triangle(); });
        askTurn();
    }
    verticesFilled = 0;
    trianglesFilled = 0;
}

void QuadricDecimator::addVertex(double x, double y, double z, float maskWeight)
{
    if (verticesFilled >= vertexCount)
        return;
    // reserve() left the record at its starting value: only the caller's
    // fields are written, one pass over the array instead of two.
    Vertex& v = vertices[size_t(verticesFilled++)];
    v.x = x;
    v.y = y;
    v.z = z;
    v.maskWeight = maskWeight;
}

void QuadricDecimator::addTriangle(int32_t a, int32_t b, int32_t c)
{
    if (trianglesFilled >= triangleCount)
        return;
    Triangle& t = triangles[size_t(trianglesFilled++)];
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
}

bool QuadricDecimator::askTurn()
{
    if (!turnStop && reporter && reporter->turn && reporter->turn())
        turnStop = true;
    return turnStop;
}

template <typename Body>
bool QuadricDecimator::forEachWithTurns(int32_t count, const Body& body)
{
    if (!(reporter && reporter->turn))
    {
        forEach(count, body);
        return !turnStop;
    }
    return lcparallel::forEachInSlices(count, int32_t(1) << 15, body, [this] { return askTurn(); }) && !turnStop;
}

void QuadricDecimator::log(const std::string& line) const
{
    if (reporter && reporter->log)
        reporter->log(line);
}

void QuadricDecimator::stepEnded(const char* step) const
{
    if (reporter && reporter->stepEnded)
        reporter->stepEnded(step);
}

void QuadricDecimator::progress(const std::string& text, int value) const
{
    if (reporter && reporter->progress)
        reporter->progress(text, value);
}

void QuadricDecimator::endProgress() const { progress(std::string(), 100); }

void QuadricDecimator::releaseScratch()
{
    scratch.clear();
    scratch.shrink_to_fit();
    centroids.clear();
    centroids.shrink_to_fit();
}

void QuadricDecimator::reclaimReferences(size_t needed)
{
    if (references.size() + needed <= references.capacity())
        return;
    stepEnded("passes");
    // Live ranges never overlap, so sliding them down in the order of their
    // starts moves each one over space already vacated.
    // Each owner as one word (its start above its index), so that the sort
    // compares plain numbers: sorting vertex numbers by the start read from
    // their records jumped across the vertex array at every comparison, and
    // the squeezes took a third of a dense scan's first collapsing pass.
    // Counted first: a list grown by doubling raised the run's peak memory.
    const size_t ownerCount = tbb::parallel_reduce(
        tbb::blocked_range<int32_t>(0, vertexCount, 1 << 14), size_t(0),
        [&](const tbb::blocked_range<int32_t>& r, size_t n) {
            for (int32_t v = r.begin(); v != r.end(); ++v)
                n += vertices[size_t(v)].referenceCount > 0 ? 1 : 0;
            return n;
        },
        [](size_t a, size_t b) { return a + b; });
    std::vector<uint64_t> owners;
    owners.reserve(ownerCount);
    for (int32_t v = 0; v < vertexCount; ++v)
    {
        const Vertex& vx = vertices[size_t(v)];
        if (vx.referenceCount > 0)
            owners.push_back(uint64_t(uint32_t(vx.firstReference)) << 32 | uint32_t(v));
    }
    // Live ranges never share a start, so the order is unique and a
    // parallel sort gives the serial result.
    tbb::parallel_sort(owners.begin(), owners.end());
    size_t to = 0;
    for (const uint64_t owner : owners)
    {
        Vertex& vx = vertices[size_t(uint32_t(owner))];
        const size_t from = size_t(vx.firstReference), count = size_t(vx.referenceCount);
        if (from != to)
            std::copy(references.begin() + long(from), references.begin() + long(from + count),
                      references.begin() + long(to));
        vx.firstReference = int32_t(to);
        to += count;
    }
    references.resize(to);
    // Mostly live references: grow once by half rather than squeezing again
    // at every collapse.
    if (to + needed > references.capacity() - references.capacity() / 8)
        references.reserve(std::max(references.capacity() + references.capacity() / 2, to + needed));
    stepEnded("squeezes");
}

bool QuadricDecimator::indicesValid() const
{
    if (vertices.size() < size_t(vertexCount) || triangles.size() < size_t(triangleCount))
        return false;
    for (int32_t t = 0; t < triangleCount; ++t)
        for (int32_t k = 0; k < 3; ++k)
        {
            const int32_t v = triangles[size_t(t)].v[k];
            if (v < 0 || v >= vertexCount)
                return false;
        }
    return true;
}

// ---------------------------------------------------------------------------
// Set-up

void QuadricDecimator::updateMesh(int32_t iteration)
{
    if (iteration > 0)
    {
        const bool withCentroids = !centroids.empty();
        int32_t kept = 0;
        double lowest = std::numeric_limits<double>::infinity();
        for (int32_t t = 0; t < triangleCount; ++t)
            if (!triangles[size_t(t)].deleted)
            {
                if (withCentroids)
                    std::copy_n(&centroids[3 * size_t(t)], 3, &centroids[3 * size_t(kept)]);
                lowest = std::min(lowest, triangles[size_t(t)].lowestTriable());
                triangles[size_t(kept++)] = triangles[size_t(t)];
            }
        errorFloor = lowest;
        triangleCount = kept;
        triangles.resize(size_t(kept));
        if (withCentroids)
            centroids.resize(3 * size_t(kept));
    }

    if (askTurn())
        return;
    // Counting sort of the corners by vertex, in two arrays of their own
    // (counts and ends) rather than in the vertex records: a run of many
    // iterations updates often while most records are long dead, and every
    // pass over the records (clearing, summing, counting into them) was a
    // large part of each update. Here the records are written once, at the
    // end. The counts and slots are taken with atomic increments in
    // parallel, the starts (running sums of the counts in vertex order) with
    // a parallel scan (whole numbers, so any split gives the same sums), and
    // sorting each vertex's short list by triangle gives exactly the order
    // of a serial pass.
    std::vector<int32_t> counts(size_t(vertexCount), 0);
    forEach(triangleCount, [&](int32_t t) {
        for (int32_t k = 0; k < 3; ++k)
            __atomic_fetch_add(&counts[size_t(triangles[size_t(t)].v[k])], 1, __ATOMIC_RELAXED);
    });
    // Each vertex's start, advanced past its references as they are written.
    std::vector<int32_t> ends(static_cast<size_t>(vertexCount));
    tbb::parallel_scan(
        tbb::blocked_range<int32_t>(0, vertexCount, 1 << 14), int32_t(0),
        [&](const tbb::blocked_range<int32_t>& r, int32_t start, bool final) {
            for (int32_t v = r.begin(); v != r.end(); ++v)
            {
                if (final)
                    ends[size_t(v)] = start;
                start += counts[size_t(v)];
            }
            return start;
        },
        [](int32_t a, int32_t b) { return a + b; });
    // A little room beyond the corners for the references collapses append,
    // so that the list is squeezed (reclaimReferences) rather than grown.
    if (askTurn())
        return;
    if (iteration == 0)
    {
        // Its first touch is the resize below, on one thread: large pages
        // keep that short for a dense scan.
        const size_t room = size_t(triangleCount) * 3 + size_t(triangleCount) * 3 / 8;
        references.reserve(room);
        lcAdviseLargePages(references.data(), room * sizeof(Reference));
    }
    references.resize(size_t(triangleCount) * 3);
    // Late in a strong reduction few triangles are left beside a vertex
    // array that still holds every record: one thread writing the corners in
    // triangle order gives the sorted lists at once.
    const bool inOrder = triangleCount < vertexCount / 4;
    if (inOrder)
    {
        for (int32_t t = 0; t < triangleCount; ++t)
            for (int32_t k = 0; k < 3; ++k)
                references[size_t(ends[size_t(triangles[size_t(t)].v[k])]++)] = Reference(t, k);
    }
    else
    {
        forEach(triangleCount, [&](int32_t t) {
            for (int32_t k = 0; k < 3; ++k)
            {
                const int32_t slot =
                    __atomic_fetch_add(&ends[size_t(triangles[size_t(t)].v[k])], 1, __ATOMIC_RELAXED);
                references[size_t(slot)] = Reference(t, k);
            }
        });
        if (askTurn())
            return;
    }
    const bool written = forEachWithTurns(vertexCount, [&](int32_t v) {
        Vertex& vx = vertices[size_t(v)];
        vx.referenceCount = counts[size_t(v)];
        vx.firstReference = ends[size_t(v)] - vx.referenceCount;
        if (!inOrder && vx.referenceCount > 1)
            std::sort(references.begin() + vx.firstReference,
                      references.begin() + vx.firstReference + vx.referenceCount,
                      [](const Reference& x, const Reference& y) { return x.packed < y.packed; });
    });
    // Given back before the set-up's steps, which would otherwise carry them.
    std::vector<int32_t>().swap(counts);
    std::vector<int32_t>().swap(ends);
    if (!written)
        return;
    stepEnded(iteration == 0 ? "references" : "updates");

    if (iteration == 0)
    {
        if (askTurn())
            return;
        identifyBorder();
        stepEnded("border");
        if (askTurn())
            return;
        initQuadrics();
    }
}

void QuadricDecimator::identifyBorder()
{
    // A vertex is on the border when some neighbour shares exactly one of its
    // triangles with it. That relation is symmetric, so each vertex decides
    // its own flag and the loop runs in parallel with the serial result.
    forEachWithTurns(vertexCount, [&](int32_t v) {
        thread_local std::vector<int32_t> ids, counts;
        ids.clear();
        counts.clear();
        const Vertex& vx = vertices[size_t(v)];
        for (int32_t r = 0; r < vx.referenceCount; ++r)
        {
            const Triangle& t = triangles[size_t(references[size_t(vx.firstReference + r)].triangle())];
            for (int32_t k = 0; k < 3; ++k)
            {
                const int32_t id = t.v[k];
                if (id == v)
                    continue;
                auto it = std::find(ids.begin(), ids.end(), id);
                if (it == ids.end())
                {
                    ids.push_back(id);
                    counts.push_back(1);
                }
                else
                    ++counts[size_t(it - ids.begin())];
            }
        }
        vertices[size_t(v)].border =
            std::find(counts.begin(), counts.end(), 1) != counts.end() ? 1 : 0;
    });
}

double QuadricDecimator::squaredExtent() const
{
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (int32_t v = 0; v < vertexCount; ++v)
    {
        const Vertex& vx = vertices[size_t(v)];
        const double p[3] = {vx.x, vx.y, vx.z};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k)
        if (hi[k] >= lo[k])
            d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    // A mesh of one point (or none) keeps the unit scale.
    return d2 > 0.0 ? d2 : 1.0;
}

void QuadricDecimator::addPlane(double* q, double a, double b, double c, double d, double w)
{
    q[0] += w * a * a; q[1] += w * a * b; q[2] += w * a * c; q[3] += w * a * d; q[4] += w * b * b;
    q[5] += w * b * c; q[6] += w * b * d; q[7] += w * c * c; q[8] += w * c * d; q[9] += w * d * d;
}

// The plane through each open border edge at the vertex, upright on the
// edge's triangle. Without it a border vertex's quadric holds only the
// surface's planes, so the outline could slide within the surface at no cost
// and eat into the mesh. Both ends of an edge add the same plane.
void QuadricDecimator::addBorderPlanes(int32_t v)
{
    Vertex& vx = vertices[size_t(v)];
    for (int32_t r = 0; r < vx.referenceCount; ++r)
    {
        const Reference ref = references[size_t(vx.firstReference + r)];
        const Triangle& t = triangles[size_t(ref.triangle())];
        if (!t.hasPlane)
            continue;
        for (int32_t side : {1, 2})
        {
            const int32_t x = t.v[(ref.corner() + side) % 3];
            if (x == v)
                continue;
            int32_t shared = 0;
            for (int32_t s = 0; s < vx.referenceCount && shared < 2; ++s)
            {
                const Triangle& u = triangles[size_t(references[size_t(vx.firstReference + s)].triangle())];
                shared += (u.v[0] == x || u.v[1] == x || u.v[2] == x) ? 1 : 0;
            }
            if (shared != 1)
                continue;
            const Vertex& o = vertices[size_t(x)];
            const double e[3] = {o.x - vx.x, o.y - vx.y, o.z - vx.z};
            double m[3] = {e[1] * t.normal[2] - e[2] * t.normal[1], e[2] * t.normal[0] - e[0] * t.normal[2],
                           e[0] * t.normal[1] - e[1] * t.normal[0]};
            const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            if (!(len > 0.0))
                continue;
            for (double& c : m)
                c /= len;
            addPlane(vx.quadric, m[0], m[1], m[2], -(m[0] * vx.x + m[1] * vx.y + m[2] * vx.z),
                     borderPlaneWeight);
        }
    }
}

void QuadricDecimator::computeTriangleErrors(Triangle& t)
{
    double p[3];
    for (int32_t j = 0; j < 3; ++j)
        t.error[j] = calculateError(t.v[j], t.v[(j + 1) % 3], p);
}

void QuadricDecimator::initQuadrics()
{
    if (reporter)
        log("Init mesh");

    // A triangle is degenerate when its shortest edge is tiny against the
    // mesh's own size, so that a model in micrometres or in kilometres is
    // treated as the same model in metres.
    const double degenerateBelow = machineEpsilon * squaredExtent();
    // The planes are not stored: a triangle's normal with its first
    // corner gives the same plane again when the quadrics are summed.
    if (uniformMode)
    {
        // Tens of megabytes for a dense scan: small pages touched for the
        // first time by one thread were much of the set-up's longest
        // stretch without a turn.
        std::vector<double>().swap(centroids);
        centroids.reserve(3 * size_t(triangleCount));
        lcAdviseLargePages(centroids.data(), 3 * size_t(triangleCount) * sizeof(double));
        centroids.resize(3 * size_t(triangleCount), 0.0);
        if (askTurn())
            return;
    }
    std::atomic<long> degenerateCount{0};
    const bool planesMade = forEachWithTurns(triangleCount, [&](int32_t ti) {
        Triangle& t = triangles[size_t(ti)];
        const Vertex& a = vertices[size_t(t.v[0])];
        const Vertex& b = vertices[size_t(t.v[1])];
        const Vertex& c = vertices[size_t(t.v[2])];
        auto sq = [](const Vertex& p, const Vertex& q) {
            const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
            return dx * dx + dy * dy + dz * dz;
        };
        const double shortest = std::min(sq(a, b), std::min(sq(b, c), sq(c, a)));
        // The negated test also catches NaN lengths.
        if (!(shortest >= degenerateBelow))
        {
            t.hasPlane = 0;
            degenerateCount.fetch_add(1, std::memory_order_relaxed);
        }
        if (uniformMode)
        {
            double* centroid = &centroids[3 * size_t(ti)];
            centroid[0] = (a.x + b.x + c.x) / 3.0;
            centroid[1] = (a.y + b.y + c.y) / 3.0;
            centroid[2] = (a.z + b.z + c.z) / 3.0;
        }
        if (!t.hasPlane)
            return;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        const double s = normalFactor(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n)
            x *= s;
        std::copy(n, n + 3, t.normal);
    });

    stepEnded("planes");
    if (!planesMade || askTurn())
        return;
    // Each vertex sums the planes of its triangles in triangle order (its
    // references are in that order), as a serial pass over the triangles would.
    const bool quadricsMade = forEachWithTurns(vertexCount, [&](int32_t v) {
        Vertex& vx = vertices[size_t(v)];
        std::fill(vx.quadric, vx.quadric + 10, 0.0);
        for (int32_t r = 0; r < vx.referenceCount; ++r)
        {
            const Triangle& t = triangles[size_t(references[size_t(vx.firstReference + r)].triangle())];
            if (!t.hasPlane)
                continue;
            const double* n = t.normal;
            const Vertex& a = vertices[size_t(t.v[0])];
            addPlane(vx.quadric, n[0], n[1], n[2], -(n[0] * a.x + n[1] * a.y + n[2] * a.z), 1.0);
        }
        if (vx.border)
            addBorderPlanes(v);
    });

    stepEnded("quadrics");
    if (!quadricsMade || askTurn())
        return;
    // calculateError only reads shared state, except for the neighbour lists
    // of the edge factor: with that factor on, the errors are found serially.
    // In slices with a turn between them when a turn hook is set.
    if (edgeFactorOn && edgeFactor > 0.0)
    {
        for (int32_t ti = 0; ti < triangleCount; ++ti)
            computeTriangleErrors(triangles[size_t(ti)]);
    }
    else
    {
        const int32_t slice = reporter && reporter->turn ? (1 << 15) : std::max<int32_t>(triangleCount, 1);
        for (int32_t begin = 0; begin < triangleCount; begin += slice)
        {
            const int32_t count = std::min(slice, triangleCount - begin);
            forEach(count, [&](int32_t i) { computeTriangleErrors(triangles[size_t(begin + i)]); });
            if (askTurn())
                return;
        }
    }

    // The range in parallel: each chunk keeps its first extreme, and chunks
    // join in index order taking only a strictly better value, which is
    // what one pass in index order keeps (to the sign of a zero).
    struct Range
    {
        double lo, hi;
    };
    const Range range = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<int32_t>(0, triangleCount, 1 << 14), Range{minimumError, maximumError},
        [&](const tbb::blocked_range<int32_t>& r, Range acc) {
            for (int32_t ti = r.begin(); ti != r.end(); ++ti)
            {
                const double m = triangles[size_t(ti)].minError();
                if (m < acc.lo)
                    acc.lo = m;
                if (m > acc.hi)
                    acc.hi = m;
            }
            return acc;
        },
        [](Range left, const Range& right) {
            if (right.lo < left.lo)
                left.lo = right.lo;
            if (right.hi > left.hi)
                left.hi = right.hi;
            return left;
        });
    minimumError = range.lo;
    maximumError = range.hi;
    stepEnded("errors");
    if (reporter)
    {
        log(joined({"Found", std::to_string(degenerateCount.load()), "invalid edges"}));
        log(joined({"Min error", number(minimumError)}));
        log(joined({"Max error", number(maximumError)}));
    }
}

// ---------------------------------------------------------------------------
// Kernels

void QuadricDecimator::collectVertexNeighbours(int32_t vertex, std::vector<int32_t>& out) const
{
    out.clear();
    const Vertex& vx = vertices[size_t(vertex)];
    for (int32_t r = 0; r < vx.referenceCount; ++r)
    {
        const Triangle& t = triangles[size_t(references[size_t(vx.firstReference + r)].triangle())];
        if (t.deleted)
            continue;
        for (int32_t k = 0; k < 3; ++k)
            if (std::find(out.begin(), out.end(), t.v[k]) == out.end())
                out.push_back(t.v[k]);
    }
}

double QuadricDecimator::calculateError(int32_t i0, int32_t i1, double position[3])
{
    bool symmetric = false;
    return edgeError(i0, i1, position, symmetric);
}

double QuadricDecimator::spokeError(int32_t i0, int32_t x)
{
    for (const auto& s : spokes)
        if (s.first == x)
            return s.second;
    double p[3];
    bool symmetric = false;
    const double error = edgeError(i0, x, p, symmetric);
    if (symmetric)
        spokes.emplace_back(x, error);
    return error;
}

double QuadricDecimator::edgeError(int32_t i0, int32_t i1, double position[3], bool& symmetric)
{
    // Every step below is symmetric in the two ends (sums, the midpoint, the
    // squared length, the solve from the summed quadric, the mask factor)
    // except the uniform mode's projection from i0 and the fallback's
    // minimum, whose tie order matters only with a NaN among its values.
    symmetric = !uniformMode;
    const Vertex& v0 = vertices[size_t(i0)];
    const Vertex& v1 = vertices[size_t(i1)];
    double q[10];
    for (int k = 0; k < 10; ++k)
        q[k] = v0.quadric[k] + v1.quadric[k];
    const bool borderEdge = v0.border && v1.border;
    const double p0[3] = {v0.x, v0.y, v0.z};
    const double p1[3] = {v1.x, v1.y, v1.z};
    auto squared = [](const double* a, const Vertex& b) {
        const double dx = b.x - a[0], dy = b.y - a[1], dz = b.z - a[2];
        return dx * dx + dy * dy + dz * dz;
    };

    const bool useEdgeFactor = edgeFactorOn && edgeFactor > 0.0;
    double before = 0.0;
    if (useEdgeFactor)
    {
        collectVertexNeighbours(i0, neighbours0);
        collectVertexNeighbours(i1, neighbours1);
        for (int32_t n : neighbours0)
            before = std::max(before, squared(p0, vertices[size_t(n)]));
        for (int32_t n : neighbours1)
            before = std::max(before, squared(p1, vertices[size_t(n)]));
    }

    double error = 0.0;
    if (uniformMode)
    {
        if (borderEdge)
        {
            for (int k = 0; k < 3; ++k)
                position[k] = (p0[k] + p1[k]) * 0.5;
        }
        else
        {
            // The mean centroid of the live triangles around each end; an end
            // without live triangles stands for itself.
            auto meanCentroid = [&](const Vertex& vx, const double* self, double* out) {
                double sum[3] = {0.0, 0.0, 0.0};
                int32_t n = 0;
                for (int32_t r = 0; r < vx.referenceCount; ++r)
                {
                    const int32_t ti = references[size_t(vx.firstReference + r)].triangle();
                    if (triangles[size_t(ti)].deleted)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += centroids[3 * size_t(ti) + size_t(k)];
                    ++n;
                }
                for (int k = 0; k < 3; ++k)
                    out[k] = n ? sum[k] / n : self[k];
            };
            double c0[3], c1[3];
            meanCentroid(v0, p0, c0);
            meanCentroid(v1, p1, c1);
            double u[3], target[3];
            for (int k = 0; k < 3; ++k)
            {
                target[k] = (c0[k] + c1[k]) * 0.5;
                u[k] = p1[k] - p0[k];
            }
            const double lengthSquared = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
            const float length = float(std::sqrt(lengthSquared));
            const float inv = inverseSqrt(lengthSquared);
            for (double& x : u)
                x *= inv;
            const float s = float((target[0] - p0[0]) * u[0] + (target[1] - p0[1]) * u[1] +
                                  (target[2] - p0[2]) * u[2]);
            for (int k = 0; k < 3; ++k)
                position[k] = s < 0.0f ? p0[k] : (s > length ? p1[k] : p0[k] + double(s) * u[k]);
        }
        error = errorAt(q, position[0], position[1], position[2]);
    }
    else
    {
        const double a = q[0], b = q[1], c = q[2], d = q[4], e = q[5], f = q[7];
        const double det = a * (d * f - e * e) - b * (b * f - e * c) + c * (b * e - d * c);
        const double trace = a + d + f;
        bool solved = false;
        // Flat and cylindrical neighbourhoods give nearly singular blocks
        // whose exact solution lies far off the edge, where the flip test
        // would refuse the collapse for ever: a solution farther than the
        // edge length from the midpoint (or a numerically zero block) takes
        // the fallback.
        if (det != 0.0 && !borderEdge && std::fabs(det) >= 1e-18 * trace * trace * trace)
        {
            const double r0 = -q[3], r1 = -q[6], r2 = -q[8];
            const double x = (r0 * (d * f - e * e) - b * (r1 * f - e * r2) + c * (r1 * e - d * r2)) / det;
            const double y = (a * (r1 * f - e * r2) - r0 * (b * f - e * c) + c * (b * r2 - r1 * c)) / det;
            const double z = (a * (d * r2 - r1 * e) - b * (b * r2 - r1 * c) + r0 * (b * e - d * c)) / det;
            double mid[3], dist2 = 0.0, len2 = 0.0;
            for (int k = 0; k < 3; ++k)
            {
                mid[k] = (p0[k] + p1[k]) * 0.5;
                len2 += (p1[k] - p0[k]) * (p1[k] - p0[k]);
            }
            dist2 = (x - mid[0]) * (x - mid[0]) + (y - mid[1]) * (y - mid[1]) +
                    (z - mid[2]) * (z - mid[2]);
            if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && dist2 <= len2)
            {
                position[0] = x;
                position[1] = y;
                position[2] = z;
                error = errorAt(q, x, y, z);
                solved = true;
            }
        }
        if (!solved)
        {
            const double mid[3] = {(p0[0] + p1[0]) * 0.5, (p0[1] + p1[1]) * 0.5,
                                   (p0[2] + p1[2]) * 0.5};
            const double e0 = errorAt(q, p0[0], p0[1], p0[2]);
            const double e1 = errorAt(q, p1[0], p1[1], p1[2]);
            const double e2 = errorAt(q, mid[0], mid[1], mid[2]);
            error = std::min(e0, std::min(e1, e2));
            symmetric = symmetric && !std::isnan(e0) && !std::isnan(e1) && !std::isnan(e2);
            const double* chosen = error == e2 ? mid : (error == e1 ? p1 : p0);
            std::copy(chosen, chosen + 3, position);
        }
    }

    if (useEdgeFactor)
    {
        double after = 0.0;
        for (int32_t n : neighbours0)
            after = std::max(after, squared(position, vertices[size_t(n)]));
        for (int32_t n : neighbours1)
            after = std::max(after, squared(position, vertices[size_t(n)]));
        error *= std::fabs(std::fabs(after - before) * edgeFactor + (1.0 - edgeFactor));
    }
    if (maskWeightingOn)
        error *= (double(v0.maskWeight) + double(v1.maskWeight)) * 0.5 * maskMultiplier + 1.0;
    return error;
}

bool QuadricDecimator::isFlipped(const double p[3], int32_t a, int32_t b, std::vector<int32_t>& marks)
{
    const Vertex& va = vertices[size_t(a)];
    const Reference* refs = references.data() + va.firstReference;
    for (int32_t r = 0; r < va.referenceCount; ++r)
    {
        const Reference& ref = refs[r];
        const Triangle& t = triangles[size_t(ref.triangle())];
        if (t.deleted)
            continue;
        const int32_t x = t.v[(ref.corner() + 1) % 3];
        const int32_t y = t.v[(ref.corner() + 2) % 3];
        if (x == b || y == b)
        {
            marks[size_t(r)] = 1;
            continue;
        }
        const Vertex& vxx = vertices[size_t(x)];
        const Vertex& vyy = vertices[size_t(y)];
        double d1[3] = {vxx.x - p[0], vxx.y - p[1], vxx.z - p[2]};
        double d2[3] = {vyy.x - p[0], vyy.y - p[1], vyy.z - p[2]};
        const float s1 = inverseSqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
        const float s2 = inverseSqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
        for (int k = 0; k < 3; ++k)
        {
            d1[k] *= s1;
            d2[k] *= s2;
        }
        // Negated comparisons refuse NaN directions too.
        if (!(std::fabs(d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) <= 0.9999999999))
            return true;
        marks[size_t(r)] = 0;
        double n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
                       d1[0] * d2[1] - d1[1] * d2[0]};
        const float sn = inverseSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& c : n)
            c *= sn;
        if (!(n[0] * t.normal[0] + n[1] * t.normal[1] + n[2] * t.normal[2] >= 1e-7))
            return true;
    }
    return false;
}

void QuadricDecimator::prefetchRings(int32_t i0, int32_t i1) const
{
    const Vertex* ends[2] = {&vertices[size_t(i0)], &vertices[size_t(i1)]};
    for (const Vertex* v : ends)
    {
        const Reference* refs = references.data() + v->firstReference;
        for (int32_t r = 0; r < v->referenceCount; ++r)
            __builtin_prefetch(&triangles[size_t(refs[r].triangle())]);
    }
    for (const Vertex* v : ends)
    {
        const Reference* refs = references.data() + v->firstReference;
        for (int32_t r = 0; r < v->referenceCount; ++r)
        {
            const Triangle& t = triangles[size_t(refs[r].triangle())];
            const int32_t c = refs[r].corner();
            prefetch(&vertices[size_t(t.v[c == 2 ? 0 : c + 1])], sizeof(Vertex));
        }
    }
}

bool QuadricDecimator::checkCollapse(int32_t i0, int32_t i1, const std::vector<int32_t>& marks0,
                                     const std::vector<int32_t>& marks1)
{
    const Vertex& v0 = vertices[size_t(i0)];
    const Vertex& v1 = vertices[size_t(i1)];
    const size_t needed = size_t(v0.referenceCount) + size_t(v1.referenceCount);
    if (scratch.size() < needed)
        scratch.resize(needed);
    size_t n = 0;
    for (int32_t r = 0; r < v0.referenceCount; ++r)
    {
        const Triangle& t = triangles[size_t(references[size_t(v0.firstReference + r)].triangle())];
        if (marks0[size_t(r)] == 0 && !t.deleted)
            scratch[n++] = Corners{{t.v[0], t.v[1], t.v[2]}};
    }
    for (int32_t r = 0; r < v1.referenceCount; ++r)
    {
        const Triangle& t = triangles[size_t(references[size_t(v1.firstReference + r)].triangle())];
        if (marks1[size_t(r)] == 0 && !t.deleted)
        {
            Corners& c = scratch[n++];
            c = Corners{{t.v[0], t.v[1], t.v[2]}};
            for (int32_t k = 0; k < 3; ++k)
                if (c.v[k] == i1)
                {
                    c.v[k] = i0;
                    break;
                }
        }
    }
    // One repeated directed edge makes the surface non-manifold, so on a
    // clean surface the first conflict refuses the collapse.
    if (!hasConflict(n))
        return false;
    // Where the surface already carried directed edges twice (a two-sided
    // sheet, a duplicated shell), refusing every such collapse would leave
    // the region untouched for ever: refuse only what raises a directed
    // edge's multiplicity above what it had before.
    return raisesMultiplicity(i0, i1, n);
}

bool QuadricDecimator::hasConflict(size_t n)
{
    if (n > 48)
    {
        // Around a vertex of very high valence (non-manifold junk, fans) the
        // pairwise test would be quadratic: sort the directed edges instead.
        std::vector<DirectedEdge> list;
        list.reserve(n * 3);
        for (size_t A = 0; A < n; ++A)
            for (int32_t j = 0; j < 3; ++j)
            {
                const int32_t* a = scratch[A].v;
                list.push_back({a[j], a[(j + 1) % 3], a[(j + 2) % 3]});
            }
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size();)
        {
            size_t end = i + 1;
            while (end < list.size() && list[end].x == list[i].x && list[end].y == list[i].y)
                ++end;
            // One triangle gives a directed edge one third corner only, so
            // two third corners in a group (sorted by z) mean a conflict.
            if (list[i].z != list[end - 1].z)
                return true;
            i = end;
        }
        return false;
    }
    // Every directed edge as one word (from, to), entered with its third
    // corner into a small open-addressed table: a second third corner on an
    // edge already entered is a conflict. One triangle never gives an edge
    // two third corners, so this is the pairwise test between triangles in
    // a few probes per edge, where comparing every pair of triangles took
    // nine comparisons a pair.
    if (edgeTable.empty())
        edgeTable.assign(kEdgeSlots, EdgeSlot{0, 0, 0});
    if (++edgeStamp == 0)
    {
        for (EdgeSlot& slot : edgeTable)
            slot.stamp = 0;
        edgeStamp = 1;
    }
    for (size_t A = 0; A < n; ++A)
    {
        const int32_t* a = scratch[A].v;
        for (int32_t j = 0; j < 3; ++j)
        {
            const int32_t next = j == 2 ? 0 : j + 1;
            const uint64_t edge = uint64_t(uint32_t(a[j])) << 32 | uint32_t(a[next]);
            const int32_t third = a[next == 2 ? 0 : next + 1];
            size_t h = size_t((edge * 0x9E3779B97F4A7C15ull) >> 56);
            for (;; h = (h + 1) & (kEdgeSlots - 1))
            {
                EdgeSlot& slot = edgeTable[h];
                if (slot.stamp != edgeStamp)
                {
                    slot = EdgeSlot{edge, third, edgeStamp};
                    break;
                }
                if (slot.edge == edge)
                {
                    if (slot.third != third)
                        return true;
                    break;
                }
            }
        }
    }
    return false;
}

bool QuadricDecimator::raisesMultiplicity(int32_t i0, int32_t i1, size_t n) const
{
    auto mapped = [&](int32_t v) { return v == i1 ? i0 : v; };
    // Before: every live triangle around either end, once, with its own
    // corners; each directed edge counts its triangles.
    std::vector<DirectedEdge> before;
    for (int32_t end : {i0, i1})
    {
        const Vertex& vx = vertices[size_t(end)];
        for (int32_t r = 0; r < vx.referenceCount; ++r)
        {
            const Triangle& t = triangles[size_t(references[size_t(vx.firstReference + r)].triangle())];
            if (t.deleted)
                continue;
            if (end == i1 && (t.v[0] == i0 || t.v[1] == i0 || t.v[2] == i0))
                continue;  // already taken with i0
            for (int32_t j = 0; j < 3; ++j)
                before.push_back({t.v[j], t.v[(j + 1) % 3], t.v[(j + 2) % 3]});
        }
    }
    std::sort(before.begin(), before.end());
    // The allowance of a directed edge after the collapse: the largest count
    // among the edges that become it.
    std::vector<DirectedEdge> allowed;  // x, y after the collapse; z the count
    for (size_t i = 0; i < before.size();)
    {
        size_t end = i + 1;
        while (end < before.size() && before[end].x == before[i].x && before[end].y == before[i].y)
            ++end;
        allowed.push_back({mapped(before[i].x), mapped(before[i].y), int32_t(end - i)});
        i = end;
    }
    std::sort(allowed.begin(), allowed.end());

    std::vector<DirectedEdge> after;
    after.reserve(n * 3);
    for (size_t A = 0; A < n; ++A)
        for (int32_t j = 0; j < 3; ++j)
        {
            const int32_t* a = scratch[A].v;
            after.push_back({a[j], a[(j + 1) % 3], a[(j + 2) % 3]});
        }
    std::sort(after.begin(), after.end());
    for (size_t i = 0; i < after.size();)
    {
        size_t end = i + 1;
        int32_t distinct = 1;
        while (end < after.size() && after[end].x == after[i].x && after[end].y == after[i].y)
        {
            if (after[end].z != after[end - 1].z)
                ++distinct;
            ++end;
        }
        if (distinct > 1)
        {
            int32_t allowance = 1;
            const DirectedEdge key{after[i].x, after[i].y, std::numeric_limits<int32_t>::min()};
            for (auto it = std::lower_bound(allowed.begin(), allowed.end(), key);
                 it != allowed.end() && it->x == key.x && it->y == key.y; ++it)
                allowance = std::max(allowance, it->z);
            if (distinct > allowance)
                return true;
        }
        i = end;
    }
    return false;
}

void QuadricDecimator::updateTriangles(int32_t i0, int32_t vertex, const std::vector<int32_t>& marks,
                                       int32_t& deleted)
{
    const Vertex vx = vertices[size_t(vertex)];
    for (int32_t r = 0; r < vx.referenceCount; ++r)
    {
        const Reference ref = references[size_t(vx.firstReference + r)];
        Triangle& t = triangles[size_t(ref.triangle())];
        if (t.deleted)
            continue;
        if (marks[size_t(r)])
        {
            t.deleted = 1;
            ++deleted;
            continue;
        }
        const Vertex& a = vertices[size_t(t.v[0])];
        const Vertex& b = vertices[size_t(t.v[1])];
        const Vertex& c = vertices[size_t(t.v[2])];
        if (!centroids.empty())
        {
            double* centroid = &centroids[3 * size_t(ref.triangle())];
            centroid[0] = (a.x + b.x + c.x) / 3.0;
            centroid[1] = (a.y + b.y + c.y) / 3.0;
            centroid[2] = (a.z + b.z + c.z) / 3.0;
        }
        t.v[ref.corner()] = i0;
        t.dirty = uint16_t(dirtyStamp);
        if (reusing)
        {
            // Only the edges at i0 changed: the third keeps its error (its
            // ends' positions and quadrics are as when it was computed).
            for (int32_t j = 0; j < 3; ++j)
            {
                const int32_t a = t.v[j], b = t.v[(j + 1) % 3];
                if (a == i0)
                    t.error[j] = spokeError(i0, b);
                else if (b == i0)
                    t.error[j] = spokeError(i0, a);
            }
        }
        else
            computeTriangleErrors(t);
        references.push_back(ref);
        errorFloor = std::min(errorFloor, t.lowestTriable());
        const double m = t.minError();
        if (m < minimumError)
            minimumError = m;
        if (m > maximumError)
            maximumError = m;
        updateStep();
    }
}

void QuadricDecimator::updateStep()
{
    double range = std::fabs(maximumError - minimumError);
    // With every error equal (a perfectly flat mesh has only zero errors) the
    // threshold would never pass them and nothing would collapse: give the
    // schedule a tiny range instead.
    if (range == 0.0)
        range = minimumError > 0.0 ? minimumError * 1e-9 : std::numeric_limits<double>::min();
    errorStep = range / double(iterations - 10);
}

double QuadricDecimator::lowestTriableError() const
{
    return tbb::parallel_reduce(
        tbb::blocked_range<int32_t>(0, triangleCount, 1 << 14), std::numeric_limits<double>::infinity(),
        [&](const tbb::blocked_range<int32_t>& r, double lowest) {
            for (int32_t t = r.begin(); t != r.end(); ++t)
                lowest = std::min(lowest, triangles[size_t(t)].lowestTriable());
            return lowest;
        },
        [](double a, double b) { return std::min(a, b); });
}

void QuadricDecimator::compactMesh()
{
    for (int32_t v = 0; v < vertexCount; ++v)
        vertices[size_t(v)].referenceCount = 0;
    int32_t kept = 0;
    for (int32_t t = 0; t < triangleCount; ++t)
    {
        const Triangle& tr = triangles[size_t(t)];
        if (tr.deleted)
            continue;
        triangles[size_t(kept++)] = tr;
        for (int32_t k = 0; k < 3; ++k)
            vertices[size_t(tr.v[k])].referenceCount = 1;
    }
    triangleCount = kept;
    triangles.resize(size_t(kept));
    triangles.shrink_to_fit();
    int32_t next = 0;
    for (int32_t v = 0; v < vertexCount; ++v)
    {
        Vertex& vx = vertices[size_t(v)];
        if (!vx.referenceCount)
            continue;
        vx.firstReference = next;
        Vertex& to = vertices[size_t(next)];
        to.x = vx.x;
        to.y = vx.y;
        to.z = vx.z;
        ++next;
    }
    for (int32_t t = 0; t < triangleCount; ++t)
        for (int32_t k = 0; k < 3; ++k)
        {
            int32_t& c = triangles[size_t(t)].v[k];
            c = vertices[size_t(c)].firstReference;
        }
    vertexCount = next;
    vertices.resize(size_t(next));
    vertices.shrink_to_fit();
    references.clear();
    references.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// The run

bool QuadricDecimator::decimate(int32_t target)
{
    if (triangleCount > maximumTriangles)
    {
        log("Error: too many triangles to decimate; nothing decimated");
        return false;
    }
    if (!indicesValid())
    {
        log("Error: a triangle names a vertex out of range; nothing decimated");
        return false;
    }
    // The schedule divides by iterations - 10 and compacts every period
    // iterations: values that would divide by zero or never compact are raised.
    if (iterations <= 10)
    {
        log(joined({"Warning:", "iterations", std::to_string(iterations), "raised to 11"}));
        iterations = 11;
    }
    if (updatePeriod < 1)
    {
        log(joined({"Warning:", "update period", std::to_string(updatePeriod), "raised to 1"}));
        updatePeriod = 1;
    }
    target = std::max<int32_t>(0, target);
    // A stop said by the turn hook (here, in reserve or in the set-up) ends
    // the run as a cancel does.
    auto stopped = [this]() {
        turnStop = false;
        releaseScratch();
        if (reporter)
            endProgress();
        return false;
    };
    if (turnStop)
        return stopped();

    forEach(triangleCount, [&](int32_t t) {
        triangles[size_t(t)].deleted = 0;
        triangles[size_t(t)].dirty = 0;
    });
    int32_t deleted = 0;
    releaseScratch();
    reusing = reuseUnchangedErrors && !uniformMode && !(edgeFactorOn && edgeFactor > 0.0);

    if (reporter)
        progress("Decimating mesh...", 1);
    updateMesh(0);
    if (turnStop)
        return stopped();
    updateStep();
    errorFloor = lowestTriableError();
    double threshold = minimumError;
    const int32_t startCount = triangleCount;
    if (startCount <= target)
    {
        releaseScratch();
        if (reporter)
            endProgress();
        return true;
    }

    const int32_t lowest = target > 0 ? std::max<int32_t>(1, target - 1) : 0;
    std::vector<int32_t> marks0, marks1;
    // Triangles between two looks at the caller's turn hook: a few
    // milliseconds of a pass that collapses much, nothing for one that
    // collapses little.
    constexpr int32_t kTurnTriangles = 4096;
    const int32_t turnEvery = reporter && reporter->turn ? kTurnTriangles : 0;
    int64_t collapsesSinceUpdate = 0;
    for (int64_t r = 0; r < int64_t(iterations) + 10; ++r)
    {
        if (reporter)
        {
            const double fraction = double(deleted) / double(startCount - target);
            const int value = std::clamp(10 + int(90.0 * fraction), 10, 99);
            progress("Decimating mesh...", value);
            if (reporter->takeCancel && reporter->takeCancel())
            {
                releaseScratch();
                endProgress();
                return false;
            }
        }
        if (startCount - deleted <= target)
            break;
        // Without a collapse since the last update there is nothing to
        // squeeze out and the references are as that update left them.
        if (r > 0 && r % updatePeriod == 0 && collapsesSinceUpdate > 0)
        {
            updateMesh(int32_t(r));
            if (turnStop)
                return stopped();
            collapsesSinceUpdate = 0;
        }
        // The dirty flag holds the stamp of the pass that changed the
        // triangle, so no pass is needed to clear it: the pass number plus
        // one, counted modulo the flag's range with every flag cleared when
        // the count starts again (a stale stamp never matches).
        constexpr int64_t kStamps = std::numeric_limits<uint16_t>::max();
        if (r > 0 && r % kStamps == 0)
            forEach(triangleCount, [&](int32_t t) { triangles[size_t(t)].dirty = 0; });
        const int32_t changedNow = int32_t(r % kStamps) + 1;
        dirtyStamp = changedNow;

        const bool ascending = (r % 2) == 1;
        int64_t collapses = 0;
        // A corner is tried only when its error is strictly below the
        // threshold: with none below, the pass would change nothing. The
        // first two passes run at the smallest error itself, and a run of
        // many iterations can creep for a while below what is left.
        const int32_t visited = errorFloor >= threshold ? 0 : triangleCount;
        for (int32_t n = 0; n < visited; ++n)
        {
            if (turnEvery > 0 && n % turnEvery == 0 && n > 0 && askTurn())
                return stopped();
            const int32_t ti = ascending ? n : triangleCount - 1 - n;
            {
                const Triangle& t = triangles[size_t(ti)];
                if (t.minError() > threshold || t.deleted || t.dirty == changedNow)
                    continue;
            }
            for (int32_t j = 0; j < 3; ++j)
            {
                const Triangle& t = triangles[size_t(ti)];
                if (!(t.error[j] < threshold))
                    continue;
                const int32_t i0 = t.v[j];
                const int32_t i1 = t.v[(j + 1) % 3];
                if (i0 == i1)
                    continue;  // a corner repeated in a degenerate triangle
                Vertex& v0 = vertices[size_t(i0)];
                const Vertex& v1 = vertices[size_t(i1)];
                if (edgeLengthLimitOn)
                {
                    const double dx = v1.x - v0.x, dy = v1.y - v0.y, dz = v1.z - v0.z;
                    if (dx * dx + dy * dy + dz * dz > maxSquaredEdgeLength)
                        continue;
                }
                if (v0.border != v1.border)
                    continue;
                // The loop is bound by the latency of its jumps across the
                // records: the ends' references are asked for before the
                // error's arithmetic, and both rings' triangles and then
                // their corners' records (the flip test reads their
                // positions, the spokes' errors after a collapse the whole
                // records) before either ring is walked, so that their
                // misses overlap.
                prefetch(references.data() + v0.firstReference, size_t(v0.referenceCount) * sizeof(Reference));
                prefetch(references.data() + v1.firstReference, size_t(v1.referenceCount) * sizeof(Reference));
                double p[3];
                calculateError(i0, i1, p);
                prefetchRings(i0, i1);
                marks0.assign(size_t(v0.referenceCount), 0);
                marks1.assign(size_t(v1.referenceCount), 0);
                if (isFlipped(p, i0, i1, marks0) || isFlipped(p, i1, i0, marks1))
                    continue;
                if (checkCollapse(i0, i1, marks0, marks1))
                    continue;
                // A collapse on an edge shared by many triangles (a fan, a
                // book of pages) removes them all at once: never so many
                // that the mesh falls more than one triangle below the
                // target, or to nothing when triangles were asked for.
                int32_t removing = 0;
                for (int32_t r0 = 0; r0 < v0.referenceCount; ++r0)
                    removing += marks0[size_t(r0)];
                if (startCount - deleted - removing < lowest)
                    continue;
                // Two border vertices join only along the border edge between
                // them: a collapse across the surface would pinch the outline.
                if (v0.border && removing != 1)
                    continue;

                v0.x = p[0];
                v0.y = p[1];
                v0.z = p[2];
                for (int k = 0; k < 10; ++k)
                    v0.quadric[k] += v1.quadric[k];
                reclaimReferences(size_t(v0.referenceCount) + size_t(v1.referenceCount));
                const int32_t newStart = int32_t(references.size());
                spokes.clear();
                updateTriangles(i0, i0, marks0, deleted);
                updateTriangles(i0, i1, marks1, deleted);
                const int32_t newCount = int32_t(references.size()) - newStart;
                Vertex& kept = vertices[size_t(i0)];
                if (newCount <= kept.referenceCount)
                {
                    if (newCount > 0)
                        std::copy(references.begin() + newStart, references.end(),
                                  references.begin() + kept.firstReference);
                    references.resize(size_t(newStart));
                }
                else
                    kept.firstReference = newStart;
                kept.referenceCount = newCount;
                // i1 is on no live triangle any more: its range is free.
                vertices[size_t(i1)].referenceCount = 0;
                ++collapses;
                ++collapsesSinceUpdate;
                break;
            }
            if (startCount - deleted <= target)
                break;
        }
        stepEnded("passes");
        if (reporter && reporter->passEnded)
            reporter->passEnded(r, threshold, collapses, startCount - deleted);
        // Once the threshold passes every error, an iteration that collapses
        // nothing leaves the state as it found it: the later ones would
        // refuse the same collapses again.
        if (collapses == 0 && threshold > maximumError)
            break;
        threshold = minimumError + double(r) * errorStep;
    }

    releaseScratch();
    compactMesh();
    stepEnded("compaction");
    if (triangleCount > target)
        log(joined({"Warning:", "decimation stopped at", std::to_string(triangleCount),
                    "triangles, above the target of", std::to_string(target)}));
    if (reporter)
        endProgress();
    return true;
}
