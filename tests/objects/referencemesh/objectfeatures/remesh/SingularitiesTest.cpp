// Singularities after full optimiser jobs (the Poincare-Hopf count on closed
// meshes, the same map on any thread count), the moves on a two-triangle
// fixture with hand-set codes, and whole jobs on real meshes.
#include "FieldFixtures.h"
#include "LogCapture.h"

#include "objects/referencemesh/objectfeatures/remesh/FieldSweeps.h"
#include "objects/referencemesh/objectfeatures/remesh/Optimizer.h"
#include "objects/referencemesh/objectfeatures/remesh/Singularities.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <string>

using namespace remeshtest;

namespace
{

const Vector3f X(1, 0, 0), Z(0, 0, 1);

// The orientation job, the singularity search and the position job, as the
// remesh driver runs them.
SingularityMap optimise(MultiResolutionHierarchy& h, int rotation, int position, bool extrinsic,
                        int threads)
{
    // The two jobs run one after the other on the same hierarchy. Each is requested, started by
    // notify and awaited, because what follows reads or builds on the fields it leaves behind.
    Optimizer o(h, false, threads);
    o.orientation_symmetry = rotation;
    o.position_symmetry = position;
    o.extrinsic = extrinsic;
    o.optimize_orientations(-1);
    o.notify();
    o.wait();
    SingularityMap map;
    // Runs between the jobs: the orientations are finished here, and no job is writing to h while
    // they are read.
    compute_orientation_singularities(h, map, extrinsic, rotation);
    o.optimize_positions(-1);
    o.notify();
    o.wait();
    o.stop();
    return map;
}

// Counts faces per residue. A residue that does not occur has no entry, but callers that look it
// up with [] get 0 and add that entry.
std::map<uint32_t, int> residueCounts(const SingularityMap& map)
{
    std::map<uint32_t, int> counts;
    for (const auto& entry : map)
        ++counts[entry.second];
    return counts;
}

// Checks the finest level only: orientations of length 1 and perpendicular to the normal,
// positions without NaN or infinity. An ASSERT leaves just this helper, so the calling test goes
// on after a failure.
void expectUnitTangentFields(const MultiResolutionHierarchy& h)
{
    for (Eigen::Index i = 0; i < h.orientation_field[0].cols(); ++i)
    {
        const Vector3f q = h.orientation_field[0].col(i), n = h.normals[0].col(i);
        ASSERT_NEAR(q.norm(), 1.0f, 1e-3f) << i;
        ASSERT_NEAR(q.dot(n), 0.0f, 1e-3f) << i;
        ASSERT_TRUE(h.position_field[0].col(i).allFinite()) << i;
    }
}

TEST(Singularities, PoincareHopfAfterFullJobs)
{
    struct Case
    {
        const char* name;
        MatrixMesh mesh;
        int rotation, position;
        bool extrinsic;
        // A negative value stands for no balance to check; the test then only asks for a minimum
        // count.
        int plus, minus, difference;  // |#plus - #minus| = difference
    };
    // An N-fold field turns by 1/N around a simple singularity, and the turns add up to the Euler
    // characteristic. A sphere has 2, which gives 2 * 4 = 8 and 2 * 6 = 12; a torus has 0. A turn
    // of -1/N shows up as residue N - 1, hence 3 and 5. With N = 2 both signs give residue 1, so
    // no balance can be formed, but a total of 2 in halves still needs at least four.
    const Case cases[] = {
        {"sphere, 4-fold extrinsic", icosphere(3), 4, 4, true, 1, 3, 8},
        {"sphere, 4-fold intrinsic", icosphere(3), 4, 4, false, 1, 3, 8},
        {"sphere, 6-fold", icosphere(3), 6, 3, true, 1, 5, 12},
        {"sphere, 2-fold", icosphere(3), 2, 4, true, 1, 1, -1},
        {"torus, 4-fold", torus(48, 16), 4, 4, true, 1, 3, 0},
    };
    for (const Case& c : cases)
    {
        ChainResult r = chain(c.mesh, ChainOptions{true, false, false, 0});
        const SingularityMap map = optimise(*r.h, c.rotation, c.position, c.extrinsic, 4);
        std::map<uint32_t, int> counts = residueCounts(map);
        // The absolute value leaves open which of the two residues stands for the positive turn.
        if (c.difference >= 0)
            EXPECT_EQ(std::abs(counts[c.plus] - counts[c.minus]), c.difference) << c.name;
        else  // 2-fold: every singularity has residue 1; four at least
            EXPECT_GE(counts[1], 4) << c.name;
        for (const auto& entry : counts)
            EXPECT_TRUE(entry.first == uint32_t(c.plus) || entry.first == uint32_t(c.minus))
                << c.name << ": residue " << entry.first;
        expectUnitTangentFields(*r.h);
        // With 4-fold fields the fixed codes of every face add up to the
        // residue the search found.
        if (c.rotation == 4 && c.extrinsic)
        {
            // The sums below read the fixed codes from the links, so they mean something only if
            // the orientation job has stored them.
            ASSERT_TRUE(r.h->frozen_orientations);
            for (uint32_t f = 0; f < r.h->faces.cols(); ++f)
            {
                int sum = 0;
                for (int k = 0; k < 3; ++k)
                {
                    const Link& l = search_adjacency(r.h->adjacency[0], r.h->faces(k, f),
                                                     r.h->faces((k + 1) % 3, f));
                    // Each link carries one code per end; the difference is the number of quarter
                    // turns between the two ends along this edge.
                    sum += code_turns(l.frozen_vars[1]) - code_turns(l.frozen_vars[0]);
                }
                // % keeps the sign of the left operand in C++, so a sum of -1 becomes (-1 + 4) % 4
                // = 3.
                const int residue = ((sum % 4) + 4) % 4;
                // A face may be absent from the map with residue 0 or 2, since half-turn faces are
                // not listed there. Residue 1 or 3 without an entry fails, and so does an entry
                // that differs from the sum.
                const auto it = map.find(f);
                EXPECT_EQ(it == map.end() ? (residue == 2 ? 2 : 0) : int(it->second), residue)
                    << c.name << " face " << f;
            }
        }
    }
}

TEST(Singularities, BunnyCountAndSameResultOnAnyThreadCount)
{
#if defined(__SANITIZE_ADDRESS__)
    const MatrixMesh mesh = icosphere(3);  // the bunny is too slow for the sanitizer build
#else
    const MatrixMesh mesh = bunny(0);
#endif
    // The empty mesh has to be caught before the chain is built from it.
    if (mesh.V.cols() == 0)
        GTEST_SKIP() << "glmark2-data's bunny is missing";
    ChainResult r = chain(mesh);
    MultiResolutionHierarchy& h = *r.h;
    const SingularityMap a = optimise(h, 4, 4, true, 1);
    // Deep copies, needed because the second run overwrites the fields of the same hierarchy.
    const std::vector<Eigen::MatrixXf> Q = h.orientation_field, O = h.position_field;
    h.set_random_solution();  // the same start again, codes not fixed
    // Both runs must start from identical values on every level, otherwise a difference in the
    // results would say nothing about the thread count.
    h.propagate_solution(4);
    const SingularityMap b = optimise(h, 4, 4, true, 8);
    EXPECT_EQ(a, b);
    // Compared bit by bit rather than with a tolerance, so even a different order of
    // floating-point additions between 1 and 8 threads would show.
    for (uint32_t l = 0; l < h.levels(); ++l)
    {
        EXPECT_TRUE(sameBits(Q[l], h.orientation_field[l])) << l;
        EXPECT_TRUE(sameBits(O[l], h.position_field[l])) << l;
    }
    std::map<uint32_t, int> counts = residueCounts(a);
    EXPECT_EQ(std::abs(counts[1] - counts[3]), 8);
    std::cout << mesh.F.cols() << " triangles (4-fold): " << a.size()
              << " orientation singularities" << std::endl;
    expectUnitTangentFields(h);
}

TEST(Singularities, UnknownSymmetryAndEmptyMap)
{
    ChainResult r = chain(icosphere(1), ChainOptions{true, false, false, 0});
    SingularityMap map{{1, 1}};
    try
    {
        compute_orientation_singularities(*r.h, map, true, 3);
        // Reached only if the call above did not throw.
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknown rotational symmetry!");
    }
    // A constant field on a flat patch has no singularity.
    auto h = handHierarchy({HandLevel{{X, X, X}, {Z, Z, Z}, {X, X, X}, {}, {{}, {}, {}}, {}}});
    // The hand-made level brings no faces, so the single triangle is set here. Its vertices have
    // empty link lists, which the intrinsic search has to cope with.
    h->faces.resize(3, 1);
    h->faces << 0, 1, 2;
    // A leftover entry goes in first, so the empty result also shows that the search clears the
    // map it is given.
    map = {{1, 1}};
    compute_orientation_singularities(*h, map, false, 4);
    EXPECT_TRUE(map.empty());
}

// Two triangles a = (0, 1, 2) and b = (2, 1, 3) in z = 0, one more c =
// (0, 4, 5) touching a at vertex 0 only; every orientation X, every normal Z,
// links both ways along every edge, all codes 0.
std::unique_ptr<MultiResolutionHierarchy> twoTriangles()
{
    HandLevel l;
    l.v = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0),
           Vector3f(-1, 0, 0), Vector3f(-1, -1, 0)};
    l.n = std::vector<Vector3f>(6, Z);
    l.q = std::vector<Vector3f>(6, X);
    // Vertices 0 and 3 are not linked, as no triangle has that edge. Each link needs its partner
    // in the other direction, because the moves compare and update both.
    l.links = {{{1, 1}, {2, 1}, {4, 1}, {5, 1}}, {{0, 1}, {2, 1}, {3, 1}},
               {{0, 1}, {1, 1}, {3, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {5, 1}}, {{0, 1}, {4, 1}}};
    auto h = handHierarchy({l});
    h->faces.resize(3, 3);
    // The comma initialiser fills row by row, so a triangle is read downwards: the columns are (0,
    // 1, 2), (2, 1, 3) and (0, 4, 5).
    h->faces << 0, 2, 0, 1, 1, 4, 2, 3, 5;
    return h;
}

