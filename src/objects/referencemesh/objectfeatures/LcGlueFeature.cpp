/*
 * Rebuilds the visible reference geometry as one mesh by way of a volume. A run gathers V and F,
 * caps the border loops, joins both into plain point and triangle lists, and derives the voxel
 * size from the mesh extent and the resolution. It refuses a volume that would need too much
 * memory before starting the conversion, whose callback fills the result directly from the surface
 * arrays. Normals, colours and visibility follow once the faces are stored. Each early exit ends
 * the progress display and leaves the result empty and hidden.
 */
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"

#include "common/LcEigenMesh.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/objectfeatures/LcGlueCore.h"
#include "objects/referencemesh/objectfeatures/glue/GlueVolume.h"
#include "scene/LcScene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace
{

// Returns 0 when the system does not report the values, which makes glue() skip its memory check.
// Both factors become double before the product, so it cannot overflow a long.
double physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 0.0;
}

}  // namespace

const LcResultMeshTable& LcGlue::glueTable()
{
    static const LcResultMeshTable table = [] {
        LcResultMeshTable t;
        t.typeId = QStringLiteral("LcGlue");
        t.displayName = QStringLiteral("Glue");
        t.panelId = QStringLiteral("glue");
        t.title = QStringLiteral("Glue");
        t.formPath = QStringLiteral("ui/referencemesh/glue.ui");
        t.prefix = QStringLiteral("glue");
        t.processButton = QStringLiteral("glue_process");
        t.resetButton = QStringLiteral("glue_reset");
        t.saveButton = QStringLiteral("glue_save");
        // glue() clears the old result and the loop and cap lists itself at its start.
        t.resetBeforeProcess = false;
        t.matrixStyle = true;
        t.exportTitle = QStringLiteral("Export Glue Mesh");
        t.faceLine = QStringLiteral("\nFaces:\t\t");
        return t;
    }();
    return table;
}

LcGlue::LcGlue(const QString& name, LcConnection* connection, LcObject* object)
    : LcResultMeshFeature(glueTable(), name, connection, object)
{
}

LcGlue::~LcGlue() = default;

// Gives the memory of the matrices and lists back, not just their contents; clear alone would keep
// the capacity. The voxel size of the last run stays readable.
void LcGlue::reset()
{
    V = LcVertexMatrix();
    F = LcFaceMatrix();
    loops.clear();
    loops.shrink_to_fit();
    capTriangles.clear();
    capTriangles.shrink_to_fit();
    LcResultMeshFeature::reset();
}

// Without a reference mesh the extent is 0, which gives a voxel size of 0 and makes glue() stop
// with its warning.
float LcGlue::largestExtent() const
{
    const LcReferenceMesh* reference = referenceMesh();
    if (!reference)
        return 0.0f;
    const float* size = reference->stats.meshSize;
    return std::max({size[0], size[1], size[2]});
}

