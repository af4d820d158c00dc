// The shortcut-file reader and writer on arbitrary bytes: reading returns a
// status, and what the writer makes of a read file reads back to the same
// groups, whose written text is stable.
#include "ui/LcShortcutFile.h"

#include <cstddef>
#include <cstdint>

namespace
{
bool sameGroups(const QVector<LcShortcutFileGroup>& a, const QVector<LcShortcutFileGroup>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const LcShortcutFileGroup& x = a[i];
        const LcShortcutFileGroup& y = b[i];
        if (x.name != y.name || x.text != y.text || x.toolName != y.toolName || x.key != y.key ||
            x.shortcuts.size() != y.shortcuts.size())
            return false;
        for (int j = 0; j < x.shortcuts.size(); ++j) {
            if (x.shortcuts[j].name != y.shortcuts[j].name || x.shortcuts[j].text != y.shortcuts[j].text ||
                x.shortcuts[j].key != y.shortcuts[j].key)
                return false;
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LcShortcutFile first =
        lcReadShortcutFile(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (first.status != LcShortcutFile::Ok) {
        if (!first.groups.isEmpty())
            __builtin_trap();
        return 0;
    }
    const QByteArray written = lcWriteShortcutFile(first.groups);
    const LcShortcutFile second = lcReadShortcutFile(written);
    if (second.status != LcShortcutFile::Ok)
        __builtin_trap();
    const QByteArray again = lcWriteShortcutFile(second.groups);
    const LcShortcutFile third = lcReadShortcutFile(again);
    if (!sameGroups(second.groups, third.groups) || again != lcWriteShortcutFile(third.groups))
        __builtin_trap();
    return 0;
}
