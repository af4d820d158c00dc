/*
 * Serialises a scene to ASCII FBX in one forward pass. lcWriteFbxAscii runs checkMesh over each
 * mesh first, so inconsistent data is refused before the target file is opened and truncated. It
 * then sends header, settings, definitions, objects and connections through one Out, which gathers
 * text in memory and remembers a failed write. The helpers therefore carry no error paths of their
 * own; the outcome is read once, from the final flush and the fclose. Objects refer to each other
 * by numbers computed from the mesh index, so the Objects and Connections loops must use the same
 * formula.
 */
#include "common/LcFbxWriter.h"

#include "common/LcFileBytes.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace
{
// Buffered text sink over a FILE that the caller opens and closes. No destructor writes the
// remainder, so flush() has to be called before the file is closed or the tail of the text is
// lost.
class Out
{
public:
    explicit Out(std::FILE* f) : file(f) { buffer.reserve(1 << 16); }

    Out& operator<<(const char* text)
    {
        buffer += text;
        flushIfFull();
        return *this;
    }
    Out& operator<<(const std::string& text)
    {
        buffer += text;
        flushIfFull();
        return *this;
    }
    Out& number(double value)
    {
        // The shortest exact form of a double takes at most 24 characters, as in
        // -1.7976931348623157e+308, so to_chars cannot run out of room here.
        char digits[32];
        const auto r = std::to_chars(digits, digits + sizeof digits, value);
        buffer.append(digits, r.ptr);
        flushIfFull();
        return *this;
    }
    Out& integer(int64_t value)
    {
        // The longest int64_t, its minimum, takes 20 characters with the sign.
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, value);
        buffer.append(digits, r.ptr);
        flushIfFull();
        return *this;
    }
    // The buffer is dropped even after a short write, and the failed flag is not reset. One lost
    // block therefore makes each later flush report false, although its own write may succeed.
    bool flush()
    {
        if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
            failed = true;
        buffer.clear();
        return !failed;
    }
    bool ok() const { return !failed; }

private:
    void flushIfFull()
    {
        // The size is tested after the append, so a long piece of text is never split; the buffer
        // simply grows past 64 KiB once and is then written whole.
        if (buffer.size() > (1 << 16))
            flush();
    }
    std::FILE* file;
    std::string buffer;
    bool failed = false;
};

// Names are written between double quotes; quotes and line breaks in them
// would break the file, so they are replaced.
std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (char c : text)
        result += (c == '"' || c == '\n' || c == '\r') ? '_' : c;
    return result + "\"";
}

// The number after the star counts scalars, not points: three control points give "*9". The
// callback must write its value to the same Out, because the commas between values are written
// here.
template <typename T, typename Write>
void writeArray(Out& out, const char* indent, const char* name, const std::vector<T>& values, Write write)
{
    out << indent << name << ": *";
    out.integer(int64_t(values.size())) << " {\n" << indent << "\ta: ";
    for (size_t i = 0; i < values.size(); ++i)
    {
        // The separator goes before each value but the first, so no trailing comma appears. Every
        // 32nd value starts a new line, which keeps large arrays from becoming one huge line.
        if (i > 0)
            out << ((i % 32) == 0 ? ",\n" : ",");
        write(values[i]);
    }
    out << "\n" << indent << "} \n";
}

// Reads exactly three doubles from v. The name goes between quotes without passing through
// quoted(), so it must not contain a quote or a line break.
void writeProperty3(Out& out, const char* name, const double* v)
{
    out << "\t\t\tP: \"" << name << "\", \"" << name << "\", \"\", \"A\",";
    out.number(v[0]) << ",";
    out.number(v[1]) << ",";
    out.number(v[2]) << "\n";
}

void writeIntSetting(Out& out, const char* name, int value)
{
    out << "\t\tP: \"" << name << "\", \"int\", \"Integer\", \"\",";
    out.integer(value) << "\n";
}

// Establishes what writeMesh relies on without testing: sizes of at least 3 that add up to the
// corner list, and indices inside their arrays. Stops at the first problem. The error pointer must
// not be null; lcWriteFbxAscii substitutes a local string for a null one.
bool checkMesh(const LcFbxWriterMesh& mesh, std::string* error)
{
    const int64_t pointCount = int64_t(mesh.controlPoints.size() / 3);
    if (mesh.controlPoints.size() % 3 != 0 || mesh.uvs.size() % 2 != 0)
    {
        *error = "coordinate arrays of the wrong length";
        return false;
    }
    size_t corners = 0;
    for (int32_t size : mesh.polygonSizes)
    {
        if (size < 3)
        {
            *error = "a polygon with fewer than three corners";
            return false;
        }
        // The cast is harmless only after the test above, since a negative size would turn into a
        // huge unsigned count.
        corners += size_t(size);
    }
    if (corners != mesh.polygonVertices.size())
    {
        *error = "polygon sizes do not match the corner list";
        return false;
    }
    for (int32_t v : mesh.polygonVertices)
        if (v < 0 || v >= pointCount)
        {
            *error = "a corner refers to a missing control point";
            return false;
        }
    // Without coordinates the UV indices are not looked at, because writeMesh then leaves out the
    // whole UV layer.
    if (!mesh.uvs.empty())
    {
        if (mesh.uvIndices.size() != corners)
        {
            *error = "the UV index list does not have one entry per corner";
            return false;
        }
        const int64_t uvCount = int64_t(mesh.uvs.size() / 2);
        for (int32_t t : mesh.uvIndices)
            if (t < 0 || t >= uvCount)
            {
                *error = "a UV index refers to a missing coordinate";
                return false;
            }
    }
    return true;
}

