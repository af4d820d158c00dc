/*
 * Rebuilds the reference mesh with a new face layout near a wanted face count and manages how the
 * outcome is displayed. A run stores the panel's settings, resets, copies the chosen triangles
 * into F and V, optionally turns sketch strokes into direction guides, and hands all of it to the
 * remeshing engine. The returned polygons are cleaned, copied into the result and shown.
 * faceToTriangle links the gathered faces to the reference triangles, so the guides can be built
 * only after the matrices. Display mode 0 shows the result, 1 the original and 2 both; a reset
 * goes to 1 and a completed run to 0.
 */
#include "objects/referencemesh/objectfeatures/LcRemeshFeature.h"

#include "common/LcEigenMesh.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcObject.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/objectfeatures/remesh/KernelLog.h"
#include "scene/LcScene.h"

#include <QThread>

#include <cmath>
#include <iostream>
#include <string>
#include <tuple>

const LcResultMeshTable& LcRemesh::remeshTable()
{
    static const LcResultMeshTable table = [] {
        LcResultMeshTable t;
        t.typeId = QStringLiteral("LcRemesh");
        t.displayName = QStringLiteral("Remesh");
        t.panelId = QStringLiteral("remesh");
        t.title = QStringLiteral("Remesh");
        t.formPath = QStringLiteral("ui/referencemesh/remesh.ui");
        t.prefix = QStringLiteral("remesher");
        t.processButton = QStringLiteral("remesher_process");
        t.resetButton = QStringLiteral("remesher_reset");
        t.saveButton = QStringLiteral("remesher_save");
        // The run resets first itself.
        t.resetBeforeProcess = false;
        t.matrixStyle = false;
        t.exportTitle = QStringLiteral("Export Remesh Mesh");
        t.faceLine = QStringLiteral("\nFaces:\t");
        return t;
    }();
    return table;
}

// The options are read in the body because they need the object that the base constructor has set.
LcRemesh::LcRemesh(const QString& name, LcConnection* connection, LcObject* object)
    : LcResultMeshFeature(remeshTable(), name, connection, object)
{
    displayMode = 0;
    readDisplayOptions();
}

LcRemesh::~LcRemesh() = default;

// Stores the panel's widget values as properties before reading them, so the fields match what the
// panel shows at that moment.
void LcRemesh::readDisplayOptions()
{
    if (!object)
        return;
    object->readWidgetsIntoProperties();
    readStoredDisplayOptions();
}

// Reads the stored properties only and uses the object unchecked, so each caller has to test it
// first.
void LcRemesh::readStoredDisplayOptions()
{
    smoothShade = object->getBoolProperty(QStringLiteral("remesher_smoothShade"));
    wireframe = object->getBoolProperty(QStringLiteral("remesher_wireframe"));
    readColors();
}

// Handles two cases: a switch of another panel only refreshes the drawing options from the stored
// values, while one of this panel may also choose the display mode and always repaints.
void LcRemesh::onBoolChanged(const QString& name, bool value)
{
    // Any switch of the object may have changed the shading, the wire or the
    // colours, so they are read again; but another panel's switch is worth a
    // frame here only when one of them really changed (each frame is the
    // whole scene again).
    if (!ownsWidget(name))
    {
        runHook([&]() {
            if (!object)
                return;
            // Gathers the five values that affect the drawing into one tuple, so the state before
            // and after the reading can be compared in a single step.
            const auto drawn = [this]() {
                return std::make_tuple(smoothShade, wireframe, wireColor.rgba(), meshColor.rgba(),
                                       specularColor.rgba());
            };
            const auto before = drawn();
            // The stored values, not the panel: storing the panel here would
            // announce every widget again for another panel's switch.
            readStoredDisplayOptions();
            if (drawn() != before)
                repaint();
        });
        return;
    }
    runHook([&]() {
        // Only a switch that was turned on selects a mode; turning one off leaves the mode as it
        // was. busy is set for the result alone and cleared for the two modes that also show the
        // original.
        if (name == QLatin1String("remesher_showResult") && value)
        {
            displayMode = 0;
            busy = true;
        }
        else if (name == QLatin1String("remesher_showOriginal") && value)
        {
            displayMode = 1;
            busy = false;
        }
        else if (name == QLatin1String("remesher_showBoth") && value)
        {
            displayMode = 2;
            busy = false;
        }
        // Any option may have changed the shading, the wire or the colours.
        readDisplayOptions();
        repaint();
    });
}

