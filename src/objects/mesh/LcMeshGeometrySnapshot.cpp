#include "objects/mesh/LcMeshGeometrySnapshot.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// Growing an array moves its records; a record that could throw on the way
// would leave a restore half done.
static_assert(std::is_nothrow_move_constructible<LcMesh::Vertex>::value
                  && std::is_nothrow_move_constructible<LcMesh::Edge>::value,
              "records move without throwing");

// Whether any of the 20 tool words is set. Without an early exit the loop
// is a few wide ORs; it runs once per record of every capture.
bool anyWord(const int32_t* words)
{
    int32_t any = 0;
    for (int i = 0; i < 20; ++i)
        any |= words[i];
    return any != 0;
}

// Bit-for-bit equality of the first N bytes of two records (floats
// included: a NaN equals itself, -0 differs from +0). Word-wide and without
// an early exit: the common answer of a capture is "equal", and the
// constant length unrolls.
template <size_t N>
bool sameBytes(const void* a, const void* b)
{
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    uint64_t diff = 0;
    size_t i = 0;
    for (; i + 8 <= N; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        diff |= x ^ y;
    }
    for (; i < N; ++i)
        diff |= uint64_t(p[i] ^ q[i]);
    return diff == 0;
}

// Equality of an index list with n stored entries, the length checked by
// the caller.
bool sameInts(const int32_t* a, const int32_t* b, size_t n)
{
    int32_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

template <typename T>
size_t capacityBytes(const std::vector<T>& v)
{
    return v.capacity() * sizeof(T);
}

// Per record kind: the compact record (fixed fields only), how to pack and
// unpack it, whether a record packs to a stored one (field by field, bit for
// bit), and the record's inner index lists.
template <typename T>
struct Traits;

template <>
struct Traits<LcMesh::Vertex>
{
    // The fixed fields in the vertex's own order and places up to the
    // border flag (checked below), so that one byte compare covers them.
    struct Record
    {
        Point3 position;
        Point3 normal;
        int32_t selected;
        int32_t needsFaceSearch;
        float windowPosition[3];
        int32_t mark;
        uint8_t border;
        int32_t storedSelection;
    };
    static constexpr size_t kLeading = offsetof(Record, border) + 1;
    static constexpr int kLists = 2;
    static const std::vector<int32_t>& list(const LcMesh::Vertex& v, int k)
    {
        return k == 0 ? v.faces : v.edges;
    }
    static std::vector<int32_t>& list(LcMesh::Vertex& v, int k) { return k == 0 ? v.faces : v.edges; }
    static void pack(const LcMesh::Vertex& s, Record& r)
    {
        r.position = s.position;
        r.normal = s.normal;
        std::memcpy(r.windowPosition, s.windowPosition, sizeof r.windowPosition);
        r.selected = s.selected;
        r.needsFaceSearch = s.needsFaceSearch;
        r.mark = s.mark;
        r.storedSelection = s.storedSelection;
        r.border = s.border ? 1 : 0;
    }
    // Whether packing s gives r, field by field without packing.
    static bool same(const Record& r, const LcMesh::Vertex& s)
    {
        return sameBytes<kLeading>(&r, &s) && r.storedSelection == s.storedSelection;
    }
    static void unpack(const Record& r, LcMesh::Vertex& v)
    {
        v.position = r.position;
        v.normal = r.normal;
        std::memcpy(v.windowPosition, r.windowPosition, sizeof v.windowPosition);
        v.selected = r.selected;
        v.needsFaceSearch = r.needsFaceSearch;
        v.mark = r.mark;
        v.storedSelection = r.storedSelection;
        v.border = r.border != 0;
    }
};

template <>
struct Traits<LcMesh::Edge>
{
    struct Record
    {
        int32_t vertex0;
        int32_t vertex1;
        int32_t selected;
        int32_t mark;
        uint8_t border;
        int32_t storedSelection;
    };
    static constexpr size_t kLeading = offsetof(Record, border) + 1;
    static constexpr int kLists = 1;
    static const std::vector<int32_t>& list(const LcMesh::Edge& e, int) { return e.faces; }
    static std::vector<int32_t>& list(LcMesh::Edge& e, int) { return e.faces; }
    static void pack(const LcMesh::Edge& s, Record& r)
    {
        r.vertex0 = s.vertex0;
        r.vertex1 = s.vertex1;
        r.selected = s.selected;
        r.mark = s.mark;
        r.storedSelection = s.storedSelection;
        r.border = s.border ? 1 : 0;
    }
    static bool same(const Record& r, const LcMesh::Edge& s)
    {
        return sameBytes<kLeading>(&r, &s) && r.storedSelection == s.storedSelection;
    }
    static void unpack(const Record& r, LcMesh::Edge& e)
    {
        e.vertex0 = r.vertex0;
        e.vertex1 = r.vertex1;
        e.selected = r.selected;
        e.mark = r.mark;
        e.storedSelection = r.storedSelection;
        e.border = r.border != 0;
    }
};

template <>
struct Traits<LcMesh::Face>
{
    struct Record
    {
        int32_t count;
        int32_t mark;
        int32_t vertices[4];
        int32_t texCoords[4];
        int32_t edges[4];
        Point3 normal;
        Point3 center;
        int32_t selected;
        float windowCenter[3];
        int32_t storedSelection;
    };
    static constexpr size_t kLeading = offsetof(Record, windowCenter) + sizeof(float[3]);
    static constexpr int kLists = 0;
    static void pack(const LcMesh::Face& s, Record& r)
    {
        r.count = s.count;
        r.mark = s.mark;
        std::memcpy(r.vertices, s.vertices, sizeof r.vertices);
        std::memcpy(r.texCoords, s.texCoords, sizeof r.texCoords);
        std::memcpy(r.edges, s.edges, sizeof r.edges);
        r.normal = s.normal;
        r.center = s.center;
        r.selected = s.selected;
        std::memcpy(r.windowCenter, s.windowCenter, sizeof r.windowCenter);
        r.storedSelection = s.storedSelection;
    }
    static bool same(const Record& r, const LcMesh::Face& s)
    {
        return sameBytes<kLeading>(&r, &s) && r.storedSelection == s.storedSelection;
    }
    static void unpack(const Record& r, LcMesh::Face& f)
    {
        f.count = r.count;
        f.mark = r.mark;
        std::memcpy(f.vertices, r.vertices, sizeof f.vertices);
        std::memcpy(f.texCoords, r.texCoords, sizeof f.texCoords);
        std::memcpy(f.edges, r.edges, sizeof f.edges);
        f.normal = r.normal;
        f.center = r.center;
        f.selected = r.selected;
        std::memcpy(f.windowCenter, r.windowCenter, sizeof f.windowCenter);
        f.storedSelection = r.storedSelection;
    }
};

template <>
struct Traits<LcMesh::TexCoord>
{
    struct Record
    {
        float u;
        float v;
        int32_t selected;
        int32_t mark;
        int32_t storedSelection;
    };
    static constexpr size_t kLeading = offsetof(Record, mark) + sizeof(int32_t);
    static constexpr int kLists = 0;
    static void pack(const LcMesh::TexCoord& s, Record& r)
    {
        r.u = s.u;
        r.v = s.v;
        r.selected = s.selected;
        r.mark = s.mark;
        r.storedSelection = s.storedSelection;
    }
    static bool same(const Record& r, const LcMesh::TexCoord& s)
    {
        return sameBytes<kLeading>(&r, &s) && r.storedSelection == s.storedSelection;
    }
    static void unpack(const Record& r, LcMesh::TexCoord& t)
    {
        t.u = r.u;
        t.v = r.v;
        t.selected = r.selected;
        t.mark = r.mark;
        t.storedSelection = r.storedSelection;
    }
};

// The byte compare of the leading fields reads the mesh's records at the
// stored records' offsets: both must place every one of those fields alike,
// and the fields must fill the leading bytes without a gap (a padding byte
// there would make equal records look different).
#define ZV_SAME_PLACE(T, field)                                                                    \
    static_assert(offsetof(Traits<T>::Record, field) == offsetof(T, field)                         \
                      && sizeof(Traits<T>::Record::field) == sizeof(T::field),                     \
                  "the stored " #field " sits where the record's does")
ZV_SAME_PLACE(LcMesh::Vertex, position);
ZV_SAME_PLACE(LcMesh::Vertex, normal);
ZV_SAME_PLACE(LcMesh::Vertex, selected);
ZV_SAME_PLACE(LcMesh::Vertex, needsFaceSearch);
ZV_SAME_PLACE(LcMesh::Vertex, windowPosition);
ZV_SAME_PLACE(LcMesh::Vertex, mark);
ZV_SAME_PLACE(LcMesh::Vertex, border);
static_assert(Traits<LcMesh::Vertex>::kLeading == 2 * sizeof(Point3) + 6 * sizeof(int32_t) + 1,
              "no gap among the vertex's leading fields");
ZV_SAME_PLACE(LcMesh::Edge, vertex0);
ZV_SAME_PLACE(LcMesh::Edge, vertex1);
ZV_SAME_PLACE(LcMesh::Edge, selected);
ZV_SAME_PLACE(LcMesh::Edge, mark);
ZV_SAME_PLACE(LcMesh::Edge, border);
static_assert(Traits<LcMesh::Edge>::kLeading == 4 * sizeof(int32_t) + 1, "no gap among the edge's leading fields");
ZV_SAME_PLACE(LcMesh::Face, count);
ZV_SAME_PLACE(LcMesh::Face, mark);
ZV_SAME_PLACE(LcMesh::Face, vertices);
ZV_SAME_PLACE(LcMesh::Face, texCoords);
ZV_SAME_PLACE(LcMesh::Face, edges);
ZV_SAME_PLACE(LcMesh::Face, normal);
ZV_SAME_PLACE(LcMesh::Face, center);
ZV_SAME_PLACE(LcMesh::Face, selected);
ZV_SAME_PLACE(LcMesh::Face, windowCenter);
static_assert(Traits<LcMesh::Face>::kLeading == 2 * sizeof(Point3) + 18 * sizeof(int32_t),
              "no gap among the face's leading fields");
ZV_SAME_PLACE(LcMesh::TexCoord, u);
ZV_SAME_PLACE(LcMesh::TexCoord, v);
ZV_SAME_PLACE(LcMesh::TexCoord, selected);
ZV_SAME_PLACE(LcMesh::TexCoord, mark);
static_assert(Traits<LcMesh::TexCoord>::kLeading == 4 * sizeof(int32_t), "no gap among the uv's leading fields");
#undef ZV_SAME_PLACE

}  // namespace

template <typename T>
struct LcMeshGeometrySnapshot::Run
{
    using Record = typename Traits<T>::Record;
    static constexpr int kLists = Traits<T>::kLists;
    struct Words
    {
        uint32_t index;  // within the run
        int32_t words[20];
    };

    std::vector<Record> records;
    // Record i's list k at [offsets[L i + k], offsets[L i + k + 1]), L lists
    // a record; empty for records without lists.
    std::vector<uint32_t> offsets;
    std::vector<int32_t> lists;
    std::vector<Words> tools;  // by increasing index

    Run(const T* source, size_t n)
    {
        // Zeroed padding: equal states give equal bytes, which
        // value-initialisation does not promise for every member layout.
        records.resize(n);
        if (n > 0)
            std::memset(static_cast<void*>(records.data()), 0, n * sizeof(Record));
        if constexpr (kLists > 0) {
            offsets.resize(size_t(kLists) * n + 1);
            size_t total = 0;
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < kLists; ++k)
                    total += Traits<T>::list(source[i], k).size();
            lists.reserve(total);
        }
        for (size_t i = 0; i < n; ++i) {
            Traits<T>::pack(source[i], records[i]);
            if constexpr (kLists > 0) {
                for (int k = 0; k < kLists; ++k) {
                    offsets[size_t(kLists) * i + size_t(k)] = uint32_t(lists.size());
                    const std::vector<int32_t>& l = Traits<T>::list(source[i], k);
                    lists.insert(lists.end(), l.begin(), l.end());
                }
            }
            if (anyWord(source[i].toolData)) {
                Words w;
                w.index = uint32_t(i);
                std::memcpy(w.words, source[i].toolData, sizeof w.words);
                tools.push_back(w);
            }
        }
        if constexpr (kLists > 0)
            offsets[size_t(kLists) * n] = uint32_t(lists.size());
        tools.shrink_to_fit();
    }

    // Whether the n source records equal this run bit for bit.
    bool equals(const T* source, size_t n) const
    {
        if (n != records.size())
            return false;
        size_t tool = 0;
        for (size_t i = 0; i < n; ++i) {
            const T& s = source[i];
            // The fixed fields first; a record's lists are read only when
            // those match.
            if (!Traits<T>::same(records[i], s))
                return false;
            if constexpr (kLists > 0) {
                const uint32_t* at = offsets.data() + size_t(kLists) * i;
                for (int k = 0; k < kLists; ++k) {
                    const std::vector<int32_t>& l = Traits<T>::list(s, k);
                    const size_t size = at[k + 1] - at[k];
                    if (l.size() != size || !sameInts(l.data(), lists.data() + at[k], size))
                        return false;
                }
            }
            // A stored entry holds words that are not all zero, so equal
            // words are set words.
            if (tool < tools.size() && tools[tool].index == i) {
                if (std::memcmp(tools[tool].words, s.toolData, sizeof tools[tool].words) != 0)
                    return false;
                ++tool;
            } else if (anyWord(s.toolData)) {
                return false;
            }
        }
        return true;
    }

    // Writes the run into target[0, n): every field and list.
    void restoreInto(T* target) const
    {
        for (size_t i = 0; i < records.size(); ++i) {
            T& t = target[i];
            Traits<T>::unpack(records[i], t);
            if constexpr (kLists > 0) {
                for (int k = 0; k < kLists; ++k) {
                    const size_t at = size_t(kLists) * i + size_t(k);
                    Traits<T>::list(t, k).assign(lists.begin() + long(offsets[at]),
                                                 lists.begin() + long(offsets[at + 1]));
                }
            }
            std::memset(t.toolData, 0, sizeof t.toolData);
        }
        for (const Words& w : tools)
            std::memcpy(target[w.index].toolData, w.words, sizeof w.words);
    }

    // Gives target[0, n)'s lists room for this run's lists, so restoreInto
    // allocates nothing.
    void reserveLists(T* target) const
    {
        if constexpr (kLists > 0) {
            for (size_t i = 0; i < records.size(); ++i)
                for (int k = 0; k < kLists; ++k) {
                    const size_t at = size_t(kLists) * i + size_t(k);
                    Traits<T>::list(target[i], k).reserve(offsets[at + 1] - offsets[at]);
                }
        } else {
            (void)target;
        }
    }

    size_t bytes() const
    {
        return sizeof(*this) + capacityBytes(records) + capacityBytes(offsets) + capacityBytes(lists)
               + capacityBytes(tools);
    }
};

