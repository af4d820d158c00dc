#pragma once

// Shared by the fuzz targets that build a mesh from raw bytes: reads
// values in order, and reads zeros once the input runs out so every input
// builds something.

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzBytes
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <typename T>
    T get()
    {
        T value{};
        if (at + sizeof(T) <= size)
            std::memcpy(&value, data + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
};
