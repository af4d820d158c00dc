// The toolbar-file reader on arbitrary bytes: it returns a status and never
// reads past its input; every element it keeps has a context list.
#include "ui/LcToolbarReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LcToolbarFile file =
        lcReadToolbarFile(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (file.status != LcToolbarFile::Ok && !file.toolbars.isEmpty())
        __builtin_trap();
    for (const LcToolbarDefinition& toolbar : file.toolbars) {
        for (const LcToolbarElement& element : toolbar.elements) {
            if (element.contexts.isEmpty())
                __builtin_trap();
            if (element.kind != LcToolbarElement::Button && !element.menu.isEmpty())
                __builtin_trap();
        }
    }
    return 0;
}
