#include "ui/Zovidiz.h"

#include "framework/LcExtensionManager.h"
#include "scene/LcScene.h"
#include "ui/LcBakeView.h"
#include "ui/LcDockView.h"
#include "ui/LcInspectorView.h"
#include "ui/LcSceneTreeView.h"
#include "ui/LcToolOptionsView.h"

#include <QLayout>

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

void Zovidiz::slotDockResized(bool floating)
{
    auto* view = qobject_cast<LcDockView*>(sender());
    if (!view)
        return;
    // A dock leaving or joining a dock area keeps the size it had there
    // unless it is asked to fit its contents again.
    view->adjustSize();
    if (QLayout* layout = view->layout())
        layout->update();
    view->notifyFloating(floating);
}
