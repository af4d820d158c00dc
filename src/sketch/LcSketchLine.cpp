/*
 * Keeps a line as an ordered list of samples, with methods to edit, measure, resample and smooth
 * it. sampleAt turns a fraction of the arc length into a position and normal, and both resampling
 * methods and the division points are built on it. Division points are derived from the samples
 * and are recomputed only by computeDivisionPoints, which setNumDivisions calls, so they have to
 * be computed again after the samples change. Closed lines are treated as having their first and
 * last sample at the same place.
 */
#include "sketch/LcSketchLine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

LcSketchSample plainSample(const Point3& position, const Point3& normal, uint8_t movable)
{
    LcSketchSample s;
    s.position = position;
    s.normal = normal;
    s.movable = movable;
    return s;
}

Point3 normalised(Point3 v)
{
    v.normalize();
    return v;
}

} // namespace

LcSketchLine::LcSketchLine(LcInterfaceServices* interface, QObject* parent) : LcProperties(parent), interface(interface)
{
    silent = true;
    divisions.interface = interface;
    // The divisions read their samples through this back pointer. copyFieldsFrom therefore copies
    // the division fields one by one and leaves the pointer alone; taking over the whole object
    // would tie it to the source line.
    divisions.line = this;
}

LcSketchLine::LcSketchLine() : LcSketchLine(nullptr, nullptr) {}

LcSketchLine::~LcSketchLine() = default;

// Appends the source's samples to those already here but replaces the division points and
// resampled samples: 3 samples plus 4 from the source give 7. The id is not taken over.
// copyAllFrom clears the samples first and copies the id too.
void LcSketchLine::copyFrom(const LcSketchLine& source)
{
    copyFieldsFrom(source);
    if (&source != this)
    {
        divisions.points = source.divisions.points;
        samples.insert(samples.end(), source.samples.begin(), source.samples.end());
        resampledSamples = source.resampledSamples;
    }
}

void LcSketchLine::copyFieldsFrom(const LcSketchLine& source)
{
    type = source.type;
    closed = source.closed;
    activePointIndex = source.activePointIndex;
    interface = source.interface;
    divisions.interface = source.interface;
    divisions.isGeometry = source.divisions.isGeometry;
    divisions.numDivisions = source.divisions.numDivisions;
    polygonIds = source.polygonIds;
    startVertexId = source.startVertexId;
    endVertexId = source.endVertexId;
    if (&source != this)
        copyProperties(this, &source);
}

void LcSketchLine::copyAllFrom(const LcSketchLine& source)
{
    // Has to come before the clear below, or copying a line onto itself would lose its samples.
    if (&source == this)
        return;
    samples.clear();
    copyFrom(source);
    id = source.id;
}

void LcSketchLine::appendSample(const LcSketchSample& sample)
{
    samples.push_back(sample);
}

void LcSketchLine::addPoint(const Point3& position, const Point3& normal, bool movable)
{
    samples.push_back(plainSample(position, normal, movable ? 1 : 0));
}

void LcSketchLine::setPoints(const std::vector<Point3>& positions, const std::vector<Point3>& normals)
{
    // Lists of different length leave the line untouched.
    if (positions.size() != normals.size())
        return;
    samples.clear();
    // Division points and polygon links belong to the old shape, so they go with the old samples.
    divisions.points.clear();
    polygonIds.clear();
    for (size_t i = 0; i < positions.size(); ++i)
        samples.push_back(plainSample(positions[i], normals[i], 0));
}

void LcSketchLine::appendLine(const LcSketchLine& other)
{
    const std::vector<LcSketchSample> copy = other.samples;  // other may be this line
    samples.insert(samples.end(), copy.begin(), copy.end());
}

bool LcSketchLine::insertPoint(int index, const Point3& position)
{
    // The index names the first sample of the segment to split, so the last sample is refused:
    // with 4 samples, 0 to 2 are accepted.
    if (index < 0 || size_t(index) + 1 >= samples.size())
        return false;
    const Point3 normal = normalised((samples[size_t(index)].normal + samples[size_t(index) + 1].normal) * 0.5f);
    samples.insert(samples.begin() + index + 1, plainSample(position, normal, 1));
    activePointIndex = -1;
    return true;
}

void LcSketchLine::removeEndPoint(bool fromEnd)
{
    if (samples.empty())
        return;
    if (fromEnd)
        samples.pop_back();
    else
        samples.erase(samples.begin());
}

