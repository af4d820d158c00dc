#pragma once

// Durations of the remesher's console lines: whole milliseconds measured on
// the monotonic clock and short text such as "12.0ms" or "1.5m".

#include <chrono>
#include <cstdint>
#include <string>

// x milliseconds as text: one decimal (four when precise) and the unit "ms",
// "s", "m", "h" or "d" chosen by strict thresholds; "inf" when not finite.
std::string format_duration(double milliseconds, bool precise = false);

class LapTimer
{
public:
    LapTimer() : start_(std::chrono::steady_clock::now()) {}

    // Whole milliseconds (truncated) since the start or the last reset;
    // restarts the lap.
    int64_t reset()
    {
        const auto now = std::chrono::steady_clock::now();
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
        start_ = now;
        return ms;
    }

    // Whole milliseconds since the start or the last reset, without restarting.
    int64_t value() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// "took"-style text of a timer's elapsed whole milliseconds.
inline std::string format_elapsed(const LapTimer& timer)
{
    return format_duration(double(timer.value()));
}
