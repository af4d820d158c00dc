#pragma once

#include "common/Point3.h"
#include "framework/LcObjectFeature.h"
#include "common/LcRay.h"

#include <cstdint>
#include <vector>

class LcMesh;
class LcMeshRenderer;
class LcReferenceMesh;

// The "Morpher" panel of a mesh: stores where each vertex sits on the
// reference mesh under it (a triangle and barycentric coordinates) and puts
// the vertices back at those places after the reference mesh changed shape
// with the same triangles. Storing is no undo step; each apply is one.
class LcMeshMorpher : public LcObjectFeature
{
    Q_OBJECT
public:
    struct Record
    {
        LcRayHit hit;          // only its triangle index is used
        int32_t valid = 0;     // a usable surface place was found
        int32_t vertexIndex = 0;
        int32_t failed = 0;    // no closest point, or a degenerate triangle
        float offset = 0.0f;   // distance along the triangle normal
        float u = 0.0f;
        float v = 0.0f;
        Point3 surfacePoint;
        Point3 surfaceNormal;
    };

    LcMeshMorpher(const QString& name, LcConnection* connection, LcObject* object);
    ~LcMeshMorpher() override;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void draw(int pass) override;
    void onReferenceChanged() override;

    void store();
    void apply();
    void clear();
    void updateDisplayData();

    LcMesh* ownerMesh = nullptr;
    int32_t storedTriangleCount = 0;
    bool stored = false;
    bool showPoints = false;
    bool working = false;
    std::vector<Record> records;
    LcMeshRenderer* pointRenderer = nullptr;

private:
    LcReferenceMesh* reference() const;
    // The record of one vertex; `found` false when the reference has no
    // closest point for it. Safe to run for many vertices at once.
    Record storeRecord(int32_t vertex, const Point3& position, LcReferenceMesh* ref, bool& found) const;
    void repaint();
};
