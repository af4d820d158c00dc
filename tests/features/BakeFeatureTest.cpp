// Bake Maps through the program's window: the dock, the panel's buttons,
// the cage preview, a whole bake of the eight map kinds read back from the
// files, the hardware occlusion on the graphics device, and the panel input
// that arrives while a bake runs.

#include "FeatureWindow.h"

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshLoadUndoCommand.h"
#include "objects/mesh/objectfeatures/LcBakeFeature.h"
#include "objects/mesh/objectfeatures/LcBakeHao.h"
#include "objects/mesh/objectfeatures/LcMeshSubdivisionFeature.h"
#include "framework/LcPreferences.h"
#include "ui/LcBakeView.h"
#include "ui/LcShortcutManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QUndoStack>
#include <QUndoView>

#include <tiffio.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{

// A quad of 2 x 2 at height z facing +z, with texture coordinates over the
// whole unit square.
QByteArray uvQuadObj(float z)
{
    // The corners run counter-clockwise seen from +z, and the texture coordinates follow them as u
    // = (x + 1) / 2 and v = (y + 1) / 2. The middle texel of a baked map therefore belongs to the
    // middle of the quad.
    const QByteArray h = QByteArray::number(z);
    return "v -1 -1 " + h + "\nv 1 -1 " + h + "\nv 1 1 " + h + "\nv -1 1 " + h +
           "\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";
}

// The same quad without texture coordinates.
QByteArray bareQuadObj()
{
    return "v -1 -1 0.1\nv 1 -1 0.1\nv 1 1 0.1\nv -1 1 0.1\nf 1 2 3 4\n";
}

// One float sample per pixel (the first of each pixel) of a float TIFF.
std::vector<float> readFloatTiff(const QString& path, int& width, int& height)
{
    // An empty result means that the file could not be opened or does not hold 32-bit samples. In
    // the first case width and height are left as the caller passed them.
    std::vector<float> values;
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tiff)
        return values;
    uint32_t w = 0, h = 0;
    uint16_t samples = 0, bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    width = int(w);
    height = int(h);
    if (bits == 32 && samples > 0)
    {
        // A scanline holds the samples of a pixel side by side and its size is given in bytes.
        // With three samples, pixel 2 starts at float 2 * 3 = 6, which is the index used below.
        std::vector<float> row(size_t(TIFFScanlineSize(tiff)) / sizeof(float));
        for (uint32_t y = 0; y < h; ++y)
        {
            // A failed read ends the loop early and leaves fewer than width * height values, which
            // is why callers compare the size before they index into the result.
            if (TIFFReadScanline(tiff, row.data(), y, 0) < 0)
                break;
            for (uint32_t x = 0; x < w; ++x)
                values.push_back(row[size_t(x) * samples]);
        }
    }
    TIFFClose(tiff);
    return values;
}

}  // namespace

// Fixture that drives a bake as a user would: meshes are loaded through undo commands, and panel
// widgets are found by their object names and then clicked or set. The tests then read the
// feature's state, the recorded dialogs, the log and the written files.
class BakeWindow : public FeatureWindow
{
protected:
    // Writes the text into the test's folder and loads it through an undo command, so each call
    // adds a step that can be undone. The mesh is found through the selection, which relies on the
    // load selecting what it made; null means that the file could not be written or that something
    // other than an LcMesh is selected.
    LcMesh* loadMesh(const QString& fileName, const QByteArray& text)
    {
        const QString path = hub->path() + "/" + fileName;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        file.write(text);
        file.close();
        window->viewport->makeCurrent();
        hubInterface->pushUndoCommand(new LcMeshLoadUndoCommand(path, window->connection));
        return qobject_cast<LcMesh*>(scene->selectedObject);
    }
    // The helper is void because ASSERT_NE needs a function without a return value. A failed
    // assertion leaves this helper and not the calling test, which carries on with its next line.
    static void check(LcObject* object, const char* name, bool on)
    {
        auto* box = qobject_cast<QCheckBox*>(object->findWidget(QLatin1String(name)));
        ASSERT_NE(box, nullptr) << name;
        // A click, as the user changes it (the panel binds clicks).
        if (box->isChecked() != on)
            box->click();
    }
    static void choose(LcObject* object, const char* name, int index)
    {
        auto* box = qobject_cast<QComboBox*>(object->findWidget(QLatin1String(name)));
        ASSERT_NE(box, nullptr) << name;
        box->setCurrentIndex(index);
    }
    // A spin box clamps to its range, so a value outside it would be changed silently and the test
    // would run with another number.
    static void spin(LcObject* object, const char* name, int value)
    {
        auto* box = qobject_cast<QSpinBox*>(object->findWidget(QLatin1String(name)));
        ASSERT_NE(box, nullptr) << name;
        box->setValue(value);
    }
    QStringList alerts() const
    {
        // Message texts in the order they were shown. They pile up over the whole test, so a test
        // looks at the last one or counts a given text.
        QStringList texts;
        for (const LcScriptedDialogs::Call& call : hub->dialogs.callsOf("message"))
            texts << call.text;
        return texts;
    }
    // A bake long enough for the event loop to turn while its texel loop
    // runs (every 40 ms): 1024 x 1024, four samples, normals and 16
    // occlusion rays, into n.tga and s.tiff.
    void setUpLongRun(LcMesh* mesh)
    {
        // The size boxes count in powers of two: index 1 is 64, index 3 is 256 and index 5 is
        // 1024. Tests that act during a run depend on its length; with a much smaller map the
        // probe timer might not fire before the bake ends.
        choose(mesh, "bake_sizeX", 5);
        choose(mesh, "bake_sizeY", 5);
        choose(mesh, "bake_sampling", 1);
        // Each of the eight kinds is set explicitly, off here or on below, so the run doesn't
        // depend on the panel's defaults.
        for (const char* kind : {"displacement", "hao", "color", "cavity", "curvature", "transmission"})
            check(mesh, (std::string("bake_") + kind + "_generate").c_str(), false);
        check(mesh, "bake_normal_generate", true);
        check(mesh, "bake_sao_generate", true);
        spin(mesh, "bake_sao_samples", 16);
        mesh->setTextValue(QStringLiteral("bake_normal_file"), hub->path() + "/n.tga");
        mesh->setTextValue(QStringLiteral("bake_sao_file"), hub->path() + "/s.tiff");
    }
    QScrollArea* bakeScrollArea() const { return window->bakeView->scrollArea; }
    // Frames asked for until one has compiled the cage's display list (a
    // loaded machine may take a while to compose the first).
    bool drawnWithin(LcBake* bake, int ms = 10000)
    {
        // update() merely schedules a paint, and it is the wait that lets the event loop carry it
        // out. The flag is returned as it stands at the end, so false means that the time ran out.
        QElapsedTimer clock;
        clock.start();
        while (!bake->cageListValid && clock.elapsed() < ms)
        {
            window->viewport->update();
            QTest::qWait(20);
        }
        return bake->cageListValid;
    }
    // A plane reference and a UV quad above it, the quad selected.
    LcMesh* planeScene(float height = 0.1f)
    {
        // The order matters: the quad is loaded last so that it ends up selected, which is how
        // loadMesh finds it. The result is null if either load fails.
        if (!loadReference("plane.obj", gridObj(4, 4)))
            return nullptr;
        return loadMesh("quad.obj", uvQuadObj(height));
    }
};

