// Pie menus: sector geometry, the pie file reader, composition of several
// pies and the overlay widget driven by mouse events.

#include "app/LcConnection.h"
#include "framework/LcPreferences.h"
#include "ui/LcPieGeometry.h"
#include "ui/LcPieMenu.h"
#include "ui/LcPieMenuDefinition.h"

#include <QDir>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace LcPieGeometry;

// Eight sectors of 45 degrees run clockwise from up, each centred on its direction. The lower
// bound belongs to the sector and the upper to the next: 22.4 is still 0, 22.5 already 1. Sector 0
// spans the wrap, so 337.5 and 359.9 give 0 while 337.4 gives 7.
TEST(PieGeometry, SectorBoundariesAndDeadZone)
{
    struct Case
    {
        double angle;
        int sector;
    };
    for (const Case& c : {Case{0.0, 0}, Case{22.4, 0}, Case{22.5, 1}, Case{90.0, 2},
                          Case{180.0, 4}, Case{270.0, 6}, Case{337.4, 7}, Case{337.5, 0},
                          Case{359.9, 0}})
        EXPECT_EQ(sectorForAngle(c.angle), c.sector) << c.angle;

    // Coordinates are those of the screen, with y growing downwards: (0, 1) points down and is 180
    // degrees, not 0.
    EXPECT_NEAR(angleFromUp(1, 0), 90.0, 1e-9);
    EXPECT_NEAR(angleFromUp(-1, 0), 270.0, 1e-9);
    EXPECT_NEAR(angleFromUp(0, 1), 180.0, 1e-9);

    const QPoint centre(100, 100);
    EXPECT_EQ(sectorAt(centre + QPoint(10, 0), centre, 40), -1);
    // The dead zone includes its edge: at a distance of exactly 40 there is no sector, at 41 there
    // is.
    EXPECT_EQ(sectorAt(centre + QPoint(40, 0), centre, 40), -1);
    EXPECT_EQ(sectorAt(centre + QPoint(41, 0), centre, 40), 2);
    EXPECT_EQ(sectorAt(centre + QPoint(0, -50), centre, 40), 0);
    // Down and to the left at a distance of about 70.7: the angle is 225 degrees, the middle of
    // sector 5.
    EXPECT_EQ(sectorAt(centre + QPoint(-50, 50), centre, 40), 5);

    // A child lies 2 * 40 - 4 = 76 pixels from its parent's centre. On the diagonal each part is
    // 76 * 0.7071 = 53.7, which is cut to 53, not rounded to 54.
    EXPECT_EQ(childCentre(centre, 40, 2), centre + QPoint(76, 0));
    EXPECT_EQ(childCentre(centre, 40, 6), centre + QPoint(-76, 0));
    EXPECT_EQ(childCentre(centre, 40, 1), centre + QPoint(53, -53));
}

