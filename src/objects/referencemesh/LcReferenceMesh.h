#pragma once

#include "framework/LcObject.h"

#include <QList>
#include <QString>

#include <vector>

class LcMesh;

// The reference mesh as a scene object: the parent of the meshes built on
// it. This holds what the meshes and their undo steps need of it (the child
// list, the triangle groups' names and selection); the geometry, drawing,
// panels and load pipeline come with the full object.
class LcReferenceMesh : public LcObject
{
    Q_OBJECT
public:
    LcReferenceMesh(const QString& name, LcConnection* connection);
    ~LcReferenceMesh() override;

    // One triangle group: index 0 is the whole mesh.
    struct Group
    {
        QString name;
        bool selected = false;
        bool visible = true;
    };
    std::vector<Group> groups;
    // The meshes under this reference mesh, in their list order (not owned:
    // the scene owns them).
    QList<LcMesh*> childMeshes;
    // The scene's active reference mesh.
    bool active = false;

    // Index of the first selected group, 0 when none.
    int getSelectedGroupIndex() const;
    void getSelectionData(QVariant& data) override;
    void setActive(bool value) { active = value; }
    // A new mesh under this reference mesh in the group, appended to the
    // child list (position -1 or beyond the end) or inserted before the
    // position. The caller adds it to the scene.
    LcMesh* createChildMesh(const QString& name, int groupIndex, int position);
};