template <typename T>
void LcMeshGeometrySnapshot::captureArray(Array<T>& out, const std::vector<T>& source,
                                          const Array<T>* reference, const std::vector<uint8_t>* written)
{
    out.count = source.size();
    const size_t runCount = (source.size() + kRunLength - 1) / kRunLength;
    out.runs.assign(runCount, nullptr);
    // A run the edit did not write, of the same length as the reference's,
    // is the reference's: shared without reading the mesh.
    std::vector<size_t> toRead;
    toRead.reserve(written ? 16 : runCount);
    for (size_t r = 0; r < runCount; ++r) {
        const size_t n = std::min(kRunLength, source.size() - r * kRunLength);
        if (written && reference && (r >= written->size() || !(*written)[r]) && r < reference->runs.size()
            && reference->runs[r] && reference->runs[r]->records.size() == n) {
            // The record of the edit names every record it wrote: a run
            // found changed here is one it missed.
            assert(reference->runs[r]->equals(source.data() + r * kRunLength, n));
            out.runs[r] = reference->runs[r];
        } else {
            toRead.push_back(r);
        }
    }
    // Each run on its own: compared with the reference's run, then shared or
    // copied.
    auto one = [&](size_t r) {
        const size_t from = r * kRunLength;
        const size_t n = std::min(kRunLength, source.size() - from);
        const T* records = source.data() + from;
        if (reference && r < reference->runs.size() && reference->runs[r]
            && reference->runs[r]->equals(records, n)) {
            out.runs[r] = reference->runs[r];
            return;
        }
        out.runs[r] = std::make_shared<const Run<T>>(records, n);
    };
    if (toRead.size() < 4) {
        for (size_t r : toRead)
            one(r);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, toRead.size(), 2),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t k = range.begin(); k != range.end(); ++k)
                              one(toRead[k]);
                      });
}