void LcRemesh::draw(int pass)
{
    if (object && !object->isVisible())
        return;
    LcResultMeshFeature::draw(pass);
}

// The matrices go back to three rows and no columns, since each column holds one vertex or face.
// Mode 1 brings the original back into view, so remesh() has to set mode 0 again once it has a
// result.
void LcRemesh::reset()
{
    LcResultMeshFeature::reset();
    displayMode = 1;
    F.resize(3, 0);
    V.resize(3, 0);
    N.resize(3, 0);
    polygons.clear();
    faceToTriangle.clear();
    repaint();
}

// The timer encloses the whole run, so the logged time also covers gathering the input and filling
// the result, and it is logged for a cancelled run too.
void LcRemesh::process()
{
    if (interface)
        interface->restartTaskTimer();
    remesh();
    if (interface)
        interface->logTaskTime();
}

void LcRemesh::onOtherButton(const QString& name)
{
    if (name == QLatin1String("remesher_createMesh") && hasResult())
        createRemeshedMesh();
}

// Fills V, F and faceToTriangle from the reference mesh. Without a reference they stay empty.
// Column i of F and entry i of faceToTriangle describe the same triangle at the end, which
// guideConstraints() relies on.
void LcRemesh::initMatrices()
{
    LcReferenceMesh* reference = referenceMesh();
    lcLog(interface, "Init mesh...");
    faceToTriangle.clear();
    F.resize(3, 0);
    V.resize(3, 0);
    if (!reference)
        return;
    // Every vertex is copied, even when only one group is remeshed, so the corner numbers of the
    // triangles can go into F without renumbering.
    const uint32_t vertexCount = reference->vertexCount;
    V.resize(3, vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i)
    {
        const Point3 p = reference->getVertexPosition(i);
        V.col(i) << p.x, p.y, p.z;
    }
    std::vector<uint32_t> chosen;
    // Only an index above 0 that names an existing group selects a single group. Index 0, a
    // negative index or one past the end falls through to the visible groups, or to all triangles
    // when there are no groups.
    const int group = reference->getSelectedGroupIndex();
    if (group > 0 && size_t(group) < reference->groups.size() && reference->groups[size_t(group)])
    {
        // A selected group is remeshed whether it is shown or not.
        chosen = reference->groups[size_t(group)]->triangles;
    }
    else
    {
        lcLog(interface, "Initializing", vertexCount, "vertices...");
        if (reference->groups.empty())
        {
            for (uint32_t t = 0; t < reference->triangleCount; ++t)
                chosen.push_back(t);
        }
        else
        {
            for (const LcReferenceMeshGroup* g : reference->groups)
                if (g && g->visible)
                    chosen.insert(chosen.end(), g->triangles.begin(), g->triangles.end());
        }
        lcLog(interface, "Initializing", int(chosen.size()), "triangles...");
    }
    // F is sized for the most columns possible, and column counts the ones really filled.
    F.resize(3, Eigen::Index(chosen.size()));
    Eigen::Index column = 0;
    std::vector<uint32_t> triangles;
    triangles.reserve(chosen.size());
    for (uint32_t t : chosen)
    {
        // The group lists come from the file: an index beyond the
        // triangles is left out.
        if (t >= reference->triangleCount)
            continue;
        const LcReferenceMeshTriangle& tri = reference->triangles[t];
        F.col(column++) << tri.cornerVertices[0], tri.cornerVertices[1], tri.cornerVertices[2];
        triangles.push_back(t);
    }
    // Cuts off the columns left unused by skipped indices. A plain resize would not preserve the
    // columns already written.
    F.conservativeResize(3, column);
    std::vector<uint32_t> kept;
    uint32_t collapsed = 0;
    // kept receives the column numbers that survive, which are translated back to reference
    // triangles: with triangles 4, 7 and 9 and kept 0 and 2, faceToTriangle becomes 4 and 9.
    const uint32_t dropped = drop_unusable_triangles(F, V, &kept, &collapsed);
    faceToTriangle.reserve(kept.size());
    for (uint32_t k : kept)
        faceToTriangle.push_back(triangles[k]);
    // The dropped count includes the collapsed triangles, so 5 dropped with 2 collapsed warns
    // about 3. The comparison also keeps the unsigned difference from wrapping.
    if (dropped > collapsed)
        lcLog(interface, "Warning:", dropped - collapsed, "triangles with a missing or non-finite vertex left out");
    if (collapsed)
        lcLog(interface, "Left out", collapsed, "collapsed triangles (a vertex named twice)");
    N.resize(3, 0);
    lcLog(interface, "F rows", 3, "cols", int(F.cols()));
    lcLog(interface, "V rows", 3, "cols", int(V.cols()));
    lcLog(interface, "N rows", int(N.rows()), "cols", int(N.cols()));
}

