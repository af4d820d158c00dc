/*
 * Runs pie menus from their definitions to the chosen command. The manager loads definitions into
 * its store, builds a tree of open pies from a named one and hands the root to the widget as its
 * current pie. Pointer events store the position along the chain of open children;
 * updatePieSelection() then sets the highlight of the innermost pie, opens a child or goes back,
 * and takePieMenuChoice() follows the same chain to the chosen entry, which the widget emits as a
 * command. The manager owns the open pies; the widget and the pies link to them by plain pointers.
 */
#include "ui/LcPieMenu.h"

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcPreferences.h"
#include "framework/LcProperties.h"
#include "ui/LcPieGeometry.h"

#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor kHighlightFill(20, 20, 20);
const QColor kCheckedFill(230, 230, 230);
const QColor kEntryText(Qt::white);
const QColor kHighlightText(255, 180, 90);
const QColor kCheckedText(10, 10, 10);
const QColor kGuide(50, 50, 50, 150);
const QColor kGuideHighlighted(255, 180, 90, 150);

// Replaces the alpha instead of scaling it, so a colour that passes through twice, as an inherited
// one does in fillPieMenu(), comes out unchanged.
QColor boxColor(QColor color)
{
    color.setAlpha(215);
    return color;
}

QColor defaultFill()
{
    return boxColor(QColor(QStringLiteral("#29292b")));
}

// Resets the whole entry, including its direction, flags and child link, so callers set those
// afterwards.
void initPieEntry(LcPieMenuEntry& entry, const QString& text, const QString& name)
{
    entry = LcPieMenuEntry();
    entry.text = text;
    entry.name = name;
    entry.color = defaultFill();
}

double pointerDistance(const LcOpenPieMenu& pie)
{
    const QPoint v = pie.pointer - pie.centre;
    return std::sqrt(double(v.x()) * v.x() + double(v.y()) * v.y());
}

}  // namespace

// Follows the open-child links to the pie the user is working in, which is this one when no child
// is open. The counter also ends the walk should the links ever form a loop.
LcOpenPieMenu* LcOpenPieMenu::innermost()
{
    LcOpenPieMenu* pie = this;
    // The open-child links form a chain; its length is bounded by the
    // nesting limit of the definitions.
    for (int guard = 0; pie->openChild && guard <= kMaxPieMenuDepth + 1; ++guard)
        pie = pie->openChild;
    return pie;
}

// Places the list box below the pie and gives each entry its row. The width is the widest text, at
// least 80, plus 16 on either side; a row is the font height plus 12. Three entries with a widest
// text of 100 and a font height of 14 make a box of 132 by 78. An empty list leaves an empty
// rectangle, which contains no point, so the hit tests need no extra check.
void LcOpenPieMenu::layoutList()
{
    listRect = QRect();
    if (listEntries.isEmpty())
        return;
    const QFontMetrics metrics(labelFont);
    const int h = metrics.height();
    int a = 80;
    for (const LcPieMenuEntry& entry : listEntries)
        a = std::max(a, metrics.horizontalAdvance(entry.text));
    const int left = centre.x() - a / 2 - 16;
    const int top = centre.y() + outerRadius() + 34;
    listRect = QRect(left, top, a + 32, int(listEntries.size()) * (h + 12));
    for (int k = 0; k < listEntries.size(); ++k)
        listEntries[k].rect = QRect(left, top + k * (h + 12), a + 32, h + 12);
}

// Sets up what stays the same for the life of a pie: images, radius, font and sector directions.
// What depends on where it opens is left to placePieMenu().
void initPieMenu(LcOpenPieMenu& pie, LcPieMenuWidget* widget, int radius)
{
    static const char* const files[LcOpenPieMenu::ImageCount] = {
        "icons/piemenuexpandright.png", "icons/piemenuexpandright_h.png",
        "icons/piemenuexpandleft.png",  "icons/piemenuexpandleft_h.png",
        "icons/backright.png",          "icons/backright_h.png",
        "icons/backleft.png",           "icons/backleft_h.png"};
    pie.widget = widget;
    // Missing images stay null and are not drawn.
    for (int i = 0; i < LcOpenPieMenu::ImageCount; ++i)
        pie.images[i] = QImage(QString::fromLatin1(files[i]));
    // A negative radius is raised to 0, which keeps the radii derived from it from going negative.
    pie.radius = std::max(0, radius);
    for (int i = 0; i < 8; ++i)
    {
        initPieEntry(pie.sectors[i], QString(), QString());
        pie.sectors[i].direction = LcPieGeometry::sectorDirection(i);
    }
    pie.labelFont.setPixelSize(11);
    pie.labelFont.setWeight(60);
    pie.openChild = nullptr;
    pie.parent = nullptr;
    pie.backSector = -1;
    pie.highlight = -1;
    pie.hasHighlight = false;
}

