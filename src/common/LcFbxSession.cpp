/*
 * Loads an FBX file and hands out its meshes as shared points, texture coordinates and polygons;
 * separately, it gathers meshes for export. importFile checks the head of the file, then has a
 * helper program parse it and reads the scene back, or parses in this process when the global
 * switch is set. The scene keeps the file's axes: a conversion matrix worked out from its metadata
 * is applied only when vertices are fetched. The mesh getters need a successful import first, and
 * weld each mesh on first use.
 */
#include "common/LcFbxSession.h"

#include "common/LcExactWeld.h"
#include "common/LcFbxSceneFile.h"
#include "common/LcFileBytes.h"


#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
// One mesh in shared-point form, filled by Impl::weld. Polygons are stored flat: sizes {3, 4} mean
// that the first three corners form a triangle and the next four a quad.
struct Welded
{
    bool built = false;
    std::vector<std::array<float, 3>> points;  // before any transform
    std::vector<int32_t> polygonSizes;
    // Indices into `points`, polygon after polygon. When the mesh has texture coordinates,
    // uv.indices runs parallel to this list, one entry per corner.
    std::vector<int32_t> corners;
    bool hasUVs = false;
    LcFbxSession::UVElement uv;
};

// Assimp's typed Get fails when the stored type differs from the one asked for, so an integer is
// tried in both stored widths before the fallback is used.
int metaInt(const aiScene* scene, const char* key, int fallback)
{
    if (!scene || !scene->mMetaData)
        return fallback;
    int32_t value = 0;
    if (scene->mMetaData->Get(key, value))
        return value;
    uint64_t wide = 0;
    if (scene->mMetaData->Get(key, wide))
        return int(wide);
    return fallback;
}

const char kImportProgramName[] = "zovidiz-fbx-import";
// A child that has not finished by then is taken as hung.
constexpr int kImportTimeoutMs = 30 * 60 * 1000;
// The import program is waited for in slices this long, which sets how often cancelling and the
// time limit are looked at.
constexpr int kWaitSliceMs = 25;

// Guards the string behind programOverride(). That function returns a reference, so the lock must
// be held for as long as the reference is used.
std::mutex programMutex;
QString& programOverride()
{
    static QString path;
    return path;
}
// Shared by all sessions in the process and read when importFile reaches the parsing step.
std::atomic<bool> importInProcess{false};
} // namespace

struct LcFbxSession::Impl
{
    QString name;
    QString importedPath;
    Log log;
    // Owns the scene of an in-process import, which therefore lives no longer than this importer.
    Assimp::Importer importer;
    std::unique_ptr<aiScene> childScene;  // a scene read back from the import program
    // Not owned: points into either `importer` or `childScene`, and is null until an import has
    // succeeded.
    const aiScene* scene = nullptr;
    std::function<bool()> cancelCheck;
    bool cancelled = false;
    QString resultFolder;
    aiMatrix4x4 axisConversion;  // identity unless the file is not Y-up right-handed
    bool fileYUp = true;
    // One entry per scene mesh, by mesh index. It is mutable because the const getters fill it on
    // first use.
    mutable std::vector<Welded> welded;
    LcFbxWriterScene exportScene;

    void line(const QString& text) const
    {
        if (log)
            log(text);
    }

