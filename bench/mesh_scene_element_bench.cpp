// The mesh's scene-file element on a quad grid of about 1M faces: writing
// (element built and printed) and reading (parsed and read into a new mesh),
// each beside TinyXML-2 alone on the same document: printing it, and parsing
// it plus one walk over every item reading its attributes. Prints time and
// peak memory per face and the ratio to the TinyXML-2 floor (target <= 2).
//
//   mesh_scene_element_bench [--size N]   (N x N quads, default 1000)
#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshSceneReader.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <QApplication>

#include <tinyxml2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Peak resident memory in kB since the last reset.
long peakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figure
{
    double seconds = 0;
    long extraKb = 0;
};

// Best time of three; the memory is the peak above the resident size at the start.
Figure measure(const std::function<void()>& run)
{
    Figure best{1e30, 0};
    for (int r = 0; r < 3; ++r) {
        resetPeak();
        const long base = residentKb();
        const auto t0 = Clock::now();
        run();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best.seconds)
            best.seconds = s;
        best.extraKb = std::max(best.extraKb, peakKb() - base);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int n = 1000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0)
            n = std::max(1, std::atoi(argv[i + 1]));
    }

    LcScene scene(nullptr, nullptr);
    LcConnection connection(&scene, nullptr, nullptr);
    auto* reference = new LcReferenceMesh("reference", &connection);
    scene.addObject(reference, 1);
    LcMesh* mesh = scene.createMesh("grid", reference, 0, 0, -1);
    const int w = n + 1;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            mesh->addVertex(Point3(i * 0.001f + 0.0001234f, j * 0.001f - 0.5f, 0.25f * float(i % 7)),
                            Point3(0, 0, 1), false);
            mesh->addTexCoord(float(i) / float(n), float(j) / float(n));
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int v = j * w + i;
            mesh->addFaceWithTexCoords(4, v, v + 1, v + 1 + w, v + w, v, v + 1, v + 1 + w, v + w, false);
        }
    }
    mesh->buildEdgesFromFaces();
    const double faces = double(mesh->faces.size());

    // Ours, writing: element built and printed.
    std::string text;
    const Figure write = measure([&] {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* list = document.NewElement("meshes");
        document.InsertEndChild(list);
        mesh->writeSceneElement(list, &document);
        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        text.assign(printer.CStr(), size_t(printer.CStrSize() - 1));
    });
    // Ours, streamed: printed straight from the arrays.
    std::string streamed;
    const Figure stream = measure([&] {
        tinyxml2::XMLPrinter printer;
        printer.OpenElement("meshes");
        mesh->printSceneElement(printer);
        printer.CloseElement();
        streamed.assign(printer.CStr(), size_t(printer.CStrSize() - 1));
    });
    // Floor: printing the same document.
    tinyxml2::XMLDocument parsed;
    parsed.Parse(text.c_str(), text.size());
    const Figure print = measure([&] {
        tinyxml2::XMLPrinter printer;
        parsed.Print(&printer);
        if (printer.CStrSize() < 2)
            std::abort();
    });
    // Floor: parsing plus one walk reading every attribute.
    double sink = 0;
    const Figure parseWalk = measure([&] {
        tinyxml2::XMLDocument document;
        document.Parse(text.c_str(), text.size());
        const tinyxml2::XMLElement* m = document.RootElement()->FirstChildElement("mesh");
        for (const tinyxml2::XMLElement* list = m->FirstChildElement(); list;
             list = list->NextSiblingElement()) {
            for (const tinyxml2::XMLElement* item = list->FirstChildElement(); item;
                 item = item->NextSiblingElement()) {
                for (const tinyxml2::XMLAttribute* a = item->FirstAttribute(); a; a = a->Next())
                    sink += a->FloatValue();
            }
        }
    });
    // Ours, reading: parsed and read into a new mesh (deleted again).
    LcMeshSceneReader reader(&connection);
    bool exact = true;
    const Figure read = measure([&] {
        tinyxml2::XMLDocument document;
        document.Parse(text.c_str(), text.size());
        const tinyxml2::XMLElement* m = document.RootElement()->FirstChildElement("mesh");
        if (!reader.readElement(m))
            std::abort();
        LcMesh* back = reader.lastMesh;
        // Exact: every position reads back as its "%.8g" text.
        auto at8g = [](float v) {
            char text[48];
            std::snprintf(text, sizeof(text), "%.8g", double(v));
            return std::strtof(text, nullptr);
        };
        for (size_t i = 0; i < mesh->vertices.size(); i += 997)
            exact = exact && back->vertices[i].position.x == at8g(mesh->vertices[i].position.x) &&
                    back->vertices[i].position.y == at8g(mesh->vertices[i].position.y) &&
                    back->vertices[i].position.z == at8g(mesh->vertices[i].position.z);
        scene.deleteObject(back->objectId);
    });

    std::printf("mesh scene element, %d x %d quads (%.0f faces), %.1f MB of text\n", n, n, faces,
                double(text.size()) / 1e6);
    std::printf("%-28s %12s %14s\n", "", "ns/face", "peak B/face");
    auto row = [&](const char* label, const Figure& f) {
        std::printf("%-28s %12.1f %14.1f\n", label, f.seconds * 1e9 / faces,
                    double(f.extraKb) * 1024.0 / faces);
    };
    row("write, document (ours)", write);
    row("write, streamed (ours)", stream);
    row("print (TinyXML-2 floor)", print);
    row("read (ours)", read);
    row("parse + walk (TinyXML-2)", parseWalk);
    const double writeRatio = stream.seconds / print.seconds;
    std::printf("streamed text equals the document's: %s; document write / floor %.2f\n",
                streamed == text ? "yes" : "NO", write.seconds / print.seconds);
    const double readRatio = read.seconds / parseWalk.seconds;
    std::printf("streamed write / floor %.2f, read / floor %.2f (target <= 2), positions exact at %%.8g: %s\n",
                writeRatio, readRatio, exact ? "yes" : "NO");
    std::printf("(walk sum %.1f)\n", sink);
    scene.clearObjects();
    return 0;
}
