/*
 * Reduces the triangle count of a reference mesh and shows the outcome as a separate result mesh.
 * The target can be entered as a triangle count or as a percentage in two widgets, and the change
 * handlers keep the three in step. A run stores the widget values, copies the whole mesh or the
 * selected group into a QuadricDecimator, sets its options from the properties and runs it. The
 * surviving triangles are then copied into the result, from which a scene mesh can be created. The
 * reference geometry itself is only read.
 */
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"

#include "common/LcEigenMesh.h"
#include "common/LcParallel.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <vector>

const LcResultMeshTable& LcDecimate::decimateTable()
{
    // Built once on first use and kept until the program ends, so the reference handed to the base
    // class stays valid for every feature.
    static const LcResultMeshTable table = [] {
        LcResultMeshTable t;
        t.typeId = QStringLiteral("LcDecimate");
        t.displayName = QStringLiteral("Decimate");
        t.panelId = QStringLiteral("decimate");
        t.title = QStringLiteral("Decimate");
        t.formPath = QStringLiteral("ui/referencemesh/decimate.ui");
        t.prefix = QStringLiteral("decimate");
        t.processButton = QStringLiteral("decimate_process");
        t.resetButton = QStringLiteral("decimate_reset");
        t.saveButton = QStringLiteral("decimate_exportMesh");
        t.resetBeforeProcess = false;
        t.matrixStyle = false;
        t.exportTitle = QStringLiteral("Export Decimated Mesh");
        t.faceLine = QStringLiteral("\nTriangles:\t");
        return t;
    }();
    return table;
}

LcDecimate::LcDecimate(const QString& name, LcConnection* connection, LcObject* object)
    : LcResultMeshFeature(decimateTable(), name, connection, object)
{
}

LcDecimate::~LcDecimate() = default;

// Returns 0 when there is no reference mesh, so a caller that divides by the count must test it
// first.
uint32_t LcDecimate::referenceTriangleCount() const
{
    const LcReferenceMesh* reference = referenceMesh();
    return reference ? reference->triangleCount : 0;
}

// Starts from an empty, hidden result and a target of 20 percent, written to all three widgets so
// that they agree: a mesh of 1000 triangles gets a target of 200.
void LcDecimate::handleAttached()
{
    result->clear();
    result->visible = false;
    busy = false;
    displayMode = 0;
    repaint();
    if (!object)
        return;
    const float triangles = float(referenceTriangleCount());
    object->setIntValue(QStringLiteral("decimate_targetTriangles"), int(triangles * 0.2f));
    object->setFloatValue(QStringLiteral("decimate_percent_spin"), 20.0f);
    object->setIntValue(QStringLiteral("decimate_percent"), 20);
    smoothShade = object->getBoolProperty(QStringLiteral("decimate_smoothShade"));
    wireframe = object->getBoolProperty(QStringLiteral("decimate_wireframe"));
}

void LcDecimate::handleFloatChanged(const QString& name, float value)
{
    if (!object || name != QLatin1String("decimate_percent_spin"))
        return;
    const uint32_t total = referenceTriangleCount();
    float x = value;
    // A value of 0 is replaced by the stored property, here and in the integer handler.
    if (x == 0.0f)
        x = object->getFloatProperty(name);
    const float fraction = float(x / 100.0);
    // With 8000 triangles, 25 percent gives a target of 2000. The silent setters keep this update
    // from setting off the other handlers, which would write back to this widget in turn. The
    // integer percentage drops the fraction, so 12.5 shows as 12.
    object->setIntValueSilent(QStringLiteral("decimate_targetTriangles"), int(fraction * float(total)));
    object->setIntValueSilent(QStringLiteral("decimate_percent"), int(x));
}

void LcDecimate::handleIntChanged(const QString& name, int value)
{
    if (!object)
        return;
    const uint32_t total = referenceTriangleCount();
    if (name == QLatin1String("decimate_percent"))
    {
        int p = value;
        if (p == 0)
            p = object->getIntProperty(name);
        const float fraction = float(p / 100.0);
        object->setIntValueSilent(QStringLiteral("decimate_targetTriangles"), int(fraction * float(total)));
        object->setFloatValueSilent(QStringLiteral("decimate_percent_spin"), float(p));
        object->setIntValueSilent(QStringLiteral("decimate_percent"), p);
    }
    else if (name == QLatin1String("decimate_targetTriangles"))
    {
        // Without triangles there is no percentage to show.
        if (total == 0)
            return;
        // A negative entry wraps to a very large number and is then caught by the upper limit
        // below. With 1000 triangles, an entry of 5000 or of -1 becomes 990, shown as 99 percent.
        // Only the percentages are rewritten; the target widget keeps what was typed.
        uint32_t t = uint32_t(value);
        if (t >= total)
            t = total > 10 ? total - 10 : 0;
        // Reached by an entry of 0, or when the mesh has at most 10 triangles and the entry was
        // too large. The stored property is tried instead, with negatives taken as 0, which the
        // next step raises to 1.
        if (t == 0)
            t = uint32_t(std::max(object->getIntProperty(name), 0));
        // A target kept inside [1, T - 1] keeps the percentage inside (0, 100).
        t = std::min(std::max(t, 1u), std::max(total - 1, 1u));
        const float q = float((float(t) / float(total)) * 100.0f);
        object->setIntValueSilent(QStringLiteral("decimate_percent"), int(q));
        object->setFloatValueSilent(QStringLiteral("decimate_percent_spin"), q);
    }
}

