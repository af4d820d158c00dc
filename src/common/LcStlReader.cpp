/*
 * Reads STL data from memory, a path or an open C file into a list of facets, then expands that
 * list into matrices with unshared corners. `readStlStream` picks the ASCII or binary reader and
 * collects into a vector of its own, so callers see either all facets or none. ASCII text is
 * classified line by line in parallel, but the state machine consumes the lines serially in file
 * order, since the meaning of a line depends on those before it. The binary path checks the
 * declared count against the data size before it reserves or reads anything.
 */
#include "common/LcStlReader.h"

#include "common/LcFileBytes.h"
#include "common/LcObjTokenizer.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{
// Walks a byte range line by line without copying. The words are views into the buffer, so they
// are valid only as long as it is.
struct Lines
{
    const char* cursor;
    const char* end;

    // Splits the next line into at most 5 words; false at the end of input.
    bool next(std::string_view* words, int& count)
    {
        if (cursor >= end)
            return false;
        // The last line may lack a newline; it then runs to `end`.
        const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
        const char* stop = lineEnd ? lineEnd : end;
        count = 0;
        const char* p = cursor;
        // Five words cover the longest line the grammar uses, "facet normal x y z"; anything
        // further on the line is ignored.
        while (p < stop && count < 5)
        {
            while (p < stop && blank(*p))
                ++p;
            const char* start = p;
            while (p < stop && !blank(*p))
                ++p;
            if (p > start)
                words[count++] = std::string_view(start, size_t(p - start));
        }
        // Moves past the whole line even when the word limit stopped the scan early, so leftover
        // words never show up as a line of their own.
        cursor = lineEnd ? lineEnd + 1 : end;
        return true;
    }

private:
    // Blank, tab, carriage return, vertical tab and form feed.
    static bool blank(char c)
    {
        const unsigned char b = static_cast<unsigned char>(c);
        // The range test must come first: shifting a 64-bit value by 64 or more is undefined. The
        // unsigned cast above keeps bytes over 127 from turning negative and passing it.
        return b <= ' ' && ((uint64_t(1) << b) & blankMask) != 0;
    }
    static constexpr uint64_t blankMask =
        (uint64_t(1) << ' ') | (uint64_t(1) << '\t') | (uint64_t(1) << '\r') | (uint64_t(1) << '\v') | (uint64_t(1) << '\f');
};

// Number at position `index` of a line. A missing or unparsable word counts as 0 and does not fail
// the read.
float wordValue(const std::string_view* words, int count, int index)
{
    if (index >= count)
        return 0.0f;
    const char* first = words[index].data();
    float value = 0.0f;
    if (!LcObjTokenizer::parseNumber(first, first + words[index].size(), value))
        return 0.0f;
    return value;
}

