#pragma once

// Memory for the big arrays of a mesh load. On this kind of work a page
// touched for the first time costs far more than writing it, so large
// blocks ask the system for 2 MiB pages and are first touched by every
// thread at once rather than by the one that happens to fill them.

#include "common/LcLargePages.h"

#include <cstddef>


// malloc'd memory (free it with lcFreeLargeBlock or std::free) whose pages
// are already present when it is large; null when it cannot be allocated.
void* lcAllocateLargeBlock(size_t bytes) noexcept;
void lcFreeLargeBlock(void* block) noexcept;
// The same memory with its pages left for a loop that writes every byte
// from all threads: the first write brings each page in, in the thread that
// makes it (one pass over the memory instead of two).
void* lcAllocateUntouchedLargeBlock(size_t bytes) noexcept;

// One write per small page of [block, block + bytes) from every thread: the
// pages come in from all threads at once, before a serial loop writes them.
// The bytes' values are left undefined.
void lcTouchPages(void* block, size_t bytes);

// Sets `bytes` bytes to `value` in parallel slices of 1 MiB.
void lcParallelFill(void* to, int value, size_t bytes);

// memcpy in parallel slices of 1 MiB (the destination's pages are touched
// by the threads that copy into them).
void lcParallelCopy(void* to, const void* from, size_t bytes);

// Gives the whole pages of a block of `bytes` bytes that lie past its first
// `used` bytes back to the system: the block stays valid, but those bytes'
// values are lost. For a block that holds less than it was made for; a tail
// under 2 MiB is left alone (not worth the call).
void lcReleaseTail(void* block, size_t used, size_t bytes) noexcept;
