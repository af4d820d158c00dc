// The glue feature in the real window on the bunny refined to 1.1M triangles
// (glmark2-data's bunny, midpoint refinement twice, synthetic vertex
// colours), beside OpenVDB's own round trip on the same triangles:
// meshToLevelSet with the standard half width, then volumeToMesh at
// adaptivity 0, as `vdb_tool -mesh2ls dim=D -ls2mesh` does. D = 256, 512 and
// 1024 voxels along the largest extent. Printed: seconds and peak resident
// memory of each, their ratios, output faces and the glue's stage times (from
// its log). Then the colour transfer onto the glue output at D = 512 on 8
// threads beside the bare hierarchy's two-sided rays on the same rays, with
// Embree 3's rate (a forward and a backward ray per vertex) beside.
//
//   glue_bench [--quick]    quick: the bunny refined once, D = 256 only

#include "common/LcEigenMesh.h"
#include "framework/LcLogDevice.h"
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"
#include "objects/referencemesh/objectfeatures/glue/GlueVolume.h"
#include "spatial/LcBVH.h"
#include "support/ToolBench.h"

#include <embree3/rtcore.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstring>

namespace
{

using Clock = std::chrono::steady_clock;

// Wall-clock seconds of one call of work on a monotonic clock, so a change of system time cannot
// bend the figure. It includes the destruction of whatever work holds locally, as in
// vdbRoundTrip().
double seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Finds the line of the process status that starts with key and reads the number after it. The key
// must carry its colon ("VmRSS:"), because atol skips blanks but would stop at a colon and give 0.
// A key that is not found gives -1.
long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

// Peak resident memory of a stretch of work above the level before it (the
// kernel's high-water mark, reset first).
struct PeakRss
{
    // Resident kB when the measurement begins; megabytes() subtracts it from the high-water mark.
    long base = 0;
    // False when the kernel's mark could not be lowered, in which case an older peak would pass
    // for this one and megabytes() reports -1.
    bool resettable = true;
    PeakRss()
    {
        // Returns freed heap pages to the system first. If they stayed resident, the measured work
        // could reuse them without raising the mark and would look cheaper than it is.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        base = statusKb("VmRSS:");
        // After a successful reset the mark sits at the current level; 1024 kB of slack covers
        // growth between the two readings. With a base of 500000 kB, a mark of 500300 passes and
        // one of 900000 does not.
        resettable = statusKb("VmHWM:") <= base + 1024;
    }
    // The mark belongs to the whole process, so each measurement must be read before the next
    // PeakRss resets it.
    double megabytes() const { return resettable ? (statusKb("VmHWM:") - base) / 1024.0 : -1.0; }
};

// Resident memory through a run, sampled every millisecond by a thread of
// its own, beside the lines the run logs with their times: the stage in
// which the peak falls and the peak of every stage.
struct MemoryTrace
{
    using Time = Clock::time_point;
    // Written by the sampler thread alone while it runs; read it only after stop() has joined that
    // thread.
    std::vector<std::pair<Time, long>> samples;
    std::vector<std::pair<Time, QString>> lines;
    std::atomic<bool> running{false};
    std::thread sampler;
    // Kept because a connection to a lambda without a receiver object can be ended only through
    // this handle.
    QMetaObject::Connection connection;
    long base = 0;

