// The field optimiser's worker: the order of sweeps and copies of a job, the
// fixed codes across requests, move requests, stopping, errors raised on the
// worker, and many request-wait cycles with stops at random moments.
#include "FieldFixtures.h"

#include "objects/referencemesh/objectfeatures/remesh/FieldSweeps.h"
#include "objects/referencemesh/objectfeatures/remesh/Optimizer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace remeshtest;

namespace
{

const Vector3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
constexpr uint32_t kNone = INVALID;

// Three levels (1, 2 and 3 vertices) whose links all weigh 0, so that the
// sweeps keep every value and only the copies into finer levels move them.
// Level 1's vertex 0 has the children 0 and 2, vertex 1 only child 1.
std::unique_ptr<MultiResolutionHierarchy> threeLevels()
{
    HandLevel l0, l1, l2;
    l0.v = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    l0.n = {Z, Vector3f(0.6f, 0, 0.8f), Y};
    l0.q = {X, Y, X};
    l0.links = {{{1, 0}}, {{0, 0}, {2, 0}}, {{1, 0}}};
    l1.v = {Vector3f(0, 0.5f, 0), Vector3f(1, 0, 0)};
    l1.n = {Vector3f(0, 0.6f, 0.8f), Z};
    l1.q = {X, X};
    l1.links = {{{1, 0}}, {{0, 0}}};
    l2.v = {Vector3f(0.3f, 0.3f, 0)};
    l2.n = {Z};
    l2.q = {Vector3f(1, 0.2f, 0.5f)};
    l2.o = {Vector3f(0.3f, 0.4f, 0.5f)};
    l2.links = {{}};
    MatrixXu c0(2, 2), c1(2, 1);
    c0 << 0, 1, 2, kNone;
    c1 << 0, 1;
    return handHierarchy({l0, l1, l2}, {c0, c1});
}

struct Recorder
{
    std::vector<std::pair<bool, int>> sweeps;
    void attach(Optimizer& o)
    {
        o.sweep_observer = [this](bool orientations, int level) {
            sweeps.emplace_back(orientations, level);
        };
    }
};

Vector3f projected(const Vector3f& x, const Vector3f& n) { return x - n * n.dot(x); }

TEST(Optimizer, HierarchicalJobSweepsEachLevelSixTimesThenCopiesDown)
{
    auto h = threeLevels();
    const Vector3f q2 = h->orientation_field[2].col(0), o2 = h->position_field[2].col(0);
    Recorder record;
    Optimizer o(*h, false, 2);
    record.attach(o);
    o.orientation_symmetry = 4;
    o.position_symmetry = 4;
    o.optimize_orientations(-1);
    o.notify();
    o.wait();

    std::vector<std::pair<bool, int>> expected;
    for (int level : {2, 1, 0})
        for (int k = 0; k < 6; ++k)
            expected.emplace_back(true, level);
    EXPECT_EQ(record.sweeps, expected);
    EXPECT_EQ(o.level(), -1);  // finished before wait returned
    EXPECT_FLOAT_EQ(o.progress(), 1.0f);
    EXPECT_TRUE(h->frozen_orientations);

    // Level 1 took level 2's value in its own planes, level 0 level 1's; the
    // missing second child of level-1 vertex 1 is skipped.
    const Eigen::MatrixXf &N0 = h->normals[0], &N1 = h->normals[1];
    const Vector3f a = projected(q2, N1.col(0)), b = projected(q2, N1.col(1));
    EXPECT_TRUE(h->orientation_field[0].col(0).isApprox(projected(a, N0.col(0)), 1e-6f));
    EXPECT_TRUE(h->orientation_field[0].col(2).isApprox(projected(a, N0.col(2)), 1e-6f));
    EXPECT_TRUE(h->orientation_field[0].col(1).isApprox(projected(b, N0.col(1)), 1e-6f));

    record.sweeps.clear();
    o.optimize_positions(-1);
    o.notify();
    o.wait();
    for (auto& s : expected)
        s.first = false;
    EXPECT_EQ(record.sweeps, expected);
    const Eigen::MatrixXf &V0 = h->vertices[0], &V1 = h->vertices[1];
    const auto onPlane = [](const Vector3f& p, const Vector3f& n, const Vector3f& v) {
        return Vector3f(p - n * n.dot(p - v));
    };
    const Vector3f pa = onPlane(o2, N1.col(0), V1.col(0)), pb = onPlane(o2, N1.col(1), V1.col(1));
    EXPECT_TRUE(h->position_field[0].col(0).isApprox(onPlane(pa, N0.col(0), V0.col(0)), 1e-6f));
    EXPECT_TRUE(h->position_field[0].col(1).isApprox(onPlane(pb, N0.col(1), V0.col(1)), 1e-6f));
    EXPECT_TRUE(h->position_field[0].col(2).isApprox(onPlane(pa, N0.col(2), V0.col(2)), 1e-6f));
    o.stop();
}

// The turn bits of every level-0 link, in link order.
std::vector<int> turns(const MultiResolutionHierarchy& h)
{
    std::vector<int> out;
    for (uint64_t k = 0; k < h.adjacency[0].link_count(); ++k)
        out.insert(out.end(), {code_turns(h.adjacency[0].links[k].frozen_vars[0]),
                               code_turns(h.adjacency[0].links[k].frozen_vars[1])});
    return out;
}

void job(Optimizer& o, bool orientations, int level)
{
    if (orientations)
        o.optimize_orientations(level);
    else
        o.optimize_positions(level);
    o.notify();
    o.wait();
}

TEST(Optimizer, CodesAreFixedOnceAndKeptAcrossLevelZeroRequests)
{
    ChainResult r = chain(icosphere(2), ChainOptions{true, false, false, 0});
    MultiResolutionHierarchy& h = *r.h;
    Optimizer o(h, false, 2);

    // 6-fold: no codes are fixed.
    o.orientation_symmetry = 6;
    job(o, true, -1);
    EXPECT_FALSE(h.frozen_orientations);

    o.orientation_symmetry = 4;
    o.position_symmetry = 4;
    job(o, true, -1);
    ASSERT_TRUE(h.frozen_orientations);
    // Mark one link: a re-fixing would overwrite the mark.
    h.adjacency[0].links[0].frozen_vars[0] ^= 1;
    const std::vector<int> marked = turns(h);

    // A level-0 request keeps the fixed codes (its one-face move request
    // ends it after six more sweeps).
    o.move_requests.push_back({true, {0}});
    job(o, true, 0);
    EXPECT_TRUE(h.frozen_orientations);
    EXPECT_EQ(turns(h), marked);

    // A position job leaves the orientation codes as they are and fixes the
    // position codes.
    job(o, false, -1);
    EXPECT_TRUE(h.frozen_orientations);
    EXPECT_TRUE(h.frozen_positions);
    EXPECT_EQ(turns(h), marked);

    // A new hierarchical orientation request clears the flag: fixed again.
    job(o, true, -1);
    EXPECT_TRUE(h.frozen_orientations);
    EXPECT_NE(turns(h), marked);
    o.stop();
}

TEST(Optimizer, MoveRequestsAreServedAtLevelZero)
{
    ChainResult r = chain(icosphere(1), ChainOptions{true, false, false, 0});
    MultiResolutionHierarchy& h = *r.h;
    Recorder record;
    Optimizer o(h, false, 2);
    record.attach(o);
    o.orientation_symmetry = 4;
    job(o, true, -1);

    // One face: removed in the first level-0 sweep without a move; the job
    // ends six sweeps later.
    record.sweeps.clear();
    o.move_requests.push_back({true, {3}});
    job(o, true, 0);
    EXPECT_EQ(record.sweeps, (std::vector<std::pair<bool, int>>(7, {true, 0})));
    EXPECT_TRUE(o.move_requests.empty());

    // A move's error (faces sharing one vertex) ends the job and reaches
    // wait(); the other requests are dropped with it.
    uint32_t other = 0;
    for (uint32_t f = 1; f < h.faces.cols(); ++f)
    {
        int shared = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                shared += h.faces(a, 0) == h.faces(b, f);
        if (shared == 1)
        {
            other = f;
            break;
        }
    }
    ASSERT_NE(other, 0u);
    o.move_requests.push_back({true, {5}});
    o.move_requests.push_back({true, {other, 0}});
    o.optimize_orientations(0);
    o.notify();
    try
    {
        o.wait();
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "move_orientation_singularity: invalid argument");
    }
    EXPECT_TRUE(o.move_requests.empty());
    EXPECT_EQ(o.level(), -1);
    o.stop();
}

