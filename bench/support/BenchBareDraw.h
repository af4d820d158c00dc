#pragma once

// The bare peer of the reference-mesh drawing benchmarks: every GPU batch
// of every group drawn with plain glDrawElements from its own buffers, with
// whatever program, matrices and lighting the caller has set.

#include "objects/referencemesh/LcReferenceMesh.h"

#include <QOpenGLFunctions_2_0>

namespace bench
{

// Returns the number of draw calls made.
inline int drawBatchesBare(QOpenGLFunctions_2_0& gl, const LcReferenceMesh& mesh)
{
    int draws = 0;
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_NORMAL_ARRAY);
    for (const LcReferenceMeshGroup* group : mesh.groups)
        for (size_t b = 0; b < group->indexBuffers.size(); ++b)
        {
            gl.glBindBuffer(GL_ARRAY_BUFFER, group->positionBuffers[b]);
            gl.glVertexPointer(3, GL_FLOAT, 0, nullptr);
            gl.glBindBuffer(GL_ARRAY_BUFFER, group->normalBuffers[b]);
            gl.glNormalPointer(GL_FLOAT, 0, nullptr);
            gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, group->indexBuffers[b]);
            gl.glDrawElements(GL_TRIANGLES, group->batchTriangleCounts[b] * 3, GL_UNSIGNED_SHORT,
                              nullptr);
            ++draws;
        }
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glDisableClientState(GL_VERTEX_ARRAY);
    gl.glDisableClientState(GL_NORMAL_ARRAY);
    return draws;
}

}  // namespace bench
