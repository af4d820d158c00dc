/*
 * Runs field-smoothing jobs on a worker thread. A request records the level and kind of job under
 * the hierarchy's lock, and notify() then wakes the worker, whose loop performs one sweep per hold
 * of that lock. After a sweep the result may be copied to finer levels, the job may move down a
 * level, and a pending singularity move may advance by one face. Finishing level 0 fixes the codes
 * where needed, clears the pending flags and wakes the waiters. Errors take the same way out: they
 * are stored, the job is dropped and the waiting thread rethrows them.
 */
#include "Optimizer.h"

#include "FieldKernels.h"
#include "FieldSweeps.h"
#include "Singularities.h"

#include "common/LcParallel.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace
{

// Both the step to the next level and the progress divisor use this count, so they stay in
// agreement.
constexpr int kSweepsPerLevel = 6;
constexpr int64_t kPushInterval = 500 * 10000;  // 500 ms in 100 ns ticks

// The kernels as function objects, so that each sweep inlines its kernel.
#define ZV_CALLABLE(f) [](auto&&... a) { return f(a...); }

template <class Progress>
void orientation_sweep(MultiResolutionHierarchy& h, int level, int symmetry, bool extrinsic,
                       const Progress& progress)
{
    // The rotation step is 360 degrees divided by the symmetry: 180 for 2, 90 for 4, 60 for 6.
    const auto r180 = ZV_CALLABLE(rotate180);
    const auto r90 = ZV_CALLABLE(rotate90);
    const auto r60 = ZV_CALLABLE(rotate60);
    switch (symmetry)
    {
    case 2:
        if (extrinsic)
            optimize_orientations_level(h, level, ZV_CALLABLE(align_orientation_extrinsic_2), r180,
                                        progress);
        else
            optimize_orientations_level(h, level, ZV_CALLABLE(align_orientation_intrinsic_2), r180,
                                        progress);
        break;
    case 4:
        if (extrinsic)
            optimize_orientations_level(h, level, ZV_CALLABLE(align_orientation_extrinsic_4), r90,
                                        progress, true, LaneRule::OrientationExtrinsic4);
        else
            optimize_orientations_level(h, level, ZV_CALLABLE(align_orientation_intrinsic_4), r90,
                                        progress);
        break;
    case 6:
        if (extrinsic)
            optimize_orientations_level(h, level, ZV_CALLABLE(align_orientation_extrinsic_6), r60,
                                        progress, false);
        else
            optimize_orientations_level(h, level, ZV_CALLABLE(align_orientation_intrinsic_6), r60,
                                        progress);
        break;
    default:
        // Also reached when the symmetry still has its initial value -1; run() catches this and
        // ends the job.
        throw std::runtime_error("Invalid rotation symmetry type " + std::to_string(symmetry) +
                                 "!");
    }
}

template <class Progress>
void position_sweep(MultiResolutionHierarchy& h, int level, int symmetry, bool extrinsic,
                    const Progress& progress)
{
    switch (symmetry)
    {
    case 3:
        if (extrinsic)
            optimize_positions_level(h, level, ZV_CALLABLE(align_position_extrinsic_3),
                                     ZV_CALLABLE(position_round_3), progress,
                                     LaneRule::PositionExtrinsic3);
        else
            optimize_positions_level(h, level, ZV_CALLABLE(align_position_intrinsic_3),
                                     ZV_CALLABLE(position_round_3), progress);
        break;
    case 4:
        if (extrinsic)
            optimize_positions_level(h, level, ZV_CALLABLE(align_position_extrinsic_4),
                                     ZV_CALLABLE(position_round_4), progress,
                                     LaneRule::PositionExtrinsic4);
        else
            optimize_positions_level(h, level, ZV_CALLABLE(align_position_intrinsic_4),
                                     ZV_CALLABLE(position_round_4), progress);
        break;
    default:
        throw std::runtime_error("Invalid position symmetry type " + std::to_string(symmetry) +
                                 "!");
    }
}

// Copies level i + 1's field into level i: each child takes its parent's
// value projected into its own tangent plane (not normalised, not rounded).
// Children that do not exist are skipped.
void copy_to_finer(MultiResolutionHierarchy& h, uint32_t i, bool positions)
{
    using namespace remesh_detail;
    // to_finer[i] links level i + 1 to level i, so the coarsest level has no entry of its own.
    if (i >= h.to_finer.size())
        throw std::runtime_error("Optimizer: level " + std::to_string(i + 1) +
                                 " has no children!");
    const MatrixXu& children = h.to_finer[i];
    const uint32_t coarse = h.size(i + 1), fine = h.size(i);
    std::vector<Eigen::MatrixXf>& fields = positions ? h.position_field : h.orientation_field;
    // The loop below works on raw pointers without bounds checks, so all sizes are compared first.
    if (children.rows() != 2 || children.cols() != coarse || fields.size() <= i + 1 ||
        fields[i].cols() != fine || fields[i + 1].cols() != coarse || h.normals[i].cols() != fine)
        throw std::runtime_error("Optimizer: level " + std::to_string(i) + " is not ready!");
    const float* source = fields[i + 1].data();
    float* target = fields[i].data();
    const float* N = h.normals[i].data();
    const float* V = h.vertices[i].data();
    lcparallel::forChunks(coarse, [&](uint32_t begin, uint32_t end) {
        for (uint32_t d = begin; d != end; ++d)
        {
            const Vector3f value = column(source, d);
            for (int k = 0; k < 2; ++k)
            {
                // An index outside the fine level marks an absent child; the test also keeps the
                // writes in range. Chunks write without locks, which relies on no two parents
                // sharing a child.
                const uint32_t c = children(k, d);
                if (c >= fine)
                    continue;
                const Vector3f n = column(N, c);
                // Removes the offset along the normal, measured from the child's vertex; n must
                // have unit length. With n = (0, 0, 1), vertex (1, 1, 0) and value (3, 2, 5) the
                // offset is 5 and the result (3, 2, 0). Orientations are directions, so below they
                // are projected without the vertex.
                if (positions)
                    set_column(target, c, value - n * n.dot(value - column(V, c)));
                else
                    set_column(target, c, value - n * n.dot(value));
            }
        }
    });
}

} // namespace

