// The mesh's element of the scene file: writer and reader.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshSceneReader.h"

#include "framework/LcInterfaceServices.h"
#include "common/LcXmlNumbers.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/LcReferenceMeshSceneReader.h"
#include "scene/LcScene.h"

#include <QSet>

#include <tinyxml2.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

// Saves the mesh as one XML element in either of two ways: this method builds it as nodes of a
// document, while printSceneElement streams it to a printer. Both emit the same attributes and the
// same four lists (vertices, uvs, edges, faces), and readElement reads them back, so a change to
// one writer has to be made in the other and in the reader. Edges and faces refer to vertices and
// texture coordinates by position in their list, so the lists must be written in array order. A
// null parent or document writes nothing.
void LcMesh::writeSceneElement(tinyxml2::XMLElement* parent, tinyxml2::XMLDocument* document)
{
    if (!parent || !document)
        return;
    tinyxml2::XMLElement* element = document->NewElement(elementTag.toUtf8().constData());
    element->SetAttribute("id", unsigned(objectId));
    element->SetAttribute("referencemeshid", unsigned(referenceMeshId));
    element->SetAttribute("groupindex", unsigned(groupIndex));
    element->SetAttribute("name", name.toUtf8().constData());
    element->SetAttribute("filepath", filePath.toUtf8().constData());
    element->SetAttribute("visible", visible);
    element->SetAttribute("selected", selected);

    tinyxml2::XMLElement* list = element->InsertNewChildElement("vertices");
    for (const Vertex& v : vertices) {
        tinyxml2::XMLElement* item = list->InsertNewChildElement("v");
        item->SetAttribute("px", v.position.x);
        item->SetAttribute("py", v.position.y);
        item->SetAttribute("pz", v.position.z);
        item->SetAttribute("nx", v.normal.x);
        item->SetAttribute("ny", v.normal.y);
        item->SetAttribute("nz", v.normal.z);
    }
    list = element->InsertNewChildElement("uvs");
    for (const TexCoord& t : texCoords) {
        tinyxml2::XMLElement* item = list->InsertNewChildElement("uv");
        item->SetAttribute("u", t.u);
        item->SetAttribute("v", t.v);
    }
    list = element->InsertNewChildElement("edges");
    for (const Edge& e : edges) {
        tinyxml2::XMLElement* item = list->InsertNewChildElement("e");
        item->SetAttribute("v1", e.vertex0);
        item->SetAttribute("v2", e.vertex1);
    }
    // A face record holds its corner count, corner vertices and texture coordinate indices, but no
    // edge indices. Leaving an edge out on load therefore does not disturb any face record.
    list = element->InsertNewChildElement("faces");
    static const char* const corners[4] = {"v1", "v2", "v3", "v4"};
    static const char* const uvCorners[4] = {"uv1", "uv2", "uv3", "uv4"};
    for (const Face& f : faces) {
        tinyxml2::XMLElement* item = list->InsertNewChildElement("f");
        item->SetAttribute("nv", f.count);
        // All four slots are written even for a triangle. "nv" tells the reader how many of them
        // count.
        for (int k = 0; k < 4; ++k)
            item->SetAttribute(corners[k], f.vertices[k]);
        for (int k = 0; k < 4; ++k)
            item->SetAttribute(uvCorners[k], f.texCoords[k]);
    }
    // The element joins the tree only here, after its lists are filled, so the parent gets it as
    // its last child.
    parent->InsertEndChild(element);
}


