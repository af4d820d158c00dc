// The extrusion's geometry: edge frames, vertex records, the copied border
// with its rails and new border edges, the movement of the copies and their
// projection onto the reference surface. Faces come from the mesh's face
// search once the new edges are in.
#include "tools/extrude/LcExtrude.h"

#include "common/LcRay.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"
#include "tools/common/LcToolManipulator.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

Point3 unit(const Point3& v)
{
    Point3 u = v;
    if (u.squaredLength() > 0.0f)
        u.normalize();
    return u;
}

}  // namespace

bool LcExtrude::makeEdgeFrame(int edge, EdgeFrame& frame) const
{
    if (!mesh || edge < 0 || edge >= int(mesh->edges.size()))
        return false;
    const LcMesh::Edge& e = mesh->edges[size_t(edge)];
    const LcMesh::Vertex& a = mesh->vertices[size_t(e.vertex0)];
    const LcMesh::Vertex& b = mesh->vertices[size_t(e.vertex1)];
    frame.edge = edge;
    frame.face = e.faces.empty() ? -1 : e.faces.front();
    frame.firstVertex = e.vertex0;
    frame.secondVertex = e.vertex1;
    frame.midpoint = (a.position + b.position) * 0.5f;
    frame.xAxis = unit(a.position - b.position);
    if (frame.face >= 0 && frame.face < int(mesh->faces.size())) {
        const LcMesh::Face& f = mesh->faces[size_t(frame.face)];
        frame.normal = unit(f.normal);
        frame.yAxis = unit(frame.normal.cross(frame.xAxis));
        Point3 centre;
        for (int i = 0; i < f.count; ++i)
            centre = centre + mesh->vertices[size_t(f.vertices[i])].position;
        centre = centre / float(std::max(1, f.count));
        // The outward axis points away from the face; the frame stays right-handed.
        if (frame.yAxis.dot(centre - frame.midpoint) > 0.0f) {
            frame.xAxis = -frame.xAxis;
            frame.yAxis = -frame.yAxis;
        }
    } else {
        frame.face = -1;
        frame.normal = unit((a.normal + b.normal) * 0.5f);
        frame.yAxis = unit(frame.normal.cross(frame.xAxis));
    }
    return true;
}

int LcExtrude::findEdgeFrame(int edge) const
{
    for (size_t i = 0; i < edgeFrames.size(); ++i)
        if (edgeFrames[i].edge == edge)
            return int(i);
    return -1;
}

void LcExtrude::findSelectedBorderEdges(int vertex, int& edge1, int& edge2) const
{
    edge1 = edge2 = -1;
    if (!mesh || vertex < 0 || vertex >= int(mesh->vertices.size()))
        return;
    // The vertex's own edge list is in increasing edge order: the same pair
    // as a scan over every edge, at the cost of the vertex's degree.
    const std::vector<int32_t>& around = mesh->vertices[size_t(vertex)].edges;
    std::vector<int32_t> candidates;
    for (int32_t e : around)
        if (e >= 0 && e < int(mesh->edges.size()) && mesh->edges[size_t(e)].selected &&
            mesh->isBorderEdge(e))
            candidates.push_back(e);
    if (candidates.empty())
        return;
    if (candidates.size() >= 2) {
        edge1 = candidates[0];
        edge2 = candidates[1];
    } else {
        edge1 = candidates[0];
    }
}

bool LcExtrude::makeVertexRecord(int vertex, VertexRecord& record) const
{
    int e1 = -1, e2 = -1;
    findSelectedBorderEdges(vertex, e1, e2);
    if (e1 < 0)
        return false;
    const int f1 = findEdgeFrame(e1);
    if (f1 < 0)
        return false;
    record = VertexRecord();
    record.vertex = vertex;
    record.edge1 = e1;
    record.neighbour1 = mesh->otherEdgeVertex(vertex, e1);
    record.edge1IsFrameEdge = e1 == frameEdge;
    record.position = mesh->vertices[size_t(vertex)].position;
    const int f2 = e2 >= 0 ? findEdgeFrame(e2) : -1;
    if (f2 >= 0) {
        const EdgeFrame& a = edgeFrames[size_t(f1)];
        const EdgeFrame& b = edgeFrames[size_t(f2)];
        record.edge2 = e2;
        record.neighbour2 = mesh->otherEdgeVertex(vertex, e2);
        record.edge2IsFrameEdge = e2 == frameEdge;
        record.xAxis = unit((a.xAxis + b.xAxis) * 0.5f);
        record.yAxis = (a.yAxis + b.yAxis) * 0.5f;
        record.normal = (a.normal + b.normal) * 0.5f;
    } else {
        const EdgeFrame& a = edgeFrames[size_t(f1)];
        record.xAxis = a.xAxis;
        record.yAxis = a.yAxis;
        record.normal = a.normal;
    }
    return true;
}

