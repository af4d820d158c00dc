// How many frames of the viewport the panels of a reference mesh and its
// features cost in the program's window. Each frame is the whole scene drawn
// again at once, a large part of a second with a big scan under a software
// renderer, so a click draws the frames that show what changed and no more:
// a widget reaches only the feature it belongs to, a value stored again
// unchanged draws nothing, and the event passes a run's progress gives draw
// nothing while the scene has not changed.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "framework/LcProperties.h"
#include "objects/referencemesh/objectfeatures/LcDecimateFeature.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <functional>

namespace
{

// Counts the frames the viewport draws (its paint events), and those drawn
// while a progress display runs (from the event passes it gives).
struct FrameCounter : QObject
{
    LcInterface* hub = nullptr;
    int frames = 0;
    int duringProgress = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
        {
            ++frames;
            if (hub && hub->getProgressPercent() != 0)
                ++duringProgress;
        }
        return false;
    }
};

// Counts the announcements of one property of a store.
struct Announcements : QObject
{
    QString watched;
    int count = 0;
    void listen(LcProperties* store, const QString& name)
    {
        watched = name;
        connect(store, &LcProperties::signalChanged, this, [this](const QString& n) {
            if (n == watched)
                ++count;
        });
    }
};

class FeatureFramesTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        if (!window)
            return;
        counter.hub = hubInterface;
        window->viewport->installEventFilter(&counter);
    }

    // Lets every update the work marked reach the screen: some arrive a few
    // event passes late (a panel over the viewport repainted by the window's
    // backing store), so the loop turns for a while, not a number of times.
    static void drainEvents()
    {
        QElapsedTimer clock;
        clock.start();
        do
        {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        } while (clock.elapsed() < 150);
    }

    // Frames drawn by the work and by the event passes right after it, from
    // a settled window.
    int framesOf(const std::function<void()>& work)
    {
        drainEvents();
        counter.frames = counter.duringProgress = 0;
        work();
        drainEvents();
        return counter.frames;
    }

    FrameCounter counter;
};

}  // namespace

// Every button and switch of a reference mesh's panels reaches every feature
// of it. Only the feature it belongs to stores the panel's values (one pass
// over the widgets, each announced once), and a switch of the object itself
// costs one frame, none from the features.
TEST_F(FeatureFramesTest, AWidgetReachesOnlyTheFeatureItBelongsTo)
{
    LcReferenceMesh* ball = loadReference("ball.obj", sphereObj(1.0f));
    ASSERT_NE(ball, nullptr);
    for (const char* button :
         {"extract_reset", "glue_reset", "decimate_reset", "remesher_reset", "retopologize_reset"})
    {
        SCOPED_TRACE(button);
        Announcements stored;
        stored.listen(ball->properties, QStringLiteral("color"));
        const int frames = framesOf([&] { click(ball, button); });
        EXPECT_EQ(stored.count, 1) << "the panel's values are stored once per click";
        EXPECT_EQ(frames, 1) << "the reset's own frame";
    }
    auto* wire = qobject_cast<QAbstractButton*>(ball->findWidget(QStringLiteral("reference_wireframe")));
    ASSERT_NE(wire, nullptr);
    // The switch is a step: its own store and the new undo index both ask
    // for a frame, drawn as one.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(framesOf([&] { wire->click(); }), 1);
}

// The store announces every write, also of the value it holds already (a
// feature's button stores its whole panel first). Such a write draws no
// frame, from the object or its features; a real change still draws one.
TEST_F(FeatureFramesTest, AValueStoredAgainUnchangedDrawsNoFrame)
{
    LcReferenceMesh* ball = loadReference("ball.obj", sphereObj(1.0f));
    ASSERT_NE(ball, nullptr);
    LcProperties* store = ball->properties;
    // The first store of the panel after loading may bring the object's
    // drawing state in line with its widgets; from then on the widgets show
    // what the store holds.
    ball->readWidgetsIntoProperties();
    // The whole panel stored again, as every feature button does first.
    EXPECT_EQ(framesOf([&] { ball->readWidgetsIntoProperties(); }), 0);
    for (const char* name : {"visible", "reference_smoothShade", "reference_wireframe", "reference_contour",
                             "reference_boundingBox", "extract_smoothShade", "extract_wireframe", "glue_wireframe"})
    {
        SCOPED_TRACE(name);
        const bool value = store->getBool(name);
        EXPECT_EQ(framesOf([&] { store->setBool(name, value); }), 0);
        EXPECT_GE(framesOf([&] { store->setBool(name, !value); }), 1);
        EXPECT_GE(framesOf([&] { store->setBool(name, value); }), 1);
    }
    const QColor colour = store->getColor("color");
    EXPECT_EQ(framesOf([&] { store->setColor("color", colour); }), 0);
    EXPECT_GE(framesOf([&] { store->setColor("color", QColor(10, 200, 30)); }), 1);
    const int intensity = store->getInt("masking_intensity");
    EXPECT_EQ(framesOf([&] { store->setInt("masking_intensity", intensity); }), 0);
}

// A run's progress lets the event loop turn; with nothing changed on screen
// those turns draw no frame, and the run ends with the one frame that shows
// its result.
TEST_F(FeatureFramesTest, ARunsProgressDrawsNoFrameUntilItsResult)
{
    LcReferenceMesh* big = loadReference("big.obj", sphereObj(1.0f, 160, 320));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(framesOf([&] { click(big, "decimate_process"); }), 1);
    EXPECT_EQ(counter.duringProgress, 0);
    EXPECT_TRUE(feature<LcDecimate>(big)->hasResult());
}
