// The reader of the scene file the FBX import program hands back.
#include "common/LcFbxSceneFile.h"

#include <assimp/scene.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    lcReadFbxSceneFile(reinterpret_cast<const char*>(data), size, &error);
    return 0;
}
