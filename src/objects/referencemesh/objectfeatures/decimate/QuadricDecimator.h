#pragma once

// Quadric edge-collapse decimation of a triangle mesh held in flat arrays of
// fixed records. Used by the decimate feature of reference meshes, by
// automatic retopology (work mesh) and by map baking (curvature work mesh).
//
// Calling contract:
//   QuadricDecimator d;
//   d.reserve(vertexCount, triangleCount);
//   for every vertex:   d.addVertex(x, y, z, maskWeight);   (or write the record)
//   for every triangle: d.addTriangle(a, b, c);
//   set the options; optionally d.reporter = &callbacks;
//   bool finished = d.decimate(target);
// After true: vertexCount/triangleCount describe the result, every triangle
// is live and indexes below vertexCount (only vertex positions are meaningful).
// A target at or above the triangle count leaves the arrays as filled. A run
// that cannot reach its target (every remaining collapse would fold the
// surface, or empty it) still returns true and logs a "Warning:" line with
// the count reached; triangleCount tells callers without a reporter.
// After false (cancelled, or bad input reported as "Error:"): nothing is
// compacted; for bad input the arrays are untouched.
//
// Single-threaded collapse loop; set-up steps run data-parallel where the
// result is bit-identical to a serial run.

#include "common/LcLargePages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An allocator whose containers leave new records as they find them when
// grown without a value: the decimator's arrays of many megabytes are then
// filled (or zeroed) by a parallel pass instead of one serial pass first.
// Its blocks ask for large pages: the collapse loop jumps across the records
// of a dense scan, and first touches fault 512 times less.
template <class T>
struct DecimatorRecordAllocator : std::allocator<T>
{
    template <class U>
    struct rebind
    {
        using other = DecimatorRecordAllocator<U>;
    };
    DecimatorRecordAllocator() = default;
    template <class U>
    DecimatorRecordAllocator(const DecimatorRecordAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        T* p = std::allocator<T>::allocate(n);
        lcAdviseLargePages(p, n * sizeof(T));
        return p;
    }
    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class A, class... Rest>
    void construct(U* p, A&& a, Rest&&... rest)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<Rest>(rest)...);
    }
};
template <class T, class U>
bool operator==(const DecimatorRecordAllocator<T>&, const DecimatorRecordAllocator<U>&) noexcept
{
    return true;
}
template <class T, class U>
bool operator!=(const DecimatorRecordAllocator<T>&, const DecimatorRecordAllocator<U>&) noexcept
{
    return false;
}

// What a decimation run reports. Every member may be empty.
struct DecimationReporter
{
    // Progress text and value; a value of 100 ends the progress display.
    std::function<void(const std::string& text, int value)> progress;
    // One log line.
    std::function<void(const std::string& line)> log;
    // True once when the user asked to cancel (the request is consumed).
    std::function<bool()> takeCancel;
    // For a caller that runs the decimation on its event-loop thread: also
    // asked between the steps of reserve and of the set-up, and every few
    // thousand triangles inside a pass, each of which can take a second on
    // a dense scan. True cancels the run like takeCancel (a true during
    // reserve ends the next decimate at its start).
    std::function<bool()> turn;
    // Told the name of each step of the run as it ends, for a bench's time
    // split: the set-up's "references", "border", "planes", "quadrics" and
    // "errors", then "passes" (the collapse pass since the last call: told
    // at the end of every pass, and before a squeeze inside one),
    // "squeezes" (room made in the reference list), "updates" (the periodic
    // rebuild of the references) and "compaction".
    std::function<void(const char* step)> stepEnded;
    // Told at the end of every collapse pass: its number, the error
    // threshold it ran with, the collapses it made and the triangles left.
    // How the threshold climbs decides the result's quality: a bench prints
    // these to show it.
    std::function<void(int64_t pass, double threshold, int64_t collapses, int32_t trianglesLeft)> passEnded;
};

class QuadricDecimator
{
public:
    // The position and the quadric stay in one record: a collapse reads
    // both for the neighbours of the kept vertex (the flip test the
    // position, the new errors both); kept apart, the loop ran no faster.
    // Aligned to the cache line (and so padded to two lines): the flip
    // test's position is then always one line and a whole record two,
    // where an unaligned record of 120 bytes spanned three lines three
    // times out of four.
    struct alignas(64) Vertex
    {
        double x = 0.0, y = 0.0, z = 0.0;
        // References firstReference .. firstReference + referenceCount - 1.
        // After compaction: the new index and the used mark.
        int32_t firstReference = 0;
        int32_t referenceCount = 0;
        // Symmetric 4x4: aa, ab, ac, ad, bb, bc, bd, cc, cd, dd.
        double quadric[10] = {};
        int32_t border = 0;
        float maskWeight = 0.0f;
    };