// Returns a reference into the stored link, so assigning to it edits the hierarchy. Side 0 belongs
// to i and side 1 to j; the same edge seen from j has them swapped, so a consistent edit writes
// code(i, j, 1) and code(j, i, 0) together. A missing link throws.
uint16_t& code(MultiResolutionHierarchy& h, uint32_t i, uint32_t j, int side)
{
    return search_adjacency(h.adjacency[0], i, j).frozen_vars[side];
}

// Quarter turns around face f, reduced to 0..3, where 0 means not singular. With a single code 1
// at the far end of 0 -> 1, face 0 gets 1 + 0 + 0 = 1.
int turnIndex(MultiResolutionHierarchy& h, uint32_t f)
{
    int sum = 0;
    for (int k = 0; k < 3; ++k)
    {
        const uint32_t i = h.faces(k, f), j = h.faces((k + 1) % 3, f);
        sum += code_turns(code(h, i, j, 1)) - code_turns(code(h, i, j, 0));
    }
    return ((sum % 4) + 4) % 4;
}

// A snapshot in storage order that does not depend on the link targets, so it also works after a
// test has broken a target.
std::vector<uint16_t> allCodes(const MultiResolutionHierarchy& h)
{
    std::vector<uint16_t> out;
    for (uint64_t k = 0; k < h.adjacency[0].link_count(); ++k)
        out.insert(out.end(), {h.adjacency[0].links[k].frozen_vars[0],
                               h.adjacency[0].links[k].frozen_vars[1]});
    return out;
}

