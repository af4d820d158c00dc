#pragma once

#include "scene/LcObjectInspector.h"
#include "ui/LcDockView.h"

#include <QPointer>
#include <QScroller>

class LcConnection;
class LcInterfaceServices;
class LcObject;
class LcPreferences;
class LcScene;
class QScrollArea;

// The dock "Bake Maps": the bake panel of the selected mesh or reference
// mesh in a scroll area dragged with the left mouse button, or the text
// "No mesh or reference mesh selected". The panels belong to their objects:
// the view only moves them in and out of its scroll area, and each object
// keeps its own scroll position across selections.
class LcBakeView : public LcDockView, public LcObjectInspector
{
    Q_OBJECT
public:
    LcBakeView(QMainWindow* mainWindow, LcConnection* connection, Qt::DockWidgetArea area);
    ~LcBakeView() override;

    LcConnection* connection = nullptr;
    LcPreferences* preferences = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcScene* scene = nullptr;
    QScrollArea* scrollArea = nullptr;
    // Owned by this dock, inside the scroll area or not.
    QWidget* placeholder = nullptr;

    // Shows the bake panel of a mesh or reference mesh; any other object,
    // or none, shows the placeholder.
    void setCurrentObject(LcObject* object);
    // The shown object is going: its panel is deleted, the placeholder shown.
    void onObjectDeleted();
    LcObject* currentObject() const { return current; }

    // As the scene drives its object views.
    void setObject(LcObject* object) override { setCurrentObject(object); }
    void clearObject() override { onObjectDeleted(); }
    LcObject* shownObject() const override { return current; }

public Q_SLOTS:
    void slotScrollerStateChanged(QScroller::State state);

private:
    // Stores the current object's scroll position and hands its panel back.
    void takeCurrentPanel();
    void showWidget(QWidget* widget);
    void showPlaceholderIfEmpty();
    QPointer<LcObject> current;
};
