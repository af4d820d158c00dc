/*
 * Runs the work mesh through the subdivision core and turns the result into a preview, a new mesh
 * or an exported file. A button reads the settings, clears the last result and calls generate(),
 * which copies the mesh into a cage, checks the expected size, connects the scene's reference
 * meshes as callbacks and starts the core. The results stay in the core until clear();
 * createRenderData(), createMesh() and exportMesh() build from them and so need a finished
 * generate() first. Reference meshes hidden along the way are remembered by id, so that clear()
 * can show them again.
 */
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"

#include "common/LcEigenMesh.h"
#include "common/LcGLDraw.h"
#include "common/LcMeshRenderer.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshHooksFromHub.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcRay.h"
#include "scene/LcScene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <cmath>

namespace
{

// Pages times page size, multiplied as doubles so the product cannot overflow a long: 4194304
// pages of 4096 bytes give 17179869184, or 16 GiB. sysconf reports failure as -1, which ends as
// 0.0, and generate() takes that as "unknown" and skips its memory test.
double physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 0.0;
}

// Null for an index outside the list, -1 included, and for a surface of another type, so callers
// need one null test for all of these.
LcReferenceMesh* referenceAt(LcScene* scene, int32_t index)
{
    if (!scene || index < 0 || index >= scene->referenceMeshes.size())
        return nullptr;
    return dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes[index]);
}

}  // namespace

LcMeshSubdivision::LcMeshSubdivision(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshSubdivision");
    friendlyName = QStringLiteral("Subdivision");
    ownerMesh = qobject_cast<LcMesh*>(object);
    if (object)
        object->addFeatureDropPanel(QStringLiteral("subdivision"), QStringLiteral("Subdivision"),
                                    QStringLiteral("Subdivision"), QStringLiteral("ui/mesh/subdivision.ui"),
                                    true);
    // Both preview objects must exist before the clear() below, which uses them without a null
    // test once ownerMesh is set.
    previewMesh = new LcEigenMesh(lcMeshHooks(connection), this);
    previewRenderer = new LcMeshRenderer(lcMeshHooks(connection), this);
    if (object)
        object->readWidgetsIntoProperties();
    clear();
}

// Drops the core's data alone; the full clear() would also look up objects in the scene and ask
// for a repaint.
LcMeshSubdivision::~LcMeshSubdivision()
{
    core.clear();
}

// The visible flag decides, not the mesh's content: createRenderData() raises it as one of its
// last steps and clear() lowers it.
bool LcMeshSubdivision::hasPreview() const
{
    return previewMesh && previewMesh->visible;
}

void LcMeshSubdivision::onButtonClicked(const QString& name)
{
    if (!ownerMesh)
        return;
    // The work goes to the guard as one callback and clear() as a second, so the clean-up for a
    // run that breaks off is the same as for the Clear button.
    LcFeatureRun::guarded(
        this, QStringLiteral("subdivision"),
        [&]() {
            if (name == QLatin1String("subdivision_generate"))
            {
                // Settings come first and the old result goes before the new run, since clear()
                // also resets showMode and projected, which generate() and the drawing then rely
                // on.
                readSettings();
                clear();
                generate(true);
            }
            else if (name == QLatin1String("subdivision_clear"))
                clear();
            else if (name == QLatin1String("subdivision_createMesh"))
            {
                readSettings();
                clear();
                // Only a finished run makes a mesh: a cancelled or refused
                // one leaves the scene as it was.
                if (generate(false))
                    createMesh();
                // generate(false) may have hidden reference meshes and leaves its results in the
                // core; this drops the results and shows those meshes again, whether or not a mesh
                // was made.
                clear();
            }
            else if (name == QLatin1String("subdivision_exportMesh"))
            {
                readSettings();
                clear();
                if (generate(false))
                    exportMesh();
                // As for the new mesh, nothing of the run stays behind once the file dialog is
                // done.
                clear();
            }
            else
                return;
            // Reached for the four known buttons; an unknown name returns above and costs no
            // frame.
            LcFeatureRun::repaint(this);
        },
        [this]() { clear(); });
}