// The dock has one scroll area and swaps the selected object's panel into it. The test follows two
// meshes, the reference mesh and an empty selection through that swap, then deletes a mesh while
// its panel is shown.
TEST_F(BakeWindow, TheDockShowsTheSelectedObjectsPanelAndKeepsEveryPanelWithItsObject)
{
    LcReferenceMesh* reference = loadReference("plane.obj", gridObj(4, 4));
    ASSERT_NE(reference, nullptr);
    LcMesh* a = loadMesh("a.obj", uvQuadObj(0.1f));
    ASSERT_NE(a, nullptr);
    // A QPointer turns null when its widget is deleted, so it shows later whether panel A outlived
    // the swaps.
    QPointer<QWidget> panelA = a->bakePanel;
    EXPECT_EQ(bakeScrollArea()->widget(), a->bakePanel);
    EXPECT_NE(a->findWidget(QStringLiteral("bake_generate")), nullptr);

    // A short dock so the panel scrolls; A's position survives a visit to B.
    window->bakeView->setFloating(true);
    window->bakeView->resize(300, 120);
    window->bakeView->show();
    QTest::qWait(50);
    bakeScrollArea()->verticalScrollBar()->setValue(40);
    // Read back instead of assuming 40, because the scroll bar limits the value to what the
    // panel's height allows.
    const int scrolled = bakeScrollArea()->verticalScrollBar()->value();
    LcMesh* b = loadMesh("b.obj", uvQuadObj(0.2f));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bakeScrollArea()->widget(), b->bakePanel);
    EXPECT_EQ(bakeScrollArea()->verticalScrollBar()->value(), 0);
    scene->selectObject(a);
    EXPECT_EQ(bakeScrollArea()->widget(), a->bakePanel);
    EXPECT_EQ(bakeScrollArea()->verticalScrollBar()->value(), scrolled);

    // The reference mesh shows its own bake panel; nothing selected shows
    // the placeholder, and no swap deleted a panel.
    scene->selectObject(reference);
    EXPECT_EQ(bakeScrollArea()->widget(), reference->bakePanel);
    EXPECT_NE(reference->findWidget(QStringLiteral("bake_ao_dummy")), nullptr);
    scene->selectObject(nullptr);
    QLabel* label = bakeScrollArea()->widget()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("No mesh or reference mesh selected"));
    EXPECT_FALSE(panelA.isNull());
    // QScrollArea::setWidget deletes the widget it replaces, so a panel has to be taken out before
    // the next goes in. Once out it has no parent, and no widget will delete it on the panel's
    // behalf.
    EXPECT_EQ(panelA->parent(), nullptr);

    // Deleting the shown mesh hands the dock to what is selected next (the
    // placeholder when nothing is); A's panel is untouched.
    scene->selectObject(b);
    QPointer<QWidget> panelB = b->bakePanel;
    hubInterface->pushUndoCommand(b->createDeleteUndoCommand());
    // The panel goes away with its object, although the deletion itself sits on the undo stack.
    EXPECT_TRUE(panelB.isNull());
    LcObject* next = scene->selectedObject;
    EXPECT_EQ(bakeScrollArea()->widget(), next && next->bakePanel ? next->bakePanel : window->bakeView->placeholder);
    EXPECT_FALSE(panelA.isNull());
}

TEST_F(BakeWindow, FileButtonsFillTheirFieldOnAcceptAndLeaveItOnCancel)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    auto* field = qobject_cast<QLineEdit*>(mesh->findWidget(QStringLiteral("bake_normal_file")));
    ASSERT_NE(field, nullptr);
    // Each queued answer serves one dialog. The first click uses this one up, so the second click
    // finds none and acts as a cancelled dialog, which must leave the field alone.
    hub->dialogs.answerFile(hub->path() + "/normal.tga");
    click(mesh, "bake_normal_setFile");
    EXPECT_EQ(field->text(), hub->path() + "/normal.tga");
    EXPECT_EQ(mesh->getStringProperty(QStringLiteral("bake_normal_file")), hub->path() + "/normal.tga");
    ASSERT_FALSE(hub->dialogs.callsOf("save").isEmpty());
    EXPECT_EQ(hub->dialogs.callsOf("save").last().text, QStringLiteral("Set Normal Map File"));
    click(mesh, "bake_normal_setFile");  // nothing queued: cancelled
    EXPECT_EQ(field->text(), hub->path() + "/normal.tga");

    hub->dialogs.answerFile(hub->path() + "/cage.obj");
    // The cage is read and not written, so its button goes through the open dialog and is recorded
    // under "open" instead of "save".
    click(mesh, "bake_setCageFile");
    EXPECT_EQ(mesh->getStringProperty(QStringLiteral("bake_cageFile")), hub->path() + "/cage.obj");
    EXPECT_EQ(hub->dialogs.callsOf("open").last().text, QStringLiteral("Select Custom Cage File"));
    EXPECT_EQ(hub->dialogs.callsOf("open").last().filter, QStringLiteral("Obj Files (*.obj)"));
}

