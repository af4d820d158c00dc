/*
 * Builds and edits a mesh held as arrays of vertices, edges, faces and texture coordinates that
 * refer to each other by index, with -1 for "none". There are two ways in: linkEdge and createFace
 * keep the cross links, border flags and change notes up to date, while appendEdge and addFace
 * append with little or no linking, for bulk loading. Separate counters mirror the array sizes and
 * serve some of the range checks, so they must follow each growth. Where a rebuild is requested,
 * geometry is updated before render data is generated. onDelete detaches the mesh from its parent,
 * the scene and the object tree.
 */
#include "objects/mesh/LcMesh.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcPreferences.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"

#include <QDebug>

#include <algorithm>

namespace {

// Adds value to a short list unless it is there already.
void addOnce(std::vector<int32_t>& list, int32_t value)
{
    // A linear scan that keeps the order of arrival, so the list need not be sorted.
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Adds value to a sorted list, keeping it sorted and free of repeats.
void insertSortedOnce(std::vector<int32_t>& list, int32_t value)
{
    // lower_bound finds the first entry not less than value, which is either the value itself or
    // the place to insert it. In {2, 5, 9}, 5 is found and nothing changes, while 7 goes in before
    // 9. The list must already be sorted.
    auto it = std::lower_bound(list.begin(), list.end(), value);
    if (it == list.end() || *it != value)
        list.insert(it, value);
}

}  // namespace

LcMesh::LcMesh(const QString& name, LcReferenceMesh* referenceMesh, int groupIndex,
               LcConnection* connection)
    : LcObject(name, connection), referenceMesh(referenceMesh), groupIndex(groupIndex)
{
    className = QStringLiteral("LcMesh");
    friendlyName = QStringLiteral("Mesh");
    commandTarget = QStringLiteral("mesh");
    elementTag = QStringLiteral("mesh");
    listTag = QStringLiteral("meshes");
    savedInScene = true;
    // After the reference meshes (0): the scene reader needs the parents first.
    saveOrder = 1;
    selected = false;
    visible = true;
    icon = QIcon(QStringLiteral("icons/mesh.png"));
    initialName = name;
    // The id is kept beside the pointer because onDelete finds the parent again by id; 0 means the
    // mesh has no parent.
    referenceMeshId = referenceMesh ? int32_t(referenceMesh->objectId) : 0;

    // These colours stand only when there are no preferences; otherwise the block below replaces
    // each of them.
    vertexColor = QColor(20, 110, 255, 255);
    selectedVertexColor = QColor(255, 140, 0, 255);
    borderVertexColor = QColor(230, 40, 40, 255);
    inactiveVertexColor = QColor(120, 120, 120, 150);
    edgeColor = QColor(20, 110, 255, 220);
    selectedEdgeColor = QColor(255, 140, 0, 255);
    borderEdgeColor = QColor(230, 40, 40, 255);
    inactiveEdgeColor = QColor(120, 120, 120, 150);
    meshColor = QColor(90, 140, 230, 255);
    selectedMeshColor = QColor(110, 160, 255, 255);
    alphaMeshColor = QColor(90, 140, 230, 110);
    selectedAlphaMeshColor = QColor(110, 160, 255, 130);
    inactiveMeshColor = QColor(130, 130, 130, 255);
    inactiveAlphaMeshColor = QColor(130, 130, 130, 90);
    if (preferences) {
        rejectInner = preferences->getBool("rejectInner");
        showBorders = preferences->getBool("showBorders");
        antialiasing = preferences->getBool("antialiasing");
        vertexSize = preferences->getFloat("vertexSize");
        borderVertexSize = preferences->getFloat("borderVertexSize");
        edgeWidth = preferences->getFloat("edgeWidth");
        borderEdgeWidth = preferences->getFloat("borderEdgeWidth");
        highlightPointSize = preferences->getFloat("highlightPointSize");
        highlightLineWidth = preferences->getFloat("highlightLineWidth");
        vertexColor = preferences->getColor("vertexColor");
        selectedVertexColor = preferences->getColor("selectedVertexColor");
        borderVertexColor = preferences->getColor("borderVertexColor");
        inactiveVertexColor = preferences->getColor("inactiveVertexColor");
        edgeColor = preferences->getColor("edgeColor");
        selectedEdgeColor = preferences->getColor("selectedEdgeColor");
        borderEdgeColor = preferences->getColor("borderEdgeColor");
        inactiveEdgeColor = preferences->getColor("inactiveEdgeColor");
        meshColor = preferences->getColor("meshColor");
        selectedMeshColor = preferences->getColor("selectedMeshColor");
        alphaMeshColor = preferences->getColor("alphaMeshColor");
        selectedAlphaMeshColor = preferences->getColor("selectedAlphaMeshColor");
        inactiveMeshColor = preferences->getColor("inactiveMeshColor");
        inactiveAlphaMeshColor = preferences->getColor("inactiveAlphaMeshColor");
        meshesHiddenByReference = preferences->getBool("meshesHiddenByReference");
    }
    // Taken after the preferences are read, so the alphas match the final colours. The default
    // edge alpha of 220 becomes 220 / 255, about 0.86.
    vertexAlpha = float(vertexColor.alphaF());
    edgeAlpha = float(edgeColor.alphaF());
    buildSceneObject();
}

LcMesh::~LcMesh()
{
    freeRenderData();
}

void LcMesh::onDelete()
{
    log() << name << "deleting...";
    // The parent may have been re-created under its id since this mesh was
    // made, so it is looked up again rather than trusted.
    LcReferenceMesh* parent = nullptr;
    if (scene && referenceMeshId != 0) {
        // An object under the id that is not a reference mesh makes the cast give null, and is
        // then handled like a missing parent.
        for (LcObject* o : qAsConst(scene->objects)) {
            if (o->objectId == uint32_t(referenceMeshId))
                parent = dynamic_cast<LcReferenceMesh*>(o);
        }
    }
    referenceMesh = parent;
    if (parent)
        parent->childMeshes.removeOne(this);
    else if (referenceMeshId != 0)
        log() << "Warning:" << "Reference mesh not found for object" << name;
    if (scene)
        scene->objects.removeOne(this);
    if (treeItem) {
        // The item's pointer back to the mesh is cleared first, so nothing that runs while the
        // item is destroyed can reach the mesh through it.
        treeItem->object = nullptr;
        delete treeItem;
        treeItem = nullptr;
    }
    // The parent becomes the active and selected object; without one the
    // selection is cleared as for any deleted object.
    if (parent && scene)
        scene->selectReferenceMesh(parent);
    else
        LcObject::onDelete();
}

QDebug LcMesh::log() const
{
    // Without a hub the mesh's messages still reach the toolkit's debug output.
    if (interface && interface->logDevice)
        return QDebug(interface->logDevice);
    return qDebug();
}

void LcMesh::sendEvent(int type)
{
    if (interface)
        interface->processEvent(type, nullptr);
}

void LcMesh::requestRepaint()
{
    if (interface)
        interface->repaint();
}

void LcMesh::reportProgress(const QString& text, int value)
{
    if (interface)
        interface->setProgress(text, value);
}

void LcMesh::sendMeshChanged()
{
    if (interface)
        interface->processEvent(0, nullptr);
}

void LcMesh::projectToWindow(const Point3& point, float* window, bool makeCurrent)
{
    // window must have room for three floats. Without a scene they keep their old values, so
    // callers cannot take them as freshly computed.
    if (!scene)
        return;
    Point3 w;
    scene->projectToScreen(w, point, makeCurrent, false);
    window[0] = w.x;
    window[1] = w.y;
    window[2] = w.z;
}

bool LcMesh::vertexBorderByRule(int vertex) const
{
    // The index is not checked here. A vertex is on the border when it has no edges or when one of
    // its edges has fewer than two faces. The centre of a closed fan of four triangles has four
    // edges with two faces each and is inside; take one triangle away and two of those edges drop
    // to one face, so it becomes a border vertex.
    const Vertex& v = vertices[vertex];
    if (v.edges.empty())
        return true;
    for (int32_t e : v.edges) {
        if (e >= 0 && e < int(edges.size()) && edges[e].faces.size() < 2)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Vertices and texture coordinates

void LcMesh::addVertex(const Point3& position, const Point3& normal, bool rebuild)
{
    Vertex v;
    v.position = position;
    v.normal = normal;
    vertices.push_back(std::move(v));
    // Queues the new vertex by its index, which is the size after the push minus one: the tenth
    // vertex is queued as 9.
    pendingSearch.push_back(int32_t(vertices.size()) - 1);
    // Not `position`: it may be a vertex of this mesh, moved by the growth.
    projectToWindow(vertices.back().position, vertices.back().windowPosition, true);
    vertexCount = uint32_t(vertices.size());
    // Pass false when adding many vertices and rebuild once at the end, since each rebuild runs
    // the geometry update and the render data generation for the mesh.
    if (rebuild) {
        updateGeometry(false);
        generateRenderData();
    }
}

void LcMesh::addVertexAt(const Point3& position, bool rebuild)
{
    // No normal is known for a bare position, so a unit vector along x stands in for it.
    addVertex(position, Point3(1.0f, 0.0f, 0.0f), rebuild);
}

void LcMesh::addStagedVertex(bool rebuild)
{
    Vertex v;
    v.position = stagedPosition;
    v.normal = stagedNormal;
    // A new vertex has no edges yet, which vertexBorderByRule also counts as border.
    v.border = true;
    vertices.push_back(std::move(v));
    pendingSearch.push_back(int32_t(vertices.size()) - 1);
    // stagedPosition is a member outside the vertex array, so the growth above cannot have moved
    // it.
    projectToWindow(stagedPosition, vertices.back().windowPosition, true);
    vertexCount = uint32_t(vertices.size());
    if (rebuild) {
        updateGeometry(false);
        generateRenderData();
    }
}

void LcMesh::addTexCoord(float u, float v)
{
    TexCoord t;
    t.u = u;
    t.v = v;
    texCoords.push_back(t);
    // Faces check their coordinate indices against this counter, so a coordinate is not accepted
    // on a face until it is counted.
    texCoordCount = uint32_t(texCoords.size());
}

// ---------------------------------------------------------------------------
// Edges

int LcMesh::linkEdge(int a, int b)
{
    // Both indices must already be valid and different, since the vertex array is indexed below
    // without a check; addEdge tests them first. The ends are noted as changed even when the edge
    // turns out to exist.
    noteChangedVertex(a);
    noteChangedVertex(b);
    int result = findEdge(a, b);
    if (result == -1) {
        Edge e;
        e.vertex0 = a;
        e.vertex1 = b;
        e.border = true;
        result = int(edges.size());
        edges.push_back(std::move(e));
        // The new index is the highest, so appending keeps the lists sorted.
        insertSortedOnce(vertices[size_t(a)].edges, result);
        insertSortedOnce(vertices[size_t(b)].edges, result);
        edgeCount = uint32_t(edges.size());
        // A face-less edge makes both ends border vertices.
        vertices[size_t(a)].border = true;
        vertices[size_t(b)].border = true;
    } else {
        // findEdge may have found the edge through the list of one end only, so it is entered at
        // both ends here. Nothing is added where it is already listed.
        insertSortedOnce(vertices[size_t(a)].edges, result);
        insertSortedOnce(vertices[size_t(b)].edges, result);
        edges[size_t(result)].border = edges[size_t(result)].faces.size() < 2;
    }
    noteChangedEdge(result);
    return result;
}

int LcMesh::addEdge(int a, int b, bool rebuild, bool invalidate)
{
    const EditScope scope(*this);
    vertexCount = uint32_t(vertices.size());
    const int size = int(vertices.size());
    if (a < 0 || b < 0 || a >= size || b >= size || a == b) {
        log() << "Invalid edge, aborting..." << a << b << vertexCount << size;
        return -1;
    }

    const int result = linkEdge(a, b);
    if (invalidate) {
        invalidateVertices({a, b});
        // The faces just taken from its ends may have been the edge's own.
        edges[size_t(result)].border = edges[size_t(result)].faces.size() < 2;
    }

    if (rebuild) {
        updateGeometry(false);
        generateRenderData();
    }
    // Sent after the optional rebuild, and also when the edge already existed.
    sendMeshChanged();
    return result;
}

void LcMesh::appendEdge(int a, int b)
{
    // Bulk loaders pass indices read from files: a self edge would break the
    // one-edge-per-pair rule as surely as an index out of range.
    if (a < 0 || b < 0 || a >= int(vertexCount) || b >= int(vertexCount)
        || a >= int(vertices.size()) || b >= int(vertices.size()) || a == b) {
        log() << "Invalid edge, aborting...\n";
        return;
    }
    // The edge is not entered in the lists of its vertices, so findEdge cannot find it until those
    // are filled. Repeats are not looked for either; the caller must pass each pair once.
    Edge e;
    e.vertex0 = a;
    e.vertex1 = b;
    e.border = false;
    edges.push_back(std::move(e));
    edgeCount = uint32_t(edges.size());
    sendMeshChanged();
}

int LcMesh::findEdge(int a, int b) const
{
    const int size = int(vertices.size());
    if (a == b || a < 0 || b < 0 || a >= size || b >= size)
        return -1;
    const int edgeSize = int(edges.size());
    // Searching the edge lists of the two ends avoids a scan of the whole edge array. Direction
    // does not matter: an edge stored as 7-4 is found for 4 and 7.
    for (int32_t e : vertices[a].edges) {
        if (e < 0 || e >= edgeSize)
            continue;
        const Edge& edge = edges[e];
        if ((edge.vertex0 == a && edge.vertex1 == b) || (edge.vertex0 == b && edge.vertex1 == a))
            return e;
    }
    // Covers an edge that is listed at b but not at a.
    for (int32_t e : vertices[b].edges) {
        if (e < 0 || e >= edgeSize)
            continue;
        const Edge& edge = edges[e];
        if ((edge.vertex0 == a && edge.vertex1 == b) || (edge.vertex0 == b && edge.vertex1 == a))
            return e;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Faces

int LcMesh::createFace(int count, int a, int b, int c, int d, bool orient)
{
    // Corners are checked for range only, not for being different from one another.
    const int size = int(vertices.size());
    auto valid = [size](int v) { return v >= 0 && v < size; };
    if ((count != 3 && count != 4) || !valid(a) || !valid(b) || !valid(c)
        || (count == 4 && !valid(d))) {
        log() << "Invalid face to add, aborting...\n";
        return -1;
    }

    Face f;
    f.count = count;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    // A triangle repeats its third corner here, so the fourth slot still holds a valid vertex
    // index.
    f.vertices[3] = count == 4 ? d : c;
    // Slot i holds the edge from corner i to the next one, wrapping at the end: triangle 4, 7, 9
    // gets 4-7, 7-9 and 9-4. Edges are only looked up, not created, so a side without one stays
    // -1.
    f.edges[0] = findEdge(a, b);
    f.edges[1] = findEdge(b, c);
    if (count == 3) {
        f.edges[2] = findEdge(c, a);
    } else {
        f.edges[2] = findEdge(c, d);
        f.edges[3] = findEdge(d, a);
    }

    const int index = int(faces.size());
    faces.push_back(f);
    Face& face = faces.back();

    // Edges come before vertices because vertexBorderByRule counts the faces of each edge. In the
    // other order the corners would get their border flags from counts that lack this face.
    for (int s = 0; s < count; ++s) {
        const int e = face.edges[s];
        if (e < 0)
            continue;
        addOnce(edges[e].faces, index);
        edges[e].border = edges[e].faces.size() < 2;
        noteChangedEdge(e);
    }
    for (int k = 0; k < count; ++k) {
        const int v = face.vertices[k];
        addOnce(vertices[v].faces, index);
        vertices[v].border = vertexBorderByRule(v);
        noteChangedVertex(v);
    }

    computeFaceNormal(index);
    computeFaceCenter(index);

    if (orient) {
        // The mean of the corner normals shows which way the surface should face. A negative dot
        // product means the face normal is more than 90 degrees away from it, so the face is
        // turned; at exactly zero it stays as given.
        Point3 m;
        for (int k = 0; k < count; ++k)
            m += vertices[face.vertices[k]].normal;
        m = count == 4 ? m * 0.25f : m / 3.0f;
        m.normalize();
        if (m.dot(face.normal) < 0.0f) {
            flipFace(index);
            // A flip leaves slot i on the side of corners i−1 and i; a new
            // face starts with the slot rule, so rotate the slots back.
            const int first = face.edges[0];
            // For corners a, b, c the slots are ab, bc, ca. The flip gives corners c, b, a with
            // slots ca, bc, ab; moving each slot down by one gives bc, ab, ca, which again fits
            // the corners.
            for (int s = 0; s + 1 < count; ++s)
                face.edges[s] = face.edges[s + 1];
            face.edges[count - 1] = first;
        }
    }

    // A face search makes many faces in a row with nothing in between that
    // could take the context away: the viewport is made current for its
    // first face, and its one change notice goes out when it ends.
    if (scene && !(faceSearchRunning && faceSearchContextReady)) {
        scene->makeViewportCurrent();
        faceSearchContextReady = faceSearchRunning;
    }
    // The viewport has already been made current for this face or for an earlier one of the same
    // search, so the projection need not do it again.
    projectToWindow(face.center, face.windowCenter, false);
    faceCount = uint32_t(faces.size());
    if (faceSearchRunning)
        faceSearchMadeFace = true;
    else
        sendMeshChanged();
    return index;
}

int LcMesh::addFaceWithTexCoords(int count, int a, int b, int c, int d, int t0, int t1, int t2,
                                 int t3, bool orient)
{
    const int index = createFace(count, a, b, c, d, orient);
    if (index < 0)
        return index;
    // The corners may have been reversed by orient; the coordinates follow
    // the corners as given.
    const int given[4] = {t0, t1, t2, t3};
    Face& face = faces[index];
    // A flipped face starts with its former last corner, so comparing the first corner is enough
    // as long as the first and last corners differ.
    const bool flipped = face.vertices[0] != a;
    for (int i = 0; i < face.count; ++i) {
        const int t = given[i];
        if (t < 0 || t >= int(texCoordCount))
            continue;
        int slot = i;
        // Mirrors the slot the way flipFace reversed the corners: 0 and 3, 1 and 2 change places
        // in a quad, 0 and 2 in a triangle, whose middle corner stays.
        if (flipped)
            slot = face.count == 4 ? 3 - i : 2 - i;
        face.texCoords[slot] = t;
    }
    return index;
}

int LcMesh::addFace(int count, int a, int b, int c, int d)
{
    const int size = int(vertices.size());
    auto valid = [size](int v) { return v >= 0 && v < size; };
    const char* problem = nullptr;
    if (count != 3 && count != 4)
        problem = "Invalid face to add, aborting...";
    else if (!valid(a))
        problem = "Invalid face to add, aborting 1...";
    else if (!valid(b))
        problem = "Invalid face to add, aborting 2...";
    else if (!valid(c))
        problem = "Invalid face to add, aborting 3...";
    else if (count == 4 && !valid(d))
        problem = "Invalid face to add, aborting 4...";
    if (problem) {
        log() << problem << size << count << a << b << c << d;
        return -1;
    }

    // Unlike createFace, this looks up no edges, sets no border flags and notes no changes, so the
    // face is known only to its corner vertices.
    Face f;
    f.count = count;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    f.vertices[3] = count == 4 ? d : c;
    const int index = int(faces.size());
    faces.push_back(f);
    // The face is new, so no vertex lists it yet: only a corner repeated
    // within the face could add it twice. No scan of the vertex's list,
    // which would make loading a fan of many faces quadratic.
    for (int k = 0; k < count; ++k) {
        // At most six comparisons for a quad. With corners 5, 8, 5 the third repeats the first, so
        // vertex 5 lists the face once.
        bool repeated = false;
        for (int j = 0; j < k; ++j)
            repeated = repeated || f.vertices[j] == f.vertices[k];
        if (!repeated)
            vertices[f.vertices[k]].faces.push_back(index);
    }

    computeFaceNormal(index);
    computeFaceCenter(index);
    projectFaceCenterToScreen(index, true);
    faceCount = uint32_t(faces.size());
    sendMeshChanged();
    return index;
}

int LcMesh::addTexturedFace(int count, int a, int b, int c, int d, int t0, int t1, int t2, int t3)
{
    const int index = addFace(count, a, b, c, d);
    if (index < 0)
        return index;
    const int given[4] = {t0, t1, t2, t3};
    Face& face = faces[index];
    // addFace keeps the corner order, so coordinates go straight to their slots. With ten
    // coordinates, 0 to 9 are kept and 10 becomes -1.
    for (int i = 0; i < face.count; ++i)
        face.texCoords[i] = given[i] >= 0 && given[i] < int(texCoordCount) ? given[i] : -1;
    return index;
}

void LcMesh::flipFace(int index)
{
    if (index < 0 || index >= int(faces.size()))
        return;
    Face& f = faces[index];
    const int n = f.count == 4 ? 4 : 3;
    // Corners, coordinates and edges are reversed together so each coordinate stays with its
    // corner. The edge slots no longer follow createFace's slot rule afterwards: a quad's slot 0
    // holds edge da beside corner d. The centre needs no update because the corners are the same.
    std::reverse(f.vertices, f.vertices + n);
    std::reverse(f.texCoords, f.texCoords + n);
    std::reverse(f.edges, f.edges + n);
    f.normal = -f.normal;
}

void LcMesh::projectFaceCenterToScreen(int face, bool makeCurrent)
{
    if (face < 0 || face >= int(faces.size()))
        return;
    projectToWindow(faces[face].center, faces[face].windowCenter, makeCurrent);
}

void LcMesh::clearMesh()
{
    // The queue holds vertex indices, which mean nothing once the vertices are gone.
    pendingSearch.clear();
    log() << "Clearing mesh...";
    vertices.clear();
    // clear() alone keeps the reserved memory; shrink_to_fit asks for it to be released.
    vertices.shrink_to_fit();
    edges.clear();
    edges.shrink_to_fit();
    faces.clear();
    faces.shrink_to_fit();
    texCoords.clear();
    texCoords.shrink_to_fit();
    clearGeometryBackup();
    // The counters must fall with the arrays, or later range checks would accept indices of
    // removed elements.
    vertexCount = edgeCount = faceCount = texCoordCount = 0;
    freeRenderData();
    log() << "Done";
}
