/*
 * Carries out the occlusion passes with fixed-function OpenGL and the scene's "ao" and "accum"
 * programs. For one direction, depthPass draws the occluders as seen from the light, copies the
 * depth into a texture and keeps the light's matrices; occlusionPass uses both to write each
 * texel's visibility; accumulationPass adds that to a running sum, which readBack fetches. The
 * passes share the textures, framebuffers and sizes held in Impl, so begin and the three create
 * methods must have succeeded before the first pass. end deletes these objects and puts the saved
 * attributes and matrices back.
 */
#include "objects/mesh/objectfeatures/LcBakeHaoGL.h"

#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_0>

#include <GL/glu.h>

#include <cmath>

#ifndef GL_CURRENT_PROGRAM
#define GL_CURRENT_PROGRAM 0x8B8D
#endif
#ifndef GL_RGBA32F
#define GL_RGBA32F 0x8814
#endif
#ifndef GL_RGBA16F
#define GL_RGBA16F 0x881A
#endif
#ifndef GL_COLOR_ATTACHMENT1
#define GL_COLOR_ATTACHMENT1 0x8CE1
#endif
#ifndef GL_COLOR_ATTACHMENT2
#define GL_COLOR_ATTACHMENT2 0x8CE2
#endif
#ifndef GL_DEPTH_COMPONENT24
#define GL_DEPTH_COMPONENT24 0x81A6
#endif

// The GL names below are 0 until created and return to 0 when deleted, which lets end() clean up
// after a run that stopped at any stage of the setup.
struct LcBakeHaoGL::Impl : public QOpenGLFunctions_2_0
{
    Setup setup;
    QOpenGLFunctions* fb = nullptr;
    // True from a successful begin to end. It keeps end and resume from popping attributes and
    // matrices that were not pushed, and lets the destructor call end again.
    bool began = false;
    // The framebuffer bound when the state was saved: the saved draw and
    // read buffers are valid only for it, so it is bound again whenever
    // the saved state is restored.
    GLint savedFramebuffer = 0;
    int width = 0;
    int height = 0;
    int shadowSize = 0;
    GLuint samplesTexture = 0;
    GLuint normalsTexture = 0;
    GLuint smTexture = 0;
    GLuint textureFramebuffer = 0;
    GLuint targets[3] = {0, 0, 0};  // rb, ac, acres
    GLuint depthFramebuffer = 0;
    GLuint depthColor = 0;
    GLuint depthDepth = 0;
    // The light camera's matrices of the latest depth pass.
    GLfloat modelView[16];
    GLfloat projection[16];

    // The scene's program of that name bound (false, with no program bound,
    // when it does not build); the passes then set its uniforms by name.
    bool bindProgram(const char* name)
    {
        if (setup.scene)
            return setup.scene->bindShaderProgram(QString::fromLatin1(name));
        glUseProgram(0);
        return false;
    }
    // Looks the name up in the program bound at the moment, so bindProgram has to come first.
    // Without a program or an active uniform of that name the result is -1, and the setters do
    // nothing.
    GLint uniform(const char* name)
    {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        return program ? glGetUniformLocation(GLuint(program), name) : -1;
    }
    void setUniform(const char* name, int value)
    {
        const GLint location = uniform(name);
        if (location >= 0)
            glUniform1i(location, value);
    }
    // The argument's type selects the overload, and OpenGL rejects an integer written to a float
    // uniform, so occlusionPass casts the shadow size before passing it.
    void setUniform(const char* name, float value)
    {
        const GLint location = uniform(name);
        if (location >= 0)
            glUniform1f(location, value);
    }

    // Applies the filter it is given, linear as well as nearest. The minifying filter must be set
    // here: its default expects mipmaps, and a texture with one level would then count as
    // incomplete.
    static void nearestClamp(QOpenGLFunctions_2_0* gl, GLenum filter)
    {
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    }

    GLuint texture(GLint internalFormat, int w, int h, GLenum format, GLenum type, const void* data, GLenum filter)
    {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        nearestClamp(this, filter);
        // Rows are read without padding. An RGB image 5 texels wide has rows of 15 bytes, while
        // the default alignment of 4 would step 16 and shear the image.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, data);
        glBindTexture(GL_TEXTURE_2D, 0);
        return id;
    }

