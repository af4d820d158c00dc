/*
 * Answers the bake's ray queries by asking the hierarchy of one mesh after another and merging the
 * results. The constructor switches the trees to the bake's filter and ray mode and sorts the
 * usable meshes into two index lists, which the queries then only read, so it has to finish before
 * workers cast. A main ray yields a pair, position in the source list and primitive in that mesh,
 * and the same pair goes into fetchTriangle and groupColor to read the surface there. Occlusion
 * and transmission rays need only a yes or no and end at the first mesh that stops them.
 */
#include "objects/mesh/objectfeatures/bake/LcBakeTreeRays.h"

#include "common/LcRay.h"
#include "spatial/LcBVH.h"
#include "spatial/LcReferenceMeshTypes.h"

#include <cmath>

// The entries are copied but their trees are not: the modes set below change the caller's own
// trees and outlast this object.
LcBakeTreeRays::LcBakeTreeRays(const std::vector<LcBakeRayMesh>& list) : meshes(list)
{
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        LcBakeRayMesh& mesh = meshes[i];
        if (!mesh.tree || !mesh.visible)
            continue;
        mesh.tree->filterMode = LcBVH::FilterVisible;
        // Where every group is visible the filter has nothing to turn
        // away, and asking it costs a triangle record from memory per hit.
        if (mesh.tree->everyTrianglePasses())
            mesh.tree->filterMode = LcBVH::FilterNone;
        // Millions of rays follow: worth the eight-wide nodes where the
        // processor walks them faster.
        mesh.tree->setEightWideRays(true);
        // Pushed before the source test, so each source also occludes. With a hidden mesh, a
        // source and an occluder-only mesh in the list, occluders is {1, 2} and sources is {1},
        // and source 0 means mesh 1.
        occluders.push_back(int(i));
        if (mesh.source)
            sources.push_back(int(i));
    }
}

bool LcBakeTreeRays::nearestHit(const Point3& origin, const Point3& direction, float maxDistance, bool bothWays,
                                LcBakeRayHit& hit) const
{
    bool found = false;
    // The search range shrinks with each accepted hit. With maxDistance 10 and a first hit at t =
    // -3, the next mesh is searched only from -3 to 3 (0 to 3 for a one-way ray, had the hit been
    // at 3), and a hit at exactly 3 loses to the earlier mesh.
    float best = maxDistance;
    for (size_t k = 0; k < sources.size(); ++k)
    {
        LcBVH& tree = *meshes[size_t(sources[k])].tree;
        LcRay ray(origin, direction);
        ray.tMin = bothWays ? -best : 0.0f;
        ray.tMax = best;
        uint32_t primitive;
        float t, u, v;
        if (!tree.intersectRay(ray, primitive, t, u, v, false, bothWays))
            continue;
        // A later mesh wins only when strictly nearer.
        if (found && !(std::fabs(t) < std::fabs(hit.t)))
            continue;
        found = true;
        // The position in sources, not in meshes; meshOfSource translates it.
        hit.source = int(k);
        hit.triangle = primitive;
        hit.t = t;
        hit.u = u;
        hit.v = v;
        best = std::fabs(t);
    }
    return found;
}

bool LcBakeTreeRays::anyHit(LcBakeRayTarget target, const Point3& origin, const Point3& direction, float tMin,
                            float tMax, bool frontFacesOnly) const
{
    // Written as a negation so that a NaN bound also counts as an empty range; equal bounds still
    // cast.
    if (!(tMin <= tMax))
        return false;
    const std::vector<int>& list = target == LcBakeRayTarget::Sources ? sources : occluders;
    LcRay ray(origin, direction);
    ray.tMin = tMin;
    ray.tMax = tMax;
    for (int m : list)
        if (meshes[size_t(m)].tree->anyHit(ray, frontFacesOnly))
            return true;
    return false;
}

void LcBakeTreeRays::anyHitBundle(LcBakeRayTarget target, const Point3& origin, const Point3* directions, size_t n,
                                  float tMin, float tMax, bool frontFacesOnly, bool* hits) const
{
    // Cleared before the range test so that an empty range reports no hits. The array also serves
    // as the list of rays already stopped.
    for (size_t i = 0; i < n; ++i)
        hits[i] = false;
    if (!(tMin <= tMax))
        return;
    const std::vector<int>& list = target == LcBakeRayTarget::Sources ? sources : occluders;
    // Each mesh takes the rays that no mesh before it stopped, a block at a
    // time on the stack (the bake's loop must not allocate).
    constexpr size_t kBlock = 16;
    LcRay rays[kBlock];
    size_t which[kBlock];
    bool found[kBlock];
    for (int m : list)
    {
        const LcBVH& tree = *meshes[size_t(m)].tree;
        // The inner loop advances i. If the first mesh stopped rays 3 and 5 of 40, the next mesh's
        // first block gathers 16 rays from directions 0 to 17.
        for (size_t i = 0; i < n;)
        {
            size_t count = 0;
            for (; i < n && count < kBlock; ++i)
            {
                if (hits[i])
                    continue;
                rays[count] = LcRay(origin, directions[i]);
                rays[count].tMin = tMin;
                rays[count].tMax = tMax;
                which[count++] = i;
            }
            // The count is 0 when all remaining directions were already stopped.
            tree.anyHitMany(rays, count, frontFacesOnly, found);
            // Only rays still open were gathered, so a hit from an earlier mesh is never
            // overwritten with false.
            for (size_t k = 0; k < count; ++k)
                hits[which[k]] = found[k];
        }
    }
}

