#pragma once

#include "common/Point3.h"
#include "framework/LcObject.h"

#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include <QColor>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <functional>
#include <memory>
#include <vector>

class LcConnection;
class LcEigenMesh;
class LcInterfaceServices;
class LcMeshGeometrySnapshot;
class LcMeshUndoCommand;
class LcPreferences;
class LcReferenceMesh;
class LcScene;
class QDebug;
class QOpenGLContext;

// The editable low-polygon mesh that the user builds on the reference
// surface. Its geometry is four flat arrays of plain element records that
// refer to one another by signed 32-bit indices (-1 for none), never by
// pointer. Faces are triangles and quads only.
//
// Invariants kept by every element operation below (callers that write
// records directly must restore them, usually with updateGeometry or
// buildEdgesFromFaces/linkEdgesToVertices):
//  1. No edge joins a vertex to itself; at most one edge joins two vertices.
//  2. A vertex's `edges` lists exactly the edges ending at it, in increasing
//     index; its `faces` lists exactly the faces using it as a corner.
//  3. An edge's `faces` lists exactly the faces having it as a side;
//     `border` is (fewer than two faces).
//  4. A face has 3 or 4 corners; side slot i holds the edge joining corners
//     i and i+1 (cyclic), -1 when there is none (reversed right after
//     flipFace until the next updateBorders).
//  5. Texture coordinates are referenced from faces only.
//
// Index rules: deleting an element compacts its array at once and renumbers
// every stored index above it, so any index a caller holds is invalid after
// a deletion of an earlier element. Adding appends (index = former count).
//
// All operations run on the GUI thread.
class LcMesh : public LcObject
{
    Q_OBJECT
public:
    struct Vertex
    {
        Point3 position;
        Point3 normal;
        int32_t selected = 0;
        int32_t needsFaceSearch = 1;   // 1: the next updateGeometry searches faces here
        float windowPosition[3] = {0.0f, 0.0f, 0.0f};  // window x, y (from top), depth
        int32_t mark = 0;              // scratch of the operations
        bool border = false;           // no edge, or an edge with fewer than two faces
        std::vector<int32_t> faces;    // faces using the vertex as a corner, each once
        std::vector<int32_t> edges;    // edges ending at the vertex, each once
        int32_t toolData[20] = {};     // free for the tools, never read by the mesh
        int32_t storedSelection = 0;
    };

    struct Edge
    {
        int32_t vertex0 = -1;
        int32_t vertex1 = -1;
        int32_t selected = 0;
        int32_t mark = 0;
        bool border = true;            // fewer than two faces
        int32_t toolData[20] = {};
        std::vector<int32_t> faces;    // faces having this edge as a side
        int32_t storedSelection = 0;
    };

    struct Face
    {
        int32_t count = 0;             // 3 or 4
        int32_t mark = 0;
        int32_t vertices[4] = {-1, -1, -1, -1};   // corners in winding order
        int32_t texCoords[4] = {-1, -1, -1, -1};
        int32_t edges[4] = {-1, -1, -1, -1};      // slot i joins corners i and i+1
        Point3 normal;
        Point3 center;
        int32_t selected = 0;
        float windowCenter[3] = {0.0f, 0.0f, 0.0f};
        int32_t toolData[20] = {};
        int32_t storedSelection = 0;
    };

    struct TexCoord
    {
        float u = 0.0f;
        float v = 0.0f;
        int32_t selected = 0;
        int32_t mark = 0;
        int32_t toolData[20] = {};
        int32_t storedSelection = 0;
    };

    // Any pointer may be null (tests, benchmarks): without a scene nothing is
    // projected to the window and no reference surface is queried; without a
    // hub nothing is logged and no application event is sent.
    LcMesh(const QString& name, LcReferenceMesh* referenceMesh, int groupIndex,
           LcConnection* connection);
    ~LcMesh() override;

    // The name, connection, scene, hub and preferences are the object's.

    // Geometry
    // ---------------------------------------------------------------------
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<Face> faces;
    std::vector<TexCoord> texCoords;
    // Equal to the array sizes after every element operation.
    uint32_t vertexCount = 0;
    uint32_t edgeCount = 0;
    uint32_t faceCount = 0;
    uint32_t texCoordCount = 0;

    // A vertex a caller fills before addStagedVertex.
    Point3 stagedPosition;
    Point3 stagedNormal;

    LcReferenceMesh* referenceMesh = nullptr;
    int32_t referenceMeshId = 0;
    int32_t groupIndex = 0;

    // The arrays as backupGeometry found them before an edit: the "before"
    // state of the next undo step. Null before the first backup and after
    // clearing. Immutable; shared with the undo steps that hold it.
    std::shared_ptr<const LcMeshGeometrySnapshot> geometryBackup;
    // The state the mesh's arrays had when an undo step last recorded or
    // restored them. Captures compare with it and share what did not change,
    // so a backup or a step costs one read of the mesh plus copies of the
    // changed records only.
    std::shared_ptr<const LcMeshGeometrySnapshot> lastRecordedGeometry;
    // Drops both states above.
    void clearGeometryBackup();

    // Delete, after each face search, every face whose sides are all shared
    // by three or more faces. Read from the preferences once, at creation.
    bool rejectInner = false;

    // Display settings, read once from the global preferences at creation.
    bool showBorders = true;
    bool antialiasing = true;
    float vertexSize = 6.0f;
    float borderVertexSize = 7.0f;
    float edgeWidth = 1.5f;
    float borderEdgeWidth = 2.0f;
    float highlightPointSize = 10.0f;
    float highlightLineWidth = 3.0f;
    QColor vertexColor, selectedVertexColor, borderVertexColor, inactiveVertexColor;
    QColor edgeColor, selectedEdgeColor, borderEdgeColor, inactiveEdgeColor;
    QColor meshColor, selectedMeshColor, alphaMeshColor, selectedAlphaMeshColor;
    QColor inactiveMeshColor, inactiveAlphaMeshColor;
    float vertexAlpha = 1.0f;  // alpha of vertexColor
    float edgeAlpha = 1.0f;    // alpha of edgeColor
    bool meshesHiddenByReference = false;
    bool showNormals = false;
    float normalsSize = 0.0f;
    bool showVertexIndices = true;