void LcMeshSubdivision::onBoolChanged(const QString& name, bool value)
{
    // The mesh's own switches and its other features' change nothing drawn
    // here: the mesh repaints for its own, and a frame here would be one
    // more for nothing.
    if (!name.startsWith(QLatin1String("subdivision_")))
        return;
    LcFeatureRun::guarded(
        this, QStringLiteral("subdivision"),
        [&]() {
            // The three show switches act when turned on and ignore being turned off. Going from
            // result to both may report showResult false and showBoth true, and just the second
            // changes showMode: 0 is the result alone, 1 the original alone, 2 both. busy is
            // raised for mode 0 alone, the one mode without the original.
            if (name == QLatin1String("subdivision_showResult") && value)
            {
                busy = true;
                showMode = 0;
            }
            else if (name == QLatin1String("subdivision_showOriginal") && value)
            {
                busy = false;
                showMode = 1;
            }
            else if (name == QLatin1String("subdivision_showBoth") && value)
            {
                busy = false;
                showMode = 2;
            }
            else if (name == QLatin1String("subdivision_smoothShade"))
                smoothShade = value;
            else if (name == QLatin1String("subdivision_wireframe"))
                wireframe = value;
            else if (name == QLatin1String("subdivision_vertexColors"))
                showVertexColors = value;
            else if (name == QLatin1String("subdivision_hideReferences"))
            {
                // Applied at once to the result already there, so the switch works without another
                // run.
                hideReferencesOn = value;
                hideReferences();
            }
            LcFeatureRun::repaint(this);
        },
        [this]() { clear(); });
}

// Folding the panel away discards the preview and brings the hidden references back; opening it
// changes nothing.
void LcMeshSubdivision::onDropPanel(const QString& panelName, bool expanded)
{
    LcFeatureRun::guarded(
        this, QStringLiteral("subdivision"),
        [&]() {
            if (panelName == QLatin1String("subdivision") && !expanded)
                clear();
        },
        [this]() { clear(); });
}

// A projected result lies on the old reference surface, so it is dropped instead of being shown
// against the new one. The clean-up callback is empty because the action is itself clear().
void LcMeshSubdivision::onReferenceChanged()
{
    LcFeatureRun::guarded(this, QStringLiteral("subdivision"), [&]() { clear(); }, {});
}

// Returns false and leaves the text untouched when there is no preview, so the caller can tell
// "nothing to say" from an empty text.
bool LcMeshSubdivision::getInfoText(QString& text)
{
    if (!hasPreview())
        return false;
    text = QStringLiteral("Vertices:\t") + QString::number(previewMesh->numVertices) +
           QStringLiteral("\nFaces:\t\t") + QString::number(previewMesh->numFaces);
    return true;
}

