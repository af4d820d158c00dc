#include "framework/LcFeatureRun.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "ui/widgets/LcDropPanel.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QTimer>

#include <exception>
#include <new>

namespace
{

// The features whose hooks run now (GUI thread only).
QSet<const LcObjectFeature*>& runningFeatures()
{
    static QSet<const LcObjectFeature*> features;
    return features;
}

// The running features that asked for a repaint.
QSet<const LcObjectFeature*>& pendingRepaints()
{
    static QSet<const LcObjectFeature*> features;
    return features;
}

LcDropPanel* findPanel(LcObjectFeature* feature, const QString& panelId)
{
    if (!feature || !feature->object || panelId.isEmpty())
        return nullptr;
    for (LcDropPanel* panel : qAsConst(feature->object->dropPanels))
    {
        if (panel && panel->getPanelName() == panelId)
            return panel;
    }
    return nullptr;
}

// How deep the event loop turned by running features is nested now.
int eventPassDepth = 0;

// The guards alive now, innermost last (GUI thread only).
QList<LcFeatureRun*>& liveRuns()
{
    static QList<LcFeatureRun*> runs;
    return runs;
}

// A click on another panel reaches every feature of that object, each with
// its own guarded hook: the user hears of the refusal once per object and
// turn of the event loop, not once per feature. The mark clears on the next
// turn, armed only after the alert's own dialog has closed.
void alertRefusedRun(LcObjectFeature* feature)
{
    static const LcObject* alerted = nullptr;
    static bool clearing = false;
    LcInterfaceServices* hub = feature->interface;
    if (!hub || (feature->object && feature->object == alerted))
        return;
    hub->alertText(QString::fromLatin1(LcFeatureRun::refusedRunText()));
    alerted = feature->object;
    if (!clearing)
    {
        clearing = true;
        QTimer::singleShot(0, []() {
            alerted = nullptr;
            clearing = false;
        });
    }
}

}  // namespace

LcFeatureRun::EventPass::EventPass()
{
    ++eventPassDepth;
}

LcFeatureRun::EventPass::~EventPass()
{
    --eventPassDepth;
}

int LcFeatureRun::panelFirstDrawMs = 250;

void LcFeatureRun::letUserEventsRun()
{
    // Runs that outlived their quiet start show their disabled panels now.
    for (LcFeatureRun* run : QList<LcFeatureRun*>(liveRuns()))
        if (run->heldPanel && run->panelHeldSince.elapsed() >= panelFirstDrawMs)
            run->releasePanelDrawing();
    if (anyRunning())
    {
        EventPass pass;
        QCoreApplication::processEvents();
    }
    else
        QCoreApplication::processEvents();
}

const char* LcFeatureRun::refusedRunText()
{
    return "Can't start a feature while another feature is running!";
}

const char* LcFeatureRun::refusedSceneEditText()
{
    return "Can't change the scene while a feature is running!";
}

bool LcFeatureRun::refuseSceneEdit(LcInterfaceServices* hub)
{
    if (!anyRunning())
        return false;
    if (hub)
        hub->alertText(QString::fromLatin1(refusedSceneEditText()));
    return true;
}

LcFeatureRun::LcFeatureRun(LcObjectFeature* feature, const QString& panelId)
    : feature(feature), panelId(panelId)
{
    runningFeatures().insert(feature);
    liveRuns().append(this);
    if (LcDropPanel* panel = findPanel(feature, panelId))
    {
        panelWasEnabled = panel->isEnabled();
        // The panel takes no input from here on, but drawing its disabled
        // look puts the whole window on screen once at the run's first
        // progress and once more after it (the viewport is composed into it
        // with OpenGL): for a run over within panelFirstDrawMs, such as a
        // preview click, that is a large share of its time for a greying
        // hardly seen. Its drawing waits for that long; a run that ends
        // sooner has the panel drawn by the frame that shows its result.
        if (panelFirstDrawMs > 0 && panel->isVisible() && panel->updatesEnabled())
        {
            panel->setUpdatesEnabled(false);
            heldPanel = panel;
            panelHeldSince.start();
        }
        panel->setEnabled(false);
    }
}

LcFeatureRun::~LcFeatureRun()
{
    runningFeatures().remove(feature);
    liveRuns().removeAll(this);
    if (LcDropPanel* panel = findPanel(feature, panelId))
        panel->setEnabled(panelWasEnabled);
    releasePanelDrawing();
}

void LcFeatureRun::releasePanelDrawing()
{
    if (!heldPanel)
        return;
    QWidget* panel = heldPanel;
    heldPanel = nullptr;
    panel->setUpdatesEnabled(true);
}

bool LcFeatureRun::isRunning(const LcObjectFeature* feature)
{
    return runningFeatures().contains(feature);
}

bool LcFeatureRun::anyRunning()
{
    return !runningFeatures().isEmpty();
}

void LcFeatureRun::repaint(LcObjectFeature* feature)
{
    if (!feature)
        return;
    if (isRunning(feature))
        pendingRepaints().insert(feature);
    else if (feature->interface)
        feature->interface->repaint();
}

bool LcFeatureRun::guarded(LcObjectFeature* feature, const QString& panelId,
                           const std::function<void()>& body, const std::function<void()>& recover)
{
    if (!feature || isRunning(feature))
        return false;
    LcInterfaceServices* hub = feature->interface;
    if (anyRunning() && eventPassDepth > 0)
    {
        alertRefusedRun(feature);
        return false;
    }
    bool failed = false;
    {
        LcFeatureRun run(feature, panelId);
        try
        {
            body();
        }
        catch (const std::bad_alloc&)
        {
            failed = true;
            if (hub)
                hub->alertOutOfMemory();
        }
        catch (const std::exception& error)
        {
            failed = true;
            lcLog(hub, "Error:", error.what());
            if (hub)
                hub->alertText(QStringLiteral("Error: ") + QString::fromLocal8Bit(error.what()));
        }
        catch (...)
        {
            failed = true;
            lcLog(hub, "Error:", "unknown exception");
            if (hub)
                hub->alertText(QStringLiteral("Error: unknown exception"));
        }
    }
    if (pendingRepaints().remove(feature) && hub)
        hub->repaint();
    if (!failed)
        return true;
    // The recovery may itself run out of memory; nothing may escape a hook.
    try
    {
        if (recover)
            recover();
    }
    catch (...)
    {
    }
    if (hub)
    {
        hub->endProgress();
        hub->restoreCursor();
    }
    return false;
}