TEST_F(BakeWindow, FileDialogsOfferOnlyTiffForFloatMapsAsTheSwitchIsAtTheClick)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    const QString both = QStringLiteral("Targa Image Files (*.tga);;Tiff Image Files (*.tiff)");
    const QString tiff = QStringLiteral("Tiff Image Files (*.tiff)");
    const QString tga = QStringLiteral("Targa Image Files (*.tga)");
    struct Case
    {
        const char* button;
        const char* eightBit;  // null: no switch
        bool on;
        QString filter;
    };
    // The table covers three groups: the kinds with an 8-bit switch offer TIFF alone while it is
    // off and both formats while it is on, the normal map offers both without a switch, and the
    // rest offer Targa alone.
    const Case cases[] = {
        {"bake_displacement_setFile", "bake_displacement_8bit", false, tiff},
        {"bake_displacement_setFile", "bake_displacement_8bit", true, both},
        {"bake_sao_setFile", "bake_sao_8bit", false, tiff},
        {"bake_sao_setFile", "bake_sao_8bit", true, both},
        {"bake_transmission_setFile", "bake_transmission_8bit", false, tiff},
        {"bake_transmission_setFile", "bake_transmission_8bit", true, both},
        {"bake_normal_setFile", nullptr, false, both},
        {"bake_hao_setFile", nullptr, false, tga},
        {"bake_curvature_setFile", nullptr, false, tga},
        {"bake_color_setFile", nullptr, false, tga},
        {"bake_cavity_setFile", nullptr, false, tga},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.button) + (c.on ? " 8-bit" : ""));
        // Flipped just before the click, with no bake or refresh since.
        if (c.eightBit)
            check(mesh, c.eightBit, c.on);
        // Since nothing runs between the switch and this click, a filter stored at the last bake
        // or refresh would be out of date here and fail the case.
        click(mesh, QLatin1String(c.button));
        ASSERT_FALSE(hub->dialogs.callsOf("save").isEmpty());
        EXPECT_EQ(hub->dialogs.callsOf("save").last().filter, c.filter);
    }
}

TEST_F(BakeWindow, CageSwitchesBuildOnceAndTheDistanceDropsOnlyTheDisplayList)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    LcBake* bake = feature<LcBake>(mesh);
    ASSERT_NE(bake, nullptr);
    // Ticking the box builds the cage at once, without a bake; the quad gives two triangles. The
    // busy flag is then set although nothing is running, so it stands for held cage data as well
    // and differs from isRunning().
    check(mesh, "bake_showCage", true);
    EXPECT_TRUE(bake->state.cageReady);
    EXPECT_TRUE(bake->busy);
    EXPECT_EQ(bake->state.triangles.size(), 2u);
    EXPECT_TRUE(drawnWithin(bake));
    const unsigned list = bake->cageList;

    // Off and on again: the cage and its list stay.
    check(mesh, "bake_showCage", false);
    check(mesh, "bake_showCage", true);
    // The same list name and a flag that is still valid mean that hiding the cage threw nothing
    // away and showing it compiled nothing anew.
    EXPECT_EQ(bake->cageList, list);
    EXPECT_TRUE(bake->cageListValid);

    // The hook asks for a frame at once; whether Qt composes it before the
    // hook returns depends on the previous frame's timing, so frames are
    // held while the list's drop is checked.
    hubInterface->setRepaintBlocked(true);
    // The distance affects how the cage is drawn but not its triangles, so the list alone is
    // dropped and the next frame compiles it again. Dropping cageReady too would rebuild the cage
    // at every step of the spin box.
    spin(mesh, "bake_cageDist", 77);
    EXPECT_FALSE(bake->cageListValid);
    hubInterface->setRepaintBlocked(false);
    EXPECT_TRUE(bake->state.cageReady);
    EXPECT_EQ(bake->state.triangles.size(), 2u);
    EXPECT_TRUE(drawnWithin(bake));

    // The view switched off releases everything; on again rebuilds the cage.
    window->connection->preferences->setBool("bakeView", false);
    EXPECT_FALSE(bake->state.cageReady);
    EXPECT_FALSE(bake->cageListValid);
    EXPECT_FALSE(bake->busy);
    // The cage box is still ticked, so switching the view on is enough to bring the cage back.
    window->connection->preferences->setBool("bakeView", true);
    EXPECT_TRUE(bake->state.cageReady);
    EXPECT_TRUE(bake->busy);
}

TEST_F(BakeWindow, BadInputIsWarnedAndWritesNothing)
{
    struct Case
    {
        const char* name;
        bool uvs;
        bool anyMap;
        bool withFile;
        const char* alert;
    };
    // Each row has exactly one thing wrong and the rest in order, so the alert can be traced to
    // that one cause. The row without texture coordinates, for example, still has a map selected
    // and a file name set.
    const Case cases[] = {
        {"no UVs", false, true, true, "No geometry to bake to!"},
        {"no maps", true, false, true, "No maps selected!"},
        {"no file", true, true, false, "No file name set for the normal map!"},
    };
    ASSERT_NE(loadReference("plane.obj", gridObj(4, 4)), nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LcMesh* mesh = loadMesh(QString("m_%1.obj").arg(c.name).replace(' ', '_'), c.uvs ? uvQuadObj(0.1f) : bareQuadObj());
        ASSERT_NE(mesh, nullptr);
        // With the other seven kinds switched off below, the normal map is the one kind that can
        // be selected, and anyMap alone decides whether there is anything to bake.
        check(mesh, "bake_normal_generate", c.anyMap);
        for (const char* kind : {"displacement", "hao", "sao", "color", "cavity", "curvature", "transmission"})
            check(mesh, (std::string("bake_") + kind + "_generate").c_str(), false);
        if (c.withFile)
            mesh->setTextValue(QStringLiteral("bake_normal_file"), hub->path() + "/bad.tga");
        click(mesh, "bake_generate");
        ASSERT_FALSE(alerts().isEmpty());
        // Alerts of earlier rows are still in the list, so the newest one is compared.
        EXPECT_EQ(alerts().last(), QString::fromLatin1(c.alert));
        EXPECT_TRUE(hub->logText().contains(QStringLiteral("Warning: ") + c.alert));
        EXPECT_FALSE(QFile::exists(hub->path() + "/bad.tga"));
        // A refused bake must also leave nothing half started: the progress is back at 0 and no
        // coverage mask stays allocated.
        EXPECT_EQ(hubInterface->getProgressPercent(), 0);
        EXPECT_FALSE(feature<LcBake>(mesh)->state.coverageMask);
    }
}

