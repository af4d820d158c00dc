#pragma once

// The build and the queries shared by the reference-mesh hierarchy (LcBVH)
// and the matrix-mesh hierarchy (BVH). Only their .cpp files (and the tests
// and benchmarks) include it, so the task scheduler stays out of the public
// headers. Logging stays with the two classes.
//
// The core reaches the mesh through an access type M with:
//   uint32_t triangleCount, vertexCount;
//   const float* vertex(uint32_t v) const;        three floats
//   const float* normal(uint32_t v) const;        three floats (vertex trees)
//   void corners(uint32_t t, uint32_t c[3]) const; corner vertex indices
//   bool passes(uint32_t t) const;                 the triangle filter

#include "spatial/LcBVHBuilder.h"
#include "spatial/LcBVHGeometry.h"
#include "spatial/LcBVHBinaryView.h"
#include "spatial/LcBVHQueries.h"
