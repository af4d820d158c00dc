/*
 * Keeps one process-wide table from scene address to services object, guarded by a mutex. Scenes
 * serve only as keys and are not dereferenced.
 */
#include "framework/LcSceneServices.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<const void*, LcSceneServices*>& registry()
{
    static QHash<const void*, LcSceneServices*> scenes;
    return scenes;
}

}  // namespace

LcSceneServices* lcSceneServices(const LcScene* scene)
{
    if (!scene)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex());
    // The lock covers the look-up only, not later use of the returned pointer. An unregistered
    // scene gives null.
    return registry().value(scene, nullptr);
}

void lcRegisterSceneServices(const LcScene* scene, LcSceneServices* services)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    // Registering a scene again replaces its entry; the earlier services object is not deleted.
    registry().insert(scene, services);
}

void lcUnregisterSceneServices(const LcScene* scene)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().remove(scene);
}