    // Render data: index buckets prepared when the mesh changes, drawn in
    // pass 5. Bucket order: unselected, selected, unselected border,
    // selected border.
    bool renderDataValid = false;
    uint32_t vertexBucketSizes[4] = {0, 0, 0, 0};
    uint32_t edgeBucketSizes[4] = {0, 0, 0, 0};
    std::vector<float> renderPositions;   // 3 per vertex
    std::vector<float> renderNormals;     // 3 per vertex
    std::vector<uint32_t> vertexBuckets[4];
    std::vector<uint32_t> edgeBuckets[4];  // 2 per edge
    // The bucket (0-3) of a vertex or edge as drawn now.
    int vertexBucket(int vertex) const;
    int edgeBucket(int edge) const;

    // Element creation
    // ---------------------------------------------------------------------
    // Append a vertex (not selected, flagged for the face search) and project
    // it to the window. rebuild: updateGeometry and generateRenderData after.
    void addVertex(const Point3& position, const Point3& normal, bool rebuild);
    // As addVertex with normal (1, 0, 0).
    void addVertexAt(const Point3& position, bool rebuild);
    // As addVertex from stagedPosition/stagedNormal, born a border vertex.
    void addStagedVertex(bool rebuild);
    void addTexCoord(float u, float v);

    // Connect two vertices; reuses an existing edge in either direction.
    // invalidate: delete the faces around both ends and flag them for the
    // face search. Returns the edge index, or -1 (logged) for an invalid or
    // equal pair. Sends application event 0. Cost: the degree of a and b.
    int addEdge(int a, int b, bool rebuild, bool invalidate);
    // Append an unlinked edge for bulk loading; the caller links all edges
    // afterwards (linkEdgesToVertices). Invalid or equal ends are logged and
    // rejected.
    void appendEdge(int a, int b);

    // The face builder of the face search: links the face to its existing
    // side edges and corners; orient flips it to agree with the mean corner
    // normal. count must be 3 or 4 (d ignored for a triangle). Returns the
    // new face index, or -1 (logged) when rejected. Sends event 0.
    int createFace(int count, int a, int b, int c, int d, bool orient);
    // createFace, then the texture coordinates ti that lie in range.
    int addFaceWithTexCoords(int count, int a, int b, int c, int d, int t0, int t1, int t2,
                             int t3, bool orient);
    // The validating builder of importers and fills: links the corners only;
    // the side slots stay -1 until buildEdgesFromFaces. Returns the face
    // index, or -1 (logged) when rejected.
    int addFace(int count, int a, int b, int c, int d);
    // addFace with texture coordinates; indices out of range become -1.
    int addTexturedFace(int count, int a, int b, int c, int d, int t0, int t1, int t2, int t3);

    // Fill from subdivision records (LcMeshFill.cpp): the records' indices
    // count from the first element this call adds. Replaces the contents when
    // clearFirst is set; builds edges, normals and render data. False (mesh
    // untouched) when there is no vertex or no face.
    bool fillFromArrays(int32_t vertexTotal, int32_t texCoordTotal, int32_t faceTotal,
                        const CatmullClarkMesh::Vertex* vertexArray,
                        const CatmullClarkMesh::TexCoord* texCoordArray,
                        const CatmullClarkMesh::Face* faceArray, bool clearFirst);

    // Other element operations
    // ---------------------------------------------------------------------
    // The edge joining a and b in either direction, or -1. Cost: their degree.
    int findEdge(int a, int b) const;
    // Reverse the winding (corners, texture coordinates and side slots) and
    // negate the normal; updateBorders restores the side-slot rule.
    void flipFace(int face);
    void projectFaceCenterToScreen(int face, bool makeCurrent);
    // Empty the four arrays and their backups.
    void clearMesh();

    // Face detection and topology upkeep
    // ---------------------------------------------------------------------
    // Delete every face using the vertex, flag it for the face search and
    // recompute its border flag. Out-of-range indices are ignored.
    void invalidateVertex(int vertex);
    // Search faces (3- and 4-edge cycles without a diagonal) around every
    // flagged vertex. Cost: linear in the edge count plus the flagged
    // vertices' neighbourhoods.
    bool updateGeometry(bool progress = false);
    // The recursive step of the face search; path holds four vertices.
    void findFaceCycles(int previous, int current, int start, int depth, int* path);
    // Re-search faces around exactly these vertices, then generateRenderData.
    void rebuildFacesAt(std::vector<int32_t> vertexList);
    // Re-search faces around all (or the selected) vertices; false when there
    // was nothing to do.
    bool rebuildFaces(bool selectedOnly);
    // Replace all edges by one edge per vertex pair that is a face side.
    // Linear in the face count.
    void buildEdgesFromFaces();
    // Rebuild every edge's faces, every face's side slots and all border
    // flags. Linear in the element counts.
    void updateBorders(bool progress = false);

    void computeFaceNormal(int face);
    Point3 faceGeometricNormal(int face) const;
    void computeVertexNormal(int vertex);
    void computeNormals();
    void updateFaceNormal(int face, bool orient);
    void updateFaceNormals(bool orient);
    Point3 computeFaceCenter(int face);
    void updateFaceCenters();
    void refreshRenderPositions();

