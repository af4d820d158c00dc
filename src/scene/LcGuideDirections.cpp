/*
 * Turns sampled sketch lines into one direction per triangle they touch. A first pass walks the
 * samples and gathers their directions in tables indexed by triangle; a second pass reads the
 * tables in index order, so the records come out sorted by triangle however the lines were
 * ordered.
 */
#include "scene/LcGuideDirections.h"

std::vector<LcGuideDirection> lcComputeGuideDirections(
    const std::vector<LcGuideLine>& lines, uint32_t triangleCount,
    const std::function<uint32_t(const Point3&)>& nearestTriangle, bool orient)
{
    std::vector<LcGuideDirection> result;
    if (triangleCount == 0 || !nearestTriangle)
        return result;
    // Per-triangle tables, released on return.
    std::vector<Point3> accumulated(triangleCount);
    std::vector<Point3> lastPoint(triangleCount);
    std::vector<uint32_t> count(triangleCount, 0);
    std::vector<uint8_t> lineType(triangleCount, 0);

    for (const LcGuideLine& line : lines)
    {
        const size_t k = line.samples.size();
        if (k < 2)
            continue;
        // With k = 4, samples 0 and 1 look ahead, sample 2 looks back to 1, and sample 3 is not
        // read.
        for (size_t j = 0; j + 1 < k; ++j)
        {
            const Point3& p = line.samples[j];
            // The last contributing sample looks back along the line; a line
            // of two samples has nothing behind its first one and looks ahead.
            const bool backwards = j == k - 2 && j > 0;
            Point3 d = (backwards ? line.samples[j - 1] : line.samples[j + 1]) - p;
            d.normalize();
            const uint32_t e = nearestTriangle(p);
            if (e >= triangleCount)
                continue;
            if (orient && count[e] > 0)
            {
                // The test uses a normalised copy, so the sum keeps its length. A sum of (1, 0, 0)
                // meeting (-1, 0, 0) gives a dot of -1, and subtracting yields (2, 0, 0) instead
                // of cancelling out.
                Point3 a = accumulated[e];
                a.normalize();
                if (a.dot(d) > 0.0f)
                    accumulated[e] += d;
                else
                    accumulated[e] -= d;
            }
            else
                accumulated[e] = d;
            ++count[e];
            lastPoint[e] = p;
            lineType[e] = line.type;
        }
    }

    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        if (count[t] == 0)
            continue;
        Point3 direction = accumulated[t];
        if (orient)
            direction /= float(count[t]);
        direction.normalize();
        LcGuideDirection record;
        record.lineType = lineType[t];
        record.point = lastPoint[t];
        record.direction = direction;
        record.triangle = t;
        result.push_back(record);
    }
    return result;
}