// A parallel plane makes the results predictable by hand: the normals are straight, the distance
// is the same everywhere and nothing occludes. One click bakes all eight kinds, and each file is
// then read back on its own.
TEST_F(BakeWindow, GenerateWritesEveryMapKindOfThePlaneFixture)
{
    const float h = 0.1f;
    LcMesh* mesh = planeScene(h);
    ASSERT_NE(mesh, nullptr);
    choose(mesh, "bake_sizeX", 3);  // 256
    choose(mesh, "bake_sizeY", 3);
    spin(mesh, "bake_cageDist", 0);
    spin(mesh, "bake_searchDist", 1000);
    choose(mesh, "bake_color_type", 2);  // group colours
    // With the 8-bit switches off these three kinds are float maps, which go into TIFF files; the
    // file names built in the loop below have to agree with that.
    check(mesh, "bake_displacement_8bit", false);
    check(mesh, "bake_sao_8bit", false);
    check(mesh, "bake_transmission_8bit", false);
    check(mesh, "bake_hao_skylight", false);
    spin(mesh, "bake_hao_quality", 1);
    const char* kinds[] = {"normal", "displacement", "hao", "sao", "color", "cavity", "curvature", "transmission"};
    for (const char* kind : kinds)
    {
        check(mesh, (std::string("bake_") + kind + "_generate").c_str(), true);
        const bool tiff = std::string(kind) == "displacement" || std::string(kind) == "sao"
                          || std::string(kind) == "transmission";
        mesh->setTextValue(QStringLiteral("bake_%1_file").arg(kind),
                           hub->path() + "/" + kind + (tiff ? ".tiff" : ".tga"));
    }
    click(mesh, "bake_generate");
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
    for (const char* kind : {"normal", "hao", "color", "cavity", "curvature"})
    {
        QImage image(hub->path() + "/" + kind + ".tga");
        // A missing or unreadable file gives a null image of size 0 x 0, so the size check covers
        // that case too.
        EXPECT_EQ(image.size(), QSize(256, 256)) << kind;
    }
    // Tangent-space normals of a parallel plane point straight out.
    const QImage normal(hub->path() + "/normal.tga");
    // A normal component n is stored as (n + 1) / 2 * 255. Straight out is (0, 0, 1), which gives
    // 127.5, 127.5 and 255; the tolerance of 1 accepts rounding either way.
    const QRgb n = normal.pixel(128, 128);
    EXPECT_NEAR(qRed(n), 127, 1);
    EXPECT_NEAR(qGreen(n), 127, 1);
    EXPECT_NEAR(qBlue(n), 255, 1);
    // Nothing occludes the open plane from above.
    const QImage hao(hub->path() + "/hao.tga");
    EXPECT_GE(qRed(hao.pixel(128, 128)), 250);
    int w = 0, hgt = 0;
    const std::vector<float> displacement = readFloatTiff(hub->path() + "/displacement.tiff", w, hgt);
    ASSERT_EQ(displacement.size(), size_t(256 * 256));
    // Index 128 * 256 + 128 is the middle texel. The sign is dropped, so the check is on the
    // distance between quad and plane and not on which direction counts as positive.
    EXPECT_NEAR(std::fabs(displacement[128 * 256 + 128]), h, 1e-3f);
    const std::vector<float> sao = readFloatTiff(hub->path() + "/sao.tiff", w, hgt);
    ASSERT_EQ(sao.size(), size_t(256 * 256));
    EXPECT_NEAR(sao[128 * 256 + 128], 1.0f, 1e-3f);
    EXPECT_FALSE(readFloatTiff(hub->path() + "/transmission.tiff", w, hgt).empty());
    EXPECT_EQ(hubInterface->getProgressPercent(), 0);
}

namespace
{

// Passes every call on to the real device.
class ForwardingDevice : public LcBakeHaoDevice
{
public:
    // The real device is held by reference and not owned, so it has to outlive the wrapper. A
    // subclass overrides just the call it wants to disturb and passes that on through the same
    // reference.
    explicit ForwardingDevice(LcBakeHaoDevice& real) : real(real) {}
    bool begin() override { return real.begin(); }
    bool createInputTextures(int w, int h, const float* p, const uint8_t* n, int s) override
    {
        return real.createInputTextures(w, h, p, n, s);
    }
    unsigned createAccumulationTargets(LcBakeHaoTarget format, const std::function<void(int)>& onAttachment,
                                       int& failedAt) override
    {
        return real.createAccumulationTargets(format, onAttachment, failedAt);
    }
    void deleteAccumulationTargets() override { real.deleteAccumulationTargets(); }
    unsigned accumulationStatus() override { return real.accumulationStatus(); }
    unsigned createDepthTarget(int s) override { return real.createDepthTarget(s); }
    void depthPass(const Point3& eye) override { real.depthPass(eye); }
    void occlusionPass(const Point3& eye, bool c) override { real.occlusionPass(eye, c); }
    void accumulationPass(bool load, float weight) override { real.accumulationPass(load, weight); }
    void readBack(float* red) override { real.readBack(red); }
    void end() override { real.end(); }
    void resume() override { real.resume(); }

protected:
    LcBakeHaoDevice& real;
};

// Reports the "ac" target of every format as incomplete.
class IncompleteAc : public ForwardingDevice
{
public:
    using ForwardingDevice::ForwardingDevice;
    unsigned createAccumulationTargets(LcBakeHaoTarget format, const std::function<void(int)>& onAttachment,
                                       int& failedAt) override
    {
        // The real targets are still created and only the answer is replaced, so the clean-up that
        // follows a failure has actual objects to release.
        real.createAccumulationTargets(format, onAttachment, failedAt);
        // The second attachment, counted from 0, is named as the one that failed, and the status
        // is the one the log reports as an incomplete attachment.
        failedAt = 1;
        return 0x8CD6;
    }
};

}  // namespace