    // Removal, splitting and welding
    // ---------------------------------------------------------------------
    // Remove the face; every reference to it disappears and later faces are
    // renumbered. Border flags are left to the caller.
    void deleteFace(int face);
    // Remove the edge and every face having it as a side; invalidate its ends.
    void deleteEdge(int edge, bool rebuild);
    // Remove the vertex with its edges; a vertex with exactly two edges is
    // dissolved (d–v–c becomes d–c), or, when d and c are already joined,
    // removed with both edges.
    void deleteVertex(int vertex, bool rebuild);
    // Remove the vertex with all its edges (never dissolves).
    void removeVertex(int vertex, bool rebuild);
    // Bulk forms (one compaction per element kind, linear in the mesh size):
    // each gives exactly the mesh that the single operation gives when it is
    // called for every listed element, lowest index first, without a geometry
    // update. Indices are those before the call; repeats and indices out of
    // range are ignored.
    void removeVertices(std::vector<int32_t> list);  // removeVertex(v, false)
    void deleteEdges(std::vector<int32_t> list);     // deleteEdge(e, false)
    void deleteFaces(std::vector<int32_t> list);     // deleteFace(f)
    // Delete the selected edges, then dissolve or remove the ends left with
    // two edges or fewer.
    void deleteSelectedEdges();
    // Delete self edges and all but the highest-index edge over each pair.
    void removeDuplicateEdges(bool rebuild);
    // Insert existing vertex m into edge e: e becomes (first end, m) and a new
    // edge (m, old second end) is appended.
    void splitEdgeWithVertex(int edge, int vertex);
    // Insert a new vertex at the position into the edge. Without
    // renderData the render data is left to the caller (the face searches
    // run all the same): for a split inside a larger edit.
    void splitEdge(int edge, const Point3& position, const Point3& normal, bool renderData = true);
    // Weld vertex a into b (b survives, one index lower when a < b).
    void weldVertex(int a, int b, bool finish);
    void weldVertexAtPosition(int a, int b, const Point3& position, const Point3& normal,
                              bool finish);
    // Weld the first selected vertex into the next selected one; returns the
    // latter's former index + 1, or 0 when fewer than two are selected.
    int weldSelectedPair();
    // Weld a into b and place the result at a (mode 1), at b (2), or at the
    // reference surface point nearest to their midpoint (3).
    void mergeVertices(int a, int b, int mode, bool finish);

    // Bulk welds and vertex deletions (LcMeshBulkWeld.cpp)
    // ---------------------------------------------------------------------
    // Each gives exactly the mesh that its one-by-one loop gives, but the
    // records taken away leave their arrays in one compaction at the end
    // instead of one per element, so the cost is linear in the mesh size.
    // Indices are those before the call.
    //
    // Welds each pair in order, as weldVertex(a, b, false) called pair by
    // pair would (with every index mapped to its current one). `before(i,
    // position, normal)` runs just before pair i is welded, with the pair's
    // vertices at the indices given, and may set their records; when it
    // returns true the weld places b at the position and normal, as
    // weldVertexAtPosition does. Pairs naming a vertex twice or out of range
    // are refused, as the single weld refuses them.
    using WeldHook = std::function<bool(size_t pair, Point3& position, Point3& normal)>;
    void weldVertexPairs(const std::vector<std::pair<int32_t, int32_t>>& pairs,
                         const WeldHook& before);
    // weldVertexPairs(pairs, before) followed by removeDuplicateEdges(true),
    // the same mesh record for record, with the face searches the single
    // operations run after every step done once at the end (see
    // LcMeshBulkWeld.cpp). With inner faces rejected, the two run as they are.
    void weldVertexPairsAndRemoveRepeats(const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                         const WeldHook& before);
    // deleteVertex(v, false) for every listed vertex, lowest first (repeats
    // and indices out of range ignored).
    void deleteVertexList(std::vector<int32_t> list);

    // Bulk invalidation, dissolving and merging (LcMeshBulkEdits.cpp)
    // ---------------------------------------------------------------------
    // Each gives exactly the mesh of the one-by-one loop named beside it,
    // with one face deletion or one compaction per element kind instead of
    // one per element. Indices are those before the call.
    //
    // invalidateVertex(v) for every listed vertex, in order.
    void invalidateVertexList(const std::vector<int32_t>& list);
    // The clean-up after deleting edges: passes over the array until no
    // flagged vertex is left; each pass visits the flagged vertices in
    // index order, clears the flag and deletes a vertex left with two edges
    // or fewer (deleteVertex(v, false)). As in the loop that deletes in
    // place, the vertex right after a deleted one (which slides into its
    // index) waits for the next pass.
    void deleteThinVertices(std::vector<char> flagged);
    // while (weldSelectedPair() != 0): every selected vertex welded in turn
    // into the next selected one, each weld finished (duplicate edges
    // removed, faces searched); the last selected vertex survives. Returns
    // the number of welds.
    int weldSelectedInTurn();

    // Bulk edge splits of a cut (LcMeshBulkSplit.cpp)
    // ---------------------------------------------------------------------
    // One cut in one edit: a new vertex at each split's position, inserted
    // into its edge (what splitEdge does, without its render data rebuild),
    // split by split in order; then addEdge(a, b, false, true) for each
    // join in order; then invalidateVertex for each listed vertex. The mesh
    // left is exactly the one those calls leave, but the faces they delete
    // stay in the array until one compaction at the end and the face
    // searches after the first visit only the vertices the edit flagged, so
    // the cost follows the size of the cut, not the mesh. The caller runs
    // updateGeometry and generateRenderData afterwards. Returns, per split,
    // its new vertex, or -1 for an edge out of range (skipped).
    // afterJoin, when given, runs right after join i with the edge addEdge
    // returned (-1 when refused), inside the same edit: what it does with
    // the mesh's element operations (splitEdge without render data, addEdge
    // without rebuild) costs the size of the change, as the batch's own
    // steps do.
    struct EdgeSplit
    {
        int32_t edge = -1;
        Point3 position;
        Point3 normal;
    };
    using JoinHook = std::function<void(size_t join, int edge)>;
    std::vector<int32_t> splitEdgesAndJoin(const std::vector<EdgeSplit>& splits,
                                           const std::vector<std::pair<int32_t, int32_t>>& joins,
                                           const std::vector<int32_t>& invalidated,
                                           const JoinHook& afterJoin = nullptr);

