#include "common/LcFbxSession.h"

#include "common/LcFileBytes.h"

#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/config.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace
{
struct Welded
{
    bool built = false;
    std::vector<std::array<float, 3>> points;  // before any transform
    std::vector<int32_t> polygonSizes;
    std::vector<int32_t> corners;
    bool hasUVs = false;
    LcFbxSession::UVElement uv;
};

template <size_t N>
struct BitsHash
{
    size_t operator()(const std::array<float, N>& v) const
    {
        uint64_t h = 1469598103934665603ull;
        for (float f : v)
        {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            h = (h ^ bits) * 1099511628211ull;
        }
        return size_t(h ^ (h >> 29));
    }
};
template <size_t N>
struct BitsEqual
{
    bool operator()(const std::array<float, N>& a, const std::array<float, N>& b) const
    {
        return std::memcmp(a.data(), b.data(), sizeof(float) * N) == 0;
    }
};

// Exactly equal values (bit for bit, so 0 and -0 stay apart) share one entry.
template <size_t N>
class Welder
{
public:
    explicit Welder(size_t expected) { map.reserve(expected); }
    int32_t add(const std::array<float, N>& value, std::vector<std::array<float, N>>& unique)
    {
        const auto inserted = map.emplace(value, int32_t(unique.size()));
        if (inserted.second)
            unique.push_back(value);
        return inserted.first->second;
    }

private:
    std::unordered_map<std::array<float, N>, int32_t, BitsHash<N>, BitsEqual<N>> map;
};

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
} // namespace

struct LcFbxSession::Impl
{
    QString name;
    QString importedPath;
    Log log;
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    aiMatrix4x4 axisConversion;  // identity unless the file is not Y-up right-handed
    bool fileYUp = true;
    mutable std::vector<Welded> welded;
    LcFbxWriterScene exportScene;

    void line(const QString& text) const
    {
        if (log)
            log(text);
    }

    const Welded& weld(unsigned meshIndex) const
    {
        Welded& w = welded[meshIndex];
        if (w.built)
            return w;
        w.built = true;
        const aiMesh* mesh = scene->mMeshes[meshIndex];
        Welder<3> pointWelder(mesh->mNumVertices);
        std::vector<int32_t> pointOf(mesh->mNumVertices);
        for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        {
            const aiVector3D& p = mesh->mVertices[i];
            pointOf[i] = pointWelder.add({p.x, p.y, p.z}, w.points);
        }
        const aiVector3D* uvs = mesh->mTextureCoords[0];
        w.hasUVs = uvs != nullptr;
        std::vector<int32_t> uvOf;
        if (w.hasUVs)
        {
            Welder<2> uvWelder(mesh->mNumVertices);
            uvOf.resize(mesh->mNumVertices);
            for (unsigned i = 0; i < mesh->mNumVertices; ++i)
                uvOf[i] = uvWelder.add({uvs[i].x, uvs[i].y}, w.uv.direct);
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        {
            const aiFace& face = mesh->mFaces[f];
            w.polygonSizes.push_back(int32_t(face.mNumIndices));
            for (unsigned c = 0; c < face.mNumIndices; ++c)
            {
                const unsigned v = face.mIndices[c];
                const bool valid = v < mesh->mNumVertices;
                w.corners.push_back(valid ? pointOf[v] : 0);
                if (w.hasUVs)
                    w.uv.indices.push_back(valid ? uvOf[v] : 0);
            }
        }
        return w;
    }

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

LcFbxSession::~LcFbxSession() = default;

const QString& LcFbxSession::name() const
{
    return d->name;
}

const QString& LcFbxSession::importedPath() const
{
    return d->importedPath;
}

bool LcFbxSession::fileWasYUp() const
{
    return d->fileYUp;
}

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
    d->importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    const aiScene* scene = d->importer.ReadFile(utf8, 0);
    bool isFbx = scene != nullptr;
    if (scene && scene->mMetaData)
    {
        aiString format;
        if (scene->mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format))
            isFbx = QString::fromUtf8(format.C_Str()).contains(QLatin1String("FBX"), Qt::CaseInsensitive);
    }
    if (!isFbx)
    {
        const QString why = QString::fromUtf8(d->importer.GetErrorString());
        d->line(QStringLiteral("Error: Couldn't import fbx file into scene: %1").arg(path));
        if (!why.isEmpty())
            d->line(why);
        d->importer.FreeScene();
        return false;
    }
    d->scene = scene;
    d->welded.assign(scene->mNumMeshes, Welded());
    d->line(QStringLiteral("Scene imported"));
    d->importedPath = path;

    const int up = metaInt(scene, "UpAxis", 1), upSign = metaInt(scene, "UpAxisSign", 1);
    const int front = metaInt(scene, "FrontAxis", 2), frontSign = metaInt(scene, "FrontAxisSign", 1);
    const int coord = metaInt(scene, "CoordAxis", 0), coordSign = metaInt(scene, "CoordAxisSign", 1);
    d->line(QStringLiteral("Scene axis system %1 %2 %3 %4 %5 %6")
                .arg(up).arg(upSign).arg(front).arg(frontSign).arg(coord).arg(coordSign));
    d->fileYUp = up == 1;
    const bool valid = up >= 0 && up < 3 && front >= 0 && front < 3 && coord >= 0 && coord < 3 && up != front
                       && up != coord && front != coord;
    if (valid && (up != 1 || upSign != 1 || front != 2 || frontSign != 1 || coord != 0 || coordSign != 1))
    {
        d->line(QStringLiteral("Convert axis system"));
        // Rows map the file's right, up and front directions onto X, Y, Z.
        aiMatrix4x4 m;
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
        for (unsigned i = node->mNumChildren; i-- > 0;)
            stack.push_back(node->mChildren[i]);
    }
    return true;
}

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

QString LcFbxSession::meshName(const Node& node) const
{
    const aiMesh* mesh = d->scene->mMeshes[node.meshIndex];
    if (mesh->mName.length > 0)
        return QString::fromUtf8(mesh->mName.C_Str());
    return QString::fromUtf8(node.node->mName.C_Str());
}

const LcFbxSession::UVElement* LcFbxSession::getUVElement(const Node& node) const
{
    const Welded& w = d->weld(node.meshIndex);
    return w.hasUVs ? &w.uv : nullptr;
}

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

bool LcFbxSession::getUVs(const Node& node, std::vector<std::array<float, 2>>& uvs) const
{
    uvs.clear();
    const UVElement* element = getUVElement(node);
    if (!element)
        return false;
    uvs = element->direct;
    return true;
}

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

LcFbxWriterScene& LcFbxSession::exportScene()
{
    return d->exportScene;
}

LcFbxWriterMesh& LcFbxSession::addMesh(const std::string& nodeName, const std::string& meshName)
{
    d->exportScene.meshes.emplace_back();
    LcFbxWriterMesh& mesh = d->exportScene.meshes.back();
    mesh.nodeName = nodeName;
    mesh.meshName = meshName;
    return mesh;
}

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
