/*
 * Checks LcMesh::buildEdgesFromFaces on 300 random triangle and quad meshes against a slow
 * reference built from face corners alone. Order and direction of the edges must match, not just
 * the set, and each edge's face list is then compared with a scan over all faces. The fixed seed
 * makes a failing round repeatable.
 */
#include "MeshTestScene.h"
#include "support/MeshInvariants.h"
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {
struct HE { int from, to, face; bool processed; };
std::vector<std::pair<int,int>> plainBuild(const LcMesh& m)
{
    std::vector<HE> hes;
    std::vector<std::map<int,int>> table(m.vertices.size());
    for (int j = 0; j < (int)m.faces.size(); ++j) {
        const auto& f = m.faces[j];
        for (int c = 0; c < f.count; ++c) {
            int from = f.vertices[c], to = f.vertices[(c+1)%f.count];
            hes.push_back({from,to,j,false});
            // Stores index + 1, hence the - 1 at each lookup. A later face running the same
            // direction overwrites the earlier entry, so each directed pair yields one edge at
            // most.
            table[to][from] = (int)hes.size();
        }
    }
    std::vector<std::pair<int,int>> out;
    // Rows go by end vertex, keys by start vertex, both ascending: triangle 0, 1, 2 gives (2,0),
    // (0,1), (1,2).
    for (int r = 0; r < (int)table.size(); ++r)
        for (auto& kv : table[r]) {
            HE& h = hes[kv.second-1];
            if (h.processed) continue;
            if (h.from != h.to) out.emplace_back(kv.first, r);
            h.processed = true;
            auto it = table[kv.first].find(r);
            // Marks the opposite half-edge, so an edge shared by two faces comes out once, in the
            // direction met first.
            if (it != table[kv.first].end()) hes[it->second-1].processed = true;
        }
    return out;
}
}

TEST(Scratch, EdgeBuildMatchesPlain)
{
    std::mt19937 rnd(5);
    for (int round = 0; round < 300; ++round) {
        MeshTestScene env;
        auto mesh = env.makeMesh();
        int nv = 3 + rnd() % 12;
        for (int i = 0; i < nv; ++i) mesh->addVertex(Point3(rnd()%7, rnd()%7, rnd()%7), Point3(0,0,1), false);
        int nf = 1 + rnd() % 15;
        for (int k = 0; k < nf; ++k) {
            int cnt = 3 + rnd() % 2;
            std::vector<int> c;
            while ((int)c.size() < cnt) { int v = rnd() % nv; if (std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v); }
            mesh->addFace(cnt, c[0], c[1], c[2], cnt == 4 ? c[3] : -1);
        }
        auto expected = plainBuild(*mesh);
        mesh->buildEdgesFromFaces();
        ASSERT_EQ(mesh->edges.size(), expected.size()) << round;
        for (size_t e = 0; e < expected.size(); ++e) {
            ASSERT_EQ(mesh->edges[e].vertex0, expected[e].first) << round << " " << e;
            ASSERT_EQ(mesh->edges[e].vertex1, expected[e].second) << round << " " << e;
        }
        ASSERT_TRUE(meshInvariantsHold(*mesh)) << round;
        // plain borders
        for (size_t i = 0; i < mesh->edges.size(); ++i) {
            // Filled in ascending face order, so the edge's own list must be ascending too.
            std::vector<int32_t> fl;
            for (int l = 0; l < (int)mesh->faces.size(); ++l)
                if (mesh->findEdgeInFace(i, l) > 0) fl.push_back(l);
            ASSERT_EQ(mesh->edges[i].faces, fl) << round;
        }
    }
}