    // The import program's environment: this process's, with the C
    // library's allocator told to ask for large pages. Assimp's FBX reader
    // makes millions of small allocations, and in a fresh process every
    // small page they touch first costs a fault; with large pages the
    // program faults a few thousand times instead of a few hundred thousand
    // on a scan (a third of its time or less here). The setting is advice:
    // a system without large pages or an older C library ignores it.
    static QProcessEnvironment importEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString key = QStringLiteral("GLIBC_TUNABLES");
        const QString largePages = QStringLiteral("glibc.malloc.hugetlb=1");
        // Settings already in the variable are kept, and a hugetlb choice made by the user wins.
        // For example, "glibc.malloc.arena_max=2" becomes
        // "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", the colon being the separator.
        QString tunables = environment.value(key);
        if (!tunables.contains(QLatin1String("glibc.malloc.hugetlb")))
            tunables = tunables.isEmpty() ? largePages : tunables + QLatin1Char(':') + largePages;
        environment.insert(key, tunables);
        return environment;
    }

    // Runs the import program on `path` and reads its scene back into
    // childScene. Logs the failure and returns false otherwise.
    bool importInChild(const QString& path)
    {
        const QString program = LcFbxSession::importProgram();
        const QFileInfo info(program);
        // An absolute path is required because QProcess would look up a bare name in the search
        // path and might start some other program.
        if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        {
            line(QStringLiteral("Error: Error initializing fbx importer: the fbx import program %1 is missing")
                     .arg(program.isEmpty() ? QString::fromLatin1(kImportProgramName) : program));
            return false;
        }
        // The temporary is created exclusively and readable by this user only,
        // also when it lands in the shared temporary path.
        const QString folder = resultFolder.isEmpty() ? QDir::tempPath() + QLatin1Char('/') : resultFolder;
        QTemporaryFile result(folder + QStringLiteral("fbx-import-XXXXXX.scene"));
        if (!result.open())
        {
            line(QStringLiteral("Error: Error initializing fbx importer: no temporary file in %1").arg(folder));
            return false;
        }
        // Only the handle is closed, so that the child can write to the file by name. The file
        // itself is removed when `result` goes out of scope, after the scene has been read back.
        result.close();

        // The path goes to the program as one argument; no shell is involved.
        QProcess child;
        child.setProgram(program);
        child.setArguments({path, result.fileName()});
        // Standard input is empty and standard output is thrown away; only standard error stays a
        // pipe, to be read for the reason of a failure.
        child.setStandardInputFile(QProcess::nullDevice());
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setProcessEnvironment(importEnvironment());
        child.start();
        if (!child.waitForStarted())
        {
            line(QStringLiteral("Error: Error initializing fbx importer: %1").arg(child.errorString()));
            return false;
        }
        QCoreApplication* app = QCoreApplication::instance();
        const bool guiThread = app && QThread::currentThread() == app->thread();
        QElapsedTimer clock;
        clock.start();
        bool timedOut = false;
        // waitForFinished also returns false when the process is no longer running, which can
        // happen if processEvents has already handled its end. The state test keeps that from
        // looping until the time limit.
        while (!child.waitForFinished(kWaitSliceMs) && child.state() != QProcess::NotRunning)
        {
            // Keeps the window painted and lets Escape reach the main window.
            if (guiThread)
                QCoreApplication::processEvents(QEventLoop::AllEvents, kWaitSliceMs);
            // Cancelling is tested before the time limit, so it wins when both apply. A child that
            // finishes within a slice ends the loop without another test.
            if (cancelCheck && cancelCheck())
                cancelled = true;
            else if (clock.elapsed() > kImportTimeoutMs)
                timedOut = true;
            if (cancelled || timedOut)
            {
                // The kill is followed by a wait without limit, so the child is gone before its
                // QProcess and the temporary file are destroyed.
                child.kill();
                child.waitForFinished(-1);
                break;
            }
        }
        // Both flags are handled before the exit status, because a child killed above would
        // otherwise be reported as crashed.
        if (cancelled)
        {
            line(QStringLiteral("Fbx import cancelled"));
            return false;
        }
        if (timedOut)
        {
            line(QStringLiteral("Warning: The fbx importer did not finish on the file %1").arg(path));
            return false;
        }
        const QString why = QString::fromLocal8Bit(child.readAllStandardError().left(4096)).trimmed();
        // Exit code 2 is taken as an orderly refusal of the file, and the first line of the
        // child's error output is logged as the reason. Any other non-zero code, or an abnormal
        // end, counts as a crash below.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 2)
        {
            line(QStringLiteral("Error: Couldn't import fbx file into scene: %1").arg(path));
            if (!why.isEmpty())
                line(why.section(QLatin1Char('\n'), 0, 0));
            return false;
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        {
            line(QStringLiteral("Warning: The fbx importer crashed on the file %1").arg(path));
            return false;
        }
        // The reader copies everything into the new scene, so neither these bytes nor the
        // temporary file are needed once it returns.
        LcFileBytes bytes;
        std::string error;
        if (bytes.open(result.fileName()))
            childScene = lcReadFbxSceneFile(bytes.data(), bytes.size(), &error);
        else
            error = bytes.error();
        if (!childScene)
        {
            line(QStringLiteral("Warning: The fbx importer gave no usable scene for the file %1: %2")
                     .arg(path, QString::fromStdString(error)));
            return false;
        }
        return true;
    }

    // Welds a mesh on the first call and returns the stored result afterwards. The work is done
    // per mesh and not per node, so nodes that share a mesh share the result; their transforms
    // come later, in getVertices.
    const Welded& weld(unsigned meshIndex) const
    {
        Welded& w = welded[meshIndex];
        if (w.built)
            return w;
        w.built = true;
        const aiMesh* mesh = scene->mMeshes[meshIndex];
        // One vertex per polygon corner from the reader: exactly equal
        // positions become shared points again, numbered in the order
        // they first appear (likewise the texture coordinates).
        static_assert(sizeof(aiVector3D) == 3 * sizeof(float), "vectors are read as float triples");
        // Maps each vertex of the mesh to its shared point; the corner loop below uses it to
        // renumber the faces.
        std::vector<int32_t> pointOf;
        lcWeldExact<3>(mesh->mVertices ? &mesh->mVertices[0].x : nullptr, 3, mesh->mNumVertices, pointOf, w.points);
        const aiVector3D* uvs = mesh->mTextureCoords[0];
        w.hasUVs = uvs != nullptr;
        std::vector<int32_t> uvOf;
        // Texture coordinates are stored as aiVector3D, hence the 3 beside the <2>: only the first
        // two floats take part.
        if (w.hasUVs)
            lcWeldExact<2>(&uvs[0].x, 3, mesh->mNumVertices, uvOf, w.uv.direct);
        // Where each face's corners start, then the corners filled in
        // parallel slices of faces.
        const unsigned faceCount = mesh->mNumFaces;
        // Running sums with one extra entry: face sizes 3, 4, 3 give 0, 3, 7, 10, and the last is
        // the total number of corners.
        std::vector<size_t> cornerStart(size_t(faceCount) + 1, 0);
        w.polygonSizes.resize(faceCount);
        for (unsigned f = 0; f < faceCount; ++f)
        {
            w.polygonSizes[f] = int32_t(mesh->mFaces[f].mNumIndices);
            cornerStart[f + 1] = cornerStart[f] + mesh->mFaces[f].mNumIndices;
        }
        // Sized before the parallel part: each face then writes only its own range, so the slices
        // need no lock and nothing is reallocated under them.
        w.corners.resize(cornerStart[faceCount]);
        if (w.hasUVs)
            w.uv.indices.resize(cornerStart[faceCount]);
        lcparallel::forEach(
            faceCount,
            [&](unsigned f) {
                const aiFace& face = mesh->mFaces[f];
                for (unsigned c = 0; c < face.mNumIndices; ++c)
                {
                    const unsigned v = face.mIndices[c];
                    const bool valid = v < mesh->mNumVertices;
                    // A corner with an index out of range keeps its slot and takes entry 0, so the
                    // flat lists still agree with polygonSizes.
                    w.corners[cornerStart[f] + c] = valid ? pointOf[v] : 0;
                    if (w.hasUVs)
                        w.uv.indices[cornerStart[f] + c] = valid ? uvOf[v] : 0;
                }
            },
            4096);
        return w;
    }

    // Each parent is multiplied on the left while walking up, so a node C under a root R gives R *
    // C. The axis conversion goes leftmost and thus acts last, on coordinates already in the
    // file's world space.
    aiMatrix4x4 globalTransform(const aiNode* node) const
    {
        aiMatrix4x4 m;
        for (const aiNode* n = node; n; n = n->mParent)
            m = n->mTransformation * m;
        return axisConversion * m;
    }
};

