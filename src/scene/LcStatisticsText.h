#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

// What the viewport's statistics label shows for the selected object and
// the whole scene.
struct LcStatistics
{
    // (display name, text) of each feature of the selected object that
    // reports information.
    QList<QPair<QString, QString>> featureBlocks;
    QString objectName;
    QString objectDisplayName;
    QString objectInfo;
    uint64_t referenceVertices = 0;
    uint64_t referenceTriangles = 0;
    uint64_t meshVertices = 0;
    uint64_t meshEdges = 0;
    uint64_t meshFaces = 0;
    // Mesh faces with three corners, and the triangles all faces split into
    // (the sum of corner count − 2).
    uint64_t meshTriangleFaces = 0;
    uint64_t meshTriangulated = 0;
};

QString buildStatisticsText(const LcStatistics& statistics);