// Readies a pie each time it opens, as the root or as the child of `parent`. The entries are left
// alone, so a check mark toggled earlier is still there when the same pie opens again.
void placePieMenu(LcOpenPieMenu& pie, const QPoint& centre, const QString& title,
                  LcOpenPieMenu* parent, int backSector)
{
    pie.title = title;
    pie.centre = centre;
    pie.openChild = nullptr;
    pie.tracking = false;
    pie.hasHighlight = false;
    // The gradients are given in widget coordinates, so they have to be rebuilt whenever the
    // centre moves.
    pie.outerGradient = QRadialGradient(centre, pie.radius + 100);
    pie.outerGradient.setColorAt(0.0, QColor(255, 255, 255, 120));
    pie.outerGradient.setColorAt(1.0, QColor(255, 255, 255, 0));
    pie.innerGradient = QRadialGradient(centre, pie.radius + 40);
    pie.innerGradient.setColorAt(0.0, QColor(255, 255, 255, 30));
    pie.innerGradient.setColorAt(1.0, QColor(255, 255, 255, 10));
    pie.backSector = backSector;
    pie.parent = parent;
    pie.highlight = -1;
    // The layout is derived from the centre and must therefore follow its assignment.
    pie.layoutList();
    if (pie.widget)
    {
        pie.widget->raise();
        pie.widget->setFocus();
    }
}

// Works on the innermost pie below `current` and moves at most one level down or up per call. The
// pointer must already be stored in the pies, as trackPointer() does.
void updatePieSelection(LcOpenPieMenu& current)
{
    LcOpenPieMenu& pie = *current.innermost();
    pie.tracking = true;
    pie.hasHighlight = false;

    const int sector = LcPieGeometry::sectorForAngle(LcPieGeometry::angleFromUp(
        pie.pointer.x() - pie.centre.x(), pie.pointer.y() - pie.centre.y()));
    // Near the centre the angle jumps with tiny movements, so nothing is selected in the dead
    // zone. The back sector counts even when no entry uses it.
    if (pointerDistance(pie) > pie.deadZone() &&
        (pie.sectors[sector].used || sector == pie.backSector))
    {
        pie.highlight = sector;
        if (pie.widget)
            pie.widget->setCursor(Qt::PointingHandCursor);
    }
    else
    {
        pie.highlight = -1;
        if (pie.widget)
            pie.widget->setCursor(Qt::CrossCursor);
    }

    // The list is tested after the sectors and overrides them, because a point below the pie also
    // falls in a sector. List row k is stored as highlight 8 + k, so 0 to 7 stay free for the
    // sectors; a separator clears the highlight.
    pie.layoutList();
    if (pie.listRect.contains(pie.pointer))
    {
        for (int k = 0; k < pie.listEntries.size(); ++k)
        {
            if (!pie.listEntries[k].rect.contains(pie.pointer))
                continue;
            pie.highlight = pie.listEntries[k].separator ? -1 : 8 + k;
            break;
        }
    }

    // The child's back sector is the one facing its parent: a child opened from sector 2 gets (2 +
    // 4) % 8 = 6. It starts without a highlight and is first judged at the next pointer event. A
    // sector without a child sets the link to null.
    if (pie.highlight >= 0 && pie.highlight < 8)
    {
        const int h = pie.highlight;
        pie.openChild = pie.sectors[h].childPie;
        if (pie.openChild)
            placePieMenu(*pie.openChild, LcPieGeometry::childCentre(pie.centre, pie.radius, h),
                         pie.sectors[h].text, &pie, (h + 4) % 8);
    }

    // Entering the back sector is enough to go back, without a click. Clearing the parent's link
    // makes the parent innermost again, with its highlight still on the sector that led here. This
    // pie's own links are set anew by placePieMenu() when it reopens.
    if (pie.highlight >= 0 && pie.highlight == pie.backSector && pie.parent)
    {
        pie.parent->openChild = nullptr;
        pie.highlight = -1;
        pie.backSector = -1;
        pie.parent = nullptr;
        pie.openChild = nullptr;
        return;
    }

    if (pie.highlight >= 0)
        pie.hasHighlight = true;
}

