#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct aiScene;
namespace Assimp
{
class Importer;
}

// Reads an FBX file with the importer (pivots not preserved): the scene,
// owned by the importer, when Assimp read it with its FBX reader (it picks
// its reader by content); null otherwise, the importer's error string
// saying why.
const aiScene* lcImportFbx(Assimp::Importer& importer, const char* path);

// The small binary file through which the FBX import program hands an
// imported scene back to Zovidiz. It holds what the FBX session reads and
// little more: the node tree (names, local transforms, mesh references),
// the meshes (name, material index, positions, normals, first UV set,
// polygons), the material names and the scene's plain metadata entries.
//
// Values are written in the machine's own byte order: the file never leaves
// the machine and lives only for one import. The reader still checks every
// count and index against the bytes that are really there, so a truncated
// or damaged file fails cleanly.

// Writes `scene` to `path`; false with `error` set on failure.
bool lcWriteFbxSceneFile(const aiScene& scene, const std::string& path, std::string* error);

// Rebuilds a scene from the file's bytes; null with `error` set when the
// bytes are not a complete, consistent scene file.
std::unique_ptr<aiScene> lcReadFbxSceneFile(const char* data, size_t size, std::string* error);