    // Bulk connect of split edges (LcMeshBulkConnect.cpp)
    // ---------------------------------------------------------------------
    // The joining and splitting of a connect, once the new vertices exist:
    // splitVertex[e] is the new vertex made on edge e (-1: not split) for
    // the edges below its size, and the new vertex firstNew + i was made on
    // madeFrom[i]. First, for each face present at the call, in index
    // order, the new vertices on its sides are joined (all four in turn on
    // a quad split on every side, every pair otherwise); then each new
    // vertex is put into its edge, the added half selected. Every edge is
    // added with the face search after it, as addEdge(a, b, true, true)
    // does, but inside one edit: the faces deleted wait for one compaction
    // at the end and the searches after the first visit only the vertices
    // the edit flagged, so the cost follows the number of splits, not the
    // mesh. The caller rebuilds the render data afterwards.
    void joinAndSplitConnectedEdges(const std::vector<int32_t>& splitVertex,
                                    const std::vector<int32_t>& madeFrom, int firstNew);

    // Appending many vertices and edges at once (LcMeshBulkAppend.cpp)
    // ---------------------------------------------------------------------
    // Each leaves exactly the mesh of the one-by-one calls named beside it,
    // without the per-element costs that do not change the result.
    //
    // addVertex(position, normal, false) for each pair in order; the new
    // vertices are projected to the window in one pass, the GL context made
    // current once instead of once per vertex.
    void appendVertices(const std::vector<std::pair<Point3, Point3>>& positionsAndNormals);
    // addEdge(a, b, false, false) for each pair in order; one change
    // notification for the whole list instead of one per edge.
    void appendEdges(const std::vector<std::pair<int32_t, int32_t>>& pairs);
    // rebuildFacesAt without its render-data rebuild, for a caller that
    // changes more (normals) and rebuilds the render data once afterwards.
    void searchFacesAt(std::vector<int32_t> vertexList);

    // Render data and drawing
    // ---------------------------------------------------------------------
    // Recounts, refreshes face centres and normals and rebuilds the buckets.
    void generateRenderData();
    // computeNormals then generateRenderData, with the same results. The
    // render data replaces every face normal by the mean of its corners'
    // normals, so the geometric face normals the vertex normals are summed
    // from are kept aside, not written into the faces and over again; a
    // vertex normal that keeps its value is not written.
    void computeNormalsAndRenderData();
    // What an edit that only appends vertices and edges, and makes or
    // deletes faces, changed: the element counts before it, and the records
    // the element operations wrote in place while a ChangeRecording was
    // alive (repeats and any order). `vertices` and `edges` hold every
    // vertex and edge whose face lists, edge lists or border flags changed,
    // and also those whose search flag or renumbered face list did; `faces`
    // the faces whose centre or normal was written. From the `...From`
    // index on (none: SIZE_MAX) every record may have changed: a face
    // deletion moves the faces above the first one removed and renumbers
    // the lists naming them.
    struct ChangeRecord
    {
        size_t vertexCount = 0;
        size_t edgeCount = 0;
        size_t faceCount = 0;
        size_t texCoordCount = 0;
        std::vector<int32_t> vertices;
        std::vector<int32_t> edges;
        std::vector<int32_t> faces;
        size_t vertexFrom = SIZE_MAX;
        size_t edgeFrom = SIZE_MAX;
        size_t faceFrom = SIZE_MAX;
        // The backup the recording took as it began, or null: an undo step
        // takes the record as the whole change since that backup while it
        // is still the mesh's (see LcMeshUndoCommand).
        const LcMeshGeometrySnapshot* backup = nullptr;
    };
    // Attaches the record to the mesh for its lifetime. Recordings nest: the
    // operations note what they write in every record attached. With
    // takeBackup, backupGeometry runs first, so that nothing can change
    // between the backup and the recording.
    class ChangeRecording
    {
    public:
        ChangeRecording(LcMesh& mesh, ChangeRecord& record, bool takeBackup = false);
        ~ChangeRecording();
        ChangeRecording(const ChangeRecording&) = delete;
        ChangeRecording& operator=(const ChangeRecording&) = delete;

    private:
        LcMesh& mesh;
    };
    // computeNormalsAndRenderData's results when the mesh's normals and
    // render data were current before the recorded edit, computed only for
    // the vertices the record names or adds, the faces around them and the
    // bucket chunks from the first one that changed: the cost follows the
    // edit, not the mesh. Falls back to the whole pass when the render data
    // was not made for the mesh the record started from.
    void computeNormalsAndRenderData(const ChangeRecord& record);
    void freeRenderData();
    void draw(int pass) override;
    // Points and lines from the buckets (pass 5); nothing while the render
    // data is not valid.
    void drawMesh();
    // Pass 6 with showVertexIndices: vertex, edge and face numbers.
    void drawIndexLabels();
    int getDepthElementCount() override;
    void collectDepthElements(QVector<LcXRayElement>& elements, int objectIndex,
                              int& counter) override;
    void drawDepthElement(int elementIndex) override;

    // Undo
    // ---------------------------------------------------------------------
    // Copies the four arrays into the backup arrays (the "before" state of
    // the next pushUndoCommand).
    void backupGeometry();
    // One undo step from the backup arrays to the current ones. Without
    // memory for it the edit stays and nothing is pushed (alert and log).
    void pushUndoCommand(const QString& text);
    LcUndoCommand* createDeleteUndoCommand() override;
    // Leaves the parent's mesh list.
    void onDelete() override;

