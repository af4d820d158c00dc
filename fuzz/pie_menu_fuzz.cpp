// Feeds arbitrary bytes to the pie-menu file reader: it must accept or
// refuse the file without crashing, every child pie a sector points to must
// be one the store owns, and nesting must stay within the limit.
#include "ui/LcPieMenuDefinition.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <set>

namespace {

int depthOf(const LcPieMenuDefinition* definition, const std::set<const void*>& owned, int depth)
{
    if (depth > kMaxPieMenuDepth)
        std::abort();
    int deepest = depth;
    for (const LcPieMenuItem& item : definition->sectorItems)
    {
        if (item.section < 0 || item.section > 7)
            std::abort();
        if (item.child)
        {
            if (!owned.count(item.child))
                std::abort();
            deepest = std::max(deepest, depthOf(item.child, owned, depth + 1));
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LcPieMenuDefinitions store;
    const LcPieMenuReadResult result =
        readPieMenuDocument(QByteArray(reinterpret_cast<const char*>(data), int(size)), store);
    if (!result.wellFormed && !store.topLevel.empty())
        std::abort();
    std::set<const void*> owned;
    for (const auto& child : store.children)
        owned.insert(child.get());
    for (const auto& definition : store.topLevel)
        depthOf(definition.get(), owned, 0);
    return 0;
}
