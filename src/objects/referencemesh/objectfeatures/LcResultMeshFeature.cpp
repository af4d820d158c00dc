/*
 * Holds a computed result mesh next to the reference mesh it came from, and draws it, describes
 * it, exports it or turns it into a mesh object. Notifications enter through the hooks, whose
 * bodies run inside runHook(). A process button first stores the panel's values and then calls the
 * derived class's process(), and finishRun() marks the outcome as present. Drawing, statistics,
 * export and mesh creation all test that mark through hasResult(), and reset() takes it away. The
 * table's matrixStyle entry switches between two behaviours at construction, on radio changes and
 * in drawing.
 */
#include "objects/referencemesh/objectfeatures/LcResultMeshFeature.h"

#include "common/LcEigenMesh.h"
#include "common/LcGLDraw.h"
#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "objects/mesh/LcMeshHooksFromHub.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/referencemesh/LcReferenceMeshUndo.h"
#include "scene/LcRay.h"
#include "scene/LcScene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

// The panel is added before any property is read, because the values read afterwards come from its
// widgets. For matrix-style tables the constructor ends in reset(); a virtual call made from here
// runs this class's version, since the derived part does not exist yet.
LcResultMeshFeature::LcResultMeshFeature(const LcResultMeshTable& table, const QString& name,
                                         LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object), table(table)
{
    className = table.typeId;
    friendlyName = table.displayName;
    if (object)
        object->addFeatureDropPanel(table.panelId, table.title, table.title, table.formPath, true);
    result = new LcEigenMesh(lcMeshHooks(connection), this);
    if (table.matrixStyle)
        initDisplayProperties();
    else if (object)
        object->readWidgetsIntoProperties();
}

LcResultMeshFeature::~LcResultMeshFeature()
{
    // Calls clear() rather than reset(), so an object that is going away requests no repaint.
    if (result)
        result->clear();
}

LcReferenceMesh* LcResultMeshFeature::referenceMesh() const
{
    return qobject_cast<LcReferenceMesh*>(object);
}

bool LcResultMeshFeature::hasResult() const
{
    return result && result->visible;
}

void LcResultMeshFeature::repaint()
{
    LcFeatureRun::repaint(this);
}

void LcResultMeshFeature::readColors()
{
    // Without preferences the three colours keep their earlier values; before the first successful
    // read those are default-constructed, invalid QColors.
    if (!preferences)
        return;
    wireColor = preferences->getColor("workMeshWireColor");
    meshColor = preferences->getColor("workMeshColor");
    specularColor = preferences->getColor("workMeshSpecular");
}

void LcResultMeshFeature::initDisplayProperties()
{
    if (!object)
        return;
    // Recording is off while the check box is set below, so that opening the feature does not
    // count as an edit by the user. The earlier state is put back instead of plain true, which
    // keeps a caller's own suspension intact.
    const bool recording = object->undoRecording;
    object->undoRecording = false;
    smoothShade = object->getBoolProperty(key("_smoothShade"));
    wireframe = object->getBoolProperty(key("_wireframe"));
    readColors();
    const LcReferenceMesh* reference = referenceMesh();
    // The button is set before the property is read on the next line, so the flag starts out
    // matching whether the reference has vertex colours. An owner that is no reference mesh gives
    // false.
    object->setButtonChecked(key("_keepVertexColors"), reference && reference->hasVertexColors);
    keepVertexColors = object->getBoolProperty(key("_keepVertexColors"));
    loadAsReference = object->getBoolProperty(key("_loadAsReference"));
    // Set by hand because reset() leaves displayMode alone for matrix-style tables.
    displayMode = 0;
    object->undoRecording = recording;
    reset();
}

