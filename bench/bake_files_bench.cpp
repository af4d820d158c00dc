// The bake's geometry and map files beside their peers, in the same run:
// bake triangles with tangent frames beside Assimp's aiProcess_CalcTangentSpace
// on the bunny decimated to 100k and 1M faces with a two-triangles-per-cell
// atlas; the subdivision driver beside the bare Catmull-Clark kernel loop;
// edge padding beside a bare streaming pass, on one and on all threads;
// TGA and TIFF writers beside a bare write of the same bytes (temporary
// file, fsync, rename) and float TIFF beside libtiff's TIFFWriteEncodedStrip;
// the peak heap of post-processing.
#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"
#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"
#include "objects/mesh/objectfeatures/bake/LcBakePostProcess.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"
#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"

#include "support/BenchMemory.h"
#include "support/BenchMeshes.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <tbb/global_control.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// Times one call by the wall, on a clock that never steps backwards, so time spent waiting for the
// disk or for other threads counts as well.
double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the shortest of the repetitions, the one least disturbed by other load. Everything inside
// the callable is timed, so untimed setup has to stay outside it. With runs at 0 or below, the
// result is the starting 1e30.
double best(int runs, const std::function<void()>& work)
{
    double b = 1e30;
    for (int r = 0; r < runs; ++r)
        b = std::min(b, seconds(work));
    return b;
}

// Takes both times in seconds and prints milliseconds. The ratio is ours over the peer's, so below
// 1 ours is faster: 0.2 s beside 0.1 s prints 200.0 ms, 100.0 ms and 2.00.
void row(const char* what, double ours, const char* peer, double theirs)
{
    std::printf("  %-44s ours %9.1f ms   %-34s %9.1f ms   ratio %.2f\n", what, ours * 1e3, peer, theirs * 1e3,
                ours / theirs);
}

