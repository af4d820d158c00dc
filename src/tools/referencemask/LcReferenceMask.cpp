/*
 * Paints a per-vertex byte mask on a reference mesh with a screen brush and makes each stroke
 * undoable. A left press copies the whole mask and starts a timer; pointer moves become dabs,
 * which collect the vertices in a sphere around the hit point and paint or smooth them; the
 * release records the touched vertices in an undo command. The dab helpers share dabVertices,
 * elapsedMs and the brush, and they use the reference without checking it, so mouseMoved has to
 * validate it first.
 */
#include "tools/referencemask/LcReferenceMask.h"

#include "framework/LcInterfaceServices.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "framework/LcDeferredFrame.h"
#include "sketch/LcBrush.h"
#include "spatial/LcBVH.h"

#include <algorithm>
#include <cmath>

namespace {

bool navigating(const LcInterfaceServices* interface)
{
    return interface && interface->cameraNavigating;
}

}  // namespace

// --- Undo ----------------------------------------------------------------------------

LcReferenceMaskToolUndoCommand::LcReferenceMaskToolUndoCommand(const QString& text, LcTool* tool,
                                                               std::vector<Record> list)
    : LcToolUndoCommand(text, tool), records(std::move(list))
{
}

// Writes one side of the stroke back: the after bytes for redo, the before bytes for undo. All
// bytes are set first, then the vertices really written are uploaded in one call.
void LcReferenceMaskToolUndoCommand::apply(bool after)
{
    if (!updateObjectPointer())
        return;
    auto* reference = dynamic_cast<LcReferenceMesh*>(object);
    if (!reference)
        return;
    // A reference reloaded with fewer vertices: records past its end are skipped.
    std::vector<uint32_t> written;
    written.reserve(records.size());
    for (const Record& r : records) {
        if (r.vertex >= reference->vertexCount)
            continue;
        reference->setVertexMask(r.vertex, after ? r.after : r.before, false);
        written.push_back(r.vertex);
    }
    reference->uploadVertexMasks(written);
    if (reference->interface)
        reference->interface->repaint();
}

void LcReferenceMaskToolUndoCommand::undo()
{
    LcToolUndoCommand::undo();
    apply(false);
}

void LcReferenceMaskToolUndoCommand::redo()
{
    LcToolUndoCommand::redo();
    apply(true);
}

// --- Tool ----------------------------------------------------------------------------

LcReferenceMask::LcReferenceMask(const QString& id, const QString& displayName,
                                 LcConnection* connection, QObject* parent)
    : LcTool(id, displayName, connection, parent),
      brush(new LcBrush(scene, interface, this)),
      controls(brush, QStringLiteral("referenceMask_"))
{
    targetClassName = QStringLiteral("LcReferenceMesh");
    brush->setRadius(100, 50);
    brush->setPosition(200, 200);
    // The order matters: widget values go into the properties, controls reads them from the tool,
    // and the brush then takes its size and falloff from controls, replacing the 100 and 50 set
    // above.
    readWidgetsIntoProperties();
    controls.read(*this);
    brush->setRadius(controls.brushSize, controls.brushFalloff);
}

LcReferenceMask::~LcReferenceMask() = default;

// Gives null when the tool is inactive, the object has changed since activation, or the scene no
// longer lists the mesh. The stored pointer is compared with the scene's list, not dereferenced,
// so a stale address is caught here. Callers ask again in each event instead of keeping the
// result.
LcReferenceMesh* LcReferenceMask::currentReference() const
{
    if (!active || !referenceMesh || object != referenceMesh || !scene)
        return nullptr;
    for (const LcObject* candidate : scene->objects)
        if (candidate == referenceMesh)
            return referenceMesh;
    return nullptr;
}

void LcReferenceMask::onButtonClicked(const QString& name)
{
    LcReferenceMesh* reference = currentReference();
    if (!reference)
        return;
    if (name == QLatin1String("referenceMask_invert"))
        reference->onButtonClicked(QStringLiteral("masking_invert"));
    else if (name == QLatin1String("referenceMask_blur"))
        reference->onButtonClicked(QStringLiteral("masking_blur"));
    else if (name == QLatin1String("referenceMask_clear"))
        reference->onButtonClicked(QStringLiteral("masking_clear"));
}

void LcReferenceMask::onBoolChanged(const QString& name, bool value)
{
    controls.onBool(name, value);
    if (interface)
        interface->repaint();
}

void LcReferenceMask::onIntChanged(const QString& name, int value)
{
    controls.onInt(name, value);
    if (interface)
        interface->repaint();
}

void LcReferenceMask::activated()
{
    referenceMesh = dynamic_cast<LcReferenceMesh*>(object);
    touched.assign(referenceMesh ? referenceMesh->vertexCount : 0, 0);
    dabVertices.clear();
    brush->setActive(false);
    changed = false;
}