Optimizer::Optimizer(MultiResolutionHierarchy& hierarchy, bool interactive, int threads)
    : hierarchy_(hierarchy), interactive_(interactive), threads_(threads),
      wake_mutex_(std::make_shared<std::mutex>())
{
    // The thread starts last, in the body, when every member it reads has been set up.
    last_update_ = now();
    worker_ = std::thread(&Optimizer::run, this);
}

// A std::thread that is still joinable when destroyed terminates the program, so the join has to
// happen here at the latest.
Optimizer::~Optimizer() { stop(); }

int64_t Optimizer::now()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Optimizer::request(bool orientations, int32_t start)
{
    // Blocks until the worker gives up the lock between two sweeps, so a sweep never sees half a
    // request. A job still pending is replaced.
    hierarchy_.lock.lock();
    if (start < 0)
    {
        // Without levels this gives -1, but has_work() is then false and the worker does not start
        // on it.
        level_ = int32_t(hierarchy_.levels()) - 1;
        hierarchical_ = true;
    }
    else
    {
        level_ = start;
        hierarchical_ = false;
    }
    // finish() leaves the codes alone while this flag is set; a level-0 request keeps it as it is.
    if (start != 0)
        (orientations ? hierarchy_.frozen_orientations : hierarchy_.frozen_positions) = false;
    level_iterations_ = 0;
    orientations_pending_ = orientations;
    positions_pending_ = !orientations;
    last_update_ = now();
    hierarchy_.lock.unlock();
}

void Optimizer::optimize_orientations(int32_t level) { request(true, level); }

void Optimizer::optimize_positions(int32_t level) { request(false, level); }

void Optimizer::broadcast()
{
    // A sleeper holds this mutex from before it releases the ticket lock until it is inside
    // wait(). Taking it here means the signal cannot fall between a sleeper's check and its sleep,
    // where it would be lost.
    std::lock_guard<std::mutex> guard(*wake_mutex_);
    wake_condition_.notify_all();
}

void Optimizer::notify() { broadcast(); }

bool Optimizer::has_work() const
{
    return hierarchy_.levels() > 0 && (orientations_pending_ || positions_pending_);
}