// Feeds the mesh through the decimator and copies the survivors out. The copying loops read the
// first vertexCount and triangleCount entries, so they rely on the decimator leaving what remains
// packed at the front, with triangle indices that refer to that packed range.
bench::Mesh decimated(const bench::Mesh& in, uint32_t target)
{
    QuadricDecimator d;
    d.reserve(int32_t(in.vertexCount()), int32_t(in.triangleCount()));
    for (uint32_t v = 0; v < in.vertexCount(); ++v)
        d.addVertex(in.positions[3 * v], in.positions[3 * v + 1], in.positions[3 * v + 2], 0.0f);
    for (uint32_t t = 0; t < in.triangleCount(); ++t)
        d.addTriangle(int32_t(in.faces[3 * t]), int32_t(in.faces[3 * t + 1]), int32_t(in.faces[3 * t + 2]));
    d.decimate(int32_t(target));
    bench::Mesh out;
    for (int32_t v = 0; v < d.vertexCount; ++v)
        out.positions.insert(out.positions.end(), {float(d.vertices[size_t(v)].x), float(d.vertices[size_t(v)].y),
                                                   float(d.vertices[size_t(v)].z)});
    for (int32_t t = 0; t < d.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            out.faces.push_back(uint32_t(d.triangles[size_t(t)].v[k]));
    return out;
}

// The bake state of a triangle mesh whose every triangle has its own
// texture triangle: two per cell of a square grid (many seams).
LcBakeState atlasState(const bench::Mesh& m)
{
    LcBakeState s;
    const size_t tris = m.triangleCount();
    // Rounds up so that an odd last triangle still gets a cell. Five triangles need 3 cells, which
    // gives a grid of side 2 and a cell width of 0.5.
    const size_t cells = (tris + 1) / 2;
    const size_t side = size_t(std::ceil(std::sqrt(double(cells))));
    const float cell = 1.0f / float(side);
    for (uint32_t v = 0; v < m.vertexCount(); ++v)
        s.vertices.emplace_back(m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]);
    s.vertexNormals.assign(s.vertices.size(), Point3());
    for (size_t t = 0; t < tris; ++t)
    {
        const Point3 &a = s.vertices[m.faces[3 * t]], &b = s.vertices[m.faces[3 * t + 1]],
                     &c = s.vertices[m.faces[3 * t + 2]];
        // Left unnormalized on purpose of the sum: its length is twice the triangle's area, so
        // large triangles weigh more in the vertex normals. Normalizing has to wait until every
        // triangle has been added.
        const Point3 n = (b - a).cross(c - a);
        for (int k = 0; k < 3; ++k)
            s.vertexNormals[m.faces[3 * t + size_t(k)]] += n;
    }
    for (Point3& n : s.vertexNormals)
        n.normalize();
    for (size_t t = 0; t < tris; ++t)
    {
        // Triangles 2c and 2c + 1 share cell c. In a grid of side 2, triangle 4 goes to cell 2,
        // which is column 0, row 1, with its corner at (0, 0.5).
        const size_t c = t / 2;
        // The legs cover 0.9 of the cell. Measured in cells from the corner, the even triangle
        // ends at x + y = 0.9 and the odd one begins at 1.1, so a strip without texture separates
        // the two.
        const float u0 = float(c % side) * cell, v0 = float(c / side) * cell, e = cell * 0.9f;
        // The odd triangle starts at the opposite corner and runs both legs backwards. That is a
        // half turn, not a mirror image, so both triangles wind the same way in texture space and
        // their tangent frames have the same handedness.
        if (t % 2 == 0)
            s.texCoords.insert(s.texCoords.end(), {u0, v0, u0 + e, v0, u0, v0 + e});
        else
            s.texCoords.insert(s.texCoords.end(), {u0 + cell, v0 + cell, u0 + cell - e, v0 + cell, u0 + cell, v0 + cell - e});
        LcBakeFace f;
        f.cornerCount = 3;
        for (int k = 0; k < 3; ++k)
        {
            f.vertexIndex[k] = f.normalIndex[k] = int(m.faces[3 * t + size_t(k)]);
            // No two corners share a texture coordinate, even where they share a vertex. The
            // number follows the order of insertion above, three pairs per triangle: triangle 2
            // owns pairs 6, 7 and 8.
            f.texCoordIndex[k] = int(3 * t + size_t(k));
        }
        s.faces.push_back(f);
    }
    // The way back from a texture coordinate to its mesh vertex, in the same 3t + k numbering as
    // texCoordIndex. The two must change together.
    s.texCoordVertex.resize(3 * tris);
    for (size_t t = 0; t < tris; ++t)
        for (int k = 0; k < 3; ++k)
            s.texCoordVertex[3 * t + size_t(k)] = int(m.faces[3 * t + size_t(k)]);
    return s;
}

// Copies just the geometry that atlasState fills, leaving options and results of the target alone.
// A field added to atlasState has to be added here too, or the timed runs will not see it.
void copyGeometry(LcBakeState& to, const LcBakeState& from)
{
    to.faces = from.faces;
    to.vertices = from.vertices;
    to.vertexNormals = from.vertexNormals;
    to.texCoords = from.texCoords;
    to.texCoordVertex = from.texCoordVertex;
}