// Streams the element straight to the printer without building nodes. Each OpenElement needs its
// own CloseElement in nesting order, and an element's attributes must be pushed before its first
// child is opened.
void LcMesh::printSceneElement(tinyxml2::XMLPrinter& printer)
{
    // The printer keeps the name's pointer until the element is closed.
    const QByteArray tag = elementTag.toUtf8();
    printer.OpenElement(tag.constData());
    printer.PushAttribute("id", unsigned(objectId));
    printer.PushAttribute("referencemeshid", unsigned(referenceMeshId));
    printer.PushAttribute("groupindex", unsigned(groupIndex));
    printer.PushAttribute("name", name.toUtf8().constData());
    printer.PushAttribute("filepath", filePath.toUtf8().constData());
    printer.PushAttribute("visible", visible);
    printer.PushAttribute("selected", selected);

    printer.OpenElement("vertices");
    for (const Vertex& v : vertices) {
        printer.OpenElement("v");
        lcPushPointAttributes(printer, v.position, v.normal);
        printer.CloseElement();
    }
    printer.CloseElement();
    printer.OpenElement("uvs");
    for (const TexCoord& t : texCoords) {
        printer.OpenElement("uv");
        lcPushFloatAttribute(printer, "u", t.u);
        lcPushFloatAttribute(printer, "v", t.v);
        printer.CloseElement();
    }
    printer.CloseElement();
    printer.OpenElement("edges");
    for (const Edge& e : edges) {
        printer.OpenElement("e");
        printer.PushAttribute("v1", e.vertex0);
        printer.PushAttribute("v2", e.vertex1);
        printer.CloseElement();
    }
    printer.CloseElement();
    static const char* const corners[4] = {"v1", "v2", "v3", "v4"};
    static const char* const uvCorners[4] = {"uv1", "uv2", "uv3", "uv4"};
    printer.OpenElement("faces");
    for (const Face& f : faces) {
        printer.OpenElement("f");
        printer.PushAttribute("nv", f.count);
        for (int k = 0; k < 4; ++k)
            printer.PushAttribute(corners[k], f.vertices[k]);
        for (int k = 0; k < 4; ++k)
            printer.PushAttribute(uvCorners[k], f.texCoords[k]);
        printer.CloseElement();
    }
    // The first of these two calls closes "faces", the second the mesh element itself. The name in
    // tag has to live until that second call.
    printer.CloseElement();
    printer.CloseElement();
}

// --- Reading -----------------------------------------------------------------

namespace {

// The plain decimal text this program writes, parsed without the C
// library's scanf (most of a large scene's load time otherwise). Anything
// else (hex, odd spacing, out of range) takes TinyXML-2's own parse, so the
// results are the same.
template <typename T>
bool parsePlainNumber(const char* text, T& value)
{
    if (!text)
        return false;
    const char* begin = text;
    const char* end = text + std::strlen(text);
    // Empty text and a hex prefix are left to the slower parse. For "0x1F", from_chars would stop
    // after the 0, since it knows no prefix.
    if (begin == end || (begin + 1 < end && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')))
        return false;
    // Leading spaces, a plus sign and words such as "nan" fail here. "-inf" gets past this test
    // and can parse as a float, which is why floatAttribute still checks for finite values.
    const char first = *begin;
    if (!(first == '-' || first == '.' || (first >= '0' && first <= '9')))
        return false;
    T parsed{};
    const std::from_chars_result r = std::from_chars(begin, end, parsed);
    // The whole text has to be consumed. Read as an int, "1.5" stops at the point, so it is
    // refused here and TinyXML-2 decides what it means.
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    // The result is stored only on success, so a failed parse leaves the caller's default in place
    // for the next attempt.
    value = parsed;
    return true;
}

// A missing attribute gives null text, fails both parses and returns the fallback. Callers reading
// indices pass -1, so that a missing index is not mistaken for item 0.
int intAttribute(const tinyxml2::XMLElement* e, const char* name, int fallback = 0)
{
    int value = fallback;
    if (parsePlainNumber(e->Attribute(name), value))
        return value;
    if (e->QueryIntAttribute(name, &value) != tinyxml2::XML_SUCCESS)
        return fallback;
    return value;
}

// Non-numeric, missing and non-finite values read as 0.
float floatAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    float value = 0.0f;
    if (!parsePlainNumber(e->Attribute(name), value) &&
        e->QueryFloatAttribute(name, &value) != tinyxml2::XML_SUCCESS)
        return 0.0f;
    return std::isfinite(value) ? value : 0.0f;
}

// Missing or unreadable text reads as false, so a mesh element without "visible" loads hidden.
bool boolAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    bool value = false;
    if (e->QueryBoolAttribute(name, &value) != tinyxml2::XML_SUCCESS)
        return false;
    return value;
}

QString textAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* text = e->Attribute(name);
    return text ? QString::fromUtf8(text) : QString();
}

// The items of a container: every long-named one first, then every short-named one.
std::vector<const tinyxml2::XMLElement*> collectItems(const tinyxml2::XMLElement* container,
                                                      const char* longName, const char* shortName)
{
    // The pointers refer to elements owned by the XML document and are valid only as long as it
    // is. A missing container gives an empty list.
    std::vector<const tinyxml2::XMLElement*> items;
    if (!container)
        return items;
    // This order fixes the index each item gets. Children v, vertex, v are returned as vertex, v,
    // v, so index 0 is the second child of the file. A null name is skipped, which is how "uvs" is
    // read with its short name alone.
    for (const char* itemName : {longName, shortName}) {
        if (!itemName)
            continue;
        for (const tinyxml2::XMLElement* e = container->FirstChildElement(itemName); e;
             e = e->NextSiblingElement(itemName))
            items.push_back(e);
    }
    return items;
}

}  // namespace