    // The loop's working set is dominated by these records, so they hold
    // only what the loop reads: the smallest error is taken from the three
    // on demand, and the centroids of the uniform mode live in an array of
    // their own that other runs never allocate. One cache line each: the
    // sweep over the triangles and the flip test's walk around a vertex
    // read one line per triangle.
    struct alignas(64) Triangle
    {
        // Error j belongs to the edge from corner j to corner (j + 1) % 3.
        double error[3] = {0.0, 0.0, 0.0};
        double normal[3] = {0.0, 0.0, 0.0};
        int32_t v[3] = {0, 0, 0};
        // Nonzero: changed in the pass with this stamp (see decimate).
        uint16_t dirty = 0;
        uint8_t deleted = 0;
        uint8_t hasPlane = 1;   // cleared for degenerate triangles

        double minError() const { return std::min(error[0], std::min(error[1], error[2])); }
        // The smallest error a pass could try (a NaN is never below a
        // threshold); infinity when there is none.
        double lowestTriable() const
        {
            double m = std::numeric_limits<double>::infinity();
            for (const double e : error)
                if (e < m)
                    m = e;
            return m;
        }
    };

    // The vertex sits at that corner of that triangle. Packed into one word
    // (triangle * 4 + corner), which also orders references by triangle,
    // then corner.
    struct Reference
    {
        uint32_t packed = 0;
        Reference() = default;
        Reference(int32_t triangle, int32_t corner) : packed(uint32_t(triangle) << 2 | uint32_t(corner)) {}
        int32_t triangle() const { return int32_t(packed >> 2); }
        int32_t corner() const { return int32_t(packed & 3u); }
    };
    // Triangle numbers must fit the packed reference.
    static constexpr int32_t maximumTriangles = (1 << 30) - 1;

    QuadricDecimator() = default;
    ~QuadricDecimator() = default;
    QuadricDecimator(const QuadricDecimator&) = delete;
    QuadricDecimator& operator=(const QuadricDecimator&) = delete;

    // Room for exactly that many records, fill counters at 0. Negative
    // counts are taken as 0.
    void reserve(int32_t vertexCount, int32_t triangleCount);
    // Write the next record and advance the fill counter; ignored when full.
    void addVertex(double x, double y, double z, float maskWeight);
    void addTriangle(int32_t a, int32_t b, int32_t c);

    // True when finished (also when nothing had to be done), false when
    // cancelled or when a triangle index is out of range.
    bool decimate(int32_t targetTriangleCount);

    // Options (values at construction are every caller's starting point).
    bool edgeLengthLimitOn = false;
    double maxSquaredEdgeLength = 0.01;   // bound on the squared edge length
    bool maskWeightingOn = false;
    double maskMultiplier = 1.0;
    bool uniformMode = false;
    bool edgeFactorOn = false;
    double edgeFactor = 1.0;
    int32_t iterations = 100;             // at least 11 (raised with a warning)
    int32_t updatePeriod = 5;             // at least 1 (raised with a warning)
    const DecimationReporter* reporter = nullptr;
    // A collapse recomputes the errors of the triangles around the kept
    // vertex. With this on (and neither the uniform mode nor the edge
    // factor, whose errors also read the neighbourhood) an edge whose ends
    // did not change keeps its error, and an edge from the kept vertex is
    // computed once for the two triangles beside it: the same numbers, a
    // third of the work. Off: every error is recomputed (the plain path).
    bool reuseUnchangedErrors = true;
    double minimumError = std::numeric_limits<double>::infinity();
    double maximumError = 0.0;

    // Arrays and counts. After a run only the first vertexCount vertices and
    // triangleCount triangles are meaningful.
    // Records are trivially copyable; growing these arrays without a value
    // leaves the new records unwritten (see DecimatorRecordAllocator).
    template <class T>
    using Records = std::vector<T, DecimatorRecordAllocator<T>>;
    Records<Vertex> vertices;
    Records<Triangle> triangles;
    Records<Reference> references;
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    int32_t verticesFilled = 0;
    int32_t trianglesFilled = 0;

