/*
 * Turns a button press of the mesh panel into one edit of the owning mesh. onButtonClicked runs
 * the work under a guard and passes the name to runAction, which handles the three option resets
 * at once and looks the other names up in a table. For a name it finds, it backs the geometry up,
 * runs the matching edit and reports whether an undo step is due. The click handler then pushes
 * that step under the table's text and repaints. The two snap distance helpers supply the
 * tolerance defaults, from the scene's single setting.
 */
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"

#include "framework/LcFeatureRun.h"
#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "scene/LcScene.h"

#include <cmath>

// qobject_cast gives null when the object is not a mesh. The panel then stays inert: no option is
// touched, relaxIntensity keeps its default, and onButtonClicked returns at once.
LcMeshModify::LcMeshModify(const QString& name, LcConnection* connection, LcObject* object)
    : LcObjectFeature(name, connection, object)
{
    className = QStringLiteral("LcMeshModify");
    friendlyName = QStringLiteral("Mesh Modify");
    ownerMesh = qobject_cast<LcMesh*>(object);
    if (ownerMesh) {
        // Building the panel overwrites the mesh's grab tolerance with the scene's current snap
        // distance, while the relax intensity below is read from the mesh instead.
        ownerMesh->setIntValue(QStringLiteral("modify_grabTolerance"), snapDistanceThousandths());
        relaxIntensity = ownerMesh->getIntProperty(QStringLiteral("modify_relaxIntensity"));
    }
}

LcMeshModify::~LcMeshModify()
{
    splitList.clear();
}

// A snap distance of 2500 gives 2.5. Without a scene the result is 0, which weldVertices takes as
// no limit once the reset has stored it as the weld tolerance.
float LcMeshModify::snapDistanceViewUnits() const
{
    return scene ? float(scene->snapDistance / 1000.0) : 0.0f;
}

// Converting NaN or infinity to int is undefined in C++, so both give 0, as a missing scene does.
// Other values lose their fraction: 12.7 gives 12.
int LcMeshModify::snapDistanceThousandths() const
{
    if (!scene || !std::isfinite(scene->snapDistance))
        return 0;
    return int(scene->snapDistance);
}

void LcMeshModify::onButtonClicked(const QString& name)
{
    if (!ownerMesh || !name.startsWith(QLatin1String("modify_")))
        return;
    // The first callback is the edit, the second the recovery. The edit captures by reference,
    // since it uses the name and its own locals.
    LcFeatureRun::guarded(
        this, QStringLiteral("modify"),
        [&]() {
            QString undoText;
            bool pushUndo = false;
            // Both conditions are needed: a reset returns true but leaves pushUndo false, and so
            // does an edit that changed nothing. The repaint below runs in each of these cases.
            if (runAction(name, undoText, pushUndo) && pushUndo)
                ownerMesh->pushUndoCommand(undoText);
            if (interface)
                interface->repaint();
        },
        [this]() {
            // The edit may have stopped half way: the arrays still hold
            // every element, so only the derived data is refreshed.
            if (ownerMesh) {
                ownerMesh->updateBorders(false);
                ownerMesh->generateRenderData();
            }
            // A split that stopped half way leaves its entries in this member, and they index
            // edges of a mesh that has since changed.
            splitList.clear();
        });
}

