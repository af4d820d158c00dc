// Every triangle mesh of Debian's Assimp test models (read by Assimp with
// identical vertices joined) is decimated to half and subdivided once: no
// crash, and edge-manifold inputs keep their invariants.

#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"

#include "support/MatrixMeshChecks.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// One triangle mesh as flat arrays: vertex v starts at positions[3 * v] and triangle t at
// triangles[3 * t], with indices counted within this mesh.
struct Model
{
    std::string path;
    std::vector<float> positions;
    std::vector<int32_t> triangles;
};

// A missing model directory gives an empty list, so the size check in the test fails rather than
// letting it pass with nothing tested.
std::vector<Model> readModels()
{
    std::vector<Model> models;
    const std::filesystem::path root = "/usr/share/assimp/models";
    if (!std::filesystem::exists(root))
        return models;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file())
            continue;
        const std::string p = entry.path().string();
        std::string ext = entry.path().extension().string();
        // Lower-casing lets a file ending in ".OBJ" match the list below too.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (p.find("/invalid/") != std::string::npos)
            continue;
        if (ext == ".obj" || ext == ".off" || ext == ".ply" || ext == ".stl" || ext == ".fbx")
            paths.push_back(p);
    }
    // Directory iteration has no specified order; sorting keeps the order of the cases the same
    // from run to run.
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths)
    {
        // The importer owns the scene and frees it at the end of each pass, so everything needed
        // later is copied into a Model.
        Assimp::Importer importer;
        // Joining identical vertices gives neighbouring triangles common indices; without it no
        // edge would be shared. Pre-transforming applies the node transforms to the vertices, so
        // mMeshes can be read without walking the node tree.
        const aiScene* scene = importer.ReadFile(
            p, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices);
        if (!scene)
            continue;
        for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        {
            const aiMesh* mesh = scene->mMeshes[i];
            // The primitive types are a bit mask, so a mesh that passes may still hold points or
            // lines; the index count check below drops those.
            if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
                continue;
            Model m;
            m.path = p + "#" + std::to_string(i);
            for (unsigned v = 0; v < mesh->mNumVertices; ++v)
                m.positions.insert(m.positions.end(),
                                   {mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z});
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices == 3)
                    for (int k = 0; k < 3; ++k)
                        m.triangles.push_back(int32_t(mesh->mFaces[f].mIndices[k]));
            // Six indices are two triangles, the fewest for which the target T / 2 is not zero.
            if (m.triangles.size() >= 6)
                models.push_back(std::move(m));
        }
    }
    return models;
}

} // namespace

TEST(TestModels, DecimateToHalfAndSubdivideOnce)
{
    const std::vector<Model> models = readModels();
    ASSERT_GT(models.size(), 20u);
    for (const Model& m : models)
    {
        SCOPED_TRACE(m.path);
        const long V = long(m.positions.size() / 3), T = long(m.triangles.size() / 3);
        const meshcheck::Topology before = meshcheck::analyseFlat(m.triangles, 3, V);

        QuadricDecimator d;
        d.reserve(int32_t(V), int32_t(T));
        for (long v = 0; v < V; ++v)
            d.addVertex(m.positions[size_t(3 * v)], m.positions[size_t(3 * v + 1)],
                        m.positions[size_t(3 * v + 2)], 0.0f);
        for (long t = 0; t < T; ++t)
            d.addTriangle(m.triangles[size_t(3 * t)], m.triangles[size_t(3 * t + 1)],
                          m.triangles[size_t(3 * t + 2)]);
        // Integer division rounds the target down: 7 triangles ask for 3.
        ASSERT_TRUE(d.decimate(int32_t(T / 2)));
        std::vector<int32_t> out;
        for (int32_t t = 0; t < d.triangleCount; ++t)
            out.insert(out.end(), d.triangles[size_t(t)].v, d.triangles[size_t(t)].v + 3);
        const meshcheck::Topology after = meshcheck::analyseFlat(out, 3, d.vertexCount);
        EXPECT_EQ(after.badIndices, 0);
        EXPECT_EQ(after.unusedVertices, 0);
        // The input decides what may be demanded: a mesh that already has non-manifold edges or
        // degenerate faces is only held to the index checks above.
        if (before.manifoldEdges() && before.degenerateFaces == 0)
        {
            EXPECT_TRUE(after.manifoldEdges());
        }

        CatmullClarkMesh cc;
        for (long v = 0; v < V; ++v)
            cc.addVertex(m.positions[size_t(3 * v)], m.positions[size_t(3 * v + 1)],
                         m.positions[size_t(3 * v + 2)], 1);
        // One texture coordinate serves every corner, which is why each face passes three zero
        // indices.
        cc.addTexCoord(0, 0);
        const int32_t zeros[3] = {0, 0, 0};
        for (long t = 0; t < T; ++t)
            cc.addFace(3, &m.triangles[size_t(3 * t)], zeros, 1);
        cc.subdivideLevel(false);
        // Each triangle splits into three quads, one per corner.
        EXPECT_EQ(cc.newFaces.size(), size_t(3 * T));
        std::vector<int32_t> quads;
        for (const CatmullClarkMesh::Face& f : cc.newFaces)
            quads.insert(quads.end(), f.vertices, f.vertices + 4);
        const meshcheck::Topology sub = meshcheck::analyseFlat(quads, 4, long(cc.vertices.size()));
        EXPECT_EQ(sub.badIndices, 0);
        if (before.manifoldEdges() && before.degenerateFaces == 0)
        {
            EXPECT_TRUE(sub.manifoldEdges());
            // Subdivision must not change the topology. Two triangles sharing an edge have 4 - 5 +
            // 2 = 1; afterwards 11 vertices, 16 edges and 6 quads give 1 again.
            EXPECT_EQ(sub.euler(), before.euler());
        }
    }
}
