// The dialogs of the command module: About, Preferences and (until the
// camera exists) the turntable's checks.
#include "app/LcCore.h"
#include "app/LcCoreHandlers.h"

#include "app/LcDialogs.h"
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "common/LcUtils.h"
#include "framework/LcDialog.h"
#include "framework/LcLambdaInterfaceHandler.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
const char* const webSiteUrl = "https://zovidiz.org";
}  // namespace

// --- About -------------------------------------------------------------------

void LcCore::showAboutDialog()
{
    auto* dialog = new LcDialog(QStringLiteral("About Zovidiz"), false, false, nullptr);
    dialog->setWindowFlags(Qt::Dialog);
    // The dialog is deleted by hand at the end of this method. If closing deleted it as well, that
    // would be a second delete.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->loadForm(QStringLiteral("ui/about.ui"), interface);
    dialog->addButtonStretch();
    dialog->addBottomButton(QStringLiteral("Close"), QStringLiteral("about_close"), 0, true);
    dialog->setDefaultButton(QStringLiteral("about_close"));
    auto* handler = new LcLambdaInterfaceHandler(QStringLiteral("about_lambdaHandler"), connection);
    handler->setupWidgets(dialog);
    handler->setTextValue(QStringLiteral("about_version"),
                          QStringLiteral("3") + QStringLiteral(".") + QStringLiteral("00") +
                              QStringLiteral(" ") + QStringLiteral("RC1"));
    handler->setTextValue(QStringLiteral("about_buildNumber"), QStringLiteral("27290"));
    handler->setTextValue(QStringLiteral("about_buildDate"), lcBuildDate());
    // The callback holds the dialog's pointer, so it must not run after the dialog is gone.
    // done(1) ends the dialog; its result isn't used here.
    handler->addButtonCallback(QStringLiteral("about_website"), [dialog]() {
        // Opening the browser never waits for it.
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(webSiteUrl)));
        dialog->done(1);
    });
    LcDialogs::current().runDialog(dialog);
    // The handler goes first, because it was set up on the dialog's widgets and its callback
    // refers to the dialog.
    handler->disconnect();
    delete handler;
    delete dialog;
}

// --- Preferences ---------------------------------------------------------------

