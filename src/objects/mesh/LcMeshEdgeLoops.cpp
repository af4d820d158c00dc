/*
 * Extends selected edges to loops: marks are gathered while the old selection is read and then
 * replace it, so a border edge starts no loop unless includeBorders is set.
 */
#include "objects/mesh/LcMesh.h"

void LcMesh::selectEdgeLoops(bool includeBorders)
{
    clearEdgeMarks();
    for (int e = 0; e < int(edges.size()); ++e) {
        const Edge& edge = edges[size_t(e)];
        if (!edge.selected)
            continue;
        if (edge.faces.size() < 2) {
            if (includeBorders)
                markBorderLoop(e);
        } else {
            markEdgeLoop(e);
        }
    }
    for (Edge& e : edges)
        e.selected = e.mark != 0 ? 1 : 0;
    generateRenderData();
    requestRepaint();
}