TEST(SingularityMoves, OrientationMoveShiftsTheIndexAcrossTheEdge)
{
    auto h = twoTriangles();
    // Edge 0-1 belongs to face a alone, so this makes a singular without touching b.
    code(*h, 0, 1, 1) = 1;  // face a: index 1, face b: 0
    code(*h, 1, 0, 0) = 1;
    ASSERT_EQ(turnIndex(*h, 0), 1);
    ASSERT_EQ(turnIndex(*h, 1), 0);
    LogCapture log;
    // With a sink given, the messages must go there and nothing to the console.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(move_orientation_singularity(*h, 0, 1, log.sink()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.text, "Moving orientation singularity from face 0 to 1\nSingularity index is 1\n");
    // Face a walks the shared edge as 1 -> 2 and face b as 2 -> 1, so taking one turn away from
    // a's sum adds one to b's: (1, 0) becomes (0, 1).
    EXPECT_EQ(turnIndex(*h, 0), 0);
    EXPECT_EQ(turnIndex(*h, 1), 1);
    // The shared edge's two links agree crosswise.
    EXPECT_EQ(code_turns(code(*h, 1, 2, 0)), code_turns(code(*h, 2, 1, 1)));
    EXPECT_EQ(code_turns(code(*h, 1, 2, 1)), code_turns(code(*h, 2, 1, 0)));

    // From a face that is not singular: a warning, nothing changes.
    const std::vector<uint16_t> before = allCodes(*h);
    LogCapture warning;
    // The first move left face 0 with index 0, so the same call is now refused.
    EXPECT_FALSE(move_orientation_singularity(*h, 0, 1, warning.sink()));
    EXPECT_EQ(warning.text,
              "Moving orientation singularity from face 0 to 1\n"
              "Warning: Starting point was not a singularity!\n");
    EXPECT_EQ(allCodes(*h), before);
}

