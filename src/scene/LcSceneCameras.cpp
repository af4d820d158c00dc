// The camera presets of the view menu.
#include "scene/LcScene.h"

#include "framework/LcLog.h"
#include "ui/LcCamera.h"

// The list is not emptied first: a second call without the clearing done in newScene would append
// all seven presets again, and findCamera would go on returning the older ones.
void LcScene::createCameras()
{
    // A QPointer turns null when its camera is destroyed, so this drops entries of dead cameras
    // and keeps live ones.
    cameras.removeAll(QPointer<LcCamera>());
    struct Preset
    {
        const char* display;
        const char* name;
        bool orthographic;
        float x, y, z;
    };
    static const Preset presets[] = {
        {"Perspective", "perspective", false, 0, 0, 0}, {"Front", "front", true, 0, 0, 0},
        {"Back", "back", true, 0, 180, 0},              {"Left", "left", true, 0, -90, 0},
        {"Right", "right", true, 0, 90, 0},             {"Top", "top", true, 90, 0, 0},
        {"Bottom", "bottom", true, -90, 0, 0}};
    for (const Preset& preset : presets)
    {
        auto* camera = new LcCamera(QString::fromLatin1(preset.name),
                                    QString::fromLatin1(preset.display), connection);
        if (preset.orthographic)
        {
            camera->setOrthographic(true);
            camera->setOrthoRotation(preset.x, preset.y, preset.z);
        }
        camera->resetView(centralObject != nullptr);
        cameras.append(camera);
        addObject(camera, 0);
    }
    selectCamera(QStringLiteral("perspective"));
}

LcCamera* LcScene::findCamera(const QString& name) const
{
    // The first match in list order wins, and entries whose camera is gone are passed over.
    for (LcCamera* camera : cameras)
        if (camera && (camera->objectName() == name || camera->name == name))
            return camera;
    return nullptr;
}

void LcScene::selectCamera(const QString& name)
{
    lcLog(interface, "Select camera", name);
    // An unknown name leaves activeCamera as it was; the missing "Done" in the log is the only
    // sign.
    if (LcCamera* camera = findCamera(name))
    {
        activeCamera = camera;
        lcLog(interface, "Done");
    }
}