void trianglesAndTangents(const bench::Mesh& m)
{
    LcBakeState base = atlasState(m);
    double ours, user = 1e30;
    {
        // Holds TBB to one thread for as long as this object lives. The thread's own usage figures
        // below depend on it, since work done on other threads would be missing from them. The
        // block ends before the peer's part, which lifts the limit.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        ours = 1e30;
        for (int r = 0; r < 3; ++r)
        {
            // A fresh state for each repetition, so that no run finds the triangles of the one
            // before.
            LcBakeState s;
            copyGeometry(s, base);  // the copy is not timed
            rusage a, b;
            getrusage(RUSAGE_THREAD, &a);
            ours = std::min(ours, seconds([&] { bakeGenerateTriangles(s); }));
            getrusage(RUSAGE_THREAD, &b);
            // The microsecond difference may be negative and the sum still comes out right: from
            // 1.9 s to 2.1 s is 1 - 0.8 = 0.2 s. This minimum is taken apart from the wall time's,
            // so the two may stem from different repetitions.
            user = std::min(user, double(b.ru_utime.tv_sec - a.ru_utime.tv_sec) +
                                      1e-6 * double(b.ru_utime.tv_usec - a.ru_utime.tv_usec));
        }
    }
    std::ostringstream obj;
    for (const Point3& p : base.vertices)
        obj << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
    for (size_t t = 0; t < base.texCoords.size() / 2; ++t)
        obj << "vt " << base.texCoords[2 * t] << ' ' << base.texCoords[2 * t + 1] << '\n';
    for (const Point3& n : base.vertexNormals)
        obj << "vn " << n.x << ' ' << n.y << ' ' << n.z << '\n';
    // OBJ counts from 1, hence the + 1 on each index. The third number of a corner is the vertex
    // index again, because atlasState gives each vertex exactly one normal under the same index.
    for (const LcBakeFace& f : base.faces)
        obj << "f " << f.vertexIndex[0] + 1 << '/' << f.texCoordIndex[0] + 1 << '/' << f.vertexIndex[0] + 1 << ' '
            << f.vertexIndex[1] + 1 << '/' << f.texCoordIndex[1] + 1 << '/' << f.vertexIndex[1] + 1 << ' '
            << f.vertexIndex[2] + 1 << '/' << f.texCoordIndex[2] + 1 << '/' << f.vertexIndex[2] + 1 << '\n';
    const std::string text = obj.str();
    double theirs = 1e30;
    for (int r = 0; r < 2; ++r)
    {
        // The post-processing step changes the imported scene, so each repetition parses the text
        // anew. Parsing happens outside the timer with no steps requested, which leaves the
        // tangent calculation alone in the measured time. The "obj" hint stands in for a file
        // extension.
        Assimp::Importer importer;
        importer.ReadFileFromMemory(text.data(), text.size(), 0, "obj");
        theirs = std::min(theirs, seconds([&] { importer.ApplyPostProcessing(aiProcess_CalcTangentSpace); }));
    }
    char what[96];
    std::snprintf(what, sizeof what, "triangles + tangents, %u faces, 1 thread", m.triangleCount());
    row(what, ours, "Assimp CalcTangentSpace", theirs);
    // Our time in user mode alone: on a loaded machine the wall time of
    // one thread stretches, and the kernel's clearing of fresh pages varies
    // with how much memory it must first take back from the page cache.
    std::printf("  %-44s ours in user mode %.1f ms\n", "", user * 1e3);
}

void subdivision(const bench::Mesh& m)
{
    LcBakeState base = atlasState(m);
    // The work grows quickly with the level: a Catmull-Clark step makes three quads of a triangle
    // and four of a quad, so 100000 triangles become 300000, then 1.2 million, then 4.8 million
    // faces.
    for (int levels = 1; levels <= 3; ++levels)
    {
        // The copies of the input are timed here, just as the peer's conversion and filling of its
        // own mesh are timed below.
        const double ours = best(2, [&] {
            LcBakeState s;
            s.faces = base.faces;
            s.vertices = base.vertices;
            s.texCoords = base.texCoords;
            s.options.subdivide = true;
            s.options.subdivideLevels = levels;
            bakeSubdivideMesh(s);
        });
        const double theirs = best(2, [&] {
            // Carries the result of one level to the next; the first level reads the base mesh
            // instead.
            SubdivisionRequest r;
            std::vector<CatmullClarkMesh::Face> faces;
            for (const LcBakeFace& f : base.faces)
            {
                CatmullClarkMesh::Face c;
                c.cornerCount = 3;
                for (int k = 0; k < 3; ++k)
                {
                    c.vertices[k] = f.vertexIndex[k];
                    c.texCoords[k] = f.texCoordIndex[k];
                }
                faces.push_back(c);
            }
            for (int l = 0; l < levels; ++l)
            {
                // Each level needs an empty kernel mesh, since the vertices, coordinates and faces
                // are added from scratch and the previous mesh has had its arrays moved away.
                CatmullClarkMesh cc;
                if (l == 0)
                {
                    for (const Point3& p : base.vertices)
                        cc.addVertex(p.x, p.y, p.z, 1);
                    for (size_t t = 0; t < base.texCoords.size() / 2; ++t)
                        cc.addTexCoord(base.texCoords[2 * t], base.texCoords[2 * t + 1]);
                }
                else
                {
                    for (const auto& p : r.vertices)
                        cc.addVertex(p.x, p.y, p.z, 1);
                    for (const auto& t : r.uvs)
                        cc.addTexCoord(t.u, t.v);
                }
                for (const auto& f : (l == 0 ? faces : r.faces))
                    cc.addFace(f.cornerCount, f.vertices, f.texCoords, 1);
                cc.subdivideWithUVs(true, true, true);
                // The arrays are moved, not copied, so that the loop costs little beyond the
                // kernel. This must come after the loops above have finished reading r.
                r.vertices = std::move(cc.vertices);
                r.uvs = std::move(cc.uvs);
                r.faces = std::move(cc.newFaces);
            }
        });
        char what[96];
        std::snprintf(what, sizeof what, "subdivision driver, %u faces, %d level(s)", m.triangleCount(), levels);
        row(what, ours, "bare kernel loop", theirs);
    }
}

