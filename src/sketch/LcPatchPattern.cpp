/*
 * Finds the non-negative integer parameters that make a quad-patch pattern's sides match given
 * edge counts, by solving r = c + A t. A text table is parsed once into programs; a run turns one
 * of them into an integer program, solves it, checks the answer exactly and only then writes it
 * into the pattern block. The search goes through patterns in a fixed order and, for each, through
 * the rotations and mirrorings of the polygon, stopping at the first success. Edge counts must be
 * in the pattern's own side numbering before a program runs, which is what rotatedCounts provides.
 */
#include "sketch/LcPatchPattern.h"

#include "sketch/LcIntegerProgram.h"

#include <sstream>
#include <string>

namespace
{

// Selects how runProgram steers the solver among the solutions of the side equations. A single
// program sets no objective, since there is nothing to choose between.
enum class Shape
{
    Single,    // the side equations alone; they have at most one solution
    Balanced,  // paddings held in pairs, one solve
    Centred    // one variable held near the middle of its range, three solves
};

// One pattern program as text: offsets c, matrix A (rows split by '/'),
// extra rows "a-b" meaning ta - tb <= 0, the centred column, and where each
// column goes in the block (pK padding[K], sK sideParams[K], x y z w).
struct ProgramText
{
    // Number of sides, which is also the length of c and the number of rows of A.
    int n;
    // Pattern id, unique only together with n.
    int k;
    Shape shape;
    const char* c;
    const char* A;
    const char* extra;
    // Counted from 0 over the columns of A; -1 where the shape does not use it.
    int centred;
    const char* destinations;
};

// The first row reads r0 = 3 + 2 p1 + y and r1 = 1 + 2 p0 + y, so p0 = 1, p1 = 0, y = 2 gives
// sides 5 and 5. A centred row must list its n paddings first, because runProgram sums columns 0
// to n-1 as the paddings; a balanced row needs p0 and p1 in its first two columns. Destinations
// must name as many slots as A has columns.
const ProgramText programTexts[] = {
    {2, 0, Shape::Centred, "3 1", "0 2 1 / 2 0 1", "", 2, "p0 p1 y"},
    {2, 1, Shape::Centred, "2 2", "0 2 1 1 / 2 0 1 1", "", 2, "p0 p1 x y"},
    {3, 0, Shape::Single, "2 1 1", "0 1 1 / 1 0 1 / 1 1 0", "", -1, "p0 p1 p2"},
    {3, 1, Shape::Centred, "4 1 1", "0 1 1 1 1 2 / 1 0 1 0 1 0 / 1 1 0 1 0 0", "1-3 2-4", 5, "p0 p1 p2 s1 s2 x"},
    {3, 2, Shape::Centred, "3 2 1", "0 1 1 1 2 / 1 0 1 1 0 / 1 1 0 0 0", "2-3", 4, "p0 p1 p2 s2 x"},
    {3, 3, Shape::Centred, "4 2 2", "0 1 1 1 1 2 / 1 0 1 0 1 0 / 1 1 0 1 0 0", "1-3 2-4", 5, "p0 p1 p2 s1 s2 x"},
    {4, 0, Shape::Single, "1 1 1 1", "0 1 / 1 0 / 0 1 / 1 0", "", -1, "p0 p1"},
    {4, 1, Shape::Balanced, "2 2 1 1", "0 1 0 1 1 / 1 0 1 0 1 / 0 1 0 1 0 / 1 0 1 0 0", "0-2 1-3", -1, "p0 p1 p2 p3 x"},
    {4, 2, Shape::Balanced, "3 1 1 1", "0 1 0 1 1 1 / 1 0 1 0 1 0 / 0 1 0 1 0 0 / 1 0 1 0 0 1", "0-2 1-3", -1,
     "p0 p1 p2 p3 x y"},
    {4, 3, Shape::Balanced, "3 1 1 1", "0 1 0 1 1 2 / 1 0 1 0 0 0 / 0 1 0 1 1 0 / 1 0 1 0 0 0", "0-2 1-3 3-4", -1,
     "p0 p1 p2 p3 s1 x"},
    {4, 4, Shape::Balanced, "4 2 1 1", "0 1 0 1 1 2 1 / 1 0 1 0 0 0 1 / 0 1 0 1 1 0 0 / 1 0 1 0 0 0 0", "0-2 1-3 3-4",
     -1, "p0 p1 p2 p3 s1 x y"},
    {5, 0, Shape::Single, "2 1 1 1 1", "0 1 0 0 1 / 1 0 1 0 0 / 0 1 0 1 0 / 0 0 1 0 1 / 1 0 0 1 0", "", -1,
     "p0 p1 p2 p3 p4"},
    {5, 1, Shape::Centred, "2 1 1 1 1",
     "0 1 0 0 1 1 1 / 1 0 1 0 0 0 1 / 0 1 0 1 0 0 0 / 0 0 1 0 1 1 0 / 1 0 0 1 0 0 0", "4-5", 6,
     "p0 p1 p2 p3 p4 s4 x"},
    {5, 2, Shape::Centred, "4 1 1 1 1",
     "0 1 0 0 1 0 1 1 2 / 1 0 1 0 0 1 0 0 0 / 0 1 0 1 0 0 1 0 0 / 0 0 1 0 1 0 0 1 0 / 1 0 0 1 0 1 0 0 0",
     "0-5 1-6 4-7", 8, "p0 p1 p2 p3 p4 s0 s1 s4 x"},
    {5, 3, Shape::Centred, "5 2 1 1 1",
     "0 1 0 0 1 1 1 2 1 / 1 0 1 0 0 0 0 0 1 / 0 1 0 1 0 1 0 0 0 / 0 0 1 0 1 0 1 0 0 / 1 0 0 1 0 0 0 0 0", "1-5 4-6",
     7, "p0 p1 p2 p3 p4 s1 s4 x y"},
    {5, 4, Shape::Centred, "3 3 3 1 2",
     "0 1 0 0 1 0 1 1 / 1 0 1 0 0 1 0 1 / 0 1 0 1 0 0 1 0 / 0 0 1 0 1 0 0 0 / 1 0 0 1 0 1 0 0", "1-5 4-6", 7,
     "p0 p1 p2 p3 p4 s0 s1 x"},
    {6, 0, Shape::Centred, "1 1 1 1 1 1",
     "0 1 0 0 0 1 1 / 1 0 1 0 0 0 0 / 0 1 0 1 0 0 0 / 0 0 1 0 1 0 1 / 0 0 0 1 0 1 0 / 1 0 0 0 1 0 0", "", 6,
     "p0 p1 p2 p3 p4 p5 x"},
    {6, 1, Shape::Centred, "2 2 1 1 1 1",
     "0 1 0 0 0 1 1 1 0 0 / 1 0 1 0 0 0 1 0 1 0 / 0 1 0 1 0 0 0 0 0 1 / 0 0 1 0 1 0 0 1 0 0 / "
     "0 0 0 1 0 1 0 0 1 0 / 1 0 0 0 1 0 0 0 0 1",
     "", 6, "p0 p1 p2 p3 p4 p5 x y z w"},
    {6, 2, Shape::Centred, "3 1 1 1 1 1",
     "0 1 0 0 0 1 0 0 2 1 / 1 0 1 0 0 0 1 0 0 0 / 0 1 0 1 0 0 0 1 0 0 / 0 0 1 0 1 0 0 0 0 1 / "
     "0 0 0 1 0 1 0 1 0 0 / 1 0 0 0 1 0 1 0 0 0",
     "0-6 3-7", 8, "p0 p1 p2 p3 p4 p5 s0 s3 x y"},
    {6, 3, Shape::Centred, "4 2 1 1 1 1",
     "0 1 0 0 0 1 0 2 1 1 / 1 0 1 0 0 0 0 0 1 0 / 0 1 0 1 0 0 1 0 0 0 / 0 0 1 0 1 0 0 0 0 1 / "
     "0 0 0 1 0 1 1 0 0 0 / 1 0 0 0 1 0 0 0 0 0",
     "", 7, "p0 p1 p2 p3 p4 p5 s3 x y z"},
};

enum class Slot
{
    Padding,
    SideParam,
    X,
    Y,
    Z,
    W
};

struct Destination
{
    Slot slot;
    // Position within padding or sideParams; 0 and unused for the scalar slots.
    int index;
};

// The parsed form of a table row. The coefficients are held twice: as integers in equations for
// the exact check of an answer, and as doubles in A for the solver.
struct Program
{
    int n = 0;
    int k = 0;
    Shape shape = Shape::Single;
    patchpattern::SideEquations equations;
    Eigen::MatrixXd A;
    std::vector<std::pair<int, int>> extraRows;
    int centred = -1;
    std::vector<Destination> destinations;
};

std::vector<int> parseInts(const std::string& text)
{
    std::istringstream in(text);
    std::vector<int> values;
    int v;
    // Extraction skips blanks and stops at the first thing that is not a number, so the spaces
    // around the slashes do no harm.
    while (in >> v)
        values.push_back(v);
    return values;
}

Program buildProgram(const ProgramText& text)
{
    Program p;
    p.n = text.n;
    p.k = text.k;
    p.shape = text.shape;
    p.centred = text.centred;
    p.equations.c = parseInts(text.c);
    std::string rows = text.A;
    size_t start = 0;
    // Cuts the text at the slashes: "0 2 1 / 2 0 1" gives the rows {0, 2, 1} and {2, 0, 1}. The
    // last row has no slash after it and ends the loop.
    while (start <= rows.size())
    {
        const size_t slash = rows.find('/', start);
        p.equations.A.push_back(parseInts(rows.substr(start, slash == std::string::npos ? std::string::npos : slash - start)));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // The first row sets the column count. The copy below does not check lengths, so the text must
    // hold n rows of equal length.
    const int m = int(p.equations.A.front().size());
    p.A.resize(p.n, m);
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < m; ++j)
            p.A(i, j) = p.equations.A[size_t(i)][size_t(j)];
    std::istringstream extra(text.extra);
    std::string pair;
    while (extra >> pair)
    {
        // "1-3" becomes the pair (1, 3), which keeps t1 at or below t3.
        const size_t dash = pair.find('-');
        p.extraRows.emplace_back(std::stoi(pair.substr(0, dash)), std::stoi(pair.substr(dash + 1)));
    }
    std::istringstream dest(text.destinations);
    std::string token;
    while (dest >> token)
    {
        // The index is a single digit, enough for at most six sides. Any letter not listed here is
        // taken as w.
        switch (token[0])
        {
        case 'p': p.destinations.push_back({Slot::Padding, token[1] - '0'}); break;
        case 's': p.destinations.push_back({Slot::SideParam, token[1] - '0'}); break;
        case 'x': p.destinations.push_back({Slot::X, 0}); break;
        case 'y': p.destinations.push_back({Slot::Y, 0}); break;
        case 'z': p.destinations.push_back({Slot::Z, 0}); break;
        default: p.destinations.push_back({Slot::W, 0}); break;
        }
    }
    return p;
}

// The 20 programs, built once on first use (thread-safe static
// initialisation) and read-only afterwards.
const std::vector<Program>& programs()
{
    static const std::vector<Program> table = [] {
        std::vector<Program> t;
        for (const ProgramText& text : programTexts)
            t.push_back(buildProgram(text));
        return t;
    }();
    return table;
}

// The returned pointer stays valid for the rest of the run, since the table is not changed after
// it is built.
const Program* findProgram(int n, int patternId)
{
    for (const Program& p : programs())
        if (p.n == n && p.k == patternId)
            return &p;
    return nullptr;
}

// The vector index is not checked, so padding and sideParams must already have n entries. Resizing
// either vector afterwards invalidates the pointer.
int32_t* slotOf(LcPatchPattern& block, const Destination& d)
{
    switch (d.slot)
    {
    case Slot::Padding: return &block.padding[size_t(d.index)];
    case Slot::SideParam: return &block.sideParams[size_t(d.index)];
    case Slot::X: return &block.paramX;
    case Slot::Y: return &block.paramY;
    case Slot::Z: return &block.paramZ;
    default: return &block.paramW;
    }
}

// Stores column j of the solution in the slot named by destination j. Slots the pattern does not
// name keep their earlier values: pattern 0 of four sides has only two columns and leaves
// padding[2] and padding[3] alone.
void writeVariables(const Program& p, const std::vector<int32_t>& t, LcPatchPattern& block)
{
    // The vectors only grow here, and new entries start at -1, the mark for unset.
    if (block.padding.size() < size_t(p.n))
        block.padding.resize(size_t(p.n), -1);
    if (block.sideParams.size() < size_t(p.n))
        block.sideParams.resize(size_t(p.n), -1);
    for (size_t j = 0; j < p.destinations.size() && j < t.size(); ++j)
        *slotOf(block, p.destinations[j]) = t[j];
    block.patternId = p.k;
}

// A pair (4, 5) becomes a row with +1 in column 4 and -1 in column 5, bounded above by 0.
void addExtraRows(const Program& p, LcIntegerProgram& ip)
{
    const int m = int(p.A.cols());
    for (const auto& [a, b] : p.extraRows)
    {
        std::vector<double> row(size_t(m), 0.0);
        row[size_t(a)] = 1.0;
        row[size_t(b)] = -1.0;
        ip.addConstraint(row, LcIntegerProgram::LessEqual, 0.0);
    }
}

// Expects r in the pattern's side numbering. The block is written in one place at the end, so a
// failed attempt leaves it untouched and the searches can reuse one block for many tries.
bool runProgram(const Program& p, const std::vector<int32_t>& r, LcPatchPattern& block)
{
    if (r.size() != size_t(p.n))
        return false;
    const int m = int(p.A.cols());
    std::vector<double> rhs(size_t(p.n));
    for (int i = 0; i < p.n; ++i)
    {
        rhs[size_t(i)] = double(r[size_t(i)]) - double(p.equations.c[size_t(i)]);
        // A and t are non-negative: a side shorter than its offset cannot
        // be met, and no model needs building to know it.
        if (rhs[size_t(i)] < 0.0)
            return false;
    }

    LcIntegerProgram ip(m);
    // One equality per side, A t = r - c. These rows are common to all three shapes.
    ip.addConstraintRows(p.A, LcIntegerProgram::Equal, rhs);

    if (p.shape == Shape::Balanced)
    {
        // The extra rows keep the first padding of a pair at or below its partner, p0 <= p2 and p1
        // <= p3, so the objective needs to name only p0 and p1.
        addExtraRows(p, ip);
        std::vector<double> objective(size_t(m), 0.0);
        objective[0] = objective[1] = 1.0;
        ip.setObjective(objective, true);
    }
    else if (p.shape == Shape::Centred)
    {
        // Two solves with opposite directions find the ends of the centred variable's range. The
        // range comes from the side equations alone; the extra rows join for the last solve. The
        // equations are not added again after renewModel, so this relies on the model keeping
        // them.
        std::vector<double> only(size_t(m), 0.0);
        only[size_t(p.centred)] = 1.0;
        ip.setObjective(only, false);
        if (!LcIntegerProgram::succeeded(ip.solve()))
            return false;
        const int lo = ip.getSolution()[size_t(p.centred)];
        ip.renewModel();
        ip.setObjective(only, true);
        if (!LcIntegerProgram::succeeded(ip.solve()))
            return false;
        const int hi = ip.getSolution()[size_t(p.centred)];
        ip.renewModel();
        // The band of one either side is needed because the middle itself may have no solution.
        // With pattern 0 of two sides and r = (9, 9), y can be 0, 2, 4 or 6; the middle is 3,
        // which parity rules out, and the band 2 to 4 leaves y = 2 or y = 4.
        const int mid = (lo + hi) / 2;
        ip.addConstraint(only, LcIntegerProgram::LessEqual, double(mid) + 1.0);
        ip.addConstraint(only, LcIntegerProgram::GreaterEqual, double(mid) - 1.0);
        addExtraRows(p, ip);
        // The sum of the paddings decides between what the band leaves. In the same example y = 2
        // gives p0 = 3 and p1 = 2, a sum of 5, while y = 4 gives 2 and 1, a sum of 3.
        std::vector<double> paddings(size_t(m), 0.0);
        for (int j = 0; j < p.n; ++j)
            paddings[size_t(j)] = 1.0;
        ip.setObjective(paddings, true);
    }

    if (!LcIntegerProgram::succeeded(ip.solve()))
        return false;
    const std::vector<int32_t> t = ip.getSolution();
    // lp_solve's answer must really satisfy the side equations; a solution
    // read back wrongly would give a patch whose sides do not match.
    for (int i = 0; i < p.n; ++i)
    {
        // Summed in 64 bits, so large parameters cannot overflow and match by accident.
        long long side = p.equations.c[size_t(i)];
        for (int j = 0; j < m; ++j)
            side += (long long)p.equations.A[size_t(i)][size_t(j)] * t[size_t(j)];
        if (side != r[size_t(i)] || t.empty())
            return false;
    }
    // The side check alone does not rule out negatives: pattern 0 of three sides meets r = (4, 1,
    // 1) with p = (-1, 1, 1), which is no usable padding.
    for (int32_t v : t)
        if (v < 0)
            return false;
    writeVariables(p, t, block);
    return true;
}

bool solveById(int n, int k, const std::vector<int32_t>& r, LcPatchPattern& block)
{
    const Program* p = findProgram(n, k);
    return p && runProgram(*p, r, block);
}

// Tries the n rotations and then the n mirrored ones. numSides and variant are written before the
// outcome is known, so after a full failure variant holds 2n - 1. A wrong number of sides returns
// before anything is written. sideLengths and isValid are left to the caller.
bool solveFirstPattern(int n, const std::vector<int32_t>& sideLengths, LcPatchPattern& block)
{
    if (sideLengths.size() != size_t(n))
        return false;
    block.numSides = n;
    block.variant = 0;
    for (int v = 0; v < 2 * n; ++v)
    {
        block.variant = v;
        if (solveById(n, 0, patchpattern::rotatedCounts(sideLengths, v), block))
            return true;
    }
    return false;
}

} // namespace

