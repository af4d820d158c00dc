// The core dialogs under a real main window: About and Preferences.
#include "app/LcCore.h"
#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcPreferences.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + "/" + name, to + "/" + name);
}

class CoreDialogsTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        const QString data = ZV_DATA_DIR;
        copyFolder(data + "/preferences", "preferences");
        copyFolder(data + "/defaults/preferences", "defaults/preferences");
        copyFolder(data + "/ui/preferences", "ui/preferences");
        QFile::copy(data + "/ui/about.ui", "ui/about.ui");
        window = std::make_unique<Zovidiz>(hub->path(), hub->path(), true);
        window->show();
        core = static_cast<LcCore*>(window->extensionManager->modules.value(0));
    }
    void TearDown() override
    {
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
    hub->dialogs.answerDialog([&seen](QDialog* dialog) {
        for (const char* name : {"about_version", "about_buildNumber", "about_buildDate"})
            seen << dialog->findChild<QLabel*>(name)->text();
        return 0;
    });
    EXPECT_TRUE(core->runCommand("about"));
    EXPECT_EQ(seen, QStringList({"3.00 RC1", "27290", "01/17/22 10:34:56"}));
    EXPECT_EQ(hub->dialogs.callsOf("dialog")[0].title, "About Zovidiz");
}

TEST_F(CoreDialogsTest, PreferencesSaveCancelAndRestoreDefaults)
{
    ASSERT_TRUE(core);
    const int factory = prefs()->getInt("undoLevels");
    auto edit = [](int value, bool restoreFirst, int result) {
        return [=](QDialog* dialog) {
            auto* tabs = dialog->findChild<QTabWidget*>();
            EXPECT_EQ(tabs->count(), 7);
            EXPECT_EQ(tabs->tabText(0), "Baking");  // forms in file-name order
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