    void deleteTexture(GLuint& id)
    {
        if (id)
            glDeleteTextures(1, &id);
        id = 0;
    }

    // The 2D projection over the map in which every fragment is a texel.
    void mapProjection()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluOrtho2D(0.0, width, 0.0, height);
        glViewport(0, 0, width, height);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    // The corners run counter-clockwise, so the back-face culling set by passState keeps the quad.
    // With mapProjection one unit is one pixel: the pixel in column 3 has its centre at 3.5 and
    // gets the texture coordinate 3.5 / width, the middle of texel 3.
    void quad()
    {
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(0.0f, 0.0f);
        glTexCoord2f(1.0f, 0.0f);
        glVertex2f(float(width), 0.0f);
        glTexCoord2f(1.0f, 1.0f);
        glVertex2f(float(width), float(height));
        glTexCoord2f(0.0f, 1.0f);
        glVertex2f(0.0f, float(height));
        glEnd();
    }

    // What every pass of the run relies on and sets only once.
    void passState()
    {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    // A parallel projection over a 4 x 4 window: at a shadow size of 1024 one depth texel spans
    // about 0.0039 units. Occluders outside the window are clipped and cast no shadow. The
    // modelview is left as identity for the look-at that follows.
    void lightCamera()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2.0, 2.0, -2.0, 2.0, 0.01, 20.0);
        glViewport(0, 0, shadowSize, shadowSize);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
};

LcBakeHaoGL::LcBakeHaoGL(const Setup& setup) : d(new Impl)
{
    d->setup = setup;
}

LcBakeHaoGL::~LcBakeHaoGL()
{
    // Does nothing after a finished run; it cleans up when a run was left without its end.
    end();
}

int LcBakeHaoGL::maxTextureSize(LcScene* scene)
{
    // The size is a property of the context that will render the passes.
    if (scene)
        scene->makeViewportCurrent();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return 0;
    GLint size = 0;
    context->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return int(size);
}

bool LcBakeHaoGL::begin()
{
    if (d->setup.scene)
        d->setup.scene->makeViewportCurrent();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // The entry points belong to a context, so they are resolved once it is current. A failure
    // leaves nothing pushed and began false.
    if (!context || !d->initializeOpenGLFunctions())
        return false;
    d->fb = context->functions();
    if (!d->fb || !d->fb->hasOpenGLFeature(QOpenGLFunctions::Framebuffers))
        return false;
    d->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &d->savedFramebuffer);
    d->glPushAttrib(GL_ALL_ATTRIB_BITS);
    d->glMatrixMode(GL_PROJECTION);
    d->glPushMatrix();
    d->glMatrixMode(GL_MODELVIEW);
    d->glPushMatrix();
    d->began = true;
    return true;
}

bool LcBakeHaoGL::createInputTextures(int width, int height, const float* positions, const uint8_t* normals,
                                      int shadowSize)
{
    d->width = width;
    d->height = height;
    d->shadowSize = shadowSize;
    // Kept as 32-bit floats because positions may be negative or above 1, which a normalized
    // format would clamp.
    d->samplesTexture = d->texture(GL_RGBA32F, width, height, GL_RGBA, GL_FLOAT, positions, GL_NEAREST);
    d->normalsTexture = d->texture(GL_RGB8, width, height, GL_RGB, GL_UNSIGNED_BYTE, normals, GL_NEAREST);
    d->smTexture = d->texture(GL_DEPTH_COMPONENT, shadowSize, shadowSize, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,
                              nullptr, GL_NEAREST);
    // A texture gets a non-zero name even when its storage could not be allocated, so the error
    // flag is checked too. The flag also holds errors raised before this method.
    return d->samplesTexture && d->normalsTexture && d->smTexture && d->glGetError() == GL_NO_ERROR;
}