static void uncheckPieRadioGroup(LcOpenPieMenu& pie, int group)
{
    for (LcPieMenuEntry& sector : pie.sectors)
        if (sector.used && sector.checkable && sector.radio && sector.radioGroup == group)
            sector.checked = false;
}

// Follows the open children from `current` to the last one and takes its highlighted entry. A pie
// without a highlight on the way ends the search. When the result is false, `choice` and the check
// marks are untouched.
bool takePieMenuChoice(LcOpenPieMenu& current, LcPieMenuChoice& choice)
{
    LcOpenPieMenu* pie = &current;
    for (int guard = 0; guard <= kMaxPieMenuDepth + 1; ++guard)
    {
        if (pie->highlight < 0)
            return false;
        if (pie->openChild)
        {
            pie = pie->openChild;
            continue;
        }
        LcPieMenuEntry* entry = nullptr;
        // Undoes the 8 + k coding: highlight 9 is list row 1.
        if (pie->highlight < 8)
            entry = &pie->sectors[pie->highlight];
        else if (pie->highlight - 8 < pie->listEntries.size())
            entry = &pie->listEntries[pie->highlight - 8];
        // The back sector of a child pie is never a command, nor is a sector
        // that opens a child pie (highlighted again right after going back).
        if (!entry || !entry->used || entry->childPie)
            return false;
        if (entry->checkable)
        {
            if (entry->radio)
            {
                // Clearing comes before setting, so choosing the radio sector that is already
                // checked leaves it checked.
                uncheckPieRadioGroup(*pie, entry->radioGroup);
                entry->checked = true;
            }
            else
            {
                entry->checked = !entry->checked;
            }
        }
        // The state is reported after the toggle: choosing an unchecked entry gives `checked`
        // true.
        choice.command = entry->name;
        choice.checkable = entry->checkable;
        choice.checked = entry->checked;
        return true;
    }
    return false;
}

// --- Widget -----------------------------------------------------------------

