#pragma once

#include "framework/LcObject.h"
#include "scene/LcObjectInspector.h"
#include "ui/LcDockView.h"

#include <QPointer>
#include <QScroller>

class LcConnection;
class LcInterface;
class LcInterfaceServices;
class LcObject;
class LcScene;
class QScrollArea;

// The dock "Inspector": the panel of the selected scene object in a scroll
// area dragged with the left mouse button. Each object keeps its own scroll
// position across switches; with no object it shows "No object selected".
class LcInspectorView : public LcDockView, public LcObjectInspector
{
    Q_OBJECT
public:
    LcInspectorView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area);
    ~LcInspectorView() override;

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    QScrollArea* scrollArea = nullptr;
    // Owned by this dock, inside the scroll area or not.
    QWidget* placeholder = nullptr;

    // Shows the object's panel at its saved scroll position; null shows the
    // placeholder. The panel shown before is taken out, never destroyed.
    void setObject(LcObject* object) override;
    // Destroys the shown object's panel (the object is going) and shows the
    // placeholder.
    void clearObject() override;
    LcObject* shownObject() const override { return shown; }

public Q_SLOTS:
    // Closed hand while a drag or a kinetic scroll runs, open hand otherwise.
    void slotScrollerStateChanged(QScroller::State state);

private:
    // Stores the scroll position of the shown object and takes its panel out.
    void takeShownPanel();
    void showInScrollArea(QWidget* widget);
    void showPlaceholderIfEmpty();
    QPointer<LcObject> shown;
};
