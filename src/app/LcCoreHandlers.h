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

// The turntable dialog's handler: the chosen output files.
class LcTurntableHandler : public LcInterfaceHandler
{
    Q_OBJECT
public:
    explicit LcTurntableHandler(LcConnection* connection, QObject* parent = nullptr);

    QString baseName;
    QString folder;

    void onButtonClicked(const QString& name) override;
};
