/*
 * Copies the shared context pointers into a new feature and resolves its OpenGL 2.0 function
 * table, either at construction or in a later prepareGL call that finds a current context; the
 * change hooks do nothing by default.
 */
#include "framework/LcFeature.h"

#include "framework/LcConnection.h"
#include "framework/LcLog.h"

#include <QDebug>
#include <QOpenGLContext>

LcFeature::LcFeature(const QString& name, LcConnection* connection, QObject* parent)
    : QObject(parent), connection(connection), name(name)
{
    // A null connection is accepted: the context pointers then keep the null of their
    // declarations, and a failed OpenGL setup below goes unlogged.
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
    // Without a current context the table stays unresolved and the feature
    // must not draw.
    if ((!QOpenGLContext::currentContext() || !initializeOpenGLFunctions()) && interface)
        lcLog(interface, "OpenGL failed to initialize!");
}

LcFeature::~LcFeature() = default;

void LcFeature::processEvent(const LcEvent&) {}
void LcFeature::onButtonClicked(const QString&) {}
void LcFeature::onStringChanged(const QString&, const QString&) {}
void LcFeature::onBoolChanged(const QString&, bool) {}
void LcFeature::onIntChanged(const QString&, int) {}
void LcFeature::onFloatChanged(const QString&, float) {}
void LcFeature::onColorChanged(const QString&, const QColor&) {}
void LcFeature::onFalloffChanged(const QString&, const LcFalloffControlParams&) {}
void LcFeature::onVector3DChanged(const QString&, const QVector3D&) {}
void LcFeature::onPropertyChanged(const QString&) {}
void LcFeature::onPreferenceChanged(const QString&) {}
void LcFeature::onDropPanel(const QString&, bool) {}

bool LcFeature::prepareGL()
{
    if (isInitialized())
        return true;
    // The context test comes first, so functions are not looked up without one. A failed try can
    // be repeated.
    return QOpenGLContext::currentContext() && initializeOpenGLFunctions();
}