// Copies the panel's properties into the core's settings and this feature's own drawing flags,
// logging each value. generate() works from this copy and does not read the properties itself, so
// a caller must run this first for panel changes to count.
void LcMeshSubdivision::readSettings()
{
    if (!ownerMesh)
        return;
    projected = false;
    LcSubdivisionSettings& s = core.settings;
    LcMesh* m = ownerMesh;
    auto logValue = [this](const char* label, const QVariant& value) { lcLog(interface, label, value); };
    s.levels = m->getIntProperty(QStringLiteral("subdivision_levels"));
    logValue("levels", s.levels);
    const int compat = m->getIntProperty(QStringLiteral("subdivision_compatibility"));
    logValue("compat", compat);
    // The property is an integer, and any value but 0 turns the compatible mode on; the log line
    // above keeps the raw number.
    s.compatible = compat != 0;
    s.smoothUV = m->getBoolProperty(QStringLiteral("subdivision_smoothUV"));
    logValue("smoothUV", s.smoothUV);
    s.keepVertexColors = m->getBoolProperty(QStringLiteral("subdivision_keepVertexColors"));
    logValue("keepVertexColors", s.keepVertexColors);
    s.keepMeshBorder = m->getBoolProperty(QStringLiteral("subdivision_keepMeshBorder"));
    logValue("keepMeshBorder", s.keepMeshBorder);
    s.keepUVBorder = m->getBoolProperty(QStringLiteral("subdivision_keepUVBorder"));
    logValue("keepUVBorder", s.keepUVBorder);
    s.project = m->getBoolProperty(QStringLiteral("subdivision_project"));
    logValue("project", s.project);
    s.keepUV = m->getBoolProperty(QStringLiteral("subdivision_keepUV"));
    logValue("keepUV", s.keepUV);
    s.conformOnRayMiss = m->getBoolProperty(QStringLiteral("subdivision_conformOnRayMiss"));
    logValue("conformOnRayMiss", s.conformOnRayMiss);
    s.useSelection = m->getBoolProperty(QStringLiteral("subdivision_useSelection"));
    logValue("useSelection", s.useSelection);
    smoothShade = m->getBoolProperty(QStringLiteral("subdivision_smoothShade"));
    logValue("smoothShade", smoothShade);
    hideReferencesOn = m->getBoolProperty(QStringLiteral("subdivision_hideReferences"));
    logValue("hideReferences", hideReferencesOn);
    wireframe = m->getBoolProperty(QStringLiteral("subdivision_wireframe"));
    logValue("wireframe", wireframe);
    s.useMaxDistance = m->getBoolProperty(QStringLiteral("subdivision_useMaxDistance"));
    logValue("useMaxDistance", s.useMaxDistance);
    // The property holds a whole number in view units, which the scene converts to its own length.
    // Without a scene it is taken as thousandths: 250 becomes 0.25.
    const float distance = float(m->getIntProperty(QStringLiteral("subdivision_maxDistance")));
    s.maxDistance = scene ? scene->viewToSceneLength(distance, true) : distance / 1000.0f;
    logValue("maxDistance", s.maxDistance);
    showVertexColors = m->getBoolProperty(QStringLiteral("subdivision_vertexColors"));
    logValue("subdivision_vertexColors", showVertexColors);
}

// Gives the core its access to the reference meshes as callbacks, so the core needs no scene type
// of its own. They capture the scene pointer and not this object, and must be in place before
// core.run(). A callback that returns false has found nothing, and the caller must not use its
// output.
void LcMeshSubdivision::setUpSurfaces()
{
    LcScene* sc = scene;
    LcSubdivisionSurfaces& s = core.surfaces;
    s.ray = [sc](const Point3& origin, const Point3& direction, float tMin, float tMax,
                 LcSubdivisionSurfaces::Hit& out) {
        // Ray and hit are locals of the call, so threads that run this callback at the same time
        // share neither.
        LcRay ray(origin, direction);
        ray.tMin = tMin;
        ray.tMax = tMax;
        // A fixed debug colour: the loop runs on many threads.
        ray.color[0] = 1.0f;
        ray.color[1] = 0.5f;
        ray.color[2] = 0.0f;
        LcRayHit hit;
        hit.groupFilter = 1;
        // The normal comes from hitNormal, looked up for a run of rays.
        if (!sc->intersectReferenceMeshes(ray, hit, true, false, true, false))
            return false;
        // Copied after the test for a hit, so a miss leaves the caller's record as it was. The u
        // and v of the hit are the kind of position the color callback takes.
        out.point = hit.point;
        out.normal = hit.normal;
        out.mesh = hit.meshIndex;
        out.triangle = hit.triangle;
        out.u = hit.u;
        out.v = hit.v;
        return true;
    };
    s.hitNormal = [sc](int32_t mesh, uint32_t triangle, Point3& normal) {
        return sc->referenceHitNormal(mesh, triangle, normal);
    };
    // Fills point, normal, mesh and triangle; u and v of the record stay as the caller left them.
    s.closest = [sc](const Point3& point, LcSubdivisionSurfaces::Hit& out) {
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (!sc->closestPointOnReferenceMeshes(point, out.point, out.normal, meshIndex, triangle, true, 1,
                                               -1.0f))
            return false;
        out.mesh = meshIndex;
        out.triangle = triangle;
        return true;
    };
    s.triangle = [sc](int32_t mesh, uint32_t triangle, Point3 corners[3]) {
        LcReferenceMesh* reference = referenceAt(sc, mesh);
        // The index is checked against the current triangle count before the corners are read, and
        // a failed check leaves the three corners unwritten.
        if (!reference || triangle >= reference->triangleCount)
            return false;
        reference->getTriangleVertices(triangle, corners[0], corners[1], corners[2]);
        return true;
    };
    // Colours count when the mesh has them and also has them switched on; the color callback tests
    // the same two flags again.
    s.hasColors = [sc](int32_t mesh) {
        LcReferenceMesh* reference = referenceAt(sc, mesh);
        return reference && reference->hasVertexColors && reference->useVertexColors;
    };
    s.color = [sc](int32_t mesh, uint32_t triangle, float u, float v, float rgb[3]) {
        LcReferenceMesh* reference = referenceAt(sc, mesh);
        if (!reference || !reference->hasVertexColors || !reference->useVertexColors ||
            triangle >= reference->triangleCount)
            return false;
        reference->interpolateVertexColor(triangle, u, v, rgb);
        return true;
    };
    // The owner's own reference mesh as an index into the scene's list, the same numbering the
    // callbacks use. It stays -1 when the owner has none, and indexOf also gives -1 for one not in
    // the list.
    s.ownerMesh = -1;
    if (ownerMesh && ownerMesh->referenceMesh)
        s.ownerMesh = int32_t(scene->referenceMeshes.indexOf(ownerMesh->referenceMesh));
}

