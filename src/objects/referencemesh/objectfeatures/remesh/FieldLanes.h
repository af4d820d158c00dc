#pragma once

// The link loops of the extrinsic orientation and position sweeps for eight
// vertices at once, one per lane of a 256-bit vector unit. Each vertex's
// update is a chain of dependent steps (every link's kernel reads the value
// the previous link left), so one vertex at a time mostly waits for results;
// eight independent chains keep the unit busy. Every lane performs the same
// single-precision operations in the same order as the 3-vector kernels, so
// the results equal the one-vertex-at-a-time sweep bit for bit. The vertices
// of one call belong to one colouring phase (never linked to each other).
//
// Used only where the processor has AVX2 (asked at run time); elsewhere, or
// when switched off, the sweeps take their one-vertex path.

#include <cstdint>

struct Link;

namespace remesh_lanes
{

constexpr int kLanes = 8;

// One level's arrays as the link loops read them (3 floats per vertex).
struct LevelView
{
    Link* const* rows;  // vertex count + 1 row starts
    const float* V;
    const float* N;
    const float* Q;
    const float* O;
    float scale;
    float inv_scale;
};

// True when the lane loops run on this processor and are not switched off.
bool enabled();

// Switches the lane loops off (false) or back on where the processor has
// them; tests compare both paths. Returns the previous setting.
bool set_enabled(bool on);

// The link loop of the extrinsic orientation update (symmetry 4) for
// members[0..count), count <= 8: q[c][k] and wsum[k] receive member k's
// running value and weight sum after its last link, as the one-vertex loop
// leaves them before the constraint.
void orientation_links_extrinsic_4(const LevelView& level, const uint32_t* members, int count,
                                   float q[3][kLanes], float wsum[kLanes]);

// The link loop of the extrinsic position update (lattice 3 or 4) for
// members[0..count), count <= 8. Member k's own orientation must be usable
// (the caller skips those without); o[c][k] and wsum[k] receive its value
// and weight sum after its last link.
void position_links_extrinsic(int lattice, const LevelView& level, const uint32_t* members,
                              int count, float o[3][kLanes], float wsum[kLanes]);

} // namespace remesh_lanes
