#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class LcInterfaceServices;
class LcObjectFeature;

// The run guard and exception boundary of an object feature's hooks.
//
// A feature's long operations report progress, and progress lets the event
// loop run: without a guard a second click, a radio or a collapse of the
// same panel would re-enter the feature in the middle of its run, another
// feature's run would start on top of it (decimating the scan a bake reads),
// and a delete of the object would pull the data out from under it. While a
// guard lives the feature counts as running: its own hooks return at once,
// its drop panel is disabled, the hooks of every other feature are refused
// with the alert `refusedRunText`, and the scene commands that delete or
// rebuild objects refuse with `refusedSceneEditText`.
//
// The boundary turns an exception thrown by a hook into what the user sees:
// std::bad_alloc into the alert "Couldn't allocate enough memory!", any other
// exception into an "Error:" log line and an alert with its text; then the
// feature's own recovery (its reset) runs, the progress display ends and the
// cursor comes back.
class LcFeatureRun
{
public:
    // Marks the feature running and disables its panel (by panel id; an
    // empty id or a missing panel leaves the panels alone).
    LcFeatureRun(LcObjectFeature* feature, const QString& panelId);
    ~LcFeatureRun();
    LcFeatureRun(const LcFeatureRun&) = delete;
    LcFeatureRun& operator=(const LcFeatureRun&) = delete;

    static bool isRunning(const LcObjectFeature* feature);
    // True while any feature of the program runs.
    static bool anyRunning();

    // Runs the hook body under a guard and inside the exception boundary.
    // Returns false without calling it while the feature itself runs
    // (quietly) or, reached from the event loop turned by a running feature,
    // while any other runs (with the refusal alert); false when the body
    // threw (after `recover` ran); true otherwise.
    static bool guarded(LcObjectFeature* feature, const QString& panelId,
                        const std::function<void()>& body, const std::function<void()>& recover);

    // Repaints the views for the feature. Each repaint is a whole synchronous
    // frame (seconds on a big scan), so the repaints a running hook asks for
    // come as one when it ends.
    static void repaint(LcObjectFeature* feature);

    // Marks a turn of the event loop that a running feature gives (its
    // progress display turns it): what arrives there comes from the user,
    // so another feature's hook reached from it is refused. A hook reached
    // from a run's own work (the features of an object it creates, the
    // widgets of a panel it sets) is part of that run and goes ahead.
    class EventPass
    {
    public:
        EventPass();
        ~EventPass();
        EventPass(const EventPass&) = delete;
        EventPass& operator=(const EventPass&) = delete;
    };

    // Gives the event loop a turn from inside a run, marked as an EventPass
    // while any feature runs, so another feature's hook reached from it is
    // refused. Every place that turns the event loop during a run goes
    // through here.
    static void letUserEventsRun();

    // A run's panel shows its disabled look once the run has lasted this
    // many milliseconds (0: at once); see the constructor.
    static int panelFirstDrawMs;

    // The alerts of what a running feature refuses.
    static const char* refusedRunText();
    static const char* refusedSceneEditText();

    // For the scene commands that delete or rebuild objects: while a feature
    // runs, shows `refusedSceneEditText` and returns true (the command must
    // not run); false otherwise.
    static bool refuseSceneEdit(LcInterfaceServices* hub);

private:
    void releasePanelDrawing();

    LcObjectFeature* feature;
    bool panelWasEnabled = true;
    QString panelId;
    // The panel whose drawing this run holds back, and since when.
    QPointer<QWidget> heldPanel;
    QElapsedTimer panelHeldSince;
};