void LcResultMeshFeature::storeWidgetValues()
{
    if (!object)
        return;
    // Every stored value is announced to the object and its features, and
    // several of them repaint: a whole frame each (seconds on a big scan).
    // The hook repaints once instead, and only when a value changed: a click
    // reaches every feature of the object, and the widgets normally show
    // what the store already holds.
    const LcProperties* store = object->properties;
    // names and before run in parallel: before[i] is the old value of names[i]. The comparison
    // after the store relies on that pairing.
    const QVector<QByteArray> names = store->storedNames();
    QVector<QVariant> before;
    before.reserve(names.size());
    for (const QByteArray& name : names)
        before.append(store->storedValue(name));
    {
        // The blocker lives only to the end of this scope, so the repaint() at the end of the
        // function is no longer held back by it.
        LcInterfaceBlocker block(interface, LcInterfaceBlocker::Repaint);
        object->readWidgetsIntoProperties();
    }
    // An added, removed or reordered name already counts as a change. The loop below therefore
    // runs only when both name lists are equal and its indices still fit.
    bool changed = store->storedNames() != names;
    for (int i = 0; i < names.size() && !changed; ++i)
    {
        const QVariant now = store->storedValue(names[i]);
        // The types are compared as well because QVariant converts between numeric types: an int 1
        // and a double 1.0 compare equal although the stored value is of another kind.
        changed = now.userType() != before[i].userType() || now != before[i];
    }
    if (changed)
        repaint();
}

bool LcResultMeshFeature::runHook(const std::function<void()>& body)
{
    // The lambda calls the virtual reset(), so after an exception the derived feature's working
    // data is discarded too, not only the result mesh.
    return LcFeatureRun::guarded(this, table.panelId, body, [this]() { reset(); });
}

void LcResultMeshFeature::onButtonClicked(const QString& name)
{
    // Every button of the object reaches every feature of it: only the
    // feature's own buttons (named with its prefix) are its business, and
    // storing the panel's values for any other would cost each click one
    // pass over all widgets per feature.
    if (!ownsWidget(name))
        return;
    runHook([&]() {
        if (!object)
            return;
        // Has to come before process(), so that a run reading the owner's properties finds what
        // the panel shows now.
        storeWidgetValues();
        if (name == table.processButton)
        {
            if (table.resetBeforeProcess)
                reset();
            process();
        }
        if (name == table.resetButton)
            reset();
        // The export is attempted only for the save button, and the result is discarded only if a
        // file was written. A cancelled dialog leaves it in place for another try.
        if (name == table.saveButton && exportResult())
            reset();
        // Reached for each of the feature's own buttons, including process, reset and save, so an
        // override has to compare the name itself.
        onOtherButton(name);
    });
}

void LcResultMeshFeature::onBoolChanged(const QString& name, bool value)
{
    // The check boxes of the object and of its other features are theirs:
    // the object repaints for its own, and a frame here would be one more
    // for nothing.
    if (!ownsWidget(name))
        return;
    runHook([&]() {
        if (table.matrixStyle)
        {
            // Extract and glue apply whichever radio notification comes last.
            if (name == key("_showResult"))
            {
                busy = true;
                displayMode = 0;
                repaint();
            }
            else if (name == key("_showOriginal"))
            {
                busy = false;
                displayMode = 1;
                repaint();
            }
            else if (name == key("_showBoth"))
            {
                busy = false;
                displayMode = 2;
                repaint();
            }
            // Also gives a frame to own check boxes that are no radios; their flags are taken over
            // in onPropertyChanged().
            repaint();
            return;
        }
        // Only the radio being switched on counts here. Going from result to original sends
        // "_showResult" with false, which matches no branch, and "_showOriginal" with true, which
        // sets mode 1, so the order of the two does not matter.
        if (value && name == key("_showResult"))
        {
            busy = true;
            displayMode = 0;
        }
        else if (value && name == key("_showOriginal"))
        {
            busy = false;
            displayMode = 1;
        }
        else if (value && name == key("_showBoth"))
        {
            busy = false;
            displayMode = 2;
        }
        else if (name == key("_smoothShade"))
            smoothShade = value;
        else if (name == key("_wireframe"))
            wireframe = value;
    });
}