unsigned LcBakeHaoGL::createAccumulationTargets(LcBakeHaoTarget format,
                                                const std::function<void(int)>& onAttachment, int& failedAt)
{
    GLint internal = GL_RGBA32F;
    GLenum type = GL_FLOAT;
    if (format == LcBakeHaoTarget::Float16)
        internal = GL_RGBA16F;
    else if (format == LcBakeHaoTarget::Byte8)
    {
        internal = GL_RGBA8;
        type = GL_UNSIGNED_BYTE;
    }
    d->fb->glGenFramebuffers(1, &d->textureFramebuffer);
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->textureFramebuffer);
    failedAt = -1;
    for (int i = 0; i < 3; ++i)
    {
        if (onAttachment)
            onAttachment(i);
        d->targets[i] = d->texture(internal, d->width, d->height, GL_RGBA, type, nullptr, GL_NEAREST);
        d->fb->glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                                      d->targets[i], 0);
        const GLenum status = d->fb->glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
        {
            // The framebuffer and the targets made so far stay in place. deleteAccumulationTargets
            // must run before the next format, since a new call overwrites their names.
            failedAt = i;
            return status;
        }
    }
    return GL_FRAMEBUFFER_COMPLETE;
}

void LcBakeHaoGL::deleteAccumulationTargets()
{
    if (d->textureFramebuffer)
    {
        QOpenGLFramebufferObject::bindDefault();
        d->fb->glDeleteFramebuffers(1, &d->textureFramebuffer);
    }
    d->textureFramebuffer = 0;
    for (GLuint& target : d->targets)
        d->deleteTexture(target);
}

unsigned LcBakeHaoGL::accumulationStatus()
{
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->textureFramebuffer);
    return d->fb->glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

unsigned LcBakeHaoGL::createDepthTarget(int shadowSize)
{
    d->passState();
    d->fb->glGenFramebuffers(1, &d->depthFramebuffer);
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->depthFramebuffer);
    // No pass samples this colour image. A framebuffer draws to colour attachment 0 by default,
    // and under the older completeness rules a draw buffer without an image makes it incomplete.
    d->depthColor = d->texture(GL_RGB8, shadowSize, shadowSize, GL_RGB, GL_UNSIGNED_BYTE, nullptr, GL_LINEAR);
    d->depthDepth = d->texture(GL_DEPTH_COMPONENT24, shadowSize, shadowSize, GL_DEPTH_COMPONENT, GL_FLOAT,
                               nullptr, GL_LINEAR);
    d->fb->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d->depthColor, 0);
    d->fb->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, d->depthDepth, 0);
    // Checked like the texture framebuffer: a pass into an incomplete
    // target would leave the depth image undefined.
    return d->fb->glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

void LcBakeHaoGL::depthPass(const Point3& eye)
{
    d->glUseProgram(0);
    d->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->depthFramebuffer);
    d->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    d->glReadBuffer(GL_COLOR_ATTACHMENT0);
    d->lightCamera();
    d->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    d->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A light straight above or below the target looks along the up axis,
    // where the look-at has no defined frame: another up axis is taken.
    const double dx = eye.x, dy = eye.y + 0.5, dz = eye.z;
    // For eye (0, 10, 0) the view towards (0, -0.5, 0) has no horizontal part, so z becomes the up
    // axis. The test is relative to the height: at dy = 10.5 a horizontal distance up to 0.0000105
    // counts as vertical.
    const double horizontal = std::sqrt(dx * dx + dz * dz);
    const bool alongUp = horizontal <= 1e-6 * std::fabs(dy);
    gluLookAt(eye.x, eye.y, eye.z, 0.0, -0.5, 0.0, 0.0, alongUp ? 0.0 : 1.0, alongUp ? 1.0 : 0.0);
    d->glEnable(GL_POLYGON_OFFSET_FILL);
    // A positive offset moves the stored depth away from the light, so a surface is less likely to
    // shadow its own samples. The same number serves as slope factor and constant units.
    d->glPolygonOffset(d->setup.depthOffset, d->setup.depthOffset);
    d->glEnable(GL_DEPTH_TEST);
    d->glDepthFunc(GL_LESS);
    d->glPushMatrix();
    const float s = d->setup.unitScale;
    // OpenGL applies the last call first: the centre moves to the origin, then the scale follows.
    // With centre (10, 0, 0) and scale 0.1 the vertex (20, 0, 0) becomes (1, 0, 0) before the
    // look-at.
    d->glScalef(s, s, s);
    d->glTranslatef(-d->setup.centre.x, -d->setup.centre.y, -d->setup.centre.z);
    // Read after the scale and shift, so the matrices given to the "ao" program hold the same full
    // transform the occluders are drawn with.
    d->glGetFloatv(GL_MODELVIEW_MATRIX, d->modelView);
    d->glGetFloatv(GL_PROJECTION_MATRIX, d->projection);
    d->glPushMatrix();
    for (LcReferenceMesh* mesh : qAsConst(d->setup.occluders))
    {
        if (mesh)
            mesh->drawPlain();
    }
    d->glPopMatrix();
    d->glPopMatrix();
    d->glFlush();
    d->glFinish();
    d->glDisable(GL_POLYGON_OFFSET_FILL);
    d->glBindTexture(GL_TEXTURE_2D, d->smTexture);
    // Since the bound texture has a depth format, the copy takes the depth buffer of the
    // framebuffer still bound, not its colour image.
    d->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, d->shadowSize, d->shadowSize);
    d->glBindTexture(GL_TEXTURE_2D, 0);
}