TEST(Optimizer, WorkerErrorsReachWaitAndTheWorkerCarriesOn)
{
    ChainResult r = chain(icosphere(1), ChainOptions{true, false, false, 0});
    Optimizer o(*r.h, false, 2);
    struct Case
    {
        bool orientations;
        int orientationSymmetry, positionSymmetry;
        const char* message;
    };
    const Case cases[] = {
        {true, 5, 4, "Invalid rotation symmetry type 5!"},
        {true, -1, 4, "Invalid rotation symmetry type -1!"},
        {false, 4, 7, "Invalid position symmetry type 7!"},
    };
    for (const Case& c : cases)
    {
        o.orientation_symmetry = c.orientationSymmetry;
        o.position_symmetry = c.positionSymmetry;
        try
        {
            job(o, c.orientations, -1);
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Reported once; the next wait finds nothing pending.
        EXPECT_NO_THROW(o.wait());
    }
    o.orientation_symmetry = 4;
    o.position_symmetry = 4;
    EXPECT_NO_THROW(job(o, true, -1));
    EXPECT_TRUE(r.h->frozen_orientations);
    o.stop();
}

TEST(Optimizer, StoppingAndWaitingNeverHang)
{
    // Stop while idle; wait after stop returns at once; stop twice.
    {
        ChainResult r = chain(icosphere(1), ChainOptions{true, false, false, 0});
        Optimizer o(*r.h, false, 1);
        o.stop();
        EXPECT_FALSE(o.running());
        o.optimize_orientations(-1);
        o.notify();
        o.wait();
        o.stop();
    }
    // A hierarchy without levels: the request is never served, wait
    // returns at once.
    {
        MultiResolutionHierarchy empty;
        Optimizer o(empty, true, 2);
        o.orientation_symmetry = 4;
        o.optimize_orientations(-1);
        o.notify();
        o.wait();
        o.optimize_positions(0);
        o.notify();
        o.wait();
    }  // the destructor stops and joins
    // A level job that never ends by itself, stopped mid-way; a request for
    // a level that does not exist fails on the worker.
    {
        ChainResult r = chain(icosphere(2), ChainOptions{true, false, false, 0});
        Optimizer o(*r.h, true, 2);
        o.orientation_symmetry = 6;
        o.optimize_orientations(1);
        o.notify();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        o.optimize_orientations(int32_t(r.h->levels()) + 3);
        o.notify();
        EXPECT_THROW(o.wait(), std::runtime_error);
        o.optimize_orientations(1);
        o.notify();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        o.stop();
        o.wait();
        EXPECT_TRUE(r.h->orientation_field[0].allFinite());
    }
}

// Many request-notify-wait cycles with stops at random moments, from the
// owner's thread and from a second thread that takes the hierarchy's lock
// between sweeps: every wait returns, nothing deadlocks.
TEST(Optimizer, ManyCyclesWithRandomStops)
{
    ChainResult r = chain(icosphere(0), ChainOptions{true, false, false, 0});
    MultiResolutionHierarchy& h = *r.h;
    std::mt19937 rng(99);
    auto o = std::make_unique<Optimizer>(h, true, 2);
    o->orientation_symmetry = 4;
    o->position_symmetry = 4;
    int finished = 0, restarts = 0;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading)
        {
            h.lock.lock();
            const float x = h.orientation_field[0](0, 0);
            h.lock.unlock();
            EXPECT_EQ(x, x);
        }
    });
    for (int cycle = 0; cycle < 1000; ++cycle)
    {
        const unsigned pick = rng() % 8;
        if (pick == 0)
        {
            // A never-ending level job, then a stop at a random moment.
            o->optimize_positions(int32_t(rng() % h.levels()));
            o->notify();
            if (rng() % 2)
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
            o->stop();
            o->wait();
            o = std::make_unique<Optimizer>(h, true, 1 + int(rng() % 3));
            o->orientation_symmetry = 4;
            o->position_symmetry = 4;
            ++restarts;
            continue;
        }
        if (pick == 1)
            o->move_requests.push_back({true, {uint32_t(rng() % h.faces.cols())}});
        const bool orientations = rng() % 2;
        const int level = pick == 1 ? 0 : -1;
        if (orientations)
            o->optimize_orientations(level);
        else
            o->optimize_positions(level);
        o->notify();
        o->wait();
        ++finished;
    }
    reading = false;
    reader.join();
    o->stop();
    EXPECT_GT(finished, 500);
    EXPECT_GT(restarts, 10);
    EXPECT_TRUE(h.orientation_field[0].allFinite());
    EXPECT_TRUE(h.position_field[0].allFinite());
}