LcFbxSession::LcFbxSession(const QString& name, Log log) : d(std::make_unique<Impl>())
{
    d->name = name;
    d->log = std::move(log);
}

// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
LcFbxSession::~LcFbxSession() = default;

const QString& LcFbxSession::name() const
{
    return d->name;
}

const QString& LcFbxSession::importedPath() const
{
    return d->importedPath;
}

// Looks only at which axis is up, not at its sign, and reads true until an import says otherwise.
bool LcFbxSession::fileWasYUp() const
{
    return d->fileYUp;
}

// On false the reason has been logged. A failed attempt returns before the scene, the weld cache
// and the imported path are replaced.
bool LcFbxSession::importFile(const QString& path)
{
    d->line(QStringLiteral("Import fbx file %1").arg(path));
    const std::string utf8 = path.toUtf8().toStdString();
    // Assimp picks a reader by content, so an OBJ named x.fbx would load as
    // OBJ; only files that look like FBX are handed to it.
    std::string reason;
    {
        LcFileBytes bytes;
        if (!bytes.open(utf8))
            reason = bytes.error();
        else
        {
            // The first 256 bytes are enough: a binary file starts with the fixed text below, and
            // an ASCII one normally names FBX in its opening comment.
            const std::string head(bytes.data(), std::min<size_t>(bytes.size(), 256));
            std::string lower(head);
            std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower((unsigned char)c)); });
            const bool binary = head.compare(0, 18, "Kaydara FBX Binary") == 0;
            if (!binary && lower.find("fbx") == std::string::npos)
                reason = "not an FBX file";
        }
    }
    if (!reason.empty())
    {
        d->line(QStringLiteral("Error: Error initializing fbx importer: %1").arg(QString::fromStdString(reason)));
        return false;
    }
    d->cancelled = false;
    const aiScene* scene = nullptr;
    if (importInProcess)
    {
        scene = lcImportFbx(d->importer, utf8.c_str());
        if (!scene)
        {
            const QString why = QString::fromUtf8(d->importer.GetErrorString());
            d->line(QStringLiteral("Error: Couldn't import fbx file into scene: %1").arg(path));
            if (!why.isEmpty())
                d->line(why);
            d->importer.FreeScene();
            return false;
        }
    }
    else
    {
        if (!d->importInChild(path))
            return false;
        scene = d->childScene.get();
    }
    d->scene = scene;
    // Drops the welds of an earlier scene, whose mesh indices mean nothing in this one, and makes
    // one empty entry per mesh for weld() to fill.
    d->welded.assign(scene->mNumMeshes, Welded());
    d->line(QStringLiteral("Scene imported"));
    d->importedPath = path;

    // The fallbacks describe the target system itself, X right, Y up and Z front, so a file
    // without axis metadata is not converted.
    const int up = metaInt(scene, "UpAxis", 1), upSign = metaInt(scene, "UpAxisSign", 1);
    const int front = metaInt(scene, "FrontAxis", 2), frontSign = metaInt(scene, "FrontAxisSign", 1);
    const int coord = metaInt(scene, "CoordAxis", 0), coordSign = metaInt(scene, "CoordAxisSign", 1);
    d->line(QStringLiteral("Scene axis system %1 %2 %3 %4 %5 %6")
                .arg(up).arg(upSign).arg(front).arg(frontSign).arg(coord).arg(coordSign));
    d->fileYUp = up == 1;
    // Three different axes, each 0 to 2, are needed for an invertible matrix. Anything else takes
    // the "Axis system OK" branch and builds no conversion.
    const bool valid = up >= 0 && up < 3 && front >= 0 && front < 3 && coord >= 0 && coord < 3 && up != front
                       && up != coord && front != coord;
    if (valid && (up != 1 || upSign != 1 || front != 2 || frontSign != 1 || coord != 0 || coordSign != 1))
    {
        d->line(QStringLiteral("Convert axis system"));
        // Rows map the file's right, up and front directions onto X, Y, Z.
        aiMatrix4x4 m;
        // A Z-up file with up 2 (+), front 1 (-) and right 0 (+) gives the rows (1, 0, 0), (0, 0,
        // 1) and (0, -1, 0), so its point (1, 2, 3) becomes (1, 3, -2).
        for (int c = 0; c < 3; ++c)
        {
            m[0][c] = c == coord ? float(coordSign < 0 ? -1 : 1) : 0.0f;
            m[1][c] = c == up ? float(upSign < 0 ? -1 : 1) : 0.0f;
            m[2][c] = c == front ? float(frontSign < 0 ? -1 : 1) : 0.0f;
        }
        d->axisConversion = m;
        d->line(QStringLiteral("Done"));
    }
    else
        d->line(QStringLiteral("Axis system OK"));
    return true;
}

