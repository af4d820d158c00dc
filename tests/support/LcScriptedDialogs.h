#pragma once

#include "app/LcDialogs.h"

#include <QDialog>
#include <functional>

#include <QColor>
#include <QQueue>
#include <QString>
#include <QVector>

// Header only, so test programs link it before the program libraries.
// A dialog responder for tests: installed for its lifetime, it answers
// every modal dialog at once from queued answers (or with "No", "Cancel",
// an empty name or an invalid colour when none is queued) and records what
// was asked.
class LcScriptedDialogs : public LcDialogs
{
public:
    struct Call
    {
        QString kind;  // "message", "question", "text", "open", "save" or "color"
        QString title;
        QString text;  // message, question, label or caption
        QString folder;  // file dialogs
        LcTextInputRequest request;  // text input
        QString filter;  // file dialogs
    };

    LcScriptedDialogs();
    ~LcScriptedDialogs() override;

    void answerQuestion(bool yes) { questions.enqueue(yes); }
    // accepted false: the dialog was cancelled.
    void answerText(bool accepted, const QString& text = QString()) { texts.enqueue({accepted, text}); }
    void answerFile(const QString& name) { files.enqueue(name); }
    void answerColor(const QColor& color) { colors.enqueue(color); }
    // The program's own dialogs: each run takes the next script, which acts
    // on the open dialog and returns its result; none queued: 0 (Cancel).
    void answerDialog(std::function<int(QDialog*)> script) { dialogScripts.enqueue(script); }
    int runDialog(QDialog* dialog) override
    {
        calls.append({"dialog", dialog ? dialog->windowTitle() : QString(), QString(), QString(), {}, QString()});
        return dialogScripts.isEmpty() ? 0 : dialogScripts.dequeue()(dialog);
    }

    // The calls of one kind, in order.
    QVector<Call> callsOf(const QString& kind) const;

    QVector<Call> calls;

    void message(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    bool getText(QWidget* parent, const LcTextInputRequest& request, QString& text) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override;
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override;
    QColor getColor(const QColor& initial) override;

private:
    QQueue<std::function<int(QDialog*)>> dialogScripts;
    struct TextAnswer
    {
        bool accepted;
        QString text;
    };
    QQueue<bool> questions;
    QQueue<TextAnswer> texts;
    QQueue<QString> files;
    QQueue<QColor> colors;
    LcDialogs* previous = nullptr;
};

inline LcScriptedDialogs::LcScriptedDialogs()
{
    previous = LcDialogs::install(this);
}

inline LcScriptedDialogs::~LcScriptedDialogs()
{
    LcDialogs::install(previous);
}

inline QVector<LcScriptedDialogs::Call> LcScriptedDialogs::callsOf(const QString& kind) const
{
    QVector<Call> result;
    for (const Call& call : calls)
        if (call.kind == kind)
            result.append(call);
    return result;
}

inline void LcScriptedDialogs::message(QWidget*, const QString& title, const QString& text)
{
    calls.append({"message", title, text, QString(), {}, QString()});
}

inline bool LcScriptedDialogs::question(QWidget*, const QString& title, const QString& text)
{
    calls.append({"question", title, text, QString(), {}, QString()});
    return questions.isEmpty() ? false : questions.dequeue();
}

inline bool LcScriptedDialogs::getText(QWidget*, const LcTextInputRequest& request, QString& text)
{
    calls.append({"text", request.title, request.label, QString(), request, QString()});
    if (texts.isEmpty())
        return false;
    const TextAnswer answer = texts.dequeue();
    if (answer.accepted)
        text = answer.text;
    return answer.accepted;
}

inline QString LcScriptedDialogs::getOpenFileName(QWidget*, const QString& caption, const QString& folder,
                                           const QString& filter)
{
    calls.append({"open", QString(), caption, folder, {}, filter});
    return files.isEmpty() ? QString() : files.dequeue();
}

inline QString LcScriptedDialogs::getSaveFileName(QWidget*, const QString& caption, const QString& folder,
                                           const QString& filter)
{
    calls.append({"save", QString(), caption, folder, {}, filter});
    return files.isEmpty() ? QString() : files.dequeue();
}

inline QColor LcScriptedDialogs::getColor(const QColor& initial)
{
    calls.append({"color", QString(), initial.name(), QString(), {}, QString()});
    return colors.isEmpty() ? QColor() : colors.dequeue();
}
