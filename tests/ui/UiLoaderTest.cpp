// The form loader: the program's own widgets by class name, toolkit widgets,
// no plugin folders, and a placeholder for forms that cannot be loaded.
#include "ui/LcUiLoader.h"
#include "ui/widgets/LcColorButton.h"
#include "ui/widgets/LcFalloffControl.h"
#include "ui/widgets/LcVector3DControl.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <memory>

namespace
{
// Creates widgets through the form loader, singly by class name and from whole form files, and
// checks their class, name and parent. Forms are found below the source folder given at build
// time, so the tests do not depend on the working directory. A loader object can be used directly,
// or the static loadForm can be given a path; the latter answers a form it cannot load with an
// empty widget and a line in the log. One test also reads the process's memory map to see whether
// either way brought in a plugin library.
QString formPath(const char* name)
{
    return QStringLiteral(ZV_SOURCE_DIR "/tests/ui/forms/") + QLatin1String(name);
}
}  // namespace

TEST(UiLoader, CreatesOwnAndToolkitWidgetsByClassName)
{
    struct Case
    {
        const char* className;
        const char* expectedClass;  // null: nothing is created
    };
    // The name used in forms need not be the C++ class name: "LcVec3Control" creates an
    // LcVector3DControl, while "LcVector3DControl" itself is not known and gives null.
    const Case cases[] = {
        {"LcColorButton", "LcColorButton"},
        {"LcFalloffControl", "LcFalloffControl"},
        {"LcVec3Control", "LcVector3DControl"},
        {"QLabel", "QLabel"},
        {"QDoubleSpinBox", "QDoubleSpinBox"},
        {"LcVector3DControl", nullptr},
        {"NoSuchWidget", nullptr},
    };
    LcUiLoader loader;
    // Owns each widget the loop creates and deletes them at the end of the test.
    QWidget parent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        QWidget* widget = loader.createWidget(c.className, &parent, "someName");
        if (!c.expectedClass) {
            EXPECT_EQ(widget, nullptr);
            continue;
        }
        ASSERT_NE(widget, nullptr);
        // Compares the text of the names; the two pointers need not be equal.
        EXPECT_STREQ(widget->metaObject()->className(), c.expectedClass);
        EXPECT_EQ(widget->objectName(), "someName");
        EXPECT_EQ(widget->parentWidget(), &parent);
    }
}

namespace
{
// The files mapped into this process that lie in a "designer" folder.
QStringList mappedDesignerFiles()
{
    // If the map cannot be opened, the marker entry returned makes the list non-empty, so the test
    // fails instead of passing without having looked.
    QFile maps("/proc/self/maps");
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no /proc/self/maps>")};
    // Read in one go because files under /proc report a size of 0, which makes a loop on atEnd()
    // unreliable.
    for (const QByteArray& line : maps.readAll().split('\n'))
    {
        // The columns before the path hold no slash, so the first one starts the file name.
        // Anonymous mappings have none and are skipped.
        const int slash = line.indexOf('/');
        if (slash >= 0 && line.contains("/designer/"))
            found << QString::fromLocal8Bit(line.mid(slash));
    }
    // A library is mapped in several segments with a line for each, so its path turns up more than
    // once.
    found.removeDuplicates();
    return found;
}
}  // namespace