LcBakeSourceInfo LcBakeTreeRays::sourceInfo(int source) const
{
    const LcBakeRayMesh& mesh = meshes[size_t(sources[size_t(source)])];
    LcBakeSourceInfo info;
    info.hasColors = mesh.colors != nullptr;
    info.hasMask = mesh.mask != nullptr;
    info.hasTexCoords = mesh.texCoords != nullptr && mesh.texCoordCount > 0;
    return info;
}

void LcBakeTreeRays::fetchTriangle(int source, uint32_t triangle, LcBakeTriangle& out) const
{
    const LcBakeRayMesh& mesh = meshes[size_t(sources[size_t(source)])];
    // Tested first because a point cloud has no triangle records to read corners from.
    if (mesh.triangleCount == 0)
    {
        // A point cloud's hit names a vertex: all three corners are that
        // vertex, so the hit takes its normal, colour and mask.
        if (triangle >= mesh.vertexCount)
            return;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
            {
                out.position[c][k] = mesh.positions[size_t(triangle) * 3 + size_t(k)];
                out.normal[c][k] = mesh.normals && triangle < mesh.normalCount
                                       ? mesh.normals[size_t(triangle) * 3 + size_t(k)]
                                       : (k == 0 ? 1.0f : 0.0f);
                if (mesh.colors)
                    out.color[c][k] = float(mesh.colors[size_t(triangle) * 3 + size_t(k)]);
            }
        for (int c = 0; c < 3; ++c)
        {
            if (mesh.mask)
                out.mask[c] = mesh.mask[triangle];
            if (mesh.texCoords && triangle < mesh.texCoordCount)
                out.texCoord[c][0] = mesh.texCoords[size_t(triangle) * 2],
                out.texCoord[c][1] = mesh.texCoords[size_t(triangle) * 2 + 1];
        }
        return;
    }
    if (triangle >= mesh.triangleCount)
        return;
    const LcReferenceMeshTriangle& t = mesh.triangles[triangle];
    for (int c = 0; c < 3; ++c)
    {
        // Corners carry separate indices for position, normal and texture coordinate; colour and
        // mask follow the position index. Vertex 5 reads positions 15 to 17 and mask 5.
        const uint32_t v = t.cornerVertices[c];
        if (v < mesh.vertexCount)
        {
            for (int k = 0; k < 3; ++k)
                out.position[c][k] = mesh.positions[size_t(v) * 3 + size_t(k)];
            if (mesh.colors)
                for (int k = 0; k < 3; ++k)
                    out.color[c][k] = float(mesh.colors[size_t(v) * 3 + size_t(k)]);
            if (mesh.mask)
                out.mask[c] = mesh.mask[v];
        }
        const uint32_t n = t.cornerNormals[c];
        // Without a usable normal the corner gets the x axis, which keeps it at unit length
        // instead of zero.
        if (mesh.normals && n < mesh.normalCount)
            for (int k = 0; k < 3; ++k)
                out.normal[c][k] = mesh.normals[size_t(n) * 3 + size_t(k)];
        else
            out.normal[c][0] = 1.0f, out.normal[c][1] = 0.0f, out.normal[c][2] = 0.0f;
        if (mesh.texCoords && mesh.texCoordCount > 0)
        {
            const uint32_t i = t.cornerTexCoords[c];
            out.texCoord[c][0] = i < mesh.texCoordCount ? mesh.texCoords[size_t(i) * 2] : 0.0f;
            out.texCoord[c][1] = i < mesh.texCoordCount ? mesh.texCoords[size_t(i) * 2 + 1] : 0.0f;
        }
    }
}

void LcBakeTreeRays::groupColor(int source, uint32_t triangle, float rgb[3]) const
{
    const LcBakeRayMesh& mesh = meshes[size_t(sources[size_t(source)])];
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    // Black stays the answer for a point cloud too: its triangleCount is 0, so every index returns
    // here before the triangle array is read.
    if (triangle >= mesh.triangleCount || !mesh.groups)
        return;
    const uint8_t g = mesh.triangles[triangle].group;
    if (g >= mesh.groups->size() || !(*mesh.groups)[g])
        return;
    const QColor& color = (*mesh.groups)[g]->color;
    rgb[0] = float(color.red());
    rgb[1] = float(color.green());
    rgb[2] = float(color.blue());
}
