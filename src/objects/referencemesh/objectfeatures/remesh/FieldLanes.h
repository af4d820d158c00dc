#pragma once

// The extrinsic orientation and position updates of the level sweeps for
// eight vertices at once, one per lane of a 256-bit vector unit. Each vertex's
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

// The lanes address a vertex's 3 floats with a 32-bit signed index: levels
// of more vertices take the one-vertex path.
constexpr uint32_t kMaxVertices = 0x7FFFFFFFu / 3u;

// One level's arrays as the lane updates read and write them (3 floats per
// vertex; the constraint arrays may be null, as in the sweeps).
struct LevelView
{
    Link* const* rows;  // vertex count + 1 row starts
    const float* V;
    const float* N;
    const float* Q;
    const float* O;
    float* out;       // the field being updated (Q or O)
    const float* CW;  // constraint weights (1 per vertex)
    const float* CC;  // constraint values (orientations or positions)
    const float* CQ;  // position constraints: orientation constraints, or null
    float scale;
    float inv_scale;
};

// True when the lane updates run on this processor and are not switched
// off.
bool enabled();

// Switches the lane updates off (false) or back on where the processor has
// them; tests compare both paths. Returns the previous setting.
bool set_enabled(bool on);

// The extrinsic orientation update (symmetry 4) of members[0..count),
// count <= 8, constraint included, written into Q.
void orientation_update_extrinsic_4(const LevelView& level, const uint32_t* members, int count);

// The extrinsic position update (lattice 3 or 4) of members[0..count),
// count <= 8, constraint and rounding included, written into O. Members
// whose own orientation has no direction keep their value.
void position_update_extrinsic(int lattice, const LevelView& level, const uint32_t* members,
                               int count);

} // namespace remesh_lanes
