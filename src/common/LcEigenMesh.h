#pragma once

#include "common/LcMeshHooks.h"
#include "common/Point3.h"

#include <Eigen/Core>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class LcMeshRenderer;

// Area, perimeter and edge statistics of a matrix mesh, 28 floats in this
// order. Every face counts by its first three corners.
struct LcMeshStatistics
{
    float totalArea = 0, minArea = 0, maxArea = 0, averageArea = 0;
    float minPerimeter = 0, maxPerimeter = 0, averagePerimeter = 0;
    float minEdgeLength = 0, maxEdgeLength = 0, averageEdgeLength = 0;
    float centroid[3] = {0, 0, 0};
    float size[3] = {0, 0, 0};
    float boxMin[3] = {0, 0, 0};
    float boxMax[3] = {0, 0, 0};
    float boxCenter[3] = {0, 0, 0};
    float boxExtent[3] = {0, 0, 0};
};

// The matrix mesh: a polygon mesh held as dense matrices, in which the
// features deliver their results. Faces of mixed size share one face matrix:
// face i uses columns 0 … cornerCounts[i] − 1 of F (and FTC); a face with 0
// corners is an empty slot that drawing and export skip.
//
// Filling: clear; resizeVertices and resizeFaces (enableTexCoords before
// resizeFaces, as only that sizes FTC); enableVertexColors after
// resizeVertices; set every vertex before the faces (setFaceVertex checks
// the index); computeNormals; then set `visible`.
class LcEigenMesh : public QObject
{
    Q_OBJECT
public:
    explicit LcEigenMesh(const LcMeshHooks& hooks = LcMeshHooks(), QObject* parent = nullptr);
    ~LcEigenMesh() override;

    uint32_t numVertices = 0;
    uint32_t numFaces = 0;
    uint32_t maxCorners = 3;
    QString exportPath;
    bool visible = false;
    bool hasColors = false;
    bool hasTexCoords = false;
    LcMeshRenderer* renderer = nullptr;

    Eigen::MatrixXd V;   // numVertices × 3
    Eigen::MatrixXd N;   // numVertices × 3, unit vertex normals
    Eigen::MatrixXd FN;  // numFaces × 3, unit face normals
    Eigen::MatrixXd TC;  // t × 2
    Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic> C;  // numVertices × 3 while hasColors
    Eigen::MatrixXi F;   // numFaces × maxCorners
    Eigen::MatrixXi FTC; // numFaces × maxCorners, −1: none
    std::vector<uint32_t> cornerCounts;
    std::vector<uint32_t> valences;
    bool renderDataValid = false;

    void clear();
    void releaseRenderer();

    void resizeVertices(uint32_t count, bool keep);
    void resizeFaces(uint32_t count, uint32_t corners, bool keep);
    void enableVertexColors(bool on);
    void enableTexCoords(bool on, uint32_t count);
    void setVertex(uint32_t i, float x, float y, float z);
    void setVertexFromPoint(uint32_t i, const Point3& p);
    void setVertexColor(uint32_t i, uint8_t r, uint8_t g, uint8_t b);
    void setTexCoord(uint32_t i, float u, float v);
    void setFaceCornerCount(uint32_t face, uint32_t count);
    // Ignored unless 0 <= vertex < numVertices.
    void setFaceVertex(uint32_t face, uint32_t corner, int32_t vertex);
    void setFaceTexCoord(uint32_t face, uint32_t corner, int32_t texCoord);

    Point3 getVertex(uint32_t i) const;
    void copyVertexTo(uint32_t i, Point3& p) const;
    int32_t getFaceVertex(uint32_t face, uint32_t corner) const;
    void getFaceVertices(uint32_t face, std::vector<int32_t>& list) const;
    // 3 floats per vertex, allocated with malloc; the caller frees it.
    float* newFloatPositions() const;
    float* newFloatNormals() const;
    // The other corners of the faces around each vertex, in order of first meeting.
    void getVertexNeighbours(std::vector<std::vector<int32_t>>& neighbours);

    // Face normals from corners 0, 1, 2 and unit vertex normals from them. A
    // face with a corner out of range is reported and skipped.
    void computeNormals();
    void computeVertexValences();
    void computeStats(LcMeshStatistics& stats);
    // Reverses every face's corners and negates the normals.
    void flipFaces();
    // Cuts a quad off every face of more than four corners, step by step.
    void quadrangulate();
    // Splits every face of more than three corners into triangles; a face the
    // polygon splitter cannot split becomes a fan.
    void triangulate();
    void buildRenderData();
    void draw(int mode, bool useColors);

    // Export by suffix: obj, ply, off, stl, fbx. Any other suffix, a file that
    // cannot be opened and a failed write or close log "Error:" and alert.
    bool exportWithDialog(const QString& title, bool withColors);
    bool exportToFile(const QString& path, bool withColors);
    bool writeObj(const QString& path, bool withColors);
    bool writePly(const QString& path, bool withColors);
    bool writeOff(const QString& path);
    // ASCII STL of a triangulated copy; the mesh itself is left as it is.
    bool writeStl(const QString& path);
    bool writeFbx(const QString& path);

    // The triangles of face `face` split by the polygon splitter (or as a
    // fan when it fails), as vertex triples in the face's winding.
    void splitFace(uint32_t face, std::vector<int32_t>& triangles) const;

private:
    bool cannotWrite(const QString& path);
    bool yUp() const;
    LcMeshHooks hooks;
};