LcPieMenuWidget::LcPieMenuWidget(LcConnection* connection, QWidget* parent)
    : QWidget(parent), connection(connection)
{
    // Without tracking, Qt sends move events only while a button is held, and the highlight would
    // not follow a free pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

// Opens the current pie with its centre at `point`, in widget coordinates. The pie must have been
// filled before, by showPieMenuByName(); with no current pie nothing is shown and no signal is
// sent.
void LcPieMenuWidget::showPieMenuAt(const QPoint& point)
{
    if (!currentPie)
        return;
    placePieMenu(*currentPie, point, QString(), nullptr, -1);
    // Taking the parent's full size leaves room for child pies, which open away from `point`.
    if (parentWidget())
        resize(parentWidget()->size());
    show();
    update();
    Q_EMIT signalPieMenuOpened(true);
}

// Closes the menu without a mouse release and still runs the highlighted choice. The result tells
// whether the root pie had a highlight, which can be true without a command, for instance when a
// child is open but nothing is highlighted in it.
bool LcPieMenuWidget::closePieMenu()
{
    hide();
    Q_EMIT signalPieMenuOpened(false);
    // The current pie is looked at only after the signal, so if a slot has cleared it, no choice
    // is made.
    const bool highlighted = currentPie && currentPie->highlight >= 0;
    LcPieMenuChoice choice;
    if (highlighted && takePieMenuChoice(*currentPie, choice))
        Q_EMIT signalPieMenuCommand(choice.command, choice.checkable, choice.checked);
    if (parentWidget())
        parentWidget()->setFocus();
    return highlighted;
}

// Every pie on the open chain gets the position, not just the innermost, because after going back
// the parent is painted with its own copy. The check for a pie linked to itself keeps the loop
// from running forever.
void LcPieMenuWidget::trackPointer(const QPoint& position)
{
    if (!currentPie)
        return;
    for (LcOpenPieMenu* pie = currentPie; pie; pie = pie->openChild)
    {
        pie->pointer = position;
        if (pie == pie->openChild)
            break;
    }
    updatePieSelection(*currentPie);
    // repaint() draws at once, where update() would wait for the event loop.
    repaint();
}

void LcPieMenuWidget::mouseMoveEvent(QMouseEvent* event)
{
    trackPointer(event->pos());
}

// A press may come without a move before it, so the selection is brought up to date here too.
void LcPieMenuWidget::mousePressEvent(QMouseEvent* event)
{
    trackPointer(event->pos());
}

// The release position is the one that counts. Releasing on a sector that opens its child only at
// this moment picks nothing, since the child has no highlight yet, and the menu closes without a
// command.
void LcPieMenuWidget::mouseReleaseEvent(QMouseEvent* event)
{
    trackPointer(event->pos());
    LcPieMenuChoice choice;
    // The choice is copied before the signal, so the command is still sent if a slot clears the
    // current pie.
    const bool chosen = currentPie && takePieMenuChoice(*currentPie, choice);
    hide();
    Q_EMIT signalPieMenuOpened(false);
    if (chosen)
        Q_EMIT signalPieMenuCommand(choice.command, choice.checkable, choice.checked);
}

void LcPieMenuWidget::paintEvent(QPaintEvent*)
{
    if (!currentPie)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Only the innermost pie is drawn; its parents disappear while it is open.
    paintPieMenu(painter, *currentPie->innermost());
}

void LcPieMenuWidget::paintPieMenu(QPainter& painter, LcOpenPieMenu& pie)
{
    const int r = pie.radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(pie.outerGradient);
    painter.drawEllipse(pie.centre, r + 100, r + 100);
    painter.setBrush(pie.innerGradient);
    painter.drawEllipse(pie.centre, r, r);

    painter.setFont(pie.labelFont);
    const QFontMetrics metrics(pie.labelFont);
    if (!pie.title.isEmpty())
    {
        const int w = metrics.horizontalAdvance(pie.title);
        const int h = metrics.height();
        const int cx = pie.centre.x();
        const int cy = pie.centre.y();
        painter.setPen(Qt::NoPen);
        painter.setBrush(defaultFill());
        painter.drawRoundedRect(QRect(cx - w / 2 - 10, cy - h / 2 - 6, w + 20, h + 12), 4, 4);
        painter.setPen(kHighlightText);
        painter.drawText(QRect(cx - w / 2, cy - h / 2, w + 2, h), Qt::AlignCenter, pie.title);
    }

    // The back sector is tested first, so it hides an entry the child may have in the same place.
    auto paintOne = [&](int i) {
        if (i == pie.backSector)
            paintPieBackSector(painter, pie, i);
        else if (pie.sectors[i].used)
            paintPieSector(painter, pie, i);
    };
    // The highlighted sector goes first because it also paints a wedge, which would otherwise
    // cover labels of its neighbours.
    if (pie.highlight >= 0 && pie.highlight < 8)
        paintOne(pie.highlight);
    for (int i = 0; i < 8; ++i)
        if (i != pie.highlight)
            paintOne(i);

    paintPieListEntries(painter, pie);

    // `tracking` stays false from placement to the first selection update, so no line is drawn to
    // a position left from an earlier opening. Over the list the line is left out.
    if (pie.tracking && !pie.listRect.contains(pie.pointer))
    {
        QPen pen(pie.hasHighlight ? kGuideHighlighted : kGuide, 2, Qt::DotLine);
        painter.setPen(pen);
        painter.drawLine(pie.centre, pie.pointer);
    }
}

void LcPieMenuWidget::paintPieSector(QPainter& painter, LcOpenPieMenu& pie, int i)
{
    const LcPieMenuEntry& entry = pie.sectors[i];
    const QFontMetrics metrics(pie.labelFont);
    const int h = metrics.height();
    // Half the text height, reduced by cos 45 on the diagonals: with h = 14 it is 7 for even
    // sectors and about 4.9 for odd ones.
    const double f = (i % 2 == 0) ? h / 2.0 : h / 2.0 * std::fabs(std::cos(M_PI / 4));
    // After going back, the parent keeps its highlight while the pointer may already be in its
    // dead zone; the sector is then drawn plain.
    const bool beyond = pointerDistance(pie) > pie.deadZone();
    const bool highlighted = pie.highlight == i && beyond;

    if (pie.tracking && highlighted)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pie.outerGradient);
        const int r = pie.outerRadius();
        // Qt measures in sixteenths of a degree, counterclockwise from three o'clock. Sector i is
        // centred on 90 - 45i and starts 22.5 before that; adding 360 gives 427.5 - 45i. Sector 0
        // thus runs from about 67 to 112 degrees, around the top.
        painter.drawPie(QRect(pie.centre.x() - r, pie.centre.y() - r, 2 * r, 2 * r),
                        int(427.5 - 45.0 * i) * 16, 45 * 16);
    }

    const QPointF label = LcPieGeometry::labelPoint(pie.centre, pie.radius, i);
    const int textWidth = metrics.horizontalAdvance(entry.text);
    // An entry with a child needs room for a square arrow as high as the text and a gap of 10.
    const int w = textWidth + (entry.childPie ? h + 10 : 0);
    const QRect box(int(label.x() - w / 2.0 - 10), int(label.y() - 6 - f), w + 20, h + 12);
    QColor fill = entry.color;
    QColor text = kEntryText;
    // The highlight wins over the check mark, so a checked entry looks like any other under the
    // pointer.
    if (highlighted)
    {
        fill = kHighlightFill;
        text = kHighlightText;
    }
    else if (entry.checkable && entry.checked)
    {
        fill = kCheckedFill;
        text = kCheckedText;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(text);
    const int inner = box.left() + 10;
    const int textTop = box.top() + 6;
    if (entry.childPie)
    {
        // Sectors 0 to 3 have the arrow after the text and 4 to 7 before it, which puts it on the
        // outer side to the left and right of the pie. A missing image leaves its space blank.
        if (i < 4)
        {
            painter.drawText(QRect(inner, textTop, textWidth + 2, h), Qt::AlignLeft, entry.text);
            const QImage& arrow = pie.images[highlighted ? LcOpenPieMenu::ExpandRightHighlighted
                                                         : LcOpenPieMenu::ExpandRight];
            if (!arrow.isNull())
                painter.drawImage(QRect(inner + textWidth + 10, textTop, h, h), arrow);
        }
        else
        {
            const QImage& arrow = pie.images[highlighted ? LcOpenPieMenu::ExpandLeftHighlighted
                                                         : LcOpenPieMenu::ExpandLeft];
            if (!arrow.isNull())
                painter.drawImage(QRect(inner, textTop, h, h), arrow);
            painter.drawText(QRect(inner + h + 10, textTop, textWidth + 2, h), Qt::AlignLeft,
                             entry.text);
        }
    }
    else
    {
        painter.drawText(box, Qt::AlignCenter, entry.text);
    }
}

