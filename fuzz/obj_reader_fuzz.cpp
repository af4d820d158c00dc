// Feeds arbitrary bytes to the OBJ reader, with the normals kept (the bake
// cage's path) so that their indices are checked too.
#include "PolygonListsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzPolygonReader(
        [](const char* bytes, size_t length, LcPolygonLists& mesh, std::string& error) {
            return lcReadObj(bytes, length, mesh, error, true);
        },
        data, size);
}
