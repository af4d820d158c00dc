// Generator, durations, the ticket lock, the link record and the pairwise
// field kernels.
#include "objects/referencemesh/objectfeatures/remesh/Adjacency.h"
#include "objects/referencemesh/objectfeatures/remesh/FieldKernels.h"
#include "objects/referencemesh/objectfeatures/remesh/Pcg32.h"
#include "objects/referencemesh/objectfeatures/remesh/TicketLock.h"
#include "objects/referencemesh/objectfeatures/remesh/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

// The published pcg32_random_r step, written out independently.
uint32_t referenceStep(uint64_t& state, uint64_t inc)
{
    const uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = uint32_t(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
}

TEST(Pcg32, MatchesThePublishedGenerator)
{
    // pcg32_srandom_r(42, 54) and its first outputs from the PCG demo.
    Pcg32 rng;
    rng.state = 0;
    rng.inc = (54ULL << 1u) | 1u;
    rng.next_uint();
    rng.state += 42;
    rng.next_uint();
    const uint32_t expected[] = {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u,
                                 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu};
    for (uint32_t value : expected)
        EXPECT_EQ(rng.next_uint(), value);

    // Default state: the same stream as the reference step.
    Pcg32 ours;
    uint64_t state = 0x853c49e6748fea9bULL;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ours.next_uint(), referenceStep(state, 0xda3e39cb94b95bdbULL));
}

TEST(Pcg32, JumpAheadEqualsStepping)
{
    for (uint64_t steps : {0ULL, 1ULL, 2ULL, 1023ULL, 1024ULL, 123457ULL})
    {
        Pcg32 stepped, jumped;
        for (uint64_t i = 0; i < steps; ++i)
            stepped.next_uint();
        jumped.advance(steps);
        EXPECT_EQ(jumped.state, stepped.state) << steps;
        EXPECT_EQ(jumped.next_uint(), stepped.next_uint()) << steps;
    }
}