TEST(UiLoader, LoadsNoDesignerPlugin)
{
    // A program folder with a designer plugin in it, as a portable install
    // might have, among the library paths.
    QTemporaryDir program;
    ASSERT_TRUE(QDir(program.path()).mkpath("designer"));
    // Real plugins are copied in, so that a loader searching the folder would have something to
    // load. If none are installed, the folder stays empty.
    const QString system = QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/designer";
    for (const QString& name : QDir(system).entryList({"*.so"}, QDir::Files))
        QFile::copy(system + "/" + name, program.path() + "/designer/" + name);
    // Library paths are shared by the whole process, so they are saved here and put back at the
    // end for the tests that follow.
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::addLibraryPath(program.path());
    // Checked before any loader exists here: a library mapped earlier would make the later check
    // say nothing about this test.
    ASSERT_TRUE(mappedDesignerFiles().isEmpty());

    {
        LcUiLoader loader;
        EXPECT_TRUE(loader.pluginPaths().isEmpty());
        QFile file(formPath("ownwidgets.ui"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Loaded without a parent, so the pointer has to own the form.
        std::unique_ptr<QWidget> form(loader.load(&file));
        EXPECT_NE(form, nullptr);
    }
    // The second way in: loadForm takes the path and opens the file itself.
    std::unique_ptr<QWidget> form(LcUiLoader::loadForm(formPath("ownwidgets.ui"), nullptr));
    EXPECT_EQ(mappedDesignerFiles(), QStringList());
    // The library paths are as they were.
    EXPECT_TRUE(QCoreApplication::libraryPaths().contains(program.path()));
    QCoreApplication::setLibraryPaths(paths);
}

TEST(UiLoader, LoadsAFormWithOwnAndToolkitWidgets)
{
    QFile file(formPath("ownwidgets.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QWidget parent;
    LcUiLoader loader;
    QWidget* form = loader.load(&file, &parent);
    ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(form->parentWidget(), &parent);
    EXPECT_EQ(form->objectName(), "OwnWidgetsForm");

    auto* color = form->findChild<LcColorButton*>("masking_color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->getColor(), QColor(0, 128, 255));
    // The background is the same colour in hex: 0, 128, 255 is 00, 80, ff.
    EXPECT_EQ(color->styleSheet(), "color: #313132; background-color: #0080ff");

    auto* falloff = form->findChild<LcFalloffControl*>("masking_falloff");
    ASSERT_NE(falloff, nullptr);
    EXPECT_EQ(falloff->getParams(), LcFalloffControlParams());

    auto* group = form->findChild<QGroupBox*>("groupBox");
    ASSERT_NE(group, nullptr);
    // Searched from the group box, not the form, and then checked to be its direct child: the
    // nesting in the file must survive loading.
    auto* vector = group->findChild<LcVector3DControl*>("transform_position");
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->parentWidget(), group);

    EXPECT_NE(form->findChild<QCheckBox*>("decimate_keepBorder"), nullptr);
    EXPECT_NE(form->findChild<QDoubleSpinBox*>("decimate_ratio"), nullptr);
    auto* apply = form->findChild<QPushButton*>("transform_apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->text(), "Apply");
}

TEST(UiLoader, UnloadableFormGivesPlaceholderAndWarning)
{
    const QString loadable = formPath("ownwidgets.ui");
    const QString cases[] = {formPath("missing.ui"), formPath("broken.ui")};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        // A new log for each path, so the warning found is the one for this form.
        QBuffer log;
        log.open(QIODevice::WriteOnly);
        QWidget parent;
        QWidget* form = LcUiLoader::loadForm(path, &parent, &log);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->parentWidget(), &parent);
        // The placeholder is a bare widget, so callers get something to show but findChild on it
        // gives null.
        EXPECT_TRUE(form->children().isEmpty());
        const QString line = QString::fromUtf8(log.data());
        EXPECT_TRUE(line.startsWith("Warning: ")) << line.toStdString();
        EXPECT_TRUE(line.contains('"' + path + '"')) << line.toStdString();
    }

    QBuffer log;
    log.open(QIODevice::WriteOnly);
    // The counterpart: a form that loads must leave the log empty. With a null parent the caller
    // owns the result.
    QWidget* form = LcUiLoader::loadForm(loadable, nullptr, &log);
    std::unique_ptr<QWidget> owner(form);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(form->findChild<LcColorButton*>("masking_color"), nullptr);
    EXPECT_TRUE(log.data().isEmpty());
}
