// Writing a matrix mesh to OBJ, PLY, OFF, STL and FBX files.

#include "common/LcEigenMesh.h"

#include "common/LcFbxSession.h"
#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "common/LcUtils.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Gives null when the file cannot be opened; the OBJ, PLY, OFF and STL writers test for that
// before writing anything and hand it on to cannotWrite.
std::FILE* openForWriting(const QString& path)
{
    return lcOpenRegularForWrite(path.toUtf8().toStdString(), "w");
}

// A face's corners that lie in the face matrix.
uint32_t usableCorners(const LcEigenMesh& mesh, Eigen::Index face)
{
    // Takes the smaller of the stored corner count and the width of F, so a count above the matrix
    // width cannot index past a row: a count of 5 with 4 columns gives 4. It reads cornerCounts
    // without a check, so that list needs an entry for every row of F.
    return std::min<uint32_t>(mesh.cornerCounts[size_t(face)], uint32_t(mesh.F.cols()));
}
} // namespace

// Serves both a failed open and a failed finish. It returns false in every case, so a writer can
// report and leave with one return statement.
bool LcEigenMesh::cannotWrite(const QString& path)
{
    hooks.log(QStringLiteral("Error: Cannot open file for writing! %1").arg(path));
    if (hooks.alert)
        hooks.alert("Cannot open file for writing!");
    return false;
}

// Cancelling, an empty choice and a missing dialog hook return false without a log line or alert,
// so the caller cannot tell them from a failed export by the result alone. exportPath changes only
// once a path has been chosen, and it keeps that path even if the export then fails.
bool LcEigenMesh::exportWithDialog(const QString& title, bool withColors)
{
    QString chosen;
    if (!hooks.getSaveFileName
        || !hooks.getSaveFileName(chosen, title,
                                  "Obj Files (*.obj);;Fbx Files (*.fbx);;Ply Files (*.ply);;Off Files (*.off);;Stl Files (*.stl)")
        || chosen.isEmpty())
        return false;
    exportPath = chosen;
    return exportToFile(exportPath, withColors && hasColors);
}

// The suffix alone picks the format. withColors reaches only the OBJ and PLY writers; the other
// three formats are written without colours.
bool LcEigenMesh::exportToFile(const QString& path, bool withColors)
{
    const QString suffix = fileSuffixLower(path).toLower();
    if (suffix == "obj")
        return writeObj(path, withColors);
    if (suffix == "ply")
        return writePly(path, withColors);
    if (suffix == "off")
        return writeOff(path);
    if (suffix == "stl")
        return writeStl(path);
    if (suffix == "fbx")
        return writeFbx(path);
    // No file has been opened at this point, so an existing file at that path keeps its contents.
    hooks.log(QStringLiteral("Error: Invalid mesh file format: %1").arg(suffix));
    if (hooks.alert)
        hooks.alert("Invalid mesh file format: " + suffix);
    return false;
}

bool LcEigenMesh::writeObj(const QString& path, bool withColors)
{
    hooks.log(QStringLiteral("Save mesh to obj file %1").arg(path));
    // Decides two things that must change together: the order of the axes in the vertex lines and
    // the direction of the corners in the face lines.
    const bool up = yUp();
    std::FILE* file = openForWriting(path);
    if (!file)
        return cannotWrite(path);
    // fprintf takes its decimal separator from the current locale, while the format needs a dot,
    // so this scope has to last until the last number is written.
    LcCLocaleScope cLocale;
    std::fputs("#File saved by Zovidiz 3.0\n#https://zovidiz.example/\n", file);
    hooks.log(QStringLiteral("Write %1 vertices...").arg(numVertices));
    // Without up, the second and third coordinates trade places: (1, 2, 3) is written as 1 3 2.
    // Such a swap mirrors the mesh, which the face loop makes up for by reversing the corners.
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        std::fprintf(file, "v %lf %lf %lf\n", V(i, 0), up ? V(i, 1) : V(i, 2), up ? V(i, 2) : V(i, 1));
    hooks.log("Done");
    std::fputc('\n', file);
    if (hasTexCoords)
    {
        hooks.log(QStringLiteral("Write %1 texture coordinates...").arg(TC.rows()));
        for (Eigen::Index i = 0; i < TC.rows(); ++i)
            std::fprintf(file, "vt %lf %lf\n", TC(i, 0), TC(i, 1));
        hooks.log("Done");
    }
    else
        hooks.log(QStringLiteral("Skip texture coordinates %1").arg(TC.rows()));
    std::fputc('\n', file);
    // The row check matters because the loop below indexes C by its own rows, and readers match
    // colours to vertices by position alone.
    if (withColors && hasColors && C.rows() == V.rows())
    {
        hooks.log("Write vertex colors...");
        Eigen::Index i = 0;
        do
        {
            std::fputs("#MRGB ", file);
            // Each line takes up to 64 colours and i runs on across lines, so 150 vertices give
            // lines of 64, 64 and 22. The leading # makes the line a comment to readers that do
            // not know it.
            for (int k = 0; k < 64 && i < C.rows(); ++k, ++i)
                std::fprintf(file, "ff%02x%02x%02x", C(i, 0), C(i, 1), C(i, 2));
            std::fputc('\n', file);
        } while (i < C.rows());
        hooks.log("Done");
    }
    hooks.log(QStringLiteral("Write %1 faces...").arg(numFaces));
    // FTC is read with the same row and column as F, so it counts only when both matrices have the
    // same shape.
    const bool tex = hasTexCoords && FTC.rows() == F.rows() && FTC.cols() == F.cols();
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        const uint32_t n = usableCorners(*this, i);
        if (n == 0)
            continue;
        // A corner without texture coordinate would be written as index 0,
        // which OBJ readers reject: such a face gets plain corners.
        bool textured = tex;
        for (uint32_t k = 0; k < n && textured; ++k)
            textured = FTC(i, k) >= 0 && FTC(i, k) < TC.rows();
        std::fputc('f', file);
        for (uint32_t j = 0; j < n; ++j)
        {
            // With the axes swapped a quad is written as corners 3, 2, 1, 0, which keeps its front
            // side facing outwards. The texture index uses the same k and so stays with its
            // corner.
            const uint32_t k = up ? j : n - 1 - j;
            if (textured)
                std::fprintf(file, " %d/%d", F(i, k) + 1, FTC(i, k) + 1);
            else
                std::fprintf(file, " %d", F(i, k) + 1);
        }
        std::fputc('\n', file);
    }
    hooks.log("Done");
    // The results of the single prints are not looked at, so a failed write, such as on a full
    // disk, can only show up here.
    if (!lcFinishWrite(file))
        return cannotWrite(path);
    return true;
}