namespace {

// body(r) for every run r in [0, runCount); in parallel for many runs.
template <class Body>
void forEachRun(size_t runCount, Body&& body)
{
    if (runCount < 4) {
        for (size_t r = 0; r < runCount; ++r)
            body(r);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, runCount, 2),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t r = range.begin(); r != range.end(); ++r)
                              body(r);
                      });
}

}  // namespace

template <typename T>
std::vector<uint8_t> LcMeshGeometrySnapshot::differingRuns(const Array<T>& in,
                                                          const std::vector<T>& target)
{
    std::vector<uint8_t> differs(in.runs.size(), 1);
    forEachRun(in.runs.size(), [&](size_t r) {
        const size_t from = r * kRunLength;
        const size_t n = in.runs[r]->records.size();
        if (from + n <= target.size() && in.runs[r]->equals(target.data() + from, n))
            differs[r] = 0;
    });
    return differs;
}

template <typename T>
void LcMeshGeometrySnapshot::prepareArray(const Array<T>& in, const std::vector<uint8_t>& differs,
                                          std::vector<T>& target)
{
    if (target.size() < in.count)
        target.resize(in.count);
    forEachRun(in.runs.size(), [&](size_t r) {
        if (differs[r])
            in.runs[r]->reserveLists(target.data() + r * kRunLength);
    });
}