void LcResultMeshFeature::onIntChanged(const QString& name, int value)
{
    // Unlike buttons and check boxes, names are not filtered by ownsWidget() here, so an override
    // of handleIntChanged() has to recognise its own. The same holds for onFloatChanged().
    runHook([&]() { handleIntChanged(name, value); });
}

void LcResultMeshFeature::onFloatChanged(const QString& name, float value)
{
    runHook([&]() { handleFloatChanged(name, value); });
}

void LcResultMeshFeature::onAttached()
{
    runHook([&]() { handleAttached(); });
}

void LcResultMeshFeature::onPropertyChanged(const QString& name)
{
    // Features of the other style take their shading flags straight from onBoolChanged().
    if (!table.matrixStyle)
        return;
    runHook([&]() {
        if (!object)
            return;
        // The store announces a value stored again unchanged too (every
        // button stores the whole panel first): only a flag that changed
        // is worth a frame.
        const auto take = [&](bool& flag) {
            // Reads the property by the announced name, so each call of take must pair that name
            // with its own flag.
            const bool value = object->getBoolProperty(name);
            if (value == flag)
                return;
            flag = value;
            repaint();
        };
        if (name == key("_smoothShade"))
            take(smoothShade);
        else if (name == key("_keepVertexColors"))
            take(keepVertexColors);
        else if (name == key("_wireframe"))
            take(wireframe);
    });
}

void LcResultMeshFeature::onDropPanel(const QString& panelName, bool expanded)
{
    runHook([&]() {
        // Folding the feature's own panel discards the result; unfolding it, or touching another
        // panel, changes nothing.
        if (panelName == table.panelId && !expanded)
            reset();
    });
}

bool LcResultMeshFeature::getInfoText(QString& text)
{
    if (!hasResult())
        return false;
    // faceLine goes between the two numbers as it is, so it has to bring its own line break and
    // label. With 8 vertices and 6 faces the text is "Vertices:", a tab, 8, then faceLine, then 6.
    text = QStringLiteral("Vertices:\t") + QString::number(result->numVertices) + table.faceLine +
           QString::number(result->numFaces);
    return true;
}

void LcResultMeshFeature::reset()
{
    if (result)
    {
        result->clear();
        // Switched off explicitly because hasResult() looks at this flag and not at the counts.
        result->visible = false;
    }
    busy = false;
    // Matrix-style features keep the mode last picked with the radios, so the next result appears
    // in the same view.
    if (!table.matrixStyle)
        displayMode = 0;
    repaint();
}

void LcResultMeshFeature::finishRun()
{
    // Expects the run to have filled result already; an empty mesh is not detected here and would
    // count as a result.
    result->visible = true;
    busy = true;
    repaint();
}

bool LcResultMeshFeature::exportResult()
{
    if (!hasResult())
    {
        lcLog(interface, "Warning:", "Generate a mesh first!");
        if (interface)
            interface->alert("No valid mesh for exporting, please generate one first.");
        return false;
    }
    if (!result->exportWithDialog(table.exportTitle, true))
        return false;
    // The option is read from the store at this moment, not from the loadAsReference member. The
    // command takes its path from result->exportPath, so this has to happen before the caller
    // resets the result.
    if (object && object->getBoolProperty(key("_loadAsReference")) && interface)
        interface->pushUndoCommand(new LcReferenceMeshLoadUndoCommand(result->exportPath, connection));
    return true;
}

