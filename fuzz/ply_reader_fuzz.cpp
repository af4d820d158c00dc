// Feeds arbitrary bytes to the PLY reader.
#include "PolygonListsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzPolygonReader(lcReadPly, data, size);
}
