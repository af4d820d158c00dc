#pragma once

#include "common/Point3.h"
#include "framework/LcObjectFeature.h"

#include <cstdint>
#include <vector>

class LcMesh;

// The "Mesh Modify" panel of a mesh: each push button is one bulk edit of
// the owning mesh and, when the edit changed something, one undo step.
// The edits are public so that they run headless on a mesh; the dispatcher
// only maps button names to edits, undo texts and the undo rule.
class LcMeshModify : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshModify(const QString& name, LcConnection* connection, LcObject* object);
    ~LcMeshModify() override;

    void onButtonClicked(const QString& name) override;

    LcMesh* ownerMesh = nullptr;
    // The last relax intensity read (percent).
    int relaxIntensity = 50;

    // Topology and geometry edits (LcMeshModifyEdits.cpp); each returns true
    // when the mesh changed in a way that deserves an undo step.
    bool relax(bool withSelected);
    bool bridge();
    bool bridgeWithClosest();
    bool connect();
    bool connectRing();
    bool deleteEdges();
    bool spin();
    bool straighten();
    bool unify();
    bool collapse();
    bool reverseNormals();
    bool rebuildNormals();
    bool forceRefresh();
    bool snap();
    bool conform();
    bool inflate();
    bool deleteComponents();

    // Symmetry edits (LcMeshModifySymmetry.cpp).
    bool symmetryCreate(bool conformAfter);
    bool symmetryFlip(bool conformAfter);
    bool symmetryAdjust(bool conformAfter);
    bool symmetryDelete();
    bool symmetryZero();
    bool splitBySymmetryPlane();

    // Joining vertices (LcMeshModifyWeld.cpp). With backup, the weld takes
    // the mesh's undo backup itself, side by side with its tree build (both
    // only read the mesh), instead of the caller taking it first.
    bool weldVertices(bool backup = false);
    bool mergeVertices();
    bool grabVertices(int mode);
    bool grabEdges();

    // The snap distance preference as the weld tolerance shows it (view
    // units) and as the grab tolerance shows it (thousandths).
    float snapDistanceViewUnits() const;
    int snapDistanceThousandths() const;

private:
    // The action table: the edit of the button, whether it was one, and
    // whether its undo step is due. False when the name is no action.
    bool runAction(const QString& name, QString& undoText, bool& pushUndo);

    // Pairing of the bridges and the grab: mark 0 free, 1 initiates, 2
    // claimed; partner by index at pairing time. Candidates must (not) be
    // selected as asked and have no edge to the visiting vertex; only
    // squared distances strictly below the limit count.
    void pairVertices(bool candidateSelected, float limit);
    std::vector<int32_t> pairMark;
    std::vector<int32_t> pairPartner;

    // Marks the selected vertices, the ends of the selected edges and the
    // corners of the selected faces; returns how many were marked.
    int markSelectionFootprint(std::vector<char>& marked) const;

    // Working state of the split by the symmetry plane.
    struct SplitEntry
    {
        bool crosses = false;
        int32_t vertex = -1;  // new vertex, or the end lying on the plane
        Point3 hit;
        Point3 normal;
    };
    std::vector<SplitEntry> splitList;
    Point3 planePoint;
    Point3 planeNormal;
    bool forceFaces = false;
};

// The pairing of the bridges and the grab: every selected vertex, in index
// order, that is still free takes the free vertex (selected or not as
// asked) that has no edge to it and the smallest squared distance strictly
// below the limit, the lowest index among equals. mark: 0 free, 1 initiates
// a pair, 2 claimed; partner: the claimed vertex of an initiating one. With
// useTree the candidates come from a k-d tree, nearest first, instead of a
// scan of every vertex; both give the same pairs.
void lcPairVertices(const LcMesh& mesh, bool candidateSelected, float limit, bool useTree,
                    std::vector<int32_t>& mark, std::vector<int32_t>& partner);

// Deletes the listed vertices (indices before the call; repeats and indices
// out of range ignored) as deleteVertex does, lowest first, without a
// geometry update.
void lcDeleteVertexList(LcMesh& mesh, std::vector<int32_t> list);
