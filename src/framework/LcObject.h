#pragma once

#include "framework/LcInterfaceHandler.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QOpenGLFunctions_2_0>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>

class LcDropPanel;
class LcObjectFeature;
class LcObjectTreeWidgetItem;
class LcUndoCommand;
class QTreeWidget;
class QVBoxLayout;
class QWidget;
struct LcEvent;
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLPrinter;
}  // namespace tinyxml2

// One entry of an object's context menu in the scene tree.
struct LcObjectAction
{
    bool checked = false;
    bool checkable = false;
    // The command name; also the menu entry's object name. A plain entry runs
    // it as a click on the panel button of that name.
    QString id;
    QString toolTip;
    QString label;
};

// One element of the scene's transparent pass: an element of an object
// (for a mesh, a face), the object's position in the scene list and the
// depth the pass sorts by.
struct LcXRayElement
{
    int32_t elementIndex = 0;
    int32_t objectIndex = 0;
    float depth = 0.0f;
};

// Base of every scene object (camera, mesh, reference mesh). The scene gives
// the object its id when the object enters it; signals, selection records
// and undo commands name objects by that id, never by pointer, because undo
// and redo delete and re-create objects under the same id.
//
// As an interface handler the object binds the widgets of its panels to its
// property store ("name", "visible", "color" and the kind's own values).
// Every panel change, preference change, drop-panel change and application
// event goes first to the object's own hook and then to each attached
// feature, in attachment order.
class LcObject : public LcInterfaceHandler, public QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    // The scene of the connection (when there is one) becomes the Qt parent.
    LcObject(const QString& name, LcConnection* connection);
    ~LcObject() override;
    // Resolves the OpenGL function table for the current context if the
    // constructor could not (no context was current then). Drawing code
    // calls it first and draws nothing when it returns false.
    bool prepareGL();

    // 0 until the scene gives the object its id.
    uint32_t objectId = 0;
    // Attached features in attachment order; Qt children of the object.
    QList<LcObjectFeature*> features;
    // Matched against the targets of menu items and toolbar contexts.
    QString commandTarget = QStringLiteral("all");
    QVector<LcObjectAction> actions;
    bool selected = false;
    bool visible = true;
    QString initialName;
    // Scene-file element names of one object and of the list of its kind.
    QString elementTag = QStringLiteral("object");
    QString listTag = QStringLiteral("objects");
    bool savedInScene = false;
    // Position of this kind's list in the scene file (0 to 99).
    int32_t saveOrder = 0;
    QString lastToolId = QStringLiteral("NONE");
    // Shown by the inspector while the object is selected (owned).
    QWidget* inspectorPanel = nullptr;
    // Scroll position of the panel, horizontal then vertical; shared by the
    // inspector and the bake view.
    int32_t panelScroll[2] = {0, 0};
    // Shown by the bake view (owned).
    QWidget* bakePanel = nullptr;
    QString toolTip;
    LcObjectTreeWidgetItem* treeItem = nullptr;
    QTreeWidget* treeWidget = nullptr;
    float boxCenter[3] = {0.0f, 0.0f, 0.0f};
    float boxSize[3] = {0.0f, 0.0f, 0.0f};
    // 2 divided by the largest box extent once a reference mesh has its box;
    // 1 until then, so view-unit conversions never divide by zero.
    float unitScale = 1.0f;
    bool central = false;
    QColor color;
    QIcon icon;
    // Set by a feature that takes the object out of use while it works.
    bool busy = false;
    QList<LcDropPanel*> dropPanels;
    QList<QWidget*> panels;

    const QString& getName() const { return name; }

    // --- Panels -------------------------------------------------------------

    // A plain panel from the form file, into the inspector panel (true) or
    // the bake panel (false). A missing form gives an empty placeholder.
    QWidget* addPanel(const QString& formPath, bool intoInspector);
    // A collapsible panel holding the form, into one of the two panels.
    LcDropPanel* addDropPanel(const QString& panelName, const QString& title,
                              const QString& toolTip, const QString& formPath, bool intoInspector);
    // The drop panel of an object feature whose form may not be in the data
    // folder yet: without the form it gets an empty panel and one log line.
    LcDropPanel* addFeatureDropPanel(const QString& panelName, const QString& title,
                                     const QString& tip, const QString& formPath,
                                     bool intoInspector);
    // Gives every descendant its current cursor explicitly, so panels keep
    // their cursors when the viewport or a tool changes the cursor around them.
    static void pinChildCursors(QWidget* widget);
    void addObjectAction(const QString& label, const QString& toolTip, const QString& id,
                         bool checkable, bool checked);
    // Attaches a feature: appended to the list, then told it is attached.
    void addObjectFeature(LcObjectFeature* feature);

    // --- State --------------------------------------------------------------

    // Stores the flag, calls onSelectedChanged and emits signalObjectSelected,
    // whether the flag changed or not.
    void setSelected(bool value);
    // Stores the flag and sends application event 6 with this object.
    void setVisibleFlag(bool value);
    void setCentralFlag(bool value);
    void setToolTip(const QString& text);
    // The stored box as a white outline that inverts what lies behind it.
    void drawBoxOutline();

    // --- Commands -----------------------------------------------------------

    // A context-menu entry was chosen: handleMenuAction first; otherwise a
    // checkable entry checks the panel buttons of its name and a plain entry
    // clicks the button of its name.
    void runMenuAction(LcObjectTreeWidgetItem* row, const QString& actionName, bool checkable,
                       bool checked);
    // A keyboard shortcut for this object: inverts the boolean property of
    // that name, or runs the button of that name.
    void activateShortcut(const QString& shortcutName);
    // The object's hook, then every feature's.
    void processEvent(const LcEvent& event);

    // --- Hooks --------------------------------------------------------------

    virtual void draw(int pass);
    virtual int getDepthElementCount();
    virtual void collectDepthElements(QVector<LcXRayElement>& elements, int objectIndex,
                                      int& counter);
    virtual void drawDepthElement(int elementIndex);
    // Renames through the property "name"; one "Change Object Name" undo
    // step unless noUndo is set.
    virtual void setName(const QString& name, bool noUndo);
    virtual bool isVisible() const { return visible; }
    virtual void getSelectionData(QVariant& data);
    // Selects the object in the scene (the data is the kind's inner
    // selection; the base ignores it) and sends application event 5.
    virtual void select(const QVariant& selectionData);
    virtual void mouseDoubleClick(int x, int y);
    virtual void leftButtonPress(int x, int y);
    virtual void leftButtonRelease(int x, int y);
    virtual void middleButtonPress(int x, int y);
    virtual void middleButtonRelease(int x, int y);
    virtual void rightButtonPress(int x, int y);
    virtual void rightButtonRelease(int x, int y);
    virtual void mouseMove(int x, int y, bool left, bool right, bool middle);
    virtual void mouseWheel(int step, bool left, bool right, bool middle);
    virtual void onViewChanged();
    virtual LcObjectTreeWidgetItem* createTreeItem();
    virtual LcObjectTreeWidgetItem* getTreeItem();
    // The user clicked the object's row: an undoable selection step.
    virtual void selectWithUndo(LcObjectTreeWidgetItem* row);
    // The user edited the row's text: renames with an undo step.
    virtual void renameFromTreeItem(LcObjectTreeWidgetItem* row);
    virtual void dropOnTreeItem(LcObjectTreeWidgetItem* target);
    virtual void onSelectedChanged(bool value);
    virtual void onProcessEvent(const LcEvent& event);
    virtual void onPreferenceChanged(const QString& name);
    virtual void onDropPanel(const QString& panelName, bool expanded);
    // Called by the scene just before the object is destroyed.
    virtual void onDelete();
    virtual void initActions();
    virtual bool handleMenuAction(LcObjectTreeWidgetItem* row, const QString& actionName,
                                  bool checkable, bool checked);
    virtual void notifyPreferenceChanged(const QString& name);
    virtual void notifyDropPanel(const QString& panelName, bool expanded);
    virtual void pieMenuCommand(const QString& name);
    virtual bool pieMenuCheckCommand(const QString& name, bool checked);
    virtual QString getInfoText();
    // Appends the object's element to a scene-file list element; the base
    // writes nothing.
    virtual void writeSceneElement(tinyxml2::XMLElement* parent, tinyxml2::XMLDocument* document);
    // A command that deletes the object, owned by the caller; null when the
    // kind cannot be deleted.
    virtual LcUndoCommand* createDeleteUndoCommand();
    // True while any attached feature is busy.
    virtual bool hasBusyFeature();

    // Forwarding of the interface handler's changes to the features.
    void notifyButtonClicked(const QString& name) override;
    void notifyStringChanged(const QString& name, const QString& value) override;
    void notifyBoolChanged(const QString& name, bool value) override;
    void notifyIntChanged(const QString& name, int value) override;
    void notifyFloatChanged(const QString& name, float value) override;
    void notifyColorChanged(const QString& name, const QColor& value) override;
    void notifyFalloffChanged(const QString& name, const LcFalloffControlParams& value) override;
    void notifyVector3DChanged(const QString& name, const QVector3D& value) override;
    void notifyPropertyChanged(const QString& name) override;

Q_SIGNALS:
    void signalObjectSelected(uint32_t objectId);
    void signalBoolChanged(uint32_t objectId, const QString& name, bool value);

public Q_SLOTS:
    void slotOnPreferenceChanged(const QString& name);
    void slotOnDropPanel(const QString& panelName, bool expanded);
    virtual void slotRadioButtonCenterClicked();
    virtual void slotCheckBoxVisibleClicked(bool checked);
    virtual void slotButtonColorClicked();

protected:
    // The colour picked for the colour button that sent the click (the
    // button's own colour, or the object's without one, when the pick is
    // cancelled), already shown on the button.
    QColor pickSenderButtonColor();

private:
    LcDropPanel* addDropPanelWidget(const QString& panelName, const QString& title,
                                    const QString& tip, QWidget* widget, bool intoInspector);

    QWidget* buildPanelHost(QVBoxLayout*& innerLayout);
    QVBoxLayout* inspectorLayout = nullptr;
    QVBoxLayout* bakeLayout = nullptr;
    // The panels while alive: a view that shows one may be destroyed first.
    QPointer<QWidget> inspectorGuard;
    QPointer<QWidget> bakeGuard;
};