TEST(SingularityMoves, PositionMoveAndItsMessages)
{
    struct Case
    {
        const char* name;
        Vector2i offset;  // code 1 of the link 0 -> 1 (and code 0 of 1 -> 0)
        bool moved;
        const char* text;
    };
    // Only an offset of one unit along one axis can be moved; (1, 1) is refused as high-degree.
    // The texts include Eigen's column printing, which pads entries to equal width: next to -1 the
    // 0 is printed with a leading space.
    const Case cases[] = {
        {"unit", Vector2i(1, 0), true,
         "Moving position singularity from face 0 to 1\nSingularity index is 1\n0\n"
         "Afterwards = 0\n0\n"},
        {"negative, aligned", Vector2i(-1, 0), true,
         "Moving position singularity from face 0 to 1\nSingularity index is -1\n 0\n"
         "Afterwards = 0\n0\n"},
        {"second axis", Vector2i(0, -1), true,
         "Moving position singularity from face 0 to 1\nSingularity index is  0\n-1\n"
         "Afterwards = 0\n0\n"},
        {"high degree", Vector2i(1, 1), false,
         "Moving position singularity from face 0 to 1\n"
         "Warning: Starting point is a high-degree singularity 1\n1\n"},
        {"not singular", Vector2i(0, 0), false,
         "Moving position singularity from face 0 to 1\n"
         "Warning: Starting point was not a singularity!\n"},
    };
    for (const Case& c : cases)
    {
        auto h = twoTriangles();
        code(*h, 0, 1, 1) = code_with_offset(0, c.offset);
        code(*h, 1, 0, 0) = code_with_offset(0, c.offset);
        const std::vector<uint16_t> before = allCodes(*h);
        LogCapture log;
        EXPECT_EQ(move_position_singularity(*h, 0, 1, log.sink()), c.moved) << c.name;
        EXPECT_EQ(log.text, c.text) << c.name;
        if (!c.moved)
        {
            EXPECT_EQ(allCodes(*h), before) << c.name;
            continue;
        }
        // The singularity now sits in face b: the sum of its offsets.
        Vector2i b(0, 0);
        // Same walk as for the turns, but adding offset vectors. Face b starts at (0, 0), so
        // whatever it holds now has come across the shared edge.
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t i = h->faces(k, 1), j = h->faces((k + 1) % 3, 1);
            b += code_offset(code(*h, i, j, 1)) - code_offset(code(*h, i, j, 0));
        }
        // All turns are 0, so the offset needs no rotation on its way and arrives unchanged.
        EXPECT_EQ(b, c.offset) << c.name;
        // Turns untouched, the shared edge still symmetric.
        for (uint16_t w : allCodes(*h))
            EXPECT_EQ(code_turns(w), 0);
        EXPECT_EQ(code_offset(code(*h, 2, 1, 0)), code_offset(code(*h, 1, 2, 1)));
        EXPECT_EQ(code_offset(code(*h, 2, 1, 1)), code_offset(code(*h, 1, 2, 0)));
    }
}