template <typename T>
void LcMeshGeometrySnapshot::restoreArray(const Array<T>& in, const std::vector<uint8_t>& differs,
                                          std::vector<T>& target)
{
    forEachRun(in.runs.size(), [&](size_t r) {
        if (differs[r])
            in.runs[r]->restoreInto(target.data() + r * kRunLength);
    });
    // Records past the state's end go; the array keeps its room.
    target.erase(target.begin() + long(in.count), target.end());
}

template <typename T>
size_t LcMeshGeometrySnapshot::arrayBytes(const Array<T>& array, const Array<T>* other)
{
    size_t total = capacityBytes(array.runs);
    for (size_t r = 0; r < array.runs.size(); ++r) {
        if (other && r < other->runs.size() && other->runs[r] == array.runs[r])
            continue;
        total += array.runs[r]->bytes();
    }
    return total;
}

void LcMeshGeometrySnapshot::clear()
{
    *this = LcMeshGeometrySnapshot();
}

bool LcMeshGeometrySnapshot::empty() const
{
    return vertices.count == 0 && edges.count == 0 && faces.count == 0 && texCoords.count == 0;
}

size_t LcMeshGeometrySnapshot::bytes() const
{
    return arrayBytes(vertices, static_cast<const Array<LcMesh::Vertex>*>(nullptr))
           + arrayBytes(edges, static_cast<const Array<LcMesh::Edge>*>(nullptr))
           + arrayBytes(faces, static_cast<const Array<LcMesh::Face>*>(nullptr))
           + arrayBytes(texCoords, static_cast<const Array<LcMesh::TexCoord>*>(nullptr));
}