TEST_F(BakeWindow, AnIncompleteTargetGivesNoOcclusionMapAndTheViewportDrawsAsBefore)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    LcBake* bake = feature<LcBake>(mesh);
    window->viewport->repaint();
    // Taken before the bake as the picture to compare with. OpenGL state left behind by the failed
    // run, such as another bound framebuffer or viewport, could show up as a difference in the
    // frame grabbed at the end.
    const QImage before = window->viewport->grabFramebuffer();

    choose(mesh, "bake_sizeX", 2);
    choose(mesh, "bake_sizeY", 2);
    for (const char* kind : {"normal", "displacement", "sao", "color", "cavity", "curvature", "transmission"})
        check(mesh, (std::string("bake_") + kind + "_generate").c_str(), false);
    check(mesh, "bake_hao_generate", true);
    spin(mesh, "bake_hao_quality", 1);
    mesh->setTextValue(QStringLiteral("bake_hao_file"), hub->path() + "/hao.tga");
    // The bake hands its real device to this hook and works with what it returns. As the wrapper
    // fails for every format it is asked for, trying another format can't rescue the run.
    bake->wrapHaoDevice = [](LcBakeHaoDevice& real) { return std::unique_ptr<LcBakeHaoDevice>(new IncompleteAc(real)); };
    click(mesh, "bake_generate");
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Create ac fbo...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Framebuffer incomplete, incomplete attachment")));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: FBO error.")));
    EXPECT_FALSE(QFile::exists(hub->path() + "/hao.tga"));

    window->viewport->repaint();
    const QImage after = window->viewport->grabFramebuffer();
    EXPECT_EQ(before, after);
}

// A timer gets its chance when the running bake turns the event loop, and its handler then does
// what an impatient user might. Input to the bake is ignored, deletions are refused with an alert,
// and switching the view off is put off until the run has ended.
TEST_F(BakeWindow, PanelInputDuringARunIsIgnoredOrDeferred)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    LcBake* bake = feature<LcBake>(mesh);
    setUpLongRun(mesh);

    int sent = 0;
    bool deleteRefused = false;
    bool ignored = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        // The timer also fires outside the run and may fire again during it. The handler acts
        // once, and counts itself first because the clicks and dialogs below could turn the event
        // loop and bring it back here.
        if (!bake->isRunning() || sent > 0)
            return;
        ++sent;
        // The panel is out of use during the run: its clicks do nothing.
        EXPECT_FALSE(mesh->bakePanel->isEnabled());
        click(mesh, "bake_generate");
        // What the object would forward anyway (a second Generate, a
        // refresh, the cage switches and distance, a file button) is ignored
        // while the run holds the state.
        const float distance = bake->state.options.cageDistance;
        // The panel is disabled, so a click alone would prove little. Calling the handlers
        // directly reaches the feature's own check, which has to hold for input that arrives by
        // another way than the widgets.
        bake->onButtonClicked(QStringLiteral("bake_generate"));
        bake->onButtonClicked(QStringLiteral("bake_refresh"));
        bake->onBoolChanged(QStringLiteral("bake_showCage"), true);
        bake->onBoolChanged(QStringLiteral("bake_useCustomCage"), true);
        bake->onIntChanged(QStringLiteral("bake_cageDist"), 5);
        bake->onButtonClicked(QStringLiteral("bake_normal_setFile"));
        // Both values are compared while the run is still going, because the release at its end
        // could hide a change made here.
        ignored = !bake->showCage && bake->state.options.cageDistance == distance;
        // Deleting the mesh or the reference mesh as the user does is refused.
        const int objects = scene->objects.size();
        // Selecting is still allowed during a run; it is the deletion that is refused, once for
        // the mesh and once for the reference mesh it is baked from. That accounts for the two
        // alerts counted later.
        scene->selectObject(mesh);
        hubInterface->exec(QStringLiteral("deleteSelectedObject"));
        scene->selectObject(mesh->referenceMesh);
        hubInterface->exec(QStringLiteral("deleteSelectedObject"));
        deleteRefused = scene->objects.size() == objects;
        window->connection->preferences->setBool("bakeView", false);
    });
    probe.start();
    // The click returns after the whole bake, which turns the event loop from inside. Everything
    // below therefore sees the finished run.
    click(mesh, "bake_generate");
    probe.stop();
    ASSERT_EQ(sent, 1) << "the run ended before the event loop turned";
    EXPECT_TRUE(deleteRefused);
    EXPECT_EQ(alerts().count(QStringLiteral("Can't delete an object while a feature is running!")), 2);
    EXPECT_TRUE(ignored);
    EXPECT_TRUE(mesh->bakePanel->isEnabled());
    // The file button pressed during the run must not have opened its dialog.
    EXPECT_TRUE(hub->dialogs.callsOf("save").isEmpty());
    // The run finished its maps; the deferred release came at its end.
    EXPECT_TRUE(QFile::exists(hub->path() + "/n.tga"));
    // The view was switched off during the run, when the texel loop was still using the cage data.
    // The release had to wait, and by now it must have happened.
    EXPECT_FALSE(bake->state.cageReady);
    EXPECT_FALSE(bake->busy);
    window->connection->preferences->setBool("bakeView", true);
}

