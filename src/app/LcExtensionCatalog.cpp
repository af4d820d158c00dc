/*
 * Supplies the concrete classes behind the extension manager's catalog: three functions that build
 * modules, tools and per-object features, and one that hands them over as callbacks. Installing
 * constructs no extension; the objects come into being only when a callback runs. Each callback
 * takes the connection from the manager it is given, so it keeps no state of its own between
 * calls. Modules and tools are added to the manager, while features are added to a single object
 * and depend on its class name.
 */
#include "app/LcExtensionCatalog.h"

#include "app/LcCore.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"

#include "objects/mesh/objectfeatures/LcBakeFeature.h"
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"
#include "objects/mesh/objectfeatures/LcMeshMorpherFeature.h"
#include "objects/mesh/objectfeatures/LcMeshSelectFeature.h"
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"
#include "objects/referencemesh/objectfeatures/LcGlueFeature.h"
#include "objects/referencemesh/objectfeatures/LcRemeshFeature.h"
#include "objects/referencemesh/objectfeatures/LcRetopologizeFeature.h"
#include "tools/bridge/LcBridge.h"
#include "tools/brushedit/LcBrushEdit.h"
#include "tools/circle/LcCircle.h"
#include "tools/cut/LcCut.h"
#include "tools/draw/LcDraw.h"
#include "tools/extrude/LcExtrude.h"
#include "tools/patch/LcPatch.h"
#include "tools/referenceguides/LcReferenceGuides.h"
#include "tools/referencemask/LcReferenceMask.h"
#include "tools/shell/LcShell.h"
#include "tools/simplecreate/LcSimpleCreate.h"
#include "tools/simpleedit/LcSimpleEdit.h"
#include "tools/slice/LcSlice.h"
#include "tools/slide/LcSlide.h"
#include "tools/tubes/LcTubes.h"

namespace {

void addModules(LcExtensionManager& manager)
{
    LcConnection* connection = manager.connection;
    // The manager is also the last constructor argument here, as it is for the tools; features get
    // their object in that place instead.
    auto* core = new LcCore(QStringLiteral("Core"), connection, &manager);
    // Initialized before it is appended, so the modules list never holds a core that has not been
    // through this call.
    core->initialize();
    manager.modules.append(core);
}

void addTools(LcExtensionManager& m)
{
    LcConnection* c = m.connection;
    // The two strings are not interchangeable, and swapping them would still compile. They differ
    // for five tools, for example "SimpleEdit" with "Edit" here and "BrushEdit" with "Brush"
    // below.
    m.addTool(new LcReferenceMask(QStringLiteral("ReferenceMask"), QStringLiteral("Mask"), c, &m));
    m.addTool(new LcReferenceGuides(QStringLiteral("ReferenceGuides"), QStringLiteral("Guide Lines"), c, &m));
    m.addTool(new LcSimpleEdit(QStringLiteral("SimpleEdit"), QStringLiteral("Edit"), c, &m));
    m.addTool(new LcSimpleCreate(QStringLiteral("SimpleCreate"), QStringLiteral("Create"), c, &m));
    m.addTool(new LcDraw(QStringLiteral("Draw"), QStringLiteral("Draw"), c, &m));
    m.addTool(new LcBridge(QStringLiteral("Bridge"), QStringLiteral("Bridge"), c, &m));
    m.addTool(new LcSlide(QStringLiteral("Slide"), QStringLiteral("Slide"), c, &m));
    m.addTool(new LcTubes(QStringLiteral("Tubes"), QStringLiteral("Tubes"), c, &m));
    m.addTool(new LcBrushEdit(QStringLiteral("BrushEdit"), QStringLiteral("Brush"), c, &m));
    m.addTool(new LcExtrude(QStringLiteral("Extrude"), QStringLiteral("Extrude"), c, &m));
    m.addTool(new LcSlice(QStringLiteral("Slice"), QStringLiteral("Slice"), c, &m));
    m.addTool(new LcCut(QStringLiteral("Cut"), QStringLiteral("Cut"), c, &m));
    m.addTool(new LcCircle(QStringLiteral("Circle"), QStringLiteral("Circle"), c, &m));
    m.addTool(new LcShell(QStringLiteral("Shell"), QStringLiteral("Shell"), c, &m));
    m.addTool(new LcPatch(QStringLiteral("Patch"), QStringLiteral("Patch"), c, &m));
}

// Picks the feature set by comparing the whole class name, case included. An object whose name
// matches neither branch gets no features and no message, so a renamed class would lose its
// features silently.
void addObjectFeatures(LcExtensionManager& manager, LcObject* object)
{
    LcConnection* connection = manager.connection;
    if (object->className == QLatin1String("LcMesh")) {
        object->addObjectFeature(new LcMeshModify(QStringLiteral("modify"), connection, object));
        object->addObjectFeature(new LcMeshSelect(QStringLiteral("select"), connection, object));
        object->addObjectFeature(new LcMeshMorpher(QStringLiteral("morpher"), connection, object));
        object->addObjectFeature(new LcMeshSubdivision(QStringLiteral("subdivision"), connection, object));
        object->addObjectFeature(new LcBake(QStringLiteral("bake"), connection, object));
    } else if (object->className == QLatin1String("LcReferenceMesh")) {
        // "LcReferenceMesh" fails the first test because equality is not a substring match, so it
        // gets these five features and none of the mesh ones.
        object->addObjectFeature(new LcRetopologize(QStringLiteral("retopologize"), connection, object));
        object->addObjectFeature(new LcDecimate(QStringLiteral("decimate"), connection, object));
        object->addObjectFeature(new LcRemesh(QStringLiteral("remesh"), connection, object));
        object->addObjectFeature(new LcGlue(QStringLiteral("glue"), connection, object));
        object->addObjectFeature(new LcExtract(QStringLiteral("extract"), connection, object));
    }
}

}  // namespace

void lcInstallExtensionCatalog()
{
    LcExtensionManager::Catalog catalog;
    catalog.addModules = addModules;
    catalog.addTools = addTools;
    catalog.addObjectFeatures = addObjectFeatures;
    // A static call, so no manager has to exist yet. A repeated call passes the same three
    // functions.
    LcExtensionManager::setCatalog(catalog);
}