// The reset and unknown-name paths leave undoText and pushUndo untouched, so the caller must pass
// pushUndo in as false.
bool LcMeshModify::runAction(const QString& name, QString& undoText, bool& pushUndo)
{
    LcMesh* m = ownerMesh;
    auto is = [&name](const char* button) { return name == QLatin1String(button); };
    auto boolOption = [m](const char* option) { return m->getBoolProperty(QLatin1String(option)); };

    // The resets change only their option: no backup, no undo step.
    if (is("modify_relaxIntensityReset")) {
        m->setIntValue(QStringLiteral("modify_relaxIntensity"), 50);
        // The member mirrors the option, so both have to be set together.
        relaxIntensity = 50;
        return true;
    }
    if (is("modify_grabToleranceReset")) {
        m->setIntValue(QStringLiteral("modify_grabTolerance"), snapDistanceThousandths());
        return true;
    }
    if (is("modify_weldToleranceReset")) {
        // The option is read in view units: the snap distance is held in
        // thousandths of the view unit.
        m->setFloatValue(QStringLiteral("modify_weldTolerance"), snapDistanceViewUnits());
        return true;
    }

    struct Action
    {
        const char* button;
        const char* text;
    };
    // Each name here needs a branch in the chain below, and each branch a row here. A row without
    // a branch would take a backup and do nothing; a branch without a row is never reached,
    // because the lookup fails first.
    static const Action table[] = {
        {"modify_subdivide", "Subdivide Mesh"},
        {"modify_subdivideSelected", "Subdivide Mesh Selection"},
        {"modify_relax", "Relax Mesh"},
        {"modify_relaxWithSelected", "Relax Mesh With Selected"},
        {"modify_symmetryCreate", "Symmetry Create"},
        {"modify_symmetryFlip", "Symmetry Flip"},
        {"modify_symmetryAdjust", "Symmetry Adjust"},
        {"modify_symmetryDelete", "Symmetry Delete"},
        {"modify_symmetryZero", "Move To Symmetry Plane"},
        {"modify_splitBySymmetryPlane", "Split By Symmetry Plane"},
        {"modify_mergeVertices", "Merge Vertices"},
        {"modify_weldVertices", "Weld Vertices"},
        {"modify_grabVertices", "Grab Vertices"},
        {"modify_bridge", "Bridge Vertices"},
        {"modify_bridgeWithClosest", "Bridge Vertices"},
        {"modify_spin", "Spin Edges"},
        {"modify_grabEdges", "Grab Edges"},
        {"modify_collapse", "Collapse Edges"},
        {"modify_connectRing", "Connect Edge Ring"},
        {"modify_connect", "Connect Edges"},
        {"modify_reverseNormals", "Reverse Normals"},
        {"modify_rebuildNormals", "Rebuild Normals"},
        {"modify_delete", "Delete Components"},
        {"modify_deleteEdges", "Delete Edges"},
        {"modify_forceRefresh", "Force Refresh"},
        {"modify_unify", "Unify UVs"},
        {"modify_straighten", "Straighten Vertices"},
        {"modify_snap", "Snap To Reference"},
        {"modify_conform", "Conform Vertices"},
        {"modify_inflate", "Inflate Vertices"},
    };
    const Action* action = nullptr;
    for (const Action& a : table) {
        if (is(a.button)) {
            action = &a;
            break;
        }
    }
    // Leaving before the backup keeps an unknown name from touching the mesh.
    if (!action)
        return false;

    // The weld takes its backup beside its tree build.
    const bool backupInside = is("modify_weldVertices");
    // The edits work on the mesh in place, so the backup has to hold the state before the first
    // change. It is taken even if the edit then reports no change.
    if (!backupInside)
        m->backupGeometry();
    undoText = QString::fromLatin1(action->text);
    if (is("modify_subdivide")) {
        m->subdivide();
        // The two subdivisions give no result to go by here, so their undo step is pushed
        // regardless.
        pushUndo = true;
    } else if (is("modify_subdivideSelected")) {
        m->subdivideSelection(boolOption("modify_subdivideConnectWithUnselected"));
        pushUndo = true;
    } else if (is("modify_relax")) {
        pushUndo = relax(false);
    } else if (is("modify_relaxWithSelected")) {
        pushUndo = relax(true);
    } else if (is("modify_symmetryCreate")) {
        pushUndo = symmetryCreate(boolOption("modify_symmetryConformAfter"));
    } else if (is("modify_symmetryFlip")) {
        pushUndo = symmetryFlip(boolOption("modify_symmetryConformAfter"));
    } else if (is("modify_symmetryAdjust")) {
        pushUndo = symmetryAdjust(boolOption("modify_symmetryConformAfter"));
    } else if (is("modify_symmetryDelete")) {
        pushUndo = symmetryDelete();
    } else if (is("modify_symmetryZero")) {
        pushUndo = symmetryZero();
    } else if (is("modify_splitBySymmetryPlane")) {
        pushUndo = splitBySymmetryPlane();
    } else if (is("modify_mergeVertices")) {
        pushUndo = mergeVertices();
    } else if (is("modify_weldVertices")) {
        pushUndo = weldVertices(true);
    } else if (is("modify_grabVertices")) {
        // Mode 0 joins the pair at the selected vertex, 1 near the middle and 2 at the grabbed
        // vertex. With both options set, the grabbed one wins.
        int mode = 0;
        if (boolOption("modify_grabVerticesGrabbed"))
            mode = 2;
        else if (boolOption("modify_grabVerticesMiddle"))
            mode = 1;
        pushUndo = grabVertices(mode);
    } else if (is("modify_bridge")) {
        pushUndo = bridge();
    } else if (is("modify_bridgeWithClosest")) {
        pushUndo = bridgeWithClosest();
    } else if (is("modify_spin")) {
        pushUndo = spin();
    } else if (is("modify_grabEdges")) {
        pushUndo = grabEdges();
    } else if (is("modify_collapse")) {
        pushUndo = collapse();
    } else if (is("modify_connectRing")) {
        pushUndo = connectRing();
    } else if (is("modify_connect")) {
        pushUndo = connect();
    } else if (is("modify_reverseNormals")) {
        pushUndo = reverseNormals();
    } else if (is("modify_rebuildNormals")) {
        pushUndo = rebuildNormals();
    } else if (is("modify_delete")) {
        pushUndo = deleteComponents();
    } else if (is("modify_deleteEdges")) {
        pushUndo = deleteEdges();
    } else if (is("modify_forceRefresh")) {
        pushUndo = forceRefresh();
    } else if (is("modify_unify")) {
        pushUndo = unify();
    } else if (is("modify_straighten")) {
        pushUndo = straighten();
    } else if (is("modify_snap")) {
        pushUndo = snap();
    } else if (is("modify_conform")) {
        pushUndo = conform();
    } else if (is("modify_inflate")) {
        pushUndo = inflate();
    }
    // True means the name was a known action; whether the mesh changed is told by pushUndo alone.
    return true;
}