LcPreferencesHandler::LcPreferencesHandler(LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(QStringLiteral("name"), connection, parent)
{
    // The copy starts out equal to the global preferences, so saving without an edit writes the
    // same values back. If there are no global preferences, it stays as constructed.
    workingCopy = new LcPreferences(interface, this);
    if (preferences)
        copyPreferences(workingCopy, preferences);
}

void LcPreferencesHandler::onButtonClicked(const QString& button)
{
    if (button != QLatin1String("preferences_restoreDefaults"))
        return;
    lcLog(interface, "Restore default preferences...");
    // The defaults are loaded into the copy only, so Cancel still leaves the global preferences as
    // they were. The widgets must be rewritten afterwards, or the tabs would go on showing the old
    // values.
    if (interface)
        interface->loadPreferences(QStringLiteral("defaults/preferences/"), workingCopy);
    writePropertiesToWidgets(workingCopy);
    lcLog(interface, "Done");
}

void LcPreferencesHandler::onPropertyChanged(const QString& changed)
{
    const QByteArray key = changed.toUtf8();
    // A changed property that the copy doesn't have is ignored, so a widget that stands for no
    // preference adds no key to it.
    if (!hasProperty(workingCopy, changed) || !properties)
        return;
    // Straight into the copy's store: nobody listens to the copy.
    workingCopy->putValue(key, getPropertyValue(properties, changed));
}

// The widgets feed the handler's working copy while the dialog is open. Only result 1, the code
// given to the Save button, carries the copy over to the global preferences; any other result
// drops it along with the handler.
void LcCore::showPreferencesDialog()
{
    QWidget* mainWindow = interface ? interface->getDialogParent() : nullptr;
    auto* dialog = new LcDialog(QStringLiteral("Preferences"), true, false, mainWindow);
    auto* handler = new LcPreferencesHandler(connection);
    dialog->addBottomButton(QStringLiteral("Restore Defaults"),
                            QStringLiteral("preferences_restoreDefaults"), 2, false);
    dialog->addButtonStretch();
    dialog->addBottomButton(QStringLiteral("Save"), QStringLiteral("preferences_save"), 1, true);
    dialog->addBottomButton(QStringLiteral("Cancel"), QStringLiteral("preferences_cancel"), 0, true);

    auto* tabs = new QTabWidget();
    tabs->setObjectName(QStringLiteral("preferencesTabs"));
    // The path is relative, so it is looked up from the current directory of the process. The
    // sorted file names set the order of the tabs.
    QStringList paths = QDir(QStringLiteral("ui/preferences"))
                            .entryList(QStringList() << QStringLiteral("*.ui"), QDir::Files, QDir::Name);
    std::sort(paths.begin(), paths.end());
    for (const QString& file : qAsConst(paths)) {
        // Each .ui file in the folder becomes a tab titled with the form's window title, so a new
        // page needs no change here.
        QWidget* form = handler->loadWidget(QStringLiteral("ui/preferences/") + file, tabs);
        tabs->addTab(form, form->windowTitle());
    }
    dialog->setContentWidget(tabs);
    dialog->setDefaultButton(QStringLiteral("preferences_save"));
    // Comes after the tabs are in the dialog, so that the handler finds the widgets of every page,
    // and before the values are written into them.
    handler->setupWidgets(dialog);
    if (preferences)
        handler->writePropertiesToWidgets(preferences);

    dialog->open();
    if (interface)
        interface->centerOnScreen(dialog);
    const int result = LcDialogs::current().runDialog(dialog);
    if (result == 1 && preferences) {
        // Goes through the copy's keys and skips those the global preferences don't have, so
        // saving can't add a key to them.
        for (const QString& key : getPropertyNames(handler->workingCopy)) {
            if (hasProperty(preferences, key))
                preferences->setValue(key, getPropertyValue(handler->workingCopy, key));
        }
        // Saved before the reload, so that the reload finds the new values.
        preferences->saveAll();
        lcLog(interface, "Reload preferences...");
        if (interface)
            interface->reloadGlobalPreferences();
        lcLog(interface, "Done");
    }
    delete handler;
    delete dialog;
}

// --- Turntable -----------------------------------------------------------------

namespace {
// The camera checks of the turntable: a warning line and an alert each.
bool turntableCameraUsable(LcInterfaceServices* interface, const LcTurntableCamera* camera)
{
    // Stays null while the camera is usable. The null test has to come first, since the other two
    // call methods of the camera. The check is made on button clicks and again before rendering,
    // because the camera may have become unavailable in between.
    const char* problem = nullptr;
    if (!camera || !camera->isAvailable())
        problem = "No active camera!";
    else if (camera->isOrthographic())
        problem = "This feature works only with the perspective view!";
    if (!problem)
        return true;
    lcLog(interface, "Warning:", problem);
    if (interface)
        interface->alert(problem);
    return false;
}
}  // namespace

LcTurntableHandler::LcTurntableHandler(LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(QStringLiteral("name"), connection, parent)
{
}

void LcTurntableHandler::onButtonClicked(const QString& button)
{
    // Guards every button of the dialog, so without a usable perspective camera not even a file
    // name can be chosen.
    if (!turntableCameraUsable(interface, camera))
        return;
    if (button == QLatin1String("turntable_setFileName")) {
        QString file;
        if (!interface ||
            !interface->getSaveFileName(file, QStringLiteral("Set turntable base file name"),
                                        QString(), QStringLiteral("PNG Image Files (*.png)")) ||
            file.isEmpty())
            return;
        // completeBaseName drops only the last suffix: "/shots/walk.v2.png" gives the base name
        // "walk.v2" and the folder "/shots".
        baseName = QFileInfo(file).completeBaseName();
        folder = QFileInfo(file).absolutePath();
        lcLog(interface, "Set file base name", baseName);
        lcLog(interface, "Set file folder", folder);
        setTextValue(QStringLiteral("turntable_fileName"), file);
    } else if (button == QLatin1String("turntable_currentX")) {
        // The cast drops the fraction: a rotation of 12.7 degrees is entered as 12.
        setIntValue(QStringLiteral("turntable_xAngle"), int(camera->getRotationX()));
    } else if (button == QLatin1String("turntable_currentY")) {
        setIntValue(QStringLiteral("turntable_startY"), int(camera->getRotationY()));
    } else if (button == QLatin1String("turntable_currentZoom")) {
        // The field shows the distance without its sign, and renderTurntable negates it again: a
        // camera at -5 is shown as 5 and set back to -5.
        setFloatValue(QStringLiteral("turntable_zoom"), std::fabs(camera->getDistance()));
    }
}

void LcCore::showTurntableDialog()
{
    QWidget* mainWindow = interface ? interface->getDialogParent() : nullptr;
    auto* dialog = new LcDialog(QStringLiteral("Create Turntable Animation"), false, false, mainWindow);
    auto* handler = new LcTurntableHandler(connection);
    // Set before the dialog can send a click, because the handler's buttons check the camera
    // first.
    handler->camera = turntableCamera;
    dialog->addButtonStretch();
    dialog->addBottomButton(QStringLiteral("Create"), QStringLiteral("turntable_create"), 1, true);
    dialog->addBottomButton(QStringLiteral("Cancel"), QStringLiteral("turntable_cancel"), 0, true);
    dialog->loadForm(QStringLiteral("ui/turntable.ui"), interface);
    dialog->setDefaultButton(QStringLiteral("none"));
    handler->setupWidgets(dialog);
    dialog->open();
    if (interface)
        interface->centerOnScreen(dialog);
    // Rendering starts after the dialog has ended but before it is deleted: renderTurntable still
    // reads the widgets through the handler.
    if (LcDialogs::current().runDialog(dialog) == 1)
        renderTurntable(handler);
    delete handler;
    delete dialog;
}

void LcCore::renderTurntable(LcTurntableHandler* handler)
{
    lcLog(interface, "Create turntable animation");
    if (!handler)
        return;
    // Must come before the values are fetched below, as they are read from the handler's
    // properties and not from the widgets.
    handler->readWidgetsIntoProperties();
    LcTurntableCamera* camera = handler->camera;
    if (!turntableCameraUsable(interface, camera))
        return;
    // The base name is first set by the file chooser, so a file must have been chosen once. After
    // that the path in the text field decides.
    if (handler->baseName.isEmpty()) {
        lcLog(interface, "Warning:", "No base file name set!");
        if (interface)
            interface->alert("No base file name set!");
        return;
    }
    LcProperties* values = handler->properties;
    const QString file = values->getString("turntable_fileName");
    // A path edited by hand after choosing counts.
    handler->baseName = QFileInfo(file).completeBaseName();
    handler->folder = QFileInfo(file).absolutePath();
    const int frames = values->getInt("turntable_numFrames");
    const bool reverse = values->getBool("turntable_reverse");
    const int startY = values->getInt("turntable_startY");
    const int xAngle = values->getInt("turntable_xAngle");
    const float zoom = values->getFloat("turntable_zoom");
    const int width = values->getInt("turntable_w");
    const int height = values->getInt("turntable_h");
    const bool showStats = values->getBool("turntable_showStats");
    // The frames split a full turn evenly: 36 frames give 10 degrees each, and the last stands at
    // 350 from the start, so a looped animation doesn't show the first view twice. With no frames
    // the step is 0 and the loop doesn't run.
    const float step = frames > 0 ? float(360.0 / double(float(frames))) : 0.0f;
    lcLog(interface, "File base name", handler->baseName);
    lcLog(interface, "File folder", handler->folder);
    lcLog(interface, "Frames", frames);
    lcLog(interface, "Reverse", reverse);
    lcLog(interface, "Num frames", frames);
    lcLog(interface, "Start Y", startY);
    lcLog(interface, "X angle", xAngle);
    lcLog(interface, "Zoom", -zoom);
    lcLog(interface, "Resolution", width, " X ", height);
    lcLog(interface, "Hide stats", showStats);
    lcLog(interface, "Angle step", step);

    // The user's view is kept here and put back after the loop. The loop must therefore be left
    // with break, not return, or the camera would stay where the turntable left it.
    const float panX = camera->getPanX();
    const float panY = camera->getPanY();
    const float rotationX = camera->getRotationX();
    const float rotationY = camera->getRotationY();
    const float distance = camera->getDistance();
    camera->setPanX(0.0f);
    camera->setPanY(0.0f);
    camera->setRotationX(float(xAngle));
    camera->setRotationY(float(startY));
    camera->setDistance(-zoom);

    float angle = float(startY);
    for (int i = 0; i < frames; ++i) {
        camera->setRotationY(angle);
        // The division is on integers: 4 frames report 1, 25, 50 and 74.
        if (interface) {
            // 1 to 99: the display stays up for every frame.
            interface->setProgress(QStringLiteral("Rendering turntable..."), 1 + i * 98 / frames);
            interface->repaint();
        }
        // The frame number is padded with zeros to five digits, as in "walk_00007.png", so that
        // sorting by name keeps the frames in order.
        const QString name = handler->folder + QLatin1Char('/') + handler->baseName +
                             QLatin1Char('_') + QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')) +
                             QStringLiteral(".png");
        lcLog(interface, "Frame", i, name);
        if (interface && !interface->renderViewportToFile(name, width, height, showStats, true)) {
            // A frame that cannot be written ends the run: later ones would fail alike.
            interface->endProgress();
            interface->alertText(QStringLiteral("Couldn't write the turntable frame ") + name);
            break;
        }
        // The angle itself isn't wrapped; the camera's setter does that once. From 90 in steps of
        // 10, frame 35 asks for 440, which becomes 80; in reverse it asks for -260, which becomes
        // 100.
        angle = reverse ? angle - step : angle + step;
        // Asked after the frame is written, so a cancelled run keeps the frames made so far, this
        // one included.
        if (interface && interface->takeCancelRequest()) {
            interface->endProgress();
            break;
        }
    }
    camera->setPanX(panX);
    camera->setPanY(panY);
    camera->setRotationX(rotationX);
    camera->setRotationY(rotationY);
    camera->setDistance(distance);
    if (interface)
        interface->endProgress();
    lcLog(interface, "Done");
}