void LcResultMeshFeature::transferColors()
{
    if (!object)
        return;
    // Read again because the option may have changed since the flag was last set; with it off,
    // nothing below runs and the colours stay untouched.
    keepVertexColors = object->getBoolProperty(key("_keepVertexColors"));
    if (!keepVertexColors)
        return;
    lcLog(interface, "Transfer colors...");
    if (interface)
        interface->restartTaskTimer();
    const uint32_t count = result->numVertices;
    // The colour storage has to exist before the loops below write to C, since the parallel one
    // must not resize it.
    if (count > 0)
        result->enableVertexColors(true);
    // Used for a vertex whose ray meets nothing, or whose nearest hit lies on a surface that is
    // not an LcReferenceMesh.
    const uint8_t fallback[3] = {uint8_t(meshColor.red()), uint8_t(meshColor.green()),
                                 uint8_t(meshColor.blue())};
    // The visible reference meshes that can answer rays, with their index
    // among the scene's reference meshes, resolved once. Each ray asks them
    // itself and keeps the nearest |t| in scene order, as the scene's own
    // query does, without its per-ray candidate list, hit completion and
    // normal (a colour needs only the triangle and its coordinates).
    struct Target
    {
        LcReferenceSurface* surface;
        LcReferenceMesh* mesh;
    };
    std::vector<Target> targets;
    if (scene)
        for (LcReferenceSurface* surface : qAsConst(scene->referenceMeshes))
            if (surface && surface->isVisible() && surface->hasTree())
            {
                // The default filter, set here once rather than by every ray.
                surface->setGroupFilter(LcRayHit().groupFilter);
                // The cast gives null for other kinds of surface. Such a surface still takes part
                // in the search and can hide a mesh behind it, but it supplies no colour.
                targets.push_back({surface, dynamic_cast<LcReferenceMesh*>(surface)});
            }
    const Eigen::MatrixXd& V = result->V;
    const Eigen::MatrixXd& N = result->N;
    // With no target, or with fewer rows in V or N than there are vertices, no ray can be built
    // for each vertex, and the whole result gets the fallback colour instead.
    if (!targets.empty() && count > 0 && uint32_t(V.rows()) >= count && uint32_t(N.rows()) >= count)
    {
        // Each index writes only its own row of C and everything shared is read only, so no lock
        // is needed. The grain of 1024 means that a result with up to 1024 vertices is handled as
        // one piece.
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, count, 1024),
                          [&](const tbb::blocked_range<uint32_t>& range) {
                              for (uint32_t i = range.begin(); i != range.end(); ++i)
                              {
                                  LcRay ray(Point3(float(V(i, 0)), float(V(i, 1)), float(V(i, 2))),
                                            Point3(float(N(i, 0)), float(N(i, 1)), float(N(i, 2))));
                                  // The range is open to both sides because the result may lie
                                  // slightly above or below the reference. With a unit normal, a
                                  // hit 0.2 behind the vertex has t = -0.2 and wins over one 0.5
                                  // in front, as |t| is compared.
                                  ray.tMin = -std::numeric_limits<float>::infinity();
                                  ray.tMax = std::numeric_limits<float>::infinity();
                                  float best = std::numeric_limits<float>::infinity();
                                  const Target* chosen = nullptr;
                                  LcReferenceSurface::TriangleHit nearest;
                                  for (const Target& target : targets)
                                  {
                                      LcReferenceSurface::TriangleHit found;
                                      if (!target.surface->intersectRay(ray, true, false, found))
                                          continue;
                                      // A NaN |t| never compares below the minimum.
                                      if (std::fabs(found.t) < best)
                                      {
                                          // The comparison is strict, so of two hits at the same
                                          // distance the surface that comes first in the scene is
                                          // kept.
                                          best = std::fabs(found.t);
                                          chosen = &target;
                                          nearest = found;
                                      }
                                  }
                                  uint8_t rgb[3] = {fallback[0], fallback[1], fallback[2]};
                                  if (chosen && chosen->mesh)
                                      chosen->mesh->interpolateVertexColorBytes(nearest.triangle, nearest.u,
                                                                                nearest.v, rgb);
                                  result->C(i, 0) = rgb[0];
                                  result->C(i, 1) = rgb[1];
                                  result->C(i, 2) = rgb[2];
                              }
                          });
    }
    else
        for (uint32_t i = 0; i < count && i < uint32_t(result->C.rows()); ++i)
            for (int c = 0; c < 3; ++c)
                result->C(i, c) = fallback[c];
    // The colours were written straight into C, so render data built earlier no longer matches.
    result->renderDataValid = false;
    if (interface)
        interface->logTaskTime();
}

// ---------------------------------------------------------------------------
// Drawing