LcMeshSceneReader::LcMeshSceneReader(LcConnection* connection, QObject* parent)
    : LcSceneElementReader(connection, parent)
{
    elementTag = QStringLiteral("mesh");
}

QString LcMeshSceneReader::sanitizeStoredPath(const QString& stored)
{
    // The same rule as a reference mesh's source: only an absolute, clean
    // path of this system names a file (no "." or ".." segment, no NUL).
    return LcReferenceMeshSceneReader::usablePath(stored);
}

bool LcMeshSceneReader::readElement(const tinyxml2::XMLElement* element)
{
    // Cleared first, so that after a failed read lastMesh does not still point to the mesh of an
    // earlier element.
    lastMesh = nullptr;
    if (!element)
        return false;
    const int id = intAttribute(element, "id");
    // Unsigned: a saved id may lie above the int range and be remapped.
    unsigned parentId = 0;
    // When the attribute is missing or unreadable, parentId stays 0, which the lookup below treats
    // as no parent.
    element->QueryUnsignedAttribute("referencemeshid", &parentId);
    int groupIndex = intAttribute(element, "groupindex");
    const QString meshName = boundedName(element);
    const QString storedPath = textAttribute(element, "filepath");
    const bool isVisible = boolAttribute(element, "visible");
    const bool isSelected = boolAttribute(element, "selected");

    // A missing vertex list only causes a warning. Reading goes on with no vertex items.
    const tinyxml2::XMLElement* vertexList = element->FirstChildElement("vertices");
    if (!vertexList)
        lcLog(interface, "Warning:", "The mesh contains no vertices!");
    const auto vertexItems = collectItems(vertexList, "vertex", "v");
    const auto uvItems = collectItems(element->FirstChildElement("uvs"), nullptr, "uv");
    const auto edgeItems = collectItems(element->FirstChildElement("edges"), "edge", "e");
    const auto faceItems = collectItems(element->FirstChildElement("faces"), "face", "f");
    lcLog(interface, "Vertices", int(vertexItems.size()));
    lcLog(interface, "UVS", int(uvItems.size()));
    lcLog(interface, "Edges", int(edgeItems.size()));
    lcLog(interface, "Faces", int(faceItems.size()));

    auto* parent = (scene && parentId > 0)
                       // A reference mesh read under a new id is found by its saved one.
                       ? qobject_cast<LcReferenceMesh*>(
                             scene->findObject(scene->sceneFileObjectId(parentId)))
                       : nullptr;
    // A null scene also ends here, because the lookup then gives null. The code below can
    // therefore use scene without testing it again.
    if (!parent) {
        lcLog(interface, "Warning:", "Couldn't find parent reference mesh!");
        return false;
    }
    const int groupCount = int(parent->groups.size());
    // With 3 groups, 0 to 2 are kept, while 3 or -1 becomes 0. Index 0 is accepted even when the
    // parent has no groups.
    if (groupIndex != 0 && (groupIndex < 0 || groupIndex >= groupCount)) {
        lcLog(interface, "Warning:", "Group index", groupIndex, "out of range, using 0");
        groupIndex = 0;
    }
    // Ids in use must stay unique: the mesh then takes the highest id plus one.
    uint32_t meshId = id > 0 ? uint32_t(id) : 0;
    // An id that is missing, zero or negative has already become 0 and skips the search. A clash
    // ends up with the same 0, so createMesh handles both cases alike.
    if (meshId != 0) {
        for (const LcObject* o : qAsConst(scene->objects)) {
            if (o->objectId == meshId) {
                lcLog(interface, "Warning:", "Object id", id, "already in use, using a new one");
                meshId = 0;
                break;
            }
        }
    }
    LcMesh* mesh = scene->createMesh(meshName, parent, meshId, groupIndex, -1);
    // This is the last point at which the read can fail. From here on, bad faces and repeated
    // edges are dropped one by one and the mesh is still kept.
    if (!mesh) {
        lcLog(interface, "Warning:", "Couldn't create mesh!");
        return false;
    }
    mesh->filePath = sanitizeStoredPath(storedPath);
    mesh->filePathFromScene = !mesh->filePath.isEmpty();

    // Holds one entry per vertex item, in reading order, so the loop after computeNormals can
    // match saved normals to vertices by index.
    std::vector<Point3> savedNormals;
    savedNormals.reserve(vertexItems.size());
    for (const tinyxml2::XMLElement* e : vertexItems) {
        const Point3 position(floatAttribute(e, "px"), floatAttribute(e, "py"), floatAttribute(e, "pz"));
        const Point3 normal(floatAttribute(e, "nx"), floatAttribute(e, "ny"), floatAttribute(e, "nz"));
        mesh->addVertex(position, normal, false);
        mesh->vertices.back().needsFaceSearch = 0;
        savedNormals.push_back(normal);
    }
    for (const tinyxml2::XMLElement* e : uvItems)
        mesh->addTexCoord(floatAttribute(e, "u"), floatAttribute(e, "v"));

    // Taken once all vertices are in, as the bound for edge ends. This is why vertices are read
    // before edges.
    const int vertexTotal = int(mesh->vertices.size());
    QSet<qint64> seenEdges;
    int droppedEdges = 0;
    for (const tinyxml2::XMLElement* e : edgeItems) {
        const int a = intAttribute(e, "v1", -1);
        const int b = intAttribute(e, "v2", -1);
        if (a >= 0 && b >= 0 && a < vertexTotal && b < vertexTotal) {
            // The smaller index goes into the high 32 bits, so direction does not matter: edges
            // 5-2 and 2-5 both give 2 * 2^32 + 5 = 8589934597. The range test above keeps negative
            // values out of the key.
            const qint64 key = (qint64(std::min(a, b)) << 32) | qint64(std::max(a, b));
            if (a == b || seenEdges.contains(key)) {
                ++droppedEdges;
                continue;
            }
            seenEdges.insert(key);
        }
        mesh->appendEdge(a, b);
    }
    if (droppedEdges > 0)
        lcLog(interface, "Warning:", "Dropped", droppedEdges, "duplicate or self edges");

    static const char* const corners[4] = {"v1", "v2", "v3", "v4"};
    static const char* const uvCorners[4] = {"uv1", "uv2", "uv3", "uv4"};
    // Bounds the corners' texture coordinate indices, so the uvs have to be added before the
    // faces.
    const int texCoordTotal = int(mesh->texCoords.size());
    for (const tinyxml2::XMLElement* e : faceItems) {
        const int count = intAttribute(e, "nv");
        // Checked before anything else uses it, since count limits the loops over the four-element
        // arrays below.
        if (count != 3 && count != 4) {
            lcLog(interface, "Warning:", "Face with", count, "corners rejected");
            continue;
        }
        int v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = intAttribute(e, corners[k], -1);
        // Compares each pair among the first count corners. With nv 3 and corners 4, 7, 4, the
        // first and third match and the face is rejected. Two missing corners are both -1 and
        // match too. A triangle's fourth slot is not compared.
        bool repeated = false;
        for (int i = 0; i < count; ++i)
            for (int j = i + 1; j < count; ++j)
                repeated = repeated || v[i] == v[j];
        if (repeated) {
            lcLog(interface, "Warning:", "Face with a repeated corner rejected");
            continue;
        }
        const int face = mesh->addFace(count, v[0], v[1], v[2], v[3]);
        // A negative result cannot index the face array, so the texture coordinates of such a face
        // are skipped along with it.
        if (face < 0)
            continue;
        for (int k = 0; k < count; ++k) {
            const int t = intAttribute(e, uvCorners[k], -1);
            // A missing or out-of-range index leaves the corner with the value addFace gave it.
            if (t >= 0 && t < texCoordTotal)
                mesh->faces[size_t(face)].texCoords[k] = t;
        }
    }

    // The order from here matters: computeNormals runs before the saved normals are put back,
    // otherwise it would overwrite them.
    mesh->linkEdgesToVertices(true);
    mesh->computeNormals();
    // The saved vertex normals were derived from the positions before they
    // were printed; derived again from the printed ones their last digits
    // differ, and every save of an unchanged scene would rewrite them. A
    // saved normal of unit length is kept; anything else stays derived.
    for (size_t i = 0; i < savedNormals.size() && i < mesh->vertices.size(); ++i) {
        const Point3& n = savedNormals[i];
        // The squared length has to lie within 0.001 of 1. A vertex saved without a normal reads
        // as 0, 0, 0, has length 0 and keeps the derived one. Finite but huge components can
        // overflow to infinity here, hence the finite test.
        const float length2 = n.x * n.x + n.y * n.y + n.z * n.z;
        if (std::isfinite(length2) && std::fabs(length2 - 1.0f) < 1e-3f)
            mesh->vertices[i].normal = n;
    }
    // Render data is dropped and rebuilt only now, when vertices, faces and normals have their
    // final values.
    mesh->freeRenderData();
    mesh->generateRenderData();
    if (!isVisible)
        mesh->visible = false;
    if (isSelected)
        scene->selectObject(mesh);
    if (interface)
        interface->updateViews();
    // Set only on the success path, so a non-null lastMesh means that the latest read completed.
    lastMesh = mesh;
    return true;
}
