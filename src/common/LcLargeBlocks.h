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

// memcpy in parallel slices of 1 MiB (the destination's pages are touched
// by the threads that copy into them).
void lcParallelCopy(void* to, const void* from, size_t bytes);
