// The reference-mesh FBX reader through the whole load pipeline.
#include "ReferenceMeshFuzz.h"

#include "common/LcFbxSession.h"

// Assimp 5.2's FBX reader leaks when it gives up on a damaged file (its
// parse tree and the inflate state of compressed arrays); those leaks are
// Assimp's (reported, not patched here).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:inflateInit2_\nleak:libassimp.so\n";
}

// The fuzzer wants the parser in its own process, not behind the import
// program the session runs normally.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LcFbxSession::setImportInProcess(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzLoad("fbx", data, size);
}
