// The core dialogs under a real main window: About and Preferences.
#include "app/LcCore.h"
#include "app/LcCoreHandlers.h"
#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcPreferences.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QUndoStack>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Copies only the files directly inside the source folder, since QDir::Files leaves subfolders
// out. mkpath also creates missing parents, so "defaults/preferences" works without a "defaults"
// folder. QFile::copy does not overwrite, so a file already at the target stays as it is.
void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + "/" + name, to + "/" + name);
}

// Each test gets its own main window, built on the hub's folder after the preference files and
// forms are copied there. Tests then run commands on the core and script the dialogs through the
// hub.
class CoreDialogsTest : public HubFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the window below is built from the hub's
        // path.
        HubFixture::SetUp();
        const QString data = ZV_DATA_DIR;
        copyFolder(data + "/preferences", "preferences");
        copyFolder(data + "/defaults/preferences", "defaults/preferences");
        copyFolder(data + "/ui/preferences", "ui/preferences");
        QFile::copy(data + "/ui/about.ui", "ui/about.ui");
        window = std::make_unique<Zovidiz>(hub->path(), hub->path(), true);
        window->show();
        // value(0) gives null for an empty list, which the tests catch with ASSERT_TRUE(core). The
        // cast itself checks nothing, so the core has to stay the first module.
        core = static_cast<LcCore*>(window->extensionManager->modules.value(0));
    }
    void TearDown() override
    {
        // The window goes before the hub it was built on. The core came from the window's module
        // list, so it is not deleted here and must not be used after this.
        window.reset();
        HubFixture::TearDown();
    }
    // How many times a property line for the name appears in all preference files.
    int linesFor(const QString& name)
    {
        int count = 0;
        for (const QString& file : QDir("preferences").entryList(QDir::Files)) {
            QFile f("preferences/" + file);
            f.open(QIODevice::ReadOnly);
            // The closing quote is part of the search text, so a longer name that merely starts
            // with this one is not counted. Two lines in one file count as 2, the same as one line
            // in each of two files.
            count += QString::fromUtf8(f.readAll()).count("name=\"" + name + "\"");
        }
        return count;
    }
    LcPreferences* prefs() { return window->globalPreferences; }

    std::unique_ptr<Zovidiz> window;
    LcCore* core = nullptr;
};

}  // namespace

TEST_F(CoreDialogsTest, AboutShowsTheVersion)
{
    ASSERT_TRUE(core);
    QStringList seen;
    // The lambda runs while the dialog is open, so the labels are read before it closes. The list
    // is filled during runCommand, and the size check afterwards also catches a dialog that never
    // opened.
    hub->dialogs.answerDialog([&seen](QDialog* dialog) {
        for (const char* name : {"about_version", "about_buildNumber", "about_buildDate"})
            seen << dialog->findChild<QLabel*>(name)->text();
        return 0;
    });
    EXPECT_TRUE(core->runCommand("about"));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.mid(0, 2), QStringList({"3.00 RC1", "27290"}));
    // The build's own date: a real moment, not later than now.
    const QDateTime built = QDateTime::fromString(seen[2], "MM/dd/yy hh:mm:ss").addYears(100);
    // Qt reads a two-digit year as 19yy, hence the hundred years added above: "25" parses as 1925
    // and becomes 2025.
    EXPECT_TRUE(built.isValid()) << seen[2].toStdString();
    // One day of slack keeps a build clock in another time zone from failing the test.
    EXPECT_LE(built, QDateTime::currentDateTime().addDays(1)) << seen[2].toStdString();
    EXPECT_GE(built.date().year(), 2024) << seen[2].toStdString();
    EXPECT_EQ(hub->dialogs.callsOf("dialog")[0].title, "About Zovidiz");
}

