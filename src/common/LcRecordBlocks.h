#pragma once

#include "common/LcFileBytes.h"
#include "common/LcParallel.h"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Reads `count` records of `recordBytes` bytes each from `offset` of the
// open file `fd`, from all threads at once, in blocks of `blockRecords`
// records: each block goes into a buffer of the reading thread's own, and
// `use(first, n, bytes)` unpacks records [first, first + n) there while
// they are still in that core's cache. `use` returns false to have the
// blocks not yet begun skipped. False when a read failed (the file ended
// early or the system refused).
template <typename Use>
bool lcReadRecordBlocks(int fd, uint64_t offset, size_t recordBytes, uint64_t count, size_t blockRecords,
                        const Use& use)
{
    blockRecords = std::max<size_t>(1, blockRecords);
    tbb::enumerable_thread_specific<std::vector<char>> buffers;
    std::atomic<bool> failed{false}, stopped{false};
    lcparallel::forEach(
        size_t((count + blockRecords - 1) / blockRecords),
        [&](size_t block) {
            if (failed.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed))
                return;
            const uint64_t first = uint64_t(block) * blockRecords;
            const size_t n = size_t(std::min<uint64_t>(blockRecords, count - first));
            std::vector<char>& buffer = buffers.local();
            if (buffer.size() < n * recordBytes)
                buffer.resize(n * recordBytes);
            if (!lcReadAt(fd, buffer.data(), n * recordBytes, offset + first * recordBytes))
                failed.store(true, std::memory_order_relaxed);
            else if (!use(first, n, static_cast<const char*>(buffer.data())))
                stopped.store(true, std::memory_order_relaxed);
        },
        1);
    return !failed.load();
}
