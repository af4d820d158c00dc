#pragma once

// Copy, cut and paste of the selected part of a mesh through an element
// buffer. The kernels take the mesh and the buffer; LcScene's copyGeometry,
// cutGeometry and pasteGeometry run them on the scene's clipboard.

#include <QString>

class LcMesh;
class LcScene;
struct LcMeshElements;

// Replaces the buffer with the selected vertices and edges, the ends of the
// selected edges, the selected faces with their corners, sides and texture
// coordinates; every index in it is renumbered to the buffer's arrays.
// Returns whether the buffer holds anything.
bool copyMeshSelection(LcMesh& mesh, LcMeshElements& buffer);

// Deletes the selection as cut does: the selected vertices; the selected
// edges with the ends used by nothing else; the selected faces with the
// corners used by nothing else. Each kind goes in one compaction. Leaves
// the face search and the render data to the caller.
void deleteMeshSelection(LcMesh& mesh);

// Appends the buffer to the mesh (texture coordinates after the mesh's own),
// selects exactly what was appended and finds the faces around it. False
// (mesh untouched) for an empty buffer.
bool pasteMeshElements(const LcMeshElements& buffer, LcMesh& mesh);

// The mesh commands "copyGeometry", "cutGeometry", "pasteGeometry" and their
// "modify_" forms: cut and paste snapshot the mesh first and push "Cut
// Geometry" or "Paste Geometry" when the scene reports success. Returns
// whether the command was one of them (false without a scene).
bool runGeometryClipboardCommand(LcMesh& mesh, const QString& command);