size_t LcMeshGeometrySnapshot::bytesBeside(const LcMeshGeometrySnapshot& other) const
{
    return arrayBytes(vertices, &other.vertices) + arrayBytes(edges, &other.edges)
           + arrayBytes(faces, &other.faces) + arrayBytes(texCoords, &other.texCoords);
}

void LcMeshGeometrySnapshot::capture(const std::vector<LcMesh::Vertex>& sourceVertices,
                                     const std::vector<LcMesh::Edge>& sourceEdges,
                                     const std::vector<LcMesh::Face>& sourceFaces,
                                     const std::vector<LcMesh::TexCoord>& sourceTexCoords,
                                     const LcMeshGeometrySnapshot* reference)
{
    // Built aside: the reference may be this snapshot's own earlier state.
    LcMeshGeometrySnapshot taken;
    // The four arrays side by side: each alone has too few runs on a mesh
    // of some thousand elements to keep every core busy, and each waited
    // for the slowest run of the one before.
    auto vertexPart = [&]() {
        captureArray(taken.vertices, sourceVertices, reference ? &reference->vertices : nullptr, nullptr);
    };
    auto edgePart = [&]() {
        captureArray(taken.edges, sourceEdges, reference ? &reference->edges : nullptr, nullptr);
    };
    auto facePart = [&]() {
        captureArray(taken.faces, sourceFaces, reference ? &reference->faces : nullptr, nullptr);
    };
    auto texCoordPart = [&]() {
        captureArray(taken.texCoords, sourceTexCoords, reference ? &reference->texCoords : nullptr, nullptr);
    };
    tbb::parallel_invoke(vertexPart, edgePart, facePart, texCoordPart);
    *this = std::move(taken);
}

