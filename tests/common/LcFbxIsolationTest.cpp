// The FBX import runs Assimp in a child process: a file that crashes the
// reader must cost a warning, never the program, and the scene handed back
// must be the one an import in this process gives.
#include "common/LcFbxSceneFile.h"
#include "common/LcFbxSession.h"

#include "support/TestText.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
// The reader is expected to crash on this file, so import it only through the child; read in this
// process it would take the test program down. The path is joined from adjacent literals, so
// ZV_SOURCE_DIR must itself be a string literal.
QString damagedFbx()
{
    return QStringLiteral(ZV_SOURCE_DIR "/tests/common/data/damaged-ascii-7500.fbx");
}

// Restores the process-wide import settings whatever a test did.
struct ImportSettings
{
    // A destructor also runs when an ASSERT leaves the test early. Declare the object before any
    // session, so that it is destroyed after it and the settings change back only once that
    // session is gone.
    ~ImportSettings()
    {
        LcFbxSession::setImportInProcess(false);
        LcFbxSession::setImportProgram(QString());
    }
};

// A Z-up scene of two meshes, one with UVs, one moved by its node.
QString writeSmallFbx(const QString& path)
{
    LcFbxSession writer("w");
    LcFbxWriterMesh& quad = writer.addMesh("quad_node", "quad");
    // Flat x, y, z triples: twelve numbers are four corners. The last corner has z = 0.25, so the
    // quad is not quite planar.
    quad.controlPoints = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.25};
    // Each size takes that many entries from polygonVertices: {4} uses 0, 1, 2, 3 as a single
    // polygon.
    quad.polygonSizes = {4};
    quad.polygonVertices = {0, 1, 2, 3};
    quad.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    quad.uvIndices = {0, 1, 2, 3};
    // This mesh gets no uvs, so a reader must report UVs for the first mesh and none for the
    // second.
    LcFbxWriterMesh& tri = writer.addMesh("tri_node", "tri");
    tri.controlPoints = {0, 0, 5, 1, 0, 5, 0, 1, 5};
    tri.polygonSizes = {3};
    tri.polygonVertices = {0, 1, 2};
    tri.translation[0] = 10;
    // Axes are numbered 0, 1, 2 for x, y, z: up is +z and front is −y. An import therefore has to
    // convert the axes, which the first test looks for in the log.
    writer.exportScene().upAxis = 2;
    writer.exportScene().frontAxis = 1;
    writer.exportScene().frontAxisSign = -1;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(writer.exportFile(path));
    return path;
}

// Everything the callers read from a session.
struct Imported
{
    bool ok = false;
    QStringList log;
    bool yUp = false;
    struct Mesh
    {
        QString name;
        std::vector<std::array<float, 3>> points;
        bool hasUVs = false;
        std::vector<std::array<float, 2>> uvs;
        std::vector<std::vector<int32_t>> polygons, uvIndices;
        // Floats are compared exactly, with no tolerance: both ways of importing must give the
        // same numbers. A NaN would make two meshes differ.
        bool operator==(const Mesh& o) const
        {
            return name == o.name && points == o.points && hasUVs == o.hasUVs && uvs == o.uvs
                   && polygons == o.polygons && uvIndices == o.uvIndices;
        }
    };
    std::vector<Mesh> meshes;
};

// Runs one import in the chosen mode and copies what the session offers into plain values, so two
// runs can be compared after their sessions are gone. The mode is process-wide and is set back on
// return.
Imported importWith(const QString& path, bool inProcess)
{
    ImportSettings restore;
    LcFbxSession::setImportInProcess(inProcess);
    Imported r;
    // The callback writes into r by reference, so r has to be declared before the session that
    // calls it.
    LcFbxSession session("s", [&](const QString& line) { r.log << line; });
    r.ok = session.importFile(path);
    r.yUp = session.fileWasYUp();
    std::vector<LcFbxSession::Node> nodes;
    // After a failed import this leaves nodes empty, so the loop is skipped and meshes stays
    // empty; only ok and log then tell what happened.
    session.collectMeshNodes(nodes);
    for (const auto& node : nodes)
    {
        Imported::Mesh m;
        m.name = session.meshName(node);
        session.getVertices(node, m.points);
        m.hasUVs = session.getUVs(node, m.uvs);
        session.getPolygons(node, m.polygons, m.uvIndices);
        r.meshes.push_back(std::move(m));
    }
    return r;
}

