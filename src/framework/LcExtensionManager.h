#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class LcConnection;
class LcInterfaceServices;
class LcModule;
class LcObject;
class LcPreferences;
class LcScene;
class LcTool;
class LcToolBarServices;
class LcToolOptionsPanel;
class LcUndoCommand;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
struct LcEvent;

// The registry of everything that plugs into the application (the command
// modules, the interactive tools and the object features) and the router
// between the user interface and them. Input goes first to the selected
// scene object, then to the active tool, which is skipped while its object
// is hidden or busy. The registry remembers on every object the tool used on
// it last.
class LcExtensionManager : public QObject
{
    Q_OBJECT
public:
    LcExtensionManager(LcConnection* connection, QObject* parent = nullptr);
    ~LcExtensionManager() override;

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    // Set by the main window (not owned); may stay null (tests).
    LcToolBarServices* toolBar = nullptr;
    // The tool options dock, an LcToolOptionsPanel. Guarded: the view may go
    // first when the main window is destroyed.
    QPointer<QObject> toolOptionsView;
    QList<LcModule*> modules;
    QList<LcTool*> tools;
    LcTool* activeTool = nullptr;

    // What plugs into every registry: the command modules, the tools in
    // button order and the features of each object class. The application
    // enters it once, before the first registry starts.
    struct Catalog
    {
        std::function<void(LcExtensionManager& manager)> addModules;
        std::function<void(LcExtensionManager& manager)> addTools;
        std::function<void(LcExtensionManager& manager, LcObject* object)> addObjectFeatures;
    };
    static void setCatalog(const Catalog& catalog);

    // Stores the tool bar and connects its signalToolSelected.
    void setToolBar(LcToolBarServices* bar);
    void initModules();
    void initTools();
    void addTool(LcTool* tool);
    void initModulesGL();
    LcTool* findTool(const QString& id) const;
    // Attaches the features registered for the object's class, then emits
    // signalObjectAdded.
    void createObjectFeatures(LcObject* object);
    // Modules and tools shut down (in order) and are destroyed; runs once,
    // also from the destructor.
    void shutdown();

    void onObjectSelected(LcObject* object);
    bool selectTool(const QString& id);
    void selectNoTool();
    void restartTool();
    void reactivateTool();
    void clearActiveTool();
    void updateToolShortcuts();

    void keyPress(QKeyEvent* event);
    void keyRelease(QKeyEvent* event);
    void mousePress(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseDoubleClick(QMouseEvent* event);
    void mouseWheel(QWheelEvent* event);

    // Offers the command to every module; false (logged) when none took it.
    bool runCommand(const QString& command);
    void processEvent(const LcEvent& event);
    void notifyViewChanged();
    void notifyUndoCommandPushed(LcUndoCommand* command);

Q_SIGNALS:
    void signalObjectAdded(uint32_t objectId);

public Q_SLOTS:
    void slotToolSelected(const QString& name);

private:
    LcObject* selectedObject() const;
    // A tool is active and its object is visible and not busy.
    bool toolObjectUsable() const;
    void wheelStep(int step, bool left, bool right, bool middle);
    void setToolOptions(LcTool* tool);
    bool shutDown = false;
};
