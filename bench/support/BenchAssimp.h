#pragma once

// Test models read through Assimp as one triangle mesh, for benchmarks.

#include "support/BenchMeshes.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace bench
{

// Every mesh of the file, its triangles appended to `mesh`, vertices welded
// by position alone: the models carry per-corner normals, texture
// coordinates or colours that would otherwise keep seams open and cut the
// surface into many pieces with borders. False when nothing was read.
inline bool readAssimpByPosition(const char* path, Mesh& mesh)
{
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_NORMALS | aiComponent_TEXCOORDS |
                                                            aiComponent_COLORS |
                                                            aiComponent_TANGENTS_AND_BITANGENTS);
    const aiScene* scene = importer.ReadFile(path, aiProcess_RemoveComponent | aiProcess_Triangulate |
                                                       aiProcess_JoinIdenticalVertices |
                                                       aiProcess_PreTransformVertices);
    if (!scene)
        return false;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
    {
        const aiMesh* m = scene->mMeshes[i];
        const uint32_t base = mesh.vertexCount();
        for (unsigned v = 0; v < m->mNumVertices; ++v)
            mesh.positions.insert(mesh.positions.end(), {m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z});
        for (unsigned f = 0; f < m->mNumFaces; ++f)
            if (m->mFaces[f].mNumIndices == 3)
                for (int k = 0; k < 3; ++k)
                    mesh.faces.push_back(base + m->mFaces[f].mIndices[k]);
    }
    return mesh.triangleCount() > 0;
}

}  // namespace bench