// Writes the mesh as two separate objects, a Geometry with the shape and a Model with the
// transform. Nothing here links them; the Connections section does that through the two ids.
void writeMesh(Out& out, const LcFbxWriterMesh& mesh, int64_t geometryId, int64_t modelId)
{
    out << "\tGeometry: ";
    out.integer(geometryId) << ", " << quoted("Geometry::" + mesh.meshName) << ", \"Mesh\" {\n";
    writeArray(out, "\t\t", "Vertices", mesh.controlPoints, [&](double v) { out.number(v); });
    // The last corner of each polygon is stored as -(index + 1).
    std::vector<int32_t> corners(mesh.polygonVertices);
    size_t at = 0;
    for (int32_t size : mesh.polygonSizes)
    {
        // The end of a polygon is marked by the sign of its last corner, and the extra 1 keeps
        // index 0 distinguishable, as it becomes -1. Sizes 3 and 4 with corners 0,1,2,2,1,3,4 are
        // written as 0,1,-3,2,1,3,-5. The copy is changed, not the caller's mesh.
        at += size_t(size);
        corners[at - 1] = -corners[at - 1] - 1;
    }
    writeArray(out, "\t\t", "PolygonVertexIndex", corners, [&](int32_t v) { out.integer(v); });
    out << "\t\tGeometryVersion: 124\n";
    if (!mesh.uvs.empty())
    {
        out << "\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: " << quoted(mesh.uvSetName) << "\n";
        out << "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n";
        out << "\t\t\tReferenceInformationType: \"IndexToDirect\"\n";
        writeArray(out, "\t\t\t", "UV", mesh.uvs, [&](double v) { out.number(v); });
        writeArray(out, "\t\t\t", "UVIndex", mesh.uvIndices, [&](int32_t v) { out.integer(v); });
        out << "\t\t}\n";
        // The layer names the UV element by type and index; TypedIndex 0 must match the number
        // after LayerElementUV above.
        out << "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n";
        out << "\t\t\t\tType: \"LayerElementUV\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n";
    }
    out << "\t}\n";

    out << "\tModel: ";
    out.integer(modelId) << ", " << quoted("Model::" + mesh.nodeName) << ", \"Mesh\" {\n";
    out << "\t\tVersion: 232\n\t\tProperties70:  {\n";
    writeProperty3(out, "Lcl Translation", mesh.translation);
    writeProperty3(out, "Lcl Rotation", mesh.rotation);
    writeProperty3(out, "Lcl Scaling", mesh.scaling);
    out << "\t\t}\n\t\tShading: T\n\t\tCulling: \"CullingOff\"\n\t}\n";
}
} // namespace

bool lcWriteFbxAscii(const std::string& utf8Path, const LcFbxWriterScene& scene, std::string* error)
{
    // Stands in when the caller passes no error string, so the code below can assign through the
    // pointer unconditionally.
    std::string scratch;
    if (!error)
        error = &scratch;
    for (const auto& mesh : scene.meshes)
        if (!checkMesh(mesh, error))
            return false;
    std::FILE* file = lcOpenRegularForWrite(utf8Path, "wb");
    if (!file)
    {
        *error = "cannot open the file for writing";
        return false;
    }
    Out out(file);
    out << "; FBX 7.4.0 project file\n; Written by Zovidiz\n\n";
    out << "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n\tCreator: \"Zovidiz\"\n}\n";
    out << "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n";
    writeIntSetting(out, "UpAxis", scene.upAxis);
    writeIntSetting(out, "UpAxisSign", scene.upAxisSign);
    writeIntSetting(out, "FrontAxis", scene.frontAxis);
    writeIntSetting(out, "FrontAxisSign", scene.frontAxisSign);
    writeIntSetting(out, "CoordAxis", scene.coordAxis);
    writeIntSetting(out, "CoordAxisSign", scene.coordAxisSign);
    out << "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n\t}\n}\n";

    const int64_t meshCount = int64_t(scene.meshes.size());
    out << "Definitions:  {\n\tVersion: 100\n\tCount: ";
    // One GlobalSettings plus a Model and a Geometry per mesh: three meshes give 7.
    out.integer(1 + 2 * meshCount) << "\n";
    out << "\tObjectType: \"GlobalSettings\" {\n\t\tCount: 1\n\t}\n";
    out << "\tObjectType: \"Model\" {\n\t\tCount: ";
    out.integer(meshCount) << "\n\t}\n";
    out << "\tObjectType: \"Geometry\" {\n\t\tCount: ";
    out.integer(meshCount) << "\n\t}\n}\n";

    out << "Objects:  {\n";
    // Geometry ids are even and the model's id follows directly: mesh 1 gets 1000002 and 1000003.
    // Ids stay unique and never become 0, which the connections use for the scene root.
    for (int64_t i = 0; i < meshCount; ++i)
        writeMesh(out, scene.meshes[size_t(i)], 1000000 + 2 * i, 1000001 + 2 * i);
    out << "}\n";

    out << "Connections:  {\n";
    for (int64_t i = 0; i < meshCount; ++i)
    {
        // Each connection names the child first and the parent second: the model goes under the
        // root, then the geometry under its model.
        out << "\tC: \"OO\",";
        out.integer(1000001 + 2 * i) << ",0\n\tC: \"OO\",";
        out.integer(1000000 + 2 * i) << ",";
        out.integer(1000001 + 2 * i) << "\n";
    }
    out << "}\n";

    const bool written = out.flush();
    // The file is closed even after a failed write, so the handle is not leaked. The result counts
    // too, since fclose writes out what stdio still holds and a full disk may show up only there.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        *error = written ? "closing the file failed" : "writing the file failed";
        return false;
    }
    return true;
}
