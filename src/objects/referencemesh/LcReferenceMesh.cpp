#include "objects/referencemesh/LcReferenceMesh.h"

#include "objects/mesh/LcMesh.h"

LcReferenceMesh::LcReferenceMesh(const QString& name, LcConnection* connection)
    : LcObject(name, connection)
{
    className = QStringLiteral("LcReferenceMesh");
    friendlyName = QStringLiteral("Reference Mesh");
    commandTarget = QStringLiteral("referencemesh");
    elementTag = QStringLiteral("referencemesh");
    listTag = QStringLiteral("referencemeshes");
    savedInScene = true;
    saveOrder = 0;
    initialName = name;
}

LcReferenceMesh::~LcReferenceMesh() = default;

int LcReferenceMesh::getSelectedGroupIndex() const
{
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].selected)
            return int(i);
    }
    return 0;
}

void LcReferenceMesh::getSelectionData(QVariant& data)
{
    data = getSelectedGroupIndex();
}

LcMesh* LcReferenceMesh::createChildMesh(const QString& name, int groupIndex, int position)
{
    auto* mesh = new LcMesh(name, this, groupIndex, connection);
    if (position < 0 || position >= childMeshes.size())
        childMeshes.append(mesh);
    else
        childMeshes.insert(position, mesh);
    return mesh;
}
