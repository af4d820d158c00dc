// libFuzzer target: one scene-file fragment through the mesh element reader.
// Every "mesh" element of the document (or the root itself) is read under a
// scene holding reference mesh 5 with three groups, as the scene loader would.
#include "app/LcConnection.h"
#include "objects/mesh/LcMeshSceneReader.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <QApplication>

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The font library keeps caches it never frees; they are not the reader's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's platform objects stay reachable until the end,
    // so the leak check sees only what the reader leaves behind.
    static QApplication* app = new QApplication(*argc, *argv);
    Q_UNUSED(app)
    // The mesh messages would flood the fuzzer's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS)
        return 0;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root)
        return 0;

    LcScene scene(nullptr, nullptr);
    LcConnection connection(&scene, nullptr, nullptr);
    auto* reference = new LcReferenceMesh(QStringLiteral("reference"), &connection);
    // The mesh owns its groups and deletes them with itself.
    while (reference->groups.size() < 3)
        reference->groups.push_back(new LcReferenceMeshGroup);
    scene.addObject(reference, 5);
    LcMeshSceneReader reader(&connection);

    if (std::strcmp(root->Name(), "mesh") == 0) {
        reader.readElement(root);
    } else {
        for (const tinyxml2::XMLElement* e = root->FirstChildElement("mesh"); e;
             e = e->NextSiblingElement("mesh")) {
            // A failed element stops the load, as in the scene loader.
            if (!reader.readElement(e))
                break;
        }
    }
    scene.clearObjects();
    return 0;
}