// Returns true after a complete run and false when it was refused, cancelled or failed. With
// preview false the render buffers are not built and the caller takes the results straight from
// the core.
bool LcMeshSubdivision::generate(bool preview)
{
    if (!ownerMesh)
        return false;
    LcInterfaceServices* hub = interface;
    // Kept for hideReferences(), which after a projected run hides the meshes the core used and
    // otherwise all of them. It is set again here because the clear() before each run resets it.
    projected = core.settings.project;
    if (ownerMesh->faces.empty())
    {
        lcLog(hub, "Warning:", "No faces to subdivide!");
        if (hub)
            hub->alert("No faces to subdivide!");
        return false;
    }
    // All vertices and texture coordinates are copied, even those of faces left out below, so the
    // face indices stay valid without renumbering.
    LcSubdivisionCage cage;
    cage.positions.reserve(ownerMesh->vertices.size());
    for (const LcMesh::Vertex& v : ownerMesh->vertices)
        cage.positions.push_back(v.position);
    cage.texCoords.reserve(ownerMesh->texCoords.size());
    for (const LcMesh::TexCoord& t : ownerMesh->texCoords)
        cage.texCoords.emplace_back(t.u, t.v);
    cage.faces.reserve(ownerMesh->faces.size());
    // A face that repeats a corner (or names no vertex) has no shape to
    // subdivide: its children would repeat corners too and break the mesh
    // made from them. Such faces stay out of the cage.
    size_t skipped = 0;
    const int32_t vertexCount = int32_t(ownerMesh->vertices.size());
    for (const LcMesh::Face& f : ownerMesh->faces)
    {
        // Each corner is range-checked and then compared with the corners before it: for 5, 7, 5
        // the third corner meets the first again and the face is left out.
        bool sound = f.count == 3 || f.count == 4;
        for (int k = 0; k < f.count && sound; ++k)
        {
            sound = f.vertices[k] >= 0 && f.vertices[k] < vertexCount;
            for (int j = 0; j < k && sound; ++j)
                sound = f.vertices[j] != f.vertices[k];
        }
        if (!sound)
        {
            ++skipped;
            continue;
        }
        LcSubdivisionCage::Face face;
        face.count = f.count;
        // All four slots are copied whatever the count; for a triangle the fourth is carried along
        // and count tells how many are meant.
        for (int k = 0; k < 4; ++k)
        {
            face.vertices[k] = f.vertices[k];
            face.texCoords[k] = f.texCoords[k];
        }
        face.selected = f.selected;
        cage.faces.push_back(face);
    }
    if (skipped > 0)
        lcLog(hub, "Warning:", "Left out", qulonglong(skipped), "faces with repeated corners");
    // The mesh had faces, but every one of them may have been left out above.
    if (cage.faces.empty())
    {
        lcLog(hub, "Warning:", "No faces to subdivide!");
        if (hub)
            hub->alert("No faces to subdivide!");
        return false;
    }
    // Refused before any work: a level count the machine cannot hold.
    const double faces = LcSubdivisionCore::estimateFaces(cage, core.settings.levels);
    const double bytes = LcSubdivisionCore::estimateBytes(faces);
    const double memory = physicalMemoryBytes();
    // Two limits: the core's own face maximum, and half of the physical memory. With 16 GiB
    // installed an estimate above 8 GiB is refused; with an unknown size (0.0) the face maximum
    // alone decides.
    if (faces > LcSubdivisionCore::maximumFaces || (memory > 0.0 && bytes > memory / 2.0))
    {
        // The level is shown as at least 1, and faces as millions with one decimal: 12345678 faces
        // read as 12.3 million.
        const QString text = QStringLiteral("Subdividing %1 levels would make %2 million faces: too many!")
                                 .arg(std::max(core.settings.levels, 1))
                                 .arg(faces / 1.0e6, 0, 'f', 1);
        lcLog(hub, "Warning:", text);
        if (hub)
            hub->alertText(text);
        return false;
    }

    // Started after the refusals, so the time logged at the end covers the run and not the checks.
    if (hub)
        hub->restartTaskTimer();
    // Colours are picked up once per run; a changed preference shows with the next run, and
    // without preferences the earlier colours stay.
    if (preferences)
    {
        meshColor = preferences->getColor("workMeshColor");
        wireColor = preferences->getColor("workMeshWireColor");
        meshSpecular = preferences->getColor("workMeshSpecular");
    }
    // Done for each run, because the index of the owner's reference mesh depends on the scene's
    // current list.
    setUpSurfaces();
    core.host.log = [hub](const QString& line) { lcLogStatement(hub).noquote() << line; };
    core.host.progress = [hub](int value) {
        if (hub)
            hub->setProgress(QStringLiteral("Subdividing..."), value);
    };
    // Without a hub there is nobody to ask, so the run cannot be cancelled.
    core.host.takeCancel = [hub]() { return hub && hub->takeCancelRequest(); };
    // A run that did not finish may have left partial data, so everything is cleared before the
    // cursor and the progress display are put back.
    if (!core.run(cage, preview))
    {
        clear();
        if (hub)
        {
            hub->restoreCursor();
            hub->endProgress();
        }
        return false;
    }
    if (hub)
        hub->setProgress(QStringLiteral("Subdividing..."), 95);
    if (preview)
        createRenderData();
    // Must follow the run: it looks at the result faces and at the list of reference meshes the
    // core used.
    hideReferences();
    if (hub)
    {
        hub->setProgress(QStringLiteral("Subdividing..."), 100);
        hub->logTaskTime();
    }
    return true;
}