    // Kernels, public so that callers and tests can exercise them.
    // The collapse error of edge i0-i1 and the new position.
    double calculateError(int32_t i0, int32_t i1, double position[3]);
    // True when moving a to p (b the other end) flips or squashes a triangle.
    bool isFlipped(const double p[3], int32_t a, int32_t b, std::vector<int32_t>& marks);
    // True when the collapse would leave two triangles on one directed edge.
    bool checkCollapse(int32_t i0, int32_t i1, const std::vector<int32_t>& marks0,
                       const std::vector<int32_t>& marks1);
    void updateMesh(int32_t iteration);
    void identifyBorder();
    void initQuadrics();
    void compactMesh();

    // The rounded reciprocal square root of the squared length (single
    // precision bit trick plus one Newton step).
    static float fastInverseSqrt(double squaredLength);
    static double quadricError(const double q[10], double x, double y, double z);

private:
    // Asks the reporter's turn hook; true once it said to stop (kept until
    // the next decimate has ended on it).
    bool askTurn();
    bool turnStop = false;
    // body(i) for i in [0, count) in parallel; with a turn hook, in slices
    // with a turn after each. Each i writes only its own record, so the
    // slices give the result of one pass. False once a turn said to stop.
    template <typename Body>
    bool forEachWithTurns(int32_t count, const Body& body);

    // The corners of a triangle as a collapse would leave it.
    struct Corners
    {
        int32_t v[3];
    };

    struct DirectedEdge
    {
        int32_t x, y, z;   // from x to y, third corner z
        bool operator<(const DirectedEdge& o) const
        {
            return x != o.x ? x < o.x : (y != o.y ? y < o.y : z < o.z);
        }
    };
    // Some directed edge of the first n scratch triangles has two different
    // third corners.
    bool hasConflict(size_t n);
    // Some directed edge of the first n scratch triangles has more distinct
    // third corners than the edges it comes from had triangles.
    bool raisesMultiplicity(int32_t i0, int32_t i1, size_t n) const;
    void collectVertexNeighbours(int32_t vertex, std::vector<int32_t>& out) const;
    void updateTriangles(int32_t i0, int32_t vertex, const std::vector<int32_t>& marks,
                         int32_t& deleted);
    // calculateError, and whether the same error comes out with the ends
    // swapped (false only where a NaN among the candidate places makes the
    // choice depend on their order).
    double edgeError(int32_t i0, int32_t i1, double position[3], bool& symmetric);
    // The error of edge i0-x for the collapse in progress, computed once.
    double spokeError(int32_t i0, int32_t x);
    void computeTriangleErrors(Triangle& t);
    // Adds w times the quadric of the plane (a, b, c, d) to q.
    static void addPlane(double* q, double a, double b, double c, double d, double w);
    void addBorderPlanes(int32_t v);
    // The squared diagonal of the box around the finite vertices (1 when empty).
    double squaredExtent() const;
    void log(const std::string& line) const;
    void stepEnded(const char* step) const;
    void progress(const std::string& text, int value) const;
    void endProgress() const;
    bool indicesValid() const;
    void releaseScratch();
    void updateStep();
    // Hints the records the flip tests of the collapse of i0-i1 will read.
    void prefetchRings(int32_t i0, int32_t i1) const;

    // Makes room for `needed` more references without growing the list:
    // the ranges vertices left behind when their references moved to the
    // end are squeezed out, every vertex keeping its references in order.
    void reclaimReferences(size_t needed);

    double errorStep = 0.0;
    // At most the smallest error any live triangle could try: exact after
    // the set-up and each update, lowered as collapses write new errors.
    // A pass whose threshold does not rise above it would try no corner.
    double errorFloor = 0.0;
    double lowestTriableError() const;
    // Uniform mode only: x, y, z per triangle, parallel to `triangles`.
    std::vector<double> centroids;
    int32_t dirtyStamp = 1;
    std::vector<Corners> scratch;
    // hasConflict's table of directed edges: a slot is in use when it holds
    // the stamp of the current call, so the table is never cleared.
    struct EdgeSlot
    {
        uint64_t edge;
        int32_t third;
        uint32_t stamp;
    };
    static constexpr size_t kEdgeSlots = 256;
    std::vector<EdgeSlot> edgeTable;
    uint32_t edgeStamp = 0;
    std::vector<int32_t> neighbours0, neighbours1;
    // Set per run: errors are reused (see reuseUnchangedErrors).
    bool reusing = false;
    // The other end and the error of each edge from the kept vertex found
    // during the collapse in progress (when the error is order-free).
    std::vector<std::pair<int32_t, double>> spokes;
};
