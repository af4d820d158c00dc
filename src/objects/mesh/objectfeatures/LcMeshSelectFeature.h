#pragma once

#include "framework/LcObjectFeature.h"

class LcMesh;

// The "Mesh Select" panel of a mesh: bulk selection changes of the owning
// mesh, each one undo step when the selection changed.
class LcMeshSelect : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshSelect(const QString& name, LcConnection* connection, LcObject* object);
    ~LcMeshSelect() override;

    void onButtonClicked(const QString& name) override;

    LcMesh* ownerMesh = nullptr;

private:
    // Runs the action of the button; false when the name is no action.
    bool runAction(const QString& name);
    // The mirror selection of the kinds asked (vertices, edges, faces).
    void selectSymmetric(bool vertices, bool edges, bool faces, bool add);
    // The shells of the selected vertices: 0 select, 1 replace by their
    // border, 2 add their border, 3 deselect their border.
    void selectShells(int mode);
};