// Lists the sample models installed with Assimp on the system. Without that folder the list is
// empty, and the tests that count their files fail at the count instead of passing on nothing.
QStringList assimpFbxFiles()
{
    QStringList files;
    QDirIterator it("/usr/share/assimp/models/FBX", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        if (path.endsWith(".fbx", Qt::CaseInsensitive))
            files << path;
    }
    // A directory iterator promises no order; sorting makes runs go through the files alike.
    files.sort();
    return files;
}

// Makes a small shell script that takes the place of the import program. A body can reach the
// arguments of the import call as $1, $2 and so on; the junk case writes to $2 as the scene file.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute permission the script could not be started, and a case would test a
    // missing program instead of its own failure.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
} // namespace

TEST(LcFbxIsolation, ChildImportGivesWhatAnInProcessImportGives)
{
    QTemporaryDir dir;
    QStringList files = assimpFbxFiles();
    // Put in front so that files.first() is the small scene again after the loop.
    files.prepend(writeSmallFbx(dir.filePath("small.fbx")));
    int imported = 0;
    for (const QString& path : files)
    {
        SCOPED_TRACE(path.toStdString());
        const Imported direct = importWith(path, true);
        const Imported child = importWith(path, false);
        // Files that Assimp refuses take part too: both ways must refuse them. Logs and meshes are
        // compared only after a success.
        ASSERT_EQ(child.ok, direct.ok) << child.log.join("\n").toStdString();
        if (!direct.ok)
            continue;
        ++imported;
        EXPECT_EQ(child.log, direct.log);  // axis system lines included
        EXPECT_EQ(child.yUp, direct.yUp);
        ASSERT_EQ(child.meshes.size(), direct.meshes.size());
        for (size_t i = 0; i < direct.meshes.size(); ++i)
            EXPECT_TRUE(child.meshes[i] == direct.meshes[i]) << direct.meshes[i].name.toStdString();
    }
    // At least eleven successes, the small scene and ten samples, so the loop cannot pass by
    // skipping nearly everything.
    EXPECT_GT(imported, 10);
    // The small scene: Z-up converted, two meshes, UVs on the first only.
    const Imported small = importWith(files.first(), false);
    ASSERT_EQ(small.meshes.size(), 2u);
    EXPECT_FALSE(small.yUp);
    EXPECT_TRUE(small.log.contains("Convert axis system"));
    EXPECT_TRUE(small.meshes[0].hasUVs);
    EXPECT_FALSE(small.meshes[1].hasUVs);
    // The first corner of the triangle is (0, 0, 5) and its node moves it by 10 along x: 0 + 10 =
    // 10. Turning z-up into y-up is a rotation about x, so it leaves this coordinate alone.
    EXPECT_FLOAT_EQ(small.meshes[1].points[0][0], 10.0f);
}