// An atlas-like coverage: cells of 64 texels with two triangles each and a
// gap between them wide enough that every one of 16 padding passes fills.
void atlasMask(LcBakeMask& mask, LcBakeBuffer& buffer, int size)
{
    mask.allocate(size_t(size) * size_t(size));
    // Takes its size from the mask, which therefore has to be allocated first. The loop below
    // writes covered texels only, so it relies on allocate for the state of all the others.
    buffer.allocate(mask.texels, 3, kBakeEmpty);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Position inside the 64-texel cell. Texel (10, 20) has the sum 30 and is in the lower
            // triangle, (50, 50) with 100 is in the upper one, and (30, 30) with 60 lies in the
            // gap, which spans the sums 40 to 86. The margins of two texels leave four uncovered
            // texels between neighbouring cells.
            const int cx = x % 64, cy = y % 64;
            const bool lower = cx >= 2 && cy >= 2 && cx + cy < 40;
            const bool upper = cx < 62 && cy < 62 && cx + cy > 86;
            if (lower || upper)
            {
                const size_t i = size_t(x) + size_t(y) * size_t(size);
                mask.data[i] = 255;
                buffer.texel(i)[0] = float(x % 97);
                buffer.texel(i)[1] = float(y % 89);
                buffer.texel(i)[2] = 0.5f;
            }
        }
}

void padding(int size, int passes)
{
    LcBakeMask mask;
    LcBakeBuffer original;
    atlasMask(mask, original, size);
    // Padding works in place, so each run gets its own copy of the original, made before the timer
    // starts. The mask is shared by both runs and the bare pass, which are comparable only as long
    // as padding leaves it unchanged.
    auto ours = [&](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        LcBakeBuffer buffer;
        buffer.allocate(original.texels, 3, 0.0f);
        std::memcpy(buffer.data.get(), original.data.get(), original.size() * sizeof(float));
        return seconds([&] { bakeExtendMapEdges(buffer, mask, size, size, passes); });
    };
    // hardware_concurrency may return 0 when the count is unknown; the lower bound keeps the
    // thread limit valid. The parallel run uses at most eight threads, however many the machine
    // has.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const double one = ours(1), all = ours(int(std::min(8u, hardware)));
    // A bare streaming pass: read mask and buffer, write buffer.
    LcBakeBuffer out;
    out.allocate(original.texels, 3, 0.0f);
    const double bare = best(3, [&] {
        const float* in = original.data.get();
        float* o = out.data.get();
        const uint8_t* m = mask.data.get();
        for (size_t i = 0; i < original.texels; ++i)
        {
            // Making the factor depend on the mask forces the pass to read it along with the
            // buffer. At 8192² the buffer alone holds 67.1 million texels of 12 bytes, about 805
            // MB.
            const float k = m[i] ? 1.0f : 0.5f;
            o[3 * i] = in[3 * i] * k;
            o[3 * i + 1] = in[3 * i + 1] * k;
            o[3 * i + 2] = in[3 * i + 2] * k;
        }
    });
    char what[96];
    std::snprintf(what, sizeof what, "padding %d^2 x3, per pass, 1 thread", size);
    // The measured time covers all passes and the bare loop is a single one, hence the division:
    // 16 passes in 3.2 s count as 0.2 s.
    row(what, one / passes, "bare streaming pass, 1 thread", bare);
    std::snprintf(what, sizeof what, "padding %d^2 x3, per pass, %u threads", size, std::min(8u, hardware));
    // The peer stays the one-thread pass, so this ratio contains the gain from threads as well.
    row(what, all / passes, "bare streaming pass, 1 thread", bare);
    std::printf("  padding speed-up on %u threads: %.2fx\n", std::min(8u, hardware), one / all);
}

