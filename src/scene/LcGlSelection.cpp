#include "scene/LcGlSelection.h"

#include <GL/gl.h>

#include <algorithm>
#include <vector>

int32_t lcGlSelectionPick(const std::function<void()>& drawNames, int x, int y, int size)
{
    if (!drawNames)
        return -1;
    size = std::max(size, 1);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return -1;
    GLdouble projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);

    // Large enough for any scene a user picks in; an overflow reports -1
    // hits, which we treat as "nothing", never as a read past the buffer.
    std::vector<GLuint> buffer(1 << 16, 0);
    glSelectBuffer(GLsizei(buffer.size()), buffer.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The pick matrix: the square around (x, y) fills the clip volume.
    const double sx = double(viewport[2]) / size;
    const double sy = double(viewport[3]) / size;
    glTranslated((viewport[2] - 2.0 * (x - viewport[0])) / size,
                 (viewport[3] - 2.0 * (y - viewport[1])) / size, 0.0);
    glScaled(sx, sy, 1.0);
    glMultMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);

    drawNames();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    const GLint hits = glRenderMode(GL_RENDER);
    if (hits <= 0)
        return -1;

    int32_t picked = -1;
    GLuint nearest = 0;
    size_t at = 0;
    for (GLint h = 0; h < hits; ++h) {
        if (at + 3 > buffer.size())
            break;
        const GLuint names = buffer[at];
        const GLuint zMin = buffer[at + 1];
        if (at + 3 + names > buffer.size())
            break;
        if (names > 0 && (picked < 0 || zMin < nearest)) {
            nearest = zMin;
            picked = int32_t(buffer[at + 3 + names - 1]);
        }
        at += 3 + names;
    }
    return picked;
}