TEST(PieMenuReader, ReadsItemsSectionsAndChildren)
{
    // Two top-level pies stand side by side without a common root element, and the reader accepts
    // that.
    const QByteArray xml = R"(<pieMenu name="global" text="G" color="#ff0000">
      <pie>
        <item name="a" text="A" section="E" icon="x.png"/>
        <checkItem name="b" text="B" section="bogus"/>
        <radioItem name="c" text="C" section="NW"/>
        <unknown name="d"/>
        <pieMenu name="sub" text="Sub" section="S"><pie><item name="e" section="W"/></pie></pieMenu>
      </pie>
      <menu>
        <item name="f" text="F" section="S"/>
        <itemSeparator/>
        <checkItem name="g" text="G"/>
      </menu>
    </pieMenu>
    <pieMenu name="other"/>)";
    LcPieMenuDefinitions store;
    const LcPieMenuReadResult result = readPieMenuDocument(xml, store);
    ASSERT_TRUE(result.wellFormed);
    EXPECT_EQ(result.topLevelRead, 2);
    // Child pies are held in a list of their own, so "sub" does not count among the top-level
    // pies.
    ASSERT_EQ(store.topLevel.size(), 2u);
    ASSERT_EQ(store.children.size(), 1u);
    const LcPieMenuDefinition* global = store.find("global");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->hasColor);
    EXPECT_EQ(global->color, QColor(255, 0, 0));
    // The unknown element is dropped, while the child pie counts as a sector item like the others.
    ASSERT_EQ(global->sectorItems.size(), 4);
    // Compass names become sector numbers, clockwise from N = 0: E is 2, W is 6 and NW is 7.
    EXPECT_EQ(global->sectorItems[0].section, 2);
    EXPECT_EQ(global->sectorItems[0].icon, "x.png");
    EXPECT_EQ(global->sectorItems[1].section, 0);  // unknown section
    EXPECT_TRUE(global->sectorItems[1].checkable);
    EXPECT_FALSE(global->sectorItems[1].radio);
    EXPECT_TRUE(global->sectorItems[2].radio);
    EXPECT_EQ(global->sectorItems[2].section, 7);
    // The item only points to the child; the store owns it. The definitions are therefore usable
    // only as long as the store lives.
    EXPECT_EQ(global->sectorItems[3].child, store.children[0].get());
    EXPECT_EQ(global->sectorItems[3].child->sectorItems[0].section, 6);
    ASSERT_EQ(global->listItems.size(), 3);
    EXPECT_EQ(global->listItems[0].section, 0);  // not read in lists
    // A separator takes a place in the list, so the rows after it keep their index from the file.
    EXPECT_TRUE(global->listItems[1].separator);
    EXPECT_TRUE(global->listItems[2].checkable);
    EXPECT_EQ(store.find("missing"), nullptr);
}

TEST(PieMenuReader, RejectsBrokenFilesAndDeepNesting)
{
    // One store serves all the reads below, so anything a rejected document left behind would show
    // up in the later checks.
    LcPieMenuDefinitions store;
    for (const char* bad : {"", "<pieMenu name='x'>", "<a></b>", "\xff\xfe<"})
        EXPECT_FALSE(readPieMenuDocument(QByteArray(bad), store).wellFormed) << bad;
    const LcPieMenuReadResult none = readPieMenuDocument("<menus/>", store);
    EXPECT_TRUE(none.wellFormed);
    EXPECT_EQ(none.topLevelRead, 0);
    // Also covers the four broken documents: the unclosed pie "x" must not have been stored before
    // the error was found.
    EXPECT_TRUE(store.topLevel.empty());

    // 20 nested child pies: the first 16 are kept, the 17th is skipped
    // with everything below it.
    QByteArray xml = "<pieMenu name='top'><pie>";
    // Nests c0 to c19 inside "top". The pies c0 to c15 are kept, and c16 is the one that is
    // skipped.
    for (int i = 0; i < 20; ++i)
        xml += "<pieMenu name='c" + QByteArray::number(i) + "'><pie>";
    for (int i = 0; i < 20; ++i)
        xml += "</pie></pieMenu>";
    xml += "</pie></pieMenu>";
    const LcPieMenuReadResult deep = readPieMenuDocument(xml, store);
    EXPECT_TRUE(deep.wellFormed);
    // Only c16 is counted. Since its contents are not read, c17 to c19 add nothing, and the
    // document still counts as well formed.
    EXPECT_EQ(deep.tooDeep, 1);
    // The children list is flat and holds pies of every level; "top" is not in it.
    EXPECT_EQ(store.children.size(), size_t(kMaxPieMenuDepth));
}

namespace {

// Fills sectors 0, 6, 2 and 4 and leaves the diagonals free, so that a test can point at an unused
// sector. The child has a colour unlike its parent's, which shows whose colour is used.
const char* const kGlobalPie = R"(<pieMenu name="global" color="#102030">
  <pie>
    <item name="frameAll" text="Frame All" section="N"/>
    <item name="undo" text="Undo" section="W"/>
    <checkItem name="showGrid" text="Grid" section="E"/>
    <pieMenu name="display" text="Display" section="S" color="#00ff00">
      <pie>
        <radioItem name="modeA" text="A" section="E"/>
        <radioItem name="modeB" text="B" section="W"/>
        <item name="inner" text="Inner" section="S"/>
      </pie>
    </pieMenu>
  </pie>
  <menu>
    <item name="loadMesh" text="Load Mesh"/>
    <itemSeparator/>
    <checkItem name="darkMode" text="Dark"/>
  </menu>
</pieMenu>)";

