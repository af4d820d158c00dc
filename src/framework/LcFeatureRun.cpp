#include "framework/LcFeatureRun.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "ui/widgets/LcDropPanel.h"

#include <QSet>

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

}  // namespace

LcFeatureRun::LcFeatureRun(LcObjectFeature* feature, const QString& panelId)
    : feature(feature), panelId(panelId)
{
    runningFeatures().insert(feature);
    if (LcDropPanel* panel = findPanel(feature, panelId))
    {
        panelWasEnabled = panel->isEnabled();
        panel->setEnabled(false);
    }
}

LcFeatureRun::~LcFeatureRun()
{
    runningFeatures().remove(feature);
    if (LcDropPanel* panel = findPanel(feature, panelId))
        panel->setEnabled(panelWasEnabled);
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
