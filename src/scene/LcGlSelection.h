#pragma once

#include <cstdint>
#include <functional>

// Picking through the GL selection mode of a compatibility context: the
// current projection is narrowed to a square of `size` pixels around
// (x, y) (GL window coordinates, y from the bottom), `drawNames` draws the
// candidates with glLoadName, and the name of the hit nearest in depth is
// returned (the first on equal depths), or -1 when nothing was drawn there.
// The model-view matrix is left to the caller; the projection is restored.
int32_t lcGlSelectionPick(const std::function<void()>& drawNames, int x, int y, int size);
