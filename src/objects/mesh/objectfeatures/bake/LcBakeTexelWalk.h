#pragma once

// The texel walk of one bake triangle: the texels its texture-coordinate
// footprint may cover, found row by row by three integer edge walkers and
// widened by two texels on every side. Whether a visited texel is written is
// decided by its samples, so the walk only has to be conservative.

#include <algorithm>
#include <cmath>
#include <cstdint>

// Texel-space corners of a triangle beyond this are refused: the integer
// walkers would overflow, and no map is that large.
constexpr float kBakeMaxTexelCoordinate = 16777216.0f;

struct LcBakeEdgeWalker
{
    int startRow = 0;
    int endRow = -1;
    int column = 0;
    int endColumn = 0;
    int error = 0;
    int columnDelta = 0;
    int rowDelta = 0;
};

// Fills the walker of the edge between two corners given in texture
// coordinates, from the lower corner (smaller v) to the upper one.
inline void bakeSetupEdge(LcBakeEdgeWalker& edge, const float a[2], const float b[2], int width, int height)
{
    const float* lower = a;
    const float* upper = b;
    if (b[1] < a[1])
        std::swap(lower, upper);
    const float w = float(width - 1), h = float(height - 1);
    edge.startRow = int(h * lower[1] + 0.5f);
    edge.endRow = int(h * upper[1] + 0.5f);
    edge.column = int(w * lower[0] + 0.5f);
    edge.endColumn = int(w * upper[0] + 0.5f);
    edge.rowDelta = edge.endRow - edge.startRow;
    edge.error = edge.rowDelta;
    edge.columnDelta = edge.endColumn - edge.column;
}

// The column span of the triangle at `row` (min 32767 and max 0 when no
// edge covers it); advances every edge that covers the row by one row.
inline void bakeAdvanceEdges(LcBakeEdgeWalker edges[3], int row, int& minColumn, int& maxColumn)
{
    minColumn = 32767;
    maxColumn = 0;
    for (int k = 0; k < 3; ++k)
    {
        LcBakeEdgeWalker& e = edges[k];
        if (row < e.startRow || row > e.endRow)
            continue;
        minColumn = std::min(minColumn, e.column);
        maxColumn = std::max(maxColumn, e.column);
        e.error += e.columnDelta;
        if (e.rowDelta == 0)
        {
            // An edge within one row covers every column between its ends.
            minColumn = std::min(minColumn, e.endColumn);
            maxColumn = std::max(maxColumn, e.endColumn);
            continue;
        }
        if (e.columnDelta < 0)
        {
            while (e.error <= 0)
            {
                e.error += e.rowDelta;
                e.column -= 1;
            }
        }
        else
        {
            while (e.error > e.rowDelta)
            {
                e.error -= e.rowDelta;
                e.column += 1;
            }
        }
    }
}

// True when the corners' texture coordinates can be walked: finite and
// within kBakeMaxTexelCoordinate texels of the map in texel space.
inline bool bakeWalkableTriangle(const float texCoord[3][2], int width, int height)
{
    for (int c = 0; c < 3; ++c)
    {
        const float x = texCoord[c][0] * float(width - 1);
        const float y = texCoord[c][1] * float(height - 1);
        if (!(std::fabs(x) < kBakeMaxTexelCoordinate) || !(std::fabs(y) < kBakeMaxTexelCoordinate))
            return false;
    }
    return true;
}

// Calls visitRow(y, firstColumn, lastColumn) for every map row the walk
// bakes, rows and columns in increasing order, columns already clipped to
// the map (a row whose clipped span is empty is not visited). The
// triangle must be walkable.
template <class VisitRow>
void bakeWalkTexelRows(const float texCoord[3][2], int width, int height, VisitRow&& visitRow)
{
    LcBakeEdgeWalker edges[3];
    bakeSetupEdge(edges[0], texCoord[0], texCoord[1], width, height);
    bakeSetupEdge(edges[1], texCoord[0], texCoord[2], width, height);
    bakeSetupEdge(edges[2], texCoord[1], texCoord[2], width, height);
    const int ymin = std::min({edges[0].startRow, edges[1].startRow, edges[2].startRow});
    const int ymax = std::max({edges[0].endRow, edges[1].endRow, edges[2].endRow});
    // Every row from ymin to ymax advances the edges once, in increasing
    // order, inside the map or not. A row's span joins the edge columns of
    // the rows before and after it as well: an edge flatter than one column
    // per row crosses many columns within one row, more than the two-texel
    // margin holds, and the samples of a row reach half a row up and down.
    // The margin rows on each side keep the first and the last span.
    struct Span
    {
        int lo = 32767, hi = 0;
    };
    auto advance = [&](int row) {
        Span s;
        bakeAdvanceEdges(edges, row, s.lo, s.hi);
        return s;
    };
    Span previous, current = advance(ymin), next;
    if (ymin + 1 <= ymax)
        next = advance(ymin + 1);
    int minColumn = std::min(current.lo, next.lo), maxColumn = std::max(current.hi, next.hi);
    for (int y = ymin - 2; y <= ymax + 2; ++y)
    {
        if (y > ymin && y <= ymax)
        {
            previous = current;
            current = next;
            next = y + 1 <= ymax ? advance(y + 1) : Span();
            minColumn = std::min({previous.lo, current.lo, next.lo});
            maxColumn = std::max({previous.hi, current.hi, next.hi});
        }
        if (y >= height)
            break;  // nothing later is in the map
        if (y < 0)
            continue;
        const int first = std::max(minColumn - 2, 0);
        const int last = std::min(maxColumn + 2, width - 1);
        if (first <= last)
            visitRow(y, first, last);
    }
}