void LcSketchLine::reverse()
{
    std::reverse(samples.begin(), samples.end());
}

// Moves the start of a closed line to the given sample, which then stands at both ends, so the
// list grows by one: A B C D with index 2 becomes C D A B C.
bool LcSketchLine::rotateStart(int index)
{
    if (!closed || index < 0 || size_t(index) >= samples.size())
        return false;
    activePointIndex = -1;
    divisions.points.clear();
    polygonIds.clear();
    std::vector<LcSketchSample> rotated(samples.begin() + index, samples.end());
    rotated.insert(rotated.end(), samples.begin(), samples.begin() + index + 1);
    samples = std::move(rotated);
    return true;
}

bool LcSketchLine::setPointMark(int index, uint8_t mark)
{
    if (index < 0 || size_t(index) >= samples.size())
        return false;
    samples[size_t(index)].splitMark = mark;
    return true;
}

float LcSketchLine::length() const
{
    float total = 0.0f;
    for (size_t i = 1; i < samples.size(); ++i)
        total += samples[i - 1].position.distanceTo(samples[i].position);
    return total;
}

// Segments of 1e-10 or shorter are passed over. The result is 0 with fewer than two samples but
// infinity when no segment qualifies, as for a two-sample line with ignoreEnds, so callers have to
// check for a finite value.
float LcSketchLine::minSegmentLength(bool ignoreEnds) const
{
    if (samples.size() < 2)
        return 0.0f;
    float best = std::numeric_limits<float>::infinity();
    const size_t segments = samples.size() - 1;
    for (size_t i = 0; i < segments; ++i)
    {
        if (ignoreEnds && (i == 0 || i + 1 == segments))
            continue;
        const float d = samples[i].position.distanceTo(samples[i + 1].position);
        if (d > 1e-10f && d < best)
            best = d;
    }
    return best;
}

// Walks the segments until the one holding the distance t * length, then blends its two ends. With
// samples at 0, 1 and 3 along an axis, t = 0.5 gives d = 1.5; the second segment starts at 1 and
// is 2 long, so f = 0.25 and the position is 1.5. Only position and normal are filled in; other
// sample fields keep their defaults.
LcSketchSample LcSketchLine::sampleAt(float t) const
{
    LcSketchSample out;
    out.normal = Point3(1, 0, 0);
    if (samples.size() < 2)
    {
        if (!samples.empty())
            out.position = samples[0].position;
        return out;
    }
    if (!(t >= 0.0f))  // NaN as well
        t = 0.0f;
    t = std::min(t, 1.0f);
    // The ends return the stored values directly, so resampled lines meet their end positions
    // without rounding error.
    if (t == 0.0f)
    {
        out.position = samples.front().position;
        out.normal = samples.front().normal;
        return out;
    }
    if (t == 1.0f)
    {
        out.position = samples.back().position;
        out.normal = samples.back().normal;
        return out;
    }
    const float d = t * length();
    float before = 0.0f;
    size_t b = samples.size() - 1;
    float segment = 0.0f;
    for (size_t i = 1; i < samples.size(); ++i)
    {
        segment = samples[i - 1].position.distanceTo(samples[i].position);
        if (before + segment >= d)
        {
            b = i;
            break;
        }
        // The last segment is not added, so if none reaches d, `before` still marks the start of
        // the segment that b names.
        if (i + 1 < samples.size())
            before += segment;
    }
    const LcSketchSample& sa = samples[b - 1];
    const LcSketchSample& sb = samples[b];
    // Guards against dividing by zero when the samples coincide.
    const float f = segment > 0.0f ? std::clamp((d - before) / segment, 0.0f, 1.0f) : 0.0f;
    out.position = sa.position + (sb.position - sa.position) * f;
    out.normal = normalised(sa.normal * (1.0f - f) + sb.normal * f);
    return out;
}

// The middle is by sample index, not by length: 4 samples give the one at index 2.
Point3 LcSketchLine::getMiddlePoint() const
{
    if (samples.empty())
        return Point3();
    return samples[samples.size() / 2].position;
}