void LcGlue::glue()
{
    if (!object || !scene)
        return;
    LcInterfaceServices* hub = interface;
    // The previous result goes first; without one nothing may hide the
    // reference mesh.
    result->clear();
    result->visible = false;
    busy = false;
    capTriangles.clear();
    loops.clear();

    if (hub)
        hub->setProgress(QStringLiteral("Init mesh..."), 1);
    lcLog(hub, "Init mesh...");
    if (hub)
        hub->restartTaskTimer();
    scene->gatherReferenceGeometry(V, F);
    if (hub)
        hub->logTaskTime();
    if (F.rows() == 0)
    {
        if (hub)
            hub->endProgress();
        lcLog(hub, "Warning:", "No visible geometry to glue!");
        if (hub)
            hub->alert("No visible geometry to glue!");
        repaint();
        return;
    }

    if (hub)
        hub->setProgress(QStringLiteral("Process mesh..."), 5);
    lcLog(hub, "Build borders...");
    if (hub)
        hub->restartTaskTimer();
    // The loops hold row numbers of V, so they are usable only together with this gathered matrix,
    // which the run releases further down.
    loops = boundaryLoops(F, V.rows());
    if (hub)
        hub->logTaskTime();
    lcLog(hub, "Got", int(loops.size()), "loops");

    if (hub)
        hub->setProgress(QStringLiteral("Process mesh..."), 40);
    lcLog(hub, "Triangulate holes...");
    if (hub)
        hub->restartTaskTimer();
    // Caps are built while V still holds the positions. A loop that could not be split is only
    // logged: its hole goes into the volume open, and the run continues.
    const LcGlueCaps caps = lcGlueCapLoops(V, loops);
    for (size_t count : caps.failed)
        lcLog(hub, "fail", qulonglong(count), "verts");
    for (size_t count : caps.fans)
        lcLog(hub, "Fan cap around the centre of a loop of", qulonglong(count), "verts");
    capTriangles = caps.triangles;
    if (hub)
        hub->logTaskTime();
    lcLog(hub, "Triangulated", qulonglong(capTriangles.size()));

    lcLog(hub, "Build points...");
    if (hub)
        hub->restartTaskTimer();
    // The order of this list is fixed by the cap indices: first every row of V, then the fan
    // centres in the order they were added. With 500 rows and two centres, the centres must land
    // at 500 and 501.
    std::vector<std::array<float, 3>> points;
    points.reserve(size_t(V.rows()) + caps.centres.size());
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        points.push_back({float(V(i, 0)), float(V(i, 1)), float(V(i, 2))});
    for (const auto& c : caps.centres)
        points.push_back({float(c[0]), float(c[1]), float(c[2])});
    lcLog(hub, "Build triangles...");
    std::vector<std::array<uint32_t, 3>> triangles;
    triangles.reserve(size_t(F.rows()) + capTriangles.size());
    for (Eigen::Index t = 0; t < F.rows(); ++t)
        triangles.push_back({uint32_t(F(t, 0)), uint32_t(F(t, 1)), uint32_t(F(t, 2))});
    // Cap triangles can be appended unchanged, because they already use the numbering of the
    // joined point list.
    triangles.insert(triangles.end(), capTriangles.begin(), capTriangles.end());
    if (hub)
        hub->logTaskTime();

    // The resolution is the number of voxels along the largest extent: an extent of 200 at
    // resolution 400 gives voxels of 0.5. Values below 1 are raised, so the division below never
    // sees zero or a negative number.
    int resolution = object->getIntProperty(QStringLiteral("glue_resolution"));
    if (resolution < 1)
    {
        lcLog(hub, "Warning:", "Resolution", resolution, "raised to", 1);
        resolution = 1;
    }
    voxelSize = float(largestExtent() / float(resolution));
    lcLog(hub, "Voxel size", voxelSize);
    // The negated comparison also catches NaN, and the second test catches infinity. A zero extent
    // ends here as well, before anything divides by the voxel size.
    if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize))
    {
        if (hub)
            hub->endProgress();
        lcLog(hub, "Warning:", "No visible geometry to glue!");
        if (hub)
            hub->alert("No visible geometry to glue!");
        repaint();
        return;
    }
    // Refused before the volume exists: a band that would not fit.
    const double bytes = lcGlueEstimateBytes(lcGlueSurfaceArea(V, F), double(voxelSize), glueVolumeHalfWidth());
    // A memory size of 0 means unknown and lets the run go on. Otherwise the estimate may take at
    // most half of the machine's memory; since it grows with the square of the resolution, halving
    // the resolution cuts it to a quarter.
    const double memory = physicalMemoryBytes();
    if (memory > 0.0 && bytes > memory / 2.0)
    {
        if (hub)
            hub->endProgress();
        const QString text = QStringLiteral("Glue resolution %1 would need about %2 GB of memory, more than "
                                            "half of this machine's: lower the resolution.")
                                 .arg(resolution)
                                 .arg(bytes / 1.0e9, 0, 'f', 1);
        lcLog(hub, "Warning:", text);
        if (hub)
            hub->alertText(text);
        repaint();
        return;
    }
    // The gathered matrices are in the lists above now: they go before the
    // volume is built, which is the run's peak.
    V = LcVertexMatrix();
    // From here on the members are empty, so later steps must use the points and triangles lists.
    F = LcFaceMatrix();

    if (hub)
        hub->setProgress(QStringLiteral("Process mesh..."), 60);
    lcLog(hub, "Mesh to volume...");
    GlueVolumeTimes times;
    uint32_t quadCount = 0;
    size_t triangleCount = 0;
    size_t pointCount = 0;
    // The result is filled from the library's own arrays while they live,
    // each face reversed: the extraction winds its faces inwards.
    glueVolumeConvert(points, triangles, voxelSize, [&](const GlueVolumeSurface& surface) {
        lcLog(hub, "Fill result...");
        if (hub)
            hub->restartTaskTimer();
        // The counts are copied out because the surface may be read only inside this callback,
        // while the log lines after the conversion still need them.
        pointCount = surface.pointCount;
        triangleCount = surface.triangleCount;
        quadCount = uint32_t(surface.quadCount);
        result->resizeVertices(uint32_t(surface.pointCount), false);
        // Every face gets four corner slots, the most that occur here; triangles use three of
        // them. Quads take the first face numbers and triangles follow.
        result->resizeFaces(quadCount + uint32_t(surface.triangleCount), 4, false);
        const uint32_t faceTotal = quadCount + uint32_t(surface.triangleCount);
        // The result has its full size before the parallel loops start, and each index writes only
        // its own vertex or face, so the threads need no lock. Resizing inside the loops would
        // break this.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, surface.pointCount, 4096),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i)
                                  result->setVertex(uint32_t(i), surface.points[3 * i], surface.points[3 * i + 1],
                                                    surface.points[3 * i + 2]);
                          });
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, faceTotal, 4096),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t f = r.begin(); f != r.end(); ++f)
                              {
                                  if (f < quadCount)
                                  {
                                      result->setFaceCornerCount(f, 4);
                                      // Counting c downwards from 3 reverses the winding: quad 2
                                      // reads entries 11, 10, 9 and 8. The index is widened to
                                      // size_t first, so large quad counts do not overflow 32
                                      // bits.
                                      for (uint32_t c = 0; c < 4; ++c)
                                          result->setFaceVertex(f, c, int32_t(surface.quads[4 * size_t(f) + 3 - c]));
                                      continue;
                                  }
                                  // Triangles are numbered after the quads: with 10 quads, face 12
                                  // is triangle 2 and reads entries 8, 7 and 6, again reversed.
                                  const size_t t = f - quadCount;
                                  result->setFaceCornerCount(f, 3);
                                  for (uint32_t c = 0; c < 3; ++c)
                                      result->setFaceVertex(f, c, int32_t(surface.triangles[3 * t + 2 - c]));
                              }
                          });
        if (hub)
            hub->logTaskTime();
    }, &times);
    lcLog(hub, "Mesh to volume", times.meshToVolume, "seconds");
    if (hub)
        hub->setProgress(QStringLiteral("Glue mesh..."), 70);
    lcLog(hub, "Volume to mesh", times.volumeToMesh, "seconds");
    lcLog(hub, "Got", qulonglong(pointCount), "points and", qulonglong(triangleCount), "triangles and",
          qulonglong(quadCount), "quads");
    lcLog(hub, "Build normals...");
    if (hub)
        hub->restartTaskTimer();
    // The normals depend on the corner order, so they can be computed only after the callback has
    // stored the reversed faces.
    result->computeNormals();
    if (hub)
        hub->logTaskTime();
    transferColors();
    result->visible = true;
    lcLog(hub, "Glue mesh:", result->numVertices, "vertices and", result->numFaces, "faces.");
    lcLog(hub, "Done");
    if (hub)
        hub->endProgress();
    finishRun();
}
