// The scene file: writer, reader, its element readers and saved ids.
#include "scene/LcScene.h"

#include "framework/LcConnection.h"
#include "framework/LcInterfaceServices.h"
#include "common/LcXmlNumbers.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshSceneReader.h"
#include "objects/referencemesh/LcReferenceMeshSceneReader.h"
#include "scene/LcAtomicFile.h"
#include "scene/LcSceneElementReaders.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

#include <tinyxml2.h>

#include <QMap>
#include <QSet>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>

namespace {

// Numbers in scene files are always C-locale text ("0.5", never "0,5"),
// whatever locale the user runs: TinyXML-2 formats and parses them with the
// C library, which follows the thread's locale.
class CNumericLocale
{
public:
    // The switch affects only the calling thread, and the locale it replaces is remembered so that
    // scopes can nest. If newlocale fails, the object does nothing and the thread keeps its
    // locale.
    CNumericLocale()
    {
        cLocale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (cLocale)
            previous = ::uselocale(cLocale);
    }
    ~CNumericLocale()
    {
        // Without a new locale there was no switch to undo. Otherwise the old locale goes back in
        // before freelocale, because a locale must not be freed while a thread still uses it.
        if (!cLocale)
            return;
        ::uselocale(previous);
        ::freelocale(cLocale);
    }
    // A copy would restore and free the same locale a second time.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t cLocale = static_cast<locale_t>(nullptr);
    locale_t previous = static_cast<locale_t>(nullptr);
};

// These are words TinyXML-2's bool queries understand, so "selected" and "yup" read back as
// written.
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// The C library also parses words such as "nan" and "inf" as floats, so a number that was read
// without an error can still be unusable. One bad coordinate rules out the whole triple.
bool finite3(float x, float y, float z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// The query changes value only when the attribute exists and parses, so an absent or unreadable
// coordinate counts as 0. A point without px, py and pz therefore lies at the origin, while a
// normal without nx, ny and nz is the zero vector and fails the readers' test. The element must
// not be null.
float floatAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    float value = 0.0f;
    e->QueryFloatAttribute(name, &value);
    return value;
}

QString textAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

// The document's text names a DOCTYPE: this program never writes one, and
// entity declarations are how hostile files blow up or reach outside.
bool declaresDoctype(const QByteArray& data)
{
    // Any letter case, in one pass and without copying the file.
    static const char tag[] = "<!DOCTYPE";
    // sizeof counts the closing zero byte, so 10 - 1 leaves the 9 characters to compare.
    const int length = int(sizeof(tag) - 1);
    // A match needs 9 bytes from its '<'. In 12 bytes of data a '<' at offset 3 is still compared
    // (3 + 9 = 12), while one at offset 4 ends the loop, since later ones lie even closer to the
    // end.
    for (int at = data.indexOf('<'); at >= 0 && at + length <= data.size();
         at = data.indexOf('<', at + 1)) {
        // The text counts wherever it stands, even inside a comment or CDATA. Saved names cannot
        // trigger it, because the printer writes '<' in an attribute value as an entity.
        if (qstrnicmp(data.constData() + at, tag, uint(length)) == 0)
            return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element readers

LcSymmetryPlaneSceneReader::LcSymmetryPlaneSceneReader(LcConnection* connection, QObject* parent)
    : LcSceneElementReader(connection, parent)
{
    elementTag = QStringLiteral("symmetryplane");
}

bool LcSymmetryPlaneSceneReader::readElement(const tinyxml2::XMLElement* element)
{
    // Returning false makes readSceneFile give up the whole load, so it is kept for calls that
    // cannot work at all.
    if (!element || !scene)
        return false;
    const QString planeName = textAttribute(element, "name");
    const QString text = textAttribute(element, "text");
    const bool selected = element->BoolAttribute("selected", false);
    const Point3 point(floatAttribute(element, "px"), floatAttribute(element, "py"),
                       floatAttribute(element, "pz"));
    const Point3 normal(floatAttribute(element, "nx"), floatAttribute(element, "ny"),
                        floatAttribute(element, "nz"));
    // The zero test is exact: (0, 0, 0) has no direction and is refused, while (0, 0, 0.001)
    // passes. The length of the normal is not checked here.
    if (!finite3(point.x, point.y, point.z) || !finite3(normal.x, normal.y, normal.z) ||
        (normal.x == 0.0f && normal.y == 0.0f && normal.z == 0.0f)) {
        lcLog(interface, "Warning:", "Symmetry plane", planeName,
              "has no usable point or normal, skipped");
        // True although no plane was made: false would end the load and lose the elements that
        // follow this one.
        return true;
    }
    scene->addSymmetryPlane(planeName, text, point, normal, 0);
    // The selection goes by name, so the plane has to be in the scene before this call.
    if (selected)
        scene->selectSymmetryPlane(planeName);
    return true;
}

LcSketchLineSceneReader::LcSketchLineSceneReader(LcConnection* connection, QObject* parent)
    : LcSceneElementReader(connection, parent)
{
    elementTag = QStringLiteral("sketchline");
}

bool LcSketchLineSceneReader::readElement(const tinyxml2::XMLElement* element)
{
    if (!element || !scene || !scene->mainSketch)
        return false;
    // The line is created before its samples are looked at, so an element without a usable sample
    // still adds a line to the sketch.
    LcSketchLine* line = scene->mainSketch->createLine(0, false, 0);
    int skipped = 0;
    for (const tinyxml2::XMLElement* p = element->FirstChildElement("spoint"); p;
         p = p->NextSiblingElement("spoint")) {
        const Point3 position(floatAttribute(p, "px"), floatAttribute(p, "py"), floatAttribute(p, "pz"));
        const Point3 normal(floatAttribute(p, "nx"), floatAttribute(p, "ny"), floatAttribute(p, "nz"));
        if (!finite3(position.x, position.y, position.z) || !finite3(normal.x, normal.y, normal.z) ||
            (normal.x == 0.0f && normal.y == 0.0f && normal.z == 0.0f)) {
            ++skipped;
            // A skipped sample leaves no gap: if the second of three is bad, the third directly
            // follows the first in the line.
            continue;
        }
        line->addPoint(position, normal, true);
    }
    // Bad samples are counted and reported once for the line, which keeps a long damaged line from
    // flooding the log.
    if (skipped > 0)
        lcLog(interface, "Warning:", "Skipped", skipped, "sketch samples without a usable position or normal");
    return true;
}

void LcScene::createSceneReaders()
{
    // The list built here is the tag table that both checkSceneDocument and readSceneFile search.
    // While it is empty, both refuse a file's first scene element as unknown.
    lcLog(interface, "Init scene readers...");
    // Readers outlive no scene: any earlier set goes first.
    qDeleteAll(elementReaders);
    // qDeleteAll deletes the readers but leaves their pointers in the list, so they must be
    // cleared before new ones are appended.
    elementReaders.clear();
    // The scene is also the QObject parent, so the last set of readers goes with it. A reader
    // deleted earlier leaves its parent's child list and is not deleted twice.
    elementReaders.append(new LcSymmetryPlaneSceneReader(connection, this));
    elementReaders.append(new LcSketchLineSceneReader(connection, this));
    elementReaders.append(new LcMeshSceneReader(connection, this));
    elementReaders.append(new LcReferenceMeshSceneReader(connection, this));
    for (LcSceneElementReader* reader : qAsConst(elementReaders)) {
        // Readers built from a connection without this scene still read into it.
        reader->scene = this;
        // Only gaps are filled here: services that came from the connection stay, whereas the
        // scene pointer above is replaced in any case.
        if (!reader->interface)
            reader->interface = interface;
        if (!reader->preferences)
            reader->preferences = preferences;
    }
    lcLog(interface, "Done");
}

// ---------------------------------------------------------------------------
// Saved ids

uint32_t LcScene::sceneFileObjectId(uint32_t savedId) const
{
    // An id without an entry stands for itself: if the table maps 5 to 12, then 5 gives 12 and 7
    // gives 7. The entries hold for one load, and readSceneFile clears them at its start and when
    // it returns.
    return sceneFileIds.value(savedId, savedId);
}

// Returns the saved id if an object may take it, or 0 to tell the caller that a new id is needed.
// 0 can carry that meaning because it is itself refused as a saved id.
uint32_t LcScene::acceptSavedObjectId(uint32_t savedId)
{
    if (savedId == 0) {
        lcLog(interface, "Warning:", "Saved object id 0, using a new one");
        return 0;
    }
    // Ids at 2^31 and above come from no scene written here, and the next
    // allocated id (largest plus one) would wrap to 0 at the top.
    if (savedId >= 0x80000000u) {
        lcLog(interface, "Warning:", "Saved object id", savedId, "out of range, using a new one");
        return 0;
    }
    // The id must be free among all objects of the scene, not just those read from the file,
    // because findObject identifies an object by its id alone.
    for (const LcObject* o : qAsConst(objects)) {
        if (o->objectId == savedId) {
            lcLog(interface, "Warning:", "Object id", savedId, "already in use, using a new one");
            return 0;
        }
    }
    return savedId;
}

// ---------------------------------------------------------------------------
// Writing

bool LcScene::writeSceneFile(const QString& path, bool backup)
{
    // A backup runs without progress display, step timer or alerts; only a normal save shows them.
    const auto progress = [&](int value) {
        if (!backup && interface)
            interface->setProgress(QStringLiteral("Saving scene..."), value);
    };
    // Each return below has to call this first, or the progress display and step timer started for
    // a normal save would stay open.
    const auto finish = [&]() {
        if (!backup && interface) {
            interface->endProgress();
            interface->logStepTime(1);
        }
    };
    if (!backup && interface)
        interface->startStepTimer(1, QStringLiteral("Save scene ") + path);
    progress(1);

    // The document is built completely in memory before the file is touched, so running out of
    // memory on the way leaves the existing scene file as it was.
    QByteArray bytes;
    try {
        // This covers every number formatted in the block, also those written by the objects
        // themselves, and puts the user's locale back even when an exception leaves it.
        CNumericLocale cLocale;
        // With no FILE given, the printer collects its text in memory; false selects indented
        // output instead of compact.
        tinyxml2::XMLPrinter printer(nullptr, false);
        printer.OpenElement("zovidizscene");
        printer.PushAttribute("appversion", "3");
        printer.PushAttribute("appversionminor", "00");
        printer.PushAttribute("appversionsuffix", "RC1");
        printer.PushAttribute("sceneversion", "3");
        printer.PushAttribute("yup", boolText(yUp));
        // 0 means that nothing is selected. readSceneFile logs this value but does not select
        // anything by it.
        printer.PushAttribute("selectedobject", unsigned(selectedObject ? selectedObject->objectId : 0));
        progress(10);

        printer.OpenElement("symmetryplanes");
        for (const LcSymmetryPlane* plane : qAsConst(symmetryPlanes)) {
            // Read-only planes are not saved, so a loaded scene has them only if something other
            // than the file adds them.
            if (plane->readOnly)
                continue;
            printer.OpenElement("symmetryplane");
            // The temporary byte array lives until the end of the statement, and PushAttribute has
            // copied the text by then. OpenElement differs, as it keeps the pointer it is given.
            printer.PushAttribute("name", plane->name.toUtf8().constData());
            printer.PushAttribute("text", plane->text.toUtf8().constData());
            printer.PushAttribute("selected", boolText(plane->selected));
            lcPushPointAttributes(printer, plane->position, plane->normal);
            // This child is written empty, and LcSymmetryPlaneSceneReader passes over it because
            // it reads attributes only.
            printer.OpenElement("symmetrywarps");
            printer.CloseElement();
            printer.CloseElement();
        }
        printer.CloseElement();
        progress(15);

        // The element is written even without a main sketch; it is then empty and reads back as no
        // lines.
        printer.OpenElement("sketch");
        if (mainSketch) {
            for (const LcSketchLine* line : mainSketch->lines) {
                printer.OpenElement("sketchline");
                for (const LcSketchSample& sample : line->samples) {
                    printer.OpenElement("spoint");
                    lcPushPointAttributes(printer, sample.position, sample.normal);
                    printer.CloseElement();
                }
                printer.CloseElement();
            }
        }
        printer.CloseElement();
        progress(20);

        // Object lists by save level: reference meshes (0) before the meshes
        // (1) that name them.
        QMap<int, QList<uint32_t>> levels;
        // QMap is walked in ascending key order and each list keeps the order of objects. Objects
        // 4, 5 and 6 with save orders 1, 0 and 1 thus come out as 5 first, then 4 and 6. An object
        // with a save order outside 0 to 99 is left out.
        for (const LcObject* o : qAsConst(objects)) {
            if (o->savedInScene && o->saveOrder >= 0 && o->saveOrder <= 99)
                levels[o->saveOrder].append(o->objectId);
        }
        progress(60);
        for (auto level = levels.cbegin(); level != levels.cend(); ++level) {
            QString listTag;
            QList<LcObject*> list;
            for (uint32_t id : level.value()) {
                if (LcObject* o = findObject(id)) {
                    list.append(o);
                    // The first object with a list tag names the element for its whole level, so
                    // objects that share a save order share one list. Reading does not depend on
                    // it: readers are chosen by the tags of the children.
                    if (listTag.isEmpty())
                        listTag = o->listTag;
                }
            }
            if (list.isEmpty())
                continue;
            if (!backup)
                lcLog(interface, "Writing", list.size(), listTag);
            // The printer keeps the name's pointer until the element closes.
            const QByteArray listName = listTag.toUtf8();
            printer.OpenElement(listName.constData());
            for (LcObject* o : qAsConst(list)) {
                if (auto* mesh = qobject_cast<LcMesh*>(o)) {
                    // Streamed: a mesh element is the bulk of the file.
                    mesh->printSceneElement(printer);
                    continue;
                }
                // Other objects build their elements in a document tree, so each gets a scratch
                // document. Only the holder's children are printed, never the holder itself, and
                // the tree is freed before the next object.
                tinyxml2::XMLDocument scratch;
                tinyxml2::XMLElement* holder = scratch.NewElement("list");
                scratch.InsertEndChild(holder);
                o->writeSceneElement(holder, &scratch);
                for (const tinyxml2::XMLElement* e = holder->FirstChildElement(); e;
                     e = e->NextSiblingElement())
                    e->Accept(&printer);
            }
            printer.CloseElement();
        }
        printer.CloseElement();
        progress(90);
        if (!backup)
            lcLog(interface, "Write file...");
        // CStrSize includes the closing zero byte, which must not reach the file: for 100
        // characters it reports 101 and 100 bytes are copied. The copy is needed because the
        // printer is gone after this block.
        bytes = QByteArray(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    } catch (const std::bad_alloc&) {
        if (interface) {
            lcLog(interface, "Error:", "Couldn't write scene file!");
            if (!backup)
                interface->alertOutOfMemory();
        }
        finish();
        return false;
    }

    QString error;
    const LcAtomicWriteResult result = lcWriteFileAtomically(path, bytes, &error);
    if (result != LcAtomicWriteResult::Ok) {
        const bool open = result == LcAtomicWriteResult::OpenFailed;
        if (!backup && interface) {
            lcLog(interface, "Error:",
                  open ? "Couldn't open scene file for writing!" : "Couldn't write scene file!",
                  path, error);
            interface->alert(open ? "Couldn't open scene file for writing"
                                  : "Couldn't write scene file!");
        }
        finish();
        // A failed backup raises no alert, so this line and the return value are its only report.
        if (backup)
            lcLog(interface, "Warning:", "Couldn't write scene backup", path, error);
        return false;
    }
    finish();
    return true;
}

// ---------------------------------------------------------------------------
// Reading

bool LcScene::checkSceneDocument(const QByteArray& data, QString& reason) const
{
    // This walks the file much as readSceneFile does but changes nothing in the scene. The first
    // problem found ends the check and is described in reason, which is left alone on success.
    try {
        if (declaresDoctype(data)) {
            reason = QStringLiteral("The file declares a DOCTYPE, which scene files never hold.");
            return false;
        }
        CNumericLocale cLocale;
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(data.constData(), size_t(data.size())) != tinyxml2::XML_SUCCESS) {
            reason = QStringLiteral("The file is not well-formed XML (%1).").arg(QString::fromUtf8(document.ErrorStr()));
            return false;
        }
        const tinyxml2::XMLElement* root = document.FirstChildElement("zovidizscene");
        if (!root) {
            reason = QStringLiteral("The file is not a scene file.");
            return false;
        }
        const char* version = root->Attribute("sceneversion");
        // A missing version is accepted here; readSceneFile does the same, since it compares the
        // attribute only when it meets it.
        if (version && std::strcmp(version, "3") != 0) {
            reason = QStringLiteral("Incompatible scene version %1 (this program reads version 3).")
                         .arg(QString::fromUtf8(version));
            return false;
        }
        // Ids are gathered in document order, so a mesh passes only after its reference mesh. With
        // reference mesh 7 listed first, a mesh with referencemeshid 7 is accepted; in the reverse
        // order it is refused. writeSceneFile meets this rule through its save levels.
        QSet<unsigned> referenceIds;
        for (const tinyxml2::XMLElement* list = root->FirstChildElement(); list;
             list = list->NextSiblingElement()) {
            for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement()) {
                const QString tag = QString::fromUtf8(e->Name());
                bool known = false;
                // The tag must match exactly, as in readSceneFile, so a file with a tag that no
                // reader handles is refused before loading starts.
                for (const LcSceneElementReader* r : qAsConst(elementReaders))
                    known = known || r->elementTag == tag;
                if (!known) {
                    reason = QStringLiteral("Unknown scene element \"%1\".").arg(tag);
                    return false;
                }
                if (tag == QLatin1String("referencemesh")) {
                    // An absent or unreadable id is recorded as 0. No mesh can make use of it,
                    // because a parent of 0 is refused below.
                    unsigned id = 0;
                    e->QueryUnsignedAttribute("id", &id);
                    referenceIds.insert(id);
                    if (!e->FirstChildElement("groups")) {
                        reason = QStringLiteral("A reference mesh element has no groups.");
                        return false;
                    }
                } else if (tag == QLatin1String("mesh")) {
                    unsigned parent = 0;
                    e->QueryUnsignedAttribute("referencemeshid", &parent);
                    if (parent == 0 || !referenceIds.contains(parent)) {
                        // The name comes from the file and may be of any length, so only its first
                        // 200 characters go into the message.
                        reason = QStringLiteral("The mesh \"%1\" names no reference mesh of the file.")
                                     .arg(QString::fromUtf8(e->Attribute("name") ? e->Attribute("name") : "")
                                              .left(200));
                        return false;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("Not enough memory to read the file.");
        return false;
    }
    return true;
}

bool LcScene::readSceneFile(const QString& path)
{
    if (interface) {
        interface->startStepTimer(1, QStringLiteral("Load scene ") + path);
        interface->setProgress(QStringLiteral("Loading scene..."), 1);
    }
    // Shared way out for failures: error goes to the log, alertText to the user, and
    // sceneReadError takes alertText if there is one, otherwise error. Either may be null. It
    // returns false so that a caller can return its result directly.
    const auto fail = [&](const char* error, const char* alertText) {
        sceneReadError = QString::fromUtf8(alertText ? alertText : error ? error : "");
        if (interface) {
            if (error)
                lcLog(interface, "Error:", error);
            if (alertText)
                interface->alert(alertText);
            interface->endProgress();
            lcLog(interface, "Done");
        }
        sceneFileIds.clear();
        return false;
    };
    sceneFileIds.clear();
    // Panel values set while objects are read are part of the load, never
    // steps of their own on the undo stack.
    LcInterfaceBlocker undoBlocker(interface, LcInterfaceBlocker::Undo);
    try {
        QByteArray data;
        QString error;
        if (!lcReadRegularFile(path, data, &error)) {
            lcLog(interface, "Warning:", "Couldn't read", path, error);
            return fail("Couldn't open scene file for reading!", "Couldn't open file for reading!");
        }
        // The raw bytes are tested before the parser sees them, so a declared DOCTYPE is never
        // parsed.
        if (declaresDoctype(data)) {
            lcLog(interface, "Warning:", "The scene file declares a DOCTYPE, which scene files never hold");
            return fail("Couldn't open scene file!", "Couldn't open file!");
        }
        // TinyXML-2 converts a number when its attribute is queried, not during Parse, so this
        // locale has to stay in force until the last reader has returned.
        CNumericLocale cLocale;
        // Only the five built-in entities and character references are
        // expanded; whitespace is kept as written.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(data.constData(), size_t(data.size())) != tinyxml2::XML_SUCCESS) {
            lcLog(interface, "Warning:", "XML error:", document.ErrorStr());
            return fail("Couldn't open scene file!", "Couldn't open file!");
        }
        // The parser works on its own copy of the text, so the raw bytes can be released before
        // the objects are built.
        data.clear();
        const tinyxml2::XMLElement* root = document.FirstChildElement("zovidizscene");
        if (!root)
            return fail("Invalid scene file!", "Invalid scene file!");

        for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
            const QString attributeName = QString::fromUtf8(a->Name());
            const QString value = QString::fromUtf8(a->Value());
            if (attributeName == QLatin1String("appversion")) {
                lcLog(interface, "Scene file application version", value);
            } else if (attributeName == QLatin1String("appversionminor")) {
                lcLog(interface, "Scene file application version minor", value);
            } else if (attributeName == QLatin1String("appversionsuffix")) {
                lcLog(interface, "Scene file application version suffix", value);
            } else if (attributeName == QLatin1String("sceneversion")) {
                lcLog(interface, "Scene file version", value);
                // Attributes take effect in file order. writeSceneFile puts the version before
                // "yup", so a file laid out that way is refused before yUp or the preference
                // changes.
                if (value != QLatin1String("3")) {
                    lcLog(interface, "Error:", "Incompatible scene version!", value, "3");
                    return fail(nullptr, "Incompatible scene version!");
                }
            } else if (attributeName == QLatin1String("yup")) {
                bool up = false;
                // A value that is not a bool counts as false. Without the attribute, neither yUp
                // nor the preference is touched.
                if (a->QueryBoolValue(&up) != tinyxml2::XML_SUCCESS)
                    up = false;
                if (preferences)
                    preferences->setBool("yUp", up);
                yUp = up;
                lcLog(interface, "Scene file yUp", up);
            } else if (attributeName == QLatin1String("selectedobject")) {
                lcLog(interface, "Scene selected object ID", a->IntValue());
            }
        }
        if (interface)
            interface->setProgress(QStringLiteral("Loading scene..."), 50);

        // This is only a warning: a root without children reads nothing and the load still
        // succeeds.
        if (!root->FirstChildElement())
            lcLog(interface, "Warning:", "No scene parent element found!");
        // The file has two levels: the lists, whose names are only logged, and their children,
        // whose tags choose the reader.
        for (const tinyxml2::XMLElement* list = root->FirstChildElement(); list;
             list = list->NextSiblingElement()) {
            lcLog(interface, "Reading elements", QString::fromUtf8(list->Name()));
            for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e;
                 e = e->NextSiblingElement()) {
                const QString tag = QString::fromUtf8(e->Name());
                LcSceneElementReader* reader = nullptr;
                for (LcSceneElementReader* r : qAsConst(elementReaders)) {
                    if (r->elementTag == tag) {
                        reader = r;
                        break;
                    }
                }
                if (reader) {
                    lcLog(interface, "Reading scene element", tag);
                }
                // The first element that fails ends the load. Objects made from earlier elements
                // are not removed here, so after false the caller may hold a partly filled scene.
                if (!reader || !reader->readElement(e)) {
                    lcLog(interface, "Warning:", "Couldn't load scene element", tag);
                    sceneReadError = reader ? QStringLiteral("The scene element \"%1\" could not be read.").arg(tag)
                                            : QStringLiteral("Unknown scene element \"%1\".").arg(tag);
                    if (interface)
                        interface->endProgress();
                    // This exit does the same cleanup as fail but shows no alert; the reason is
                    // left in sceneReadError.
                    sceneFileIds.clear();
                    return false;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        if (interface)
            interface->alertOutOfMemory();
        // The alert text is null because alertOutOfMemory has already told the user; fail then
        // only logs and records the error.
        return fail("Couldn't load scene file", nullptr);
    }
    // Saved ids mean something only within their own file, so the table must not carry over into
    // the next load.
    sceneFileIds.clear();
    if (interface) {
        interface->endProgress();
        interface->logStepTime(1);
    }
    return true;
}