// Finds the segment of each line nearest to the point, then tests that pair against each other.
// The reach R is the longest segment of both lines. It also returns true when either line has no
// segment within reach, leaving that line's indices as the caller set them, so the return value
// alone does not prove a hit.
bool LcSketchLine::closestSegmentPoint(const LcSketchLine& other, const Point3& point, int& thisA, int& thisB,
                                       Point3& thisPoint, int& otherA, int& otherB, Point3& otherPoint,
                                       Point3& closest) const
{
    float longest = 0.0f;
    for (const LcSketchLine* l : {this, &other})
        for (size_t i = 1; i < l->samples.size(); ++i)
        {
            const float d = l->samples[i - 1].position.squaredDistanceTo(l->samples[i].position);
            // Compares squared lengths, so segments up to 1e-5 long are ignored here.
            if (d > 1e-10f)
                longest = std::max(longest, d);
        }
    const float R = std::sqrt(longest);
    auto nearest = [&](const LcSketchLine& l, int& a, int& b, Point3& foot) {
        float best = std::numeric_limits<float>::infinity();
        bool found = false;
        for (size_t j = 0; j + 1 < l.samples.size(); ++j)
        {
            float distance = 0.0f;
            Point3 f;
            if (!point.distanceToSegment(l.samples[j].position, l.samples[j + 1].position, distance, &f))
                continue;
            if (distance <= R && distance < best)
            {
                best = distance;
                a = int(j);
                b = int(j) + 1;
                foot = f;
                found = true;
            }
        }
        return found;
    };
    const bool onThis = nearest(*this, thisA, thisB, thisPoint);
    const bool onOther = nearest(other, otherA, otherB, otherPoint);
    if (!onThis || !onOther)
        return true;
    float squared = 0.0f;
    return samples[size_t(thisA)].position.segmentsCloserThan(samples[size_t(thisB)].position,
                                                              other.samples[size_t(otherA)].position,
                                                              other.samples[size_t(otherB)].position, closest, R,
                                                              squared);
}

bool LcSketchLine::crossingNear(const LcSketchLine& other, const Point3& point, int& thisA, int& thisB,
                                Point3& thisPoint, int& otherA, int& otherB, Point3& otherPoint,
                                Point3& closest) const
{
    // Presetting -1 tells a real hit from the true that closestSegmentPoint returns without one.
    // Results go to locals first, so the caller's outputs change only on success.
    int a[2] = {-1, -1}, b[2] = {-1, -1};
    Point3 onThis, onOther, at;
    if (!closestSegmentPoint(other, point, a[0], a[1], onThis, b[0], b[1], onOther, at) || a[0] < 0 || b[0] < 0)
        return false;
    thisA = a[0];
    thisB = a[1];
    thisPoint = onThis;
    otherA = b[0];
    otherB = b[1];
    otherPoint = onOther;
    closest = at;
    return true;
}

// Fills resampledSamples and leaves the samples themselves alone. A count of 5 samples the
// fractions 0, 0.25, 0.5, 0.75 and 1; a count below 2 leaves the list empty.
void LcSketchLine::resampleToCount(int count)
{
    resampledSamples.clear();
    if (samples.size() < 2 || count < 2)
        return;
    resampledSamples.reserve(size_t(count));
    resampledSamples.push_back(sampleAt(0.0f));
    // Fractions by index, so a zero-length line gives i / (count - 1) too.
    for (int i = 1; i <= count - 2; ++i)
        resampledSamples.push_back(sampleAt(float(i) / float(count - 1)));
    resampledSamples.push_back(sampleAt(1.0f));
}

void LcSketchLine::resampleBySpacing(float spacing)
{
    if (divisions.isGeometry)
        return;
    // The negated test also catches NaN. An unusable spacing falls back to the shortest segment,
    // which may be infinite and is checked for that below.
    if (!(spacing >= 1e-10f))
        spacing = samples.size() < 2 ? 0.0f : minSegmentLength(false);
    const float L = length();
    std::vector<LcSketchSample> fresh;
    if (samples.size() >= 2 && L > 0.0f && std::isfinite(spacing) && spacing > 0.0f)
    {
        // Samples by index, at most length / spacing + 1 of them: a step
        // too small to move t in single precision still ends, and a huge
        // count is capped (the spacing then widens) to bound the memory.
        constexpr double maxSamples = 1e6;
        const double steps = double(L) / double(spacing);
        double step = double(spacing) / double(L);
        // Length 10 with spacing 3 gives 3.33 steps and so 4 samples, at 0, 0.3, 0.6 and 0.9 of
        // the length; the end is added separately and the last gap is 1.
        size_t count = size_t(std::min(std::floor(steps), maxSamples)) + 1;
        if (steps > maxSamples)
            step = 1.0 / maxSamples;
        for (size_t i = 0; i < count; ++i)
        {
            const double t = double(i) * step;
            if (t > 1.0)
                break;
            fresh.push_back(sampleAt(float(t)));
        }
    }
    else
        fresh.push_back(sampleAt(0.0f));
    // The stored last sample is appended whole, so the line's end keeps its position and its flags
    // whatever remainder the spacing leaves.
    if (!samples.empty())
    {
        if (closed)
            fresh.push_back(samples.front());
        fresh.push_back(samples.back());
    }
    samples = std::move(fresh);
    activePointIndex = -1;
}