// Normals, materials, transforms and metadata survive the scene file,
// though the session reads only some of them.
TEST(LcFbxIsolation, SceneFileKeepsTheImportedScene)
{
    QTemporaryDir dir;
    const std::string out = dir.filePath("scene").toStdString();
    int compared = 0;
    for (const QString& path : assimpFbxFiles())
    {
        SCOPED_TRACE(path.toStdString());
        Assimp::Importer importer;
        // With pivots preserved Assimp adds helper nodes for them; switched off, the pivots are
        // folded into the node transforms.
        importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
        // The importer owns this scene, so it must live until the comparisons of this round are
        // done. The scene read back is owned by b.
        const aiScene* a = importer.ReadFile(path.toStdString(), 0);
        if (!a)
            continue;
        std::string error;
        ASSERT_TRUE(lcWriteFbxSceneFile(*a, out, &error)) << error;
        QFile file(QString::fromStdString(out));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const std::unique_ptr<aiScene> b = lcReadFbxSceneFile(bytes.constData(), size_t(bytes.size()), &error);
        ASSERT_TRUE(b) << error;
        ++compared;

        // Counts are checked with ASSERT before the loops index both scenes, since a shorter array
        // in b would otherwise be read past its end.
        ASSERT_EQ(b->mNumMaterials, a->mNumMaterials);
        for (unsigned i = 0; i < a->mNumMaterials; ++i)
        {
            aiString na, nb;
            a->mMaterials[i]->Get(AI_MATKEY_NAME, na);
            b->mMaterials[i]->Get(AI_MATKEY_NAME, nb);
            EXPECT_STREQ(nb.C_Str(), na.C_Str());
        }
        ASSERT_EQ(b->mNumMeshes, a->mNumMeshes);
        for (unsigned i = 0; i < a->mNumMeshes; ++i)
        {
            const aiMesh& ma = *a->mMeshes[i];
            const aiMesh& mb = *b->mMeshes[i];
            EXPECT_STREQ(mb.mName.C_Str(), ma.mName.C_Str());
            EXPECT_EQ(mb.mMaterialIndex, ma.mMaterialIndex);
            ASSERT_EQ(mb.mNumVertices, ma.mNumVertices);
            // An absent array must come back as a null pointer, not as an empty or zeroed one; the
            // vertex loop tests only the pointers of a.
            ASSERT_EQ(mb.mNormals != nullptr, ma.mNormals != nullptr);
            ASSERT_EQ(mb.mTextureCoords[0] != nullptr, ma.mTextureCoords[0] != nullptr);
            for (unsigned v = 0; v < ma.mNumVertices; ++v)
            {
                EXPECT_EQ(mb.mVertices[v], ma.mVertices[v]);
                if (ma.mNormals)
                {
                    EXPECT_EQ(mb.mNormals[v], ma.mNormals[v]);
                }
                if (ma.mTextureCoords[0])
                {
                    EXPECT_EQ(mb.mTextureCoords[0][v], ma.mTextureCoords[0][v]);
                }
            }
            ASSERT_EQ(mb.mNumFaces, ma.mNumFaces);
            // With both ends given for both ranges, std::equal also fails when the faces have
            // different numbers of corners.
            for (unsigned f = 0; f < ma.mNumFaces; ++f)
                ASSERT_TRUE(std::equal(ma.mFaces[f].mIndices, ma.mFaces[f].mIndices + ma.mFaces[f].mNumIndices,
                                       mb.mFaces[f].mIndices, mb.mFaces[f].mIndices + mb.mFaces[f].mNumIndices));
        }
        // The node trees match node for node.
        std::vector<std::pair<const aiNode*, const aiNode*>> stack{{a->mRootNode, b->mRootNode}};
        while (!stack.empty())
        {
            // A copy, not a reference: pop_back destroys the entry on the next line while na and
            // nb are still needed.
            const auto [na, nb] = stack.back();
            stack.pop_back();
            ASSERT_TRUE(na && nb);
            EXPECT_STREQ(nb->mName.C_Str(), na->mName.C_Str());
            EXPECT_EQ(nb->mTransformation, na->mTransformation);
            ASSERT_EQ(nb->mNumMeshes, na->mNumMeshes);
            EXPECT_TRUE(std::equal(na->mMeshes, na->mMeshes + na->mNumMeshes, nb->mMeshes));
            ASSERT_EQ(nb->mNumChildren, na->mNumChildren);
            for (unsigned c = 0; c < na->mNumChildren; ++c)
            {
                // Parent links are pointers, so they must lead into the new tree and not back to
                // the imported one.
                EXPECT_EQ(nb->mChildren[c]->mParent, nb);
                stack.push_back({na->mChildren[c], nb->mChildren[c]});
            }
        }
        // The axis and unit metadata.
        for (const char* key : {"UpAxis", "UpAxisSign", "FrontAxis", "FrontAxisSign", "CoordAxis", "CoordAxisSign"})
        {
            // Both start from the same odd value, so a key missing on both sides leaves them
            // equal, while one found on one side only fails the check on ha.
            int32_t va = -7, vb = -7;
            const bool ha = a->mMetaData && a->mMetaData->Get(key, va);
            EXPECT_EQ(b->mMetaData && b->mMetaData->Get(key, vb), ha) << key;
            EXPECT_EQ(vb, va) << key;
        }
        // Get succeeds only for the stored type, so asking for a double and then a float covers
        // both ways of storing the factor.
        double sa = 0, sb = 0;
        float fa = 0, fb = 0;
        if (a->mMetaData && a->mMetaData->Get("UnitScaleFactor", sa))
        {
            EXPECT_TRUE(b->mMetaData->Get("UnitScaleFactor", sb) && sb == sa);
        }
        if (a->mMetaData && a->mMetaData->Get("UnitScaleFactor", fa))
        {
            EXPECT_TRUE(b->mMetaData->Get("UnitScaleFactor", fb) && fb == fa);
        }
    }
    EXPECT_GT(compared, 10);
}

