#include "ui/LcUiLoader.h"

#include "ui/widgets/LcColorButton.h"
#include "ui/widgets/LcFalloffControl.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

namespace
{
// The toolkit's loader scans "designer/" below every library path and loads
// each plugin library found there while it is being constructed, before any
// plugin path could be cleared. With the library paths empty for that moment
// there is nothing to scan. (Forms are built in the GUI thread only.)
QStringList heldLibraryPaths;

QObject* emptyLibraryPaths(QObject* parent)
{
    heldLibraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths(QStringList());
    return parent;
}
}  // namespace

LcUiLoader::LcUiLoader(QObject* parent) : QUiLoader(emptyLibraryPaths(parent))
{
    QCoreApplication::setLibraryPaths(heldLibraryPaths);
    heldLibraryPaths.clear();
    clearPluginPaths();
}

QWidget* LcUiLoader::createWidget(const QString& className, QWidget* parent, const QString& name)
{
    QWidget* widget = nullptr;
    if (availableWidgets().contains(className))
        widget = QUiLoader::createWidget(className, parent, name);
    else if (className == QLatin1String("LcColorButton"))
        widget = new LcColorButton(parent);
    else if (className == QLatin1String("LcFalloffControl"))
        widget = new LcFalloffControl(parent);
    else if (className == QLatin1String("LcVec3Control"))
        widget = new LcVector3DControl(parent);
    if (widget)
        widget->setObjectName(name);
    return widget;
}

QWidget* LcUiLoader::loadForm(const QString& path, QWidget* parent, QIODevice* logDevice)
{
    QWidget* form = nullptr;
    QString reason;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        LcUiLoader loader;
        form = loader.load(&file, parent);
        file.close();
        if (!form)
            reason = loader.errorString();
    } else {
        reason = file.errorString();
    }

    if (form)
        return form;

    if (logDevice)
        QDebug(logDevice) << "Warning:" << "Couldn't load form" << path << reason;
    else
        qWarning().noquote() << "Warning: Couldn't load form" << ('"' + path + '"') << reason;
    return new QWidget(parent);
}
