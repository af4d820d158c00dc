#pragma once

#include <QUiLoader>

class QIODevice;

// The form loader: builds the widget tree of a ".ui" form, creating the
// program's own widgets ("LcColorButton", "LcFalloffControl" and
// "LcVec3Control") by class name and every other class through the toolkit.
// It searches no plugin folders: forms come from the data folder, which users
// may edit, and must not be able to pull libraries into the program.
class LcUiLoader : public QUiLoader
{
    Q_OBJECT
public:
    explicit LcUiLoader(QObject* parent = nullptr);

    // Null for a class name that is neither a toolkit widget nor one of the
    // program's own; a created widget carries the given object name.
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr,
                          const QString& name = QString()) override;

    // Opens the form file read-only and loads it with the given parent. A form
    // that cannot be opened or parsed gives a "Warning:" line with its path on
    // the log device (when given) and an empty placeholder widget, never null.
    static QWidget* loadForm(const QString& path, QWidget* parent, QIODevice* logDevice = nullptr);
};