// Drawn in one style only, since a pie is left as soon as its back sector is selected.
void LcPieMenuWidget::paintPieBackSector(QPainter& painter, LcOpenPieMenu& pie, int i)
{
    const QFontMetrics metrics(pie.labelFont);
    const int h = metrics.height();
    const QString text = QStringLiteral("Back");
    const int textWidth = metrics.horizontalAdvance(text);
    const QPointF label = LcPieGeometry::labelPoint(pie.centre, pie.radius, i);
    // The 30 is made up of a margin of 10 at each end and the gap of 10 between image and text.
    const int width = textWidth + h + 30;
    const QRect box(int(label.x() - width / 2.0), int(label.y() - (h + 12) / 2.0), width, h + 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(defaultFill());
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(kHighlightText);
    const int inner = box.left() + 10;
    const int textTop = box.top() + 6;
    if (i >= 4)
    {
        const QImage& image = pie.images[LcOpenPieMenu::BackRightHighlighted];
        if (!image.isNull())
            painter.drawImage(QRect(inner, textTop, h, h), image);
        painter.drawText(QRect(inner + h + 10, textTop, textWidth + 2, h), Qt::AlignLeft, text);
    }
    else
    {
        painter.drawText(QRect(inner, textTop, textWidth + 2, h), Qt::AlignLeft, text);
        const QImage& image = pie.images[LcOpenPieMenu::BackLeftHighlighted];
        if (!image.isNull())
            painter.drawImage(QRect(inner + textWidth + 10, textTop, h, h), image);
    }
}

void LcPieMenuWidget::paintPieListEntries(QPainter& painter, LcOpenPieMenu& pie)
{
    if (pie.listEntries.isEmpty())
        return;
    pie.layoutList();
    const QFontMetrics metrics(pie.labelFont);
    const int h = metrics.height();
    painter.setPen(Qt::NoPen);
    // fillPieMenu() gives the entries of a pie one colour, so the first stands for the whole box.
    painter.setBrush(pie.listEntries.first().color);
    painter.drawRoundedRect(pie.listRect, 4, 4);
    const int last = int(pie.listEntries.size()) - 1;
    for (int k = 0; k <= last; ++k)
    {
        const LcPieMenuEntry& entry = pie.listEntries[k];
        // A separator draws nothing but keeps its row, leaving a gap of full height.
        if (entry.separator)
            continue;
        QColor text = kEntryText;
        if (entry.rect.contains(pie.pointer))
        {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kHighlightFill);
            painter.drawRoundedRect(entry.rect, 4, 4);
            text = kHighlightText;
        }
        else if (entry.checkable && entry.checked)
        {
            // Keep the list box's rounded outer corners.
            QPainterPath path;
            path.addRoundedRect(pie.listRect, 4, 4);
            QPainterPath row;
            row.addRect(entry.rect);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kCheckedFill);
            painter.drawPath(path.intersected(row));
            text = kCheckedText;
        }
        painter.setPen(text);
        const int w = metrics.horizontalAdvance(entry.text);
        // This comes to 16 right of and 6 below the row's top left corner, matching layoutList():
        // for a text width of 100 the row starts 66 left of the centre and the text 50 left of it.
        painter.drawText(QRect(pie.centre.x() - entry.rect.width() / 2 + 16,
                               pie.centre.y() + pie.outerRadius() + 40 + k * (h + 12), w + 2, h),
                         Qt::AlignLeft, entry.text);
    }
}

