// Feeds arbitrary bytes to the STL reader (both kinds): it must fail or
// deliver three corner rows per facet, with storage bounded by the input.
#include "common/LcStlReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<LcStlFacet> facets;
    if (readStlStream(reinterpret_cast<const char*>(data), size, facets) && facets.size() > size)
        std::abort();  // every facet needs input bytes of its own
    return 0;
}
