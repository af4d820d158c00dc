// GPU upload of the reference mesh's batches, mask patches and drawing.

#include "objects/referencemesh/LcReferenceMesh.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcObjectFeature.h"
#include "scene/LcScene.h"
#include "ui/LcShader.h"
#include "ui/LcTexture.h"

#include <algorithm>

#include <QCoreApplication>
#include <QOpenGLContext>

#include <vector>

namespace {

// Converts the colour's 0..1 components to the float array OpenGL wants. Only the front faces get
// the material; back faces keep whatever was set before.
void setMaterial(QOpenGLFunctions_2_0* gl, GLenum which, const QColor& c)
{
    const GLfloat v[4] = {GLfloat(c.redF()), GLfloat(c.greenF()), GLfloat(c.blueF()),
                          GLfloat(c.alphaF())};
    gl->glMaterialfv(GL_FRONT, which, v);
}

} // namespace

// True when some context is current and the OpenGL function table of this object has been
// resolved. Each entry point that may run headless asks this before its first GL call.
bool LcReferenceMesh::gpuReady() const
{
    return QOpenGLContext::currentContext() != nullptr && isInitialized();
}

// Called by processAfterRead between its backup and restore, so the arrays seen here may be the
// render copy that optimize put in place. False makes the load fail and the mesh be cleared.
bool LcReferenceMesh::prepareRendering()
{
    // unitize ran on the data: the scene reads the object's box and scale.
    for (int a = 0; a < 3; ++a)
    {
        boxCenter[a] = center[a];
        boxSize[a] = size[a];
    }
    LcObject::unitScale = LcReferenceMeshData::unitScale;
    if (!optimize())
        return false;
    try
    {
        // One empty list per vertex, counted after optimize since that step may have replaced the
        // arrays. Swapping with a fresh vector frees the old lists and their capacity, which a
        // plain clear would keep.
        std::vector<std::vector<LcReferenceMeshVertexRef>>(vertexCount).swap(renderVertexRefs);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // The GL functions are resolved once, at the first load that has a context. Without one the
    // upload below still runs and plans its batches.
    if (QOpenGLContext::currentContext() && !isInitialized())
        initializeOpenGLFunctions();
    return uploadToGpu();
}

// planBatches cuts the groups into batches and hands each one to the callback, which gathers the
// vertices it uses into small arrays and creates one buffer per attribute. Entry b of each buffer
// list of a group belongs to the same batch, which drawGroupBatches and the mask writes rely on.
bool LcReferenceMesh::uploadToGpu()
{
    lcLog(interface, "Upload mesh...");
    if (interface)
        interface->restartTaskTimer();
    lcLog(interface, "Batch size:", batchSize);
    // Without a context (a headless load) the batches are planned and the
    // references recorded, but nothing is created.
    const bool gl = gpuReady();
    // Errors left by earlier GL calls are drained here, so that the check after the upload sees
    // only the errors of the upload itself.
    if (gl)
        while (glGetError() != GL_NO_ERROR)
        {
        }
    const bool withColors = hasVertexColors && colors;
    // Texture coordinates are fetched with the same index as positions, so they can be used only
    // when there is exactly one pair per vertex.
    const bool withTexCoords = hasTexCoords && texCoords && texCoordCount == vertexCount;
    std::vector<float> positionData, normalData, texData;
    std::vector<uint8_t> colorData, maskData;
    gpuBytes = 0;
    // Leaves the new buffer bound to its target; both targets are unbound once after the last
    // batch instead of after each buffer.
    auto upload = [&](GLenum target, GLsizeiptr bytes, const void* data, GLenum usage) -> GLuint {
        GLuint id = 0;
        glGenBuffers(1, &id);
        glBindBuffer(target, id);
        glBufferData(target, bytes, data, usage);
        gpuBytes += uint64_t(bytes);
        return id;
    };
    int totalBatches = 0;
    // slots[k] is the mesh vertex behind the batch's local vertex k, n the number of local
    // vertices and d the number of triangles. The indices are 16-bit and refer to local vertices,
    // not to the mesh's own.
    const bool ok = planBatches(batchSize, [&](LcReferenceMeshGroup& group, const uint32_t* slots,
                                               uint32_t n, const uint16_t* indices, uint32_t d) {
        // Counted before the context test, so that a headless load logs the same total.
        ++totalBatches;
        if (!gl)
            return true;
        // The scratch arrays are reused from batch to batch. A resize may leave old values in
        // them, which the loop below overwrites in full; the mask has no such loop and is
        // therefore reset to zero by assign.
        positionData.resize(3 * size_t(n));
        normalData.resize(3 * size_t(n));
        maskData.assign(n, 0);
        if (withColors)
            colorData.resize(3 * size_t(n));
        if (withTexCoords)
            texData.resize(2 * size_t(n));
        for (uint32_t k = 0; k < n; ++k)
        {
            const size_t g = slots[k];
            for (int a = 0; a < 3; ++a)
            {
                positionData[3 * k + a] = positions[3 * g + a];
                // Vertices beyond the normals or colours at hand get a zero normal and white, so
                // short arrays are not read past their end.
                normalData[3 * k + a] = g < normalCount ? normals[3 * g + a] : 0.0f;
                if (withColors)
                    colorData[3 * k + a] = g < colorCount ? colors[3 * g + a] : 255;
            }
            if (withTexCoords)
            {
                texData[2 * k] = texCoords[2 * g];
                texData[2 * k + 1] = texCoords[2 * g + 1];
            }
        }
        // Sizes are in bytes: a batch of 4 vertices and 2 triangles takes 48 bytes of positions,
        // 48 of normals, 4 of mask and 12 of indices (2 triangles of 3 two-byte indices).
        group.positionBuffers.push_back(upload(GL_ARRAY_BUFFER, GLsizeiptr(12) * n,
                                               positionData.data(), GL_DYNAMIC_DRAW));
        group.normalBuffers.push_back(upload(GL_ARRAY_BUFFER, GLsizeiptr(12) * n,
                                             normalData.data(), GL_DYNAMIC_DRAW));
        // A batch without this attribute still pushes a 0, which glGenBuffers does not hand out.
        // It keeps the lists aligned by batch, and drawing and deletion both test for it.
        group.texCoordBuffers.push_back(withTexCoords ? upload(GL_ARRAY_BUFFER, GLsizeiptr(8) * n,
                                                               texData.data(), GL_DYNAMIC_DRAW)
                                                      : 0);
        group.maskBuffers.push_back(
            upload(GL_ARRAY_BUFFER, GLsizeiptr(n), maskData.data(), GL_DYNAMIC_DRAW));
        // The copy in main memory mirrors the mask buffer just pushed. stageMaskByte edits it, and
        // flushMaskBytes sends the changed span from it, so both must start out equal.
        std::vector<MaskCopy>& copies = maskCopies[&group];
        copies.resize(group.maskBuffers.size());
        copies.back().bytes = maskData;
        group.colorBuffers.push_back(withColors ? upload(GL_ARRAY_BUFFER, GLsizeiptr(3) * n,
                                                         colorData.data(), GL_DYNAMIC_DRAW)
                                                : 0);
        group.indexBuffers.push_back(
            upload(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(6) * d, indices, GL_STATIC_DRAW));
        return true;
    });
    if (gl)
    {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    for (const LcReferenceMeshGroup* group : groups)
        lcLog(interface, "Added", group->batchCount, "batches per group");
    lcLog(interface, "GPU stats:", qPrintable(logCounts()));
    lcLog(interface, "Added", totalBatches, "batches");
    if (interface)
        interface->logTaskTime();
    bool outOfMemory = false;
    // OpenGL can hold several error flags, so they are read until none is left. Only running out
    // of memory fails the upload; other errors are passed over.
    if (gl)
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
            outOfMemory = outOfMemory || e == GL_OUT_OF_MEMORY;
    if (!ok || outOfMemory)
    {
        // Nothing is drawn from half-filled buffers.
        clearRenderData();
        return false;
    }
    return true;
}

void LcReferenceMesh::clearRenderData()
{
    // Buffers are deleted in the viewport's own context: deleted under
    // another context of the share group, they would stay bound in the
    // viewport's vertex-array state, and its next frame reads freed buffers.
    const bool anyBuffers = std::any_of(groups.begin(), groups.end(), [](const LcReferenceMeshGroup* group) {
        return !group->indexBuffers.empty() || !group->positionBuffers.empty();
    });
    // The context is switched only when there is something to delete, so clearing a mesh that was
    // never uploaded leaves the current context alone.
    if (anyBuffers)
        makeCurrentForGpu();
    const bool gl = gpuReady();
    for (LcReferenceMeshGroup* group : groups)
    {
        for (std::vector<uint32_t>* list :
             {&group->positionBuffers, &group->colorBuffers, &group->maskBuffers,
              &group->normalBuffers, &group->texCoordBuffers, &group->indexBuffers})
        {
            if (gl)
                for (uint32_t id : *list)
                    if (id != 0)
                        glDeleteBuffers(1, &id);
            list->clear();
        }
        group->batchTriangleCounts.clear();
        group->batchCount = 0;
    }
    maskCopies.clear();
    // These two cache a lookup into maskCopies. Left set, they would point into the entries just
    // destroyed, and the next staged byte would be written there.
    lastStagedGroup = nullptr;
    lastStagedCopies = nullptr;
    gpuBytes = 0;
}

// For a single change: the byte goes to the GPU at once, along with any spans staged earlier. For
// many changes, stage them all and flush once, which saves a buffer update per byte.
void LcReferenceMesh::writeMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value)
{
    stageMaskByte(place, value);
    flushMaskBytes();
}

// Records one mask byte in the main-memory copy and widens the batch's dirty span to cover it. No
// GL call is made on this path, so staging needs no context.
void LcReferenceMesh::stageMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value)
{
    // After a headless load the buffer lists are empty, so any batch number is out of range and
    // the call ends here.
    if (!place.group || place.batch >= place.group->maskBuffers.size())
        return;
    // Neighbouring writes tend to hit the same group, so the last lookup is kept. A group without
    // copies is remembered too, as null.
    if (place.group != lastStagedGroup)
    {
        const auto found = maskCopies.find(place.group);
        lastStagedGroup = place.group;
        lastStagedCopies = found == maskCopies.end() ? nullptr : &found->second;
    }
    MaskCopy* copy = lastStagedCopies && place.batch < lastStagedCopies->size()
                         ? &(*lastStagedCopies)[place.batch]
                         : nullptr;
    if (copy && place.index < copy->bytes.size())
    {
        copy->bytes[place.index] = value;
        // The span is half-open, and equal ends mean nothing is staged. Staging index 10 gives 10
        // to 11; staging 4 next gives 4 to 11, so the flush sends 7 bytes. The untouched ones in
        // between are sent with their current values from the copy.
        if (copy->dirtyFirst == copy->dirtyEnd)
        {
            copy->dirtyFirst = place.index;
            copy->dirtyEnd = place.index + 1u;
        }
        else
        {
            copy->dirtyFirst = std::min<uint32_t>(copy->dirtyFirst, place.index);
            copy->dirtyEnd = std::max<uint32_t>(copy->dirtyEnd, place.index + 1u);
        }
        return;
    }
    // A slot the copies do not know: written on its own.
    if (!gpuReady())
        return;
    glBindBuffer(GL_ARRAY_BUFFER, place.group->maskBuffers[place.batch]);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(place.index), 1, &value);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Sends one contiguous span per changed batch, then marks it empty. Staged bytes do not show in