    // Selection operations
    // ---------------------------------------------------------------------
    void storeSelection();
    bool selectionChanged() const;
    bool selectToEdges(bool containedOnly);
    bool selectToFaces(bool containedOnly);
    bool selectToVertices();
    void growVertexSelection();
    void growEdgeSelection();
    void growFaceSelection();
    void shrinkVertexSelection();
    void shrinkEdgeSelection();
    void shrinkFaceSelection();
    // The walks keep explicit work lists; the marks and their order are
    // those of a depth-first walk over the faces and edges in index order.
    void markBorderLoop(int edge);
    void markEdgeLoop(int edge);
    void markEdgeRing(int edge, int value);
    void selectEdgeLoop();
    void selectEdgeRing();
    // Shortest path between the two selected vertices (higher index to
    // lower); false with other than two selected or no path.
    bool selectPath(bool byDistance);

    // Edge loops of the selection (LcMeshEdgeLoops.cpp)
    // ---------------------------------------------------------------------
    // Every selected interior edge grows into its edge loop; a selected
    // border edge grows into its border loop with includeBorders, and
    // otherwise leaves the selection unless a loop reaches it. Uses the
    // edge marks; rebuilds the render data.
    void selectEdgeLoops(bool includeBorders);

    // Editing operations
    // ---------------------------------------------------------------------
    void subdivide();
    void subdivideSelection(bool connectWithUnselected);
    Point3 averageNeighbourPosition(int vertex, bool selectedNeighboursOnly) const;
    void relaxVertices(float strength, const std::vector<int32_t>& list,
                       bool selectedNeighboursOnly);
    void relaxAllVertices(float strength, bool selectedNeighboursOnly);
    void collapseSelectedEdges();
    void deleteSelectedGeometry();
    bool conformToReference(int vertex);
    // conformToReference(v) for v = first .. first + count - 1, in that order
    // and with its notice after each vertex; the closest points are found
    // side by side first (each depends on its own vertex only).
    void conformVerticesToReference(int first, int count);

    // The mesh as matrices for the plane-section code: one row (x, y, z) per
    // vertex and one row of three vertex indices per triangle; a triangle is
    // copied, a quad (a, b, c, d) gives (a, b, c) and (c, d, a). Defined in
    // LcMeshMatrices.h, for Eigen matrices (double vertices, int indices).
    template <typename VertexMatrix, typename TriangleMatrix>
    void toTriangleMatrices(VertexMatrix& vertexMatrix, TriangleMatrix& triangleMatrix) const;

    // Filling from another mesh (faces come with the source; no face search)
    // ---------------------------------------------------------------------
    bool fillFromMesh(int vertexCount, int texCoordCount, int faceCount,
                      const LcMesh* vertexSource, const LcMesh* texCoordSource,
                      const LcMesh* faceSource, bool clear);
    // The matrix mesh form: a face of five or more corners becomes the quad of
    // its first four (one warning gives how many), a face with a kept corner
    // outside the vertices added is skipped.
    bool fillFromEigenMesh(int vertexCount, int texCoordCount, int faceCount,
                           const LcEigenMesh* vertexSource, const LcEigenMesh* faceSource,
                           bool clear);

    // Queries, picking and projection
    // ---------------------------------------------------------------------
    // Every query is a linear scan over an element array; "not found" is -1.
    // Nearest-element searches keep the first of equal distances, so the
    // lowest index wins ties.

    // The side (1-4) of the face that the edge is, in either direction, or 0.
    int findEdgeInFace(int edge, int face) const;
    // The edge joining corners side and side+1 (cyclic; side 0-3), or -1.
    int getFaceEdge(int face, int side) const;
    int findFaceWithEdges(int edgeA, int edgeB) const;
    // The first corner of the face that is an end of neither edge, or -1.
    int findFaceVertexOffEdges(int edgeA, int edgeB, int face) const;
    int findOtherFaceWithVertices(int excludedFace, int a, int b) const;
    // The first quad whose corners hold all four vertices in any order.
    int findQuad(int a, int b, int c, int d) const;
    int countFacesWithVertex(int vertex) const;
    int otherEdgeVertex(int vertex, int edge) const;
    bool edgeHasVertex(int vertex, int edge) const;
    bool isBorderEdge(int edge) const;
    bool isBorderVertex(int vertex) const;
    // The border chains as edge lists in walking order (uses edge marks).
    void collectBorderLoops(std::vector<std::vector<int32_t>>& loops);
    // Every vertex connected to start through edges. Quadratic in the size
    // of the component.
    void collectConnectedVertices(int start, std::vector<int32_t>& list) const;
    // One flood step; true when the list grew.
    bool growConnectedVertices(std::vector<int32_t>& list) const;
    // After a bulk fill of the arrays: counters, vertex edge lists, borders
    // and (when asked) normals.
    void linkEdgesToVertices(bool computeNormals);

    Point3 edgeMidpoint(int edge) const;
    Point3 edgeNormal(int edge) const;
    // True when the foot of the perpendicular falls inside the edge.
    bool closestPointOnEdge(int edge, const Point3& point, float& distance,
                            Point3& closest) const;
    // The nearest point of the visible reference meshes and its normal.
    bool closestPointOnReference(const Point3& point, Point3& closest, Point3& normal) const;
    // Mean of the selected vertices, the ends of the selected edges and the
    // centres of the selected faces; (0, 0, 0) with nothing selected.
    Point3 selectionCenter();

    int findClosestVertex(const Point3& point) const;
    int findClosestOtherVertex(int vertex) const;
    int findClosestSelectedVertex(int vertex) const;
    int findClosestMarkedVertex(int vertex, int markValue) const;
    int findClosestFace(const Point3& point) const;
    // Among the edges the point's perpendicular foot falls on, closer than
    // maxDistance and not touching excludedVertex.
    int findClosestEdge(const Point3& point, float maxDistance, int excludedVertex) const;

