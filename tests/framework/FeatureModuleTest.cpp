// Object features attached to scene objects, and command modules.
#include "SceneObjectFixture.h"

#include "framework/LcModule.h"
#include "framework/LcPreferences.h"

#include <QCheckBox>
#include <QPointer>
#include <QSpinBox>

#include <memory>

namespace {

using FeatureModuleTest = SceneObjectFixture;

// Writes each of the two preference hooks it overrides into a journal supplied by the caller, so
// that a test can check both which hooks ran and in what order. The journal is held by reference
// and must outlive the module.
class RecordingModule : public LcModule
{
public:
    RecordingModule(const QString& name, LcConnection* connection, QStringList& journal)
        : LcModule(name, connection, nullptr), journal(journal)
    {
    }
    void onPreferenceChanged(const QString& n) override { journal << "on " + n; }
    void notifyPreferenceChanged(const QString& n) override { journal << "notify " + n; }
    QStringList& journal;
};

}  // namespace

TEST_F(FeatureModuleTest, ObjectFeatureBelongsToItsObjectAndHasNoResultOfItsOwn)
{
    TestObject* object = addObject("Body");
    // Not deleted by the test: the feature is a child of the object and goes with it, which the
    // guard at the end confirms.
    auto* feature = new LcObjectFeature("modify", connection, object);
    EXPECT_EQ(feature->className, "LcObjectFeature");
    EXPECT_EQ(feature->friendlyName, "Generic Object Feature");
    EXPECT_EQ(feature->name, "modify");
    EXPECT_EQ(feature->object, object);
    EXPECT_EQ(feature->parent(), object);
    EXPECT_FALSE(feature->busy);
    EXPECT_EQ(feature->scene, scene);
    EXPECT_EQ(feature->interface, interface);
    // Preset, so that a refusal which also cleared the text would be noticed.
    QString text = "kept";
    EXPECT_FALSE(feature->getInfoText(text));
    EXPECT_EQ(text, "kept");

    // Emptied first, so that the OpenGL line below can come only from building the plain feature.
    clearLog();
    LcFeature plain("generic", connection, nullptr);
    EXPECT_EQ(plain.className, "LcFeature");
    // Built without a current OpenGL context: logged, built anyway.
    EXPECT_TRUE(logLines().contains("OpenGL failed to initialize!"));

    // A QPointer turns null when its QObject is destroyed, so it can be asked safely after the
    // object is deleted.
    QPointer<LcObjectFeature> guard(feature);
    scene->deleteObject(object->objectId);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(FeatureModuleTest, ApplicationEventsReachTheObjectThenItsFeaturesInOrder)
{
    TestObject* object = addObject("Body");
    object->addObjectFeature(new RecordingFeature("first", connection, object, journal));
    object->addObjectFeature(new RecordingFeature("second", connection, object, journal));
    journal.clear();
    interface->processEvent(5, nullptr);
    EXPECT_EQ(journal, QStringList({"object event 5", "first event 5", "second event 5"}));

    // Blocked events reach nobody.
    journal.clear();
    interface->setProcessEventsBlocked(true);
    interface->processEvent(0, nullptr);
    interface->setProcessEventsBlocked(false);
    EXPECT_TRUE(journal.isEmpty());
}

TEST_F(FeatureModuleTest, ModuleRefusesCommandsAndHearsPreferencesBeforeTheSetterReturns)
{
    RecordingModule module("Core", connection, journal);
    EXPECT_FALSE(module.runCommand("newScene"));
    EXPECT_EQ(module.name, "Core");

    window->globalPreferences->setBool("wireframe", true);
    // Compared straight after the setter, with no event loop run in between, so the hooks must
    // have been called directly and in this order.
    EXPECT_EQ(journal, QStringList({"on wireframe", "notify wireframe"}));

    clearLog();
    module.initialize();
    module.pieMenuCommand("frameSelection");
    module.pieMenuCheckCommand("wireframe", true);
    module.shortcut("undo");
    // The debug stream puts quotes around strings but not around bools, hence the escaped quotes
    // and the bare true.
    EXPECT_EQ(logLines(), QStringList({"\"Core\"", "Module \"Core\" pie menu command \"frameSelection\"",
                                       "Module \"Core\" pie menu check command \"wireframe\" true",
                                       "Module \"Core\" shortcut \"undo\""}));
}

TEST_F(FeatureModuleTest, ShutdownReleasesOwnedObjectsAndStopsListening)
{
    RecordingModule module("Core", connection, journal);
    // Has no parent, so only the module's shutdown can delete it here.
    QPointer<QObject> owned(new QObject());
    module.children.append(owned.data());
    module.shutdown();
    EXPECT_TRUE(owned.isNull());
    EXPECT_TRUE(module.children.isEmpty());
    EXPECT_EQ(module.properties, nullptr);

    // The module still exists at this point, so an empty journal shows that shutdown itself ended
    // the listening, not the destructor.
    window->globalPreferences->setBool("wireframe", false);
    EXPECT_TRUE(journal.isEmpty());
}

TEST_F(FeatureModuleTest, ShutdownUnbindsTheWidgets)
{
    RecordingModule module("Core", connection, journal);
    auto form = std::make_unique<QWidget>();
    auto* box = new QCheckBox(form.get());
    box->setObjectName("moduleFlag");
    auto* spin = new QSpinBox(form.get());
    spin->setObjectName("moduleCount");
    module.setupWidgets(form.get());
    box->click();
    // Proves that the binding worked before shutdown; without it the rest could pass with widgets
    // that were never bound.
    ASSERT_TRUE(module.getBoolProperty("moduleFlag"));

    // The form outlives the binding here. Shutdown also leaves the module's property store null,
    // so a slot still connected would have nowhere to write the two changes below.
    module.shutdown();
    EXPECT_TRUE(module.boundWidgets.isEmpty());
    // A user change after shutdown reaches no store.
    box->click();
    spin->setValue(4);
}