// Sizes all buffers first, fills them in parallel, then computes normals and only then makes the
// mesh visible. The order matters: the parallel loops write rows by index and must not meet a
// buffer that still changes size.
void LcMeshSubdivision::createRenderData()
{
    lcLog(interface, "Create render data...");
    const size_t n = core.resultVertices.size();
    const size_t f = core.resultFaces.size();
    if (n == 0 || f == 0)
    {
        lcLog(interface, "Warning:", n == 0 ? "No vertices, aborting..." : "No faces, aborting...");
        return;
    }
    previewMesh->clear();
    previewRenderer->freeBuffers();
    lcLog(interface, "Init render mesh...");
    previewMesh->resizeVertices(uint32_t(n), false);
    previewMesh->resizeFaces(uint32_t(f), 4, false);
    // Without wire edges the renderer gets no buffers and its ready flag ends false, which makes
    // draw() leave the wire out.
    const bool wire = !core.wireEdges.empty();
    if (wire)
    {
        lcLog(interface, "Init render wire...");
        previewRenderer->allocateVertices(uint32_t(n), false, false);
        previewRenderer->allocateEdges(uint32_t(core.wireEdges.size()));
    }
    lcLog(interface, "Transfer render mesh...");
    // Each vertex, face and edge writes only its own rows.
    auto rows = [](size_t count, const auto& body) {
        // A range of 8192 rows or fewer is not split any further, so a small mesh is not cut into
        // tasks that cost more than their work.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 8192), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i)
                body(i);
        });
    };
    rows(n, [&](size_t i) {
        const CatmullClarkMesh::Vertex& v = core.resultVertices[i];
        previewMesh->setVertex(uint32_t(i), v.x, v.y, v.z);
    });
    if (!core.resultColors.empty())
    {
        // Four floats per vertex, of which three are used. With 7 floats, (7 - 3) / 4 + 1 gives 2
        // rows, since the second ends at index 6; with 6 floats it gives 1.
        previewMesh->enableVertexColors(true);
        // Rows whose red, green and blue all exist.
        const size_t coloured = core.resultColors.size() >= 3 ? (core.resultColors.size() - 3) / 4 + 1 : 0;
        // Stops at the shorter of vertices and colour rows. Channels run from 0 to 1 and are cut,
        // not rounded: 0.5 becomes 127 and 1.0 becomes 255.
        rows(std::min(n, coloured), [&](size_t i) {
            previewMesh->setVertexColor(uint32_t(i), uint8_t(int(core.resultColors[4 * i] * 255)),
                                        uint8_t(int(core.resultColors[4 * i + 1] * 255)),
                                        uint8_t(int(core.resultColors[4 * i + 2] * 255)));
        });
    }
    rows(f, [&](size_t k) {
        const CatmullClarkMesh::Face& face = core.resultFaces[k];
        // Each face has room for four corners; the count set here tells how many of them are in
        // use.
        previewMesh->setFaceCornerCount(uint32_t(k), uint32_t(face.cornerCount));
        for (int c = 0; c < face.cornerCount; ++c)
            previewMesh->setFaceVertex(uint32_t(k), uint32_t(c), face.vertices[c]);
    });
    if (wire)
    {
        lcLog(interface, "Transfer render wire...");
        // The wire edges index the result vertices, so the renderer needs the full set of
        // positions under the same numbers.
        rows(n, [&](size_t i) {
            const CatmullClarkMesh::Vertex& v = core.resultVertices[i];
            previewRenderer->setVertexPosition(uint32_t(i), v.x, v.y, v.z);
        });
        rows(core.wireEdges.size(), [&](size_t e) {
            previewRenderer->setEdgeIndices(uint32_t(e), uint32_t(core.wireEdges[e].end0),
                                            uint32_t(core.wireEdges[e].end1));
        });
    }
    lcLog(interface, "Build normals...");
    // Normals depend on both positions and corners, so they wait until both transfers are
    // complete.
    previewMesh->computeNormals();
    previewMesh->visible = true;
    previewRenderer->ready = wire;
    // Fits showMode 0, which the clear() before the run has set: the result is shown alone.
    busy = true;
    lcLog(interface, "Done");
}