void LcResultMeshFeature::draw(int pass)
{
    // Mode 1 shows the original alone, so the result is left out; modes 0 and 2 both draw it.
    if (pass != 1 || !hasResult() || displayMode == 1)
        return;
    if (table.matrixStyle && object && !object->isVisible())
        return;
    if (!scene || !prepareGL())
        return;
    drawResult();
}

void LcResultMeshFeature::drawResult()
{
    // Relies on draw() having checked scene and prepared GL; neither is tested again here.
    scene->releaseShaderProgram();
    glDisable(GL_LIGHTING);
    if (table.matrixStyle)
    {
        scene->bindShaderProgram(QLatin1String("basicspecular"));
        glColor3f(1.0f, 1.0f, 1.0f);
        setGlMaterialDiffuse(meshColor);
        setGlMaterialSpecular(specularColor);
        setGlMaterialDiffuse(keepVertexColors ? white : meshColor);
        // The scene's lit programs colour by the current colour, not by the
        // material: without this the result would show white whatever the
        // work-mesh colour.
        setGlColor3(keepVertexColors ? white : meshColor);
        glEnable(GL_LIGHTING);
        // The smooth program is already bound above, so only flat shading needs another one.
        if (!smoothShade)
            scene->bindShaderProgram(QLatin1String("basicflatspecular"));
        result->draw(0, keepVertexColors);
    }
    else
    {
        scene->bindShaderProgram(QLatin1String(smoothShade ? "basicspecular" : "basicflatspecular"));
        // With colour material on, glColor calls would overwrite the material values set below.
        glDisable(GL_COLOR_MATERIAL);
        glColor3f(1.0f, 1.0f, 1.0f);
        setGlMaterialDiffuse(meshColor);
        setGlMaterialSpecular(specularColor);
        setGlColor3(meshColor);
        glEnable(GL_LIGHTING);
        result->draw(0, false);
    }
    if (wireframe)
    {
        glPushAttrib(0xFFFFF);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glEnable(GL_POLYGON_OFFSET_LINE);
        // The negative offset pulls the lines towards the viewer, so that edges lying exactly on
        // the faces are not lost in the depth test.
        glPolygonOffset(-1.0f, -1.0f);
        scene->bindShaderProgram(QLatin1String("wireframe"));
        glEnable(GL_LIGHT0);
        glEnable(GL_LIGHTING);
        glEnable(GL_BLEND);
        setGlColor3(wireColor);
        glLineWidth(1.0f);
        // Same geometry once more, now without vertex colours, so that wireColor applies.
        result->draw(0, false);
        glDisable(GL_POLYGON_OFFSET_LINE);
        glPopAttrib();
    }
    // The program stays bound for nobody: the next object binds its own.
    scene->releaseShaderProgram();
}

bool LcResultMeshFeature::createMeshFromResult(const QString& undoText, const QString& nameSuffix,
                                               const char* failure)
{
    bool filled = false;
    if (hasResult() && scene && interface && object)
    {
        auto* command = new LcMeshCreateUndoCommand(undoText, connection);
        // The command's objectId is known as soon as it is constructed, and the mesh to fill is
        // looked up by it.
        LcMesh* mesh = qobject_cast<LcMesh*>(scene->findObject(command->objectId));
        if (mesh)
        {
            mesh->setName(object->getName() + nameSuffix, true);
            filled = mesh->fillFromEigenMesh(int(result->numVertices), 0, int(result->numFaces), result,
                                             result, true);
        }
        if (filled)
        {
            // The snapshot comes after naming and filling, so it contains the finished mesh. Once
            // pushed, the command is no longer deleted here, and the result is discarded only
            // after its content has been copied.
            command->takeSnapshot();
            interface->pushUndoCommand(command);
            reset();
            return true;
        }
        // Nothing worth an undo step: the empty mesh goes with the command.
        if (mesh)
            command->undo();
        delete command;
    }
    // Reached both without a result and after a failed fill. The result is not reset, so it can
    // still be exported.
    lcLog(interface, "Warning:", failure);
    if (interface)
        interface->alert(failure);
    return false;
}
