// The mesh's scene-file element: round trip and hostile input.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshSceneReader.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"

#include <tinyxml2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A float as it reads back from its "%.8g" text.
float at8g(float value)
{
    char text[48];
    // Nine significant digits are needed to bring every float back bit for bit and the scene file
    // writes eight, so expected values take the same trip through text. The comparisons can then
    // be exact: one third prints as 0.33333334 and is compared as the float read from that.
    std::snprintf(text, sizeof(text), "%.8g", double(value));
    return std::strtof(text, nullptr);
}

// The XML in these tests relies on what SetUp puts in the scene: one reference mesh with id 5 and
// groups 0 to 2. Changing either changes the results of the tests below.
class MeshSceneElementTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        scene = std::make_unique<LcScene>(interface, nullptr);
        sceneConnection = std::make_unique<LcConnection>(scene.get(), interface, nullptr);
        reference = new LcReferenceMesh("ref", sceneConnection.get());
        // Tops the list up to three whatever the constructor already put there, so group index 2
        // is the highest valid one and 7 is out of range.
        while (reference->groups.size() < 3)
            reference->groups.push_back(new LcReferenceMeshGroup);
        // The fixed id matters twice: elements name it as their parent, and one test also claims
        // it for the mesh itself to force a clash.
        scene->addObject(reference, 5);
        reader = std::make_unique<LcMeshSceneReader>(sceneConnection.get());
    }
    void TearDown() override
    {
        // The objects go first because the reference mesh was built with a pointer to the
        // connection, and the connection was built with one to the scene. The rest is released in
        // the reverse order of SetUp.
        scene->clearObjects();
        reader.reset();
        sceneConnection.reset();
        scene.reset();
        HubFixture::TearDown();
    }

    // Writes the mesh into a fresh document, prints it and parses it again.
    const tinyxml2::XMLElement* writeAndParse(LcMesh* mesh)
    {
        tinyxml2::XMLDocument out;
        tinyxml2::XMLElement* list = out.NewElement("meshes");
        out.InsertEndChild(list);
        mesh->writeSceneElement(list, &out);
        tinyxml2::XMLPrinter printer;
        out.Print(&printer);
        text = printer.CStr();
        // The returned element belongs to the member document, not to the local one, which dies
        // here together with its nodes. The printed text stays in a member so that a test can
        // compare it or show it on failure.
        return parse(text.c_str());
    }
    const tinyxml2::XMLElement* parse(const char* xml)
    {
        // This destroys the nodes of the previous parse, so an element pointer from an earlier
        // call must not be used after another parse, read or writeAndParse.
        document.Clear();
        if (document.Parse(xml) != tinyxml2::XML_SUCCESS)
            return nullptr;
        const tinyxml2::XMLElement* root = document.RootElement();
        // A "meshes" root is unwrapped to its first mesh, which is null if there is none. Another
        // root is returned as it is, which lets the tests pass a bare mesh element.
        return root && std::string(root->Name()) == "meshes" ? root->FirstChildElement("mesh") : root;
    }
    LcMesh* read(const char* xml)
    {
        const tinyxml2::XMLElement* e = parse(xml);
        // Null stands for both unparsable text and an element the reader refused, so a test that
        // expects a refusal also has to look at the log.
        return e && reader->readElement(e) ? reader->lastMesh : nullptr;
    }

    std::unique_ptr<LcScene> scene;
    std::unique_ptr<LcConnection> sceneConnection;
    std::unique_ptr<LcMeshSceneReader> reader;
    LcReferenceMesh* reference = nullptr;
    tinyxml2::XMLDocument document;
    std::string text;
};

}  // namespace

