#pragma once

#include "ui/LcPieMenuDefinition.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRadialGradient>
#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>

class LcConnection;
class LcInterface;
class LcInterfaceServices;
class LcPieMenuWidget;
class LcProperties;
class QPainter;
struct LcOpenPieMenu;

// One sector or list row of an open pie.
struct LcPieMenuEntry
{
    QString text;
    QString name;
    bool used = false;
    bool checkable = false;
    bool checked = false;
    bool radio = false;
    int radioGroup = 0;
    bool separator = false;
    QRect rect;
    QPointF direction;
    QColor color;
    LcOpenPieMenu* childPie = nullptr;
};

// A pie as shown: built afresh at every opening from one or more
// definitions, with the pointer state of the current gesture.
struct LcOpenPieMenu
{
    enum Image
    {
        ExpandRight,
        ExpandRightHighlighted,
        ExpandLeft,
        ExpandLeftHighlighted,
        BackRight,
        BackRightHighlighted,
        BackLeft,
        BackLeftHighlighted,
        ImageCount
    };

    LcPieMenuWidget* widget = nullptr;
    QImage images[ImageCount];
    QPoint centre;
    LcPieMenuEntry sectors[8];
    QVector<LcPieMenuEntry> listEntries;
    QString title;
    QRect listRect;
    int radius = 40;
    QPoint pointer;
    // −1 none, 0..7 a sector, 8 + k the list row k.
    int highlight = -1;
    bool hasHighlight = false;
    bool tracking = false;
    LcOpenPieMenu* openChild = nullptr;
    LcOpenPieMenu* parent = nullptr;
    int backSector = -1;
    QFont labelFont;
    QRadialGradient outerGradient;
    QRadialGradient innerGradient;

    int deadZone() const { return radius; }
    int outerRadius() const { return radius + 100; }
    // The innermost open pie below this one.
    LcOpenPieMenu* innermost();
    // Lays out the list rows below the pie (also the list rectangle).
    void layoutList();
};

// What a chosen entry reports.
struct LcPieMenuChoice
{
    QString command;
    bool checkable = false;
    bool checked = false;
};

// Selection and choice on a pie tree, without painting.
void initPieMenu(LcOpenPieMenu& pie, LcPieMenuWidget* widget, int radius);
void placePieMenu(LcOpenPieMenu& pie, const QPoint& centre, const QString& title,
                  LcOpenPieMenu* parent, int backSector);
void updatePieSelection(LcOpenPieMenu& current);
// False when nothing is highlighted at the end of the open chain.
bool takePieMenuChoice(LcOpenPieMenu& current, LcPieMenuChoice& choice);

// The full-window overlay that shows the current pie and reports the
// chosen entry.
class LcPieMenuWidget : public QWidget
{
    Q_OBJECT
public:
    LcPieMenuWidget(LcConnection* connection, QWidget* parent);

    LcConnection* connection = nullptr;
    LcOpenPieMenu* currentPie = nullptr;

    void showPieMenuAt(const QPoint& point);
    // Returns whether an entry was highlighted.
    bool closePieMenu();

Q_SIGNALS:
    void signalPieMenuOpened(bool opened);
    void signalPieMenuCommand(const QString& cmd, bool isCheckable, bool checked);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void trackPointer(const QPoint& position);
    void paintPieMenu(QPainter& painter, LcOpenPieMenu& pie);
    void paintPieSector(QPainter& painter, LcOpenPieMenu& pie, int sector);
    void paintPieBackSector(QPainter& painter, LcOpenPieMenu& pie, int sector);
    void paintPieListEntries(QPainter& painter, LcOpenPieMenu& pie);
};

// Loads the pie definitions and composes open pies from them.
class LcPieMenuManager
{
public:
    LcPieMenuManager(LcConnection* connection, LcPieMenuWidget* widget);
    ~LcPieMenuManager();
    LcPieMenuManager(const LcPieMenuManager&) = delete;
    LcPieMenuManager& operator=(const LcPieMenuManager&) = delete;

    void loadPieMenus(const QString& folder);
    bool loadPieMenuFile(const QString& path);
    // Fills the named pie into a new current pie (create) or into the
    // widget's current one; false when no pie has that name.
    bool showPieMenuByName(const QString& name, bool create, const LcProperties* properties);
    void clearActivePieMenu();
    void destroyOpenPieMenus();
    void freePieMenuDefinitions();

    const LcPieMenuDefinitions& definitions() const { return store; }
    const std::vector<std::unique_ptr<LcOpenPieMenu>>& openPies() const { return open; }

private:
    LcConnection* connection = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPieMenuWidget* widget = nullptr;
    LcPieMenuDefinitions store;
    std::vector<std::unique_ptr<LcOpenPieMenu>> open;

    LcOpenPieMenu* newOpenPie();
    void fillPieMenu(LcOpenPieMenu& pie, LcPieMenuDefinition& definition,
                     const LcProperties* properties);
};
