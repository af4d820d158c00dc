/*
 * Stores an Assimp scene in a compact binary file, rebuilds it from those bytes, and runs the FBX
 * import that yields such a scene. Writer and Reader are the two ends of the format: what a write
 * helper emits, its read counterpart must take in the same order, so both sides change together.
 * The stream runs magic, metadata, material names, meshes, a root marker, then the nodes depth
 * first. Read helpers return false at the first inconsistency, and whatever was built until then
 * already hangs from the scene, whose destructor releases it.
 */
#include "common/LcFbxSceneFile.h"

#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Eight plain characters without a terminating zero, so sizeof gives exactly the bytes that are
// written and compared.
const char kMagic[8] = {'Z', 'V', 'F', 'B', 'X', 'S', 'C', '1'};
// Bits of the single flag byte in a mesh record: 3 means normals and texture coordinates both
// follow, 0 that only positions do.
enum MeshFlags : uint8_t
{
    HasNormals = 1,
    HasUVs = 2
};

// Failure is sticky: after one short write `ok` stays false and later calls write nothing, so
// callers can run through the whole scene and test it once at the end. The file stays owned by the
// caller, who closes it.
class Writer
{
public:
    explicit Writer(std::FILE* f) : file(f) {}
    void bytes(const void* data, size_t size)
    {
        if (ok && size > 0 && std::fwrite(data, 1, size, file) != size)
            ok = false;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u32(uint32_t v) { bytes(&v, 4); }
    void text(const aiString& s)
    {
        u32(s.length);
        bytes(s.data, s.length);
    }
    void text(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes(s.data(), s.size());
    }
    template <typename T>
    void array(const std::vector<T>& v)
    {
        // The count is in elements, not bytes; the reader multiplies by the element size itself.
        u32(uint32_t(v.size()));
        bytes(v.data(), v.size() * sizeof(T));
    }
    bool ok = true;

private:
    std::FILE* file;
};

// A cursor over bytes that the caller owns and must keep alive. Reads test the remaining length
// first, and a failing bytes() leaves the cursor where it was.
class Reader
{
public:
    Reader(const char* data, size_t size) : at(data), end(data + size) {}
    size_t left() const { return size_t(end - at); }
    bool bytes(void* out, size_t size)
    {
        if (size > left())
            return false;
        if (size > 0)
            std::memcpy(out, at, size);
        at += size;
        return true;
    }
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool u32(uint32_t& v) { return bytes(&v, 4); }
    // A count of items of `itemSize` bytes each that must all still be there.
    bool count(uint32_t& n, size_t itemSize)
    {
        // The product is taken in 64 bits: 1073741824 items of 12 bytes would wrap to 0 in 32 bits
        // and pass. The test also caps what callers allocate for a damaged count.
        return u32(n) && uint64_t(n) * itemSize <= left();
    }
    bool text(aiString& s)
    {
        uint32_t n = 0;
        // n must stay below MAXLEN so that the terminating zero at data[n] still fits the fixed
        // buffer. The bytes() call below cannot fail, since count() has already found n bytes
        // left.
        if (!count(n, 1) || n >= MAXLEN)
            return false;
        s.length = n;
        bytes(s.data, n);
        s.data[n] = '\0';
        return true;
    }
    bool text(std::string& s)
    {
        uint32_t n = 0;
        if (!count(n, 1))
            return false;
        s.assign(at, n);
        at += n;
        return true;
    }
    bool vectors(aiVector3D*& out, uint32_t n)
    {
        // Tested before the allocation, so a count larger than the data never reaches new[]. The
        // array then belongs to the object whose pointer was passed in; with n == 0 that pointer
        // is still non-null.
        if (uint64_t(n) * 12 > left())
            return false;
        out = new aiVector3D[n];
        return bytes(out, size_t(n) * sizeof(aiVector3D));
    }

private:
    const char* at;
    const char* end;
};

// Vectors are three packed floats, written and read as they lie in memory.
static_assert(sizeof(aiVector3D) == 12, "aiVector3D holds three floats");

void writeVectors(Writer& w, const aiVector3D* v, unsigned n)
{
    w.bytes(v, size_t(n) * sizeof(aiVector3D));
}

void writeMetadata(Writer& w, const aiMetadata* meta)
{
    // The count precedes the entries in the file, so the entries to keep are picked first. Those
    // without data, or with a type numbered after AI_AIVECTOR3D such as nested metadata, have no
    // encoding below and are left out. A null `meta` gives a count of 0.
    std::vector<unsigned> kept;
    for (unsigned i = 0; meta && i < meta->mNumProperties; ++i)
        if (meta->mValues[i].mData && meta->mValues[i].mType <= AI_AIVECTOR3D)
            kept.push_back(i);
    w.u32(uint32_t(kept.size()));
    for (unsigned i : kept)
    {
        const aiMetadataEntry& e = meta->mValues[i];
        w.text(meta->mKeys[i]);
        w.u8(uint8_t(e.mType));
        switch (e.mType)
        {
        case AI_BOOL: w.u8(*static_cast<const bool*>(e.mData) ? 1 : 0); break;
        case AI_INT32: w.bytes(e.mData, 4); break;
        case AI_UINT64: w.bytes(e.mData, 8); break;
        case AI_FLOAT: w.bytes(e.mData, 4); break;
        case AI_DOUBLE: w.bytes(e.mData, 8); break;
        case AI_AISTRING: w.text(*static_cast<const aiString*>(e.mData)); break;
        case AI_AIVECTOR3D: writeVectors(w, static_cast<const aiVector3D*>(e.mData), 1); break;
        default: break;
        }
    }
}

// `out` is the scene's own pointer and is set as soon as the table is allocated, so after a
// failure halfway the entries go with the scene. Without entries it stays null.
bool readMetadata(Reader& r, aiMetadata*& out)
{
    uint32_t n = 0;
    if (!r.count(n, 6))  // key length, an empty key, type, one byte of value
        return false;
    if (n == 0)
        return true;
    out = aiMetadata::Alloc(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        aiString key;
        uint8_t type = 0;
        if (!r.text(key) || !r.u8(type))
            return false;
        const std::string k(key.C_Str());
        bool ok = true;
        switch (type)
        {
        case AI_BOOL: { uint8_t v = 0; ok = r.u8(v) && out->Set(i, k, v != 0); break; }
        case AI_INT32: { int32_t v = 0; ok = r.bytes(&v, 4) && out->Set(i, k, v); break; }
        case AI_UINT64: { uint64_t v = 0; ok = r.bytes(&v, 8) && out->Set(i, k, v); break; }
        case AI_FLOAT: { float v = 0; ok = r.bytes(&v, 4) && out->Set(i, k, v); break; }
        case AI_DOUBLE: { double v = 0; ok = r.bytes(&v, 8) && out->Set(i, k, v); break; }
        case AI_AISTRING: { aiString v; ok = r.text(v) && out->Set(i, k, v); break; }
        case AI_AIVECTOR3D:
        {
            float v[3];
            ok = r.bytes(v, 12) && out->Set(i, k, aiVector3D(v[0], v[1], v[2]));
            break;
        }
        // The size of an unknown type's value cannot be told, so nothing after it could be
        // located.
        default: ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

void writeMesh(Writer& w, const aiMesh& mesh)
{
    w.text(mesh.mName);
    w.u32(mesh.mMaterialIndex);
    w.u32(mesh.mNumVertices);
    const bool normals = mesh.mNormals != nullptr, uvs = mesh.mTextureCoords[0] != nullptr;
    w.u8(uint8_t((normals ? HasNormals : 0) | (uvs ? HasUVs : 0)));
    writeVectors(w, mesh.mVertices, mesh.mNumVertices);
    if (normals)
        writeVectors(w, mesh.mNormals, mesh.mNumVertices);
    if (uvs)
    {
        w.u32(mesh.mNumUVComponents[0]);
        writeVectors(w, mesh.mTextureCoords[0], mesh.mNumVertices);
    }
    // Faces are split into two flat lists: a triangle followed by a quad gives sizes {3, 4} and
    // seven corners in one run.
    std::vector<uint32_t> sizes, corners;
    sizes.reserve(mesh.mNumFaces);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    {
        const aiFace& face = mesh.mFaces[f];
        sizes.push_back(face.mNumIndices);
        corners.insert(corners.end(), face.mIndices, face.mIndices + face.mNumIndices);
    }
    w.array(sizes);
    w.array(corners);
}

// Arrays are attached to the mesh as they are read. Material and corner indices are tested against
// the counts they refer to, and a single one out of range rejects the mesh.
bool readMesh(Reader& r, aiMesh& mesh, unsigned materialCount)
{
    uint32_t vertexCount = 0;
    uint8_t flags = 0;
    if (!r.text(mesh.mName) || !r.u32(mesh.mMaterialIndex) || !r.count(vertexCount, 12) || !r.u8(flags))
        return false;
    if (mesh.mMaterialIndex >= materialCount)
        return false;
    if (!r.vectors(mesh.mVertices, vertexCount))
        return false;
    mesh.mNumVertices = vertexCount;
    if ((flags & HasNormals) && !r.vectors(mesh.mNormals, vertexCount))
        return false;
    if (flags & HasUVs)
    {
        uint32_t components = 0;
        // An aiVector3D has room for three components, so a count outside 1 to 3 can only be
        // damage.
        if (!r.u32(components) || components < 1 || components > 3
            || !r.vectors(mesh.mTextureCoords[0], vertexCount))
            return false;
        mesh.mNumUVComponents[0] = components;
    }
    uint32_t faceCount = 0, cornerCount = 0;
    if (!r.count(faceCount, 4))
        return false;
    std::vector<uint32_t> sizes(faceCount);
    // The result can be ignored, because count() has just shown that these bytes are there.
    r.bytes(sizes.data(), size_t(faceCount) * 4);
    if (!r.count(cornerCount, 4))
        return false;
    std::vector<uint32_t> corners(cornerCount);
    r.bytes(corners.data(), size_t(cornerCount) * 4);
    // Summed in 64 bits so that damaged sizes cannot wrap round to the right total: 4294967295 + 8
    // would come out as 7 in 32 bits. Equality with cornerCount keeps the `at` cursor below inside
    // `corners`.
    uint64_t total = 0;
    for (uint32_t s : sizes)
        total += s;
    if (total != cornerCount)
        return false;
    for (uint32_t c : corners)
        if (c >= vertexCount)
            return false;
    mesh.mFaces = new aiFace[faceCount];
    mesh.mNumFaces = faceCount;
    size_t at = 0;
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        aiFace& face = mesh.mFaces[f];
        face.mNumIndices = sizes[f];
        face.mIndices = sizes[f] ? new unsigned[sizes[f]] : nullptr;
        for (uint32_t c = 0; c < sizes[f]; ++c)
            face.mIndices[c] = corners[at++];
        const unsigned n = sizes[f];
        // The bits accumulate over the faces: a mesh with a triangle and a quad ends up with both
        // the triangle and the polygon bit.
        mesh.mPrimitiveTypes |= n == 1 ? aiPrimitiveType_POINT
                                : n == 2 ? aiPrimitiveType_LINE
                                : n == 3 ? aiPrimitiveType_TRIANGLE
                                         : aiPrimitiveType_POLYGON;
    }
    return true;
}

// Writes one node and only the number of its children. The caller must put the child records right
// after it, depth first, for the reader to link them correctly.
void writeNode(Writer& w, const aiNode& node)
{
    w.text(node.mName);
    // Sixteen floats, row by row, so a translation sits at elements 3, 7 and 11.
    float m[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            m[row * 4 + col] = node.mTransformation[row][col];
    w.bytes(m, sizeof m);
    w.u32(node.mNumMeshes);
    w.bytes(node.mMeshes, size_t(node.mNumMeshes) * 4);
    w.u32(node.mNumChildren);
}

// Allocates the child pointer array but leaves mNumChildren at 0. The caller raises it as it
// attaches each child, so the node's destructor visits only children that exist.
bool readNode(Reader& r, aiNode& node, unsigned meshCount, uint32_t& childCount)
{
    float m[16];
    uint32_t meshRefs = 0;
    if (!r.text(node.mName) || !r.bytes(m, sizeof m) || !r.count(meshRefs, 4))
        return false;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            node.mTransformation[row][col] = m[row * 4 + col];
    if (meshRefs > 0)
    {
        node.mMeshes = new unsigned[meshRefs];
        node.mNumMeshes = meshRefs;
        r.bytes(node.mMeshes, size_t(meshRefs) * 4);
        for (uint32_t i = 0; i < meshRefs; ++i)
            if (node.mMeshes[i] >= meshCount)
                return false;
    }
    // Every child takes at least a name length, a transform and two counts.
    if (!r.count(childCount, 4 + 64 + 4 + 4))
        return false;
    if (childCount > 0)
        node.mChildren = new aiNode*[childCount]();
    return true;
}
} // namespace

bool lcWriteFbxSceneFile(const aiScene& scene, const std::string& path, std::string* error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        if (error)
            *error = "cannot create " + path;
        return false;
    }
    Writer w(file);
    w.bytes(kMagic, sizeof kMagic);
    writeMetadata(w, scene.mMetaData);
    w.u32(scene.mNumMaterials);
    for (unsigned i = 0; i < scene.mNumMaterials; ++i)
    {
        aiString name;
        // A null material still writes a name, an empty one, so that the material indices in the
        // meshes keep their meaning.
        if (scene.mMaterials[i])
            scene.mMaterials[i]->Get(AI_MATKEY_NAME, name);
        w.text(name);
    }
    w.u32(scene.mNumMeshes);
    for (unsigned i = 0; i < scene.mNumMeshes; ++i)
        writeMesh(w, *scene.mMeshes[i]);
    w.u8(scene.mRootNode ? 1 : 0);
    // Depth first, each node before its children; no recursion, so a deep
    // hierarchy cannot overflow the stack.
    std::vector<const aiNode*> stack;
    if (scene.mRootNode)
        stack.push_back(scene.mRootNode);
    while (!stack.empty())
    {
        const aiNode* node = stack.back();
        stack.pop_back();
        writeNode(w, *node);
        // Pushed last to first, so the first child is popped next: with children A and B, A and
        // everything under it are written before B.
        for (unsigned i = node->mNumChildren; i-- > 0;)
            stack.push_back(node->mChildren[i]);
    }
    // fclose runs even after a failed write, and its result counts, because buffered bytes may
    // reach the disk only here and fail.
    const bool closed = std::fclose(file) == 0;
    if (!w.ok || !closed)
    {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::unique_ptr<aiScene> lcReadFbxSceneFile(const char* data, size_t size, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return std::unique_ptr<aiScene>();
    };
    Reader r(data, size);
    char magic[sizeof kMagic];
    if (!r.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return fail("not a scene file");
    auto scene = std::make_unique<aiScene>();
    if (!readMetadata(r, scene->mMetaData))
        return fail("damaged metadata");

    uint32_t materials = 0;
    if (!r.count(materials, 4))
        return fail("damaged materials");
    if (materials > 0)
    {
        // Zeroed slots, and a count set before any item is read, let the scene be destroyed at any
        // point: a slot not yet filled is just a null to delete.
        scene->mMaterials = new aiMaterial*[materials]();
        scene->mNumMaterials = materials;
        for (uint32_t i = 0; i < materials; ++i)
        {
            aiString name;
            if (!r.text(name))
                return fail("damaged materials");
            scene->mMaterials[i] = new aiMaterial();
            scene->mMaterials[i]->AddProperty(&name, AI_MATKEY_NAME);
        }
    }

    uint32_t meshes = 0;
    // The smallest mesh record is a name length, material index, vertex count, flag byte, face
    // count and corner count, 21 bytes together.
    if (!r.count(meshes, 4 + 4 + 4 + 1 + 4 + 4))
        return fail("damaged meshes");
    if (meshes > 0)
    {
        scene->mMeshes = new aiMesh*[meshes]();
        scene->mNumMeshes = meshes;
        for (uint32_t i = 0; i < meshes; ++i)
        {
            scene->mMeshes[i] = new aiMesh();
            if (!readMesh(r, *scene->mMeshes[i], materials))
                return fail("damaged mesh");
        }
    }

    uint8_t hasRoot = 0;
    if (!r.u8(hasRoot))
        return fail("damaged node tree");
    if (hasRoot)
    {
        // A node whose children are still arriving. `children` is the total announced in the file,
        // and the node's own mNumChildren counts those attached so far; when the two meet, the
        // node is popped.
        struct Open
        {
            aiNode* node;
            uint32_t children;  // still to read
        };
        scene->mRootNode = new aiNode();
        std::vector<Open> stack;
        uint32_t children = 0;
        if (!readNode(r, *scene->mRootNode, meshes, children))
            return fail("damaged node tree");
        stack.push_back({scene->mRootNode, children});
        while (!stack.empty())
        {
            Open& open = stack.back();
            if (open.node->mNumChildren == open.children)
            {
                stack.pop_back();
                continue;
            }
            // The child is linked in before its record is read, so a failure below frees it with
            // the tree. `open` refers into the vector and must not be used after the push_back.
            aiNode* child = new aiNode();
            child->mParent = open.node;
            open.node->mChildren[open.node->mNumChildren++] = child;
            if (!readNode(r, *child, meshes, children))
                return fail("damaged node tree");
            stack.push_back({child, children});
        }
    }
    // All announced records have been consumed by now, so leftover bytes mean that counts and data
    // disagree.
    if (r.left() != 0)
        return fail("trailing bytes");
    return scene;
}

const aiScene* lcImportFbx(Assimp::Importer& importer, const char* path)
{
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // Flags of 0 ask for no post-processing, so polygons keep their corner counts instead of being
    // split into triangles.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mMetaData)
        return scene;
    aiString format;
    // A scene that names no source format is accepted as it is.
    if (!scene->mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format))
        return scene;
    std::string upper = format.C_Str();
    // The cast keeps negative char values away from toupper, whose behaviour is undefined for
    // them.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("FBX") != std::string::npos)
        return scene;
    // The scene belongs to the importer, which would otherwise go on holding it after the null
    // return.
    importer.FreeScene();
    return nullptr;
}
