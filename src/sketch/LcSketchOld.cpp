/*
 * Records strokes as lists of samples and answers geometric queries on them. beginStroke adds a
 * stroke and makes it current; addPoint and appendSample then add to that stroke and return false
 * while there is none. The recorder owns its strokes through raw pointers, so deleteAllStrokes,
 * which the destructor also runs, ends the life of every pointer handed out by beginStroke or
 * getStroke. The queries that take a stroke index turn a bad one into false or null.
 */
#include "sketch/LcSketchOld.h"

#include <algorithm>
#include <cmath>

LcSketchOldStroke::LcSketchOldStroke(int primitive, const std::array<int32_t, 10>* attributes, float lineWidth)
    : primitive(primitive), lineWidth(lineWidth)
{
    // A null pointer leaves the member's zeros in place; this-> is needed because the parameter
    // hides the member.
    if (attributes)
        this->attributes = *attributes;
}

bool LcSketchOldStroke::getSample(int index, LcSketchOldSample& out) const
{
    if (index < 0 || size_t(index) >= samples.size())
        return false;
    out = samples[size_t(index)];
    return true;
}

void LcSketchOldStroke::setSample(int index, const LcSketchOldSample& sample)
{
    if (index >= 0 && size_t(index) < samples.size())
        samples[size_t(index)] = sample;
}

Point3 LcSketchOldStroke::tangentAt(int index, int step) const
{
    const int n = int(samples.size());
    if (step < 1 || n < step || index < 0 || index >= n)
        return Point3(1, 0, 0);
    // Near the end the tangent is the one of the last full step; the walk to
    // a sample far enough away stops at the last sample.
    const int from = index < n - step ? index : std::max(n - 1 - step, 0);
    // With 10 samples and step 3, index 8 starts from sample 6, so the first sample tried is 9.
    // The test in the loop is on a squared length: 1e-4 there means a distance of 0.01.
    const Point3& p = samples[size_t(from)].position;
    for (int q = from + step; q < n; ++q)
    {
        Point3 d = samples[size_t(q)].position - p;
        if (d.squaredLength() >= 1e-4f)
        {
            d.normalize();
            return d;
        }
    }
    return Point3(1, 0, 0);
}

// Works in squared distance throughout, the returned value included. An end counts only below
// 1000, so when both are farther end is -1 and the result 1000. On a tie the first sample wins.
float LcSketchOldStroke::closestEnd(const Point3& point, int& end) const
{
    if (samples.empty())
    {
        end = -1;
        return 1000.0f;
    }
    const float e = samples.front().position.squaredDistanceTo(point);
    float distance = 1000.0f;
    end = -1;
    if (e < 1000.0f)
    {
        end = 0;
        distance = e;
    }
    if (samples.size() > 1)
    {
        const float l = samples.back().position.squaredDistanceTo(point);
        if (l < distance)
        {
            end = int(samples.size()) - 1;
            distance = l;
        }
    }
    return distance;
}

// Walks the segments up to t times the total length and interpolates there. For samples at 0, 1
// and 3 on an axis, t = 0.5 targets length 1.5, lands in the second segment with u = 0.25 and
// gives 1.5; the slot receives 1, the index of that segment's first sample. Other fields of out
// are left as they were.
bool LcSketchOldStroke::sampleAtLength(float t, LcSketchOldSample& out, int attributeSlot) const
{
    // The range test is negated so that a NaN t is refused as well.
    if (!(t >= 0.0f && t <= 1.0f) || samples.empty())
        return false;
    // This path returns before the slot is written, so at the ends, or with a single sample, the
    // caller's own value stays in it.
    if (t == 0.0f || t == 1.0f || samples.size() < 2)
    {
        const LcSketchOldSample& s = t == 1.0f ? samples.back() : samples.front();
        out.position = s.position;
        out.normal = s.normal;
        return true;
    }
    float L = 0.0f;
    for (size_t i = 1; i < samples.size(); ++i)
        L += samples[i - 1].position.distanceTo(samples[i].position);
    const float target = t * L;
    float before = 0.0f;
    size_t j = samples.size() - 1;
    for (size_t i = 1; i < samples.size(); ++i)
    {
        const float segment = samples[i - 1].position.distanceTo(samples[i].position);
        if (before + segment >= target)
        {
            j = i;
            break;
        }
        // The last segment is not added: if rounding leaves target beyond the summed length, j
        // stays on the last segment and u is clamped to 1, its far end.
        if (i + 1 < samples.size())
            before += segment;
    }
    const LcSketchOldSample& a = samples[j - 1];
    const LcSketchOldSample& b = samples[j];
    const float segment = a.position.distanceTo(b.position);
    const float u = segment > 0.0f ? std::clamp((target - before) / segment, 0.0f, 1.0f) : 0.0f;
    out.position = a.position + (b.position - a.position) * u;
    out.normal = a.normal + (b.normal - a.normal) * u;
    if (attributeSlot >= 0 && attributeSlot < 10)
        out.attributes[size_t(attributeSlot)] = int32_t(j) - 1;
    return true;
}

