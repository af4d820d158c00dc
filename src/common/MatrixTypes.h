#pragma once

// Types shared by the matrix-mesh kernels (spatial statistics, the remesher's
// preprocessing): unsigned index matrices, the optional progress callback and
// the rule by which a parallel chunk reports its share of the work.

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

// Matrices of the matrix-mesh code: one column per element.
using MatrixXu = Eigen::Matrix<uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
using VectorXu = Eigen::Matrix<uint32_t, Eigen::Dynamic, 1>;
using VectorXb = Eigen::Matrix<uint8_t, Eigen::Dynamic, 1>;

// Optional progress of a long step: a text and a negative increment.
using ProgressCallback = std::function<void(const std::string&, float)>;

// A chunk [begin, end) of a parallel loop over `total` elements reports only
// when it does not start at 0 and crosses at least one boundary of 2^18
// elements; it passes the negated share of such blocks it completed.
inline void report_chunk_progress(const ProgressCallback& progress, const char* text,
                                  uint32_t begin, uint32_t end, uint32_t total)
{
    if (!progress || begin == 0)
        return;
    constexpr uint32_t shift = 18;
    const uint32_t crossed = (end >> shift) - ((begin - 1) >> shift);
    if (crossed)
        progress(text, -float(crossed) / float(std::max<uint32_t>(1, total >> shift)));
}
