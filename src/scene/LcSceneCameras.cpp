// The camera presets the scene owns.
#include "scene/LcScene.h"

#include "app/LcInterface.h"
#include "ui/LcCamera.h"

namespace {
struct CameraPreset
{
    const char* displayText;
    const char* name;
    bool orthographic;
    float x, y, z;
};
const CameraPreset kPresets[] = {
    {"Perspective", "perspective", false, 0, 0, 0},
    {"Front", "front", true, 0, 0, 0},
    {"Back", "back", true, 0, 180, 0},
    {"Left", "left", true, 0, -90, 0},
    {"Right", "right", true, 0, 90, 0},
    {"Top", "top", true, 90, 0, 0},
    {"Bottom", "bottom", true, -90, 0, 0},
};
}  // namespace

void LcScene::createCameras()
{
    for (const CameraPreset& preset : kPresets) {
        auto* camera = new LcCamera(QString::fromLatin1(preset.name),
                                    QString::fromLatin1(preset.displayText), connection);
        if (preset.orthographic) {
            camera->setOrthographic(true);
            camera->setOrthoRotation(preset.x, preset.y, preset.z);
        }
        camera->resetView(centralObject != nullptr);
        cameras.append(camera);
        addObject(camera, 0);
    }
    selectCamera(QStringLiteral("perspective"));
}

void LcScene::selectCamera(const QString& cameraName)
{
    lcLog(interface, "Select camera", qPrintable(cameraName));
    for (LcCamera* camera : qAsConst(cameras)) {
        if (camera->getName() == cameraName) {
            activeCamera = camera;
            lcLog(interface, "Done");
            return;
        }
    }
}