// The callback runs on the thread that called importFile, once per waiting slice. An in-process
// import does not ask it.
void LcFbxSession::setCancelCheck(std::function<bool()> check)
{
    d->cancelCheck = std::move(check);
}

// The file name is appended directly, so a folder must end with a slash. An empty one stands for
// the system's temporary path.
void LcFbxSession::setResultFolder(const QString& folder)
{
    d->resultFolder = folder;
}

// importFile returns false both for a failure and for a cancelled import; this tells them apart.
bool LcFbxSession::importCancelled() const
{
    return d->cancelled;
}

// Applies to all sessions in the process. An empty path brings back the search in importProgram().
void LcFbxSession::setImportProgram(const QString& path)
{
    std::lock_guard<std::mutex> lock(programMutex);
    programOverride() = path;
}

// An override is returned unchecked, and importInChild tests it before use. Otherwise the first
// candidate that can be run wins; if none can, the first one is still returned, so that the error
// message names a place to look.
QString LcFbxSession::importProgram()
{
    {
        std::lock_guard<std::mutex> lock(programMutex);
        if (!programOverride().isEmpty())
            return programOverride();
    }
    QStringList candidates;
    // applicationDirPath needs an application object, which a plain tool or test may not have.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kImportProgramName);
#ifdef ZV_FBX_IMPORT_BUILD_DIR
    candidates << QStringLiteral(ZV_FBX_IMPORT_BUILD_DIR "/") + QLatin1String(kImportProgramName);
#endif
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile() && QFileInfo(candidate).isExecutable())
            return candidate;
    return candidates.isEmpty() ? QString() : candidates.first();
}

