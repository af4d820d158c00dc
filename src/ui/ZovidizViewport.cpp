// The viewport as the main window's central widget.
#include "ui/Zovidiz.h"

#include "framework/LcExtensionManager.h"
#include "scene/LcScene.h"
#include "ui/LcToolBar.h"
#include "ui/LcViewport.h"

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
    connect(viewport, &LcViewport::signalFirstFrame, this, [this] { extensionsReady = true; });
}