// Slots that the pattern does not use count too, so two blocks with the same pattern and
// parameters differ if a leftover paramW differs.
bool LcPatchPattern::operator==(const LcPatchPattern& o) const
{
    return patternId == o.patternId && sideLengths == o.sideLengths && numSides == o.numSides &&
           variant == o.variant && padding == o.padding && sideParams == o.sideParams && paramX == o.paramX &&
           paramY == o.paramY && paramZ == o.paramZ && paramW == o.paramW && isValid == o.isValid;
}

namespace patchpattern
{

int patternCount(int n)
{
    // Indexed by the number of sides. The counts must be kept in step with the rows of
    // programTexts: 2, 4, 5, 5 and 4 make the 20.
    static const int counts[7] = {0, 0, 2, 4, 5, 5, 4};
    return n >= 0 && n <= 6 ? counts[n] : 0;
}

int polygonSideOf(int n, int variant, int k)
{
    // Guards the remainders below against division by zero.
    if (n <= 0)
        return 0;
    // With four sides, variant 1 maps k = 0, 1, 2, 3 to sides 1, 2, 3, 0. Variant 5 is the
    // mirrored form and maps them to 2, 1, 0, 3, walking the polygon backwards.
    if (variant < n)
        return (variant + k) % n;
    return n - 1 - ((variant - n + k) % n);
}

// Sides (7, 5, 6, 4) become (5, 6, 4, 7) for variant 1 and (6, 5, 7, 4) for variant 5. An empty
// list gives an empty result.
std::vector<int32_t> rotatedCounts(const std::vector<int32_t>& sideLengths, int variant)
{
    const int n = int(sideLengths.size());
    std::vector<int32_t> r(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        r[size_t(k)] = sideLengths[size_t(polygonSideOf(n, variant, k))];
    return r;
}

const ProgramInfo* programInfo(int n, int patternId)
{
    // Built in the order of programs(), so one index serves both lists in the search below. Being
    // static, the entries can be handed out by pointer.
    static const std::vector<ProgramInfo> infos = [] {
        std::vector<ProgramInfo> list;
        for (const Program& p : programs())
        {
            ProgramInfo info;
            info.shape = p.shape == Shape::Single ? 0 : (p.shape == Shape::Balanced ? 1 : 2);
            info.extraRows = p.extraRows;
            info.centred = p.centred;
            list.push_back(info);
        }
        return list;
    }();
    const auto& all = programs();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].n == n && all[i].k == patternId)
            return &infos[i];
    return nullptr;
}

