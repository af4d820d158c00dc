#pragma once

// An OpenGL context made current on an offscreen surface, for tests that
// draw or read GL state without a window. Where no context can be had (no
// display), the test is skipped rather than failed:
//
//     OffscreenGL gl;
//     if (!gl.ok())
//         GTEST_SKIP() << gl.failure;

#include <QOffscreenSurface>
#include <QOpenGLContext>

class OffscreenGL
{
public:
    OffscreenGL()
    {
        if (!context.create()) {
            failure = "no OpenGL context (no display)";
            return;
        }
        surface.setFormat(context.format());
        surface.create();
        if (!context.makeCurrent(&surface))
            failure = "cannot make the OpenGL context current";
    }

    bool ok() const { return failure == nullptr; }

    QOpenGLContext context;
    QOffscreenSurface surface;
    const char* failure = nullptr;
};