void LcMeshGeometrySnapshot::capture(const std::vector<LcMesh::Vertex>& sourceVertices,
                                     const std::vector<LcMesh::Edge>& sourceEdges,
                                     const std::vector<LcMesh::Face>& sourceFaces,
                                     const std::vector<LcMesh::TexCoord>& sourceTexCoords,
                                     const LcMeshGeometrySnapshot& reference, const WrittenRuns& written)
{
    LcMeshGeometrySnapshot taken;
    // Few runs to read: the four arrays one after the other, each run still
    // in parallel when there are many.
    captureArray(taken.vertices, sourceVertices, &reference.vertices, &written.vertices);
    captureArray(taken.edges, sourceEdges, &reference.edges, &written.edges);
    captureArray(taken.faces, sourceFaces, &reference.faces, &written.faces);
    captureArray(taken.texCoords, sourceTexCoords, &reference.texCoords, &written.texCoords);
    *this = std::move(taken);
}

void LcMeshGeometrySnapshot::restore(std::vector<LcMesh::Vertex>& outVertices,
                                     std::vector<LcMesh::Edge>& outEdges,
                                     std::vector<LcMesh::Face>& outFaces,
                                     std::vector<LcMesh::TexCoord>& outTexCoords) const
{
    // Only the runs of records that differ from the arrays as they are get
    // written: an undo of a local edit touches a few runs of a large mesh,
    // and the equal runs already hold exactly what the state holds. Every
    // allocation (growing the arrays, room for the inner lists of the runs
    // to write) comes before the first write, so without memory the arrays
    // go back to their sizes, unchanged; the writes then allocate nothing.
    // The arrays keep their room: arrays made to the exact size would move
    // every record of the mesh to a larger array at the first addition of
    // the next edit.
    const std::vector<uint8_t> vertexRuns = differingRuns(vertices, outVertices);
    const std::vector<uint8_t> edgeRuns = differingRuns(edges, outEdges);
    const std::vector<uint8_t> faceRuns = differingRuns(faces, outFaces);
    const std::vector<uint8_t> texCoordRuns = differingRuns(texCoords, outTexCoords);
    const size_t vertexCount = outVertices.size(), edgeCount = outEdges.size(),
                 faceCount = outFaces.size(), texCoordCount = outTexCoords.size();
    try {
        prepareArray(vertices, vertexRuns, outVertices);
        prepareArray(edges, edgeRuns, outEdges);
        prepareArray(faces, faceRuns, outFaces);
        prepareArray(texCoords, texCoordRuns, outTexCoords);
    } catch (...) {
        auto back = [](auto& array, size_t count) {
            if (array.size() > count)
                array.erase(array.begin() + long(count), array.end());
        };
        back(outVertices, vertexCount);
        back(outEdges, edgeCount);
        back(outFaces, faceCount);
        back(outTexCoords, texCoordCount);
        throw;
    }
    restoreArray(vertices, vertexRuns, outVertices);
    restoreArray(edges, edgeRuns, outEdges);
    restoreArray(faces, faceRuns, outFaces);
    restoreArray(texCoords, texCoordRuns, outTexCoords);
}
