// The menu-file reader on arbitrary bytes: it must return a status, never
// crash or recurse without bound.
#include "ui/LcMenuReader.h"

#include <cstddef>
#include <cstdint>

namespace
{
size_t countNodes(const LcMenuNode& node)
{
    size_t count = 1;
    for (const LcMenuNode& child : node.children)
        count += countNodes(child);
    return count;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LcMenuFile file =
        lcReadMenuFile(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    size_t nodes = 0;
    for (const LcMenuNode& menu : file.menus)
        nodes += countNodes(menu);
    if (file.status != LcMenuFile::Ok && (nodes != 0 || file.error.isEmpty()))
        __builtin_trap();
    return 0;
}