void report(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ASCII reading in two steps: lines are classified and their numbers read in
// parallel, block by block; the grammar then runs over the classified lines
// in file order on one thread.
enum class LineKind : uint8_t
{
    Empty,          // no word
    Solid,          // "solid"
    EndSolid,       // "endsolid"
    FacetNormal,    // "facet" "normal"
    FacetOther,     // "facet" without "normal" after it
    OuterLoop,      // "outer" "loop"
    Vertex,         // "vertex"
    EndLoop,        // "endloop"
    EndFacet,       // "endfacet"
    Other,
};

// Keeps the numbers by value, so the grammar needs no access to the text.
struct LineRecord
{
    LineKind kind = LineKind::Empty;
    float values[3] = {0, 0, 0};
};

// Matches keywords exactly, in lower case. The numbers start at word 1 after "vertex" and at word
// 2 after "facet normal".
LineRecord classify(const std::string_view* w, int n)
{
    LineRecord r;
    if (n == 0)
        return r;
    const std::string_view first = w[0];
    if (first == "vertex")
    {
        r.kind = LineKind::Vertex;
        for (int c = 0; c < 3; ++c)
            r.values[c] = wordValue(w, n, 1 + c);
    }
    else if (first == "facet")
    {
        r.kind = n >= 2 && w[1] == "normal" ? LineKind::FacetNormal : LineKind::FacetOther;
        if (r.kind == LineKind::FacetNormal)
            for (int c = 0; c < 3; ++c)
                r.values[c] = wordValue(w, n, 2 + c);
    }
    else if (first == "outer")
        r.kind = n >= 2 && w[1] == "loop" ? LineKind::OuterLoop : LineKind::Other;
    else if (first == "endloop")
        r.kind = LineKind::EndLoop;
    else if (first == "endfacet")
        r.kind = LineKind::EndFacet;
    else if (first == "solid")
        r.kind = LineKind::Solid;
    else if (first == "endsolid")
        r.kind = LineKind::EndSolid;
    else
        r.kind = LineKind::Other;
    return r;
}

// The grammar of solids and facets, fed one classified line at a time.
class AsciiGrammar
{
public:
    explicit AsciiGrammar(std::vector<LcStlFacet>& facets) : facets(facets) {}

    // False when the line breaks the grammar; the reading then ends.
    bool feed(const LineRecord& line)
    {
        switch (state)
        {
        case State::Outside:
            if (line.kind != LineKind::Solid && line.kind != LineKind::Empty)
            {
                report("Parse ascii stream throw");
                return false;
            }
            state = State::InSolid;
            return true;
        case State::InSolid:
            if (line.kind == LineKind::Empty)
                return true;
            if (line.kind == LineKind::EndSolid)
                state = State::Outside;
            else if (line.kind == LineKind::FacetNormal)
            {
                // Starts from a zeroed facet; otherwise a facet with too few vertex lines would
                // inherit corners from the one before it.
                facet = LcStlFacet();
                std::copy(line.values, line.values + 3, facet.normal);
                state = State::ExpectOuterLoop;
            }
            else if (line.kind == LineKind::FacetOther)
                return false;
            else
            {
                report("Parse ascii solid throw");
                return false;
            }
            return true;
        case State::ExpectOuterLoop:
            if (line.kind != LineKind::OuterLoop)
                return false;
            cornerLines = 0;
            state = State::InLoop;
            return true;
        case State::InLoop:
            if (line.kind == LineKind::EndLoop)
            {
                // Surplus vertex lines are counted but not stored, and the facet is refused only
                // here. Two lines are accepted and noted as short, four end the reading.
                if (cornerLines > 3)
                    return false;
                if (cornerLines < 3)
                    ++shortFacets;
                state = State::ExpectEndFacet;
            }
            else if (line.kind == LineKind::Vertex)
            {
                // Guards the fixed array of three corners, as `cornerLines` may run past it.
                if (cornerLines < 3)
                    std::copy(line.values, line.values + 3, facet.corners[cornerLines]);
                ++cornerLines;
            }
            return true;
        case State::ExpectEndFacet:
            if (line.kind != LineKind::EndFacet)
                return false;
            // Facets are delivered only at "endfacet", so an unfinished one never reaches the
            // list.
            facets.push_back(facet);
            state = State::InSolid;
            return true;
        }
        return false;
    }

    // At the end of the input: complete unless it ends inside a facet.
    bool finish() const { return state == State::Outside || state == State::InSolid; }

    size_t shortFacets = 0;

private:
    enum class State
    {
        Outside,
        InSolid,
        ExpectOuterLoop,
        InLoop,
        ExpectEndFacet,
    };
    // Held by reference: the vector must outlive the grammar object.
    std::vector<LcStlFacet>& facets;
    State state = State::Outside;
    LcStlFacet facet;
    int cornerLines = 0;
};

// The start of the line after `p` (or `end`).
const char* nextLineStart(const char* p, const char* end)
{
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    return lineEnd ? lineEnd + 1 : end;
}

// Works through the text in blocks of 8 MiB, each cut into pieces of 256 KiB that are classified
// in parallel. Going block by block keeps the line records of only one block in memory at a time.
// On failure `facets` may already hold earlier facets; `readStlStream` shields its caller from
// that.
bool readAsciiStl(const char* data, size_t size, std::vector<LcStlFacet>& facets, LcStlReadNotes& notes)
{
    AsciiGrammar grammar(facets);
    const char* end = data + size;
    constexpr size_t blockBytes = size_t(8) << 20;
    constexpr size_t pieceBytes = size_t(256) << 10;
    std::vector<std::pair<const char*, const char*>> pieces;
    std::vector<std::vector<LineRecord>> lines;
    for (const char* block = data; block < end;)
    {
        // Pieces of a block end at line ends; each is classified on its own.
        const char* blockEnd = size_t(end - block) <= blockBytes ? end : nextLineStart(block + blockBytes, end);
        pieces.clear();
        for (const char* p = block; p < blockEnd;)
        {
            // Each cut is moved forward to the next line start, so no line is split between two
            // pieces.
            const char* q = size_t(blockEnd - p) <= pieceBytes ? blockEnd : nextLineStart(p + pieceBytes, blockEnd);
            pieces.emplace_back(p, q);
            p = q;
        }
        lines.resize(pieces.size());
        tbb::parallel_for(size_t(0), pieces.size(), [&](size_t i) {
            // Task i touches only lines[i], so no locking is needed. Clearing keeps the capacity
            // gained in earlier blocks.
            lines[i].clear();
            Lines reader{pieces[i].first, pieces[i].second};
            std::string_view w[5];
            int n = 0;
            while (reader.next(w, n))
                lines[i].push_back(classify(w, n));
        });
        // Pieces are fed in their original order; the state carries over from one piece, and one
        // block, to the next.
        for (const auto& piece : lines)
            for (const LineRecord& line : piece)
                if (!grammar.feed(line))
                    return false;
        block = blockEnd;
    }
    notes.shortFacets = grammar.shortFacets;
    return grammar.finish();
}

// Assembles the value by shifts, so the result does not depend on the machine's byte order or on
// the alignment of `p`.
float littleEndianFloat(const unsigned char* p)
{
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

bool readBinaryStl(const char* data, size_t size, std::vector<LcStlFacet>& facets)
{
    uint32_t count = 0;
    if (!lcBinaryStlFacetCount(data, size, count))
        return false;
    // The count has already been checked against the size, so a false count cannot cause a huge
    // reservation.
    facets.reserve(facets.size() + count);
    // Facets begin after the 80-byte header and the 4-byte count. Each takes 50 bytes: 12 for the
    // normal, 36 for the corners and 2 that are skipped. The y of corner 1, for example, lies at
    // 12 + 12 + 4 = 28.
    const auto* p = reinterpret_cast<const unsigned char*>(data) + 84;
    for (uint32_t k = 0; k < count; ++k, p += 50)
    {
        LcStlFacet facet;
        for (int c = 0; c < 3; ++c)
            facet.normal[c] = littleEndianFloat(p + 4 * c);
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
                facet.corners[v][c] = littleEndianFloat(p + 12 + 12 * v + 4 * c);
        facets.push_back(facet);
    }
    return true;
}

// Binary headers may begin with "solid" too, so the size decides: 184 bytes is 84 + 2 · 50 and
// counts as binary, 200 bytes as ASCII.
bool isAsciiStl(const char* data, size_t size)
{
    if (size < 5 || std::memcmp(data, "solid", 5) != 0)
        return false;
    return !(size > 84 && (size - 84) % 50 == 0);
}

// Facet k fills vertex rows 3k to 3k + 2, so facet 2 owns rows 6, 7 and 8. With `normalPerCorner`
// the normal is repeated on these three rows, otherwise it takes row k alone.
void toMatrices(const std::vector<LcStlFacet>& facets, LcStlVertices& vertices, LcStlFaces& faces,
                LcStlVertices& normals, bool normalPerCorner)
{
    const Eigen::Index t = Eigen::Index(facets.size());
    vertices.resize(3 * t, 3);
    faces.resize(t, 3);
    normals.resize(normalPerCorner ? 3 * t : t, 3);
    for (Eigen::Index k = 0; k < t; ++k)
    {
        const LcStlFacet& facet = facets[size_t(k)];
        for (int v = 0; v < 3; ++v)
        {
            const Eigen::Index row = 3 * k + v;
            vertices.row(row) << facet.corners[v][0], facet.corners[v][1], facet.corners[v][2];
            faces(k, v) = int(row);
            if (normalPerCorner)
                normals.row(row) << facet.normal[0], facet.normal[1], facet.normal[2];
        }
        if (!normalPerCorner)
            normals.row(k) << facet.normal[0], facet.normal[1], facet.normal[2];
    }
}
} // namespace

bool readStlStream(const char* data, size_t size, std::vector<LcStlFacet>& facets, LcStlReadNotes* notes)
{
    // Reading into a local vector keeps `facets` untouched when the reader fails halfway.
    std::vector<LcStlFacet> read;
    LcStlReadNotes own;
    const bool ok = isAsciiStl(data, size) ? readAsciiStl(data, size, read, notes ? *notes : own)
                                           : readBinaryStl(data, size, read);
    if (!ok)
        return false;
    // An empty target takes over the storage by swap and saves copying the facets.
    if (facets.empty())
        facets.swap(read);
    else
        facets.insert(facets.end(), read.begin(), read.end());
    return true;
}

// The inner scope ends the life of `file` before the matrices are built, and these are resized
// only after a successful read.
bool loadStlMeshFromPath(const QString& path, LcStlVertices& vertices, LcStlFaces& faces, LcStlVertices& normals)
{
    std::vector<LcStlFacet> facets;
    {
        LcFileBytes file;
        if (!file.open(path) || !readStlStream(file.data(), file.size(), facets))
            return false;
    }
    toMatrices(facets, vertices, faces, normals, true);
    return true;
}

// Takes over `file`: except for null, it is closed on success and on failure alike, so the caller
// must not use it afterwards.
int loadStlMesh(std::FILE* file, LcStlVertices& vertices, LcStlFaces& faces, LcStlVertices& normals)
{
    if (!file)
        return 1;
    std::vector<LcStlFacet> facets;
    bool ok;
    {
        LcFileBytes bytes;
        ok = bytes.readAll(file) && readStlStream(bytes.data(), bytes.size(), facets);
    }
    std::fclose(file);
    if (!ok)
        return 1;
    toMatrices(facets, vertices, faces, normals, false);
    return 0;
}

// `count` is written as soon as the header is readable, so it is meaningful only when the result
// is true. A file of 184 bytes has room for (184 - 84) / 50 = 2 facets: a count of 2 or less
// passes, 3 fails. Surplus bytes after the last facet are accepted.
bool lcBinaryStlFacetCount(const char* data, size_t size, uint32_t& count)
{
    if (size < 84 || isAsciiStl(data, size))
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    count = uint32_t(bytes[80]) | uint32_t(bytes[81]) << 8 | uint32_t(bytes[82]) << 16 | uint32_t(bytes[83]) << 24;
    // Storage only for facets that are really in the file; a short file fails.
    return uint64_t(count) <= (size - 84) / 50;
}

// Reads four bytes from `bytes`, which need no alignment.
float lcStlFloat(const char* bytes)
{
    return littleEndianFloat(reinterpret_cast<const unsigned char*>(bytes));
}