// Two pieces: three grid pages bound along one spine line (its vertices are
// non-manifold, so their adjacency lists are empty while their neighbours
// list them) and a separate flat grid. `side` vertices along each grid edge.
MatrixMesh bookAndSheet(uint32_t side)
{
    MatrixMesh m;
    std::vector<Vector3f> points;
    std::vector<std::array<uint32_t, 3>> faces;
    auto grid = [&](const std::vector<uint32_t>& firstColumn, const std::function<Vector3f(float, float)>& at) {
        std::vector<uint32_t> index(size_t(side) * side);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
            {
                if (x == 0 && !firstColumn.empty())
                {
                    index[y * side] = firstColumn[y];
                    continue;
                }
                index[y * side + x] = uint32_t(points.size());
                points.push_back(at(float(x), float(y)));
            }
        for (uint32_t y = 0; y + 1 < side; ++y)
            for (uint32_t x = 0; x + 1 < side; ++x)
            {
                const uint32_t a = index[y * side + x], b = index[y * side + x + 1];
                const uint32_t c = index[(y + 1) * side + x + 1], d = index[(y + 1) * side + x];
                faces.push_back({a, b, c});
                faces.push_back({a, c, d});
            }
    };
    std::vector<uint32_t> spine;
    for (uint32_t y = 0; y < side; ++y)
    {
        spine.push_back(uint32_t(points.size()));
        points.emplace_back(0.0f, float(y), 0.0f);
    }
    for (int page = 0; page < 3; ++page)
    {
        const float angle = float(page) * 2.0943951f + 0.3f;
        const Vector3f across(std::cos(angle), 0.0f, std::sin(angle));
        // A gentle wave, so that the field has something to align to.
        grid(spine, [&](float x, float y) {
            return Vector3f(x * across + Vector3f(0.0f, y, 0.0f) +
                            0.2f * std::sin(0.3f * x + 0.2f * y) * Vector3f(0.0f, 0.0f, 1.0f).cross(across));
        });
    }
    grid({}, [&](float x, float y) { return Vector3f(x, y, 3.0f * float(side) + 0.1f * std::sin(0.4f * x * y)); });
    m.V.resize(3, Eigen::Index(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        m.V.col(Eigen::Index(i)) = points[i];
    m.F.resize(3, Eigen::Index(faces.size()));
    for (size_t i = 0; i < faces.size(); ++i)
        m.F.col(Eigen::Index(i)) << faces[i][0], faces[i][1], faces[i][2];
    return m;
}

// The sweeps update a phase's vertices side by side: on an input in several
// pieces with non-manifold vertices, the phases must still keep both ends of
// every link apart, and the orientation and position fields must come out
// bit for bit the same on 1 and 8 threads and on repeated 8-thread runs.
TEST(Optimizer, NonManifoldPiecesGiveTheSameFieldsOnAnyThreadCount)
{
    const MatrixMesh input = bookAndSheet(48);
    auto run = [&](int threads) {
        return withThreads(threads, [&] {
            ChainResult r = chain(input, ChainOptions{true, false, true, 50});
            expectHierarchyInvariants(*r.h, -1.0);
            Optimizer o(*r.h, false, threads);
            o.orientation_symmetry = 4;
            o.position_symmetry = 4;
            o.optimize_orientations(-1);
            o.notify();
            o.wait();
            o.optimize_positions(-1);
            o.notify();
            o.wait();
            o.stop();
            return std::make_pair(r.h->orientation_field[0], r.h->position_field[0]);
        });
    };
    const auto serial = run(1);
    ASSERT_TRUE(serial.first.allFinite());
    ASSERT_TRUE(serial.second.allFinite());
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        const auto parallel = run(8);
        EXPECT_TRUE(sameBits(parallel.first, serial.first)) << "orientations, run " << repeat;
        EXPECT_TRUE(sameBits(parallel.second, serial.second)) << "positions, run " << repeat;
    }
}

} // namespace