    static long residentKb()
    {
        std::ifstream in("/proc/self/statm");
        long size = 0, resident = 0;
        in >> size >> resident;
        // The second field of statm counts pages, so it is scaled by the page size in kB: with
        // pages of 4096 bytes, 1000 pages are 4000 kB.
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    }
    // Every start() needs a matching stop() before the object is destroyed or started again: a
    // std::thread that is still joinable ends the program when it is destroyed or assigned over.
    void start(LcLogDevice* log)
    {
        samples.clear();
        lines.clear();
        // Reserved before the base is read and before the sampler starts, so the buffer never has
        // to grow during the measured run.
        samples.reserve(1 << 16);
        base = residentKb();
        // The lambda holds this and has no receiver object, so it runs directly on the thread that
        // logs, and the MemoryTrace must keep its address until stop(). Blank log texts are left
        // out because they would open stages without a name.
        connection = QObject::connect(log, &LcLogDevice::signalAddLogWidgetText, [this](const QString& text) {
            if (text.trimmed().size() > 0)
                lines.emplace_back(Clock::now(), text.trimmed());
        });
        running = true;
        sampler = std::thread([this] {
            while (running)
            {
                const long kb = residentKb();
                // Sampling stops silently at the reserved size instead of reallocating inside the
                // run. 65536 samples with at least 1 ms between them cover a little over a minute;
                // later stages then have no samples and print() leaves them out.
                if (samples.size() < samples.capacity())
                    samples.emplace_back(Clock::now(), kb);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop()
    {
        running = false;
        // Joining makes the samples complete and visible to the calling thread before print()
        // reads them.
        sampler.join();
        QObject::disconnect(connection);
    }
    // Each stage (from one logged line to the next) with its highest
    // resident memory above the start, and the stage of the run's peak.
    void print() const
    {
        if (samples.empty() || lines.empty())
            return;
        long top = 0;
        QString topStage;
        std::printf("      resident memory above the start, highest in each stage (sampled every ms):\n");
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const Time from = lines[i].first;
            // A stage ends where the next line was logged, and the last one at the final sample.
            // Both ends are inclusive, so a sample exactly on a boundary counts for both stages.
            const Time to = i + 1 < lines.size() ? lines[i + 1].first : samples.back().first;
            long high = -1;
            for (const auto& sample : samples)
                if (sample.first >= from && sample.first <= to)
                    high = std::max(high, sample.second - base);
            // A stage shorter than the gap between two samples can have none inside it; it is left
            // out rather than shown with a made-up figure.
            if (high < 0)
                continue;
            // Strictly greater, so among stages with equal peaks the first one is named.
            if (high > top)
            {
                top = high;
                topStage = lines[i].second;
            }
            std::printf("        %-44s %8.0f MB\n", lines[i].second.left(44).toUtf8().constData(), high / 1024.0);
        }
        std::printf("      peak %.0f MB in \"%s\"\n", top / 1024.0, topStage.toUtf8().constData());
    }
};

// One side's result for a table row. The megabytes can be -1 when the peak could not be measured,
// and for OpenVDB the faces are triangles and quads together, a quad counting as one.
struct Figures
{
    double seconds = 0.0;
    double megabytes = 0.0;
    size_t faces = 0;
};

Figures vdbRoundTrip(const bench::Mesh& mesh, float voxel)
{
    Figures f;
    PeakRss peak;
    // The conversion to OpenVDB's point and triangle lists is timed too, as part of the round trip
    // from the same mesh arrays.
    f.seconds = seconds([&] {
        std::vector<openvdb::Vec3s> points(mesh.vertexCount());
        for (uint32_t v = 0; v < mesh.vertexCount(); ++v)
            points[v] = openvdb::Vec3s(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
        std::vector<openvdb::Vec3I> triangles(mesh.triangleCount());
        for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
            triangles[t] = openvdb::Vec3I(mesh.faces[3 * t], mesh.faces[3 * t + 1], mesh.faces[3 * t + 2]);
        openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform(double(voxel));
        // The half width is given in voxels, not world units, so the narrow band scales with the
        // voxel size in the transform.
        openvdb::FloatGrid::Ptr grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(
            *transform, points, triangles, float(openvdb::LEVEL_SET_HALF_WIDTH));
        std::vector<openvdb::Vec3s> outPoints;
        std::vector<openvdb::Vec3I> outTriangles;
        std::vector<openvdb::Vec4I> outQuads;
        // The two zeros are the isovalue, which is the surface itself in a level set, and the
        // adaptivity, which keeps the output from being simplified into larger polygons.
        openvdb::tools::volumeToMesh(*grid, outPoints, outTriangles, outQuads, 0.0, 0.0);
        f.faces = outTriangles.size() + outQuads.size();
    });
    // Read after the lists and the grid are freed, which does no harm: the high-water mark does
    // not fall when memory is released.
    f.megabytes = peak.megabytes();
    return f;
}

// The bunny as binary PLY with a colour per vertex (red along x, green
// along y, blue along z).
bool writeColouredPly(const QString& path, const bench::Mesh& mesh)
{
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t v = 0; v < mesh.vertexCount(); ++v)
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = std::min(lo[c], mesh.positions[3 * v + c]);
            hi[c] = std::max(hi[c], mesh.positions[3 * v + c]);
        }
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.vertexCount()
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
           "property uchar blue\nelement face "
        << mesh.triangleCount() << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (uint32_t v = 0; v < mesh.vertexCount(); ++v)
    {
        // Vertex records are packed by hand to match the header: 12 bytes of position and 3 of
        // colour, 15 in all with no padding. The floats go out in the machine's own byte order, so
        // the header's little-endian claim holds on little-endian machines.
        out.write(reinterpret_cast<const char*>(&mesh.positions[3 * v]), 12);
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = uint8_t(255.0f * (mesh.positions[3 * v + c] - lo[c]) / std::max(hi[c] - lo[c], 1e-9f));
        out.write(reinterpret_cast<const char*>(rgb), 3);
    }
    for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
    {
        const uint8_t three = 3;
        out.write(reinterpret_cast<const char*>(&three), 1);
        const int32_t corners[3] = {int32_t(mesh.faces[3 * t]), int32_t(mesh.faces[3 * t + 1]),
                                    int32_t(mesh.faces[3 * t + 2])};
        out.write(reinterpret_cast<const char*>(corners), 12);
    }
    return bool(out);
}

// The non-empty lines of the window's log file. An unreadable file gives an empty list, and
// printStages() then books the whole time under "rest".
QStringList logLines(const bench::ToolBench& b)
{
    QFile file(b.folder.path() + "/zovidiz_log.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Empties the log before a run, so that logLines() afterwards does not return the stages of an
// earlier resolution.
void clearLog(const bench::ToolBench& b)
{
    QFile file(b.folder.path() + "/zovidiz_log.txt");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

// The glue's stage times from its log: each "Done in" line belongs to the
// step logged before it; the volume steps log their own seconds.
void printStages(const QStringList& lines, double whole)
{
    // Name of the latest step seen, used when its "Done in" line arrives. Lines with "Got" or
    // "Triangulated" leave it alone, so details logged in between do not take over the step's
    // name.
    QString step;
    double sum = 0.0;
    for (const QString& line : lines)
    {
        const QString text = line.trimmed();
        if (text.contains("Done in"))
        {
            // Skips the 7 letters of "Done in" and one blank, then takes the text up to the next
            // blank: "Done in 1.25 s" gives 1.25. Text that is no number counts as 0.
            const double secs = text.mid(text.indexOf("Done in") + 8).section(' ', 0, 0).toDouble();
            sum += secs;
            std::printf("      %-22s %8.3f s\n", step.left(22).toUtf8().constData(), secs);
        }
        else if (text.contains("Mesh to volume ") || text.contains("Volume to mesh "))
        {
            const QString name = text.contains("Mesh to volume") ? "mesh to volume" : "volume to mesh";
            const int at = text.indexOf(name == "mesh to volume" ? "Mesh to volume " : "Volume to mesh ");
            // Both markers are 15 characters long with their last blank, so one offset serves
            // either.
            const double secs = text.mid(at + 15).section(' ', 0, 0).toDouble();
            sum += secs;
            std::printf("      %-22s %8.3f s\n", name.toUtf8().constData(), secs);
        }
        else if (!text.contains("Got") && !text.contains("Triangulated"))
            step = text.contains("Init mesh") || text.contains("Gathered") ? QString("gather")
                   : text.contains("Build borders") ? QString("border loops")
                   : text.contains("Triangulate") ? QString("caps")
                   : text.contains("Build points") || text.contains("Build triangles") ? QString("input lists")
                   : text.contains("Fill result") ? QString("result fill")
                   : text.contains("Build normals") ? QString("normals") : text;
    }
    // The library's own copies of the input, the estimate, the progress
    // display (each step lets the window draw the bar) and the run's
    // framework around the feature.
    std::printf("      %-22s %8.3f s\n", "rest", whole - sum);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before the bench window or any other widget is made.
    QApplication app(argc, argv);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--quick") == 0;

    bench::ToolBench b;
    if (!b.open("glue_bench"))
        return 0;
    bench::Mesh bunny;
    if (!bench::readObj(bench::defaultBunnyPath(), bunny))
    {
        std::printf("glue_bench: no bunny at %s; skipped\n", bench::defaultBunnyPath());
        return 0;
    }
    // Midpoint refinement makes four triangles of one, so two rounds multiply the count by 16 and
    // the quick run's single round by 4.
    for (int i = 0; i < (quick ? 1 : 2); ++i)
        bunny = bench::subdivide(bunny, false);
    const QString path = b.folder.path() + "/bunny.ply";
    writeColouredPly(path, bunny);
    LcReferenceMesh* reference = b.loadReference(path);
    if (!reference || reference->triangleCount == 0)
    {
        std::printf("glue_bench: the bunny did not load; skipped\n");
        return 0;
    }
    LcGlue* glue = nullptr;
    for (LcObjectFeature* f : qAsConst(reference->features))
        if (auto* typed = qobject_cast<LcGlue*>(f))
            glue = typed;
    auto* resolution = qobject_cast<QSpinBox*>(reference->findWidget("glue_resolution"));
    auto* process = qobject_cast<QAbstractButton*>(reference->findWidget("glue_process"));
    auto* reset = qobject_cast<QAbstractButton*>(reference->findWidget("glue_reset"));
    if (!glue || !resolution || !process || !reset)
    {
        std::printf("glue_bench: no glue panel; skipped\n");
        return 0;
    }
    // Done once ahead of the loop, so its cost does not land in the first row's time.
    glueVolumeInitialize();
    std::printf("glue_bench: bunny %u triangles, %u vertices%s\n", reference->triangleCount,
                reference->vertexCount, quick ? " (quick)" : "");
    bench::printLoad("at start");

    std::printf("\n  whole glue run (gather to normals, colours off) vs OpenVDB meshToLevelSet + volumeToMesh\n");
    std::printf("  (the run without the frame that then shows its result: that frame is timed apart below)\n");
    std::printf("  %5s %10s | %9s %9s %6s | %9s %9s %6s | %10s %10s\n", "D", "voxel", "glue s", "vdb s", "ratio",
                "glue MB", "vdb MB", "ratio", "glue faces", "vdb faces");
    // OpenVDB's side carries no colours, so the transfer is kept out of the compared run and timed
    // by itself further down.
    reference->setButtonChecked("glue_keepVertexColors", false);
    const std::vector<int> sizes = quick ? std::vector<int>{256} : std::vector<int>{256, 512, 1024};
    std::vector<QStringList> stageLogs;
    std::vector<std::unique_ptr<MemoryTrace>> traces;
    std::vector<double> wholes;
    std::vector<double> frames;
    for (int D : sizes)
    {
        // A spin box clamps setValue() to its maximum, so the limit is raised first; otherwise a
        // large D would quietly run at a smaller one.
        resolution->setMaximum(std::max(resolution->maximum(), D));
        resolution->setValue(D);
        clearLog(b);
        Figures ours;
        {
            // The row's run ends at the result's normals: the window's
            // repaints are held back meanwhile (the progress bar still
            // draws), and the frame that shows the result (render data
            // upload and a whole frame by the software renderer) is timed
            // on its own after it.
            PeakRss peak;
            // Held by pointer because the sampler thread and the log connection keep the trace's
            // address, which must not move when the vector grows; its atomic and thread also rule
            // out copying.
            traces.push_back(std::make_unique<MemoryTrace>());
            traces.back()->start(b.window->interface->logDevice);
            b.window->interface->setRepaintBlocked(true);
            b.viewport->setUpdatesEnabled(false);
            ours.seconds = seconds([&] { process->click(); });
            b.viewport->setUpdatesEnabled(true);
            b.window->interface->setRepaintBlocked(false);
            ours.megabytes = peak.megabytes();
            traces.back()->stop();
        }
        // repaint() draws before it returns, whereas update() would only schedule the frame and
        // leave nothing to time.
        const double frame = seconds([&] { b.viewport->repaint(); });
        frames.push_back(frame);
        if (!glue->hasResult())
        {
            std::printf("  %5d: no result (refused or failed)\n", D);
            traces.pop_back();
            continue;
        }
        ours.faces = glue->result->numFaces;
        stageLogs.push_back(logLines(b));
        wholes.push_back(ours.seconds);
        // The voxel size the glue used for this D goes to OpenVDB as well, so both sides work at
        // the same spacing. It is read before the reset.
        const float voxel = glue->voxelSize;
        reset->click();
        const Figures peer = vdbRoundTrip(bunny, voxel);
        // Ratios are the glue's figure over OpenVDB's, so below 1 favours the glue. An unmeasured
        // peak of -1 prints a memory ratio of 0.
        std::printf("  %5d %10.3g | %9.2f %9.2f %6.2f | %9.0f %9.0f %6.2f | %10zu %10zu\n", D, voxel, ours.seconds,
                    peer.seconds, ours.seconds / peer.seconds, ours.megabytes, peer.megabytes,
                    peer.megabytes > 0 ? ours.megabytes / peer.megabytes : 0.0, ours.faces, peer.faces);
        std::fflush(stdout);
    }
    for (size_t i = 0; i < stageLogs.size(); ++i)
    {
        std::printf("    stages at D = %d:\n", sizes[i]);
        printStages(stageLogs[i], wholes[i]);
        traces[i]->print();
        std::printf("      %-22s %8.3f s  (after the run, outside the row)\n", "frame with the result", frames[i]);
    }
    std::printf("    one frame of the window with the bunny: %.0f ms\n", b.frameMs(5));
    bench::printLoad("after the round trips");

    // Colour transfer: the glue output, then the transfer alone on 8
    // threads, beside the bare hierarchy on the same rays and Embree.
    const int D = quick ? 256 : 512;
    resolution->setValue(D);
    // The loop reset the glue after each row, so a result is made again here, before the thread
    // limit below takes effect.
    process->click();
    if (!glue->hasResult() || !reference->bvh)
    {
        std::printf("  no glue result at D = %d for the colour transfer\n", D);
        return 0;
    }
    // Caps TBB's parallelism until main() returns, and so covers all the timings that follow. It
    // is an upper limit: a machine with fewer cores does not gain threads by it.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
    reference->setButtonChecked("glue_keepVertexColors", true);
    const uint32_t n = glue->result->numVertices;
    // Both arrays belong to the caller and are released with std::free once the comparison is
    // done.
    float* positions = glue->result->newFloatPositions();
    float* normals = glue->result->newFloatNormals();
    std::vector<float> bareT(n), embreeT(n);

    // Keeps the shortest of several rounds, since other work on the machine can only lengthen a
    // round.
    auto best = [](int rounds, const std::function<void()>& work) {
        double t = 1e30;
        for (int r = 0; r < rounds; ++r)
            t = std::min(t, seconds(work));
        return t;
    };
    const double oursS = best(3, [&] { glue->transferColors(); });
    const double bareS = best(3, [&] {
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
            for (uint32_t i = r.begin(); i != r.end(); ++i)
            {
                LcRay ray(Point3(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]),
                          Point3(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]));
                uint32_t primitive = 0;
                float t = 0, u = 0, v = 0;
                // A miss is stored as infinity, the same mark the Embree loop leaves, so the two
                // lists can be compared entry by entry.
                bareT[i] = reference->bvh->intersectRay(ray, primitive, t, u, v, false, true) ? t : INFINITY;
            }
        });
    });

    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, bunny.positions.data(), 0,
                               3 * sizeof(float), bunny.vertexCount());
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, bunny.faces.data(), 0,
                               3 * sizeof(uint32_t), bunny.triangleCount());
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    // The scene took its own reference when the geometry was attached, so the local one can go;
    // rtcReleaseScene() later frees both.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    const double embreeS = best(3, [&] {
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            for (uint32_t i = r.begin(); i != r.end(); ++i)
            {
                float nearest = INFINITY;
                // The backward ray ends at the distance the forward ray found, so it can report
                // only a nearer hit. With a forward hit at 0.3, the second ray searches up to 0.3,
                // and a hit at 0.1 replaces it.
                for (const float sign : {1.0f, -1.0f})
                {
                    RTCRayHit rh;
                    rh.ray.org_x = positions[3 * i];
                    rh.ray.org_y = positions[3 * i + 1];
                    rh.ray.org_z = positions[3 * i + 2];
                    rh.ray.dir_x = sign * normals[3 * i];
                    rh.ray.dir_y = sign * normals[3 * i + 1];
                    rh.ray.dir_z = sign * normals[3 * i + 2];
                    rh.ray.tnear = 0.0f;
                    rh.ray.tfar = nearest;
                    rh.ray.mask = 0xFFFFFFFF;
                    rh.ray.time = 0.0f;
                    rh.ray.flags = 0;
                    // Set anew for each ray, because Embree writes it only on a hit and a value
                    // left from before would read as one.
                    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(scene, &context, &rh);
                    if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID)
                        nearest = rh.ray.tfar;
                }
                embreeT[i] = nearest;
            }
        });
    });
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    size_t agree = 0;
    for (uint32_t i = 0; i < n; ++i)
        agree += (std::isinf(bareT[i]) && std::isinf(embreeT[i])) ||
                 std::fabs(std::fabs(bareT[i]) - embreeT[i]) <= 1e-4f * (1.0f + embreeT[i]);
    std::free(positions);
    std::free(normals);

    std::printf("\n  colour transfer onto the glue output at D = %d (%u vertices, 8 threads)\n", D, n);
    std::printf("  %-34s %12.0f rays/s\n", "glue transferColors", n / oursS);
    std::printf("  %-34s %12.0f rays/s\n", "bare hierarchy, two-sided", n / bareS);
    std::printf("  %-34s %12.0f rays/s\n", "Embree 3, forward + backward", n / embreeS);
    // These two ratios divide times, unlike the rates above: 2.00 means the first named takes
    // twice as long. Embree's two rays per vertex count as one in its rate, matching the single
    // two-sided ray.
    std::printf("  transfer / bare rays: %.2f x   bare / Embree: %.2f x   nearest |t| agree: %.2f %%\n",
                oursS / bareS, bareS / embreeS, 100.0 * double(agree) / double(std::max(n, 1u)));
    bench::printLoad("at the end");
    return 0;
}