double bareWrite(const std::string& path, const void* data, size_t size)
{
    return seconds([&] {
        // The temporary file sits beside its target because rename works only within one file
        // system.
        const std::string temp = path + ".bare";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* p = static_cast<const char*>(data);
        size_t left = size;
        // A write may take fewer bytes than asked, and Linux caps a single call at about 2 GB, so
        // the loop goes on from where the last call stopped.
        while (left > 0)
        {
            const ssize_t n = ::write(fd, p, left);
            // Leaves on an error as well as on zero; a result of -1 must not reach the conversion
            // to size_t below, where it would make left grow.
            if (n <= 0)
                break;
            p += n;
            left -= size_t(n);
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), path.c_str());
    });
}

void writing(const std::string& folder, int size)
{
    const size_t texels = size_t(size) * size_t(size);
    std::vector<uint8_t> bytes(texels * 3);
    // The value wraps at 256 (i = 37 gives 259, stored as 3), and as 7 is odd, each run of 256
    // bytes contains every byte value once.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    std::vector<float> values(texels);
    for (size_t i = 0; i < texels; ++i)
        values[i] = float(i % 1000) * 0.001f;
    const std::string tga = folder + "/bench_map.tga", tif = folder + "/bench_map.tiff",
                      bare = folder + "/bench_bare.bin", flt = folder + "/bench_float.tiff",
                      peer = folder + "/bench_peer.tiff";
    // The disk's pace drifts on a shared machine: each repetition times the
    // bare write between ours, and every write makes a new file (removing
    // an old one of this size costs as much as a write's own work).
    double oursTga = 1e30, oursTif = 1e30, bareTime = 1e30;
    for (int r = 0; r < 3; ++r)
    {
        std::remove(tga.c_str());
        oursTga = std::min(oursTga, seconds([&] { bakeWriteTga(tga, size, size, 24, bytes.data()); }));
        std::remove(bare.c_str());
        bareTime = std::min(bareTime, bareWrite(bare, bytes.data(), bytes.size()));
        std::remove(tif.c_str());
        oursTif = std::min(oursTif, seconds([&] { bakeWriteTiff8Bit(tif, size, size, bytes.data(), 3); }));
    }
    const double oursFloat = best(2, [&] { bakeWriteTiffFloat(flt, size, size, values.data()); });
    double peerFloat = 1e30;
    {
        // Allocated once outside the timer. Spreading each value over three channels happens
        // inside it, in every repetition.
        std::vector<float> rgb(texels * 3);
        for (int r = 0; r < 2; ++r)
            peerFloat = std::min(peerFloat, seconds([&] {
                // The peer gets its RGB strip for free; only the encoding is timed.
                for (size_t i = 0; i < texels; ++i)
                    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = values[i];
                TIFF* t = TIFFOpen(peer.c_str(), "w");
                TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size));
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size));
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
                // As many rows per strip as the image has makes the whole image strip 0, so one
                // call can write it. libtiff works out the strip's size from these fields, so they
                // are all set before the data is written.
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(size));
                // Without this field the 32-bit samples would count as unsigned integers, the TIFF
                // default.
                TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
                TIFFWriteEncodedStrip(t, 0, rgb.data(), tmsize_t(rgb.size() * sizeof(float)));
                TIFFClose(t);
                // Closing the TIFF has written its directory, and fsync acts on the file and not
                // on the descriptor that wrote it. Reopening it therefore brings the wait for the
                // disk into the peer's time too.
                const int fd = ::open(peer.c_str(), O_RDONLY);
                ::fsync(fd);
                ::close(fd);
            }));
    }
    char what[96];
    std::snprintf(what, sizeof what, "TGA %d^2", size);
    row(what, oursTga, "bare write + fsync + rename", bareTime);
    std::snprintf(what, sizeof what, "8-bit TIFF %d^2", size);
    row(what, oursTif, "bare write + fsync + rename", bareTime);
    std::snprintf(what, sizeof what, "float TIFF %d^2", size);
    row(what, oursFloat, "TIFFWriteEncodedStrip + fsync", peerFloat);
    for (const std::string& p : {tga, tif, bare, flt, peer})
        std::remove(p.c_str());
}