// --- Manager ----------------------------------------------------------------

LcPieMenuManager::LcPieMenuManager(LcConnection* connection, LcPieMenuWidget* widget)
    : connection(connection), interface(connection ? connection->interface : nullptr),
      widget(widget)
{
}

// Also takes the current pie away from the widget before the pies are destroyed.
LcPieMenuManager::~LcPieMenuManager()
{
    freePieMenuDefinitions();
}

void LcPieMenuManager::loadPieMenus(const QString& folder)
{
    lcLog(interface, "Load piemenus from", folder);
    QStringList paths;
    listFilePaths(folder, paths);
    // The result is not used, so one bad file does not stop the others from loading.
    for (const QString& path : paths)
        loadPieMenuFile(path);
    lcLog(interface, "Loaded", int(store.topLevel.size()), "piemenus and",
          int(store.children.size()), "children piemenus");
    lcLog(interface, "Done");
}

// A file that can't be opened is passed on as empty bytes, and only the reader's verdict decides
// on failure. Entries nested too deep or a missing base entry are logged, but the file still
// counts as loaded.
bool LcPieMenuManager::loadPieMenuFile(const QString& path)
{
    lcLog(interface, "Load piemenu file", path);
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    const LcPieMenuReadResult result = readPieMenuDocument(bytes, store);
    if (!result.wellFormed)
    {
        lcLog(interface, "Error:", "Couldn't open piemenu file!");
        lcLog(interface, "Done");
        return false;
    }
    if (result.tooDeep > 0)
        lcLog(interface, "Error:", "Piemenu nested deeper than", kMaxPieMenuDepth,
              "levels, skipped", result.tooDeep, "entries!");
    if (result.topLevelRead == 0)
        lcLog(interface, "Warning:", "Couldn't find any piemenu base entry!");
    lcLog(interface, "Done");
    return true;
}

