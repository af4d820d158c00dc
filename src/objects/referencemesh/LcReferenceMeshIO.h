#pragma once

// Helpers shared by the reference-mesh readers and writers (not installed
// elsewhere).

#include <QDebug>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

// One log line from items separated by single blanks, as QDebug writes them.
template <typename... Items>
QString lcLogText(const Items&... items)
{
    QString text;
    {
        QDebug out(&text);
        out.noquote();
        (void)std::initializer_list<int>{((out << items), 0)...};
    }
    return text.trimmed();
}

// new[] that returns null instead of throwing on a failed allocation.
template <typename T>
std::unique_ptr<T[]> lcTryAllocate(uint64_t count)
{
    if (count > uint64_t(SIZE_MAX / sizeof(T)))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[size_t(count)]);
}

template <typename T>
bool lcReadValue(FILE* file, T& value)
{
    return std::fread(&value, sizeof(T), 1, file) == 1;
}

// The part after the last dot of the file name, in lower case.
QString lcLowerSuffix(const QString& path);
