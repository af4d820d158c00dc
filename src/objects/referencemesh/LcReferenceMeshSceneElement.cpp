// The reference mesh's scene-file element: writer and reader.
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/LcReferenceMeshSceneReader.h"

#include "framework/LcInterfaceServices.h"
#include "scene/LcScene.h"

#include <tinyxml2.h>

#include <QFileInfo>

#include <algorithm>

namespace {
// Saves a reference mesh as attributes and a list of groups, and restores it from them. The
// geometry is not stored, only its file path, so readElement() first has the scene load that file
// and then applies the saved flags, texture and colours to the result. Groups are matched by
// position, which makes the order written by writeSceneElement() part of the format. Stored paths
// pass through usablePath() first, and the user may be asked to locate a mesh that did not load.
const char* const kLocateFilter =
    "3D Files (*.obj *.ply *.off *.stl);;Obj Files (*.obj);;Ply Files (*.ply);;Off Files "
    "(*.off);;Stl Files (*.stl)";

// A missing attribute and an empty one both give an empty string, so callers can test isEmpty()
// for either.
QString textAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

// A colour channel as stored: anything outside 0..255 is clamped.
int channel(const tinyxml2::XMLElement* e, const char* name, bool& clamped)
{
    // The query leaves value alone when the attribute is missing or not a number, so such a
    // channel reads as 0 without raising clamped. With 64 bits, 5000000000 still arrives whole and
    // becomes 255.
    int64_t value = 0;
    e->QueryInt64Attribute(name, &value);
    const int64_t c = std::clamp<int64_t>(value, 0, 255);
    clamped = clamped || c != value;
    return int(c);
}
}  // namespace

// The document owns the new nodes and tinyxml2 copies the strings, so the UTF-8 temporaries need
// to last only for their own statement.
void LcReferenceMesh::writeSceneElement(tinyxml2::XMLElement* parent, tinyxml2::XMLDocument* document)
{
    if (!parent || !document)
        return;
    tinyxml2::XMLElement* element = document->NewElement(elementTag.toUtf8().constData());
    element->SetAttribute("id", unsigned(objectId));
    element->SetAttribute("name", LcObject::name.toUtf8().constData());
    element->SetAttribute("filepath", filePath.toUtf8().constData());
    element->SetAttribute("yup", yUp);
    element->SetAttribute("active", active);
    element->SetAttribute("selected", selected);
    element->SetAttribute("selectedgroup", getSelectedGroupIndex());
    element->SetAttribute("visible", visible);
    element->SetAttribute("central", central);
    element->SetAttribute("texture", textureLoaded);
    element->SetAttribute("usetexture", useTexture);
    element->SetAttribute("texturefilename", textureFilePath.toUtf8().constData());
    // This flag comes from a property of the mesh instead of a member; the reader restores it
    // through the button of the same name.
    element->SetAttribute("aodummy", getBoolProperty(QStringLiteral("bake_ao_dummy")));
    element->SetAttribute("showcontour", contour);
    element->SetAttribute("usevertexcolors", useVertexColors);
    element->SetAttribute("showboundingbox", boundingBox);

    tinyxml2::XMLElement* groupList = document->NewElement("groups");
    for (size_t i = 0; i < groups.size(); ++i) {
        const LcReferenceMeshGroup* group = groups[i];
        tinyxml2::XMLElement* g = document->NewElement("group");
        g->SetAttribute("name", group->name.toUtf8().constData());
        // Group 0 is the mesh itself: its colour is the object colour.
        const bool whole = i == 0;
        // The reader does not apply a visibility to group 0; the mesh's own is the visible
        // attribute of the element.
        g->SetAttribute("visible", whole ? true : group->visible);
        // Group 0 is saved with this fixed grey as its initial colour, whatever its defaultColor
        // holds.
        const QColor initial = whole ? QColor(210, 210, 210) : group->defaultColor;
        const QColor current = whole ? color : group->color;
        g->SetAttribute("ired", initial.red());
        g->SetAttribute("igreen", initial.green());
        g->SetAttribute("iblue", initial.blue());
        g->SetAttribute("red", current.red());
        g->SetAttribute("green", current.green());
        g->SetAttribute("blue", current.blue());
        groupList->InsertEndChild(g);
    }
    element->InsertEndChild(groupList);
    parent->InsertEndChild(element);
}