// Takes the north sector that the global pie also uses, to force a clash when both are composed.
// It names no colour and so gets the default one.
const char* const kToolPie = R"(<pieMenu name="tool">
  <pie><item name="toolUp" text="Tool" section="N"/></pie>
  <menu><item name="toolEntry" text="Tool Entry"/></menu>
</pieMenu>)";

// Members are destroyed in reverse order, so the manager goes before the window, and both before
// the connection and the preferences they depend on. The widget is a bare pointer, created with
// the window as its parent. All positions in the tests are meant relative to centre and a radius
// of 40.
struct PieFixture : ::testing::Test
{
    QTemporaryDir folder;
    LcPreferences preferences;
    LcConnection connection{nullptr, nullptr, &preferences};
    QWidget window;
    LcPieMenuWidget* widget = nullptr;
    std::unique_ptr<LcPieMenuManager> manager;
    const QPoint centre{300, 200};

    void SetUp() override
    {
        // The radius sets every distance used in the tests. The other values are the starting
        // check states of the entries with the same names.
        preferences.setValue("piemenuRadius", 40);
        preferences.setValue("showGrid", true);
        preferences.setValue("darkMode", true);
        preferences.setValue("modeA", true);
        preferences.setValue("modeB", false);
        window.resize(800, 700);
        widget = new LcPieMenuWidget(&connection, &window);
        manager = std::make_unique<LcPieMenuManager>(&connection, widget);
        write("global", kGlobalPie);
        write("tool", kToolPie);
        // Not well formed on purpose: loading must pass over it and still read the other two.
        write("broken", "<pieMenu");
        manager->loadPieMenus(folder.path());
    }

    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The order matters: the old pie is cleared, "global" becomes the current pie, and only then
    // can "tool" be laid over it, since a call with false needs a current pie. The widget is shown
    // last, once the composition is complete.
    void open(bool withTool)
    {
        manager->clearActivePieMenu();
        ASSERT_TRUE(manager->showPieMenuByName("global", true, &preferences));
        if (withTool)
        {
            ASSERT_TRUE(manager->showPieMenuByName("tool", false, nullptr));
        }
        widget->showPieMenuAt(centre);
    }

    void move(const QPoint& position)
    {
        // Sent without a pressed button, because the highlight follows the pointer alone.
        // sendEvent delivers at once, so the result can be read on the next line.
        QMouseEvent event(QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    // Releases at the position and returns the reported command, if any.
    QList<QVariant> release(const QPoint& position)
    {
        // The spy must exist before the release, for it records only what is emitted after its
        // construction. The move comes first because the highlight, not the release itself,
        // selects the command. The returned values are name, checkable and checked.
        QSignalSpy spy(widget, &LcPieMenuWidget::signalPieMenuCommand);
        move(position);
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, position);
        return spy.isEmpty() ? QList<QVariant>() : spy.takeFirst();
    }

    // Works only while a pie is open, as it reads the row's rectangle from currentPie. The index
    // counts separators.
    QPoint listRow(int k) const
    {
        const LcPieMenuEntry& entry = widget->currentPie->listEntries[k];
        return entry.rect.center();
    }
};

}  // namespace