// The list holds the pies through unique pointers, so their addresses stay valid as it grows.
// fillPieMenu() relies on this, adding children while it holds a reference to their parent.
LcOpenPieMenu* LcPieMenuManager::newOpenPie()
{
    open.push_back(std::make_unique<LcOpenPieMenu>());
    LcOpenPieMenu* pie = open.back().get();
    const int radius = connection && connection->preferences
                           ? connection->preferences->getInt("piemenuRadius")
                           : 40;
    initPieMenu(*pie, widget, radius);
    return pie;
}

// Builds or extends the widget's current pie without showing it. With `create` a new root takes
// its place, while the previous one stays in the list until destroyOpenPieMenus(). Without it the
// definition is merged into the current pie: sectors it uses are overwritten and list entries
// appended. An unknown name changes nothing.
bool LcPieMenuManager::showPieMenuByName(const QString& name, bool create,
                                         const LcProperties* properties)
{
    LcPieMenuDefinition* definition = store.find(name);
    if (!definition)
        return false;
    LcOpenPieMenu* pie = nullptr;
    if (create)
    {
        pie = newOpenPie();
        if (widget)
            widget->currentPie = pie;
    }
    else
    {
        pie = widget ? widget->currentPie : nullptr;
        if (!pie)
            return false;
    }
    fillPieMenu(*pie, *definition, properties);
    return true;
}

// Copies a definition into an open pie and recurses into child pies. Check marks are read from
// `properties` by item name; when it is null, every entry starts unchecked.
void LcPieMenuManager::fillPieMenu(LcOpenPieMenu& pie, LcPieMenuDefinition& definition,
                                   const LcProperties* properties)
{
    const QColor pieColor = definition.hasColor ? boxColor(definition.color) : defaultFill();
    auto checkedOf = [properties](const LcPieMenuItem& item) {
        return properties && item.checkable && !item.separator &&
               properties->getBoolByQString(item.name);
    };
    for (const LcPieMenuItem& item : definition.sectorItems)
    {
        // The mask keeps the index within 0 to 7, so section 9 lands in sector 1. Of two items in
        // the same section the later one wins.
        LcPieMenuEntry& sector = pie.sectors[item.section & 7];
        // initPieEntry() would wipe the direction set by initPieMenu(), so it is carried across.
        const QPointF direction = sector.direction;
        initPieEntry(sector, item.text, item.name);
        sector.direction = direction;
        sector.used = true;
        sector.checkable = item.checkable;
        sector.radio = item.radio;
        sector.checked = checkedOf(item);
        sector.color = pieColor;
        if (item.child)
        {
            LcOpenPieMenu* child = newOpenPie();
            // A coloured pie passes its colour on by writing it into the child's definition,
            // replacing a colour of the child's own. The recursion hands it further down, and it
            // remains in the store afterwards.
            if (definition.hasColor)
            {
                item.child->hasColor = true;
                item.child->color = boxColor(definition.color);
            }
            fillPieMenu(*child, *item.child, properties);
            sector.childPie = child;
        }
    }
    for (const LcPieMenuItem& item : definition.listItems)
    {
        LcPieMenuEntry entry;
        initPieEntry(entry, item.separator ? QString() : item.text,
                     item.separator ? QString() : item.name);
        // A separator stays without a name and without `used`, so takePieMenuChoice() would refuse
        // it.
        if (item.separator)
        {
            entry.separator = true;
        }
        else
        {
            entry.checkable = item.checkable;
            entry.radio = item.radio;
            entry.checked = checkedOf(item);
            entry.used = true;
        }
        entry.color = pieColor;
        pie.listEntries.append(entry);
    }
}

// Only detaches the pie from the widget; it stays in the list, and pointers to it remain valid.
void LcPieMenuManager::clearActivePieMenu()
{
    if (widget)
        widget->currentPie = nullptr;
}

void LcPieMenuManager::destroyOpenPieMenus()
{
    // The widget lets go before the pies are freed, otherwise its next paint or mouse event would
    // use a dangling pointer.
    if (widget)
        widget->currentPie = nullptr;
    open.clear();
}

void LcPieMenuManager::freePieMenuDefinitions()
{
    destroyOpenPieMenus();
    store.clear();
}
