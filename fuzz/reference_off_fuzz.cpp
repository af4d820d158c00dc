// The reference-mesh OFF reader through the whole load pipeline.
#include "ReferenceMeshFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzLoad("off", data, size);
}
