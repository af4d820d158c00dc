#pragma once

// Quad mesh extraction from an integer-grid map: the surface is a triangle
// mesh with a (u, v) per triangle corner, seamless up to quarter turns and
// integer translations across its cuts. The integer points of the map become
// the quad vertices (placed on the triangles), the integer iso-lines between
// them the quad edges, and the cells those edges enclose the quads.
//
// Robust by construction: every decision is an exact orientation test; the
// per-corner coordinates are first rounded to a fixed grid of 2^-20 and made
// exactly consistent across every seam, so that the integer points and lines
// seen from the two sides of a seam are the same. Edges whose two sides
// disagree by more than a small tolerance are treated as borders. Folded or
// degenerate triangles (negative or zero area in the map) hold no vertices
// but are crossed by the traced lines, so a small fold-over that contains no
// integer point still closes. Folds are first opened where the map allows
// it (vertices near them relaxed through the seams' transitions, integer
// coordinates kept). Cells that are not quads are counted and left out; the
// small even holes that cells lost around a fold leave away from the border
// are closed with quads, and an inner vertex of only two quads is removed
// by joining them. The output holds quads only, with four distinct
// vertex indices each, oriented like the triangles.

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <vector>

struct LcQuadExtractionReport
{
    int gridVertices = 0;     // integer points found on valid triangles
    int quads = 0;
    int nonQuadCells = 0;     // closed cells of other than four sides (or with a repeated vertex)
    int openHalfEdges = 0;    // traced edges without a matching trace back
    int closedHoles = 0;      // small holes of missing cells closed afterwards (quads includes them)
    int mergedDoublets = 0;   // inner vertices of only two quads, removed by joining the two where they fold
    int foldedTriangles = 0;  // valid triangles of zero or negative area in the map
    int remainingFolds = 0;   // of those, the ones still folded after the folds were opened
    int invalidTriangles = 0; // non-finite or out-of-range coordinates, repeated vertices
    int cutSides = 0;         // triangle sides whose two sides of the map do not match
    // Output vertices made by closing holes (centres, points splitting odd
    // holes): the last ones of the result. They lie on the triangles but on
    // no integer line of the map.
    int madeVertices = 0;
};

enum class LcQuadExtractionStatus
{
    Done,
    EmptyInput,    // no triangle
    InvalidInput,  // a vertex or coordinate index outside its matrix, or mismatched shapes
    TooLarge,      // more integer points than the extractor takes (the map is too fine)
    Cancelled
};

const char* lcQuadExtractionStatusText(LcQuadExtractionStatus status);

struct LcQuadMeshResult
{
    Eigen::MatrixXd vertices;  // k × 3, only vertices used by quads
    Eigen::MatrixXi quads;     // q × 4, counter-clockwise like the triangles
};

// V: n × 3 positions; F: m × 3 triangles; uv: rows of (u, v); uvFaces: m × 3
// rows of uv per triangle corner. `maxGridVertices` bounds the work; a map
// with more integer points ends as TooLarge. On any status but Done the
// result is emptied.
LcQuadExtractionStatus lcExtractQuadMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& uv,
                                         const Eigen::MatrixXi& uvFaces, LcQuadMeshResult& result,
                                         LcQuadExtractionReport* report = nullptr,
                                         const std::atomic<bool>* cancel = nullptr, int maxGridVertices = 8000000);

// Closes the small holes among `quads` (indices into `positions`): rings of
// an even number of sides up to twenty whose points are not on the
// surface's border (`border`, one flag per position), split into simple
// rings where a rim passes a point twice; a ring between quads that face
// opposite ways lying on one another (a sheet folded back onto itself
// inside it) stays open.
// Four sides take one quad, more a centre point appended to `positions`; a
// ring of eight sides or more that passes two points far nearer to each
// other than its sides are long (two copies of one lost point) first has
// them joined into the lower-numbered, which splits it into two even rings
// (the other point is then used by no quad). A simple ring of an odd number
// of sides is first made even by splitting the shortest strip of quads from
// one of its sides to the border, to another such ring or to a larger
// opening (the midpoints appended to `positions`). Returns the number of
// rings closed; quads naming a point outside `positions`, or flags not one
// per position, close nothing.
int lcCloseQuadHoles(std::vector<std::array<int, 4>>& quads, std::vector<Eigen::Vector3d>& positions,
                     const std::vector<char>& border);
