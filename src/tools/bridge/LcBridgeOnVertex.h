#pragma once

class LcMesh;
class LcScene;

// Whether the vertex of the mesh nearest to the window point (x, y from the
// top), by window distance with back faces included, lies nearer than the
// square root of squaredLimit pixels: what LcMesh::pickVertex answers after
// projecting every vertex, but only the vertices inside the view pyramid
// through a square a little larger than the limit around the point are
// projected, so a pointer move does not cost a projection of the whole
// mesh. Without a camera every vertex is projected.
bool lcVertexNearWindowPoint(LcMesh& mesh, LcScene* scene, int x, int y, float squaredLimit);
