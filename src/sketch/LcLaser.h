#pragma once

#include "common/Point3.h"
#include "sketch/LcLaserScene.h"
#include "spatial/LcLaserLine.h"

#include <QString>

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class LcInterfaceServices;
class LcSketch;
class LcSketchLine;

struct LcLaserTracePoint
{
    Point3 position;
    Point3 normal;
    int32_t recordIndex = 0;
};

// Plane-section lines: the curves in which the plane through the view rays
// of a stroke's two ends cuts the reference meshes, chained from the cut
// records into sketch lines of the laser's own sketch.
class LcLaser
{
public:
    LcLaser(LcLaserScene* scene, LcInterfaceServices* interface);
    ~LcLaser();
    LcLaser(const LcLaser&) = delete;
    LcLaser& operator=(const LcLaser&) = delete;

    LcLaserScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcSketch* sketch = nullptr;  // owned: the finished lines
    bool silent = true;
    bool timeSteps = false;
    bool fuse = true;
    float fuseThreshold = 0.0f;
    bool cleanup = true;
    int32_t cleanupThresh = 5;
    bool resample = false;
    float resampleSpacing = 0.0f;
    Point3 strokeStart;  // window points, y from the top
    Point3 strokeEnd;
    Point3 planePoint;
    Point3 planeNormal;
    std::vector<LcLaserLine> rawSegments;
    std::vector<LcLaserTracePoint> traceBuffer;

    // Log lines (when not silent) and step timings (with timeSteps).
    std::function<void(const QString&)> logSink;
    std::function<void(const QString&)> startStep;
    std::function<void()> logStepTime;

    void clear();
    bool scanScene(const Point3& start, const Point3& end, bool keepAll);
    // The same for one mesh given as matrices (vertex rows x, y, z; face rows
    // of three vertex indices). Its records carry mesh index 0 and the trace
    // uses this mesh's own triangles; faces with an index out of range are
    // passed over. False at once for an empty matrix.
    bool scanMesh(const Point3& start, const Point3& end, const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                  bool keepAll);
    // Within the stroke: the point's projection parameter on HA -> HB, the
    // stroke ends' view rays met on the point's view plane, lies in [0, 1].
    bool isWithinStroke(const Point3& point);
    void processIntersections();
    // The cut record of each cut triangle of one mesh (the last one where a
    // triangle has several), sized by the cut rather than by the mesh: a
    // table over every triangle of a multi-million-triangle reference was
    // cleared on every scan, which cost more than the whole cut.
    class RecordTable
    {
    public:
        void add(uint32_t triangle, int32_t record) { entries.emplace_back(triangle, record); }
        // Sorts by triangle, keeping the last record added for each.
        void finish();
        // The record of the triangle, or -1.
        int32_t find(uint32_t triangle) const;

    private:
        std::vector<std::pair<uint32_t, int32_t>> entries;
    };
    void traceRawLine(int recordIndex, int pointIndex, int mesh, const RecordTable& table,
                      std::vector<LcLaserTracePoint>& out);

private:
    bool keepRecords(std::vector<LcLaserLine>& found, bool keepAll);
    void log(const QString& text) const;
    void step(const char* name) const;
};

// Joins lines of a sketch whose ends lie closer than the threshold.
void fuseSketchLines(LcSketch& sketch, float threshold);
// The pair of lines with the nearest ends (see the rules); none for fewer
// than two eligible lines.
std::pair<LcSketchLine*, LcSketchLine*> bestLineMatch(LcSketch& sketch);