// An undo during a bake could remove the very mesh the bake is working on. The test tries the
// keys, the history list and a second feature while the run is going, and then checks that the
// same key works again afterwards.
TEST_F(BakeWindow, UndoAndRedoWaitForTheRunningBake)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    // A step to redo: a second mesh loaded and taken back.
    ASSERT_NE(loadMesh("extra.obj", uvQuadObj(0.3f)), nullptr);
    // Taking the extra mesh back leaves a step on the stack to redo. Without it the redo key would
    // have nothing to do, and its refusal would prove nothing.
    hubInterface->undo();
    scene->selectObject(mesh);
    LcBake* bake = feature<LcBake>(mesh);
    LcMeshSubdivision* subdivision = feature<LcMeshSubdivision>(mesh);
    ASSERT_NE(subdivision, nullptr);
    setUpLongRun(mesh);
    // The program's own keys: the test folder has no shortcut files.
    ASSERT_TRUE(window->shortcutManager->loadShortcuts(QStringLiteral(ZV_DATA_DIR "/shortcuts/")));
    // An undo that got through could delete the mesh, and this pointer would then turn null
    // instead of dangling.
    QPointer<LcMesh> alive(mesh);
    QUndoStack* stack = window->undoStack;
    QItemSelectionModel* history = window->historyView->selectionModel();
    const int steps = stack->index();
    ASSERT_TRUE(stack->canRedo());
    const int objects = scene->objects.size();

    int sent = 0;
    bool unchanged = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        if (!bake->isRunning() || sent > 0)
            return;
        ++sent;
        // The keys, and a step chosen in the history (back to the empty
        // scene), as the user gives them while the maps bake.
        QApplication::setActiveWindow(window);
        // Keyboard shortcuts go to the active window, which is why the window is activated first.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        // Row 0 of the undo view is the state before the first command, so row n corresponds to
        // stack index n. Choosing row 0 asks the stack to undo everything at once.
        history->setCurrentIndex(window->historyView->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        // Another feature of the mesh, reached from the bake's own turns of
        // the event loop, must not start on top of it.
        const LcEigenMesh* preview = subdivision->previewMesh;
        click(mesh, "subdivision_generate");

        // The history selection has to jump back to the current step as well; otherwise the list
        // would show a state that the scene is not in. The preview pointer shows that the
        // subdivision did not begin.
        unchanged = !alive.isNull() && scene->objects.size() == objects && stack->index() == steps
                    && history->currentIndex().row() == steps && subdivision->previewMesh == preview;
    });
    probe.start();
    click(mesh, "bake_generate");
    probe.stop();
    ASSERT_EQ(sent, 1) << "the run ended before the event loop turned";
    EXPECT_TRUE(unchanged);
    // Two undo refusals, one from the key and one from the history row, then one for the redo key
    // and one for the second feature.
    EXPECT_EQ(alerts().count(QStringLiteral("Can't undo while a feature is running!")), 2);
    EXPECT_EQ(alerts().count(QStringLiteral("Can't redo while a feature is running!")), 1);
    EXPECT_EQ(alerts().count(QStringLiteral("Can't start a feature while another feature is running!")), 1);
    // Refusing the input must not end the bake either: it runs to its end and writes both maps.
    EXPECT_FALSE(bake->lastRunCancelled);
    EXPECT_TRUE(QFile::exists(hub->path() + "/n.tga"));
    EXPECT_TRUE(QFile::exists(hub->path() + "/s.tiff"));

    // Once the run is over the same key takes the mesh's load back.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    // The extra mesh was already undone, so the top step is the load of the quad; one undo takes
    // the index down by one and removes one object.
    EXPECT_EQ(stack->index(), steps - 1);
    EXPECT_EQ(scene->objects.size(), objects - 1);
}

namespace
{

// Counts the depth passes and, at the third, presses Escape as the window
// gets it: a posted key release that only a turn of the event loop delivers.
class EscapeAtThirdDirection : public ForwardingDevice
{
public:
    // The counter belongs to the test and is held by reference, so it can still be read after the
    // bake has let go of this device.
    EscapeAtThirdDirection(LcBakeHaoDevice& real, QWidget* window, int& passes)
        : ForwardingDevice(real), window(window), passes(passes)
    {
    }
    void depthPass(const Point3& eye) override
    {
        // postEvent queues the key and takes ownership of the event. Nothing is cancelled here:
        // the bake has to turn the event loop between its passes to receive it. The comparison
        // with 3 posts it once.
        if (++passes == 3)
            QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
        real.depthPass(eye);
    }

private:
    QWidget* window;
    int& passes;
};

}  // namespace