void LcDecimate::onOtherButton(const QString& name)
{
    if (name == QLatin1String("decimate_createMesh"))
        createDecimatedMesh();
}

// Runs the whole reduction synchronously: gather settings, fill the decimator, run it, then
// replace the result or clear it. The reference mesh must not change meanwhile, since its arrays
// are read from parallel loops.
void LcDecimate::decimate()
{
    LcReferenceMesh* reference = referenceMesh();
    if (!reference)
        return;
    // Must come before the property reads below, so that they see what the widgets currently hold.
    storeWidgetValues();
    readColors();
    const int target = reference->getIntProperty(QStringLiteral("decimate_targetTriangles"));
    targetTriangles = target;

    DecimationReporter reporter;
    LcInterfaceServices* hub = interface;
    // Without interface services the callbacks stay unset and the run goes on without progress,
    // log or cancel. The hub pointer is captured by value; the reporter lives on this stack frame,
    // as does the decimator that points to it.
    if (hub)
    {
        reporter.progress = [hub](const std::string& text, int value) {
            hub->setProgress(QString::fromStdString(text), value);
        };
        reporter.log = [hub](const std::string& line) { lcLog(hub, line.c_str()); };
        reporter.takeCancel = [hub]() { return hub->takeCancelRequest(); };
    }
    QuadricDecimator decimator;
    decimator.reporter = &reporter;

    lcLog(hub, "Area", reference->stats.totalArea);
    lcLog(hub, "Min Area", reference->stats.minArea);
    lcLog(hub, "Max Area", reference->stats.maxArea);
    lcLog(hub, "Len", reference->stats.meanEdgeLength);
    lcLog(hub, "Init decimator...", reference->vertexCount, reference->triangleCount);
    if (hub)
        hub->restartTaskTimer();

    const int group = reference->getSelectedGroupIndex();
    // Group 0 is the whole mesh, so only a higher, existing index limits the run to one group. All
    // vertices are loaded even then, because the group's triangles refer to them by their index in
    // the full mesh.
    const LcReferenceMeshGroup* selected =
        group > 0 && size_t(group) < reference->groups.size() ? reference->groups[size_t(group)] : nullptr;
    const uint32_t triangleTotal = selected ? uint32_t(selected->triangles.size())
                                            : reference->triangleCount;
    // Has to precede the loops below, which write straight into the vertex and triangle records by
    // index.
    decimator.reserve(int32_t(reference->vertexCount), int32_t(triangleTotal));
    // The records are written in place, in parallel: filled one by one, a
    // scan of millions of triangles spent a sizeable part of the run here.
    // The result is that of addVertex and addTriangle in index order.
    const uint32_t vertexTotal = uint32_t(std::max(decimator.vertexCount, 0));
    lcparallel::forEach(vertexTotal, [&](uint32_t i) {
        const Point3 p = reference->getVertexPosition(i);
        QuadricDecimator::Vertex& v = decimator.vertices[i];
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.maskWeight = reference->getMaskValue(i);
    });
    // Direct writes bypass addVertex, so the fill count is set by hand; the same goes for
    // trianglesFilled below.
    decimator.verticesFilled = int32_t(vertexTotal);
    // For the whole mesh, triangle t goes to slot t, so the slots can be filled in parallel. A
    // group's list may hold indices that have to be skipped, which would leave gaps, so it is
    // added one by one.
    if (!selected && triangleTotal <= reference->triangleCount)
    {
        lcparallel::forEach(triangleTotal, [&](uint32_t t) {
            const LcReferenceMeshTriangle& triangle = reference->triangles[t];
            QuadricDecimator::Triangle& out = decimator.triangles[t];
            for (int c = 0; c < 3; ++c)
                out.v[c] = int32_t(triangle.cornerVertices[c]);
        });
        decimator.trianglesFilled = int32_t(triangleTotal);
    }
    else
        for (uint32_t k = 0; k < triangleTotal; ++k)
        {
            const uint32_t t = selected ? selected->triangles[k] : k;
            // A group entry past the end of the triangle array is left out rather than read.
            if (t >= reference->triangleCount)
                continue;
            const LcReferenceMeshTriangle& triangle = reference->triangles[t];
            decimator.addTriangle(int32_t(triangle.cornerVertices[0]), int32_t(triangle.cornerVertices[1]),
                                  int32_t(triangle.cornerVertices[2]));
        }
    if (hub)
        hub->logTaskTime();

    decimator.edgeLengthLimitOn = reference->getBoolProperty(QStringLiteral("decimate_useEdgeLength"));
    double limit = 0.0;
    if (scene)
        limit = double(scene->viewToSceneLength(
            float(reference->getIntProperty(QStringLiteral("decimate_edgeLength"))), true));
    // The decimator bounds the squared length: the limit is a length.
    decimator.maxSquaredEdgeLength = limit * limit;
    decimator.uniformMode = reference->getBoolProperty(QStringLiteral("decimate_makeIso"));
    // The property counts in tens: 12 means 120 iterations. Anything under 2 is raised, so a run
    // has at least 20.
    int tens = reference->getIntProperty(QStringLiteral("decimate_iterations"));
    if (tens < 2)
    {
        lcLog(hub, "Warning:", "Iterations", tens * 10, "raised to", 20);
        tens = 2;
    }
    decimator.iterations = 10 * tens;
    int period = reference->getIntProperty(QStringLiteral("decimate_cleanup"));
    // The cleanup interval is kept at 1 or more, and raising it is logged so that the user can see
    // why the setting was not followed.
    if (period < 1)
    {
        lcLog(hub, "Warning:", "Cleanup interval", period, "raised to", 1);
        period = 1;
    }
    decimator.updatePeriod = period;
    decimator.edgeFactorOn = reference->getBoolProperty(QStringLiteral("decimate_useEdgeFactor"));
    decimator.edgeFactor = double(reference->getFloatProperty(QStringLiteral("decimate_edgeFactor")));
    decimator.maskWeightingOn = reference->getBoolProperty(QStringLiteral("decimate_useMask"));
    decimator.maskMultiplier = double(reference->getFloatProperty(QStringLiteral("decimate_maskMultiplier")));

    lcLog(hub, "Decimate mesh to", target);
    lcLog(hub, "Uniform mode", decimator.uniformMode);
    lcLog(hub, "Iterations", decimator.iterations);
    lcLog(hub, "Cleanup interval", decimator.updatePeriod);
    if (hub)
        hub->restartTaskTimer();
    const bool done = decimator.decimate(target);
    if (hub)
        hub->logTaskTime();

    if (done)
    {
        lcLog(hub, "Reference num vertices", reference->vertexCount);
        lcLog(hub, "Decimator num vertices", decimator.vertexCount);
        // Removed triangles remain in the decimator's array with a flag. Collecting the survivors'
        // indices gives the result gapless face rows: survivors 0, 2 and 5 become faces 0, 1 and
        // 2. Knowing the count up front also lets the faces be sized once and filled in parallel.
        std::vector<int32_t> kept;
        kept.reserve(size_t(std::max(decimator.triangleCount, 0)));
        for (int32_t t = 0; t < decimator.triangleCount && size_t(t) < decimator.triangles.size(); ++t)
            if (!decimator.triangles[size_t(t)].deleted)
                kept.push_back(t);
        lcLog(hub, "Reference num triangles", reference->triangleCount);
        lcLog(hub, "Decimator num triangles", int(kept.size()));
        result->clear();
        // Vertices are copied under their decimator index without compaction, because the faces
        // below reuse the corner indices unchanged. Dropping a vertex here would mean renumbering
        // every face.
        const uint32_t resultVertices =
            uint32_t(std::min<size_t>(size_t(std::max(decimator.vertexCount, 0)), decimator.vertices.size()));
        result->resizeVertices(uint32_t(std::max(decimator.vertexCount, 0)), false);
        result->resizeFaces(uint32_t(kept.size()), 3, false);
        // Each vertex and face writes only its own row.
        lcparallel::forEach(resultVertices, [&](uint32_t i) {
            const QuadricDecimator::Vertex& v = decimator.vertices[i];
            result->setVertex(i, float(v.x), float(v.y), float(v.z));
        });
        lcparallel::forEach(kept.size(), [&](size_t f) {
            const QuadricDecimator::Triangle& t = decimator.triangles[size_t(kept[f])];
            result->setFaceCornerCount(uint32_t(f), 3);
            for (uint32_t c = 0; c < 3; ++c)
                result->setFaceVertex(uint32_t(f), c, t.v[c]);
        });
        // Needs the final positions and corners, so it follows both parallel loops.
        result->computeNormals();
        result->visible = true;
        // Marks that a result is present rather than that work is running: it is set here and
        // reset wherever the result is cleared.
        busy = true;
    }
    else
    {
        // A run that did not complete also discards the result of an earlier one, so nothing stale
        // stays on view.
        result->clear();
        result->visible = false;
        busy = false;
        displayMode = 0;
        repaint();
    }
    repaint();
}

// Hands over to the shared result code with the command text, the name suffix and the message for
// when there is no result to turn into a mesh.
bool LcDecimate::createDecimatedMesh()
{
    return createMeshFromResult(QStringLiteral("Create Decimated Mesh"), QStringLiteral("_decimated"), "No valid decimated mesh!");
}