void LcBakeHaoGL::occlusionPass(const Point3& eye, bool cosineWeighted)
{
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->textureFramebuffer);
    d->glDrawBuffer(GL_COLOR_ATTACHMENT1);
    d->glReadBuffer(GL_COLOR_ATTACHMENT1);
    d->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    d->glDisable(GL_DEPTH_TEST);
    d->glColor3f(1.0f, 1.0f, 1.0f);
    d->glEnable(GL_TEXTURE_2D);
    // The order fixes the texture units and has to match the sampler values 0, 1 and 2 set below.
    const GLuint units[3] = {d->smTexture, d->samplesTexture, d->normalsTexture};
    for (int i = 0; i < 3; ++i)
    {
        d->glActiveTexture(GLenum(GL_TEXTURE0 + i));
        d->glBindTexture(GL_TEXTURE_2D, units[i]);
    }
    d->glActiveTexture(GL_TEXTURE0);
    if (d->bindProgram("ao"))
    {
        d->setUniform("depth", 0);
        d->setUniform("samples", 1);
        d->setUniform("normals", 2);
        d->setUniform("texsize", float(d->shadowSize));
        d->setUniform("cosine", cosineWeighted ? 1 : 0);
        const GLint campos = d->uniform("campos");
        if (campos >= 0)
            d->glUniform3f(campos, eye.x, eye.y, eye.z);
        const GLint mv = d->uniform("lc_ModelViewMatrix");
        const GLint pr = d->uniform("lc_ProjectionMatrix");
        if (mv >= 0)
            d->glUniformMatrix4fv(mv, 1, GL_FALSE, d->modelView);
        if (pr >= 0)
            d->glUniformMatrix4fv(pr, 1, GL_FALSE, d->projection);
    }
    // This replaces the light camera in the fixed-function matrices, which is why the program gets
    // the light's matrices as uniforms.
    d->mapProjection();
    d->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    d->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d->quad();
    d->glFlush();
    d->glFinish();
}