void LcReferenceMask::deactivated()
{
    // clear keeps the capacity, so shrink_to_fit follows to ask for the memory back; both arrays
    // hold one byte per vertex.
    touched.clear();
    touched.shrink_to_fit();
    maskBefore.clear();
    maskBefore.shrink_to_fit();
    strokeTimer.reset();
    referenceMesh = nullptr;
}

void LcReferenceMask::middleButtonPressed(int x, int y)
{
    controls.startStrengthDrag(x, y);
}

void LcReferenceMask::middleButtonReleased(int, int)
{
    controls.endDrag();
}

void LcReferenceMask::rightButtonPressed(int x, int y)
{
    controls.startSizeDrag(x, y);
}

void LcReferenceMask::rightButtonReleased(int, int)
{
    controls.endDrag();
}

void LcReferenceMask::leftButtonPressed(int x, int y)
{
    if (navigating(interface))
        return;
    LcReferenceMesh* reference = currentReference();
    // Sized afresh at every press: the reference may have been reloaded
    // with another vertex count since the tool was activated.
    const uint32_t count = reference ? reference->vertexCount : 0;
    touched.assign(count, 0);
    // The whole mask is copied because the vertices of the stroke are not known yet; the release
    // picks the before bytes from this copy. A reference without a mask array counts as all zero.
    if (reference && reference->mask)
        maskBefore.assign(reference->mask.get(), reference->mask.get() + count);
    else
        maskBefore.assign(count, 0);
    controls.resetRadius();
    brush->setPosition(x, y);
    brush->update();
    brush->setActive(true);
    // The first dab is timed from the press, the later ones from the dab before them.
    strokeTimer = std::make_unique<QElapsedTimer>();
    strokeTimer->start();
    changed = false;
}

void LcReferenceMask::leftButtonReleased(int, int)
{
    // Repaints asked for inside the event (the tool's own, and the window's
    // for a pushed undo step) are held back: each would draw the whole scene
    // before the event returns. The viewport draws one frame after it.
    const LcDeferredFrame oneFrameAfter(interface);
    brush->setActive(false);
    controls.resetRadius();
    strokeTimer.reset();
    LcReferenceMesh* reference = currentReference();
    // Recorded whenever the stroke changed the mask, also when the release
    // comes during a size or strength drag: the change must stay undoable.
    if (changed && reference && interface) {
        std::vector<LcReferenceMaskToolUndoCommand::Record> records;
        const uint32_t count = std::min<uint32_t>(uint32_t(touched.size()), reference->vertexCount);
        for (uint32_t v = 0; v < count; ++v) {
            if (!touched[v])
                continue;
            LcReferenceMaskToolUndoCommand::Record r;
            r.vertex = v;
            r.before = v < maskBefore.size() ? maskBefore[v] : 0;
            r.after = reference->mask ? reference->mask[v] : 0;
            records.push_back(r);
        }
        // paintKind is that of the last dab, so a stroke that masks first and ends smoothing is
        // labelled as smooth as a whole.
        static const char* const kinds[3] = {" (unmask)", " (mask)", " (smooth)"};
        interface->pushUndoCommand(new LcReferenceMaskToolUndoCommand(
            QStringLiteral("Paint Mask") + QString::fromLatin1(kinds[std::clamp(paintKind, 0, 2)]),
            this, std::move(records)));
    }
    changed = false;
}

// Raises the mask of the vertices in dabVertices, or lowers it while Ctrl is held. At falloff 1,
// 10 ms and strength 50 the amount is 1 * 10 * 50 / 100 = 5, which the pressure factor then
// scales. dab has to filter the list first, since the indices are used unchecked.
void LcReferenceMask::paintAt(const Point3& centre)
{
    LcReferenceMesh* reference = currentReference();
    const bool control = interface && interface->isControlPressed();
    for (uint32_t v : dabVertices) {
        const Point3 p = reference->getVertexPosition(v);
        const float w = brush->falloffAt(p, centre);
        const float a = (w * float(elapsedMs) * controls.strength / 100.0f) *
                        controls.strengthPressureFactor;
        const float m = reference->getMaskValue(v);
        reference->setVertexMaskValue(v, control ? m - a : m + a, false);
    }
    paintKind = control ? 0 : 1;
    reference->uploadVertexMasks(dabVertices);
}