// Shows that a bake can be cancelled in the middle of its passes on the graphics device, that it
// then writes no map and frees its buffers, and that the next bake on the same mesh works.
TEST_F(BakeWindow, EscapeDuringTheOcclusionPassesStopsTheBakeWithNoFile)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    LcBake* bake = feature<LcBake>(mesh);
    choose(mesh, "bake_sizeX", 1);  // 64
    choose(mesh, "bake_sizeY", 1);
    for (const char* kind : {"displacement", "sao", "color", "cavity", "curvature", "transmission"})
        check(mesh, (std::string("bake_") + kind + "_generate").c_str(), false);
    check(mesh, "bake_normal_generate", true);
    check(mesh, "bake_hao_generate", true);
    check(mesh, "bake_hao_skylight", false);
    // The number of directions is 100 times the quality plus 1, so quality 1 gives 101. The high
    // setting here leaves nearly a thousand passes after the key press in which the bake can
    // notice it.
    spin(mesh, "bake_hao_quality", 10);  // 1001 directions
    choose(mesh, "bake_hao_precision", 0);
    const QString normalFile = hub->path() + "/n.tga";
    const QString haoFile = hub->path() + "/hao.tga";
    mesh->setTextValue(QStringLiteral("bake_normal_file"), normalFile);
    mesh->setTextValue(QStringLiteral("bake_hao_file"), haoFile);
    int passes = 0;
    bake->wrapHaoDevice = [this, &passes](LcBakeHaoDevice& real) {
        return std::unique_ptr<LcBakeHaoDevice>(new EscapeAtThirdDirection(real, window, passes));
    };
    const int objects = scene->objects.size();
    const size_t faces = mesh->faces.size();

    click(mesh, "bake_generate");
    EXPECT_TRUE(bake->lastRunCancelled);
    EXPECT_TRUE(hub->logText().contains(QStringLiteral("Bake cancelled")));
    // Stopped inside the passes, not after all of them.
    EXPECT_GE(passes, 3);
    // Reaching 1001 would mean that the key was not delivered until every direction had been
    // drawn.
    EXPECT_LT(passes, 1001);
    // The normal map was selected too and must be missing as well: a cancelled bake leaves no part
    // of its output behind.
    EXPECT_FALSE(QFile::exists(normalFile));
    EXPECT_FALSE(QFile::exists(haoFile));
    const LcBakeState& s = bake->state;
    EXPECT_FALSE(s.coverageMask);
    EXPECT_FALSE(s.normalMap);
    EXPECT_FALSE(s.haoPositions);
    EXPECT_FALSE(s.haoNormals);
    EXPECT_EQ(hubInterface->getProgressPercent(), 0);
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
    EXPECT_EQ(scene->objects.size(), objects);
    // The objects and the face count are the same as before the run, so cancelling does not touch
    // the scene.
    EXPECT_EQ(mesh->faces.size(), faces);

    // The context came back whole: the next bake writes both maps.
    bake->wrapHaoDevice = nullptr;
    // The wrapper is gone, so no key interrupts this run, and the lowest quality keeps it to 101
    // directions.
    spin(mesh, "bake_hao_quality", 1);
    click(mesh, "bake_generate");
    EXPECT_FALSE(bake->lastRunCancelled);
    EXPECT_TRUE(QFile::exists(normalFile));
    EXPECT_TRUE(QFile::exists(haoFile)) << hub->logText().right(3000).toStdString();
}

TEST_F(BakeWindow, InitParamsReadsThePanelAndThePreferences)
{
    LcMesh* mesh = planeScene();
    ASSERT_NE(mesh, nullptr);
    LcBake* bake = feature<LcBake>(mesh);
    LcPreferences* prefs = window->connection->preferences;
    struct Case
    {
        bool split1, split2, splitLong, splitShort;
        int mode;
    };
    // The last split preference that is on wins; none on keeps the mode.
    const Case cases[] = {{true, false, false, false, 0}, {true, true, false, false, 1},
                          {false, true, true, false, 2}, {true, false, false, true, 3},
                          {false, false, false, false, 3}};
    // The rows build on each other. The last one switches every preference off and expects mode 3
    // because the row before it left that mode behind; in another order it would fail.
    for (const Case& c : cases)
    {
        prefs->setBool("split1", c.split1);
        prefs->setBool("split2", c.split2);
        prefs->setBool("splitLong", c.splitLong);
        prefs->setBool("splitShort", c.splitShort);
        bake->initParams();
        EXPECT_EQ(bake->state.options.splitMode, c.mode);
    }
    check(mesh, "bake_displacement_8bit", true);
    check(mesh, "bake_sao_8bit", false);
    check(mesh, "bake_transmission_8bit", false);
    spin(mesh, "bake_cageDist", 250);
    bake->initParams();
    // These are codes and not bit counts: 1 when the 8-bit switch is on and 2 when it is off.
    EXPECT_EQ(bake->state.options.displacementBits, 1);
    EXPECT_EQ(bake->state.options.saoBits, 2);
    EXPECT_EQ(bake->state.options.transmissionBits, 2);
    // The spin box value is in view units, so 250 is converted to a scene length before it is
    // stored.
    EXPECT_FLOAT_EQ(bake->state.options.cageDistance, scene->viewToSceneLength(250.0f, true));
}

namespace
{

// An open box: a floor of 2 x 2 at y = 0 facing up and four walls of
// height 1, each wall with both windings so it occludes from both sides.
QByteArray openBoxObj()
{
    // Vertices 1 to 4 are the floor and 5 to 8 lie straight above them, each 4 higher in number.
    // The floor is wound 1 4 3 2 because that order gives a normal along +y.
    QByteArray text = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nv -1 1 -1\nv 1 1 -1\nv 1 1 1\nv -1 1 1\n"
                      "f 1 4 3 2\n";
    // Each row lists two floor corners and the two above them: {1, 2, 6, 5} is the wall at z = -1.
    // The loop writes it once in this order and once reversed, which turns the normal round.
    const int walls[4][4] = {{1, 2, 6, 5}, {3, 4, 8, 7}, {4, 1, 5, 8}, {2, 3, 7, 6}};
    for (const auto& w : walls)
    {
        text += "f " + QByteArray::number(w[0]) + " " + QByteArray::number(w[1]) + " " + QByteArray::number(w[2]) +
                " " + QByteArray::number(w[3]) + "\n";
        text += "f " + QByteArray::number(w[3]) + " " + QByteArray::number(w[2]) + " " + QByteArray::number(w[1]) +
                " " + QByteArray::number(w[0]) + "\n";
    }
    return text;
}

// The normal n is the plain cross product of two edges and is not of unit length; the visibility
// test uses just the sign of its product with the light direction.
struct OracleTriangle
{
    Point3 a, b, c, n;
};

// The light reaches p along d unless a triangle facing the light lies in the way.
bool oracleVisible(const std::vector<OracleTriangle>& triangles, const Point3& p, const Point3& d)
{
    for (const OracleTriangle& t : triangles)
    {
        // Triangles seen edge-on or from behind along d don't block. A wall still does from either
        // side, since one of its two windings passes this check.
        if (t.n.x * d.x + t.n.y * d.y + t.n.z * d.z <= 0.0f)
            continue;
        const Point3 e1 = t.b - t.a, e2 = t.c - t.a;
        // The Möller-Trumbore intersection: q is d x e2, and u and v are the hit's coordinates
        // within the triangle. The determinant equals -n·d, so it is negative for the triangles
        // that get this far, and dividing by it with its sign kept puts u, v and tt right.
        const Point3 q(d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x);
        const float det = e1.x * q.x + e1.y * q.y + e1.z * q.z;
        // A ray nearly parallel to the triangle would make the divisions below blow up.
        if (std::fabs(det) < 1e-12f)
            continue;
        const Point3 s = p - t.a;
        const float u = (s.x * q.x + s.y * q.y + s.z * q.z) / det;
        const Point3 r(s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x);
        const float v = (d.x * r.x + d.y * r.y + d.z * r.z) / det;
        const float tt = (e2.x * r.x + e2.y * r.y + e2.z * r.z) / det;
        // Hits on an edge count as hits. The lower limit on tt keeps the floor from blocking its
        // own points, which lie in it at tt = 0; as d has unit length, it is 0.001 in scene units.
        if (u >= 0.0f && v >= 0.0f && u + v <= 1.0f && tt > 1e-3f)
            return false;
    }
    return true;
}

}  // namespace