// Returns pairs of a vertex number and a unit direction for the triangles that carry a sketch
// direction. It needs faceToTriangle, so initMatrices() has to run first. A vertex shared by
// several such triangles gets one entry from each of them.
std::vector<std::pair<uint32_t, Eigen::Vector3f>> LcRemesh::guideConstraints()
{
    std::vector<std::pair<uint32_t, Eigen::Vector3f>> guides;
    LcReferenceMesh* reference = referenceMesh();
    if (!reference || !scene)
        return guides;
    lcLog(interface, "Build sketch directions...");
    scene->getSketchGuideDirections(reference, true);
    if (reference->guideDirections.empty())
        return guides;
    // Maps each triangle to its guide record, with -1 for none, so the loop below needs no search.
    // When several records name one triangle, the last one counts.
    std::vector<int32_t> record(reference->triangleCount, -1);
    for (size_t r = 0; r < reference->guideDirections.size(); ++r)
    {
        const uint32_t t = reference->guideDirections[r].triangle;
        if (t < reference->triangleCount)
            record[t] = int32_t(r);
    }
    for (uint32_t t : faceToTriangle)
    {
        if (t >= record.size() || record[t] < 0)
            continue;
        const Point3 d3 = reference->guideDirections[size_t(record[t])].direction;
        const Eigen::Vector3f d(d3.x, d3.y, d3.z);
        for (uint32_t c = 0; c < 3; ++c)
        {
            const uint32_t v = reference->triangles[t].cornerVertices[c];
            const Point3 n3 = reference->getVertexNormal(v);
            const Eigen::Vector3f n(n3.x, n3.y, n3.z);
            // Removes the part of the direction that points along the normal: for a direction (1,
            // 0, 1) and a normal (0, 0, 1) it leaves (1, 0, 0). The formula needs a normal of unit
            // length.
            const Eigen::Vector3f projected = d - n * n.dot(d);
            // A guide along the normal has no tangent direction to give.
            if (!(projected.norm() >= 1e-6f))
                continue;
            // v is the vertex number in the reference mesh, which is also its column in V, as the
            // vertices were copied in order.
            guides.emplace_back(v, projected.normalized());
        }
    }
    return guides;
}