// Moves each value towards the mean of its neighbours. All means are taken before the first value
// is written; in a single pass, later vertices would average values already smoothed and the
// result would depend on the vertex order.
void LcReferenceMask::smoothAt(const Point3& centre)
{
    LcReferenceMesh* reference = currentReference();
    // Neighbour lists that do not match the vertex count are not used; the means then stay at -1,
    // which the second pass takes as no change.
    const bool lists = reference->vertexLists.size() == reference->vertexCount;
    std::vector<float> means(dabVertices.size(), -1.0f);
    for (size_t i = 0; i < dabVertices.size(); ++i) {
        const uint32_t v = dabVertices[i];
        if (!lists || v >= reference->vertexCount)
            continue;
        const LcIndexSpan neighbours = reference->vertexLists[v].neighbourVertices;
        if (neighbours.empty())
            continue;  // no neighbours: the value stays
        float sum = 0.0f;
        for (uint32_t k = 0; k < neighbours.size(); ++k)
            sum += reference->getMaskValue(neighbours[k]);
        means[i] = sum / float(neighbours.size());
    }
    for (size_t i = 0; i < dabVertices.size(); ++i) {
        if (means[i] < 0.0f)
            continue;
        const uint32_t v = dabVertices[i];
        const float w = brush->falloffAt(reference->getVertexPosition(v), centre);
        // The weight is capped at 1 so a value cannot pass its mean. With falloff 0.01, 10 ms,
        // strength 50 and pressure factor 1, t is 0.01 * 10 * 50 / 10 = 0.5, and a mask of 100
        // with mean 40 becomes 70.
        const float t = std::min(1.0f, (w * float(elapsedMs) * controls.strength / 10.0f) *
                                           controls.strengthPressureFactor);
        const float m = reference->getMaskValue(v);
        reference->setVertexMaskValue(v, (1.0f - t) * m + t * means[i], false);
    }
    reference->uploadVertexMasks(dabVertices);
    paintKind = 2;
}

// One brush step around a centre; the caller must have checked the reference. A missing hierarchy
// or an empty sphere ends it before changed is set, so a stroke of such dabs leaves no undo step.
void LcReferenceMask::dab(const Point3& centre, bool shift, float pressure)
{
    LcReferenceMesh* reference = currentReference();
    dabVertices.clear();
    if (!reference->bvh)
        return;
    reference->bvh->getVerticesInSphere(centre, brush->getOuterWorldRadius(), dabVertices, true);
    // Vertices past the current count (a tree of another load) are left out.
    dabVertices.erase(std::remove_if(dabVertices.begin(), dabVertices.end(),
                                     [&](uint32_t v) { return v >= reference->vertexCount; }),
                      dabVertices.end());
    if (dabVertices.empty())
        return;
    changed = true;
    controls.strengthFactor(pressure);
    if (shift)
        smoothAt(centre);
    else
        paintAt(centre);
    for (uint32_t v : dabVertices)
        if (v < touched.size())
            touched[v] = 1;
}

void LcReferenceMask::mouseMoved(int x, int y, bool left, bool, bool)
{
    if (navigating(interface))
        return;
    const bool shift = interface && interface->isShiftPressed();
    // A move used up by a size or strength drag neither shifts the brush nor paints.
    if (controls.dragStep(*this, x, shift))
        return;
    const float pressure = interface ? interface->penPressure : 1.0f;
    controls.applyRadius(left, pressure);
    brush->setPosition(x, y);
    brush->update();
    elapsedMs = 0;
    const Point3 hit = brush->getHitPosition();
    Point3 mirrored = hit;
    const bool symmetric = scene && scene->symmetry;
    if (symmetric) {
        Point3 p = hit;
        mirrored = scene->mirrorPoint(p, false);
    }
    // No frame is asked for in here: the viewport draws one after every
    // pointer event.
    LcReferenceMesh* reference = currentReference();
    if (!reference || !brush->isActive() || !brush->hasHit() || !brush->hasMoved())
        return;
    qint64 elapsed = 0;
    if (clock) {
        elapsed = clock();
    } else if (strokeTimer) {
        elapsed = strokeTimer->elapsed();
        strokeTimer->restart();
    }
    // A pause of 40 ms counts as 10, so waiting between moves does not build up one strong dab. A
    // negative value becomes 0.
    elapsedMs = int(std::clamp<qint64>(elapsed, 0, 10));
    dab(hit, shift, pressure);
    // The mirrored dab uses the same elapsed time. Where the two spheres overlap, a vertex gets
    // both dabs.
    if (symmetric)
        dab(mirrored, shift, pressure);
}

void LcReferenceMask::draw(int pass)
{
    LcReferenceMesh* reference = currentReference();
    // prepareGL stands last in the condition, so it is called only when the other checks let the
    // circle be drawn. A non-null reference also means that scene is set, which the shader release
    // below needs.
    if (pass != 6 || !reference || (interface && interface->pieMenuOpen) ||
        reference->hasBusyFeature() || navigating(interface) || !prepareGL())
        return;
    // Paired with glPopAttrib at the end, so the state set here does not leak into later drawing.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    // The circle lies over everything in the window.
    glDisable(GL_DEPTH_TEST);
    glLineWidth(1.0f);
    glDisable(GL_LIGHTING);
    scene->releaseShaderProgram();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (brush->hasHit())
        glColor4f(1.0f, 0.0f, 0.0f, 0.8f);
    else
        glColor4f(0.7f, 0.7f, 0.7f, 0.4f);
    brush->draw();
    glLineWidth(4.0f);
    if (controls.dragMode == 2) {
        glColor4f(0.0f, 1.0f, 0.0f, 0.9f);
        brush->drawValueArc(controls.strength, false);
        glColor4f(1.0f, 0.0f, 0.0f, 0.25f);
        brush->drawValueArc(controls.strength, true);
    }
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glPopAttrib();
}