TEST_F(MeshSceneElementTest, RoundTripKeepsEverythingWritten)
{
    for (const QString& name : {QString("q"), QString("Ünïcødé メッシュ"), QString(300, QChar('n'))}) {
        LcMesh* mesh = scene->createMesh(name, reference, 0, 2, -1);
        mesh->filePath = "/meshes/head.obj";
        // The coordinates mix a value without a finite decimal form, a very small one and a large
        // negative one, to exercise rounding, exponents and signs in the text.
        const float third = 1.0f / 3.0f;
        mesh->addVertex(Point3(0, 0, 0), Point3(0, 0, 1), false);
        mesh->addVertex(Point3(1, 0, 0), Point3(0, 0, 1), false);
        mesh->addVertex(Point3(1, third, 0), Point3(0, 0, 1), false);
        mesh->addVertex(Point3(0, 1, 1e-7f), Point3(0, 0, 1), false);
        mesh->addVertex(Point3(2, 2, 2), Point3(0, 1, 0), false);  // lone vertex keeps its normal
        mesh->addVertex(Point3(3, -1.5e6f, 0), Point3(1, 0, 0), false);
        for (int i = 0; i < 5; ++i)
            mesh->addTexCoord(0.1f * i, third * i);
        // The texture indices run against the vertex order, so a reader that mixed up the two
        // lists or reused one for the other would be noticed.
        mesh->addFaceWithTexCoords(4, 0, 1, 2, 3, 4, 3, 2, 1, false);
        // The triangle's second corner has no texture coordinate. That -1 must survive between two
        // valid indices, while the -1 in each fourth place just fills the slot a triangle does not
        // use.
        mesh->addFaceWithTexCoords(3, 1, 2, 5, -1, 0, -1, 2, -1, false);
        mesh->buildEdgesFromFaces();
        // No face has the side 3-4, so this edge comes back only if edges are stored in their own
        // right and not rebuilt from the faces.
        mesh->appendEdge(3, 4);
        mesh->linkEdgesToVertices(true);
        mesh->visible = false;
        const uint32_t id = mesh->objectId;
        // The arrays are copied because the mesh is deleted before the element is read back.
        const auto vertices = mesh->vertices;
        const auto edges = mesh->edges;
        const auto faces = mesh->faces;
        const auto uvs = mesh->texCoords;

        const tinyxml2::XMLElement* element = writeAndParse(mesh);
        ASSERT_TRUE(element);
        // The streamed form is the same text as the document's.
        tinyxml2::XMLPrinter streamed;
        // writeAndParse put the mesh inside a "meshes" element, so the streamed text needs the
        // same wrapper before the two can be equal.
        streamed.OpenElement("meshes");
        mesh->printSceneElement(streamed);
        streamed.CloseElement();
        EXPECT_EQ(std::string(streamed.CStr()), text);
        // Deleting the original frees its id. With the id still taken, the reader would give the
        // new mesh another one and the id check below would fail.
        scene->deleteObject(id);
        ASSERT_TRUE(reader->readElement(element)) << text;
        LcMesh* back = reader->lastMesh;
        EXPECT_EQ(back->objectId, id);
        EXPECT_EQ(back->referenceMesh, reference);
        EXPECT_EQ(back->referenceMeshId, 5);
        EXPECT_EQ(back->groupIndex, 2);
        EXPECT_EQ(back->getName(), name);
        EXPECT_EQ(back->filePath, "/meshes/head.obj");
        EXPECT_FALSE(back->visible);
        EXPECT_FALSE(back->selected);
        ASSERT_EQ(back->vertices.size(), vertices.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_EQ(back->vertices[i].position.x, at8g(vertices[i].position.x));
            EXPECT_EQ(back->vertices[i].position.y, at8g(vertices[i].position.y));
            EXPECT_EQ(back->vertices[i].position.z, at8g(vertices[i].position.z));
            EXPECT_EQ(back->vertices[i].needsFaceSearch, 0);
        }
        EXPECT_EQ(back->vertices[4].normal.y, 1.0f);
        ASSERT_EQ(back->texCoords.size(), uvs.size());
        for (size_t i = 0; i < uvs.size(); ++i) {
            EXPECT_EQ(back->texCoords[i].u, at8g(uvs[i].u));
            EXPECT_EQ(back->texCoords[i].v, at8g(uvs[i].v));
        }
        ASSERT_EQ(back->edges.size(), edges.size());
        for (size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(back->edges[i].vertex0, edges[i].vertex0);
            EXPECT_EQ(back->edges[i].vertex1, edges[i].vertex1);
        }
        ASSERT_EQ(back->faces.size(), faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            EXPECT_EQ(back->faces[i].count, faces[i].count);
            // Just the corners in use are compared: four for the quad, three for the triangle.
            for (int k = 0; k < faces[i].count; ++k) {
                EXPECT_EQ(back->faces[i].vertices[k], faces[i].vertices[k]);
                EXPECT_EQ(back->faces[i].texCoords[k], faces[i].texCoords[k]);
            }
        }
        EXPECT_EQ(back->faceCount, 2u);
        scene->deleteObject(back->objectId);
    }
}

