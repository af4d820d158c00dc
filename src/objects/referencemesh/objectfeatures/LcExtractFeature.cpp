/*
 * Cuts the masked part out of the visible reference geometry and fills the result mesh with it. A
 * run gathers vertices, mask and faces into V, M and F, filters the faces, compacts a copy of the
 * vertices, optionally smooths the borders against the scene's surface, and only then writes the
 * result. The order matters because the border loops index the compacted vertices, and normals and
 * colours need the final positions. The result stays hidden until it is complete, so a run that
 * finds no faces shows nothing.
 */
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"

#include "common/LcEigenMesh.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "objects/referencemesh/objectfeatures/LcExtractCore.h"
#include "scene/LcScene.h"

const LcResultMeshTable& LcExtract::extractTable()
{
    static const LcResultMeshTable table = [] {
        LcResultMeshTable t;
        t.typeId = QStringLiteral("LcExtract");
        t.displayName = QStringLiteral("Extract");
        t.panelId = QStringLiteral("extract");
        t.title = QStringLiteral("Extract");
        t.formPath = QStringLiteral("ui/referencemesh/maskextract.ui");
        t.prefix = QStringLiteral("extract");
        t.processButton = QStringLiteral("extract_process");
        t.resetButton = QStringLiteral("extract_reset");
        t.saveButton = QStringLiteral("extract_save");
        t.resetBeforeProcess = true;
        t.matrixStyle = true;
        t.exportTitle = QStringLiteral("Export Extract Mesh");
        t.faceLine = QStringLiteral("\nFaces:\t\t");
        return t;
    }();
    return table;
}

LcExtract::LcExtract(const QString& name, LcConnection* connection, LcObject* object)
    : LcResultMeshFeature(extractTable(), name, connection, object)
{
}

LcExtract::~LcExtract() = default;

// Assigning empty matrices gives their memory back, and the loops need shrink_to_fit for the same
// effect, since clear alone keeps the capacity.
void LcExtract::reset()
{
    V = LcVertexMatrix();
    M = Eigen::VectorXd();
    F = LcFaceMatrix();
    loops.clear();
    loops.shrink_to_fit();
    LcResultMeshFeature::reset();
}

void LcExtract::extract()
{
    if (!object || !scene)
        return;
    LcInterfaceServices* hub = interface;
    const double threshold = double(object->getFloatProperty(QStringLiteral("extract_threshold")));
    const bool smoothBorder = object->getBoolProperty(QStringLiteral("extract_smoothBorder"));
    const int factor = object->getIntProperty(QStringLiteral("extract_smoothBorderFactor"));
    // The factor is a percentage, so 25 becomes 0.25; dividing by 100.0 rather than 100 avoids an
    // integer division that would give 0.
    const float t = float(factor / 100.0);

    if (hub)
        hub->setProgress(QStringLiteral("Init mesh..."), 1);
    result->clear();
    result->visible = false;
    lcLog(hub, "Init mesh...");
    if (hub)
        hub->restartTaskTimer();

    scene->gatherReferenceGeometryWithMask(V, M, F);
    lcLog(hub, "Extract", int(V.rows()), int(M.rows()), int(F.rows()));
    lcLog(hub, "Filter thresh", threshold);
    if (hub)
        hub->setProgress(QStringLiteral("Extract mesh..."), 20);

    LcFaceMatrix NF = lcFilterMaskedFaces(F, M, threshold);
    lcLog(hub, "Valid faces", int(NF.rows()));
    if (hub)
        hub->setProgress(QStringLiteral("Extract mesh..."), 50);
    // This exit closes the progress display before the alert and leaves without finishRun, with
    // the result empty and hidden. V, M and F keep the gathered data until the next reset.
    if (NF.rows() == 0)
    {
        if (hub)
            hub->endProgress();
        lcLog(hub, "Warning:", "No valid faces to extract!");
        if (hub)
        {
            hub->alert("No valid faces to extract for the current masking threshold!");
            hub->logTaskTime();
        }
        repaint();
        return;
    }

    if (hub)
        hub->setProgress(QStringLiteral("Extract mesh..."), 70);
    // The compaction works on a copy, so V still holds the whole gathered geometry and the log can
    // compare both counts. From here on NF indexes the rows of NV, not those of V.
    LcVertexMatrix NV = V;
    lcRemoveUnreferenced(NV, NF);
    lcLog(hub, "Removed", int(V.rows() - NV.rows()), "unreferenced vertices");
    lcLog(hub, int(V.rows()), int(NV.rows()), int(NF.rows()));
    if (hub)
        hub->setProgress(QStringLiteral("Extract mesh..."), 80);
    result->resizeVertices(uint32_t(NV.rows()), false);
    result->resizeFaces(uint32_t(NF.rows()), 3, false);
    lcLog(hub, "Smooth Borders", smoothBorder, t);

    if (smoothBorder)
    {
        lcLog(hub, "Build borders...");
        if (hub)
            hub->restartTaskTimer();
        // The loops have to come from the compacted faces, because the smoothing uses their
        // entries as rows of NV.
        loops = boundaryLoops(NF, NV.rows());
        if (hub)
            hub->logTaskTime();
        lcLog(hub, "Got", int(loops.size()), "loops");
        // A local copy of the pointer lets the lambda capture the scene alone instead of the whole
        // feature.
        LcScene* sceneRef = scene;
        lcSmoothBorderLoops(NV, loops, t, [sceneRef](const Point3& point, Point3& closest) {
            Point3 normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            return sceneRef->closestPointOnReferenceMeshes(point, closest, normal, meshIndex, triangle,
                                                           true, 1, -1.0f);
        });
    }

    lcLog(hub, "Get vertices...");
    for (Eigen::Index i = 0; i < NV.rows(); ++i)
        result->setVertex(uint32_t(i), float(NV(i, 0)), float(NV(i, 1)), float(NV(i, 2)));
    lcLog(hub, "Done");
    lcLog(hub, "Get", int(NF.rows() * 3), "triangles...");
    for (Eigen::Index f = 0; f < NF.rows(); ++f)
    {
        result->setFaceCornerCount(uint32_t(f), 3);
        for (uint32_t c = 0; c < 3; ++c)
            result->setFaceVertex(uint32_t(f), c, NF(f, Eigen::Index(c)));
    }
    // Normals are computed from the positions just stored, so this has to follow the smoothing and
    // both fill loops.
    result->computeNormals();
    transferColors();
    result->visible = true;
    lcLog(hub, "Extracted mesh:", result->numVertices, "vertices and", result->numFaces, "faces.");
    if (hub)
    {
        hub->logTaskTime();
        hub->endProgress();
    }
    finishRun();
}
