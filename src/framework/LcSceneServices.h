#pragma once

#include <QList>

#include <cstdint>

class LcObject;
class QObject;
class LcScene;
struct LcSelectionRecord;

// What the framework's objects, tools and undo commands ask of the scene
// document: objects by id, the selection, the central object and the view
// unit. The scene implements it and registers itself for its lifetime, so
// the framework reaches a scene it knows only by name.
class LcSceneServices
{
public:
    virtual ~LcSceneServices() = default;

    // The scene as the parent of the objects it owns.
    virtual QObject* sceneObject() = 0;

    virtual const QList<LcObject*>& getObjects() const = 0;
    // The first object with the id, or null.
    virtual LcObject* findObject(uint32_t id) = 0;
    virtual LcObject* getSelectedObject() const = 0;
    // Deselects every object, then selects the given one (null: none).
    virtual void selectObject(LcObject* object) = 0;
    // A new record of the selected object, owned by the caller.
    virtual LcSelectionRecord* backupSelection() = 0;
    virtual void restoreSelection(const LcSelectionRecord* record) = 0;
    virtual LcObject* getCentralObject() const = 0;
    virtual void setCentralObject(LcObject* object) = 0;
    virtual float viewToSceneLength(float length, bool fromThousandths) const = 0;
};

// The services of the scene at `scene`: null for a null scene or one that is
// not (or no longer) registered.
LcSceneServices* lcSceneServices(const LcScene* scene);
// The scene's constructor and destructor enter and remove it.
void lcRegisterSceneServices(const LcScene* scene, LcSceneServices* services);
void lcUnregisterSceneServices(const LcScene* scene);