    // Window x, y (from the top) and depth; depth -1 marks a point that
    // cannot be seen.
    Point3 worldToScreen(const Point3& point, bool makeCurrent, bool clampToWindow);
    Point3 projectVertexToScreen(int vertex, bool makeCurrent, bool clampToWindow);
    void projectVerticesToScreen(bool makeCurrent, bool clampToWindow);
    void projectFaceCentersToScreen(bool makeCurrent);
    // The element nearest to the window point (squared pixels, no radius);
    // -1 when none qualifies. reproject refreshes the window positions first.
    int pickVertex(int x, int y, float& squaredDistance, bool includeBackFacing, bool reproject);
    int pickEdge(int x, int y, float& squaredDistance, bool includeBackFacing, bool reproject);
    int pickFace(int x, int y, float& squaredDistance, bool includeBackFacing, bool reproject);
    // Nearest face hit by the line (hits behind the origin count by |t|).
    bool raycastFaces(const Point3& origin, const Point3& direction, Point3& hitPoint,
                      float& distance, int& face, bool cullBackFaces) const;
    // Drops the vertex along the view ray through its window position onto
    // the reference surface; false (vertex unchanged) on a miss.
    bool snapVertexToReference(int vertex, bool visibleOnly, bool nearestOnly);

    int selectedVertexCount() const;
    int selectedEdgeCount() const;
    int selectedFaceCount(bool trianglesOnly = false) const;
    bool getSelectedVertices(std::vector<int32_t>& list) const;
    int firstMarkedEdge() const;
    void setEdgeSelected(int edge, int value);
    // Ignores a face, corner or texture coordinate out of range.
    void setFaceTexCoord(int face, int corner, int texCoord);
    void clearVertexMarks();
    void clearEdgeMarks();
    void clearFaceMarks();
    void clearTexCoordMarks();

    // Mesh files (LcMeshFiles.cpp)
    // ---------------------------------------------------------------------
    // The file the mesh was last loaded from or exported to; empty for a
    // mesh made in the program.
    QString filePath;
    // Reads an OBJ, OFF, PLY, STL or FBX file into temporaries and, only when
    // that succeeded, replaces the mesh with it (polygons of more than four
    // corners are split). A failed load logs "Error:", alerts and leaves the
    // mesh and filePath as they were. clearBackups: empty the backup arrays.
    bool loadFromFile(const QString& path, bool clearBackups);
    // Writes OBJ (in the scene's axis frame) or ASCII FBX by the suffix; any
    // other suffix, an unwritable file or a failed write fails with "Error:"
    // and an alert. filePath becomes the path on success.
    bool exportToFile(const QString& path);
    // With reusePath and a filePath: exportToFile(filePath); else asks.
    bool exportWithDialog(bool reusePath);

    // Symmetry matching
    // ---------------------------------------------------------------------
    // The element at the mirror image across the scene's active symmetry
    // plane, or -1. A negative tolerance means the scene's symmetry
    // tolerance. Elements using excludedVertex are never candidates
    // (negative: none excluded).
    int findSymmetricVertex(int vertex, float tolerance = -1.0f) const;
    int findSymmetricVertexOfPoint(const Point3& point, float tolerance = -1.0f) const;
    int findSymmetricEdge(int edge, float tolerance = -1.0f, int excludedVertex = -1) const;
    int findSymmetricFace(int face, float tolerance = -1.0f, int excludedVertex = -2) const;

    // Scene object
    // ---------------------------------------------------------------------
    // Panels, actions, commands, row, selection and statistics of the mesh
    // as a scene object (LcMeshObject.cpp).
    void onButtonClicked(const QString& name) override;
    void onPropertyChanged(const QString& name) override;
    void setName(const QString& name, bool noUndo) override;
    // With meshesHiddenByReference also the parent's and the group's flags.
    bool isVisible() const override;
    void select(const QVariant& selectionData) override;
    void mouseMove(int x, int y, bool left, bool right, bool middle) override;
    LcObjectTreeWidgetItem* createTreeItem() override;
    void selectWithUndo(LcObjectTreeWidgetItem* row) override;
    void renameFromTreeItem(LcObjectTreeWidgetItem* row) override;
    void dropOnTreeItem(LcObjectTreeWidgetItem* target) override;
    void onSelectedChanged(bool value) override;
    void onPreferenceChanged(const QString& name) override;
    void initActions() override;
    // "Vertices:", "Edges:", "Faces:" and "Triangles:" with selected/total.
    QString getInfoText() override;
    bool hasBusyFeature() override;
    // Writes the "mesh" element with the whole geometry (LcMeshSceneElement.cpp).
    void writeSceneElement(tinyxml2::XMLElement* parent, tinyxml2::XMLDocument* document) override;
    // The same element streamed straight into a printer, without building it
    // in a document first (several times faster on large meshes).
    void printSceneElement(tinyxml2::XMLPrinter& printer);
    // Asks for a name and pushes one "Duplicate Mesh" step with a filled copy.
    void duplicate();
    // True when the mesh was not loaded or exported in this run but got its
    // path from a scene file: export back confirms such a path once.
    bool filePathFromScene = false;
    // Every feature of the object hears that its reference mesh changed.
    static void notifyObjectFeatures(LcObject* object);