TEST_F(CoreDialogsTest, PreferencesSaveCancelAndRestoreDefaults)
{
    ASSERT_TRUE(core);
    const int factory = prefs()->getInt("undoLevels");
    // Builds a scripted answer for the preferences dialog. A negative value leaves the spin box
    // alone, and result 1 saves while 0 cancels. The arguments are captured by copy because the
    // returned lambda runs after this call has ended.
    auto edit = [](int value, bool restoreFirst, int result) {
        return [=](QDialog* dialog) {
            auto* tabs = dialog->findChild<QTabWidget*>();
            EXPECT_EQ(tabs->count(), 7);
            EXPECT_EQ(tabs->tabText(0), "Baking");  // forms in file-name order
            // The restore click comes before the new value is set, as it would otherwise overwrite
            // that value.
            if (restoreFirst)
                dialog->findChild<QPushButton*>("preferences_restoreDefaults")->click();
            if (value >= 0)
                dialog->findChild<QSpinBox*>("undoLevels")->setValue(value);
            return result;
        };
    };
    // Cancel applies nothing.
    hub->dialogs.answerDialog(edit(77, false, 0));
    EXPECT_TRUE(core->runCommand("preferences"));
    EXPECT_EQ(prefs()->getInt("undoLevels"), factory);

    // Save applies, writes each line once and reloads.
    hub->dialogs.answerDialog(edit(77, false, 1));
    EXPECT_TRUE(core->runCommand("preferences"));
    EXPECT_EQ(prefs()->getInt("undoLevels"), 77);
    EXPECT_EQ(linesFor("undoLevels"), 1);
    // This preference was not edited, so it shows that saving does not duplicate the untouched
    // lines either.
    EXPECT_EQ(linesFor("maximizeOnStart"), 1);

    // The dialog shows the current values.
    int shown = -1;
    hub->dialogs.answerDialog([&shown](QDialog* dialog) {
        shown = dialog->findChild<QSpinBox*>("undoLevels")->value();
        return 0;
    });
    core->runCommand("preferences");
    EXPECT_EQ(shown, 77);

    // Restore Defaults, then Cancel: untouched.
    hub->dialogs.answerDialog(edit(-1, true, 0));
    core->runCommand("preferences");
    EXPECT_EQ(prefs()->getInt("undoLevels"), 77);

    // Restore Defaults, then Save: the factory value comes back, once.
    hub->dialogs.answerDialog(edit(-1, true, 1));
    core->runCommand("preferences");
    EXPECT_EQ(prefs()->getInt("undoLevels"), factory);
    EXPECT_EQ(linesFor("undoLevels"), 1);
}

