/*
 * Reads, compiles and links a vertex and a fragment shader into one OpenGL program and passes
 * uniform values to it. Both init forms end in build(), which first destroys what an earlier build
 * left, so an object can be initialized again. bind() and the location lookups use the program
 * only while `valid` is set. The OpenGL functions are fetched from the current context on each
 * call, so the context that built the program, or one sharing its objects, must be current.
 */
#include "ui/LcShader.h"

#include "framework/LcLog.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>

namespace
{
// Null when no context is current or when it cannot offer the OpenGL 2.0 functions, as with a core
// profile. The context owns the returned object, so callers must not delete it.
QOpenGLFunctions_2_0* currentFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    auto* gl = context->versionFunctions<QOpenGLFunctions_2_0>();
    if (gl && !gl->initializeOpenGLFunctions())
        return nullptr;
    return gl;
}

QString shaderInfoLog(QOpenGLFunctions_2_0* gl, GLuint shader)
{
    // The reported length counts the terminating zero: a log of 10 characters gives 11. Converting
    // the buffer only up to that zero keeps it out of the string.
    GLint length = 0;
    gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return QString();
    QByteArray text(length, '\0');
    gl->glGetShaderInfoLog(shader, length, nullptr, text.data());
    return QString::fromUtf8(text.constData());
}

QString programInfoLog(QOpenGLFunctions_2_0* gl, GLuint program)
{
    GLint length = 0;
    gl->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return QString();
    QByteArray text(length, '\0');
    gl->glGetProgramInfoLog(program, length, nullptr, text.data());
    return QString::fromUtf8(text.constData());
}
}  // namespace

LcShader::LcShader() = default;

LcShader::~LcShader()
{
    destroy();
}

void LcShader::destroy()
{
    QOpenGLFunctions_2_0* gl = currentFunctions();
    if (gl)
    {
        // Detaching comes first because OpenGL only marks a shader for deletion while it is still
        // attached to a program.
        if (program && vertexShader)
            gl->glDetachShader(program, vertexShader);
        if (program && fragmentShader)
            gl->glDetachShader(program, fragmentShader);
        if (vertexShader)
            gl->glDeleteShader(vertexShader);
        if (fragmentShader)
            gl->glDeleteShader(fragmentShader);
        if (program)
            gl->glDeleteProgram(program);
    }
    // The ids are dropped even without a context, so a later destroy() cannot delete equal numbers
    // in some other context. `log` is left alone, so the messages of a failed build stay readable.
    program = vertexShader = fragmentShader = 0;
    valid = false;
}

bool LcShader::init(const QString& name, LcInterfaceServices* hub, const QString& folder)
{
    interface = hub;
    programName = name;
    lcLog(interface, "Init shader", name);
    // build() joins folder and file name directly, so "shaders" becomes "shaders/" here, while
    // "shaders/" stays as it is.
    return build(folder.endsWith('/') ? folder : folder + '/');
}

bool LcShader::init(const QString& folder)
{
    return build(folder.endsWith('/') ? folder : folder + '/');
}

bool LcShader::build(const QString& folder)
{
    destroy();
    log.clear();
    QOpenGLFunctions_2_0* gl = currentFunctions();
    if (!gl)
    {
        log = QStringLiteral("OpenGL failed to initialize!");
        lcLog(interface, "OpenGL failed to initialize!");
        return false;
    }
    lcLog(interface, "Load shader program", programName);

    // Each stage: read, compile, check. A missing vertex file stops before
    // the fragment file is opened.
    auto compile = [&](GLenum type, const char* file, const char* title, const char* missing,
                       GLuint& id) {
        lcLog(interface, title);
        QFile source(folder + QLatin1String(file));
        if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        {
            lcLog(interface, "Warning:", missing);
            log += QString::fromLatin1(missing) + '\n';
            return false;
        }
        const QByteArray text = source.readAll();
        // A created shader has a nonzero id even if compiling fails, while a missing file leaves
        // the id 0; build() tells the two cases apart by that.
        id = gl->glCreateShader(type);
        const char* pointer = text.constData();
        const GLint length = GLint(text.size());
        gl->glShaderSource(id, 1, &pointer, &length);
        gl->glCompileShader(id);
        const QString info = shaderInfoLog(gl, id);
        if (!info.isEmpty())
        {
            lcLog(interface, info);
            log += info;
        }
        GLint status = GL_FALSE;
        gl->glGetShaderiv(id, GL_COMPILE_STATUS, &status);
        lcLog(interface, "Done");
        return status == GL_TRUE;
    };

    const bool vertexOk = compile(GL_VERTEX_SHADER, "main.vert", "Vertex shader",
                                  "Vertex shader file not found!", vertexShader);
    // The destroy() above has zeroed the ids, so nothing needs deleting yet. A vertex shader that
    // exists but fails to compile does not stop here, so the fragment shader's messages reach
    // `log` as well.
    if (!vertexShader)
        return false;
    const bool fragmentOk = compile(GL_FRAGMENT_SHADER, "main.frag", "Fragment shader",
                                    "Fragment shader file not found!", fragmentShader);
    if (!fragmentShader)
    {
        destroy();
        return false;
    }

    lcLog(interface, "Link shader program");
    program = gl->glCreateProgram();
    gl->glAttachShader(program, vertexShader);
    gl->glAttachShader(program, fragmentShader);
    gl->glLinkProgram(program);
    const QString info = programInfoLog(gl, program);
    if (!info.isEmpty())
    {
        lcLog(interface, info);
        log += info;
    }
    GLint linked = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A program that did not compile or link is deleted, never bound.
    if (program != 0 && vertexOk && fragmentOk && linked == GL_TRUE)
    {
        valid = true;
        lcLog(interface, "Shader created successfully");
    }
    else
    {
        destroy();
        lcLog(interface, "Warning:", "Shader creation failed!");
    }
    lcLog(interface, "Done");
    return valid;
}

void LcShader::bind()
{
    QOpenGLFunctions_2_0* gl = currentFunctions();
    if (!gl)
        return;
    if (valid)
    {
        gl->glUseProgram(program);
        return;
    }
    lcLog(interface, "Shader", programName, "not loaded, cannot bind it!");
    gl->glUseProgram(0);
}

void LcShader::release()
{
    if (QOpenGLFunctions_2_0* gl = currentFunctions())
        gl->glUseProgram(0);
}

int LcShader::uniformLocation(const char* name) const
{
    // An unbuilt program or a missing context gives -1, just like an unknown name, and the setters
    // then do nothing.
    QOpenGLFunctions_2_0* gl = valid ? currentFunctions() : nullptr;
    return gl ? gl->glGetUniformLocation(program, name) : -1;
}

int LcShader::attributeLocation(const char* name) const
{
    QOpenGLFunctions_2_0* gl = valid ? currentFunctions() : nullptr;
    return gl ? gl->glGetAttribLocation(program, name) : -1;
}

void LcShader::setUniform(const char* name, int value)
{
    const int location = uniformLocation(name);
    // A location of 0 or more implies a current context, so currentFunctions() needs no null
    // check. The location is looked up in this program but glUniform writes to the one in use, so
    // bind() must come first; the other setters work the same way.
    if (location >= 0)
        currentFunctions()->glUniform1i(location, value);
}

void LcShader::setUniform(const char* name, float value)
{
    const int location = uniformLocation(name);
    if (location >= 0)
        currentFunctions()->glUniform1f(location, value);
}

void LcShader::setUniformVec3(const char* name, float x, float y, float z)
{
    const int location = uniformLocation(name);
    if (location >= 0)
        currentFunctions()->glUniform3f(location, x, y, z);
}
