#include "scene/LcStatisticsText.h"

#include "common/LcUtils.h"

#include <algorithm>
#include <limits>

namespace
{
// Sums over many meshes can pass 32 bits; the label shows the largest
// count it can format rather than a wrapped one.
QString count(uint64_t value)
{
    return formatCount(uint32_t(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max())));
}
}  // namespace

QString buildStatisticsText(const LcStatistics& s)
{
    QString features;
    for (const auto& block : s.featureBlocks)
        features += block.first + "\n" + block.second + "\n";
    const QString object = s.objectName + "\n" + s.objectDisplayName + "\n" + s.objectInfo;
    QString text = features.isEmpty() ? object : features + "\n" + object;
    text += "\n\nAll Reference Meshes\nVertices:\t" + count(s.referenceVertices);
    text += "\nTriangles: \t" + count(s.referenceTriangles);
    text += "\n\nAll Meshes\nVertices:\t" + count(s.meshVertices);
    text += "\nEdges:     \t" + count(s.meshEdges);
    text += "\nFaces:     \t" + count(s.meshFaces);
    text += "\nTriangles:     \t" + count(s.meshTriangleFaces) + " (" +
            count(s.meshTriangulated) + ")";
    return text;
}