// the drawing until this has run with a context.
void LcReferenceMesh::flushMaskBytes()
{
    // Without a context the staged spans wait for the next flush that has one.
    if (!gpuReady())
        return;
    bool bound = false;
    for (auto& entry : maskCopies)
    {
        const LcReferenceMeshGroup* group = entry.first;
        std::vector<MaskCopy>& copies = entry.second;
        for (size_t b = 0; b < copies.size(); ++b)
        {
            MaskCopy& copy = copies[b];
            if (copy.dirtyFirst == copy.dirtyEnd)
                continue;
            if (b < group->maskBuffers.size())
            {
                glBindBuffer(GL_ARRAY_BUFFER, group->maskBuffers[b]);
                glBufferSubData(GL_ARRAY_BUFFER, GLintptr(copy.dirtyFirst),
                                GLsizeiptr(copy.dirtyEnd - copy.dirtyFirst),
                                copy.bytes.data() + copy.dirtyFirst);
                bound = true;
            }
            // The span is emptied even when the batch has no buffer to write to; otherwise it
            // would be looked at again on each flush.
            copy.dirtyFirst = copy.dirtyEnd = 0;
        }
    }
    if (bound)
        glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Compiles a program on first use and keeps it under its name. A failed one is kept as well, so it
// is tried and logged once and later calls return null at once; callers must cope with null. The
// mesh owns the program, and the returned pointer survives growth of the list because each program
// has its own allocation.
LcShader* LcReferenceMesh::shader(const char* shaderName)
{
    for (auto& entry : shaders)
        if (entry.first == QLatin1String(shaderName))
            return entry.second->isValid() ? entry.second.get() : nullptr;
    const QString root = dataFolder() + "/shaders";
    auto program = std::make_unique<LcShader>();
    if (!program->init(root + "/" + shaderName))
        lcLog(interface, "Warning:", "shader", shaderName, "failed:", qPrintable(program->log));
    shaders.emplace_back(QString::fromLatin1(shaderName), std::move(program));
    return shaders.back().second->isValid() ? shaders.back().second.get() : nullptr;
}

// Binds the mesh program and, if it is in use, the texture, and leaves both bound for the caller.
// textureBound tells draw whether it has a texture to unbind afterwards.
void LcReferenceMesh::setShaderUniforms(bool& textureBound)
{
    // With colour material on, each later glColor call would overwrite the materials set at the
    // end of this method.
    glDisable(GL_COLOR_MATERIAL);
    glColor3f(1.0f, 1.0f, 1.0f);
    LcShader* program = shader(smoothShade ? "referencemesh" : "referencemeshflat");
    if (program)
        program->bind();
    textureBound = textureLoaded && texture && texture->isLoaded() && useTexture;
    if (textureBound)
    {
        texture->bind();
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (program)
    {
        program->setUniform("useTexture", textureBound ? 1 : 0);
        // Hiding the mask only sets its strength to zero; the mask bytes on the GPU stay as they
        // are.
        program->setUniform("maskingIntensity", maskingShowInViewport ? maskingIntensity : 0.0f);
    }
    const bool vertexColorsOn = hasVertexColors && useVertexColors;
    QColor diffuse = vertexColorsOn ? vertexColorDiffuse : color;
    // A factor of 200 halves the brightness: a value of 180 becomes 90. An inactive mesh is dimmed
    // this way only when its vertex colours are off.
    if (!vertexColorsOn && !active)
        diffuse = diffuse.darker(200);
    setMaterial(this, GL_DIFFUSE, diffuse);
    setMaterial(this, GL_SPECULAR, specularColor);
}

// Draws the visible groups batch by batch. The caller enables the client arrays, binds the program
// and sets the colours; this method only points the arrays at the buffers. Without withMask it
// sends positions and normals alone, as the contour, wireframe and plain passes need, and leaves
// the caller's colour untouched.
void LcReferenceMesh::drawGroupBatches(bool withMask, bool withColors, int maskLocation)
{
    const int selectedGroup = getSelectedGroupIndex();
    for (size_t gi = 0; gi < groups.size(); ++gi)
    {
        const LcReferenceMeshGroup& group = *groups[gi];
        if (!group.visible)
            continue;
        // Group 0 keeps its own colour even when it is the selected one; only a selected group
        // with a higher index is highlighted.
        if (withMask && showGroupColors)
            setMaterial(this, GL_DIFFUSE,
                        int(gi) == selectedGroup && selectedGroup != 0 ? selectedGroupColor
                                                                       : group.color);
        for (size_t b = 0; b < group.indexBuffers.size(); ++b)
        {
            // The pointer calls take the buffer bound at that moment, with null as offset zero
            // into it, so each bind must come directly before its pointer call.
            glBindBuffer(GL_ARRAY_BUFFER, group.positionBuffers[b]);
            glVertexPointer(3, GL_FLOAT, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, group.normalBuffers[b]);
            glNormalPointer(GL_FLOAT, 0, nullptr);
            if (withMask && maskLocation >= 0)
            {
                glBindBuffer(GL_ARRAY_BUFFER, group.maskBuffers[b]);
                // Normalised, so the shader sees a mask byte of 0 as 0.0 and 255 as 1.0.
                glVertexAttribPointer(GLuint(maskLocation), 1, GL_UNSIGNED_BYTE, GL_TRUE, 1,
                                      nullptr);
            }
            if (withMask)
            {
                if (withColors && group.colorBuffers[b])
                {
                    glBindBuffer(GL_ARRAY_BUFFER, group.colorBuffers[b]);
                    glColorPointer(3, GL_UNSIGNED_BYTE, 0, nullptr);
                }
                else
                    glColor3f(1.0f, 1.0f, 1.0f);
                if (group.texCoordBuffers[b])
                {
                    glBindBuffer(GL_ARRAY_BUFFER, group.texCoordBuffers[b]);
                    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
                }
            }
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, group.indexBuffers[b]);
            // Counts are kept in triangles but GL wants indices: 200 triangles are drawn as 600.
            glDrawElements(GL_TRIANGLES, GLsizei(group.batchTriangleCounts[b]) * 3,
                           GL_UNSIGNED_SHORT, nullptr);
        }
    }
    // With a buffer left bound, later code passing a plain memory address to a pointer call would
    // have it taken as an offset into that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

bool LcReferenceMesh::hasBusyFeature()
{
    return LcObject::hasBusyFeature() || busy;
}

// The mesh itself is drawn in pass 2 only, while its features are drawn in each pass. While
// something is busy the features draw alone. That branch returns before any state is pushed, so
// the attribute stacks stay balanced.
void LcReferenceMesh::draw(int pass)
{
    if (hasBusyFeature())
    {
        for (LcObjectFeature* feature : qAsConst(features))
            feature->draw(pass);
        return;
    }
    bool pushed = false;
    if (pass == 2 && visible && gpuReady())
    {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        pushed = true;
        glDisable(GL_NORMALIZE);
        // While a mesh is under edit the box and contour would get in its way.
        const bool noActiveMesh = !scene || scene->activeMesh.isNull();
        if (selected && noActiveMesh && boundingBox)
            drawBoxOutline();
        glDisable(GL_COLOR_MATERIAL);
        const bool contourOn = selected && noActiveMesh && contour;
        // Prepares the outline: the stencil is cleared to 0 and the mesh then writes 1 wherever
        // its pixels pass the depth test. The contour further down draws only where the value is
        // not 1, which leaves just the rim around the mesh.
        if (contourOn)
        {
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(GL_ALWAYS, 1, 0xFFFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        glEnable(GL_LIGHTING);
        bool textureBound = false;
        setShaderUniforms(textureBound);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        // Group colours take precedence over vertex colours, so the colour array stays off while
        // they are shown.
        const bool colorsOn = hasVertexColors && useVertexColors && !showGroupColors;
        if (colorsOn)
            glEnableClientState(GL_COLOR_ARRAY);
        else
            glDisableClientState(GL_COLOR_ARRAY);
        if (hasTexCoords)
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        else
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // The attribute is looked up on the program that is bound: the two
        // programs may place "mask" differently.
        LcShader* meshProgram = shader(smoothShade ? "referencemesh" : "referencemeshflat");
        // Gives -1 when there is no usable program or it has no such attribute; the mask array is
        // then neither enabled nor pointed at a buffer.
        const int maskLocation = meshProgram ? meshProgram->attributeLocation("mask") : -1;
        if (maskLocation >= 0)
            glEnableVertexAttribArray(GLuint(maskLocation));
        // Moves the filled faces slightly back in depth, so that lines drawn later on the same
        // surface are not lost in it.
        glPolygonOffset(0.1f, 0.1f);
        glEnable(GL_POLYGON_OFFSET_FILL);
        drawGroupBatches(true, colorsOn, maskLocation);
        // The contour passes set only positions and normals. A colour, texture or mask array left
        // enabled would still read the last batch's buffers, which may hold fewer vertices than
        // the batch being drawn.
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (maskLocation >= 0)
            glDisableVertexAttribArray(GLuint(maskLocation));
        LcShader::release();
        if (contourOn)
        {
            if (LcShader* contourProgram = shader("contour"))
            {
                contourProgram->bind();
                if (scene && scene->centralObject)
                {
                    const float scale = scene->centralObject->unitScale;
                    // Dividing by the scene's scale keeps the outline equally wide for models of
                    // any size: with a scale of 0.02 the distance is 0.25 model units, which the
                    // scale brings back to 0.005. A scale of zero would divide by zero, so the
                    // plain distance is used.
                    contourProgram->setUniform("contourDistance",
                                               scale != 0.0f ? 0.005f / scale : 0.005f);
                }
            }
            glDisable(GL_POINT_SMOOTH);
            glDisable(GL_LINE_SMOOTH);
            glDisable(GL_LIGHTING);
            glDisable(GL_BLEND);
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(GL_NOTEQUAL, 1, 0xFFFF);
            // Outline pixels are marked with 1 as well, so overlapping parts of the shell and the
            // line pass after it do not paint a pixel twice.
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColor4f(GLfloat(outlineColor.redF()), GLfloat(outlineColor.greenF()),
                      GLfloat(outlineColor.blueF()), GLfloat(outlineColor.alphaF()));
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            drawGroupBatches(false, false, -1);
            // Pushed out by a fixed distance, the shell is often thinner
            // than a pixel beyond the mesh's edge and rasterises as broken
            // dashes. Its edges drawn again as lines two pixels wide keep the
            // outline unbroken at any distance; the stencil still keeps
            // everything off the mesh's own pixels.
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            glLineWidth(2.0f);
            drawGroupBatches(false, false, -1);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisable(GL_STENCIL_TEST);
            LcShader::release();
        }
        if (textureBound)
            texture->unbind();
        if (wireframe)
            drawBatches();
    }
    for (LcObjectFeature* feature : qAsConst(features))
        feature->draw(pass);
    // Popped only after the features have drawn, so in pass 2 they start from the state the mesh
    // drawing left behind. The flag keeps the pops matched to the pushes in the other passes.
    if (pushed)
    {
        glPopClientAttrib();
        glPopAttrib();
    }
}

// Draws the triangles' edges over the mesh as lines. It saves and restores the server state
// itself, so the polygon mode, line width and offset do not leak into what is drawn next.
void LcReferenceMesh::drawBatches()
{
    if (!gpuReady())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glEnable(GL_POLYGON_OFFSET_LINE);
    // The negative offset pulls the lines towards the viewer, in front of the faces they lie on.
    glPolygonOffset(-1.0f, -1.0f);
    if (LcShader* program = shader("wireframe"))
        program->bind();
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glColor4f(GLfloat(wireframeColor.redF()), GLfloat(wireframeColor.greenF()),
              GLfloat(wireframeColor.blueF()), GLfloat(wireframeColor.alphaF()));
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    drawGroupBatches(false, false, -1);
    // glPushAttrib does not cover client arrays, so they are switched off by hand. They end up
    // disabled even if the caller had them enabled.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisable(GL_POLYGON_OFFSET_LINE);
    LcShader::release();
    glPopAttrib();
}

// Draws the bare geometry with whatever program, colour and material the caller has set; no
// shader, texture, mask or group colour is applied. Groups that are hidden stay hidden here too.
void LcReferenceMesh::drawPlain()
{
    if (!gpuReady())
        return;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_NORMALIZE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    drawGroupBatches(false, false, -1);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glPopAttrib();
}