TEST_F(MeshSceneElementTest, EmptyMeshHasFourEmptyContainers)
{
    LcMesh* mesh = scene->createMesh("empty", reference, 0, 0, -1);
    // The selected flag is written with the mesh, and reading it back must also make the new mesh
    // the scene's selected object, as the last check shows.
    mesh->setSelected(true);
    const tinyxml2::XMLElement* element = writeAndParse(mesh);
    for (const char* child : {"vertices", "uvs", "edges", "faces"})
        EXPECT_TRUE(element->FirstChildElement(child)) << child;
    scene->deleteObject(mesh->objectId);
    ASSERT_TRUE(reader->readElement(element));
    EXPECT_TRUE(reader->lastMesh->vertices.empty());
    EXPECT_TRUE(reader->lastMesh->faces.empty());
    EXPECT_EQ(scene->selectedObject, reader->lastMesh);
}

TEST_F(MeshSceneElementTest, LongItemNamesComeFirstAndMissingFlagsReadFalse)
{
    // The file lists v before vertex, yet vertex gets index 0 and v index 1. Edge indices refer to
    // that final order. The uvs and faces containers are left out, which must not stop the read.
    LcMesh* mesh = read(R"(<mesh id="9" referencemeshid="5" name="m">
        <vertices><v px="9" py="9" pz="9"/><vertex px="1" py="2" pz="3"/></vertices>
        <edges><e v1="0" v2="1"/></edges></mesh>)");
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->vertices.size(), 2u);
    EXPECT_EQ(mesh->vertices[0].position.x, 1.0f);
    EXPECT_EQ(mesh->vertices[1].position.x, 9.0f);
    EXPECT_FALSE(mesh->visible);
    EXPECT_FALSE(mesh->selected);
    EXPECT_EQ(mesh->edges.size(), 1u);
}