// The reference's busy flag serves as its hidden state. One that is already busy is not recorded,
// so a mesh hidden by other means stays hidden when this feature clears. Unhiding works on
// recorded ids alone and does nothing for other meshes.
void LcMeshSubdivision::setReferenceHidden(LcObject* reference, bool hidden)
{
    if (!reference)
        return;
    if (hidden)
    {
        // Only a mesh that was showing counts as hidden by this feature.
        if (!reference->busy && !hiddenReferences.contains(reference->objectId))
        {
            reference->busy = true;
            hiddenReferences.append(reference->objectId);
        }
    }
    else if (hiddenReferences.removeAll(reference->objectId) > 0)
        reference->busy = false;
}

void LcMeshSubdivision::hideReferences()
{
    if (!scene)
        return;
    // Without a result nothing may be hidden, so the switch then acts as "show".
    const bool hide = hideReferencesOn && !core.resultFaces.empty();
    if (!projected)
    {
        // Surfaces that are not an LcReferenceMesh come out of the cast as null, which
        // setReferenceHidden() ignores.
        for (LcReferenceSurface* surface : qAsConst(scene->referenceMeshes))
            setReferenceHidden(dynamic_cast<LcReferenceMesh*>(surface), hide);
        return;
    }
    // A projected run that used no reference mesh leaves the others as they are.
    if (core.usedReferenceMeshes.empty())
    {
        lcLog(interface, "No reference meshes to hide!");
        return;
    }
    for (int32_t index : core.usedReferenceMeshes)
    {
        LcReferenceMesh* reference = referenceAt(scene, index);
        if (!reference)
            continue;
        lcLog(interface, hide ? "Hide reference" : "Unhide reference", index, reference->getName());
        setReferenceHidden(reference, hide);
    }
}

