#pragma once

#include "framework/LcObjectFeature.h"
#include "objects/mesh/objectfeatures/LcSubdivisionCore.h"

#include <QColor>
#include <QList>

#include <cstdint>

class LcEigenMesh;
class LcMesh;
class LcMeshRenderer;

// The "Subdivision" feature of a work mesh: the mesh (the cage, never
// changed) smoothed by Catmull-Clark levels, each level optionally laid
// back onto the reference meshes, shown as a preview with the cage's wire
// over it, or delivered as a new mesh ("_subdiv") or an exported file.
class LcMeshSubdivision : public LcObjectFeature
{
    Q_OBJECT
public:
    LcMeshSubdivision(const QString& name, LcConnection* connection, LcObject* object);
    ~LcMeshSubdivision() override;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onDropPanel(const QString& panelName, bool expanded) override;
    void draw(int pass) override;
    void onReferenceChanged() override;
    bool getInfoText(QString& text) override;

    void readSettings();
    bool generate(bool preview);
    void clear();
    void createRenderData();
    void hideReferences();
    bool createMesh();
    bool exportMesh();

    LcMesh* ownerMesh = nullptr;
    LcSubdivisionCore core;
    LcEigenMesh* previewMesh = nullptr;
    LcMeshRenderer* previewRenderer = nullptr;
    int32_t showMode = 0;
    bool smoothShade = true;
    bool hideReferencesOn = false;
    bool wireframe = true;
    bool showVertexColors = false;
    bool projected = false;
    QColor meshColor, meshSpecular, wireColor;
    const QColor white = QColor(255, 255, 255);

private:
    void setUpSurfaces();
    // The reference meshes this feature hid, by object id: clearing shows
    // only these again.
    QList<uint32_t> hiddenReferences;
    void setReferenceHidden(LcObject* reference, bool hidden);
    bool hasPreview() const;
};