void LcSketchLine::setNumDivisions(int n)
{
    // On a geometry line with at least two samples this count is replaced at once by the number of
    // segments.
    divisions.numDivisions = n;
    divisions.computeDivisionPoints();
}

// Moves each free sample toward the midpoint of its neighbours: weight 0 keeps it, 1 puts it on
// the midpoint. A point at 4 between neighbours at 0 and 2 goes to 2.5 with weight 0.5. The
// weights need one entry per sample, which brushSmooth checks and the other callers build.
void LcSketchLine::smoothWith(const std::vector<float>& weights, const std::vector<int>* pinned)
{
    if (divisions.isGeometry || samples.size() < 3)
        return;
    // Neighbours are read from this copy, so a result does not depend on samples already smoothed
    // in the same pass.
    const std::vector<LcSketchSample> old = samples;
    const size_t n = old.size();
    auto isPinned = [&](size_t i) {
        return pinned && std::find(pinned->begin(), pinned->end(), int(i)) != pinned->end();
    };
    auto smoothed = [&](size_t i, size_t prev, size_t next, float w, LcSketchSample& out) {
        const Point3 mid = (old[prev].position + old[next].position) * 0.5f;
        const Point3 meanNormal = normalised((old[prev].normal + old[next].normal) * 0.5f);
        out.position = mid * w + old[i].position * (1.0f - w);
        out.normal = normalised(meanNormal * w + old[i].normal * (1.0f - w));
    };
    for (size_t i = 1; i + 1 < n; ++i)
        if (old[i].movable && !isPinned(i))
            smoothed(i, i - 1, i + 1, weights[i], samples[i]);
    // The two ends of a closed line are one place, so their neighbours are samples 1 and n - 2 and
    // both ends take the same value, which keeps the loop shut. Pinning either end holds both.
    if (closed && n > 5 && !isPinned(0) && !isPinned(n - 1))
    {
        LcSketchSample value = old[0];
        smoothed(0, 1, n - 2, weights[0], value);
        if (old[0].movable)
        {
            // Position and normal are set singly because `value` started as the first sample,
            // whose other fields must not overwrite those of the last.
            samples[0].position = value.position;
            samples[0].normal = value.normal;
        }
        if (old[n - 1].movable)
        {
            samples[n - 1].position = value.position;
            samples[n - 1].normal = value.normal;
        }
    }
}

void LcSketchLine::smooth(float factor)
{
    smoothWith(std::vector<float>(samples.size(), factor), nullptr);
}

void LcSketchLine::smoothPoints(float factor, const std::vector<int>& pinnedIndices)
{
    smoothWith(std::vector<float>(samples.size(), factor), &pinnedIndices);
}

bool LcSketchLine::brushSmooth(const std::vector<float>& weights)
{
    if (weights.size() < samples.size())
        return false;
    smoothWith(weights, nullptr);
    return true;
}

void LcSketchLineDivisions::computeDivisionPoints()
{
    // Cleared before the checks, so a line that is too short or has no divisions ends up without
    // points instead of with old ones.
    points.clear();
    if (!line || line->samples.size() < 2)
        return;
    if (isGeometry)
    {
        // A geometry line uses its own samples as division points, so the count follows from them:
        // 6 samples make 5 divisions.
        numDivisions = int32_t(line->samples.size()) - 1;
        for (const LcSketchSample& s : line->samples)
            points.push_back({s.position, s.normal});
        return;
    }
    // n divisions give n + 1 points, evenly spaced along the length: 4 gives the fractions 0,
    // 0.25, 0.5, 0.75 and 1.
    const int n = numDivisions;
    if (n < 1)
        return;
    auto at = [&](float t) {
        const LcSketchSample s = line->sampleAt(t);
        points.push_back({s.position, s.normal});
    };
    if (n == 1)
    {
        at(0.0f);
        at(1.0f);
        return;
    }
    // Fractions by index: a line of zero length still gets n + 1 points.
    for (int i = 0; i < n; ++i)
        at(float(i) / float(n));
    at(1.0f);
}
