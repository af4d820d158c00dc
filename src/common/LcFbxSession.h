#pragma once

#include "common/LcFbxWriter.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct aiNode;

// One operation's worth of FBX work: import a file and hand out its meshes
// in the system's axis convention (Y up, Z front, right-handed), or collect
// meshes and write them as an ASCII FBX file.
//
// Reading goes through Assimp without triangulation, so quads and n-gons
// stay polygons. Assimp gives one vertex per polygon corner; exactly equal
// positions are welded back per mesh into control points, and the first UV
// set into a direct array with one index per corner. The axis conversion
// follows the file's axis metadata. Logging goes through the callback given
// at construction, one line per statement, items separated by blanks.
class LcFbxSession
{
public:
    using Log = std::function<void(const QString&)>;

    // A mesh attribute of a node. A node that carries several meshes (Assimp
    // splits a mesh by material) is listed once per mesh.
    struct Node
    {
        const aiNode* node = nullptr;
        unsigned meshIndex = 0;
    };
    // The first UV set of a node's mesh: a direct array of (u, v) and one
    // index into it per polygon corner.
    struct UVElement
    {
        std::vector<std::array<float, 2>> direct;
        std::vector<int32_t> indices;
    };

    explicit LcFbxSession(const QString& name, Log log = {});
    ~LcFbxSession();
    LcFbxSession(const LcFbxSession&) = delete;
    LcFbxSession& operator=(const LcFbxSession&) = delete;

    const QString& name() const;
    const QString& importedPath() const;

    // Logs "Import fbx file", path. Fails ("Error:", "Error initializing fbx
    // importer:", reason) for a missing, non-regular or non-FBX file, and
    // ("Error:", "Couldn't import fbx file into scene:", path) when the
    // reader rejects it (FBX 6.x and older included). Then logs the scene's
    // axis system and "Convert axis system"/"Done" or "Axis system OK".
    bool importFile(const QString& path);

    // --- import isolation ---
    // Assimp's FBX reader runs in a child process (the import program,
    // zovidiz-fbx-import) that hands the scene back through a private
    // temporary file, so a damaged file that crashes the reader cannot crash
    // Zovidiz. While it runs, the GUI thread keeps processing events and the
    // cancel check is called every few tens of milliseconds; when it returns
    // true the child is killed and importFile fails with importCancelled().
    void setCancelCheck(std::function<bool()> check);
    bool importCancelled() const;
    // The folder (ending in "/") the child's scene is handed back through:
    // the program's private temporary folder; unset, the system one.
    void setResultFolder(const QString& folder);
    // The import program: the path set here, else the one beside the
    // executable, else the one in the build folder.
    static void setImportProgram(const QString& path);
    static QString importProgram();
    // Runs Assimp in this process instead (fuzzing and benchmarks only: a
    // crash in the reader then ends the process).
    static void setImportInProcess(bool inProcess);
    // True when the imported file declared Y (not Z) as its up axis.
    bool fileWasYUp() const;

    // Appends the mesh nodes below `start` (the root when null), depth
    // first; false only when nothing was imported.
    bool collectMeshNodes(std::vector<Node>& nodes, const aiNode* start = nullptr) const;
    static QString getNodeAttributeTypeName(int typeCode);
    QString meshName(const Node& node) const;

    // Null when the mesh has no UV set.
    const UVElement* getUVElement(const Node& node) const;
    // Control points in scene coordinates (global transform and axis
    // conversion applied).
    void getVertices(const Node& node, std::vector<std::array<float, 3>>& points) const;
    bool getUVs(const Node& node, std::vector<std::array<float, 2>>& uvs) const;
    // Control-point indices of every polygon; UV indices when there is a UV
    // element (else `uvIndices` stays empty).
    void getPolygons(const Node& node, std::vector<std::vector<int32_t>>& polygons,
                     std::vector<std::vector<int32_t>>& uvIndices) const;
    // The same polygons as flat lists, without a copy: the corner count of
    // every polygon, then all corners' control-point indices in polygon
    // order, and their UV indices (empty without a UV element). They live
    // as long as the session.
    struct PolygonLists
    {
        const std::vector<int32_t>& sizes;
        const std::vector<int32_t>& corners;
        const std::vector<int32_t>& uvCorners;
    };
    PolygonLists polygonLists(const Node& node) const;

    // The scene written by exportFile: add meshes and fill them.
    LcFbxWriterScene& exportScene();
    LcFbxWriterMesh& addMesh(const std::string& nodeName, const std::string& meshName);
    // Logs "Export fbx file", path; on failure "Error:", "Error initializing
    // fbx exporter:", reason.
    bool exportFile(const QString& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