void Optimizer::wait()
{
    TicketLock& lock = hierarchy_.lock;
    lock.lock();
    // Worker and waiters share one condition, so a wake-up may be meant for another thread, or be
    // spurious; the state is checked again under the lock each time.
    while (running_ && has_work())
    {
        std::shared_ptr<std::mutex> mutex = wake_mutex_;
        std::unique_lock<std::mutex> guard(*mutex);
        lock.unlock();
        wake_condition_.wait(guard);
        // The wake mutex must be free before the ticket lock is taken again. The worker calls
        // broadcast() while holding the ticket lock, so holding both in the opposite order would
        // deadlock.
        guard.unlock();
        mutex.reset();
        lock.lock();
    }
    // Taken and cleared under the lock, so an error is reported once, then thrown with the lock
    // already released.
    std::exception_ptr error = error_;
    error_ = nullptr;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

bool Optimizer::wait_for(std::chrono::milliseconds timeout)
{
    // Fixed once, so repeated wake-ups do not extend the wait. Getting the ticket lock can still
    // add the rest of a running sweep.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    TicketLock& lock = hierarchy_.lock;
    lock.lock();
    while (running_ && has_work())
    {
        // Tested only while the job is pending: a job that ended after the deadline still counts
        // as done, and a timeout of zero is a plain poll.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            lock.unlock();
            return false;
        }
        std::shared_ptr<std::mutex> mutex = wake_mutex_;
        std::unique_lock<std::mutex> guard(*mutex);
        lock.unlock();
        wake_condition_.wait_until(guard, deadline);
        guard.unlock();
        mutex.reset();
        lock.lock();
    }
    std::exception_ptr error = error_;
    error_ = nullptr;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return true;
}

void Optimizer::stop()
{
    // After the first join the thread is no longer joinable, which makes a second call do nothing.
    if (!worker_.joinable())
        return;
    // Changed under the lock, the flag is either seen at the worker's next check or set while the
    // worker sleeps, and then the notify below wakes it.
    hierarchy_.lock.lock();
    running_ = false;
    hierarchy_.lock.unlock();
    notify();
    worker_.join();
}

void Optimizer::run()
{
    tbb::task_arena arena(threads_ > 0 ? threads_ : tbb::task_arena::automatic);
    uint32_t operations = 0;
    TicketLock& lock = hierarchy_.lock;
    for (;;)
    {
        lock.lock();
        // Both exits from the loop leave with the lock held; the unlock after the loop releases
        // it.
        if (!running_)
            break;
        while (running_ && !has_work())
        {
            std::shared_ptr<std::mutex> mutex = wake_mutex_;
            std::unique_lock<std::mutex> guard(*mutex);
            lock.unlock();
            wake_condition_.wait(guard);
            guard.unlock();
            mutex.reset();
            lock.lock();
        }
        if (!running_)
            break;
        // An exception leaving the thread function would terminate the program. Caught here, it
        // also lets the unlock below run as usual.
        try
        {
            iterate(arena, operations);
        }
        catch (...)
        {
            // The job ends here; the owner's wait() rethrows the error.
            error_ = std::current_exception();
            // With both flags cleared has_work() turns false, so the waiters return and the worker
            // goes back to sleep instead of repeating the failing sweep.
            orientations_pending_ = positions_pending_ = false;
            level_ = -1;
            level_iterations_ = 0;
            move_requests.clear();
            broadcast();
        }
        lock.unlock();
    }
    lock.unlock();
}