// The reader trusts no count: every truncation and a table of damaged
// counts fail cleanly (run under ASan too).
TEST(LcFbxIsolation, DamagedSceneFilesAreRefused)
{
    QTemporaryDir dir;
    const QString fbx = writeSmallFbx(dir.filePath("small.fbx"));
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(fbx.toStdString(), 0);
    ASSERT_TRUE(scene);
    const std::string out = dir.filePath("scene").toStdString();
    std::string error;
    ASSERT_TRUE(lcWriteFbxSceneFile(*scene, out, &error));
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    ASSERT_TRUE(lcReadFbxSceneFile(good.constData(), size_t(good.size()), &error));

    // Each shorter length from 0 to one byte below the full size must be refused, and so must a
    // file with one byte too many.
    for (int size = 0; size < good.size(); ++size)
        EXPECT_FALSE(lcReadFbxSceneFile(good.constData(), size_t(size), &error)) << size;
    EXPECT_FALSE(lcReadFbxSceneFile((good + "x").constData(), size_t(good.size()) + 1, &error));
    // Every 32-bit word in turn set to a huge count or index.
    int accepted = 0;
    // The offset moves byte by byte, so unaligned positions are hit as well. The first eight bytes
    // are left alone.
    for (int at = 8; at + 4 <= good.size(); ++at)
        for (uint32_t value : {0xffffffffu, 0x7fffffffu, 0x10000u})
        {
            // Copied afresh each time, so only four bytes differ from the good file; writing
            // through data() detaches the copy from good.
            QByteArray bad = good;
            std::memcpy(bad.data() + at, &value, 4);
            if (lcReadFbxSceneFile(bad.constData(), size_t(bad.size()), &error))
                ++accepted;  // a float or a name byte: still a consistent file
        }
    EXPECT_GT(accepted, 0);
}

TEST(LcFbxIsolation, ChildFailuresAreWarningsAndImportNothing)
{
    ImportSettings restore;
    QTemporaryDir dir;
    const QString good = writeSmallFbx(dir.filePath("good.fbx"));
    struct Case
    {
        const char* name;
        // Set for the whole process before each import, so an empty string here also undoes the
        // program of the row before.
        QString program;  // empty: the real import program
        QString file;
        const char* logged;
    } cases[] = {
        {"reader crashes", {}, damagedFbx(), "Warning: The fbx importer crashed on the file"},
        {"killed", writeScript(dir, "killed", "kill -9 $$"), good, "Warning: The fbx importer crashed on the file"},
        {"exit 1", writeScript(dir, "fails", "exit 1"), good, "Warning: The fbx importer crashed on the file"},
        {"writes nothing", writeScript(dir, "nothing", "exit 0"), good, "Warning: The fbx importer gave no usable scene"},
        {"writes junk", writeScript(dir, "junk", "printf ZVFBXSC1junk > \"$2\""), good,
         "Warning: The fbx importer gave no usable scene"},
        {"missing program", dir.filePath("no-such-program"), good, "the fbx import program"},
        {"program is a folder", dir.path(), good, "the fbx import program"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcFbxSession::setImportProgram(c.program);
        QStringList log;
        LcFbxSession session("s", [&](const QString& line) { log << line; });
        EXPECT_FALSE(session.importFile(c.file));
        // A failure must stay distinct from a cancel, although both make importFile return false.
        EXPECT_FALSE(session.importCancelled());
        EXPECT_FALSE(log.filter(c.logged).isEmpty()) << log.join("\n").toStdString();
        std::vector<LcFbxSession::Node> nodes;
        EXPECT_FALSE(session.collectMeshNodes(nodes));
        EXPECT_TRUE(nodes.empty());
    }
    // The import program is there again: the good file imports.
    LcFbxSession::setImportProgram(QString());
    EXPECT_TRUE(LcFbxSession("s").importFile(good));
}

// While the child runs, events are processed and the cancel check is
// polled; a cancel kills the child at once.
TEST(LcFbxIsolation, CancelKillsTheChildAndEventsKeepFlowing)
{
    ImportSettings restore;
    QTemporaryDir dir;
    const QString good = writeSmallFbx(dir.filePath("good.fbx"));
    // With exec the shell becomes the sleep, so killing the child ends the sleep itself and leaves
    // no process behind.
    LcFbxSession::setImportProgram(writeScript(dir, "slow", "exec sleep 60"));
    bool timerFired = false;
    // Fires only when events are processed. Nothing else in this test runs an event loop, so
    // importFile has to do it while waiting.
    QTimer::singleShot(0, [&]() { timerFired = true; });
    int polls = 0;
    QStringList log;
    LcFbxSession session("s", [&](const QString& line) { log << line; });
    // True on the eighth call only. The count of exactly 8 below then shows that polling went on
    // until the cancel and stopped there.
    session.setCancelCheck([&]() { return ++polls == 8; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(session.importFile(good));
    // Milliseconds: far below the 60 seconds of the sleep, yet roomy for a slow machine.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(polls, 8);
    EXPECT_TRUE(session.importCancelled());
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(log.contains("Fbx import cancelled")) << log.join("\n").toStdString();
    EXPECT_TRUE(log.filter("Warning:").isEmpty()) << log.join("\n").toStdString();
}