void LcFbxSession::setImportInProcess(bool inProcess)
{
    importInProcess = inProcess;
}

// Appends to `nodes` without clearing it, one entry for each pair of node and mesh: a mesh used by
// two nodes appears twice. Nodes come before their children, and siblings keep their order. False
// means that there was no scene to start from.
bool LcFbxSession::collectMeshNodes(std::vector<Node>& nodes, const aiNode* start) const
{
    if (!start)
    {
        if (!d->scene || !d->scene->mRootNode)
            return false;
        start = d->scene->mRootNode;
    }
    // Iterative depth-first walk: deep hierarchies cannot overflow the stack.
    std::vector<const aiNode*> stack{start};
    while (!stack.empty())
    {
        const aiNode* node = stack.back();
        stack.pop_back();
        for (unsigned i = 0; i < node->mNumMeshes; ++i)
            if (node->mMeshes[i] < d->scene->mNumMeshes)
                nodes.push_back({node, node->mMeshes[i]});
        // Pushed in reverse so that the first child is popped first.
        for (unsigned i = node->mNumChildren; i-- > 0;)
            stack.push_back(node->mChildren[i]);
    }
    return true;
}

// The code is a plain index into the table: 4 gives "mesh", while -1 or 20 gives "unknown".
QString LcFbxSession::getNodeAttributeTypeName(int typeCode)
{
    static const char* names[] = {"unidentified", "null", "marker", "skeleton", "mesh", "nurbs", "patch",
                                  "camera", "stereo", "camera switcher", "light", "optical reference",
                                  "marker", "nurbs curve", "trim nurbs surface", "boundary",
                                  "nurbs surface", "shape", "lodgroup", "subdiv"};
    if (typeCode < 0 || typeCode >= int(sizeof names / sizeof names[0]))
        return QStringLiteral("unknown");
    return QString::fromLatin1(names[typeCode]);
}