TEST_F(PieFixture, LoadingSkipsBrokenFilesAndComposesLaterPiesOver)
{
    // Only "global" and "tool" arrive here, and the one child is "display"; the broken file adds
    // nothing.
    EXPECT_EQ(manager->definitions().topLevel.size(), 2u);
    EXPECT_EQ(manager->definitions().children.size(), 1u);
    EXPECT_FALSE(manager->showPieMenuByName("nothing", true, nullptr));
    EXPECT_FALSE(manager->showPieMenuByName("tool", false, nullptr));  // no current pie yet

    open(true);
    const LcOpenPieMenu* pie = widget->currentPie;
    ASSERT_NE(pie, nullptr);
    EXPECT_FALSE(widget->isHidden());
    EXPECT_EQ(pie->sectors[0].name, "toolUp");  // the later pie wins
    EXPECT_EQ(pie->sectors[6].name, "undo");
    EXPECT_FALSE(pie->sectors[1].used);
    // Sectors are replaced by a later pie, but lists are joined: loadMesh, the separator and
    // darkMode from "global", then toolEntry.
    ASSERT_EQ(pie->listEntries.size(), 4);
    EXPECT_EQ(pie->listEntries[0].name, "loadMesh");
    EXPECT_EQ(pie->listEntries[3].name, "toolEntry");
    EXPECT_TRUE(pie->sectors[2].checked);  // from the property set
    EXPECT_TRUE(pie->listEntries[2].checked);
    // Each pie's own colour fills its boxes; the parent's colour wins over
    // the child pie's own.
    EXPECT_EQ(pie->sectors[6].color, QColor(0x10, 0x20, 0x30, 215));
    EXPECT_EQ(pie->sectors[0].color, QColor(0x29, 0x29, 0x2b, 215));
    ASSERT_NE(pie->sectors[4].childPie, nullptr);
    EXPECT_EQ(pie->sectors[4].childPie->sectors[2].color, QColor(0x10, 0x20, 0x30, 215));
    EXPECT_TRUE(pie->sectors[4].childPie->sectors[2].checked);

    // Clears both the widget's current pie and the manager's list. The pointer pie is not to be
    // used after this.
    manager->destroyOpenPieMenus();
    EXPECT_EQ(widget->currentPie, nullptr);
    EXPECT_TRUE(manager->openPies().empty());
}

TEST_F(PieFixture, ReleaseReportsTheHighlightedCommand)
{
    struct Case
    {
        QPoint offset;
        QString command;
        bool checkable, checked;
    };
    // Offsets count from the centre with a radius of 40. (-41, 0) is one pixel beyond the dead
    // zone and (40, 0) just on its edge; (50, -50) is at 45 degrees, in the empty sector 1.
    const Case cases[] = {
        {QPoint(0, -60), "frameAll", false, false},
        {QPoint(-41, 0), "undo", false, false},
        // A checked entry reports the toggled state.
        {QPoint(60, 0), "showGrid", true, false},
        // An unused sector and the dead zone report nothing.
        {QPoint(50, -50), QString(), false, false},
        {QPoint(10, 0), QString(), false, false},
        {QPoint(40, 0), QString(), false, false},
    };
    for (const Case& c : cases)
    {
        open(false);
        // Created after opening, so it sees only the close: one signal, carrying false.
        QSignalSpy opened(widget, &LcPieMenuWidget::signalPieMenuOpened);
        const QList<QVariant> reported = release(centre + c.offset);
        EXPECT_TRUE(widget->isHidden());
        ASSERT_EQ(opened.size(), 1);
        EXPECT_FALSE(opened.first().first().toBool());
        if (c.command.isEmpty())
        {
            EXPECT_TRUE(reported.isEmpty()) << c.offset.x() << "," << c.offset.y();
            continue;
        }
        ASSERT_EQ(reported.size(), 3) << c.command.toStdString();
        EXPECT_EQ(reported[0].toString(), c.command);
        EXPECT_EQ(reported[1].toBool(), c.checkable);
        EXPECT_EQ(reported[2].toBool(), c.checked);
        manager->destroyOpenPieMenus();
    }
}

TEST_F(PieFixture, ListRowsAndSeparators)
{
    open(false);
    move(listRow(1));
    EXPECT_EQ(widget->currentPie->highlight, -1);  // separator
    move(listRow(2));
    // Highlights number the eight sectors first and the list rows after them, so row 2 is 8 + 2 =
    // 10. No highlight is -1.
    EXPECT_EQ(widget->currentPie->highlight, 10);
    const QList<QVariant> reported = release(listRow(2));
    ASSERT_EQ(reported.size(), 3);
    EXPECT_EQ(reported[0].toString(), "darkMode");
    EXPECT_FALSE(reported[2].toBool());  // was true in the preferences
}