bool LcEigenMesh::writePly(const QString& path, bool withColors)
{
    hooks.log(QStringLiteral("Save mesh to ply file %1").arg(path));
    std::FILE* file = openForWriting(path);
    if (!file)
        return cannotWrite(path);
    LcCLocaleScope cLocale;
    const bool colors = withColors && hasColors && C.rows() == V.rows();
    // The widest face has to be known before the header, because the header declares the type of
    // the corner count.
    uint32_t largest = 0;
    Eigen::Index faceRows = 0;
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        largest = std::max(largest, usableCorners(*this, i));
        ++faceRows;
    }
    std::fprintf(file, "ply\nformat ascii 1.0\nelement vertex %u\nproperty float x\nproperty float y\nproperty float z\n",
                 unsigned(V.rows()));
    if (colors)
        std::fputs("property uchar red\nproperty uchar green\nproperty uchar blue\n", file);
    // A byte counts at most 255 corners; larger faces get a wider count.
    std::fprintf(file, "element face %u\nproperty list %s int vertex_indices\nend_header\n", unsigned(faceRows),
                 largest > 255 ? "int" : "uchar");
    for (Eigen::Index i = 0; i < V.rows(); ++i)
    {
        // The values are narrowed to float to match the declared property type, and %g keeps six
        // significant digits: 1234.5678 becomes 1234.57. The axes are written as stored, whatever
        // yUp says.
        std::fprintf(file, "%g %g %g ", double(float(V(i, 0))), double(float(V(i, 1))), double(float(V(i, 2))));
        // Uses the same flag as the header, so the columns of each line match the declared
        // properties.
        if (colors)
            std::fprintf(file, "%d %d %d ", C(i, 0), C(i, 1), C(i, 2));
        std::fputc('\n', file);
    }
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        const uint32_t n = usableCorners(*this, i);
        std::fprintf(file, "%u ", n);
        for (uint32_t k = 0; k < n; ++k)
            std::fprintf(file, "%d ", F(i, k));
        std::fputc('\n', file);
    }
    if (!lcFinishWrite(file))
        return cannotWrite(path);
    hooks.log("Done");
    return true;
}

bool LcEigenMesh::writeOff(const QString& path)
{
    hooks.log(QStringLiteral("Save mesh to off file %1").arg(path));
    std::FILE* file = openForWriting(path);
    if (!file)
        return cannotWrite(path);
    LcCLocaleScope cLocale;
    std::fprintf(file, "OFF\n%u %u 0\n", unsigned(V.rows()), unsigned(F.rows()));
    // Seventeen significant digits are enough to read back exactly the same double.
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        std::fprintf(file, "%.17g %.17g %.17g\n", V(i, 0), V(i, 1), V(i, 2));
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        const uint32_t n = usableCorners(*this, i);
        std::fprintf(file, "%u", n);
        for (uint32_t k = 0; k < n; ++k)
            std::fprintf(file, " %d", F(i, k));
        std::fputc('\n', file);
    }
    const bool ok = lcFinishWrite(file);
    hooks.log("Done");
    // cannotWrite runs only when ok is false, and its false then becomes the result.
    return ok || cannotWrite(path);
}

