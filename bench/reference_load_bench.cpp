// The reference-mesh readers beside Assimp 5.2 on the same files, in the
// same run: the Stanford bunny of glmark2-data refined to about 1M and 4M
// triangles, written as OBJ, binary PLY, binary STL, .lcr and (1M only)
// ASCII FBX. Printed per format and size: our read until the arrays are
// filled (cache read-back and STL weld included), Assimp's ReadFile of the
// same file without post-processing (STL: joining identical vertices), their
// ratio, our whole load by stage, and peak and final memory per triangle
// beside Assimp's peak (each read in a fresh process). The import cache
// files are written beside the load: what their writes take after the read
// alone is printed apart.
// Two floors for our read: the file's bytes read straight into memory, and
// the shared parser alone on those bytes (no import cache, no mesh arrays).

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "spatial/LcBVH.h"
#include "support/BenchMeshes.h"

#include <QDir>
#include <QTemporaryDir>

#include <tbb/global_control.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident and peak resident memory of this process, bytes.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The fresh memory a stretch of work touches: a thread reads the resident
// size every 200 microseconds and adds up its rises. Falls (blocks given
// back) are not subtracted, so a block freed and another one touched count
// the second one's bytes; only a free and a touch between two readings
// cancel, and the load's blocks take longer than that to touch. Memory
// that a free leaves with the allocator and a later block takes again
// never shows: it is not fresh.
class FreshMemory
{
public:
    FreshMemory()
    {
        statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        last = resident();
        sampler = std::thread([this] {
            while (!stop.load(std::memory_order_relaxed))
            {
                sample();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~FreshMemory()
    {
        stop = true;
        sampler.join();
        ::close(statm);
    }
    // Bytes of fresh memory so far (read now, not at the last sample).
    uint64_t bytes()
    {
        sample();
        return risen.load();
    }

private:
    long resident()
    {
        char text[128];
        const ssize_t n = ::pread(statm, text, sizeof(text) - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = 0;
        // Resident less shared: the file a reader maps brings pages of the
        // page cache in, which are not the process's fresh memory.
        long size = 0, pages = 0, shared = 0;
        std::sscanf(text, "%ld %ld %ld", &size, &pages, &shared);
        return (pages - shared) * ::sysconf(_SC_PAGESIZE);
    }
    void sample()
    {
        std::lock_guard<std::mutex> lock(mutex);
        const long now = resident();
        if (now > last)
            risen += uint64_t(now - last);
        last = now;
    }
    int statm = -1;
    std::mutex mutex;
    long last = 0;
    std::atomic<uint64_t> risen{0};
    std::atomic<bool> stop{false};
    std::thread sampler;
};

void writeObj(const bench::Mesh& m, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
        std::fprintf(f, "v %.6f %.6f %.6f\n", m.positions[3 * v], m.positions[3 * v + 1],
                     m.positions[3 * v + 2]);
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
        std::fprintf(f, "f %u %u %u\n", m.faces[3 * t] + 1, m.faces[3 * t + 1] + 1,
                     m.faces[3 * t + 2] + 1);
    std::fclose(f);
}

void writePly(const bench::Mesh& m, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %u\nproperty float x\n"
                 "property float y\nproperty float z\nelement face %u\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 m.vertexCount(), m.triangleCount());
    std::fwrite(m.positions.data(), 4, m.positions.size(), f);
    for (uint32_t t = 0; t < m.triangleCount(); ++t)
    {
        const uint8_t three = 3;
        std::fwrite(&three, 1, 1, f);
        std::fwrite(&m.faces[3 * t], 4, 3, f);
    }
    std::fclose(f);
}

void writeStl(const bench::Mesh& m, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    char header[80] = "binary bench mesh";
    std::fwrite(header, 1, 80, f);
    const uint32_t count = m.triangleCount();
    std::fwrite(&count, 4, 1, f);
    for (uint32_t t = 0; t < count; ++t)
    {
        float record[12] = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                record[3 + 3 * k + i] = m.positions[3 * m.faces[3 * t + k] + i];
        std::fwrite(record, 4, 12, f);
        const uint16_t attribute = 0;
        std::fwrite(&attribute, 2, 1, f);
    }
    std::fclose(f);
}

struct StageLog
{
    std::chrono::steady_clock::time_point start;
    QString lastLine;
    QString split;     // the load's closing time-split line
    QString readSplit; // a reader's own time split, where it logs one
    std::vector<std::pair<QString, double>> stages;
    // Peak resident memory (KB, from `base`) when the read alone is done,
    // when the read and normals are done, and before the hierarchy build
    // (only the measuring child sets `base`).
    long base = -1, readAlonePeak = 0, readPeak = 0, beforeTreePeak = 0;
    LcReferenceMeshLog make()
    {
        LcReferenceMeshLog log;
        log.line = [this](const QString& line) {
            lastLine = line;
            if (line.startsWith("Load time split:"))
                split = line;
            if (line.startsWith("Read time split"))
                readSplit += (readSplit.isEmpty() ? "" : "\n    ") + line;
            if (base >= 0 && line == "Unitize..." && readAlonePeak == 0)
                readAlonePeak = statusKb("VmHWM") - base;
            if (base >= 0 && line == "Backup data...")
                readPeak = statusKb("VmHWM") - base;
            if (base >= 0 && line == "Build acceleration structure...")
                beforeTreePeak = statusKb("VmHWM") - base;
        };
        log.restartTaskTimer = [this] { start = std::chrono::steady_clock::now(); };
        log.logTaskTime = [this] {
            stages.emplace_back(lastLine, std::chrono::duration<double>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        };
        return log;
    }
};

// Our read until the arrays are filled.
bool readOnly(LcReferenceMeshData& mesh, const QString& suffix)
{
    if (suffix == "obj")
        return mesh.readObj() && mesh.readCacheFiles();
    if (suffix == "fbx")
        return mesh.readFbx() && mesh.readCacheFiles();
    if (suffix == "ply")
        return mesh.readPly();
    if (suffix == "stl")
        return mesh.readStl();
    return mesh.readBinary();
}

// --no-assimp: our own figures alone (Assimp's read and peak are skipped).
bool withAssimp = true;
// --fresh: the fresh memory of each phase of a whole load, from a load of
// its own (the sampling thread stays out of the timed load).
bool withFresh = false;

void run(const QString& folder, const QString& file, uint32_t triangles)
{
    const QString path = folder + "/" + file;
    const QString suffix = QFileInfo(file).suffix();
    // The cache files this read writes are the ones not there before it
    // (every load names its own).
    const QStringList cacheFilter{QFileInfo(file).completeBaseName() + "_*"};
    const QStringList cacheBefore = QDir(folder).entryList(cacheFilter, QDir::Files);
    double ours = 0, cacheTail = 0;
    {
        LcReferenceMeshData mesh(path, path);
        mesh.cacheFolder = folder + "/";
        ours = seconds([&] { readOnly(mesh, suffix); });
        // The cache files are written beside the load: what is left of
        // their writes once the arrays are filled (the whole load waits for
        // it before it reports success).
        cacheTail = seconds([&] { mesh.finishCacheWrites(); });
        if (mesh.triangleCount != triangles)
            std::printf("  (read %u triangles of %u)\n", mesh.triangleCount, triangles);
    }
    // Floors: the bytes read straight (fresh buffer, every page touched),
    // and the bare parse of the mapped file by the shared parser.
    double straight = 0, parse = 0;
    if (suffix != "fbx")
        straight = seconds([&] {
            FILE* f = std::fopen(path.toStdString().c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            std::vector<char> bytes(size_t(std::ftell(f)));
            std::fseek(f, 0, SEEK_SET);
            if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                std::printf("  (short read)\n");
            std::fclose(f);
        });
    // A third floor where the reader writes the import cache: the cache
    // files' bytes written straight into a file of the same folder (what
    // the page cache costs for them whoever writes them).
    double cacheWrite = 0;
    qint64 cacheBytes = 0;
    if (suffix == "obj" || suffix == "ply")
    {
        for (const QFileInfo& info : QDir(folder).entryInfoList(cacheFilter, QDir::Files))
            if (!cacheBefore.contains(info.fileName()))
                cacheBytes += info.size();
        const std::string scratch = (folder + "/cache_write_floor.tmp").toStdString();
        if (cacheBytes > 0)
            cacheWrite = seconds([&] {
                FILE* f = std::fopen(scratch.c_str(), "wb");
                std::vector<char> block(size_t(1) << 20, 1);
                for (qint64 left = cacheBytes; f && left > 0; left -= qint64(block.size()))
                    std::fwrite(block.data(), 1, size_t(std::min<qint64>(left, qint64(block.size()))), f);
                if (f)
                    std::fclose(f);
            });
        std::remove(scratch.c_str());
    }
    auto bareParse = [&] {
        return seconds([&] {
            LcFileBytes bytes;
            LcPolygonLists lists;
            std::string error;
            bytes.open(path);
            const bool ok = suffix == "obj"   ? lcReadObj(bytes.data(), bytes.size(), lists, error)
                            : suffix == "ply" ? lcReadPly(bytes.data(), bytes.size(), lists, error)
                                              : lcReadStl(bytes.data(), bytes.size(), lists, error);
            if (!ok)
                std::printf("  (parse failed: %s)\n", error.c_str());
        });
    };
    if (suffix != "lcr" && suffix != "fbx")
        parse = bareParse();
    std::string medians;
    // The OBJ read's goal is a ratio to the bare parse: both are timed three
    // times, one after the other, and their medians compared, so that
    // neither gains from running in memory the other has just warmed.
    if (suffix == "obj")
    {
        std::vector<double> oursTimes{ours}, parseTimes{parse};
        for (int repeat = 0; repeat < 2; ++repeat)
        {
            {
                LcReferenceMeshData mesh(path, path);
                mesh.cacheFolder = folder + "/";
                oursTimes.push_back(seconds([&] { readOnly(mesh, suffix); }));
                mesh.finishCacheWrites();
                for (const QFileInfo& info : QDir(folder).entryInfoList(cacheFilter, QDir::Files))
                    if (!cacheBefore.contains(info.fileName()) && !mesh.cacheBaseName.isEmpty() &&
                        info.fileName().startsWith(mesh.cacheBaseName))
                        QFile::remove(info.filePath());
            }
            parseTimes.push_back(bareParse());
        }
        std::sort(oursTimes.begin(), oursTimes.end());
        std::sort(parseTimes.begin(), parseTimes.end());
        char text[400];
        std::snprintf(text, sizeof text,
                    "    read alone and bare parse, three times each in turn: ours %.3f %.3f %.3f s, bare parse %.3f %.3f %.3f s;"
                    " medians %.3f / %.3f = %.2fx\n",
                    oursTimes[0], oursTimes[1], oursTimes[2], parseTimes[0], parseTimes[1], parseTimes[2],
                    oursTimes[1], parseTimes[1], oursTimes[1] / parseTimes[1]);
        medians = text;
    }
    double theirs = 0;
    {
        Assimp::Importer importer;
        const unsigned flags = suffix == "stl" ? aiProcess_JoinIdenticalVertices : 0u;
        if (suffix != "lcr" && withAssimp)
            theirs = seconds([&] { importer.ReadFile(path.toStdString(), flags); });
    }
    char exe[4096] = {0};
    if (::readlink("/proc/self/exe", exe, sizeof(exe) - 1) <= 0)
        return;
    // Assimp's peak memory, from its own fresh process like ours below.
    long theirPeak = 0;
    if (suffix != "lcr" && withAssimp)
    {
        const std::string command = std::string("'") + exe + "' --assimp '" + path.toStdString() + "'";
        FILE* child = ::popen(command.c_str(), "r");
        char line[256];
        while (child && std::fgets(line, sizeof(line), child))
            std::sscanf(line, "assimp %ld", &theirPeak);
        if (child)
            ::pclose(child);
    }
    // The whole load runs in a fresh process of this program, so its peak
    // and final resident memory are its own.
    double whole = 0;
    long peak = 0, after = 0, readPeak = 0, beforeTreePeak = 0, readAlonePeak = 0;
    std::vector<std::pair<std::string, double>> stages;
    std::string split, readSplit;
    {
        const std::string command = std::string("'") + exe + "' --measure '" + path.toStdString() + "' '" +
                                    folder.toStdString() + "/'";
        FILE* child = ::popen(command.c_str(), "r");
        char line[1024];
        while (child && std::fgets(line, sizeof(line), child))
        {
            double value = 0;
            char label[400];
            if (std::sscanf(line, "result %lf %ld %ld", &whole, &peak, &after) == 3)
                continue;
            if (std::sscanf(line, "peaks %ld %ld %ld", &readPeak, &beforeTreePeak, &readAlonePeak) >= 2)
                continue;
            if (std::sscanf(line, "stage %lf %399[^\n]", &value, label) == 2)
                stages.emplace_back(label, value);
            else if (std::strncmp(line, "split ", 6) == 0)
                split = line + 6;
            else if (std::strncmp(line, "readsplit ", 10) == 0)
                readSplit += std::string("    ") + (line + 10);
        }
        if (child)
            ::pclose(child);
    }
    std::string freshLines;
    if (withFresh)
    {
        const std::string command = std::string("'") + exe + "' --fresh-child '" + path.toStdString() + "' '" +
                                    folder.toStdString() + "/'";
        FILE* child = ::popen(command.c_str(), "r");
        char line[1024];
        std::string phases, alone, again;
        while (child && std::fgets(line, sizeof(line), child))
        {
            double seconds = 0, bytes = 0, arrays = 0, lists = 0;
            char label[400];
            char text[600];
            char tag[16];
            if (std::sscanf(line, "phase %15s %lf %lf %399[^\n]", tag, &seconds, &bytes, label) == 4)
            {
                const bool first = std::strcmp(tag, "first") == 0;
                std::snprintf(text, sizeof text, "      %-36s %7.3f s %7.1f B/tri fresh\n", label, seconds, bytes);
                (first ? phases : again) += text;
            }
            else if (std::sscanf(line, "held %lf %lf %lf", &bytes, &arrays, &lists) == 3)
            {
                std::snprintf(text, sizeof text,
                              "      held at the end %.1f B/tri: mesh arrays %.1f, per-vertex lists %.1f, "
                              "hierarchy and the rest %.1f\n",
                              bytes, arrays, lists, bytes - arrays - lists);
                phases += text;
            }
            else if (std::sscanf(line, "alone %lf %lf %399[^\n]", &seconds, &bytes, label) == 3)
            {
                std::snprintf(text, sizeof text, "      %-36s %7.3f s %7.1f B/tri fresh (built again alone)\n",
                              label, seconds, bytes);
                alone += text;
            }
        }
        if (child)
            ::pclose(child);
        freshLines = "    memory new to the process in a whole load (its resident size's rises), by phase:\n" + phases +
                     alone + "    the whole load again, in memory the first load gave back:\n" + again;
    }
    std::printf("%-10s %8u tris  ours %7.3f s", qPrintable(file), triangles, ours);
    if (theirs > 0)
        std::printf("  assimp %7.3f s  ratio %5.2f", theirs, ours / theirs);
    std::printf("  whole load %7.3f s (%.2fx read)  peak %5.1f B/tri  final %5.1f B/tri  peak/final %.2f\n",
                whole, whole / ours, 1024.0 * peak / triangles, 1024.0 * after / triangles,
                after > 0 ? double(peak) / after : 0.0);
    if (theirPeak > 0)
        std::printf("    assimp peak %5.1f B/tri (ours %.2fx; ours through the read and normals %5.1f B/tri, %.2fx)\n",
                    1024.0 * theirPeak / triangles, double(peak) / double(theirPeak),
                    1024.0 * readPeak / triangles, double(readPeak) / double(theirPeak));
    if (readPeak > 0)
        std::printf("    peak through the read and normals %5.1f B/tri, before the hierarchy %5.1f B/tri\n",
                    1024.0 * readPeak / triangles, 1024.0 * beforeTreePeak / triangles);
    if (readAlonePeak > 0)
        std::printf("    peak through the read alone %5.1f B/tri%s\n", 1024.0 * readAlonePeak / triangles,
                    theirPeak > 0 ? qPrintable(QString(" (%1x assimp's peak)")
                                                   .arg(double(readAlonePeak) / double(theirPeak), 0, 'f', 2))
                                  : "");
    if (parse > 0)
        std::printf("    straight read %7.3f s (ours %.2fx)  bare parse %7.3f s (ours %.2fx)\n", straight,
                    ours / straight, parse, ours / parse);
    else if (straight > 0)
        std::printf("    straight read %7.3f s (ours %.2fx)\n", straight, ours / straight);
    std::printf("%s", medians.c_str());
    if (cacheTail > 0.0005)
        std::printf("    import cache writes still running after the read alone: %.3f s more\n", cacheTail);
    if (cacheWrite > 0)
        std::printf("    import cache %.1f MB written straight %7.3f s; straight read and that write %7.3f s (ours %.2fx)\n",
                    double(cacheBytes) / 1048576.0, cacheWrite, straight + cacheWrite,
                    ours / (straight + cacheWrite));
    if (!readSplit.empty())
        std::printf("%s", readSplit.c_str());
    if (!split.empty())
        std::printf("    %s", split.c_str());
    for (const auto& stage : stages)
        if (stage.second > 0.005)
            std::printf("    %-40s %7.3f s\n", stage.first.substr(0, 40).c_str(), stage.second);
    std::printf("%s", freshLines.c_str());
}

} // namespace

// Child mode: one whole load, then its time, peak and final resident memory
// above the starting point (KB) and the timed stages.
int measure(const char* path, const char* folder)
{
    StageLog stages;
    const QString file = QString::fromLocal8Bit(path);
    LcReferenceMeshData mesh(file, file, stages.make());
    mesh.cacheFolder = QString::fromLocal8Bit(folder);
    const long before = statusKb("VmRSS");
    resetPeak();
    stages.base = before;
    const double whole = seconds([&] { mesh.load(); });
    std::printf("result %f %ld %ld\n", whole, statusKb("VmHWM") - before, statusKb("VmRSS") - before);
    std::printf("peaks %ld %ld %ld\n", stages.readPeak, stages.beforeTreePeak, stages.readAlonePeak);
    for (const auto& stage : stages.stages)
        std::printf("stage %f %s\n", stage.second, qPrintable(stage.first.left(60)));
    std::printf("split %s\n", qPrintable(stages.split));
    if (!stages.readSplit.isEmpty())
        for (const QString& line : stages.readSplit.split("\n    "))
            std::printf("readsplit %s\n", qPrintable(line));
    return 0;
}

// Child mode: one whole load with the fresh memory and the time of each
// of its phases (each begun by a log line of the load), then the per-vertex
// lists and the hierarchy built again alone, each with its own, and what
// the mesh holds at the end, all in bytes per triangle; then the whole load
// again into a new mesh, after the first has given its memory back. The
// system hands that memory out again at once, while memory this process
// never had must come from the machine's host first (on a virtual machine
// the slowest part of a page's first touch): the two loads' difference is
// what the host's memory costs the load. The load's cache files go to the
// disk beside it; their bytes are printed by run().
int freshMemory(const char* path, const char* folder)
{
    struct Mark
    {
        const char* line;
        const char* phase;
    };
    static const Mark marks[] = {
        {"Read cache...", "cache read-back"},
        {"Unitize...", "unit box"},
        {"Calculate triangle normals...", "normals"},
        {"Backup data...", "backup, statistics (lists beside)"},
        {"Build acceleration structure...", "hierarchy (lists beside)"},
        {"Build vertex neighbours", "waiting for the lists"},
        {"Upload mask...", "mask upload"},
    };
    using Clock = std::chrono::steady_clock;
    const QString file = QString::fromLocal8Bit(path);
    FreshMemory fresh;
    // One load with its phases printed under `tag`; the mesh is kept in
    // `mesh`. False when the load failed.
    // The phases of one load; the mesh keeps its log after the load, so
    // the state lives as long as the mesh and stops at the load's end.
    struct Phases
    {
        std::vector<std::pair<std::string, std::pair<double, uint64_t>>> done;
        std::string phase = "read";
        Clock::time_point start;
        uint64_t bytes = 0;
        bool open = true;
    };
    auto load = [&](const char* tag, std::unique_ptr<LcReferenceMeshData>& mesh) {
        auto state = std::make_shared<Phases>();
        state->start = Clock::now();
        state->bytes = fresh.bytes();
        FreshMemory* memory = &fresh;
        auto close = [state, memory](const std::string& next) {
            if (!state->open)
                return;
            const uint64_t now = memory->bytes();
            state->done.push_back({state->phase,
                                   {std::chrono::duration<double>(Clock::now() - state->start).count(),
                                    now - state->bytes}});
            state->phase = next;
            state->start = Clock::now();
            state->bytes = now;
            state->open = !next.empty();
        };
        const uint64_t phaseBytes = state->bytes;
        auto& phases = state->done;
        LcReferenceMeshLog log;
        log.line = [close](const QString& line) {
            for (const Mark& mark : marks)
                if (line == QLatin1String(mark.line))
                    close(mark.phase);
        };
        mesh = std::make_unique<LcReferenceMeshData>(file, file, log);
        mesh->cacheFolder = QString::fromLocal8Bit(folder);
        const uint64_t start = phaseBytes;
        const auto loadStart = Clock::now();
        if (!mesh->load())
            return false;
        const double whole = std::chrono::duration<double>(Clock::now() - loadStart).count();
        close("");
        const double T = std::max<uint32_t>(1, mesh->triangleCount);
        for (const auto& p : phases)
            std::printf("phase %s %.3f %.1f %s\n", tag, p.second.first, double(p.second.second) / T,
                        p.first.c_str());
        std::printf("phase %s %.3f %.1f %s\n", tag, whole, double(fresh.bytes() - start) / T, "whole load");
        mesh->finishCacheWrites();
        return true;
    };
    const long before = statusKb("VmRSS");
    std::unique_ptr<LcReferenceMeshData> mesh;
    if (!load("first", mesh))
        return 1;
    const double T = std::max<uint32_t>(1, mesh->triangleCount);
    // The arrays the mesh keeps, the hierarchy aside.
    uint64_t lists = 16 * (uint64_t(mesh->vertexCount) + 1);
    for (uint32_t v = 0; v < mesh->vertexLists.size(); ++v)
        lists += 4 * uint64_t(mesh->vertexLists[v].incidentTriangles.size() +
                              mesh->vertexLists[v].neighbourVertices.size());
    uint64_t groupLists = 0;
    for (const LcReferenceMeshGroup* group : mesh->groups)
        groupLists += 4 * uint64_t(group->triangles.size());
    const uint64_t arrays = 13 * uint64_t(mesh->vertexCount) + 12 * uint64_t(mesh->normalCount) +
                            (mesh->colors ? 3 * uint64_t(mesh->colorCount) : 0) +
                            (mesh->texCoords ? 8 * uint64_t(mesh->texCoordCount) : 0) +
                            (sizeof(LcReferenceMeshTriangle) + 12) * uint64_t(mesh->triangleCount) + groupLists;
    const double held = 1024.0 * double(statusKb("VmRSS") - before);
    std::printf("held %.1f %.1f %.1f\n", held / T, double(arrays) / T, double(lists) / T);
    // The lists and the hierarchy again, each alone: the old ones are given
    // back first.
    uint64_t at = fresh.bytes();
    auto again = Clock::now();
    mesh->buildVertexNeighbours();
    std::printf("alone %.3f %.1f %s\n", std::chrono::duration<double>(Clock::now() - again).count(),
                double(fresh.bytes() - at) / T, "per-vertex lists");
    mesh->bvh.reset();
    at = fresh.bytes();
    again = Clock::now();
    mesh->buildHierarchy(LcBVHLog());
    std::printf("alone %.3f %.1f %s\n", std::chrono::duration<double>(Clock::now() - again).count(),
                double(fresh.bytes() - at) / T, "hierarchy");
    mesh.reset();
    return load("again", mesh) ? 0 : 1;
}

// Child mode: Assimp's read of the file as measured above, printing its peak
// resident memory above the starting point (KB).
int measureAssimp(const char* path)
{
    const std::string file = path;
    const bool stl = file.size() > 4 && file.compare(file.size() - 4, 4, ".stl") == 0;
    Assimp::Importer importer;
    const long before = statusKb("VmRSS");
    resetPeak();
    importer.ReadFile(file, stl ? aiProcess_JoinIdenticalVertices : 0u);
    std::printf("assimp %ld\n", statusKb("VmHWM") - before);
    return 0;
}

// Child mode: our read alone, `times` times in this process, each time in
// seconds (for profiling and back-to-back comparisons of one format).
int readTimes(const char* path, const char* folder, int times)
{
    const QString file = QString::fromLocal8Bit(path);
    for (int i = 0; i < times; ++i)
    {
        StageLog stages;
        LcReferenceMeshData mesh(file, file, stages.make());
        mesh.cacheFolder = QString::fromLocal8Bit(folder);
        const double time = seconds([&] { readOnly(mesh, QFileInfo(file).suffix()); });
        const double tail = seconds([&] { mesh.finishCacheWrites(); });
        std::printf("read %.3f s (cache writes %.3f s more)\n", time, tail);
        if (!stages.readSplit.isEmpty())
            std::printf("    %s\n", qPrintable(stages.readSplit));
    }
    return 0;
}

// Child mode: the bare parse alone, `times` times on `threads` threads,
// each time in seconds (for comparing parser changes on a busy machine,
// where one thread's minimum is steadier than a parallel run's).
int parseTimes(const char* path, int times, int threads)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(std::max(1, threads)));
    const std::string file = path;
    const std::string suffix = file.substr(file.find_last_of('.') + 1);
    for (int i = 0; i < times; ++i)
    {
        const double time = seconds([&] {
            LcFileBytes bytes;
            LcPolygonLists lists;
            std::string error;
            bytes.open(file);
            const bool ok = suffix == "obj"   ? lcReadObj(bytes.data(), bytes.size(), lists, error)
                            : suffix == "ply" ? lcReadPly(bytes.data(), bytes.size(), lists, error)
                                              : lcReadStl(bytes.data(), bytes.size(), lists, error);
            if (!ok)
                std::printf("  (parse failed: %s)\n", error.c_str());
        });
        std::printf("parse %.3f s\n", time);
    }
    return 0;
}

// Processor seconds of this process so far (user and system, every thread).
double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Child mode: one whole load, then the per-vertex lists built again
// `times` times on `threads` threads, each time in wall and processor
// seconds (the lists run beside the hierarchy in a load, so their processor
// time is what the tree loses); then checksums of the lists and of the
// arrays, for comparing two builds.
int listTimes(const char* path, const char* folder, int times, int threads)
{
    const QString file = QString::fromLocal8Bit(path);
    LcReferenceMeshData mesh(file, file);
    mesh.cacheFolder = QString::fromLocal8Bit(folder);
    if (!mesh.load())
        return 1;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(std::max(1, threads)));
    for (int i = 0; i < times; ++i)
    {
        const double before = processorSeconds();
        const double wall = seconds([&] { mesh.buildVertexNeighbours(); });
        std::printf("vertex lists %.3f s, processor %.3f s (%d threads)\n", wall, processorSeconds() - before,
                    threads);
    }
    // A checksum of every list, entry by entry, for comparing two builds.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
    for (uint32_t v = 0; v < mesh.vertexLists.size(); ++v)
    {
        const LcReferenceMeshVertexLists lists = mesh.vertexLists[v];
        mix(lists.incidentTriangles.size());
        for (uint32_t t : lists.incidentTriangles)
            mix(t);
        mix(lists.neighbourVertices.size());
        for (uint32_t w : lists.neighbourVertices)
            mix(w);
    }
    std::printf("vertex lists checksum %016llx\n", static_cast<unsigned long long>(hash));
    // And of the arrays the load made, bit for bit.
    hash = 1469598103934665603ull;
    auto mixBytes = [&](const void* bytes, size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < size; ++i)
            mix(p[i]);
    };
    mixBytes(mesh.positions.get(), sizeof(float) * 3 * size_t(mesh.vertexCount));
    mixBytes(mesh.normals.get(), sizeof(float) * 3 * size_t(mesh.normalCount));
    mixBytes(mesh.triangleNormals.get(), sizeof(float) * 3 * size_t(mesh.triangleCount));
    for (uint32_t t = 0; t < mesh.triangleCount; ++t)
    {
        const LcReferenceMeshTriangle& triangle = mesh.triangles[t];
        mixBytes(triangle.cornerVertices, sizeof(triangle.cornerVertices));
        mixBytes(triangle.cornerNormals, sizeof(triangle.cornerNormals));
        mixBytes(triangle.cornerTexCoords, sizeof(triangle.cornerTexCoords));
        mix(triangle.group);
    }
    std::printf("arrays checksum %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}

// Child mode: one whole load, then the hierarchy built again `times` times
// over the same arrays, each build with its wall, processor and system
// seconds, page faults and phases. The load's own build takes memory the
// process never had; the later ones take back what the previous tree gave
// up, so the difference is what fresh memory costs the build.
int treeTimes(const char* path, const char* folder, int times)
{
    using Clock = std::chrono::steady_clock;
    rusage r0{}, r1{};
    auto span = [](const timeval& a, const timeval& b) {
        return double(b.tv_sec - a.tv_sec) + 1e-6 * double(b.tv_usec - a.tv_usec);
    };
    // The load's own build, its figures taken at the log lines around it
    // (the per-vertex lists run beside it and count in the process's).
    bool inTree = false;
    Clock::time_point treeStart;
    double loadWall = 0;
    LcReferenceMeshLog log;
    log.line = [&](const QString& text) {
        inTree = text == "Build acceleration structure...";
        if (!inTree)
            return;
        ::getrusage(RUSAGE_SELF, &r0);
        treeStart = Clock::now();
    };
    log.logTaskTime = [&] {
        if (!inTree)
            return;
        loadWall = std::chrono::duration<double>(Clock::now() - treeStart).count();
        ::getrusage(RUSAGE_SELF, &r1);
        inTree = false;
    };
    const QString file = QString::fromLocal8Bit(path);
    LcReferenceMeshData mesh(file, file, log);
    mesh.cacheFolder = QString::fromLocal8Bit(folder);
    auto print = [&](const char* what, double wall) {
        const LcBVHBuildPhases& phases = mesh.bvh->buildPhases();
        std::printf("%s: %.3f s, processor %.3f s (system %.3f s), %ld page faults; records %.3f, "
                    "binned splits %.3f, small ranges and wide nodes %.3f s\n",
                    what, wall, span(r0.ru_utime, r1.ru_utime) + span(r0.ru_stime, r1.ru_stime),
                    span(r0.ru_stime, r1.ru_stime), r1.ru_minflt - r0.ru_minflt, phases.records,
                    phases.splits, phases.fold);
    };
    if (!mesh.load() || !mesh.bvh)
        return 1;
    print("hierarchy in the load (vertex lists beside it)", loadWall);
    for (int i = 0; i < times; ++i)
    {
        mesh.bvh.reset();
        ::getrusage(RUSAGE_SELF, &r0);
        const double wall = seconds([&] { mesh.buildHierarchy(LcBVHLog()); });
        ::getrusage(RUSAGE_SELF, &r1);
        print("hierarchy again", wall);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--parse")
        return parseTimes(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--measure")
        return measure(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--fresh-child")
        return freshMemory(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--read")
        return readTimes(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 6 && std::string(argv[1]) == "--lists")
        return listTimes(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc == 5 && std::string(argv[1]) == "--tree")
        return treeTimes(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "--assimp")
        return measureAssimp(argv[2]);
    // --keep FOLDER: writes the files there, measures nothing and keeps them
    // (for profiling one load with --measure, the read alone with --read
    // FILE FOLDER TIMES, the per-vertex lists with --lists FILE FOLDER
    // TIMES THREADS, or the hierarchy in the load beside the same build
    // again with --tree FILE FOLDER TIMES). --only SUFFIX: that format
    // alone (repeated: those formats); --small: the 1.1M bunny alone;
    // --no-assimp: no peer; --fresh: the fresh memory of each phase too.
    const bool keep = argc == 3 && std::string(argv[1]) == "--keep";
    std::vector<std::string> only;
    bool small = false;
    for (int i = 1; i < argc && !keep; ++i)
    {
        if (std::string(argv[i]) == "--only" && i + 1 < argc)
            only.push_back(std::string(".") + argv[++i]);
        else if (std::string(argv[i]) == "--small")
            small = true;
        else if (std::string(argv[i]) == "--no-assimp")
            withAssimp = false;
        else if (std::string(argv[i]) == "--fresh")
            withFresh = true;
    }
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("bunny not found (glmark2-data)\n");
        return 1;
    }
    QTemporaryDir folder;
    const QString dir = keep ? QString::fromLocal8Bit(argv[2]) : folder.path();
    bench::Mesh m = bench::subdivide(bench::subdivide(bunny, false), false);
    for (int level = 0; level < (small ? 1 : 2); ++level)
    {
        const std::string base = dir.toStdString() + "/bunny" + std::to_string(level);
        writeObj(m, base + ".obj");
        writePly(m, base + ".ply");
        writeStl(m, base + ".stl");
        const uint32_t triangles = m.triangleCount();
        {
            const QString ply = QString::fromStdString(base + ".ply");
            LcReferenceMeshData mesh(ply, ply);
            mesh.cacheFolder = dir + "/";
            mesh.load();
            mesh.writeBinary(QString::fromStdString(base + ".lcr"), false);
            if (level == 0)
                mesh.writeFbx(QString::fromStdString(base + ".fbx"));
        }
        std::printf("== bunny %u triangles\n", triangles);
        if (keep)
        {
            if (level == 0)
                m = bench::subdivide(m, false);
            continue;
        }
        for (const char* suffix : {".obj", ".ply", ".stl", ".lcr", ".fbx"})
        {
            if ((level == 1 && std::string(suffix) == ".fbx") || (!only.empty() && std::find(only.begin(), only.end(), suffix) == only.end()))
                continue;
            run(dir, QString::fromStdString("bunny" + std::to_string(level) + suffix), triangles);
        }
        for (const char* suffix : {".obj", ".ply", ".stl", ".lcr", ".fbx"})
            QFile::remove(QString::fromStdString(base + suffix));
        if (level == 0)
            m = bench::subdivide(m, false);
    }
    return 0;
}