TEST_F(MeshSceneElementTest, HostileValuesAreCheckedOneByOne)
{
    // Bad numbers in a vertex become 0 and the vertex stays, since dropping it would shift the
    // indices that edges and faces use. Bad edges and faces are left out one at a time: here a
    // reversed duplicate, a self edge, indices out of range, corner counts of 5 and below zero,
    // and a face that repeats vertex 0.
    const char* xml = R"(<mesh id="5" referencemeshid="5" groupindex="7" name="h" visible="true"
        filepath="C:\scans\head.obj">
      <vertices>
        <v px="0" py="0" pz="0"/><v px="1" py="0" pz="0"/><v px="1" py="1" pz="0"/>
        <v px="abc" py="1e999" pz="0"/><v/>
      </vertices>
      <uvs><uv u="0" v="0"/><uv u="1" v="0"/></uvs>
      <edges>
        <e v1="0" v2="1"/><e v1="1" v2="0"/><e v1="2" v2="2"/><e v1="0" v2="99999999"/>
        <e v1="x" v2="1"/>
      </edges>
      <faces>
        <f nv="3" v1="0" v2="1" v3="2" v4="-1" uv1="1" uv2="7" uv3="-4" uv4="0"/>
        <f nv="5" v1="0" v2="1" v3="2" v4="3"/>
        <f nv="4" v1="0" v2="1" v3="2" v4="2147483647"/>
        <f nv="3" v1="0" v2="0" v3="2"/>
        <f nv="-2147483648"/>
      </faces></mesh>)";
    // Emptying the log first makes sure that the messages found below come from this read.
    hub->clearLogFile();
    LcMesh* mesh = read(xml);
    ASSERT_TRUE(mesh);
    const QString log = hub->logText();
    // Id 5 belongs to the reference mesh: the mesh takes the next free one.
    EXPECT_EQ(mesh->objectId, 6u);
    EXPECT_TRUE(log.contains("already in use"));
    EXPECT_EQ(mesh->groupIndex, 0);  // only groups 0 to 2 exist
    EXPECT_TRUE(log.contains("Group index"));
    EXPECT_EQ(mesh->filePath, "");   // a drive-letter path names nothing here
    ASSERT_EQ(mesh->vertices.size(), 5u);
    EXPECT_EQ(mesh->vertices[3].position.x, 0.0f);
    EXPECT_EQ(mesh->vertices[3].position.y, 0.0f);
    ASSERT_EQ(mesh->edges.size(), 1u);  // only 0-1 is a new edge between existing vertices
    // Both 1-0 and 2-2 fall under this message, yet it appears once: the reader reports them
    // together instead of once per edge.
    EXPECT_EQ(log.count("duplicate or self edges"), 1);
    ASSERT_EQ(mesh->faces.size(), 1u);
    // With two texture coordinates, index 1 is valid while 7 and -4 become -1. The fourth index,
    // 0, is in range but also becomes -1 because a triangle has no fourth corner.
    EXPECT_EQ(mesh->faces[0].texCoords[0], 1);
    EXPECT_EQ(mesh->faces[0].texCoords[1], -1);
    EXPECT_EQ(mesh->faces[0].texCoords[2], -1);
    EXPECT_EQ(mesh->faces[0].texCoords[3], -1);
}

TEST_F(MeshSceneElementTest, StoredPathsAreUsedOnlyAsAbsolutePaths)
{
    const struct
    {
        const char* stored;
        // Backslashes turn into slashes before the path is judged. It must then start with a slash
        // and have no "." or ".." part, otherwise the result is empty: "\data\..\a.obj" becomes
        // "/data/../a.obj" and is refused.
        const char* used;
    } table[] = {{"/data/a.obj", "/data/a.obj"}, {"\\data\\a.obj", "/data/a.obj"},
                 {"a.obj", ""},                  {"../a.obj", ""},
                 {"D:/scans/a.obj", ""},         {"", ""},
                 // Absolute but not clean: the same rule as a reference mesh's source.
                 {"/data/../etc/a.obj", ""},     {"/data/./a.obj", ""},
                 {"\\data\\..\\a.obj", ""}};
    for (const auto& row : table)
        EXPECT_EQ(LcMeshSceneReader::sanitizeStoredPath(row.stored), QString(row.used)) << row.stored;
}

TEST_F(MeshSceneElementTest, MissingParentStopsWithItsWarning)
{
    // Three ways to have no parent: an id that no object has, no attribute at all, and a negative
    // id.
    for (const char* xml : {R"(<mesh id="3" referencemeshid="77"/>)", R"(<mesh id="3"/>)",
                            R"(<mesh referencemeshid="-1"/>)"}) {
        hub->clearLogFile();
        EXPECT_EQ(read(xml), nullptr) << xml;
        EXPECT_TRUE(hub->logText().contains("Couldn't find parent reference mesh!"));
    }
    hub->clearLogFile();
    // With a valid parent, the lack of vertices is worth a warning but the mesh is still created.
    LcMesh* mesh = read(R"(<mesh id="3" referencemeshid="5"/>)");
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(hub->logText().contains("The mesh contains no vertices!"));
    // The reference mesh and this last mesh: the three refused elements left no object behind.
    EXPECT_EQ(scene->objects.size(), 2);
}
