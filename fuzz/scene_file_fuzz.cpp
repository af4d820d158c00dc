// libFuzzer target: one whole scene file through readSceneFile, with every
// element reader of the program. Reference meshes are not loaded from disk:
// a stand-in reader adds an empty reference mesh with three groups under the
// saved id, as a successful load would, so meshes can name it.
#include "app/LcConnection.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "scene/LcSceneElementReader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>

// The font library keeps caches it never frees; they are not the reader's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace {

class StandInReferenceReader : public LcSceneElementReader
{
public:
    explicit StandInReferenceReader(LcConnection* connection) : LcSceneElementReader(connection)
    {
        elementTag = QStringLiteral("referencemesh");
    }
    bool readElement(const tinyxml2::XMLElement* element) override
    {
        unsigned savedId = 0;
        element->QueryUnsignedAttribute("id", &savedId);
        const char* name = element->Attribute("name");
        auto* mesh = new LcReferenceMesh(QString::fromUtf8(name ? name : ""), connection);
        while (mesh->groups.size() < 3)
            mesh->groups.push_back(new LcReferenceMeshGroup);
        scene->addObject(mesh, scene->acceptSavedObjectId(savedId));
        scene->referenceMeshes.append(mesh);
        if (savedId != 0)
            scene->sceneFileIds.insert(savedId, mesh->objectId);
        return element->FirstChildElement("groups") != nullptr;
    }
};

QTemporaryDir* folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's platform objects stay reachable until the end.
    static QApplication* app = new QApplication(*argc, *argv);
    Q_UNUSED(app)
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    folder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = folder->filePath(QStringLiteral("input.lcs"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    LcScene scene(nullptr, nullptr);
    LcConnection connection(&scene, nullptr, nullptr);
    scene.connection = &connection;
    scene.createSceneReaders();
    // The last reader is the reference-mesh reader: replaced by the stand-in.
    delete scene.elementReaders.takeLast();
    auto* standIn = new StandInReferenceReader(&connection);
    standIn->setParent(&scene);
    scene.elementReaders.append(standIn);
    scene.createCameras();
    scene.readSceneFile(path);
    scene.clearScene();
    return 0;
}