// Back to the state without a result: drawing mode, preview buffers, core data and hidden
// references. Calling it again on an empty state is fine, and it runs both before a new run and
// after a failed one.
void LcMeshSubdivision::clear()
{
    projected = false;
    if (ownerMesh)
    {
        showMode = 0;
        busy = false;
        previewMesh->clear();
        previewMesh->visible = false;
        previewRenderer->freeBuffers();
        previewRenderer->ready = false;
        core.clear();
    }
    // Only the reference meshes this feature hid come back.
    if (scene)
        for (uint32_t id : QList<uint32_t>(hiddenReferences))
            setReferenceHidden(scene->findObject(id), false);
    // The loop above walks a copy, because setReferenceHidden() removes ids from the list as it
    // goes. Ids whose object is gone are not removed there, so the rest is dropped here.
    hiddenReferences.clear();
    LcFeatureRun::repaint(this);
}

// Builds the new mesh through an undo command: the command is created first, its object is looked
// up by id and filled, and the command is pushed only if that worked. The results must still be in
// the core, so the caller clears afterwards.
bool LcMeshSubdivision::createMesh()
{
    if (!scene || !interface || !ownerMesh)
        return false;
    auto* command = new LcMeshCreateUndoCommand(QStringLiteral("Create Subdivision Mesh"), connection);
    LcMesh* mesh = qobject_cast<LcMesh*>(scene->findObject(command->objectId));
    bool filled = false;
    if (mesh)
    {
        mesh->setName(ownerMesh->getName() + QStringLiteral("_subdiv"), true);
        // fillFromArrays() takes plain pointers and counts, so the results are first laid out in
        // vectors that live until the call returns.
        std::vector<CatmullClarkMesh::Vertex> vertices(core.resultVertices.begin(), core.resultVertices.end());
        std::vector<CatmullClarkMesh::TexCoord> uvs(core.resultUVs.begin(), core.resultUVs.end());
        std::vector<CatmullClarkMesh::Face> faces(core.resultFaces.begin(), core.resultFaces.end());
        filled = mesh->fillFromArrays(int32_t(vertices.size()), int32_t(uvs.size()), int32_t(faces.size()),
                                      vertices.data(), uvs.data(), faces.data(), true);
    }
    if (filled)
    {
        // Taken after filling, so the command records the finished mesh and not the empty one it
        // started with.
        command->takeSnapshot();
        interface->pushUndoCommand(command);
        return true;
    }
    // The empty mesh goes with its command: nothing to undo.
    if (mesh)
        command->undo();
    // The command was not pushed, so it still belongs to this method.
    delete command;
    lcLog(interface, "Warning:", "Couldn't create the subdivided mesh!");
    return false;
}

