#pragma once

#include <QObject>

class LcScene;
class LcInterfaceServices;
class LcPreferences;
class LcShortcutManager;

// The context handed to every object, tool, feature, view and undo command;
// each copies the pointers it needs at construction. Owns nothing.
class LcConnection : public QObject
{
    Q_OBJECT
public:
    LcConnection(LcScene* scene, LcInterfaceServices* interface, LcPreferences* preferences,
                 QObject* parent = nullptr)
        : QObject(parent), scene(scene), interface(interface), preferences(preferences)
    {
    }

    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    LcShortcutManager* shortcutManager = nullptr;  // set once the main window has one
};
