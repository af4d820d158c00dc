#pragma once

// Turns the sampled texel buffers into padded, converted maps and writes them.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <functional>
#include <string>

// Averages the covered neighbours of texel (x, y) (the eight neighbours in
// the order (-1, +1), (0, +1), (+1, +1), (-1, 0), (+1, 0), (-1, -1), (0, -1),
// (+1, -1), wrapped around the image borders) into `out` (`channels`
// floats, zero-filled by the caller); false when no neighbour is covered.
bool bakeFindFilledNeighbour(const float* values, const uint8_t* mask, int width, int height, int x, int y,
                             int channels, float* out);

// Pads the covered area of `buffer` outward by one texel per pass into the
// uncovered texels, `passes` times at most (a pass that fills nothing ends
// it). Works in place: no second float buffer, two bytes per texel of masks.
// The mask is not changed. False only when the levels cannot be allocated.
// `between`, when given, is called between bands of rows of every pass;
// when it returns true the padding ends there (the caller drops the map).
bool bakeExtendMapEdges(LcBakeBuffer& buffer, const LcBakeMask& mask, int width, int height, int passes,
                        const std::function<bool()>& between = {});

// Fills `cavityMap` from `cavityBuffer` and the coverage mask; false when it
// cannot be allocated.
bool bakeComputeCavity(LcBakeState& state);

// The byte conversions of the maps, saturated to [0, 255] (NaN gives 0):
// scaled multiplies by 255 first, plain does not; both truncate toward zero.
uint8_t bakeScaledByte(float value);
uint8_t bakePlainByte(float value);

// Six significant digits, the shorter of fixed and exponent notation, in
// the C locale.
std::string bakeFormatNumber(double value);

// The lower-case suffix of a path's file name ("" when it has none).
std::string bakeFileSuffixLower(const std::string& path);

// Pads, converts and writes every map kind whose switch is on, in the order
// normal, colour, curvature, displacement, cavity, software occlusion,
// transmission, hardware occlusion. A kind that fails is reported (warning
// and alert) and the next kind goes on. Between chunks of its work it calls
// the report's pause hook; once that says the run is cancelled, the map
// being made is dropped (no file, nothing left behind) and no further kind
// is started.
void bakePostProcessAndWrite(LcBakeState& state);
