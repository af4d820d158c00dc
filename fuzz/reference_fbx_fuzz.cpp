// The reference-mesh FBX reader through the whole load pipeline.
#include "ReferenceMeshFuzz.h"

// Assimp 5.2's binary FBX reader leaks its inflate state when a compressed
// array is damaged; that leak is Assimp's (reported, not patched here).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:inflateInit2_\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzLoad("fbx", data, size);
}
