// zovidiz-fbx-import <fbx file> <scene file>
//
// Reads an FBX file with Assimp and writes the imported scene to the scene
// file (LcFbxSceneFile.h). Zovidiz runs it as a child process so that a
// damaged file that crashes Assimp's FBX reader takes down only this
// process, never the artist's session.
//
// Exit codes: 0 scene written; 2 the reader rejected the file (its reason
// on standard error); 3 the scene file could not be written; 64 bad usage.
#include "common/LcFbxSceneFile.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: zovidiz-fbx-import <fbx file> <scene file>\n");
        return 64;
    }
    Assimp::Importer importer;
    const aiScene* scene = lcImportFbx(importer, argv[1]);
    if (!scene)
    {
        std::fprintf(stderr, "%s\n", importer.GetErrorString());
        return 2;
    }
    std::string error;
    if (!lcWriteFbxSceneFile(*scene, argv[2], &error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    return 0;
}