bool LcEigenMesh::writeStl(const QString& path)
{
    hooks.log(QStringLiteral("Save mesh to stl file %1").arg(path));
    std::FILE* file = openForWriting(path);
    if (!file)
        return cannotWrite(path);
    LcCLocaleScope cLocale;
    // The solid's name is the path; a line break in it would end the line.
    QByteArray name = path.toUtf8();
    name.replace('\n', ' ').replace('\r', ' ');
    std::fprintf(file, "solid %s\n", name.constData());
    // Faces are split on the fly: the mesh itself stays as it is.
    std::vector<int32_t> triangles;
    for (uint32_t i = 0; i < uint32_t(F.rows()); ++i)
    {
        splitFace(i, triangles);
        // The list holds flat vertex triples, so t moves from one triangle to the next and its
        // length has to be a multiple of three.
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            bool inRange = true;
            // All three corners are checked before the first line of the facet goes out, so a bad
            // index drops the whole triangle and never leaves half a facet in the file.
            for (int c = 0; c < 3; ++c)
                inRange = inRange && triangles[t + size_t(c)] >= 0 && triangles[t + size_t(c)] < V.rows();
            if (!inRange)
                continue;
            // A zero normal is the usual way to let STL readers derive it from the order of the
            // corners.
            std::fputs("facet normal 0 0 0\nouter loop\n", file);
            for (int c = 0; c < 3; ++c)
            {
                const Eigen::Index v = triangles[t + size_t(c)];
                std::fprintf(file, "vertex %e %e %e\n", double(float(V(v, 0))), double(float(V(v, 1))),
                             double(float(V(v, 2))));
            }
            std::fputs("endloop\nendfacet\n", file);
        }
    }
    std::fprintf(file, "endsolid %s\n", name.constData());
    const bool ok = lcFinishWrite(file);
    hooks.log("Done");
    return ok || cannotWrite(path);
}

// Unlike the other writers, this one gathers the mesh in arrays first and leaves the file to the
// session, so failure is known only from exportFile.
bool LcEigenMesh::writeFbx(const QString& path)
{
    const QString base = fileBaseName(path);
    hooks.log(QStringLiteral("Save mesh %1 to fbx file %2").arg(base, path));
    LcFbxSession session(path, hooks.line);
    LcFbxWriterMesh& mesh = session.addMesh((base + "_node").toStdString(), base.toStdString());
    hooks.log(QStringLiteral("Add %1 vertices...").arg(numVertices));
    mesh.controlPoints.assign(size_t(V.rows()) * 3, 0.0);
    // Flattens the matrix to x, y, z per vertex: the y of vertex 2 lands at index 3 * 2 + 1 = 7.
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        for (int c = 0; c < 3; ++c)
            mesh.controlPoints[3 * size_t(i) + size_t(c)] = V(i, c);
    hooks.log(QStringLiteral("Add %1 faces...").arg(numFaces));
    // TC must have at least one row because corners without a valid coordinate fall back to index
    // 0 below.
    const bool tex = hasTexCoords && TC.rows() > 0 && FTC.rows() == F.rows() && FTC.cols() == F.cols();
    size_t missing = 0, skipped = 0;
    for (Eigen::Index i = 0; i < F.rows(); ++i)
    {
        const uint32_t n = usableCorners(*this, i);
        if (n == 0)
            continue;
        // The whole face is checked before anything is appended, so a rejected face leaves no
        // stray entries in the polygon arrays.
        bool inRange = n >= 3;
        for (uint32_t k = 0; k < n && inRange; ++k)
            inRange = F(i, k) >= 0 && F(i, k) < V.rows();
        if (!inRange)
        {
            ++skipped;  // FBX polygons need three corners in range
            continue;
        }
        // The sizes cut the flat corner list into polygons: a triangle followed by a quad gives
        // sizes 3 and 4 and seven entries in polygonVertices. The two must grow together.
        mesh.polygonSizes.push_back(int32_t(n));
        for (uint32_t k = 0; k < n; ++k)
        {
            mesh.polygonVertices.push_back(F(i, k));
            if (tex)
            {
                const int t = FTC(i, k);
                const bool valid = t >= 0 && t < TC.rows();
                missing += !valid;
                // Every written corner gets an entry, valid or not, so that uvIndices stays
                // parallel to polygonVertices.
                mesh.uvIndices.push_back(valid ? t : 0);
            }
        }
    }
    if (skipped > 0)
        hooks.log(QStringLiteral("Warning: %1 faces with fewer than three corners are not written").arg(skipped));
    hooks.log("Done");
    if (tex)
    {
        hooks.log(QStringLiteral("Add %1 texture coordinates...").arg(TC.rows()));
        // Rows are appended in order and none is left out, so the indices stored above point at
        // the right pair.
        for (Eigen::Index i = 0; i < TC.rows(); ++i)
            mesh.uvs.insert(mesh.uvs.end(), {TC(i, 0), TC(i, 1)});
        if (missing > 0)
            hooks.log(QStringLiteral("Warning: %1 face corners without texture coordinates use the first one").arg(missing));
        hooks.log("Done");
    }
    hooks.log("Export scene...");
    if (!session.exportFile(path))
    {
        hooks.log(QStringLiteral("Error: There was an error exporting the fbx scene. %1").arg(path));
        if (hooks.alert)
            hooks.alert("There was an error exporting the fbx scene!");
        return false;
    }
    hooks.log("Done");
    return true;
}