void LcExtrude::setupFrame(int edge)
{
    frameEdge = edge;
    extruded = false;
    manipulatorShown = true;
    EdgeFrame frame;
    if (makeEdgeFrame(edge, frame) && manipulator) {
        manipulator->setXAxis(frame.xAxis.x, frame.xAxis.y, frame.xAxis.z);
        manipulator->setYAxis(frame.yAxis.x, frame.yAxis.y, frame.yAxis.z);
        manipulator->setZAxis(frame.normal.x, frame.normal.y, frame.normal.z);
        manipulator->setOrigin(frame.midpoint.x, frame.midpoint.y, frame.midpoint.z);
    }
    buildExtrudeData();
}

void LcExtrude::buildExtrudeData()
{
    edgeFrames.clear();
    vertexRecords.clear();
    if (!mesh)
        return;
    std::vector<char> ends(mesh->vertices.size(), 0);
    for (int e = 0; e < int(mesh->edges.size()); ++e) {
        if (!mesh->edges[size_t(e)].selected || !mesh->isBorderEdge(e))
            continue;
        EdgeFrame frame;
        if (makeEdgeFrame(e, frame)) {
            edgeFrames.push_back(frame);
            ends[size_t(frame.firstVertex)] = 1;
            ends[size_t(frame.secondVertex)] = 1;
        }
    }
    for (int v = 0; v < int(ends.size()); ++v) {
        VertexRecord record;
        if (ends[size_t(v)] && makeVertexRecord(v, record))
            vertexRecords.push_back(record);
    }
}

void LcExtrude::extrudeSelection(float distance)
{
    if (!mesh)
        return;
    if (vertexRecords.empty()) {
        lcLog(interface, "No vertex info!");
        return;
    }
    for (LcMesh::Vertex& v : mesh->vertices) {
        v.mark = 0;
        v.toolData[LinkSource] = v.toolData[LinkNeighbour1] = v.toolData[LinkNeighbour2] = -1;
        v.toolData[LinkFlag1] = v.toolData[LinkFlag2] = 0;
        v.toolData[LinkCopy] = -1;
    }
    // Every copy and edge goes in without a rebuild; geometry and render
    // data are rebuilt once at the end. The copies and the edges go in as
    // lists: the same records as one by one, the context made current and
    // the change notice sent once per list instead of once per element.
    std::vector<std::pair<Point3, Point3>> copies;
    copies.reserve(vertexRecords.size());
    for (const VertexRecord& record : vertexRecords)
        copies.emplace_back(record.position + record.yAxis * distance, record.normal);
    const int firstCopy = int(mesh->vertices.size());
    mesh->appendVertices(copies);
    for (size_t r = 0; r < vertexRecords.size(); ++r) {
        VertexRecord& record = vertexRecords[r];
        const int copy = firstCopy + int(r);
        LcMesh::Vertex& c = mesh->vertices[size_t(copy)];
        c.toolData[LinkSource] = record.vertex;
        c.toolData[LinkNeighbour1] = record.neighbour1;
        c.toolData[LinkNeighbour2] = record.neighbour2;
        c.toolData[LinkFlag1] = record.edge1IsFrameEdge;
        c.toolData[LinkFlag2] = record.edge2IsFrameEdge;
        c.toolData[LinkCopy] = -1;
        record.newVertex = copy;
    }
    // The edges go in without touching faces; the ends of every edge are
    // invalidated at the end, in the order the edges were added, in one
    // face deletion: the faces, flags and borders of invalidating them edge
    // by edge, without a pass over the whole face array per edge.
    std::vector<int32_t> ends;
    ends.reserve(vertexRecords.size() * 6);
    // Each new edge joins a fresh copy: none exists before it is added, so
    // the k-th pair of a list becomes edge (count before the list) + k.
    auto joinAll = [&](const std::vector<std::pair<int32_t, int32_t>>& pairs) {
        const int base = int(mesh->edges.size());
        mesh->appendEdges(pairs);
        for (const auto& [a, b] : pairs) {
            ends.push_back(a);
            ends.push_back(b);
        }
        return base;
    };
    std::vector<std::pair<int32_t, int32_t>> pairs;
    pairs.reserve(vertexRecords.size() * 2);
    for (const VertexRecord& record : vertexRecords) {
        pairs.emplace_back(record.vertex, record.newVertex);
        mesh->vertices[size_t(record.vertex)].toolData[LinkCopy] = record.newVertex;
    }
    joinAll(pairs);
    frameNewEdge = 0;
    auto copyOf = [&](int source) {
        if (source < 0 || source >= int(mesh->vertices.size()))
            return -1;
        return int(mesh->vertices[size_t(source)].toolData[LinkCopy]);
    };
    // Between copies only the edges of this list exist: a pair already
    // listed (either way round) is the edge found again.
    pairs.clear();
    std::vector<char> frameFlags;
    std::set<std::pair<int32_t, int32_t>> listed;
    for (const VertexRecord& record : vertexRecords) {
        const int c = record.newVertex;
        const int neighbours[2] = {record.neighbour1, record.neighbour2};
        const int flags[2] = {record.edge1IsFrameEdge, record.edge2IsFrameEdge};
        for (int k = 0; k < 2; ++k) {
            const int q = copyOf(neighbours[k]);
            if (q < 0 || q == c || !listed.emplace(std::min(c, q), std::max(c, q)).second)
                continue;
            pairs.emplace_back(c, q);
            frameFlags.push_back(char(flags[k] != 0));
        }
    }
    const int base = joinAll(pairs);
    for (size_t k = 0; k < pairs.size(); ++k) {
        mesh->setEdgeSelected(base + int(k), 1);
        if (frameFlags[k])
            frameNewEdge = base + int(k);
    }
    mesh->invalidateVertexList(ends);
    extruded = true;
    mesh->updateGeometry();
    mesh->generateRenderData();
    if (interface)
        interface->repaint();
}