void Optimizer::iterate(tbb::task_arena& arena, uint32_t& operations)
{
    MultiResolutionHierarchy& h = hierarchy_;
    // The level of this sweep, kept because level_ may be lowered further down.
    const int32_t L = level_;
    const uint32_t levels = h.levels();
    // request() does not check its start level; one that is too high ends up here and reaches the
    // owner through wait().
    if (L < 0 || uint32_t(L) >= levels)
        throw std::runtime_error("Optimizer: no level " + std::to_string(L) + "!");
    const int32_t before = level_iterations_++;
    const bool hierarchical = hierarchical_;
    // Only the first sweep on the coarsest level restarts the count, so progress runs on across
    // the levels of a job.
    if (before == 0 && hierarchical && uint32_t(L) == levels - 1)
        operations = 0;
    const bool last_sweep = hierarchical && level_iterations_ >= kSweepsPerLevel;
    const bool push_all =
        (interactive_ && now() - last_update_ > kPushInterval) || !hierarchical;

    const uint64_t divisor = uint64_t(kSweepsPerLevel) * uint64_t(h.total_size);
    // With h.total_size = 1500 the divisor is 6 * 1500 = 9000, so 4500 counted operations read as
    // 0.5. Single-level jobs have no defined end and report 1.
    const auto progress = [&](uint32_t count) {
        operations += count;
        progress_ = hierarchical && divisor > 0 ? float(operations) / float(divisor) : 1.0f;
    };
    const auto push_down = [&](bool positions) {
        if (L == 0 || !(last_sweep || push_all))
            return;
        arena.execute([&] {
            // Runs from coarse to fine because each copy reads the level written just before. For
            // L = 3 a last sweep fills level 2 only, while push_all fills 2, 1 and 0.
            for (int32_t i = L - 1; i >= (push_all ? 0 : L - 1); --i)
                copy_to_finer(h, uint32_t(i), positions);
        });
    };

    if (orientations_pending_)
    {
        // The settings are atomics the owner may change at any time; reading them once keeps one
        // sweep consistent.
        const int symmetry = orientation_symmetry;
        const bool ext = extrinsic;
        arena.execute([&] { orientation_sweep(h, L, symmetry, ext, progress); });
        // Called before the push, so the observer sees the finer levels as they were before this
        // sweep's result is copied down.
        if (sweep_observer)
            sweep_observer(true, L);
        push_down(false);
    }
    if (positions_pending_)
    {
        const int symmetry = position_symmetry;
        const bool ext = extrinsic;
        arena.execute([&] { position_sweep(h, L, symmetry, ext, progress); });
        if (sweep_observer)
            sweep_observer(false, L);
        push_down(true);
    }
    if (hierarchical_ && level_iterations_ >= kSweepsPerLevel)
    {
        // After the sixth sweep on level 0 this reaches -1 and the job is over: three levels take
        // 18 sweeps, six each on 2, 1 and 0.
        if (--level_ < 0)
            finish(arena);
        level_iterations_ = 0;
    }
    // Follows the level step, so a job that has just finished, with level_ at -1, serves no move.
    if (!move_requests.empty() && level_ == 0)
        serve_move_request();
    if (push_all)
        last_update_ = now();
}

void Optimizer::finish(tbb::task_arena& arena)
{
    MultiResolutionHierarchy& h = hierarchy_;
    const bool ext = extrinsic;
    arena.execute([&] {
        // Codes are computed for symmetry 4 only, and not when they are frozen, since that would
        // overwrite the fixed ones.
        if (orientations_pending_ && !h.frozen_orientations && orientation_symmetry == 4)
        {
            if (ext)
                fix_orientation_codes(h, 0, ZV_CALLABLE(orientation_index_extrinsic_4));
            else
                fix_orientation_codes(h, 0, ZV_CALLABLE(orientation_index_intrinsic_4));
        }
        if (positions_pending_ && !h.frozen_positions && position_symmetry == 4)
        {
            if (ext)
                fix_position_codes(h, 0, ZV_CALLABLE(position_index_extrinsic_4));
            else
                fix_position_codes(h, 0, ZV_CALLABLE(position_index_intrinsic_4));
        }
        if (orientations_pending_)
            h.propagate_solution(orientation_symmetry);
    });
    // Cleared after the work above; the waiters need the ticket lock to see it, so they return
    // only once the worker has released the hierarchy.
    orientations_pending_ = positions_pending_ = false;
    broadcast();
}

void Optimizer::serve_move_request()
{
    SingularityMoveRequest& request = move_requests.back();
    if (request.faces.size() < 2)
        move_requests.pop_back();
    else
    {
        // The singularity sits in the last face and moves to the one before it. Faces {7, 4, 9}
        // step from 9 to 4, then from 4 to 7; a third call finds one face left and drops the
        // request.
        const uint32_t from = request.faces.back(), to = request.faces[request.faces.size() - 2];
        const bool moved = request.is_orientation
                               ? move_orientation_singularity(hierarchy_, from, to, log)
                               : move_position_singularity(hierarchy_, from, to, log);
        // Dropping the last face makes the target the new position. A failed step abandons the
        // whole request, as the rest of its path starts from a face that was not reached.
        if (moved)
            request.faces.pop_back();
        else
            move_requests.pop_back();
    }
    if (move_requests.empty())
    {
        // A single-level job would sweep on until the next request. Switched to hierarchical on
        // level 0, it gets six more sweeps to settle the field and then passes through finish().
        hierarchical_ = true;
        level_iterations_ = 0;
    }
}
