// The reference-mesh PLY reader through the whole load pipeline.
#include "ReferenceMeshFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzLoad("ply", data, size);
}
