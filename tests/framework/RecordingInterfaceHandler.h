/*
 * Each overridden hook appends its own name, the property name and, for simple values, the value
 * to one shared list, in the order the calls arrive. Falloff and vector changes leave only the
 * names. The overrides don't call the base class, so a recorded notification goes no further.
 * Tests read the list directly or filter it by the start of a line.
 */
#pragma once

// An interface handler that records every hook call as one line of text,
// e.g. "onBoolChanged mesh_showNormals true".

#include "framework/LcInterfaceHandler.h"

#include <QStringList>

class RecordingInterfaceHandler : public LcInterfaceHandler
{
public:
    using LcInterfaceHandler::LcInterfaceHandler;

    QStringList calls;

    // The recorded calls that start with the given text.
    QStringList callsOf(const QString& start) const
    {
        // The match is a plain prefix, so "onBoolChanged mesh" also finds longer property names;
        // the order of the calls is kept.
        QStringList result;
        for (const QString& call : calls)
            if (call.startsWith(start))
                result << call;
        return result;
    }

    void onButtonClicked(const QString& n) override { calls << "onButtonClicked " + n; }
    void onStringChanged(const QString& n, const QString& v) override
    {
        calls << "onStringChanged " + n + " " + v;
    }
    void onBoolChanged(const QString& n, bool v) override { calls << "onBoolChanged " + n + text(v); }
    void onIntChanged(const QString& n, int v) override
    {
        calls << "onIntChanged " + n + " " + QString::number(v);
    }
    void onFloatChanged(const QString& n, float v) override
    {
        // QString::number writes up to six significant digits, so 0.1f is recorded as "0.1" and
        // 1.0f as "1".
        calls << "onFloatChanged " + n + " " + QString::number(v);
    }
    void onColorChanged(const QString& n, const QColor& v) override
    {
        // QColor::name gives "#rrggbb", so a change of alpha alone doesn't show in the line.
        calls << "onColorChanged " + n + " " + v.name();
    }
    void onFalloffChanged(const QString& n, const LcFalloffControlParams&) override
    {
        calls << "onFalloffChanged " + n;
    }
    void onVector3DChanged(const QString& n, const QVector3D&) override
    {
        calls << "onVector3DChanged " + n;
    }
    void onPropertyChanged(const QString& n) override { calls << "onPropertyChanged " + n; }

    void notifyButtonClicked(const QString& n) override { calls << "notifyButtonClicked " + n; }
    void notifyBoolChanged(const QString& n, bool v) override
    {
        calls << "notifyBoolChanged " + n + text(v);
    }
    void notifyIntChanged(const QString& n, int v) override
    {
        calls << "notifyIntChanged " + n + " " + QString::number(v);
    }
    void notifyPropertyChanged(const QString& n) override { calls << "notifyPropertyChanged " + n; }

private:
    // The leading space is part of the result, which is why the callers add none.
    static QString text(bool v) { return v ? QStringLiteral(" true") : QStringLiteral(" false"); }
};
