#pragma once

// A main window with its undo stack and hub, a scene wired into it (so
// pushes run on the real stack and application events reach the scene's
// objects), and small scene-object, feature and command doubles.

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcSelectionRecord.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QUndoStack>

#include <memory>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline QString testDataPath(const QString& relative)
{
    return QStringLiteral(ZV_SOURCE_DIR "/tests/framework/data/") + relative;
}

// A scene-object kind as the real kinds behave: the name and visibility
// follow their properties, and the object keeps an inner selection (an
// integer standing for a selected group) that it reports and restores.
class TestObject : public LcObject
{
public:
    TestObject(const QString& name, LcConnection* connection, QStringList* journal = nullptr)
        : LcObject(name, connection), journal(journal)
    {
        className = QStringLiteral("LcTestObject");
        properties->setStringByQString(QStringLiteral("name"), name);
    }

    void onPropertyChanged(const QString& n) override
    {
        if (n == QLatin1String("name"))
            name = getStringProperty(n);
        else if (n == QLatin1String("visible"))
            visible = getBoolProperty(n);
    }
    void onBoolChanged(const QString& n, bool value) override
    {
        record(QStringLiteral("object bool %1 %2").arg(n).arg(value));
    }
    void onButtonClicked(const QString& n) override { record("object button " + n); }
    void onSelectedChanged(bool value) override { record(QStringLiteral("selected %1").arg(value)); }
    void onProcessEvent(const LcEvent& event) override
    {
        record(QStringLiteral("object event %1").arg(event.type));
        events << event.type;
        eventData << event.data;
    }
    void getSelectionData(QVariant& data) override { data = innerSelection; }
    void select(const QVariant& data) override
    {
        innerSelection = data.toInt();
        LcObject::select(data);
    }

    void record(const QString& line)
    {
        if (journal)
            *journal << line;
    }

    QStringList* journal = nullptr;
    int innerSelection = 0;
    QList<int> events;
    QList<void*> eventData;
};

// Writes every hook it receives into a shared journal, prefixed by its name.
class RecordingFeature : public LcObjectFeature
{
public:
    RecordingFeature(const QString& name, LcConnection* connection, LcObject* object,
                     QStringList& journal)
        : LcObjectFeature(name, connection, object), journal(journal)
    {
    }

    void onAttached() override { journal << name + " attached"; }
    void onBoolChanged(const QString& n, bool value) override
    {
        journal << QStringLiteral("%1 bool %2 %3").arg(name, n).arg(value);
    }
    void onButtonClicked(const QString& n) override { journal << name + " button " + n; }
    void onPreferenceChanged(const QString& n) override { journal << name + " preference " + n; }
    void onDropPanel(const QString& panel, bool expanded) override
    {
        journal << QStringLiteral("%1 drop %2 %3").arg(name, panel).arg(expanded);
    }
    void processEvent(const LcEvent& event) override
    {
        journal << QStringLiteral("%1 event %2").arg(name).arg(event.type);
    }

    QStringList& journal;
};

class SceneObjectFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<Zovidiz>(hub.path(), hub.path(), true);
        interface = window->interface;
        scene = new LcScene(interface, window->globalPreferences);
        connection = new LcConnection(scene, interface, window->globalPreferences);
        window->scene = scene;
        stack = window->undoStack;
    }

    void TearDown() override
    {
        window->scene = nullptr;
        delete connection;
        delete scene;
        window.reset();
    }

    TestObject* addObject(const QString& name, uint32_t id = 0)
    {
        auto* object = new TestObject(name, connection, &journal);
        scene->addObject(object, id);
        return object;
    }

    // Log lines (without the trailing blank of the debug stream) since the
    // last clearLog.
    QStringList logLines() const
    {
        QStringList lines;
        for (const QString& line : hub.logLines())
            lines << line.trimmed();
        return lines;
    }
    void clearLog() { hub.clearLogFile(); }

    LcTestHub hub;
    std::unique_ptr<Zovidiz> window;
    LcInterface* interface = nullptr;
    LcScene* scene = nullptr;
    LcConnection* connection = nullptr;
    QUndoStack* stack = nullptr;
    QStringList journal;
};
