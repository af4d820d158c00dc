/*
 * Reduces a set of 2D points to its convex hull by repeated splitting. The extreme points in x
 * give two directed chords; compute() takes chords off a stack, adds the point farthest outside to
 * the hull and replaces the chord by two that meet in that point. The sign of side() decides which
 * points stay in play, so the direction of a chord matters. The result ends up in index order, not
 * in walking order round the hull.
 */
#include "sketch/LcQuickHull.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

using P = LcQuickHull::Point;

// > 0 when u lies strictly left of a -> b.
double side(const P& a, const P& b, const P& u)
{
    return (double(b.x) - a.x) * (double(u.y) - a.y) - (double(b.y) - a.y) * (double(u.x) - a.x);
}

double distanceToChord(const P& a, const P& b, const P& u)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((double(u.x) - a.x) * dx + (double(u.y) - a.y) * dy) / len2 : 0.0;
    // Clamping measures to the segment and not to its infinite line: past an end, the distance is
    // to that end.
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - u.x, ey = a.y + t * dy - u.y;
    return std::sqrt(ex * ex + ey * ey);
}

} // namespace

void LcQuickHull::compute()
{
    hull.clear();
    std::vector<P> remaining;
    remaining.swap(points);
    if (remaining.empty())
        return;
    // Extremes in x, ties broken by y, so points sharing one x still give
    // two distinct ends.
    auto less = [](const P& a, const P& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    const P hi = *std::max_element(remaining.begin(), remaining.end(), less);
    const P lo = *std::min_element(remaining.begin(), remaining.end(), less);
    hull.push_back(hi);
    if (lo.x != hi.x || lo.y != hi.y)
    {
        hull.push_back(lo);
        // Work list of (chord start, chord end, points strictly left of it);
        // each chord's outside lies to its left.
        struct Task
        {
            P a, b;
            std::vector<P> outside;
        };
        std::vector<Task> tasks;
        Task upper{hi, lo, {}}, lower{lo, hi, {}};
        for (const P& u : remaining)
        {
            // Going from hi to lo, the left is the side of smaller y: hi (4,0), lo (0,0) and u
            // (2,-1) give (-4)*(-1) - 0*(-2) = 4. Points on the chord, copies of hi and lo
            // included, give 0 and drop out.
            if (side(hi, lo, u) > 0.0)
                upper.outside.push_back(u);
            else if (side(lo, hi, u) > 0.0)
                lower.outside.push_back(u);
        }
        tasks.push_back(std::move(lower));
        tasks.push_back(std::move(upper));
        while (!tasks.empty())
        {
            Task task = std::move(tasks.back());
            tasks.pop_back();
            if (task.outside.empty())
                continue;
            size_t far = 0;
            double best = -1.0;
            for (size_t i = 0; i < task.outside.size(); ++i)
            {
                const double d = distanceToChord(task.a, task.b, task.outside[i]);
                if (d > best)
                {
                    best = d;
                    far = i;
                }
            }
            const P f = task.outside[far];
            hull.push_back(f);
            Task left{task.a, f, {}}, right{f, task.b, {}};
            for (size_t i = 0; i < task.outside.size(); ++i)
            {
                if (i == far)
                    continue;
                const P& u = task.outside[i];
                // Points inside the triangle a, f, b are left of neither new chord and are
                // dropped, as are copies of f.
                if (side(task.a, f, u) > 0.0)
                    left.outside.push_back(u);
                else if (side(f, task.b, u) > 0.0)
                    right.outside.push_back(u);
            }
            tasks.push_back(std::move(left));
            tasks.push_back(std::move(right));
        }
    }
    std::sort(hull.begin(), hull.end(), [](const P& a, const P& b) { return a.index < b.index; });
}
