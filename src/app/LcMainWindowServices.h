#pragma once

#include <QString>

class LcPreferences;
class LcProperties;
class LcUndoCommand;
class QMainWindow;
class QWidget;
struct LcEvent;

// What the hub asks of the main window. The hub reaches the window only
// through these services (the window implements them), so the application
// core builds and tests without the user-interface library; tests hand the
// hub a fake.
class LcMainWindowServices
{
public:
    virtual ~LcMainWindowServices() = default;

    // The window as a widget: parent of dialogs, owner of the status bar,
    // the docks and the saved layout.
    virtual QMainWindow* windowWidget() = 0;

    // Start-up values for the start-up report.
    virtual QString startupDataFolder() const = 0;
    virtual QString startupProgramFolder() const = 0;
    virtual bool startupPortable() const = 0;
    // The parsed command line (one string property per option), or null.
    virtual LcProperties* commandLineOptionSet() const = 0;

    // Undo stack, commands and events.
    virtual void pushUndoCommand(LcUndoCommand* command) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void clearUndoStack() = 0;
    virtual void execCommand(const QString& command) = 0;
    virtual void execCheckCommand(const QString& command, bool checked) = 0;
    virtual void slotProcessEvent(const LcEvent& event) = 0;
    virtual void slotUpdateViews() = 0;
    virtual void writeSceneBackup() = 0;

    // Viewport.
    virtual QWidget* viewportWidget() const = 0;
    virtual void repaintViewport() = 0;
    virtual void updateViewportCursor() = 0;
    virtual void setViewportOverlayVisible(bool visible) = 0;
    virtual void setViewportLogoVisible(bool visible) = 0;
    virtual void setViewportInfoTextVisible(bool visible) = 0;

    // Window state, views and shelves.
    virtual bool isFullscreen() const = 0;
    virtual void toggleFullscreen() = 0;
    virtual void applyViewPreferences() = 0;
    virtual void saveViews() = 0;
    virtual void setToolbarDocksVisible(bool visible) = 0;
    virtual void applyUndoAndHelperPreferences() = 0;
    virtual void updateShelfButtons() = 0;
    virtual void setToolbarContext(const QString& context) = 0;

    // Helper overlay: the show-keys switch, and showing or hiding it as the
    // pointer enters or leaves the viewport.
    virtual void setShowKeys(bool on) = 0;
    virtual void showHelper(bool show) = 0;

    // Preferences, tools, recent files, shortcuts and quitting.
    virtual void loadGlobalPreferences(LcPreferences* store) = 0;
    virtual bool selectTool(const QString& toolId) = 0;
    virtual void addRecentFile(const QString& path) = 0;
    virtual void assignToolShortcuts() = 0;
    // The modal Keyboard Shortcuts dialog over the window's shortcut manager.
    virtual void showShortcutsDialog() = 0;
    virtual void quit(bool askFirst) = 0;
};