TEST(Pcg32, BoundedDrawsAndFloats)
{
    // The n = 10 shuffle of the colouring, against bounded draws built from
    // the reference step: reject below (2^32 - b) mod b, then modulo b.
    std::vector<uint32_t> ours(10), reference(10);
    std::iota(ours.begin(), ours.end(), 0u);
    reference = ours;
    Pcg32 rng;
    uint64_t state = 0x853c49e6748fea9bULL;
    for (uint32_t k = 9; k >= 1; --k)
    {
        std::swap(ours[k], ours[rng.next_uint(k + 1)]);
        const uint32_t bound = k + 1, threshold = uint32_t(-bound) % bound;
        uint32_t r;
        do
            r = referenceStep(state, 0xda3e39cb94b95bdbULL);
        while (r < threshold);
        std::swap(reference[k], reference[r % bound]);
    }
    EXPECT_EQ(ours, reference);
    std::vector<uint32_t> sorted = ours;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    Pcg32 floats;
    for (int i = 0; i < 1000; ++i)
    {
        const float u = floats.next_float();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(FormatDuration, UnitsAndThresholds)
{
    const struct
    {
        double ms;
        const char* text;
    } cases[] = {{0, "0.0ms"},          {1000, "1000.0ms"},     {1001, "1.0s"},
                 {61000, "1.0m"},       {90000, "1.5m"},        {3600000, "60.0m"},
                 {3600001, "1.0h"},     {50400000, "0.6d"},     {NAN, "inf"},
                 {INFINITY, "inf"},     {-INFINITY, "inf"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_duration(c.ms), c.text) << c.ms;
    EXPECT_EQ(format_duration(1.5, true), "1.5000ms");
}

TEST(LapTimer, WholeMillisecondsOnTheMonotonicClock)
{
    LapTimer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t first = timer.reset();
    EXPECT_GE(first, 20);
    EXPECT_GE(timer.reset(), 0);
}

TEST(TicketLock, ServesInOrderAndExcludes)
{
    TicketLock lock;
    EXPECT_EQ(lock.next_ticket(), 0u);
    EXPECT_EQ(lock.now_serving(), 0u);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
            {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(lock.next_ticket(), 4000u);
    EXPECT_EQ(lock.now_serving(), 4000u);
}

TEST(Link, TwelveBytesComparedByTarget)
{
    EXPECT_EQ(sizeof(Link), 12u);
    Link a(3, 0.5f), b(3, 2.0f), c(4);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < c);
    EXPECT_EQ(c.weight, 1.0f);
    EXPECT_EQ(c.frozen_vars[0], 0);
    EXPECT_EQ(c.frozen_vars[1], 0);
}

void expectNear(const Vector3f& a, const Vector3f& b, float tolerance = 1e-6f)
{
    EXPECT_LT((a - b).norm(), tolerance) << a.transpose() << " vs " << b.transpose();
}

TEST(OrientationKernels, ExtrinsicPairs)
{
    const Vector3f z(0, 0, 1), x(1, 0, 0), y(0, 1, 0);
    // 4-fold: (0,1) wins the tie with (1,0); b = (n x q_j) turned by the sign.
    auto four = align_orientation_extrinsic_4(x, z, y, z);
    expectNear(four.first, x);
    expectNear(four.second, x);
    // 2-fold keeps a and flips b into agreement; a dot product of +0 keeps it.
    auto two = align_orientation_extrinsic_2(x, z, -x, z);
    expectNear(two.second, x);
    expectNear(align_orientation_extrinsic_2(x, z, y, z).second, y);
    // 6-fold: a direction 60 degrees away is the same class.
    const Vector3f turned = rotate60_step(x, z);
    expectNear(turned, Vector3f(0.5f, 0.8660254f, 0));
    auto six = align_orientation_extrinsic_6(x, z, turned, z);
    EXPECT_NEAR(std::abs(six.first.dot(six.second)), 1.0f, 1e-6f);
    // Six steps of +60 degrees come back; with -n the turn is reversed.
    Vector3f q = x;
    for (int i = 0; i < 6; ++i)
        q = rotate60_step(q, z);
    expectNear(q, x, 1e-5f);
    expectNear(rotate60_step(rotate60_step(x, z), -z), x, 1e-6f);
}

TEST(PositionKernels, FloorsMiddlePointAndPairs)
{
    const Vector3f o(0, 0, 0), q(1, 0, 0), n(0, 0, 1);
    expectNear(position_floor_4(o, q, n, Vector3f(1.6f, -0.4f, 0), 1, 1), Vector3f(1, -1, 0));
    // Triangular: (0.5, 0.3) lies in the cell of the origin.
    expectNear(position_floor_3(o, q, n, Vector3f(0.5f, 0.3f, 0), 1, 1), o);
    expectNear(position_floor_3(o, q, n, Vector3f(1.2f, 0.1f, 0), 1, 1), Vector3f(1, 0, 0));
    // Equal normals and positions in one plane: the middle point is the midpoint.
    expectNear(middle_point(Vector3f(0, 0, 0), n, Vector3f(2, 4, 0), n), Vector3f(1, 2, 0));
    // Identical lattices return one point twice, for both symmetries.
    const Vector3f p(0.3f, 0.2f, 0);
    for (auto kernel : {&align_position_extrinsic_3, &align_position_extrinsic_4})
    {
        auto pair = kernel(p, n, q, o, p + Vector3f(0.1f, 0, 0), n, q, o, 1, 1);
        expectNear(pair.first, pair.second);
    }
    // Two lattices offset by less than half a cell pair up their nearest points.
    auto pair = align_position_extrinsic_4(Vector3f(0, 0, 0), n, q, o, Vector3f(1, 0, 0), n, q,
                                           Vector3f(0.1f, 0.1f, 0), 1, 1);
    EXPECT_NEAR((pair.first - pair.second).norm(), std::sqrt(0.02f), 1e-6f);
}

} // namespace

#include "objects/referencemesh/objectfeatures/remesh/ParallelSort.h"

#include <random>

namespace
{

// A record without a constructor: its scratch array is left unzeroed.
struct PlainRecord
{
    int key;
    uint32_t index;
    bool operator==(const PlainRecord& o) const { return key == o.key && index == o.index; }
};

TEST(ParallelStableSort, MatchesTheSerialStableSort)
{
    // Few distinct keys so that ties dominate; payload records input order.
    // The sizes give recursion depths of both parities (the result lands in
    // the input or the scratch array at the leaves).
    auto check = [](auto make) {
        for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(20000), size_t(40000), size_t(100000),
                         size_t(300001)})
        {
            std::mt19937 generator(static_cast<uint32_t>(n));
            std::vector<decltype(make(0, 0u))> values(n);
            for (size_t i = 0; i < n; ++i)
                values[i] = make(int(generator() % 17), uint32_t(i));
            auto expected = values;
            auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
            std::stable_sort(expected.begin(), expected.end(), byKey);
            parallel_stable_sort(values.data(), values.data() + n, byKey);
            EXPECT_TRUE(values == expected) << n;
        }
    };
    check([](int key, uint32_t i) { return std::pair<int, uint32_t>(key, i); });
    struct Keyed : PlainRecord
    {
        int first;
    };
    static_assert(std::is_trivially_default_constructible<Keyed>::value, "the unzeroed path");
    check([](int key, uint32_t i) {
        Keyed k;
        k.key = key;
        k.index = i;
        k.first = key;
        return k;
    });
}

// The radix sort against std::stable_sort by the same key: sizes around
// the serial cut and the block size, keys whose high bytes are all equal
// (skipped passes) or spread over all bits, payloads recording input order.
TEST(ParallelRadixSort, MatchesTheSerialStableSort)
{
    struct Entry
    {
        uint32_t i, j, key;
        bool operator==(const Entry& o) const { return i == o.i && j == o.j && key == o.key; }
    };
    const auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    const uint32_t masks[] = {0xFFFFFFFFu, 0x000000FFu, 0xFF0000F0u, 0x00030000u};
    for (uint32_t mask : masks)
        for (size_t n : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(65537),
                         size_t(300001)})
        {
            std::mt19937 generator(static_cast<uint32_t>(n) ^ mask);
            std::vector<Entry> values(n);
            for (size_t k = 0; k < n; ++k)
                values[k] = Entry{uint32_t(k), uint32_t(generator()), uint32_t(generator()) & mask};
            std::vector<Entry> expected = values;
            std::stable_sort(expected.begin(), expected.end(), byKey);
            parallel_radix_sort(values.data(), values.data() + n,
                                [](const Entry& e) { return e.key; });
            EXPECT_TRUE(values == expected) << n << " " << mask;
        }
}

} // namespace

