#pragma once

// The field optimiser: a worker thread that smooths the orientation field,
// then (on a second request) the position field of a hierarchy, level by
// level from the coarsest to level 0, six sweeps per level, pushing each
// finished level's solution down to the next finer one. The owner requests
// one job at a time, wakes the worker with notify() and blocks in wait().
//
// Hand-over: the worker touches the hierarchy only while it holds the
// hierarchy's ticket lock, and releases it after every sweep, so another
// thread that asks for the lock gets it before the worker's next sweep. The
// job fields are written under that lock, and a sleeper locks the wake mutex
// before it releases the ticket lock, so no request or stop can slip between
// the worker's check for work and its sleep. Lock order: ticket lock before
// wake mutex.
//
// An error on the worker (an invalid symmetry, a failed move, no memory)
// ends the job, wakes the waiters and is rethrown by wait() on the owner's
// thread; the worker stays ready for the next request and for stop().

#include "Hierarchy.h"

#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct SingularityMoveRequest
{
    bool is_orientation = true;   // false: a position singularity
    std::vector<uint32_t> faces;  // level-0 faces; the last holds the singularity
};

class Optimizer
{
public:
    // Starts the worker; its sweeps run in a task arena of `threads` threads
    // (0 or less: all hardware threads). The hierarchy must outlive the
    // worker.
    Optimizer(MultiResolutionHierarchy& hierarchy, bool interactive, int threads);
    // Stops and joins the worker unless stop() already did.
    ~Optimizer();

    Optimizer(const Optimizer&) = delete;
    Optimizer& operator=(const Optimizer&) = delete;

    // Request a job (the worker is not woken): a negative start level runs
    // the whole hierarchy from the coarsest level; any other level sweeps
    // only that level, pushing its result to all finer levels after every
    // sweep, until the next request (a level-0 job with move requests ends
    // six sweeps after its last move). A start level other than 0 clears the
    // matching fixed-codes flag.
    void optimize_orientations(int32_t level);
    void optimize_positions(int32_t level);

    // Wakes the worker (and every waiter).
    void notify();
    // Returns when no job is pending, at once when the worker is stopped or
    // the hierarchy has no level; rethrows an error raised on the worker.
    void wait();
    // As wait(), but returns false when the job is still pending after
    // `timeout`, so the caller can serve its event loop in between.
    bool wait_for(std::chrono::milliseconds timeout);
    // Clears `running`, wakes the worker and joins it; a running job ends
    // after its current sweep. Safe to call twice.
    void stop();

    bool running() const { return running_; }
    int32_t level() const { return level_; }
    // Fraction of the current hierarchical job done.
    float progress() const { return progress_; }

    // Set by the owner before it requests a job: 2, 4 or 6; 3 or 4.
    std::atomic<int32_t> orientation_symmetry{-1};
    std::atomic<int32_t> position_symmetry{-1};
    std::atomic<bool> extrinsic{true};

    // Singularity moves, served from the back one face step per level-0
    // sweep. Append only between jobs (or while holding the hierarchy's
    // lock), then request a level-0 job.
    std::vector<SingularityMoveRequest> move_requests;

    // Called on the worker after every sweep with (orientations?, level),
    // while the worker holds the hierarchy's lock. Set before the first
    // request; for diagnostics and tests.
    std::function<void(bool, int)> sweep_observer;
    // Receives the singularity moves' log texts on the worker; set before
    // the first request.
    ProgressCallback log;

private:
    void run();
    void iterate(tbb::task_arena& arena, uint32_t& operations);
    void finish(tbb::task_arena& arena);
    void serve_move_request();
    bool has_work() const;
    void request(bool orientations, int32_t level);
    void broadcast();
    static int64_t now();

    MultiResolutionHierarchy& hierarchy_;
    const bool interactive_;
    const int threads_;
    std::atomic<bool> running_{true};
    std::atomic<bool> orientations_pending_{false};
    std::atomic<bool> positions_pending_{false};
    std::atomic<int32_t> level_{-1};
    std::atomic<int32_t> level_iterations_{0};
    std::atomic<bool> hierarchical_{false};
    std::atomic<float> progress_{1.0f};
    std::atomic<int64_t> last_update_{0};  // steady clock, 100 ns ticks
    std::exception_ptr error_;             // guarded by the hierarchy's lock
    std::shared_ptr<std::mutex> wake_mutex_;
    std::condition_variable wake_condition_;
    std::thread worker_;
};
