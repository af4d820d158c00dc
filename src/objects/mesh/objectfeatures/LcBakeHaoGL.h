#pragma once

// The OpenGL side of the bake's hardware ambient occlusion: every GL object,
// pass and read-back of the renderer, in the viewport's context.

#include "objects/mesh/objectfeatures/LcBakeHao.h"

#include <QList>

#include <memory>

class LcReferenceMesh;
class LcScene;

class LcBakeHaoGL : public LcBakeHaoDevice
{
public:
    struct Setup
    {
        LcScene* scene = nullptr;
        QList<LcReferenceMesh*> occluders;
        // Unit transform of the baked mesh's reference mesh: a point v goes
        // to unitScale * (v - centre).
        float unitScale = 1.0f;
        Point3 centre;
        // Polygon offset factor and units of the depth passes.
        float depthOffset = 0.0f;
    };

    explicit LcBakeHaoGL(const Setup& setup);
    ~LcBakeHaoGL() override;

    bool begin() override;
    bool createInputTextures(int width, int height, const float* positions, const uint8_t* normals,
                             int shadowSize) override;
    unsigned createAccumulationTargets(LcBakeHaoTarget format, const std::function<void(int)>& onAttachment,
                                       int& failedAt) override;
    void deleteAccumulationTargets() override;
    unsigned accumulationStatus() override;
    unsigned createDepthTarget(int shadowSize) override;
    void depthPass(const Point3& eye) override;
    void occlusionPass(const Point3& eye, bool cosineWeighted) override;
    void accumulationPass(bool load, float weight) override;
    void readBack(float* red) override;
    void end() override;
    void resume() override;

    // The maximum texture size of the viewport's context (0 without one).
    static int maxTextureSize(LcScene* scene);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