#include "objects/referencemesh/objectfeatures/remesh/MonotoneQueue.h"

#include <queue>

namespace
{

// The bucket queue against a binary heap on the pattern of the edge
// splitting: mostly keys above the last one taken, some equal to it and a
// few below it, interleaved with pops, and bursts of keys across all bits.
TEST(MonotoneQueue, PopsInTheOrderOfABinaryHeap)
{
    for (uint32_t seed : {1u, 2u, 3u})
    {
        std::mt19937_64 generator(seed);
        MonotoneQueue queue;
        std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> heap;
        const auto push = [&](uint64_t key) {
            queue.push(key);
            heap.push(key);
        };
        for (int k = 0; k < 2000; ++k)
            push(generator() >> (generator() % 64));
        uint64_t last = 0;
        for (int step = 0; step < 60000 && !heap.empty(); ++step)
        {
            ASSERT_EQ(queue.size(), heap.size());
            const uint64_t expected = heap.top();
            heap.pop();
            const uint64_t got = queue.pop();
            ASSERT_EQ(got, expected) << step;
            last = got;
            switch (generator() % 8)
            {
            case 0: push(last); break;
            case 1: push(last - std::min<uint64_t>(last, generator() % 4)); break;
            case 2: break;
            default:
                push(last + (generator() >> (generator() % 64)));
                push(last + generator() % 16);
            }
        }
        while (!heap.empty())
        {
            ASSERT_EQ(queue.pop(), heap.top());
            heap.pop();
        }
        EXPECT_TRUE(queue.empty());
    }
}

} // namespace