const SideEquations& sideEquations(int n, int patternId)
{
    // A static empty value, so the reference returned for an unknown pattern stays valid.
    static const SideEquations none;
    const Program* p = findProgram(n, patternId);
    return p ? p->equations : none;
}

std::vector<int32_t> variablesOf(const LcPatchPattern& pattern)
{
    const Program* p = findProgram(pattern.numSides, pattern.patternId);
    if (!p)
        return {};
    // Works on a copy because slotOf hands out writable pointers and the vectors must have n
    // entries before they are indexed. The caller's block may be shorter and stays unchanged.
    LcPatchPattern copy = pattern;
    copy.padding.resize(size_t(p->n), -1);
    copy.sideParams.resize(size_t(p->n), -1);
    std::vector<int32_t> t;
    for (const Destination& d : p->destinations)
        t.push_back(std::max(0, *slotOf(copy, d)));
    return t;
}

// The block's numSides must be set beforehand, since it selects the program together with
// patternId. The values are stored as given, without being tested against the side equations.
bool assignVariables(LcPatchPattern& pattern, int patternId, const std::vector<int32_t>& t)
{
    const Program* p = findProgram(pattern.numSides, patternId);
    if (!p || t.size() != size_t(p->A.cols()))
        return false;
    writeVariables(*p, t, pattern);
    return true;
}

} // namespace patchpattern