namespace {

// A perspective camera that records every Y rotation it is given.
class RecordingCamera : public LcTurntableCamera
{
public:
    // The start values differ from each other and from zero, so the checks after a run can tell a
    // restored camera from a reset one.
    float panX = 3, panY = 4, rotationX = 15, rotationY = 123, distance = -9;
    QList<float> rotationsY;
    bool isOrthographic() const override { return false; }
    float getPanX() const override { return panX; }
    float getPanY() const override { return panY; }
    float getRotationX() const override { return rotationX; }
    float getRotationY() const override { return rotationY; }
    float getDistance() const override { return distance; }
    void setPanX(float v) override { panX = v; }
    void setPanY(float v) override { panY = v; }
    void setRotationX(float v) override { rotationX = wrap(v); }
    void setRotationY(float v) override
    {
        // The wrapped angle is what gets recorded, so the tests compare against values such as 350
        // and not -10.
        rotationY = wrap(v);
        rotationsY << rotationY;
    }
    void setDistance(float v) override { distance = v; }
    // Corrects by a single turn, which is enough from -360 up to just below 720: -10 gives 350,
    // 360 gives 0 and 370 gives 10.
    static float wrap(float v) { return v < 0 ? v + 360 : (v >= 360 ? v - 360 : v); }
};

// A GL viewport painted in one colour.
class ClearViewport : public QOpenGLWidget, protected QOpenGLFunctions
{
protected:
    // The GL function pointers must be resolved with the context current, before paintGL makes its
    // first call.
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

}  // namespace

TEST_F(CoreDialogsTest, TurntableWritesEveryFrameAndRestoresTheCamera)
{
    ASSERT_TRUE(core);
    QFile::copy(QString(ZV_DATA_DIR) + "/ui/turntable.ui", "ui/turntable.ui");
    auto* viewport = new ClearViewport();
    // The main window takes ownership of the viewport, so the test does not delete it.
    window->setCentralWidget(viewport);
    RecordingCamera camera;
    core->turntableCamera = &camera;
    QDir().mkpath("frames");
    const QString base = QDir("frames").absoluteFilePath("base.png");
    auto create = [this](const QString& file, bool reverse) {
        return [this, file, reverse](QDialog* dialog) {
            // The file answer is queued just before the click that opens the file dialog. An empty
            // name skips both, which leaves the base name unset.
            if (!file.isEmpty()) {
                hub->dialogs.answerFile(file);
                dialog->findChild<QPushButton*>("turntable_setFileName")->click();
            }
            dialog->findChild<QSpinBox*>("turntable_numFrames")->setValue(36);
            dialog->findChild<QSpinBox*>("turntable_w")->setValue(32);
            dialog->findChild<QSpinBox*>("turntable_h")->setValue(24);
            dialog->findChild<QCheckBox*>("turntable_reverse")->setChecked(reverse);
            return 1;
        };
    };
    // Counts the alerts since the test began, so the expected number grows from 1 to 2 over the
    // runs below.
    auto alerts = [this] { return hub->dialogs.callsOf("message").size(); };

    // Without a chosen file name nothing is rendered.
    hub->dialogs.answerDialog(create(QString(), false));
    core->runCommand("turntable");
    ASSERT_EQ(alerts(), 1);
    EXPECT_EQ(hub->dialogs.callsOf("message")[0].text, "No base file name set!");
    EXPECT_TRUE(camera.rotationsY.isEmpty());

    hub->dialogs.answerDialog(create(base, false));
    core->runCommand("turntable");
    EXPECT_EQ(alerts(), 1);
    ASSERT_EQ(camera.rotationsY.size(), 1 + 36 + 1);  // start, frames, restore
    // Entry 0 is the start angle, so frame i sits at index 1 + i. With 36 frames the step is 360 /
    // 36 = 10 degrees, and frame 7 is at 70.
    for (int i = 0; i < 36; ++i)
        EXPECT_FLOAT_EQ(camera.rotationsY[1 + i], 10.0f * i);
    for (int i = 0; i < 36; ++i)
        EXPECT_TRUE(QFile::exists(QString("frames/base_%1.png").arg(i, 5, 10, QChar('0')))) << i;
    // Numbering starts at 0, so the last of the 36 files is base_00035.png.
    EXPECT_FALSE(QFile::exists("frames/base_00036.png"));
    const QImage frame("frames/base_00007.png");
    // An image that failed to load has size 0 x 0 and stops the test here, before the pixel is
    // read.
    ASSERT_EQ(frame.size(), QSize(32, 24));
    EXPECT_EQ(QColor(frame.pixel(16, 12)), QColor(0, 255, 0));  // grabbed from GL, not black
    EXPECT_EQ(camera.rotationY, 123.0f);
    EXPECT_EQ(camera.distance, -9.0f);
    EXPECT_EQ(camera.panX, 3.0f);
    EXPECT_FALSE(interface->isCancelRequested());

    // Reversed: the second frame is at 350 degrees.
    camera.rotationsY.clear();
    hub->dialogs.answerDialog(create(base, true));
    core->runCommand("turntable");
    ASSERT_GE(camera.rotationsY.size(), 3);
    // Index 2 follows the start entry and frame 0, so the angle is 360 - 10 = 350.
    EXPECT_FLOAT_EQ(camera.rotationsY[2], 350.0f);

    // A folder that cannot be written stops at the first frame, with an alert.
    camera.rotationsY.clear();
    hub->dialogs.answerDialog(create("/nonexistent-folder/turn.png", false));
    core->runCommand("turntable");
    EXPECT_EQ(alerts(), 2);
    // Start, one frame that could not be saved, then the restore: the camera is put back after a
    // failure too.
    EXPECT_EQ(camera.rotationsY.size(), 1 + 1 + 1);
    EXPECT_EQ(camera.rotationY, 123.0f);
}

TEST_F(CoreDialogsTest, ViewPreferencesShowAndHideTheirDocks)
{
    ASSERT_TRUE(core);
    auto* history = window->findChild<QDockWidget*>("historyView");
    ASSERT_TRUE(history);
    prefs()->setValue("historyView", false);
    // isHidden reads the dock's own flag and does not depend on whether its parents are on screen.
    // No command or dialog runs in between, so setting the value must itself reach the dock.
    EXPECT_TRUE(history->isHidden());
    prefs()->setValue("historyView", true);
    EXPECT_FALSE(history->isHidden());
    // Any change re-applies the undo levels.
    prefs()->setValue("undoLevels", 7);
    prefs()->setValue("windowWidth", 900);
    // QUndoStack accepts a new limit only while it is empty, and this test pushes no command
    // before setting it.
    EXPECT_EQ(window->undoStack->undoLimit(), 7);
}
