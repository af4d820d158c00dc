#include "common/LcLargeBlocks.h"

#include "common/LcParallel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace
{
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kSmallPage = 4096;
constexpr size_t kSlice = size_t(1) << 20;
} // namespace

void* lcAllocateLargeBlock(size_t bytes) noexcept
{
    if (bytes < kLargeBlock)
        return std::malloc(bytes == 0 ? 1 : bytes);
    void* block = std::malloc(lcLargeBlockBytes(bytes));
    if (!block)
        return nullptr;
    lcAdviseLargeBlock(block, lcLargeBlockBytes(bytes));
    // One write per small page brings every page in, spread over the threads.
    auto* first = static_cast<volatile uint8_t*>(block);
    const size_t pages = (bytes + kSmallPage - 1) / kSmallPage;
    lcparallel::forChunks(
        pages,
        [&](size_t begin, size_t end) {
            for (size_t p = begin; p != end; ++p)
                first[p * kSmallPage] = 0;
        },
        kLargePage / kSmallPage);
    return block;
}

void lcFreeLargeBlock(void* block) noexcept
{
    std::free(block);
}

void lcParallelCopy(void* to, const void* from, size_t bytes)
{
    auto* target = static_cast<uint8_t*>(to);
    const auto* source = static_cast<const uint8_t*>(from);
    lcparallel::forEach(
        (bytes + kSlice - 1) / kSlice,
        [&](size_t i) {
            const size_t offset = i * kSlice;
            std::memcpy(target + offset, source + offset, std::min(kSlice, bytes - offset));
        },
        1);
}