LcPatchPattern solvePatchPattern(const std::vector<int32_t>& sideLengths)
{
    const int n = int(sideLengths.size());
    static const std::vector<int> tried[7] = {{}, {}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, {0, 1, 2, 3}};
    // Must come before the list is indexed by n, which has entries only up to 6.
    if (n < 2 || n > 6)
        return LcPatchPattern();

    // One block serves all attempts. It is marked valid in advance, so the first success can be
    // returned as it stands; when everything fails a fresh block is returned instead of this one.
    LcPatchPattern work;
    work.sideLengths = sideLengths;
    work.numSides = n;
    work.padding.assign(size_t(n), -1);
    work.sideParams.assign(size_t(n), -1);
    work.isValid = true;
    // Patterns are the outer loop, so an earlier pattern in any orientation wins over a later one.
    // Sides (1, 3) fail pattern 0 at variant 0, where the first side is below its offset of 3;
    // variant 1 turns them into (3, 1), which fits with all parameters 0.
    for (int k : tried[n])
    {
        work.numSides = n;
        for (int v = 0; v < 2 * n; ++v)
        {
            work.variant = v;
            if (solveById(n, k, patchpattern::rotatedCounts(sideLengths, v), work))
                return work;
        }
    }
    return LcPatchPattern();
}