    // Logs a line through the hub (or the debug output without one); the
    // kernels above use it so they run headless.
    QDebug log() const;

private:
    // The records the ChangeRecordings attached, the innermost last.
    std::vector<ChangeRecord*> changeRecords;
    void noteChangedVertex(int vertex)
    {
        for (ChangeRecord* record : changeRecords)
            record->vertices.push_back(vertex);
    }
    void noteChangedEdge(int edge)
    {
        for (ChangeRecord* record : changeRecords)
            record->edges.push_back(edge);
    }
    void noteChangedFace(int face)
    {
        for (ChangeRecord* record : changeRecords)
            record->faces.push_back(face);
    }
    // Every record from these indices on (SIZE_MAX: none of that kind).
    void noteChangedFrom(size_t vertex, size_t edge, size_t face)
    {
        for (ChangeRecord* record : changeRecords) {
            record->vertexFrom = std::min(record->vertexFrom, vertex);
            record->edgeFrom = std::min(record->edgeFrom, edge);
            record->faceFrom = std::min(record->faceFrom, face);
        }
    }
    // Render refresh scratch (per-chunk bucket counts and runs, packed edge
    // ends), kept between refreshes so that one refresh after an edit
    // allocates nothing; released by freeRenderData.
    struct RenderScratch;
    RenderScratch* renderScratch = nullptr;
    // Panels from the forms, widget values and actions (construction).
    void buildSceneObject();
    // The hub's services for the kernels, which include nothing from the
    // application layer themselves; without a hub they do nothing.
    void sendEvent(int type);
    void requestRepaint();
    void reportProgress(const QString& text, int value);
    void sendMeshChanged();
    void alertOutOfMemory();
    // The checks and timer before a bulk fill; edges, normals and render data
    // after it (closing its progress).
    bool startFill(int64_t vertexTotal, int64_t faceTotal);
    void finishFill();
    // The GL function table is resolved for this context.
    bool glReady = false;
    QOpenGLContext* glContext = nullptr;
    void projectToWindow(const Point3& point, float* window, bool makeCurrent);
    // The edge a-b (valid, distinct ends) added to the records and its ends'
    // lists, or found and relinked; its index. What addEdge and appendEdges
    // share, without the face flags and notifications each call sends.
    int linkEdge(int a, int b);
    bool vertexBorderByRule(int vertex) const;
    // Sets marks[v] for every vertex v with an edge to a vertex whose
    // selection is `selectedEnd`; false (after the alert) when out of memory.
    bool markVerticesBeside(bool selectedEnd, std::vector<int32_t>& marks);
    // Delete every face whose flag is set, renumbering all face references
    // once; same result as deleting them one by one.
    void deleteFlaggedFaces(std::vector<char>& flagged);
    // The same for a list of face indices (any order, repeats and indices
    // out of range ignored). The work is one parallel pass over the element
    // lists, or only the faces above the first deleted one when they are few.
    void deleteFaceList(std::vector<int32_t> list);
    // invalidateVertex for each listed vertex in order, deleting all their
    // faces in one pass; the same faces, flags and borders.
    void invalidateVertices(const std::vector<int32_t>& list);
    // deleteEdge in three steps: out of its ends' lists with the faces of
    // both ends; the records removed and every edge index renumbered (the
    // sorted list, in one pass); the ends flagged and, when asked, searched.
    void detachEdge(int edge);
    void compactEdges(const std::vector<int32_t>& removed);
    void finishEdgeDeletion(int a, int b, bool rebuild);
    // deleteEdge without the compaction: the record stays, with no ends and
    // out of every list and face, and its index is added to detached for a
    // later sweep to take it out. Returns its former ends.
    std::pair<int, int> detachEdgeKeepingRecord(int edge, bool rebuild,
                                                std::vector<int32_t>& detached);
    // The edges ending at the vertex, increasing, from its own list.
    std::vector<int32_t> edgesEndingAt(int vertex) const;
    // An edge at the vertex that is a self edge or repeats another's pair.
    bool hasRepeatedEdgeAt(int vertex) const;
    // Set while updateGeometry's face search runs: createFace leaves the
    // context and the change notice to it (see createFace).
    bool faceSearchRunning = false;
    bool faceSearchMadeFace = false;
    bool faceSearchContextReady = false;
    // Marks a face search for its scope: the flags are cleared however the
    // search ends, so a later createFace of its own makes the context
    // current and notifies again.
    struct FaceSearchRun
    {
        explicit FaceSearchRun(LcMesh& mesh) : mesh(mesh)
        {
            mesh.faceSearchRunning = true;
            mesh.faceSearchMadeFace = mesh.faceSearchContextReady = false;
        }
        ~FaceSearchRun() { mesh.faceSearchRunning = mesh.faceSearchContextReady = false; }
        LcMesh& mesh;
    };
    // Scratch of updateGeometry: the flagged vertices in index order.
    std::vector<int32_t> searchList;
    // Vertices whose faces the running bulk edit is bound to delete before
    // anything else reads them: the face search makes no face having one of
    // them as a corner (it neither starts nor walks through them). -1: none.
    int faceSearchSkip[2] = {-1, -1};
    // While weldVertexPairsAndRemoveRepeats runs its element operations: the
    // face searches they ask for are only counted, and each vertex notes
    // the count when it is flagged, i.e. the search that would take it
    // last (-1: none). Then, while the searches are made at the end, the
    // one being made: the search walks through no vertex a later one takes.
    bool faceSearchesDeferred = false;
    int32_t deferredSearchCount = 0;
    std::vector<int32_t> lastSearchOf;
    int32_t searchBeingMade = -1;
    // updateGeometry(false), or one more deferred search.
    void searchFlaggedOrDefer();
    // The deferred searches, in their order, each from the vertices it would
    // have taken last; the flags cleared as the searches clear them.
    void makeDeferredSearches();
    // The entries of removed vertices (sorted, distinct) leave lastSearchOf.
    void dropSearchNotes(const std::vector<int32_t>& removed);
    // The face-search flags the mesh's own operations set, so that the
    // searches inside one edit need not scan every vertex for flags: once an
    // edit has searched with a full scan, no flag is set that is not listed
    // here until the edit returns (see EditScope in the removal code).
    std::vector<int32_t> pendingSearch;
    int editDepth = 0;
    bool pendingComplete = false;
    // Set by a finishing weld: the vertex removal's pass over the edges also
    // clears their marks, as the duplicate removal that follows would.
    bool clearEdgeMarksOnErase = false;
    void flagForSearch(int vertex);
    // Marks one element operation of the mesh's own, for the bookkeeping
    // above; element operations nest.
    struct EditScope
    {
        explicit EditScope(LcMesh& mesh) : mesh(mesh) { ++mesh.editDepth; }
        ~EditScope()
        {
            if (--mesh.editDepth == 0) {
                mesh.pendingComplete = false;
                mesh.searchedInEdit = false;
            }
        }
        EditScope(const EditScope&) = delete;
        EditScope& operator=(const EditScope&) = delete;
        LcMesh& mesh;
    };
    void deleteListedFaces(const std::vector<int32_t>& list);
    void deleteFacesOfVertex(int vertex);
    // Faces (by index) that use the vertex among their corners.
    void collectFacesOfVertex(int vertex, std::vector<int32_t>& out) const;
    // invalidateVertex for every vertex whose entry is set, in one pass.
    void invalidateChosen(const std::vector<char>& chosen);
    bool hasFaceWithCorners(int count, const int* corners) const;
    void relinkEdgeEnd(int edge, int oldEnd, int newEnd);
    void rebuildFlaggedEdgeLists();
    // Remove the records at the sorted, distinct indices (no edge or face may
    // still use them) and renumber the edge ends and face corners above.
    void compactVertices(const std::vector<int32_t>& removed);
    // Remove the vertex record (and any face still using it) and renumber
    // the edge ends and face corners above it; the detached edge records
    // listed (sorted) leave in the same sweep.
    void eraseVertexRecord(int vertex, const std::vector<int32_t>& removedEdges = {});
    std::vector<int32_t> deleteEdgesAtVertex(int vertex, bool rebuild);
    // Edges a weld detached (sorted), for the removal of the welded vertex to
    // take out with it; empty outside a weld.
    std::vector<int32_t> detachedForErase;
    // Faces deleted inside a vertex removal, weld or edge deletion: out of
    // every list at once, but left in the array (count kDeadFace) until the
    // edge and vertex records leave, so that the face array is moved and
    // every face index renumbered in the same sweeps as theirs, instead of
    // once per face deletion. Unsorted; empty outside such an edit (the
    // last FaceDeferral to end compacts what is left).
    static constexpr int32_t kDeadFace = -1;
    std::vector<int32_t> deadFaces;
    int faceDeferral = 0;
    struct FaceDeferral
    {
        explicit FaceDeferral(LcMesh& mesh) : mesh(mesh) { ++mesh.faceDeferral; }
        ~FaceDeferral()
        {
            if (--mesh.faceDeferral == 0)
                mesh.compactDeadFaces();
        }
        FaceDeferral(const FaceDeferral&) = delete;
        FaceDeferral& operator=(const FaceDeferral&) = delete;
        LcMesh& mesh;
    };
    // Set by a face search inside an edit and cleared when the edit ends:
    // the search left no inner face, and only the edit's own operations
    // have run since, so the next search inside it checks only the faces
    // around the ones it makes.
    bool searchedInEdit = false;
    // The dead faces, the sorted detached edges and the vertex (none when
    // negative; it must have no face or edge left) leave their arrays in
    // one sweep of each, every index renumbered.
    void compactTogether(int vertex, const std::vector<int32_t>& removedEdges);
    // The same for the sorted, distinct vertices listed (none with a face
    // or edge left): the sweeps compactTogether and compactVertices would
    // make one after the other, in one. finishingWeld lets a single vertex's
    // removal clear the edge marks as a finishing weld asks.
    void compactRecords(const std::vector<int32_t>& removedVertices, const std::vector<int32_t>& removedEdges,
                        bool finishingWeld);
    // While a bulk weld or deletion runs (depth above 0), compactTogether
    // only notes the vertex and edges it is given: they stay in their arrays,
    // out of every list and face, and leave in one compaction when the bulk
    // operation ends (the dead faces wait under its FaceDeferral).
    int recordDeferral = 0;
    std::vector<int32_t> deferredVertices;
    std::vector<int32_t> deferredEdges;
    struct RecordDeferral
    {
        explicit RecordDeferral(LcMesh& mesh);
        ~RecordDeferral();
        RecordDeferral(const RecordDeferral&) = delete;
        RecordDeferral& operator=(const RecordDeferral&) = delete;
        LcMesh& mesh;
    };
    // Takes the faces out of their lists and marks them dead (deferral on).
    void detachFacesForLater(const std::vector<int32_t>& sortedFaces);
    // The dead faces leave the array and every face index is renumbered.
    void compactDeadFaces();
    // The dead faces, sorted and distinct; the list is left empty.
    std::vector<int32_t> takeDeadFaces();
    // The sorted, distinct dead faces leave the array (none: nothing).
    void eraseDeadFaces(const std::vector<int32_t>& dead);
    // The weld shared by weldVertex and weldVertexAtPosition; the position
    // and normal (both or neither) are given to b before a is removed.
    void weldInto(int a, int b, const Point3* position, const Point3* normal, bool finish);
};

// Shortest paths over the mesh's edges from start to target (Dijkstra).
// The path receives the target's predecessor, its predecessor and so on up
// to and including the start (the target itself is not listed). Returns the
// cost, 0 with start == target, or -1 when the target cannot be reached.
// By edges every edge costs 1; by distance an edge costs its length.
float shortestPathByEdges(int start, int target, int vertexCount, int edgeCount,
                          const LcMesh& mesh, std::vector<int32_t>& path);
float shortestPathByDistance(int start, int target, int vertexCount, int edgeCount,
                             const LcMesh& mesh, std::vector<int32_t>& path);