LcReferenceMeshSceneReader::LcReferenceMeshSceneReader(LcConnection* connection, QObject* parent)
    : LcSceneElementReader(connection, parent)
{
    elementTag = QStringLiteral("referencemesh");
}

QString LcReferenceMeshSceneReader::usablePath(const QString& stored)
{
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only an absolute, clean path names a file: anything else would resolve
    // against whatever folder happens to be current.
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        // Whole segments are compared, so /scans/a..b.obj passes and /scans/../b.obj does not.
        if (segment == QLatin1String("..") || segment == QLatin1String("."))
            return QString();
    }
    if (path.contains(QChar(0)))
        return QString();
    return path;
}

// Collects the attributes, loads the mesh, then applies flags, groups and selection in that order,
// as each stage needs the one before. Missing attributes count as false, 0 or empty. lastMesh is
// cleared first and set at the very end, so it is null after a false return.
bool LcReferenceMeshSceneReader::readElement(const tinyxml2::XMLElement* element)
{
    lastMesh = nullptr;
    if (!element || !scene)
        return false;
    unsigned savedId = 0;
    element->QueryUnsignedAttribute("id", &savedId);
    const QString meshName = boundedName(element);
    QString stored = textAttribute(element, "filepath");
    // The path is also accepted under this second name; the writer uses filepath.
    if (stored.isEmpty())
        stored = textAttribute(element, "filename");
    const bool up = element->BoolAttribute("yup", false);
    const bool isActive = element->BoolAttribute("active", false);
    const bool isVisible = element->BoolAttribute("visible", false);
    const bool isSelected = element->BoolAttribute("selected", false);
    const bool isCentral = element->BoolAttribute("central", false);
    const bool hasTexture = element->BoolAttribute("texture", false);
    const bool useTextureFlag = element->BoolAttribute("usetexture", false);
    const bool showContour = element->BoolAttribute("showcontour", false);
    const bool useColors = element->BoolAttribute("usevertexcolors", false);
    const bool showBox = element->BoolAttribute("showboundingbox", false);
    const bool aoDummy = element->BoolAttribute("aodummy", false);
    unsigned selectedGroup = 0;
    element->QueryUnsignedAttribute("selectedgroup", &selectedGroup);
    const QString storedTexture = textAttribute(element, "texturefilename");

    // One id is taken per element and serves both attempts, the stored path and a located file.
    const uint32_t id = scene->acceptSavedObjectId(savedId);
    stored.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = usablePath(stored);
    if (path.isEmpty() && !stored.isEmpty())
        lcLog(interface, "Warning:", "Reference mesh path is not absolute and clean:", stored);
    // A rejected path is not tried; it leads to the same question as a failed load.
    LcReferenceMesh* mesh = path.isEmpty() ? nullptr : scene->loadReferenceMeshWithId(meshName, path, id);
    if (!mesh) {
        if (!interface || !interface->question(QStringLiteral("Could not open reference mesh ") + stored +
                                               QStringLiteral(".\nDo you want to locate it?")))
            return false;
        QString located;
        if (!interface->getOpenFileName(located, QStringLiteral("Locate Reference Mesh"), QString(),
                                        QString::fromLatin1(kLocateFilter)))
            return false;
        mesh = scene->loadReferenceMeshWithId(meshName, QFileInfo(located).absoluteFilePath(), id);
        if (!mesh)
            return false;
    }
    // The loaded mesh's id may differ from the saved one, so the pair is recorded. A savedId of 0
    // means that the element gave none.
    if (savedId != 0)
        scene->sceneFileIds.insert(savedId, mesh->objectId);

    mesh->yUp = up;
    if (isActive)
        scene->setActiveReferenceMesh(mesh, true);
    // Only the hidden state is applied; otherwise the mesh keeps the visibility it got on loading.
    if (!isVisible)
        mesh->setVisibleFlag(false);

    if (storedTexture.isEmpty()) {
        mesh->textureLoaded = false;
        mesh->useTexture = false;
        mesh->setButtonChecked(QStringLiteral("hasTexture"), false);
        mesh->setButtonChecked(QStringLiteral("useTexture"), false);
    } else {
        const QString texturePath = usablePath(storedTexture);
        if (texturePath.isEmpty())
            lcLog(interface, "Warning:", "Texture path is not absolute and clean:", storedTexture);
        // A texture that loads has its path kept even when hasTexture is false; the two flags are
        // then not set here. If it does not load, the path and flags stay as they were.
        if (!texturePath.isEmpty() && mesh->loadTexture(texturePath)) {
            if (hasTexture) {
                mesh->textureLoaded = true;
                mesh->setButtonChecked(QStringLiteral("hasTexture"), true);
                mesh->setButtonChecked(QStringLiteral("useTexture"), useTextureFlag);
                mesh->useTexture = useTextureFlag;
            }
            mesh->textureFilePath = texturePath;
            mesh->setTextValue(QStringLiteral("textureFilePath"), texturePath);
        }
    }

    // The saved choice counts only if the file as loaded now has vertex colours.
    if (mesh->hasVertexColors) {
        mesh->setButtonChecked(QStringLiteral("reference_useVertexColors"), useColors);
        mesh->useVertexColors = useColors;
    }
    mesh->setButtonChecked(QStringLiteral("reference_contour"), showContour);
    mesh->contour = showContour;
    mesh->setButtonChecked(QStringLiteral("reference_boundingBox"), showBox);
    mesh->boundingBox = showBox;
    if (aoDummy)
        mesh->setButtonChecked(QStringLiteral("bake_ao_dummy"), true);
    if (isCentral)
        scene->setCentralObject(mesh);

    const tinyxml2::XMLElement* groupList = element->FirstChildElement("groups");
    // A missing list ends the read with false, while an empty list is accepted and leaves the
    // groups as loaded.
    if (!groupList) {
        lcLog(interface, "Warning:", "Reference mesh element without groups");
        return false;
    }
    size_t i = 0;
    bool clamped = false;
    int ignored = 0;
    for (const tinyxml2::XMLElement* g = groupList->FirstChildElement("group"); g;
         g = g->NextSiblingElement("group"), ++i) {
        // The loop runs on past the last group only to count: five elements for a mesh of three
        // groups give ignored = 2. Groups without an element keep their loaded values.
        if (i >= mesh->groups.size()) {
            ++ignored;
            continue;
        }
        const QString groupName = textAttribute(g, "name");
        lcLog(interface, "Load group", groupName);
        LcReferenceMeshGroup* group = mesh->groups[i];
        const int r = channel(g, "red", clamped), gr = channel(g, "green", clamped),
                  b = channel(g, "blue", clamped);
        // For group 0 the colour goes to the mesh and its colour control as well, and the stored
        // name and visibility are not applied.
        if (i > 0) {
            group->name = groupName;
            if (!g->BoolAttribute("visible", false))
                group->visible = false;
        } else {
            mesh->setColorValue(QStringLiteral("color"), QColor(r, gr, b, 255));
            mesh->color = QColor(r, gr, b, 255);
        }
        group->defaultColor =
            QColor(channel(g, "ired", clamped), channel(g, "igreen", clamped), channel(g, "iblue", clamped), 255);
        group->color = QColor(r, gr, b, 255);
    }
    if (clamped)
        lcLog(interface, "Warning:", "Group colours outside 0..255 were clamped");
    if (ignored > 0)
        lcLog(interface, "Warning:", "Ignored", ignored, "group elements beyond the mesh's groups");

    // The group index is checked against the mesh as loaded, which may have fewer groups than when
    // it was saved; an index beyond them leaves only the mesh selected.
    if (isSelected) {
        scene->selectReferenceMesh(mesh);
        if (selectedGroup < mesh->groups.size())
            scene->selectReferenceMeshGroup(mesh, int(selectedGroup));
    }
    if (interface)
        interface->updateViews();
    lastMesh = mesh;
    return true;
}