TEST(SingularityMoves, ErrorsChangeNothing)
{
    struct Case
    {
        const char* name;
        bool orientation;
        uint32_t from, to;
        void (*prepare)(MultiResolutionHierarchy&);
        const char* message;
    };
    // Gives face 0 both a turn and an offset of one unit. It is then singular for either kind of
    // move, and the expected error must come from the choice of the target face, not from the
    // check of the start.
    const auto unitSingularity = [](MultiResolutionHierarchy& h) {
        code(h, 0, 1, 1) = code_with_offset(1, Vector2i(1, 0));
        code(h, 1, 0, 0) = code_with_offset(1, Vector2i(1, 0));
    };
    // Face 2 shares only vertex 0 with face 0, and index 7 lies beyond the three faces. The unary
    // + turns a lambda without captures into the plain function pointer that prepare holds. The
    // missing-link cases redirect a link that face 0 needs, so the lookup fails although no
    // singularity was set.
    const Case cases[] = {
        {"orientation, one shared vertex", true, 0, 2, +unitSingularity,
         "move_orientation_singularity: invalid argument"},
        {"orientation, same face", true, 0, 0, +unitSingularity,
         "move_orientation_singularity: invalid argument"},
        {"orientation, no such face", true, 0, 7, +unitSingularity,
         "move_orientation_singularity: invalid argument"},
        {"position, one shared corner", false, 0, 2, +unitSingularity, "Internal error!"},
        {"position, links disagree", false, 0, 1,
         +[](MultiResolutionHierarchy& h) {
             code(h, 0, 1, 1) = code_with_offset(0, Vector2i(1, 0));
             code(h, 1, 0, 0) = code_with_offset(0, Vector2i(1, 0));
             code(h, 2, 1, 0) = code_with_offset(0, Vector2i(0, 5));
         },
         "Non-symmetry detected!"},
        {"orientation, missing link", true, 0, 1,
         +[](MultiResolutionHierarchy& h) { search_adjacency(h.adjacency[0], 2, 0).target = 3; },
         "search_adjacency: failure!"},
        {"position, missing link", false, 0, 1,
         +[](MultiResolutionHierarchy& h) { search_adjacency(h.adjacency[0], 1, 2).target = 0; },
         "search_adjacency: failure!"},
    };
    for (const Case& c : cases)
    {
        auto h = twoTriangles();
        c.prepare(*h);
        // Taken after prepare, so the comparison at the end sees only what the move itself
        // changed.
        const std::vector<uint16_t> before = allCodes(*h);
        try
        {
            if (c.orientation)
                move_orientation_singularity(*h, c.from, c.to);
            else
                move_position_singularity(*h, c.from, c.to);
            ADD_FAILURE() << c.name << ": no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        // Checked after the throw: a move has to finish its lookups and checks before it writes
        // the first code.
        EXPECT_EQ(allCodes(*h), before) << c.name;
    }
    // A position move from a face that is not singular warns before it
    // looks at the shared corners.
    auto h = twoTriangles();
    EXPECT_FALSE(move_position_singularity(*h, 0, 2));
}

// Real meshes after whole jobs: a closed scan refined to 279k triangles and
// an open sphere whose border vertices are constrained to their border edges.
TEST(Singularities, RealMeshesAfterWholeJobs)
{
#if defined(__SANITIZE_ADDRESS__)
    // Too slow for the sanitizer build; the unrefined bunny's test covers it.
    const MatrixMesh refined;
#else
    const MatrixMesh refined = bunny(1);
#endif
    // A missing bunny skips just this block, since the sphere below does not depend on it.
    if (refined.V.cols() > 0)
    {
        ChainResult r = chain(refined, ChainOptions{true, false, false, 0});
        const SingularityMap map = optimise(*r.h, 4, 4, true, 4);
        expectUnitTangentFields(*r.h);
        std::cout << "Bunny refined once (" << refined.F.cols() << " triangles): " << map.size()
                  << " orientation singularities" << std::endl;
        std::map<uint32_t, int> counts = residueCounts(map);
        // With two = 0 the balance must be exactly 8; with two = 3 it may lie between 2 and 14.
        int two = 0;  // faces whose fixed codes add up to a half turn
        for (uint32_t f = 0; f < r.h->faces.cols(); ++f)
        {
            int sum = 0;
            for (int k = 0; k < 3; ++k)
            {
                const Link& l = search_adjacency(r.h->adjacency[0], r.h->faces(k, f),
                                                 r.h->faces((k + 1) % 3, f));
                sum += code_turns(l.frozen_vars[1]) - code_turns(l.frozen_vars[0]);
            }
            two += ((sum % 4) + 4) % 4 == 2;
        }
        // Poincare-Hopf with the half-turn faces (not in the map) counted
        // either way: each moves the balance by 2.
        EXPECT_LE(std::abs(std::abs(counts[1] - counts[3]) - 8), 2 * two)
            << counts[1] << " " << counts[3] << " " << two;
    }

    const char* path = "/usr/share/assimp/models/STL/sphereWithHole.stl";
    // The importer owns the scene, so it has to live as long as the mesh pointers taken from it.
    Assimp::Importer importer;
    // STL stores separate corners for every triangle. Without joining equal vertices no two
    // triangles would share an edge, and every edge would be a border.
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    if (!scene || scene->mNumMeshes == 0)
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const aiMesh* m = scene->mMeshes[0];
    MatrixMesh mesh;
    mesh.V.resize(3, m->mNumVertices);
    for (unsigned i = 0; i < m->mNumVertices; ++i)
        mesh.V.col(i) << m->mVertices[i].x, m->mVertices[i].y, m->mVertices[i].z;
    mesh.F.resize(3, m->mNumFaces);
    for (unsigned f = 0; f < m->mNumFaces; ++f)
        for (int k = 0; k < 3; ++k)
            mesh.F(k, f) = m->mFaces[f].mIndices[k];
    // Each mode gets a new chain, so the second run does not start from the fields and codes of
    // the first.
    for (bool extrinsic : {true, false})
    {
        ChainOptions options{true, false, true, 0};
        ChainResult r = chain(mesh, options);
        MultiResolutionHierarchy& h = *r.h;
        optimise(h, 4, 4, extrinsic, 4);
        expectUnitTangentFields(h);
        int border = 0;
        for (Eigen::Index v = 0; v < h.orientation_field[0].cols(); ++v)
        {
            // Weight 0 marks a vertex without an orientation constraint, here one away from the
            // border.
            if (h.orientation_weights[0][v] == 0)
                continue;
            ++border;
            // The field follows the border edge up to a quarter turn: the
            // edge direction in the vertex's tangent plane.
            const Vector3f n = h.normals[0].col(v), q = h.orientation_field[0].col(v);
            // Removes the part along the normal and restores length 1, so that the dot product
            // with q is the cosine of the angle between them.
            Vector3f e = h.orientation_constraints[0].col(v);
            e = (e - n * n.dot(e)).normalized();
            // 1 means parallel or opposite and 0 a quarter turn, the four directions a 4-fold
            // field treats as equal. A field at 45 degrees would give about 0.707 and fail.
            const float c = std::abs(q.dot(e));
            EXPECT_TRUE(std::abs(c - 1.0f) < 1e-3f || c < 1e-3f)
                << "vertex " << v << ": |q . e| = " << c;
            // And its origin lies on its lattice through the border vertex.
            const Vector3f d = h.position_field[0].col(v) - h.vertices[0].col(v);
            EXPECT_LT(d.norm(), 1.5f * h.scale) << v;
        }
        // Without constrained vertices the loop would check nothing and still pass.
        EXPECT_GT(border, 10);
    }
}

} // namespace