void LcRemesh::remesh()
{
    LcReferenceMesh* reference = referenceMesh();
    if (!reference)
        return;
    LcInterfaceServices* hub = interface;
    // The panel has to be stored before the remesher properties are read below, or the run could
    // use older settings.
    readDisplayOptions();
    polygons.clear();
    reset();
    auto progress = [hub](int value) {
        if (hub)
            hub->setProgress(QStringLiteral("Remeshing..."), value);
    };
    progress(10);

    RemeshOptions options;
    options.target_faces = reference->getIntProperty(QStringLiteral("remesher_numFaces"));
    options.quads = reference->getBoolProperty(QStringLiteral("remesher_makeQuads"));
    options.allow_triangles = reference->getBoolProperty(QStringLiteral("remesher_allowTriangles"));
    // A crease angle of 0 stands for the switched-off option, whatever the angle field holds.
    options.crease_angle = reference->getBoolProperty(QStringLiteral("remesher_crease"))
                               ? float(reference->getIntProperty(QStringLiteral("remesher_creaseAngle")))
                               : 0.0f;
    options.extrinsic = reference->getBoolProperty(QStringLiteral("remesher_extrinsic"));
    options.smoothing = reference->getIntProperty(QStringLiteral("remesher_smoothing"));
    options.threads = QThread::idealThreadCount();

    lcLog(hub, "Init matrices...");
    // This order is fixed: the guides read faceToTriangle, which the matrices step fills, and both
    // must be done before F and V are moved into the engine.
    initMatrices();
    if (reference->getBoolProperty(QStringLiteral("remesher_useGuides")))
        options.guides = guideConstraints();

    RemeshLog log;
    log.line = [hub](const std::string& text) { lcLog(hub, text.c_str()); };
    // The engine's step texts go to the standard output; its progress
    // fractions are not shown.
    log.console = [](const std::string& text, float value) {
        if (is_log_text(value))
            std::cout << text << std::flush;
    };
    log.progress = progress;
    // Asked between steps and about every 100 ms while the optimiser works:
    // the event loop turns here (a progress value shown again would not turn
    // it), so the window stays drawn and Escape reaches the request.
    log.cancel = [hub]() {
        LcFeatureRun::letUserEventsRun();
        return hub && hub->takeCancelRequest();
    };

    RemeshResult out;
    try
    {
        // F and V are moved rather than copied, so the engine takes over their memory and their
        // contents must not be read afterwards.
        out = remesh_mesh(std::move(F), std::move(V), options, log);
    }
    catch (const RemeshCancelled&)
    {
        // A cancelled run keeps no partial mesh: the reset empties the moved-from matrices and
        // leaves the original as the displayed mesh.
        lcLog(hub, "Remeshing cancelled");
        reset();
        if (hub)
            hub->endProgress();
        return;
    }
    // Brings the moved-from matrices back to a defined empty state.
    F.resize(3, 0);
    V.resize(3, 0);

    result->clear();
    busy = false;
    polygons = std::move(out.polygons);
    const uint32_t skipped = keep_valid_polygons(polygons, options.quads);
    if (skipped)
        lcLog(hub, "Warning:", skipped, "faces the result cannot hold were skipped");
    // Fan centres are no corner of any polygon: no stray points in exports.
    drop_unused_vertices(out.positions, polygons);
    lcLog(hub, "Fix fivers...");
    fix_fivers(out.positions, polygons);
    lcLog(hub, "Done");

    lcLog(hub, "Set out mesh vertices");
    // The count is taken only now, because the clean-up steps above work on the positions and the
    // polygons together.
    const uint32_t vertexCount = uint32_t(out.positions.cols());
    result->resizeVertices(vertexCount, false);
    for (uint32_t i = 0; i < vertexCount; ++i)
        result->setVertex(i, out.positions(0, i), out.positions(1, i), out.positions(2, i));
    lcLog(hub, "Set out mesh faces");
    // Each face gets room for five corners in a quad run and three in a triangle run. The clean-up
    // was given the same setting, so no remaining polygon should exceed its slots.
    result->resizeFaces(uint32_t(polygons.size()), options.quads ? 5 : 3, false);
    for (size_t f = 0; f < polygons.size(); ++f)
    {
        const Polygon& p = polygons[f];
        result->setFaceCornerCount(uint32_t(f), uint32_t(p.size()));
        for (size_t c = 0; c < p.size(); ++c)
            result->setFaceVertex(uint32_t(f), uint32_t(c), int32_t(p[c]));
    }
    lcLog(hub, "Done face transfer");
    // Runs before the normals, so that these are computed for the faces in their final form.
    result->quadrangulate();
    result->computeNormals();
    polygons.clear();
    finishRun();
    if (hub)
        hub->endProgress();
    // The reset at the start of the run switched to the original, so the finished result has to be
    // selected again before the repaint.
    displayMode = 0;
    repaint();
}

bool LcRemesh::createRemeshedMesh()
{
    return createMeshFromResult(QStringLiteral("Create Remeshed Mesh"), QStringLiteral("_remeshed"), "No valid remeshed mesh!");
}