// Compares the occlusion computed on the graphics device with rays traced on the CPU. Floor points
// are written straight into the bake's buffers, so the quad serves merely to provide a bake
// feature and its own surface plays no part in the result.
TEST_F(BakeWindow, HardwareOcclusionOfAnOpenBoxFloorMatchesARayOracle)
{
    LcReferenceMesh* box = loadReference("box.obj", openBoxObj());
    ASSERT_NE(box, nullptr);
    LcMesh* mesh = loadMesh("quad.obj", uvQuadObj(0.1f));
    ASSERT_NE(mesh, nullptr);
    LcBake* bake = feature<LcBake>(mesh);
    ASSERT_NE(bake, nullptr);

    const int size = 32;
    LcBakeState& s = bake->state;
    s.options.mapWidth = size;
    s.options.mapHeight = size;
    s.options.haoQuality = 1;
    s.options.haoSkylight = 0;
    s.options.haoNormalize = 0;
    s.options.haoSkylightLambertian = 0;
    const size_t texels = size_t(size * size);
    // These buffers are filled by hand here, and the hardware pass reads them directly. The two
    // float buffers start at zero with four floats per texel, so the loop below can leave the x
    // and z of the normals unset.
    ASSERT_TRUE(s.coverageMask.allocate(texels));
    ASSERT_TRUE(s.haoPositions.allocate(texels, 4, 0.0f));
    ASSERT_TRUE(s.haoNormals.allocate(texels, 4, 0.0f));
    std::vector<Point3> points(texels);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const size_t p = size_t(x + y * size);
            // The points run from -0.95 at index 0 to 0.95 at index 31, about 0.061 apart.
            // Stopping short of the walls at -1 and 1 keeps points off the wall planes, where the
            // answer would be a matter of rounding.
            points[p] = Point3(-0.95f + 1.9f * x / (size - 1), 0.0f, -0.95f + 1.9f * y / (size - 1));
            s.coverageMask.data[p] = 1;
            float* position = s.haoPositions.texel(p);
            position[0] = points[p].x;
            position[1] = points[p].y;
            position[2] = points[p].z;
            position[3] = 1.0f;
            float* normal = s.haoNormals.texel(p);
            normal[1] = 1.0f;
            normal[3] = 1.0f;
        }
    // The box is the sole occluder, as it is for the rays below, so both sides answer the same
    // question.
    bake->occluderMeshes = {box};
    ASSERT_TRUE(bake->renderHardwareOcclusion(1024));
    // Quality 1 gives 101 directions. The oracle takes them from the state after the run, which
    // means that both methods use the same lights and differ only in how they decide visibility.
    ASSERT_EQ(s.aoDirections.size(), 101u);

    std::vector<OracleTriangle> triangles;
    const QByteArray text = openBoxObj();
    std::vector<Point3> v;
    // Reads back the same text the box was loaded from. The trailing newline gives an empty last
    // line, for which value(0) matches neither kind.
    for (const QByteArray& line : text.split('\n'))
    {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "v")
            v.emplace_back(f[1].toFloat(), f[2].toFloat(), f[3].toFloat());
        else if (f.value(0) == "f")
            for (int k = 2; k + 1 < f.size(); ++k)
            {
                // Cuts each face into a fan around its first corner: "f 1 4 3 2" becomes 1 4 3 and
                // 1 3 2. OBJ indices start at 1, hence the subtraction. One floor and eight wall
                // quads make 18 triangles.
                OracleTriangle t{v[size_t(f[1].toInt() - 1)], v[size_t(f[k].toInt() - 1)], v[size_t(f[k + 1].toInt() - 1)], {}};
                const Point3 e1 = t.b - t.a, e2 = t.c - t.a;
                t.n = Point3(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
                triangles.push_back(t);
            }
    }
    // The light camera looks at the unit transform's (0, -0.5, 0), here the
    // scene's origin: every point sees the light along eye - target.
    double sumDiff = 0.0;
    int within = 0;
    for (size_t p = 0; p < texels; ++p)
    {
        int open = 0;
        for (const Point3& eye : s.aoDirections)
        {
            // Eye minus target with the target at (0, -0.5, 0), which is where the added 0.5 comes
            // from. The same direction holds for every texel because the light is treated as
            // parallel.
            Point3 d(eye.x, eye.y + 0.5f, eye.z);
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            d = Point3(d.x / length, d.y / length, d.z / length);
            open += oracleVisible(triangles, points[p], d) ? 1 : 0;
        }
        const double oracle = double(open) / double(s.aoDirections.size());
        // The pass leaves its result in the normals buffer, packed as one float per texel, so the
        // index is p and no longer 4 * p. Both values are the open share of the directions: 50
        // open out of 101 give about 0.495.
        const double diff = std::fabs(double(s.haoNormals.data[p]) - oracle);
        sumDiff += diff;
        within += diff <= 0.05 ? 1 : 0;
    }
    // Depth maps and exact rays disagree near shadow edges, so two limits are used: a mean
    // difference of at most 0.02, and at least 98 percent of the 1024 texels within 0.05, which
    // allows 20 outliers.
    EXPECT_LE(sumDiff / double(texels), 0.02);
    EXPECT_GE(double(within) / double(texels), 0.98);
    // The test filled the buffers itself outside a normal bake, so it also releases them.
    s.freeBuffers();
}