void postProcessMemory(const std::string& folder, int size)
{
    LcBakeState s;
    s.options.mapWidth = s.options.mapHeight = size;
    s.options.bakeNormal = true;
    s.options.edgeExtent = 16;
    s.options.normalFile = folder + "/bench_normal.tga";
    atlasMask(s.coverageMask, s.normalMap, size);
    const long long buffer = (long long)(s.normalMap.size() * sizeof(float));
    // Opened after the mask and the map have been allocated, since the result is reported as
    // memory above the buffer.
    bench::PeakScope scope;
    bakePostProcessAndWrite(s);
    const long long peak = scope.peak();
    // The budget: one scratch buffer and one byte image above the buffer
    // itself. Padding in place needs only two bytes of masks per texel
    // instead of the scratch buffer.
    const long long budget = buffer + 3LL * (long long)s.texelCount();
    // At 8192² the buffer is 805.3 MB and the byte image 201.3 MB, so the budget prints as 1006.6
    // MB. A ratio up to 1 is within it.
    std::printf("  post-processing peak heap %d^2 normal map: %.1f MB above the buffer; budget (one scratch buffer + "
                "one byte image) %.1f MB (ratio %.3f)\n",
                size, double(peak) / 1e6, double(budget) / 1e6, double(peak) / double(budget));
    std::remove(s.options.normalFile.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // An empty first argument also selects the default mesh, so parts can be chosen without naming
    // a path.
    const char* bunnyPath = argc > 1 && argv[1][0] ? argv[1] : bench::defaultBunnyPath();
    // An optional second argument runs some parts only, comma-separated:
    // tangents, subdivision, padding, writing, memory.
    const std::string only = argc > 2 ? "," + std::string(argv[2]) + "," : "";
    // The commas around both strings make whole names match: ",padding,writing," contains
    // ",writing," but not ",writ,". Without a second argument every part runs; an empty or unknown
    // one matches none.
    auto wanted = [&](const char* part) { return only.empty() || only.find("," + std::string(part) + ",") != std::string::npos; };
    std::printf("Bake files (%u hardware threads)\n", std::thread::hardware_concurrency());
    // The maps need no mesh: they come first, and the meshes are made only
    // for the parts that use them.
    if (wanted("padding"))
        padding(8192, 16);
    const std::string folder = ".";
    if (wanted("writing"))
        writing(folder, 8192);
    if (wanted("memory"))
        postProcessMemory(folder, 8192);
    if (!wanted("tangents") && !wanted("subdivision"))
        return 0;
    bench::Mesh bunny;
    // A missing mesh ends the run with status 0, after the map parts have already printed their
    // rows.
    if (!bench::readObj(bunnyPath, bunny))
    {
        std::printf("bake_files: cannot read %s (install glmark2-data)\n", bunnyPath);
        return 0;
    }
    // Refined before decimation so that there are enough faces to reduce to the target. The run at
    // a million faces refines this mesh once more.
    const bench::Mesh refined1 = bench::subdivide(bunny, false);
    const bench::Mesh m100k = decimated(refined1, 100000);
    if (wanted("subdivision"))
        subdivision(m100k);
    if (wanted("tangents"))
    {
        trianglesAndTangents(m100k);
        trianglesAndTangents(decimated(bench::subdivide(refined1, false), 1000000));
    }
    return 0;
}