TEST_F(PieFixture, ChildPieOpensAndBackReturnsToTheParent)
{
    open(false);
    LcOpenPieMenu* root = widget->currentPie;
    LcOpenPieMenu* child = root->sectors[4].childPie;
    // 45 pixels down is beyond the dead zone and in sector 4. Moving there is enough to open the
    // child; no click is needed.
    move(centre + QPoint(0, 45));
    ASSERT_EQ(root->openChild, child);
    EXPECT_EQ(child->centre, centre + QPoint(0, 2 * 40 - 4));
    // The way back is the sector opposite the opener: 4 + 4 = 8, which wraps to 0.
    EXPECT_EQ(child->backSector, 0);
    EXPECT_EQ(child->title, "Display");
    // Highlighting the opener is no choice by itself.
    LcPieMenuChoice choice;
    EXPECT_FALSE(takePieMenuChoice(*root, choice));

    // Into the child's north sector (the way back) beyond its dead zone.
    move(child->centre + QPoint(0, -45));
    // The child's centre is (300, 276), so the pointer is at (300, 231), in the back sector.
    // Closing undoes the links on both sides, but the child pie itself is kept and opened again
    // below.
    EXPECT_EQ(root->openChild, nullptr);
    EXPECT_EQ(child->parent, nullptr);
    // The opener is still highlighted in the parent, but is no command.
    EXPECT_FALSE(takePieMenuChoice(*root, choice));

    // Open it again and pick the radio entry: always reported checked, and
    // the other radio entry of the pie is cleared.
    move(centre + QPoint(0, 45));
    ASSERT_EQ(root->openChild, child);
    EXPECT_TRUE(child->sectors[2].checked);
    // Sector 6 of the child, 60 pixels left of its own centre. The release only hides the widget,
    // so the child's states can still be read afterwards.
    const QList<QVariant> reported = release(child->centre + QPoint(-60, 0));
    ASSERT_EQ(reported.size(), 3);
    EXPECT_EQ(reported[0].toString(), "modeB");
    EXPECT_TRUE(reported[1].toBool());
    EXPECT_TRUE(reported[2].toBool());
    EXPECT_FALSE(child->sectors[2].checked);
    EXPECT_TRUE(child->sectors[6].checked);
}

TEST_F(PieFixture, ClosingByKeyReportsTheHighlight)
{
    open(false);
    widget->grab();  // paints the pie once with its list and title
    move(centre + QPoint(0, -60));
    QSignalSpy spy(widget, &LcPieMenuWidget::signalPieMenuCommand);
    // Closing without a mouse release takes the same highlighted entry. The result says whether a
    // command was reported.
    EXPECT_TRUE(widget->closePieMenu());
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.first().first().toString(), "frameAll");
    EXPECT_TRUE(widget->isHidden());

    manager->destroyOpenPieMenus();
    open(false);
    move(centre);
    // Drops the command from the first half, so that the spy shows only what the second close
    // emits. With the pointer in the dead zone that must be nothing.
    spy.clear();
    EXPECT_FALSE(widget->closePieMenu());
    EXPECT_TRUE(spy.isEmpty());
}

TEST(PieMenuData, FactoryPiesAndIconsLoad)
{
    // Reading definitions needs neither a connection nor a widget, so both are null.
    LcPieMenuManager manager(nullptr, nullptr);
    manager.loadPieMenus(QStringLiteral(ZV_DATA_DIR "/piemenu"));
    for (const char* name : {"global", "referencemesh", "mesh"})
        EXPECT_NE(manager.definitions().find(name), nullptr) << name;
    // The pie is set up with the data folder as current directory, the base for relative file
    // names. The old directory is restored straight after, because it applies to the whole process
    // and so to later tests.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(ZV_DATA_DIR));
    LcOpenPieMenu pie;
    initPieMenu(pie, nullptr, 40);
    QDir::setCurrent(saved);
    for (const QImage& image : pie.images)
        EXPECT_FALSE(image.isNull());
}
