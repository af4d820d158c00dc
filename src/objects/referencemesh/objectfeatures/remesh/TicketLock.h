#pragma once

// A fair first-come lock: tickets are served strictly in the order taken.
// Errors of the mutex or the condition variable leave as std::system_error.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TicketLock
{
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        const uint32_t ticket = next_ticket_++;
        condition_.wait(guard, [&] { return now_serving_ == ticket; });
    }

    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++now_serving_;
        }
        condition_.notify_all();
    }

    uint32_t next_ticket() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return next_ticket_;
    }
    uint32_t now_serving() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_serving_;
    }

private:
    std::condition_variable condition_;
    mutable std::mutex mutex_;
    uint32_t next_ticket_ = 0;
    uint32_t now_serving_ = 0;
};
