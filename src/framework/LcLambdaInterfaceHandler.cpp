/*
 * Keeps pairs of name and function in vectors and, when a name is reported, runs the functions
 * stored under it. Clicks and property changes share one helper but have separate lists.
 */
#include "framework/LcLambdaInterfaceHandler.h"

#include <utility>

LcLambdaInterfaceHandler::LcLambdaInterfaceHandler(const QString& name, LcConnection* connection,
                                                   QObject* parent)
    : LcInterfaceHandler(name, connection, parent)
{
}

LcLambdaInterfaceHandler::~LcLambdaInterfaceHandler() = default;

void LcLambdaInterfaceHandler::addButtonCallback(const QString& buttonName, Callback callback)
{
    buttonCallbacks.append(qMakePair(buttonName, std::move(callback)));
}

namespace {

// Runs the callbacks of one name from a copy, so a callback may register
// further callbacks without invalidating the walk.
void runCallbacks(const QVector<QPair<QString, LcLambdaInterfaceHandler::Callback>>& callbacks,
                  const QString& name)
{
    // The vector is implicitly shared, so this copies no entries. A callback registered during the
    // walk first runs at the next click.
    const auto current = callbacks;
    for (const auto& entry : current) {
        // Calling an empty std::function would throw, so such an entry is skipped.
        if (entry.first == name && entry.second)
            entry.second();
    }
}

}  // namespace

void LcLambdaInterfaceHandler::onButtonClicked(const QString& buttonName)
{
    runCallbacks(buttonCallbacks, buttonName);
}

void LcLambdaInterfaceHandler::onPropertyChanged(const QString& propertyName)
{
    runCallbacks(propertyCallbacks, propertyName);
}
