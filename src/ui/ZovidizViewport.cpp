// The viewport as the main window's central widget.
#include "ui/Zovidiz.h"

#include "scene/LcScene.h"
#include "ui/LcViewport.h"

void Zovidiz::createViewport()
{
    scene->connection = connection;
    viewport = new LcViewport(connection, this);
    viewport->extensionManager = extensionManager;
    scene->view = viewport;
    setCentralWidget(viewport);
    // The modules and tools are created by the scene's GL set-up, at the
    // viewport's first initialisation.
    connect(viewport, &LcViewport::signalFirstFrame, this, [this] { extensionsReady = true; });
}
