#include "ui/Zovidiz.h"

#include "framework/LcExtensionManager.h"
#include "scene/LcScene.h"
#include "ui/LcBakeView.h"
#include "ui/LcInspectorView.h"
#include "ui/LcSceneTreeView.h"
#include "ui/LcToolOptionsView.h"

void Zovidiz::createPanelDocks()
{
    sceneView = new LcSceneTreeView(this, connection, Qt::LeftDockWidgetArea);
    inspectorView = new LcInspectorView(this, connection, Qt::RightDockWidgetArea);
    bakeView = new LcBakeView(this, connection, Qt::RightDockWidgetArea);
    toolOptionsView = new LcToolOptionsView(this, connection, Qt::LeftDockWidgetArea);
    scene->sceneTreeView = sceneView;
    scene->inspectorView = inspectorView;
    scene->bakeView = bakeView;
    scene->toolOptionsView = toolOptionsView;
    extensionManager->toolOptionsView = toolOptionsView;
}