// Takes r already rotated, and sets neither numSides nor variant. A caller that wants to use
// variablesOf on the block later must set numSides itself.
bool solvePatternById(int n, int patternId, const std::vector<int32_t>& r, LcPatchPattern& pattern)
{
    return solveById(n, patternId, r, pattern);
}

// Pastes the two numbers into the name, so (2, 0) defines solvePattern2_0. A new pattern needs a
// line below, a declaration in the header and a row in programTexts; without the row the function
// returns false.
#define ZV_PATTERN_PROGRAM(N, K)                                                                 \
    bool solvePattern##N##_##K(const std::vector<int32_t>& r, LcPatchPattern& pattern)           \
    {                                                                                            \
        return solveById(N, K, r, pattern);                                                      \
    }
ZV_PATTERN_PROGRAM(2, 0)
ZV_PATTERN_PROGRAM(2, 1)
ZV_PATTERN_PROGRAM(3, 0)
ZV_PATTERN_PROGRAM(3, 1)
ZV_PATTERN_PROGRAM(3, 2)
ZV_PATTERN_PROGRAM(3, 3)
ZV_PATTERN_PROGRAM(4, 0)
ZV_PATTERN_PROGRAM(4, 1)
ZV_PATTERN_PROGRAM(4, 2)
ZV_PATTERN_PROGRAM(4, 3)
ZV_PATTERN_PROGRAM(4, 4)
ZV_PATTERN_PROGRAM(5, 0)
ZV_PATTERN_PROGRAM(5, 1)
ZV_PATTERN_PROGRAM(5, 2)
ZV_PATTERN_PROGRAM(5, 3)
ZV_PATTERN_PROGRAM(5, 4)
ZV_PATTERN_PROGRAM(6, 0)
ZV_PATTERN_PROGRAM(6, 1)
ZV_PATTERN_PROGRAM(6, 2)
ZV_PATTERN_PROGRAM(6, 3)
#undef ZV_PATTERN_PROGRAM

bool solveFirstPattern3(const std::vector<int32_t>& sideLengths, LcPatchPattern& pattern)
{
    return solveFirstPattern(3, sideLengths, pattern);
}

bool solveFirstPattern4(const std::vector<int32_t>& sideLengths, LcPatchPattern& pattern)
{
    return solveFirstPattern(4, sideLengths, pattern);
}

bool solveFirstPattern5(const std::vector<int32_t>& sideLengths, LcPatchPattern& pattern)
{
    return solveFirstPattern(5, sideLengths, pattern);
}