// An unnamed mesh takes the name of the node that carries it, so the result can differ between
// nodes sharing one mesh.
QString LcFbxSession::meshName(const Node& node) const
{
    const aiMesh* mesh = d->scene->mMeshes[node.meshIndex];
    if (mesh->mName.length > 0)
        return QString::fromUtf8(mesh->mName.C_Str());
    return QString::fromUtf8(node.node->mName.C_Str());
}

// The pointer leads into the weld cache, so it is valid only until the next successful import or
// the end of the session. Null means that the mesh has no texture coordinates.
const LcFbxSession::UVElement* LcFbxSession::getUVElement(const Node& node) const
{
    const Welded& w = d->weld(node.meshIndex);
    return w.hasUVs ? &w.uv : nullptr;
}

// Transforms the shared points without reordering them, so the corner indices from getPolygons fit
// the result for any node using this mesh.
void LcFbxSession::getVertices(const Node& node, std::vector<std::array<float, 3>>& points) const
{
    const Welded& w = d->weld(node.meshIndex);
    const aiMatrix4x4 m = d->globalTransform(node.node);
    points.clear();
    points.reserve(w.points.size());
    for (const auto& p : w.points)
    {
        const aiVector3D q = m * aiVector3D(p[0], p[1], p[2]);
        points.push_back({q.x, q.y, q.z});
    }
}

// Gives a copy of the welded coordinates, to be looked up with the uvIndices of getPolygons.
// Without coordinates the list is left empty and the result is false.
bool LcFbxSession::getUVs(const Node& node, std::vector<std::array<float, 2>>& uvs) const
{
    uvs.clear();
    const UVElement* element = getUVElement(node);
    if (!element)
        return false;
    uvs = element->direct;
    return true;
}

// Cuts the flat lists into one vector per polygon: sizes {3, 4} take corners 0 to 2 and then 3 to
// 6. Without texture coordinates uvIndices stays empty and does not match polygons in length.
void LcFbxSession::getPolygons(const Node& node, std::vector<std::vector<int32_t>>& polygons,
                               std::vector<std::vector<int32_t>>& uvIndices) const
{
    polygons.clear();
    uvIndices.clear();
    const Welded& w = d->weld(node.meshIndex);
    polygons.reserve(w.polygonSizes.size());
    if (w.hasUVs)
        uvIndices.reserve(w.polygonSizes.size());
    size_t at = 0;
    for (int32_t size : w.polygonSizes)
    {
        polygons.emplace_back(w.corners.begin() + long(at), w.corners.begin() + long(at + size_t(size)));
        if (w.hasUVs)
            uvIndices.emplace_back(w.uv.indices.begin() + long(at), w.uv.indices.begin() + long(at + size_t(size)));
        at += size_t(size);
    }
}

// The same data as getPolygons but left flat, which spares a vector per polygon. The last list is
// empty when the mesh has no texture coordinates.
LcFbxSession::PolygonLists LcFbxSession::polygonLists(const Node& node) const
{
    const Welded& w = d->weld(node.meshIndex);
    return {w.polygonSizes, w.corners, w.uv.indices};
}

LcFbxWriterScene& LcFbxSession::exportScene()
{
    return d->exportScene;
}

// The new mesh has only its names set; the caller fills in the rest through the returned reference
// before exportFile runs.
LcFbxWriterMesh& LcFbxSession::addMesh(const std::string& nodeName, const std::string& meshName)
{
    d->exportScene.meshes.emplace_back();
    LcFbxWriterMesh& mesh = d->exportScene.meshes.back();
    mesh.nodeName = nodeName;
    mesh.meshName = meshName;
    return mesh;
}

// Writes whatever exportScene holds at this moment. Nothing here empties it, so a later call
// writes the same meshes again along with any added since.
bool LcFbxSession::exportFile(const QString& path)
{
    d->line(QStringLiteral("Export fbx file %1").arg(path));
    std::string error;
    if (!lcWriteFbxAscii(path.toUtf8().toStdString(), d->exportScene, &error))
    {
        d->line(QStringLiteral("Error: Error initializing fbx exporter: %1").arg(QString::fromStdString(error)));
        return false;
    }
    return true;
}
