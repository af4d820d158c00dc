#pragma once

// The two searches that make the Draw tool's build slow on large drawings
// and meshes, kept apart from the tool so they can be measured and checked
// against the plain scans they replace:
//  - the crossings of two strokes, found segment by segment;
//  - the weld scans that join new vertices to each other and to the mesh.

#include "common/Point3.h"

#include <cstdint>
#include <utility>
#include <vector>

class LcMesh;
class LcSketchOldStroke;

// The boxes of a stroke's segments, sorted along x, so the segments of one
// stroke that can come near a segment of another are found without testing
// every pair.
class LcStrokeSegmentBoxes
{
public:
    LcStrokeSegmentBoxes() = default;
    explicit LcStrokeSegmentBoxes(const LcSketchOldStroke& stroke);

    // The whole stroke's box, and whether it has a segment.
    bool empty() const { return order.empty(); }
    bool near(const LcStrokeSegmentBoxes& other, float margin) const;
    // Appends, in ascending order, the segments whose box comes within the
    // margin of the box [low, high].
    void segmentsNear(const Point3& low, const Point3& high, float margin, std::vector<int32_t>& out) const;

    Point3 strokeLow, strokeHigh;

private:
    std::vector<Point3> lows, highs;  // by segment
    std::vector<int32_t> order;      // segments by ascending low x
    std::vector<float> orderLowX;    // low x in that order
    float widestX = 0.0f;
};

// The crossings of stroke a with stroke b: exactly the markers, in the same
// order, that LcSketchOldStroke::collectIntersections appends (a segment
// pair closer than the tolerance gives one marker at the point of a's
// segment nearest to b's), but only segment pairs whose boxes come within
// the tolerance are tested. True when any was found.
// With onePerContact, close pairs that are neighbours along both strokes
// (segment indices within one of each other, directly or through other
// close pairs) are one place where the lines meet and give one marker: the
// closest pair's (the first of equally close ones). A tolerance wider than
// the sample spacing otherwise makes one crossing of two lines a cluster of
// markers that grows with the square of their ratio.
bool lcStrokeCrossings(const LcSketchOldStroke& a, const LcStrokeSegmentBoxes& boxesA,
                       const LcSketchOldStroke& b, const LcStrokeSegmentBoxes& boxesB, float tolerance,
                       LcSketchOldStroke& target, int attributeSlot, int32_t value, bool onePerContact = false);

// The same one marker per contact, found the plain way: every close pair's
// marker is made first and the list grouped afterwards. lcStrokeCrossings
// groups the pairs while it meets them instead (a drawing of long lines
// with a tolerance wide beside the sample spacing has millions of close
// pairs and a few hundred contacts); this form is the reference it is
// checked against.
bool lcStrokeCrossingsGroupedAfter(const LcSketchOldStroke& a, const LcStrokeSegmentBoxes& boxesA,
                                   const LcSketchOldStroke& b, const LcStrokeSegmentBoxes& boxesB, float tolerance,
                                   LcSketchOldStroke& target, int attributeSlot, int32_t value);

// The weld scan of the build: every vertex j whose mark is not 0, in index
// order, takes the nearest other vertex whose mark is `partnerMark` (the
// lowest index among equally near ones) and, when it lies within `distance`
// (compared in double precision), welds it into j, again until j has no
// such partner. This is what a scan restarted from the first vertex after
// every weld gives, in the same order: a weld moves no vertex and only
// removes the partner, so no vertex already passed can gain one. The
// partners are found through a k-d tree over the vertices of the partner
// mark near the marked ones, the welds are made in one pass
// (lcWeldVertexPairs) and the faces searched again; with `finish` the
// border flags and render data follow (lcFinishWelds), otherwise the caller
// runs lcFinishWelds once after its last scan. Returns the number of welds.
int lcWeldMarkedVertices(LcMesh& mesh, int partnerMark, double distance, bool finish = true);

// The whole-mesh updates after weld scans: border flags when any scan
// welded, then the render data.
void lcFinishWelds(LcMesh& mesh, bool welded);

// Welds in bulk: each pair (a, b), by indices before the call, welds a into
// b as LcMesh::weldVertex(a, b, false) called pair after pair would (a b
// welded later carries a's edges on), then the self and repeated edges go
// as LcMesh::removeDuplicateEdges takes them; each array is compacted once
// instead of once per weld. Pairs naming a vertex out of range, one already
// welded away, or a vertex with itself are skipped. The caller runs the
// face search (LcMesh::updateGeometry). Returns the number of welds.
int lcWeldVertexPairs(LcMesh& mesh, const std::vector<std::pair<int32_t, int32_t>>& pairs);
