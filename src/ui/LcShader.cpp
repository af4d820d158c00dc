#include "ui/LcShader.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

LcShader::LcShader() = default;
LcShader::~LcShader() = default;

bool LcShader::init(const QString& folder)
{
    valid = false;
    log.clear();
    if (!QOpenGLContext::currentContext())
    {
        log = "No OpenGL context";
        return false;
    }
    program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, folder + "/main.vert") ||
        !program->addShaderFromSourceFile(QOpenGLShader::Fragment, folder + "/main.frag") ||
        !program->link())
    {
        log = program->log();
        program.reset();
        return false;
    }
    valid = true;
    return true;
}

void LcShader::bind()
{
    if (valid)
        program->bind();
}

void LcShader::release()
{
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glUseProgram(0);
}

int LcShader::uniformLocation(const char* name) const
{
    return valid ? program->uniformLocation(name) : -1;
}

int LcShader::attributeLocation(const char* name) const
{
    return valid ? program->attributeLocation(name) : -1;
}

void LcShader::setUniform(const char* name, int value)
{
    const int location = uniformLocation(name);
    if (location >= 0)
        program->setUniformValue(location, value);
}

void LcShader::setUniform(const char* name, float value)
{
    const int location = uniformLocation(name);
    if (location >= 0)
        program->setUniformValue(location, value);
}
