#pragma once

#include "common/Point3.h"

#include <memory>

class LcMesh;

// The mirror counterparts of a gesture: which vertex, or which face by its
// centre, lies at a mirrored point within the symmetry tolerance. The
// answers are those of a scan over every element (the nearest one, lowest
// index on ties, accepted only within the tolerance), found through trees
// built once, so that a marquee or a brush stroke over many elements does
// not scan the mesh once per element. The positions and centres must not
// change while the lookup is used; `unchanged` tells whether a lookup kept
// from an earlier event may still be used, and `update` brings it to the
// positions of now.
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
    // For the mesh it was built for with the same counts (false otherwise,
    // the lookup untouched): takes the current positions and face centres,
    // making again only the parts of the trees over moved ones, so that the
    // answers are those of a lookup built now (a drag moves a few thousand
    // of a mesh's vertices; building all the trees again would cost a
    // gesture after it far more).
    bool update(const LcMesh& other);

    class Forest;

private:
    const LcMesh& mesh;
    size_t vertexCount = 0, faceCount = 0;
    std::unique_ptr<Forest> vertices;
    mutable std::unique_ptr<Forest> faces; // made by the first face lookup
};