// Borrows the preview mesh as the carrier for the file, filled from the core's results, and
// empties it again on success and on failure. An export therefore leaves no preview behind.
bool LcMeshSubdivision::exportMesh()
{
    lcLog(interface, "Create export mesh...");
    const size_t n = core.resultVertices.size();
    const size_t f = core.resultFaces.size();
    if (n == 0 || f == 0)
    {
        lcLog(interface, "Warning:", n == 0 ? "No vertices, aborting..." : "No faces, aborting...");
        return false;
    }
    // Coordinates are written only if the panel asks for them and the core produced them.
    const bool keepUV = core.settings.keepUV && core.withUVs;
    previewMesh->clear();
    previewRenderer->freeBuffers();
    lcLog(interface, "Init mesh...");
    previewMesh->resizeVertices(uint32_t(n), false);
    // The mesh is reused between exports, so coordinates are switched off before they are turned
    // on at the new size.
    previewMesh->enableTexCoords(false, 0);
    if (keepUV)
        previewMesh->enableTexCoords(true, uint32_t(core.resultUVs.size()));
    previewMesh->resizeFaces(uint32_t(f), 4, false);
    lcLog(interface, "Transfer mesh...");
    for (size_t i = 0; i < n; ++i)
    {
        const CatmullClarkMesh::Vertex& v = core.resultVertices[i];
        previewMesh->setVertex(uint32_t(i), v.x, v.y, v.z);
    }
    if (!core.resultColors.empty())
    {
        lcLog(interface, "Transfer vertex colors...");
        previewMesh->enableVertexColors(true);
        // The bound covers the third channel of the row: with 7 floats, i = 1 reads up to index 6
        // and passes, while i = 2 would need index 10 and ends the loop.
        for (size_t i = 0; i < n && 4 * i + 2 < core.resultColors.size(); ++i)
            previewMesh->setVertexColor(uint32_t(i), uint8_t(int(core.resultColors[4 * i] * 255)),
                                        uint8_t(int(core.resultColors[4 * i + 1] * 255)),
                                        uint8_t(int(core.resultColors[4 * i + 2] * 255)));
    }
    if (keepUV)
    {
        lcLog(interface, "Transfer texture coordinates...");
        for (size_t t = 0; t < core.resultUVs.size(); ++t)
            previewMesh->setTexCoord(uint32_t(t), core.resultUVs[t].u, core.resultUVs[t].v);
    }
    lcLog(interface, "Transfer faces...");
    for (size_t k = 0; k < f; ++k)
    {
        const CatmullClarkMesh::Face& face = core.resultFaces[k];
        previewMesh->setFaceCornerCount(uint32_t(k), uint32_t(face.cornerCount));
        for (int c = 0; c < face.cornerCount; ++c)
        {
            previewMesh->setFaceVertex(uint32_t(k), uint32_t(c), face.vertices[c]);
            if (keepUV && !core.resultUVs.empty())
                previewMesh->setFaceTexCoord(uint32_t(k), uint32_t(c), face.texCoords[c]);
        }
    }
    lcLog(interface, "Build normals...");
    previewMesh->computeNormals();
    previewMesh->visible = true;
    if (!previewMesh->exportWithDialog(QStringLiteral("Export Subdivision Mesh"), true))
    {
        previewMesh->clear();
        previewMesh->visible = false;
        lcLog(interface, "Warning:", "Couldn't save file!");
        if (interface)
            interface->alert("Couldn't save file!");
        return false;
    }
    previewMesh->clear();
    previewMesh->visible = false;
    return true;
}

// Paints the preview and, if asked, the wire over it, in pass 5 alone. All early returns come
// before glPushAttrib(), so each push meets its pop.
void LcMeshSubdivision::draw(int pass)
{
    if (pass != 5)
        return;
    // Raises the flag again on each draw, so that mode 0 with a preview holds even if busy was
    // lowered in between.
    if (ownerMesh && showMode == 0 && hasPreview())
        busy = true;
    if (showMode == 1 || !hasPreview())
        return;
    if (!scene || !prepareGL())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    scene->releaseShaderProgram();
    glDisable(GL_LIGHTING);
    scene->bindShaderProgram(QLatin1String(smoothShade ? "basicspecular" : "basicflatspecular"));
    glDisable(GL_COLOR_MATERIAL);
    glColor3f(1.0f, 1.0f, 1.0f);
    // Vertex colours are drawn on a white base so that the mesh colour does not tint them.
    const bool colors = showVertexColors && !core.resultColors.empty();
    setGlMaterialDiffuse(colors ? white : meshColor);
    setGlMaterialSpecular(meshSpecular);
    // The lit programs colour by the current colour, not by the material.
    setGlColor3(colors ? white : meshColor);
    glEnable(GL_LIGHTING);
    if (previewRenderer->ready && hideReferencesOn)
    {
        // Pushes the filled faces slightly back in depth, so that lines at the same place are not
        // lost in them.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
    }
    previewMesh->draw(0, colors);
    if (previewRenderer->ready && wireframe)
    {
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        glLineWidth(1.0f);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glPolygonOffset(-10.0f, -10.0f);
        setGlColor3(wireColor);
        // The wire is drawn in plain wireColor, so the lit program has to go first.
        scene->releaseShaderProgram();
        previewRenderer->drawEdges(false, false);
    }
    // The attribute stack does not cover the bound program, so it is released by hand before the
    // pop restores the rest.
    scene->releaseShaderProgram();
    glPopAttrib();
}