void LcBakeHaoGL::accumulationPass(bool load, float weight)
{
    const bool accumulating = d->bindProgram("accum");
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->textureFramebuffer);
    d->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    d->glReadBuffer(GL_COLOR_ATTACHMENT0);
    d->glColor3f(1.0f, 1.0f, 1.0f);
    d->glEnable(GL_TEXTURE_2D);
    d->glActiveTexture(GL_TEXTURE0);
    d->glBindTexture(GL_TEXTURE_2D, d->targets[1]);
    d->glActiveTexture(GL_TEXTURE1);
    // The pass draws into "rb" and reads the earlier sum from "acres", because sampling the image
    // being drawn into gives undefined results.
    d->glBindTexture(GL_TEXTURE_2D, d->targets[2]);
    d->glActiveTexture(GL_TEXTURE2);
    d->glBindTexture(GL_TEXTURE_2D, 0);
    d->glActiveTexture(GL_TEXTURE0);
    if (accumulating)
    {
        d->setUniform("pass", 0);
        d->setUniform("dest", 1);
        // For the first direction of a batch "load" is 1; "acres" then holds nothing yet or a
        // batch that was already read back.
        d->setUniform("load", load ? 1 : 0);
        d->setUniform("accum", weight);
    }
    d->mapProjection();
    d->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d->glDisable(GL_BLEND);
    d->glDisable(GL_LIGHTING);
    d->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    d->quad();
    d->glFlush();
    d->glFinish();
    // The running sum becomes what the next pass adds to.
    d->glActiveTexture(GL_TEXTURE1);
    d->glBindTexture(GL_TEXTURE_2D, 0);
    d->glActiveTexture(GL_TEXTURE0);
    d->glBindTexture(GL_TEXTURE_2D, d->targets[2]);
    d->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, d->width, d->height);
    d->glBindTexture(GL_TEXTURE_2D, 0);
}

void LcBakeHaoGL::readBack(float* red)
{
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, d->textureFramebuffer);
    d->glReadBuffer(GL_COLOR_ATTACHMENT0);
    // A float is 4 bytes, so rows have no padding at any width and the pixels fill exactly width *
    // height floats. An 8-bit target is converted: a stored 255 arrives as 1.0.
    d->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    d->glReadPixels(0, 0, d->width, d->height, GL_RED, GL_FLOAT, red);
}

void LcBakeHaoGL::resume()
{
    if (!d->began)
        return;
    // A redraw of the viewport balances its own attribute pushes but sets
    // blending, culling and the like for itself: the state saved at begin
    // comes back (and is saved again for the end), then the run's own.
    // Making the viewport current binds its framebuffer object, which a
    // resize meanwhile may have replaced.
    if (d->setup.scene)
    {
        d->setup.scene->makeViewportCurrent();
        d->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &d->savedFramebuffer);
    }
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(d->savedFramebuffer));
    // Popping and pushing again keeps the attribute stack one level deep for end(), however often
    // the event loop ran.
    d->glPopAttrib();
    d->glPushAttrib(GL_ALL_ATTRIB_BITS);
    d->glActiveTexture(GL_TEXTURE0);
    d->passState();
}

void LcBakeHaoGL::end()
{
    if (!d->began)
        return;
    d->began = false;
    d->glUseProgram(0);
    QOpenGLFramebufferObject::bindDefault();
    if (d->textureFramebuffer)
        d->fb->glDeleteFramebuffers(1, &d->textureFramebuffer);
    d->textureFramebuffer = 0;
    if (d->depthFramebuffer)
        d->fb->glDeleteFramebuffers(1, &d->depthFramebuffer);
    d->depthFramebuffer = 0;
    d->glEnable(GL_DEPTH_TEST);
    // Counts down so that unit 0 is the active one afterwards.
    for (int i = 2; i >= 0; --i)
    {
        d->glActiveTexture(GLenum(GL_TEXTURE0 + i));
        d->glBindTexture(GL_TEXTURE_2D, 0);
    }
    for (GLuint* id : {&d->targets[0], &d->samplesTexture, &d->normalsTexture, &d->targets[1], &d->targets[2],
                       &d->smTexture, &d->depthColor, &d->depthDepth})
        d->deleteTexture(*id);
    // Done before glPopAttrib, which then also restores the matrix mode changed here.
    d->glMatrixMode(GL_PROJECTION);
    d->glPopMatrix();
    d->glMatrixMode(GL_MODELVIEW);
    d->glPopMatrix();
    // Restored onto the default framebuffer, the saved draw buffer of the
    // viewport's framebuffer object is an invalid operation that is left
    // pending and fails the next run's first error check.
    d->fb->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(d->savedFramebuffer));
    d->glPopAttrib();
    // The passes changed the binding of the context; the viewport draws into
    // its own framebuffer object, not into framebuffer 0.
    if (d->setup.scene)
        d->setup.scene->makeViewportCurrent();
    QOpenGLFramebufferObject::bindDefault();
    if (d->setup.scene)
        d->setup.scene->releaseShaderProgram();
}
