#pragma once

#include "framework/LcInterfaceHandler.h"

#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// An interface handler that runs callbacks registered by button name instead
// of overriding hooks; for dialogs that need nothing but a few button actions.
class LcLambdaInterfaceHandler : public LcInterfaceHandler
{
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    LcLambdaInterfaceHandler(const QString& name, LcConnection* connection,
                             QObject* parent = nullptr);
    ~LcLambdaInterfaceHandler() override;

    // Several callbacks may share a name; they run in registration order.
    void addButtonCallback(const QString& buttonName, Callback callback);

    void onButtonClicked(const QString& buttonName) override;
    void onPropertyChanged(const QString& propertyName) override;

    QVector<QPair<QString, Callback>> buttonCallbacks;
    // Nothing adds to it; kept so property changes have the same road.
    QVector<QPair<QString, Callback>> propertyCallbacks;
};
