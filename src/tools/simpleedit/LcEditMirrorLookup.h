#pragma once

#include "common/Point3.h"

#include <memory>

class LcMesh;
class LcMeshVertexTree;

// The mirror counterparts of a gesture: which vertex, or which face by its
// centre, lies at a mirrored point within the symmetry tolerance. The
// answers are those of a scan over every element (the nearest one, lowest
// index on ties, accepted only within the tolerance), found through trees
// built once, so that a marquee or a brush stroke over many elements does
// not scan the mesh once per element. The positions and centres must not
// change while the lookup is used; `unchanged` tells whether a lookup kept
// from an earlier event may still be used.
class LcEditMirrorLookup
{
public:
    explicit LcEditMirrorLookup(const LcMesh& mesh);
    ~LcEditMirrorLookup();
    LcEditMirrorLookup(const LcEditMirrorLookup&) = delete;
    LcEditMirrorLookup& operator=(const LcEditMirrorLookup&) = delete;

    int vertexAt(const Point3& mirrored, float tolerance) const;
    int faceAt(const Point3& mirrored, float tolerance) const;
    // Makes the face tree now: after it, lookups may run on many threads.
    void prepareFaces() const;

    // Whether the lookup was built for this mesh and its element counts.
    bool fits(const LcMesh& other) const;
    // fits, and every vertex position and (once the face tree is made) face
    // centre is still, bit for bit, the one the trees were built over: the
    // answers are then those of a lookup built now. One pass over the mesh
    // on all cores, far cheaper than building the trees again.
    bool unchanged(const LcMesh& other) const;

private:
    struct FaceTree;
    const LcMesh& mesh;
    size_t vertexCount = 0, faceCount = 0;
    std::unique_ptr<LcMeshVertexTree> vertices;
    mutable std::unique_ptr<FaceTree> faces; // made by the first face lookup
};
