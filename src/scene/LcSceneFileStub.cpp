// Stand-in for the scene-file load until the scene file is in this build:
// remove this file when LcScene::loadSceneFile is defined with the reader.
#include "scene/LcScene.h"

#include "app/LcInterface.h"

bool LcScene::loadSceneFile(const QString& path)
{
    lcLog(interface, "Warning:", "Scene files can't be loaded yet:", path);
    return false;
}