void LcExtrude::moveNewVertices(const Point3& direction, float distance)
{
    if (!mesh || !manipulator)
        return;
    const float* m = manipulator->matrix;
    const Point3 X(m[0], m[1], m[2]), Y(m[4], m[5], m[6]), Z(m[8], m[9], m[10]);
    const float k = direction.dot(X), j = direction.dot(Y), l = direction.dot(Z);
    for (const VertexRecord& record : vertexRecords) {
        if (record.newVertex < 0 || record.newVertex >= int(mesh->vertices.size()))
            continue;
        const Point3 d = record.xAxis * k + record.yAxis * j + record.normal * l;
        mesh->vertices[size_t(record.newVertex)].position =
            mesh->vertices[size_t(record.newVertex)].position + d * distance;
    }
    if (mode == 0) {
        projectNewVertices();
        updateVertexFrames();
    }
    // Later drag steps refresh the drawn positions only; the release rebuilds.
    mesh->refreshRenderPositions();
}

void LcExtrude::projectNewVertices()
{
    if (!mesh || !scene)
        return;
    for (const VertexRecord& record : vertexRecords) {
        const int c = record.newVertex;
        if (c < 0 || c >= int(mesh->vertices.size()))
            continue;
        Point3 direction = unit(record.normal);
        if (direction.squaredLength() == 0.0f)
            continue;
        LcRay ray(mesh->vertices[size_t(c)].position, direction);
        LcRayHit hit;
        if (!scene->intersectReferenceMeshes(ray, hit, true, false, true))
            continue;
        mesh->vertices[size_t(c)].position = hit.point;
        mesh->vertices[size_t(c)].normal = hit.normal;
        for (int32_t f : mesh->vertices[size_t(c)].faces)
            mesh->computeFaceNormal(f);
    }
    mesh->refreshRenderPositions();
}

void LcExtrude::updateVertexFrames()
{
    if (!mesh)
        return;
    for (VertexRecord& record : vertexRecords) {
        const int c = record.newVertex;
        if (c < 0 || c >= int(mesh->vertices.size()))
            continue;
        record.position = mesh->vertices[size_t(c)].position;
        record.normal = mesh->vertices[size_t(c)].normal;
        record.yAxis = unit(record.normal.cross(record.xAxis));
    }
}

void LcExtrude::finishExtrusion()
{
    const int finishingMode = mode;
    extruded = false;
    manipulatorShown = false;
    if (finishingMode == 0 || finishingMode == 1) {
        projectNewVertices();
        updateVertexFrames();
    }
}
