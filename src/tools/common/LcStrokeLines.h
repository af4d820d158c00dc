#pragma once

// Line edits shared by the tools that draw free-hand lines on the reference
// surface (Guide Lines, Draw): snapping to border vertices, closing a line
// onto its own first point, mirrored copies, welding, inserting a crossing,
// averaging joined samples, projections onto the surface and the symmetry
// plane, and the section lines of a drag across the view. The texts, radii
// and what a tool does around them stay with the tool.

#include "common/Point3.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class LcInterfaceServices;
class LcScene;
class LcSketch;
class LcSketchLine;

struct LcBorderVertexSnap
{
    bool found = false;
    uint32_t objectId = 0;
    int vertex = -1;
    Point3 position;
};

// The sample a hovering stroke snaps to: on the active line first, else on
// any line, within `radius` of the point in the scene and within the snap
// distance on screen; `endsOnly` limits it to line ends. False (outputs
// untouched) when none.
bool findLineSnap(LcScene* scene, LcSketch& sketch, const Point3& point, float radius, bool endsOnly,
                  int& line, int& sample);

// The border vertex of a visible mesh nearest to the point, strictly closer
// than the radius.
LcBorderVertexSnap findBorderVertexSnap(LcScene* scene, const Point3& point, float radius);

// Whether a line being drawn has come back onto its own first sample: the
// line is open, has more than five samples, is longer than ten times the
// radius (a length, whatever the scan's scale) and the point lies within the
// radius of the first sample.
bool reachesOwnFirstPoint(const LcSketchLine& line, const Point3& point, float radius);

// Closes the line onto its first sample by appending a copy of it; false
// (and nothing changes) for a line of five samples or fewer.
bool closeLineOntoFirst(LcSketchLine& line);

// A new line (not active, the same type byte) holding the mirrored samples
// of the source; null without symmetry.
LcSketchLine* addMirroredCopy(LcScene* scene, LcSketch& sketch, const LcSketchLine& source);

// Every sample to the nearest point of the visible reference meshes; with
// movePositions off only the normals are taken from the surface.
void projectSamplesOnReference(LcScene* scene, LcSketchLine& line, bool movePositions);

// Every sample onto the symmetry plane and from there to the surface, worked
// on a copy: the line changes only when some sample reached the surface.
bool projectLineOnSymmetryPlane(LcScene* scene, LcSketchLine& line);

// Welds target onto an end of active: target is turned to start at its
// sample `targetSample`, active to end next to it, then target's samples are
// appended to active and target is deleted. False when nothing fits.
bool weldLines(LcSketch& sketch, LcSketchLine& active, LcSketchLine& target, int targetSample);

// Inserts the crossing point after sample a of the active line and after
// sample b of the target; both places are checked first, so either both
// lines change or neither.
bool insertCrossing(LcSketchLine& active, int a, LcSketchLine& target, int b, const Point3& point);

// For each record {sample A, line A, sample B, line B}, both samples take
// the mean position and the unit mean normal; records out of range are
// passed over.
void averageJoinedSamples(LcSketch& sketch, const std::vector<std::array<int32_t, 4>>& records);

// The closed plane-section lines through the drag between two window points
// (GL orientation), resampled at the spacing, each appended as a new closed
// line of the sketch (active when makeActive); `added` is called for each
// new line. The number of lines added.
int addSectionLines(LcScene* scene, LcInterfaceServices* interface, LcSketch& sketch,
                    const float start[2], const float end[2], float spacing, bool makeActive,
                    const std::function<void(LcSketchLine*)>& added);
