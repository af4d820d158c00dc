#pragma once

#include "framework/LcInterfaceHandler.h"

#include <QString>

class LcPreferences;

// The preferences dialog's handler: the dialog edits a working copy of the
// global preferences; only "Save" applies it.
class LcPreferencesHandler : public LcInterfaceHandler
{
    Q_OBJECT
public:
    explicit LcPreferencesHandler(LcConnection* connection, QObject* parent = nullptr);

    // Child of the handler.
    LcPreferences* workingCopy = nullptr;

    void onButtonClicked(const QString& name) override;
    void onPropertyChanged(const QString& name) override;
};

// What the turntable needs of the scene's camera.
class LcTurntableCamera
{
public:
    virtual ~LcTurntableCamera() = default;
    // False while there is no camera to turn (before the view's first
    // frame, or after the scene dropped its cameras).
    virtual bool isAvailable() const { return true; }
    virtual bool isOrthographic() const = 0;
    virtual float getPanX() const = 0;
    virtual float getPanY() const = 0;
    virtual float getRotationX() const = 0;
    virtual float getRotationY() const = 0;
    virtual float getDistance() const = 0;
    virtual void setPanX(float value) = 0;
    virtual void setPanY(float value) = 0;
    // The rotation setters wrap the angle once into 0 to 360 degrees.
    virtual void setRotationX(float degrees) = 0;
    virtual void setRotationY(float degrees) = 0;
    virtual void setDistance(float value) = 0;
};

// The turntable dialog's handler: the chosen output files.
class LcTurntableHandler : public LcInterfaceHandler
{
    Q_OBJECT
public:
    explicit LcTurntableHandler(LcConnection* connection, QObject* parent = nullptr);

    QString baseName;
    QString folder;
    // The camera to turn (not owned); null: "No active camera!".
    LcTurntableCamera* camera = nullptr;

    void onButtonClicked(const QString& name) override;
};
