#pragma once

#include "framework/LcProperties.h"

#include <QColor>
#include <QObject>
#include <QOpenGLFunctions_2_0>
#include <QString>
#include <QVector3D>

class LcConnection;
class LcInterfaceServices;
class LcPreferences;
class LcScene;
struct LcEvent;

// Base of every feature: an operation package with its own panel that runs
// on data of the scene. It keeps the context pointers and its own OpenGL 2.0
// function table, so features are built while the viewport's context is
// current. Every hook is empty here; a feature overrides what it needs.
class LcFeature : public QObject, public QOpenGLFunctions_2_0
{
    Q_OBJECT
public:
    LcFeature(const QString& name, LcConnection* connection, QObject* parent);
    ~LcFeature() override;
    // Resolves the OpenGL function table for the current context if the
    // constructor could not (no context was current then). Drawing code
    // calls it first and draws nothing when it returns false.
    bool prepareGL();

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    // Short name given by the registry ("modify", "decimate" ...).
    QString name;
    QString className = QStringLiteral("LcFeature");
    QString friendlyName = QStringLiteral("Generig Feature");

    // An application event reached the owning object.
    virtual void processEvent(const LcEvent& event);
    // Panel changes of the owning object, any of its panels; a feature
    // recognises its own values by their prefixed names.
    virtual void onButtonClicked(const QString& name);
    virtual void onStringChanged(const QString& name, const QString& value);
    virtual void onBoolChanged(const QString& name, bool value);
    virtual void onIntChanged(const QString& name, int value);
    virtual void onFloatChanged(const QString& name, float value);
    virtual void onColorChanged(const QString& name, const QColor& value);
    virtual void onFalloffChanged(const QString& name, const LcFalloffControlParams& value);
    virtual void onVector3DChanged(const QString& name, const QVector3D& value);
    virtual void onPropertyChanged(const QString& name);
    // A global preference changed.
    virtual void onPreferenceChanged(const QString& name);
    // One of the owning object's drop panels opened or closed.
    virtual void onDropPanel(const QString& panelName, bool expanded);
};