// Tests each segment of this stroke against each of other, so the cost grows with the product of
// their sizes. Markers are appended to target, whose existing samples stay.
bool LcSketchOldStroke::collectIntersections(const LcSketchOldStroke& other, float distance,
                                             LcSketchOldStroke& target, int attributeSlot, int32_t value) const
{
    if (samples.size() < 2 || other.samples.size() < 2)
        return false;
    // Markers go to a copy first: the target may be one of the two strokes.
    std::vector<LcSketchOldSample> markers;
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        for (size_t j = 0; j + 1 < other.samples.size(); ++j)
        {
            Point3 closest;
            float squared = 0.0f;
            if (!samples[i].position.segmentsCloserThan(samples[i + 1].position, other.samples[j].position,
                                                        other.samples[j + 1].position, closest, distance, squared))
                continue;
            LcSketchOldSample marker;
            marker.position = closest;
            marker.normal = samples[i].normal;
            marker.color = Point3(1, 0, 0);
            for (int k = 0; k < 8; ++k)
                marker.attributes[size_t(k)] = -1;
            if (attributeSlot >= 0 && attributeSlot < 10)
                marker.attributes[size_t(attributeSlot)] = value;
            // Slots 8 and 9 hold the segment indices in this stroke and in other. They are written
            // last, so they win over value if attributeSlot names one of them.
            marker.attributes[8] = int32_t(i);
            marker.attributes[9] = int32_t(j);
            markers.push_back(marker);
        }
    target.samples.insert(target.samples.end(), markers.begin(), markers.end());
    return !markers.empty();
}

void LcSketchOldStroke::reverse()
{
    std::reverse(samples.begin(), samples.end());
}

// The sort is stable, so samples with equal values keep their order. Sorting markers from
// collectIntersections by slot 9 orders them by segment of the other stroke.
void LcSketchOldStroke::sortByAttribute(int slot)
{
    if (slot < 0 || slot >= 10)
        return;
    std::stable_sort(samples.begin(), samples.end(), [slot](const LcSketchOldSample& a, const LcSketchOldSample& b) {
        return a.attributes[size_t(slot)] < b.attributes[size_t(slot)];
    });
}

void LcSketchOldStroke::interpolateColors(const Point3& endColor, const Point3& startColor)
{
    const float n = float(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const float f = float(i) / n;
        samples[i].color = startColor * (1.0f - f) + endColor * f;
    }
}

void LcSketchOldStroke::clear()
{
    active = false;
    samples.clear();
    samples.shrink_to_fit();
}

LcSketchOld::LcSketchOld(QObject* parent) : QObject(parent) {}

LcSketchOld::~LcSketchOld()
{
    deleteAllStrokes();
}

LcSketchOldStroke* LcSketchOld::beginStroke(float lineWidth, int primitive,
                                            const std::array<int32_t, 10>* attributes)
{
    // A new stroke starts active through its member default, so the others are switched off to
    // leave it the only active one.
    for (LcSketchOldStroke* s : strokes)
        s->active = false;
    auto* stroke = new LcSketchOldStroke(primitive, attributes, lineWidth);
    strokes.push_back(stroke);
    currentStroke = stroke;
    return stroke;
}

bool LcSketchOld::addPoint(const Point3& position, const Point3& normal, const Point3& color, bool withAttributes,
                           const std::array<int32_t, 10>& attributes)
{
    if (!currentStroke)
        return false;
    LcSketchOldSample s;
    s.position = position;
    s.normal = normal;
    s.color = color;
    if (withAttributes)
        s.attributes = attributes;
    currentStroke->appendSample(s);
    return true;
}

bool LcSketchOld::appendSample(const LcSketchOldSample& sample)
{
    if (!currentStroke)
        return false;
    currentStroke->appendSample(sample);
    return true;
}

// A bad index still deactivates all strokes but leaves currentStroke alone, so new points keep
// going to the stroke that was current.
void LcSketchOld::setActiveStroke(int index)
{
    for (LcSketchOldStroke* s : strokes)
        s->active = false;
    if (LcSketchOldStroke* s = getStroke(index))
    {
        s->active = true;
        currentStroke = s;
    }
}

bool LcSketchOld::isStrokeActive(int index) const
{
    const LcSketchOldStroke* s = getStroke(index);
    return s && s->active;
}

LcSketchOldStroke* LcSketchOld::getStroke(int index) const
{
    if (index < 0 || size_t(index) >= strokes.size())
        return nullptr;
    return strokes[size_t(index)];
}

bool LcSketchOld::getStrokeSample(int stroke, int sample, LcSketchOldSample& out) const
{
    const LcSketchOldStroke* s = getStroke(stroke);
    return s && s->getSample(sample, out);
}

bool LcSketchOld::strokeSampleAtLength(int stroke, float t, LcSketchOldSample& out, int attributeSlot) const
{
    const LcSketchOldStroke* s = getStroke(stroke);
    return s && s->sampleAtLength(t, out, attributeSlot);
}

int LcSketchOld::deleteAllStrokes()
{
    const int count = int(strokes.size());
    for (LcSketchOldStroke* s : strokes)
    {
        s->clear();
        delete s;
    }
    strokes.clear();
    // Reset together with the list, so that a later addPoint returns false and does not touch a
    // deleted stroke.
    currentStroke = nullptr;
    return count;
}
