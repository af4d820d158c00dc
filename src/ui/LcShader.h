#pragma once

#include <QString>

#include <cstdint>

class LcInterfaceServices;

// One GLSL program read from "<folder>/main.vert" and "<folder>/main.frag".
// Needs a current OpenGL context for init, bind, the setters and the
// destructor (the objects are left to the context when none is current).
// A program whose files are missing, or which does not compile or link,
// stays unbuilt: binding it makes no program current, so callers draw
// with the fixed-function pipeline.
class LcShader
{
public:
    LcShader();
    ~LcShader();
    LcShader(const LcShader&) = delete;
    LcShader& operator=(const LcShader&) = delete;

    // Builds the program `name` from the folder, logging each step through
    // the interface (may be null). True when it compiled and linked.
    bool init(const QString& name, LcInterfaceServices* interface, const QString& folder);
    // The same without a name or log lines; the compiler log is in `log`.
    bool init(const QString& folder);
    bool isValid() const { return valid; }
    const QString& name() const { return programName; }
    uint32_t programId() const { return program; }
    // Makes the program current; an unbuilt one logs and makes none current.
    void bind();
    // Makes no program current.
    static void release();
    // -1 when the program has no such active uniform or attribute.
    int uniformLocation(const char* name) const;
    int attributeLocation(const char* name) const;
    int getAttribLocation(const char* name) const { return attributeLocation(name); }
    // Set on the program that is current; unknown names are ignored.
    void setUniform(const char* name, int value);
    void setUniform(const char* name, float value);
    void setUniformInt(const char* name, int value) { setUniform(name, value); }
    void setUniformFloat(const char* name, float value) { setUniform(name, value); }
    void setUniformVec3(const char* name, float x, float y, float z);
    QString log;

private:
    bool build(const QString& folder);
    void destroy();
    LcInterfaceServices* interface = nullptr;
    QString programName;
    uint32_t program = 0;
    uint32_t vertexShader = 0;
    uint32_t fragmentShader = 0;
    bool valid = false;
};
