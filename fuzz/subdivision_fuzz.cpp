// Builds a polygon mesh from bytes (any corner count, bad indices, NaN and
// infinity, degenerate and non-manifold faces, seams) and runs one level of
// every kind on fresh kernels.

#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include "FuzzBytes.h"

namespace
{

// Each call decodes the bytes from the start into its own kernel, so the six kinds meet the same
// mesh and share no state.
void fillAndRun(const uint8_t* data, size_t size, int kind)
{
    FuzzBytes in{data, size};
    const int vertexCount = in.get<uint8_t>() % 64;
    const int uvCount = in.get<uint8_t>() % 64;
    const int faceCount = in.get<uint8_t>();
    const uint8_t flags = in.get<uint8_t>();
    CatmullClarkMesh cc;
    for (int v = 0; v < vertexCount; ++v)
    {
        float p[3];
        for (float& c : p)
            c = (flags & 1) ? in.get<float>() : float(in.get<int8_t>() % 8);
        cc.addVertex(p[0], p[1], p[2], in.get<uint8_t>() & 1);
    }
    for (int t = 0; t < uvCount; ++t)
    {
        // The quotients run from -8 to 7.9375; equal bytes give exactly equal coordinates.
        const float u = (flags & 2) ? in.get<float>() : float(in.get<int8_t>()) / 16.0f;
        const float w = (flags & 2) ? in.get<float>() : float(in.get<int8_t>()) / 16.0f;
        cc.addTexCoord(u, w);
    }
    for (int f = 0; f < faceCount; ++f)
    {
        const int corners = in.get<uint8_t>() % 7;  // 0..6: mostly refused outside 3..4
        int32_t v[6], t[6];
        // All six slots are filled whatever the corner count, so a face takes 13 bytes and no slot
        // is left uninitialised. Indices run from -128 to 127 against at most 63 vertices.
        for (int k = 0; k < 6; ++k)
        {
            v[k] = in.get<int8_t>();
            t[k] = in.get<int8_t>();
        }
        cc.addFace(corners, v, t, f);
    }
    const bool a = flags & 4, b = flags & 8, c = flags & 16;
    // Kinds 0 to 2 use only the first switch; kinds 3 to 5 are the variants with texture
    // coordinates and take all three.
    switch (kind)
    {
    case 0: cc.subdivide(a); break;
    case 1: cc.subdivideLevel(a); break;
    case 2: cc.subdivideLevelCompatible(a); break;
    case 3: cc.subdivideWithUVs(a, b, c); break;
    case 4: cc.subdivideLevelWithUVs(a, b, c); break;
    default: cc.subdivideLevelCompatibleWithUVs(a, b, c); break;
    }
    // Every new corner must address the extended lists.
    for (const CatmullClarkMesh::Face& face : cc.newFaces)
        for (int k = 0; k < 4; ++k)
        {
            if (face.vertices[k] < 0 || size_t(face.vertices[k]) >= cc.vertices.size())
                __builtin_trap();
            // Texture corners are checked only for the kinds that work with them.
            if (kind >= 3 && (face.texCoords[k] < 0 || size_t(face.texCoords[k]) >= cc.uvs.size()))
                __builtin_trap();
        }
    // This comes after the check, which compares the corners with the lists as the subdivision
    // left them.
    cc.reindex();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int kind = 0; kind < 6; ++kind)
        fillAndRun(data, size, kind);
    return 0;
}
