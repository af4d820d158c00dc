// Every triangle mesh of the assimp-testmodels package, read with joined
// vertices, through the whole preparation chain with subdivision and
// reordering: no NaN in normals, areas or fields, and the invariants hold.
#include "RemeshChain.h"

#include "objects/referencemesh/objectfeatures/remesh/Reorder.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace remeshtest;

namespace
{

// Collects model paths under a fixed system folder and feeds each usable mesh in them to chain()
// and then reorder_mesh(). A missing folder gives an empty list, which the test reports as
// skipped, not failed. Files that cannot be read and meshes with no triangles or too many are
// passed over, so a count of the meshes that did run is checked at the end.
std::vector<std::string> modelFiles()
{
    std::vector<std::string> files;
    const std::filesystem::path root = "/usr/share/assimp/models";
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return files;
    const std::set<std::string> kinds = {".obj", ".off", ".ply", ".stl", ".fbx"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
    {
        std::string ext = entry.path().extension().string();
        // Lower-casing lets ".OBJ" match ".obj"; the cast is needed because tolower is undefined
        // for negative char values.
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The invalid/ folder holds malformed files for the readers; one of
        // them trips an assertion inside Assimp itself.
        if (entry.path().string().find("/invalid/") != std::string::npos)
            continue;
        // 4 << 20 is 4194304 bytes, and a file of exactly that size is left out.
        if (entry.is_regular_file() && kinds.count(ext) && entry.file_size() < (4 << 20))
            files.push_back(entry.path().string());
    }
    // Directory iteration order is unspecified; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TestModels, WholeChainOnEveryTriangleMesh)
{
    const std::vector<std::string> files = modelFiles();
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    int meshes = 0;
    for (const std::string& file : files)
    {
        // The importer owns the scene, so scene and mesh pointers die with it at the end of each
        // pass.
        Assimp::Importer importer;
        // Without joining, no two triangles would share a vertex index and the mesh would have no
        // connectivity.
        const aiScene* scene = importer.ReadFile(
            file, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        if (!scene)
            continue;
        for (unsigned k = 0; k < scene->mNumMeshes; ++k)
        {
            const aiMesh* mesh = scene->mMeshes[k];
            std::vector<std::array<uint32_t, 3>> faces;
            // Triangulation leaves points and lines as faces of one or two indices.
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices == 3)
                    faces.push_back({mesh->mFaces[f].mIndices[0], mesh->mFaces[f].mIndices[1],
                                     mesh->mFaces[f].mIndices[2]});
            if (faces.empty() || faces.size() > 300000)
                continue;
            std::vector<std::array<float, 3>> vertices;
            for (unsigned v = 0; v < mesh->mNumVertices; ++v)
                vertices.push_back({mesh->mVertices[v].x, mesh->mVertices[v].y,
                                    mesh->mVertices[v].z});
            SCOPED_TRACE(file + " mesh " + std::to_string(k));
            ++meshes;
            ChainOptions options;
            options.subdivideLongEdges = true;
            options.boundaryConstraints = true;
            options.rotationSymmetry = 6;
            options.positionSymmetry = 3;
            // The chain's console output is discarded; each capture must be ended before the next
            // mesh starts another.
            testing::internal::CaptureStdout();
            ChainResult r = chain(make(vertices, faces), options);
            testing::internal::GetCapturedStdout();
            // A failed ASSERT ends the whole test, leaving later files untried.
            ASSERT_TRUE(r.N.allFinite());
            ASSERT_TRUE(r.A.allFinite());
            EXPECT_EQ(oppositeErrors(r.mesh.F, r.edges.E2E), 0);
            expectHierarchyInvariants(*r.h, -1.0);

            // Reordering works on copies, so r.mesh still holds the face count to compare with.
            MatrixXu F = r.mesh.F;
            std::vector<Eigen::MatrixXf> pv{r.mesh.V, r.N}, pf{};
            reorder_mesh(F, pv, pf);
            ASSERT_EQ(F.cols(), r.mesh.F.cols());
            // maxCoeff() needs a non-empty matrix, hence the size test first.
            ASSERT_TRUE(F.size() == 0 || F.maxCoeff() < pv[0].cols());
        }
    }
    EXPECT_GT(meshes, 10);
}

} // namespace
