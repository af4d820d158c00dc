// The viewport as the main window's central widget.
#include "ui/Zovidiz.h"

#include "app/LcCore.h"
#include "app/LcCoreHandlers.h"
#include "framework/LcExtensionManager.h"
#include "scene/LcScene.h"
#include "ui/LcCamera.h"
#include "ui/LcToolBar.h"
#include "ui/LcViewport.h"

#include <QPointer>

namespace
{
// The turntable turns whichever camera the view shows when a button is
// pressed, so a change in the view menu is followed.
class LcViewportTurntableCamera : public QObject, public LcTurntableCamera
{
public:
    LcViewportTurntableCamera(LcViewport* viewport, QObject* parent)
        : QObject(parent), viewport(viewport)
    {
    }
    bool isAvailable() const override { return camera() != nullptr; }
    bool isOrthographic() const override { return camera() && camera()->isOrthographic(); }
    float getPanX() const override { return camera() ? camera()->getPanX() : 0.0f; }
    float getPanY() const override { return camera() ? camera()->getPanY() : 0.0f; }
    float getRotationX() const override { return camera() ? camera()->getRotationX() : 0.0f; }
    float getRotationY() const override { return camera() ? camera()->getRotationY() : 0.0f; }
    float getDistance() const override { return camera() ? camera()->getDistance() : 0.0f; }
    void setPanX(float value) override
    {
        if (LcCamera* view = camera())
            view->setPanX(value);
    }
    void setPanY(float value) override
    {
        if (LcCamera* view = camera())
            view->setPanY(value);
    }
    void setRotationX(float degrees) override
    {
        if (LcCamera* view = camera())
            view->setRotationX(degrees);
    }
    void setRotationY(float degrees) override
    {
        if (LcCamera* view = camera())
            view->setRotationY(degrees);
    }
    void setDistance(float value) override
    {
        if (LcCamera* view = camera())
            view->setDistance(value);
    }

private:
    LcCamera* camera() const { return viewport ? viewport->camera() : nullptr; }
    QPointer<LcViewport> viewport;
};
}  // namespace

void Zovidiz::createViewport()
{
    viewport = new LcViewport(connection, this);
    viewport->extensionManager = extensionManager;
    scene->view = viewport;
    setCentralWidget(viewport);
    // The tool buttons float over the 3D view's left edge, outside the
    // window's tool-bar areas; the extension manager fills, shows and hides
    // them.
    // The bar hands itself to the extension manager.
    toolBar = new LcToolBar(tr("Tools"), interface, viewport, extensionManager, this);
    viewport->setLeftEdgeWidget(toolBar);
    // The modules and tools are created by the scene's GL set-up, at the
    // viewport's first initialisation.
    connect(viewport, &LcViewport::signalFirstFrame, this, [this] {
        extensionsReady = true;
        connectTurntableCamera();
    });
}

void Zovidiz::connectTurntableCamera()
{
    if (!extensionManager || !viewport)
        return;
    if (!turntableCamera)
        turntableCamera = new LcViewportTurntableCamera(viewport, this);
    for (LcModule* module : qAsConst(extensionManager->modules))
        if (auto* core = qobject_cast<LcCore*>(module))
            core->turntableCamera = static_cast<LcViewportTurntableCamera*>(turntableCamera);
}
