#pragma once

#include <QString>

#include <memory>

class QOpenGLShaderProgram;

// One GLSL program read from "<folder>/main.vert" and "<folder>/main.frag".
// Needs a current OpenGL context for init, bind and the setters.
class LcShader
{
public:
    LcShader();
    ~LcShader();
    LcShader(const LcShader&) = delete;
    LcShader& operator=(const LcShader&) = delete;

    // Compiles and links; false (with the compiler log in `log`) on failure.
    bool init(const QString& folder);
    bool isValid() const { return valid; }
    void bind();
    // Makes no program current.
    static void release();
    // -1 when the program has no such active uniform or attribute.
    int uniformLocation(const char* name) const;
    int attributeLocation(const char* name) const;
    void setUniform(const char* name, int value);
    void setUniform(const char* name, float value);
    QString log;

private:
    std::unique_ptr<QOpenGLShaderProgram> program;
    bool valid = false;
};
